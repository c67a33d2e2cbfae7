// The local renderer's table, as the renderers' module set it.
#include "jex/zelkaclient/devices/zelkarendererstreams.h"

#include <atomic>

namespace {

std::atomic<const ZelkaRendererStreamOps*> g_rendererStreamOps{nullptr};

}  // namespace

void ZelkaRendererStreamSetOps_(const ZelkaRendererStreamOps* ops) {
  g_rendererStreamOps.store(ops, std::memory_order_release);
}

const ZelkaRendererStreamOps* ZelkaRendererStreams_(void) {
  return g_rendererStreamOps.load(std::memory_order_acquire);
}
