// The exports of zelkaapi_renderers.h: local and remote renderers, remote
// cameras and window shares behind the application's handles, each reached
// through its kind's getter (which refuses another kind's handle).
// The plain exports are generated from tools/genexports/tables/zelkaremoterendererapi.txt.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/devices/zelkaremotecamera.h"
#include "jex/zelkaclient/renderers/zelkaremoterenderer.h"
#include "jex/zelkaclient/devices/zelkaremotewindowshare.h"
#include "zelkaapi_renderers.h"

ZELKA_EXPORT bool ZelkaRemoteWindowShareAddToLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer) {
  ZELKA_API_HANDLES(false, &windowShare, &renderer);
  auto* w = ZelkaRemoteWindowShareGet(windowShare, __func__);
  if (w == nullptr || ZelkaLocalRendererGet(renderer, __func__) == nullptr) return false;
  JexSharedVoidPtr stream;
  const bool ok = ZelkaRemoteWindowShareAddToLocalRenderer(w, renderer, &stream);
  if (ok) JexSharedVoidPtrDestruct(&stream);  // the renderer and the share hold it
  return ok;
}
