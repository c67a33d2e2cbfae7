/*
 * Carries an endpoint's mode change out to its rooms, renderers, camera and users, and passes
 * layout-engine results on to the application. ZelkaEndpointSetMode walks the rooms, stores the
 * mode, then reaches the renderers and at last the users; ZelkaEndpointApplyModeToRenderer_ later
 * reads the stored mode for a single renderer. Rooms and users are reached through two
 * process-wide hooks: while they are unset, rooms are skipped and a visited user makes the answer
 * false. Results take a separate path, in which the callback turns its weak reference into a
 * strong one, maps the action code and raises the result.
 */
#include "jex/zelkaclient/endpoint/zelkaendpointmode.h"

#include <new>
#include <string>

#include "jex/os/jexlog.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/devices/zelkalocalcamera.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace zelkaendpointmode {

// Shared by all endpoints of the process and loaded again at each visit. The table is held by
// pointer, so it has to stay valid for as long as it is registered.
std::atomic<const ZelkaEndpointModeRoomOps*> g_modeRoomOps{nullptr};
std::atomic<ZelkaEndpointUserBackground> g_userBackground{nullptr};

// Default and Foreground count as the same here; any other value, Background or unknown, gives
// false, so callers test for Background separately.
bool IsForeground(int32_t mode) {
  return mode == ZELKA_ENDPOINTMODE_Default || mode == ZELKA_ENDPOINTMODE_Foreground;
}

// Every room's dynamic renderer shows what its limits allow (show) or
// nothing; the room's own slot table.
void TellRoom(const JexSharedVoidPtr* room, const ZelkaEndpointRoomOps*, void* context) {
  // The context is the show flag on the stack of ZelkaEndpointSetMode, valid only while the walk
  // over the rooms runs.
  const bool show = *static_cast<const bool*>(context);
  const ZelkaEndpointModeRoomOps* ops = g_modeRoomOps.load();
  if (ops == nullptr) return;
  // One load of the table serves both the choice and the call, and an entry left null skips the
  // room.
  auto op = show ? ops->showAllGenerations : ops->hideAllGenerations;
  if (op != nullptr) op(room);
}

// Pauses or resumes the renderers of the models that draw; a copy of the
// list taken under the renderer lock, each renderer called after it.
void PauseOrResumeRenderers(ZelkaEndpoint* e, bool pause) {
  JexVector<JexSharedPtr> renderers;
  JexVectorSharedVoidPtrConstructDefault(&renderers, e->allocator);
  {
    // Enter and leave are written out by hand, so a return placed between them would leave the
    // renderer lock held.
    JexCriticalSectionEnter(&e->energy.rendererLock);
    const int32_t type = e->rendererType;
    // For any other renderer type nothing is copied, the list stays empty and the loop below does
    // nothing.
    const bool draws = type == ZELKA_ENDPOINTRENDERERTYPE_Composite ||
                       type == ZELKA_ENDPOINTRENDERERTYPE_Custom ||
                       type == ZELKA_ENDPOINTRENDERERTYPE_Virtual;
    const bool copied = draws && JexVectorSharedVoidPtrAssign(&renderers, &e->energy.renderers);
    JexCriticalSectionLeave(&e->energy.rendererLock);
    if (draws && !copied)
      JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Unable to %s the renderers: no memory",
                    pause ? "pause" : "resume");
  }
  for (JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) {
    // The copied list holds its own references, so a renderer dropped from the endpoint meanwhile
    // still exists while it is called.
    auto* renderer = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(r));
    if (renderer == nullptr) continue;
    if (pause)
      ZelkaLocalRendererPause(renderer);
    else
      ZelkaLocalRendererResume(renderer);
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
}

void ReconfigureSelectedCamera(ZelkaEndpoint* e) {
  JexSharedVoidPtr camera;
  ZelkaEndpointGetSelectedCamera_(e, &camera);
  // No selected camera is a normal case and passes silently; only a refused request is logged, and
  // neither changes what ZelkaEndpointSetMode returns.
  if (!JexSharedPtrIsNull(&camera)) {
    ZelkaLocalCamera* c = ZelkaLocalCameraGet(&camera, "ZelkaEndpointSetMode");
    if (c != nullptr && !ZelkaLocalCameraReconfigureAsync(c))
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                      "The selected camera could not be asked to reconfigure");
  }
  JexSharedVoidPtrDestruct(&camera);
}

// Carries the flag into the walk over the users and the combined answer back out. allTold starts
// true and is only ever cleared, so one refusal among several users is enough to make it false,
// and with no user visited it stays true.
struct BackgroundTelling {
  bool background;
  bool allTold;
};

// The user's conference hears whether the application is in the
// background; a user without a conference, or one that refuses, makes the
// answer false.
void TellUser(const JexSharedVoidPtr* user, void* context) {
  auto* telling = static_cast<BackgroundTelling*>(context);
  ZelkaEndpointUserBackground tell = g_userBackground.load();
  if (tell == nullptr || !tell(user, telling->background)) telling->allTold = false;
}

// Codes outside the table read as Invalid.
ZelkaEndpointNgrAction MapAction(int32_t action) {
  // The range test relies on the action values running without gaps from SetLayout to
  // ShowAudioTiles.
  return action >= ZELKA_ENDPOINTNGRACTION_SetLayout &&
                 action <= ZELKA_ENDPOINTNGRACTION_ShowAudioTiles
             ? action
             : ZELKA_ENDPOINTNGRACTION_Invalid;
}

}  // namespace zelkaendpointmode

void ZelkaEndpointSetModeRoomOps(const ZelkaEndpointModeRoomOps* ops) {
  zelkaendpointmode::g_modeRoomOps = ops;
}

void ZelkaEndpointSetUserBackgroundHook(ZelkaEndpointUserBackground hook) {
  zelkaendpointmode::g_userBackground = hook;
}

bool ZelkaEndpointSetMode(ZelkaEndpoint* e, ZelkaEndpointMode mode) {
  if (mode == ZELKA_ENDPOINTMODE_Default)
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Default");
  if (zelkaendpointmode::IsForeground(mode))
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Foreground");
  else if (mode == ZELKA_ENDPOINTMODE_Background)
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "ZelkaEndpointSetMode ZELKA_ENDPOINTMODE_Background");
  else
    JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(),
                    "ZelkaEndpointSetMode with unknown mode %d, stored", (int)mode);
  // An unknown mode skips the rooms, the renderers and the camera, but it is still stored and the
  // users are still visited.
  const bool known = zelkaendpointmode::IsForeground(mode) || mode == ZELKA_ENDPOINTMODE_Background;
  if (known) {
    bool show = zelkaendpointmode::IsForeground(mode);
    ZelkaEndpointForEachRoom_(e, &zelkaendpointmode::TellRoom, &show);
  }
  // Stored before the renderer list is copied: a renderer that joins the list after the copy and
  // is then given to ZelkaEndpointApplyModeToRenderer_ reads the new mode.
  e->modeState.mode.store(mode);
  if (known) {
    zelkaendpointmode::PauseOrResumeRenderers(e, mode == ZELKA_ENDPOINTMODE_Background);
    // Default stops short of this step, the one place where it differs from Foreground in effect.
    if (mode == ZELKA_ENDPOINTMODE_Foreground) zelkaendpointmode::ReconfigureSelectedCamera(e);
  }
  // The flag is true for Background alone, so an unknown mode reaches the users as false.
  zelkaendpointmode::BackgroundTelling telling{mode == ZELKA_ENDPOINTMODE_Background, true};
  ZelkaEndpointForEachUser(e, &zelkaendpointmode::TellUser, &telling);
  return known && telling.allTold;
}

ZelkaEndpointMode ZelkaEndpointGetMode_(ZelkaEndpoint* e) { return e->modeState.mode.load(); }

void ZelkaEndpointApplyModeToRenderer_(ZelkaEndpoint* e, const JexSharedVoidPtr* renderer) {
  auto* r = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(renderer));
  if (r == nullptr) return;
  // Loaded once, so both tests below judge the same value even if the mode changes meanwhile.
  const int32_t mode = e->modeState.mode.load();
  if (zelkaendpointmode::IsForeground(mode))
    ZelkaLocalRendererResume(r);
  else if (mode == ZELKA_ENDPOINTMODE_Background)
    ZelkaLocalRendererPause(r);
}

const char* ZelkaEndpointNgrActionToString(int32_t action) {
  // Indexed directly by the action value, so the names must keep the order of the action values,
  // with SetLayout at zero. A new action needs its name here and a wider range in MapAction, or it
  // reads as Invalid.
  static const char* const kNames[] = {"SetLayout",
                                       "SetViewSize",
                                       "SetDebugInfoVisible",
                                       "SetLabelVisible",
                                       "SetAudioMeterVisible",
                                       "SetBackgroundColor",
                                       "SetDensity",
                                       "SetMaxRemoteParticipants",
                                       "PinParticipant",
                                       "ShowAudioTiles"};
  const ZelkaEndpointNgrAction mapped = zelkaendpointmode::MapAction(action);
  return mapped == ZELKA_ENDPOINTNGRACTION_Invalid ? "Invalid" : kNames[mapped];
}

void FromZelkaNGRManagerRequestCompleted_(void*, int32_t action, bool success,
                                          const char* errorText,
                                          const JexWeakVoidPtr* weakEndpoint) {
  if (weakEndpoint == nullptr) return;
  JexSharedVoidPtr endpoint;
  // A null result means that no reference was built, so there is nothing to destruct on this way
  // out.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, weakEndpoint) == nullptr) return;
  // The construction can also succeed with an empty reference, which then only needs the destruct
  // at the end.
  ZelkaEndpoint* e = JexSharedPtrIsNull(&endpoint)
                         ? nullptr
                         : ZelkaEndpointGet(&endpoint, "FromZelkaNGRManagerRequestCompleted_");
  if (e != nullptr) {
    std::string outcome;
    try {
      // Copying the text can throw, and an exception must not leave through the engine's callback.
      // After a failure outcome stays empty and the result is still raised, with an empty error
      // text.
      if (errorText != nullptr) outcome = errorText;
    } catch (const std::bad_alloc&) {
      JEX_LOG_WARNING(ZelkaEndpointObjectLogCategory_(), "Failed to assign string to outcome.");
    }
    const ZelkaEndpointNgrAction mapped = zelkaendpointmode::MapAction(action);
    JEX_LOG_INFO(ZelkaEndpointObjectLogCategory_(),
                 "Received result from next generation library for, action type : %s, success : "
                 "%s, error string : %s",
                 ZelkaEndpointNgrActionToString(mapped), success ? "True" : "False",
                 outcome.c_str());
    // The listener gets the mapped action, not the raw code, and a text that is never null but
    // lives only until this function ends.
    ZelkaEndpointRaiseNGRResult_(e, mapped, success, outcome.c_str());
  }
  JexSharedVoidPtrDestruct(&endpoint);
}
