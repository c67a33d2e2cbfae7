// The camera background effect's log category.
#include "jex/zelkaclient/core/zelkacameraeffectcategory.h"

#include <atomic>

namespace {

// Caches the log category in an atomic that the first lookup or the module start fills; the stop
// resets it, so a later lookup registers the category again.
std::atomic<JexLogCategory> gCategory{JEX_LOGCATEGORY_INVALID};

}  // namespace

JexLogCategory ZelkaCameraEffectLogCategory_(void) {
  JexLogCategory c = gCategory.load(std::memory_order_acquire);
  if (c != JEX_LOGCATEGORY_INVALID) return c;
  c = JexLogRegisterCategory("ZelkaCameraEffect", "Camera background effect");
  // A failed registration stores the invalid value again, so the next call retries.
  gCategory.store(c, std::memory_order_release);
  return c;
}

bool ZelkaCameraEffectInitialize(void) {
  return ZelkaCameraEffectLogCategory_() != JEX_LOGCATEGORY_INVALID;
}

void ZelkaCameraEffectUninitialize(void) {
  gCategory.store(JEX_LOGCATEGORY_INVALID, std::memory_order_release);
}
