/* Renderers and remote devices the application meets through the
 * endpoint's events: pausing a local renderer's drawing or the local video
 * sent through a remote renderer, a remote camera's presets and a remote
 * window share shown in a local renderer. Included by ZelkaClient.h;
 * compiles as C99 and as C++. Each call is false (or does nothing) for a
 * null or released handle. They run on the caller's thread. */
#ifndef ZELKA_ZELKAAPI_RENDERERS_H
#define ZELKA_ZELKAAPI_RENDERERS_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* A paused window renderer stops drawing until resumed. */
ZELKA_EXPORT void ZelkaLocalRendererPauseNative(const JexSharedVoidPtr* renderer);
ZELKA_EXPORT void ZelkaLocalRendererResumeNative(const JexSharedVoidPtr* renderer);

/* Pausing a remote renderer stops the local cameras' video toward the
 * conference (content shares keep going); false when it is paused already.
 * Resuming is false when not paused or when a moderator's pause forbids it. */
ZELKA_EXPORT bool ZelkaRemoteRendererPauseNative(const JexSharedVoidPtr* renderer);
ZELKA_EXPORT bool ZelkaRemoteRendererResumeNative(const JexSharedVoidPtr* renderer);

/* Asks the far camera to go to one of its presets (their list comes with
 * the camera's preset callback). */
ZELKA_EXPORT bool ZelkaRemoteCameraActivatePresetNative(const JexSharedVoidPtr* camera,
                                                        int32_t presetIndex);

/* Shows the window share in a local renderer (a handle the local renderer
 * events give). */
ZELKA_EXPORT bool ZelkaRemoteWindowShareAddToLocalRendererNative(
    const JexSharedVoidPtr* windowShare, const JexSharedVoidPtr* renderer);

ZELKA_EXTERN_C_END

#endif
