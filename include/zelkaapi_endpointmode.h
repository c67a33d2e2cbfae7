/* The endpoint mode and the layout engine's request results. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * An application going to the background (minimised, hidden) calls
 * ZelkaEndpointSetModeNative with ZELKA_ENDPOINTMODE_Background: the
 * endpoint stops drawing (its composite, custom and virtual renderers are
 * paused) and stops receiving remote video (every room's dynamic renderer
 * shows no slot) until the application sets Foreground or Default again,
 * and every user's conference is told. Renderers created later start paused
 * in Background and resumed in Default and Foreground. A value outside the
 * three is stored, changes nothing and the call answers false. The answer
 * is also false when a logged-in user has no conference in progress to
 * tell, or its conference refuses.
 *
 * Threads. SetMode runs on the caller's thread and calls rooms, renderers
 * and conferences with no endpoint lock held. The NGR result listener
 * (zelkaapi_endpointmedia.h) runs on the layout engine's thread; its
 * errorText is borrowed for the call ("" when there is none). This library
 * builds no layout engine (the view styles NGR-Grid and NGR-Speaker are
 * refused), so the listener is called only by an engine a later build
 * provides. */
#ifndef ZELKA_ZELKAAPI_ENDPOINTMODE_H
#define ZELKA_ZELKAAPI_ENDPOINTMODE_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* ZelkaEndpointMode: Default behaves as Foreground everywhere. */
#define ZELKA_ENDPOINTMODE_Default 0
#define ZELKA_ENDPOINTMODE_Foreground 1
#define ZELKA_ENDPOINTMODE_Background 2
typedef int32_t ZelkaEndpointMode;

/* ZelkaEndpointNgrAction: the layout engine's requests, the action of
 * ZelkaEndpointOnNGRResultNative (ZelkaEndpointRegisterNGRResultEventListenerNative);
 * an engine's code outside 0 to 9 reaches the listener as Invalid. */
#define ZELKA_ENDPOINTNGRACTION_SetLayout 0
#define ZELKA_ENDPOINTNGRACTION_SetViewSize 1
#define ZELKA_ENDPOINTNGRACTION_SetDebugInfoVisible 2
#define ZELKA_ENDPOINTNGRACTION_SetLabelVisible 3
#define ZELKA_ENDPOINTNGRACTION_SetAudioMeterVisible 4
#define ZELKA_ENDPOINTNGRACTION_SetBackgroundColor 5
#define ZELKA_ENDPOINTNGRACTION_SetDensity 6
#define ZELKA_ENDPOINTNGRACTION_SetMaxRemoteParticipants 7
#define ZELKA_ENDPOINTNGRACTION_PinParticipant 8
#define ZELKA_ENDPOINTNGRACTION_ShowAudioTiles 9
#define ZELKA_ENDPOINTNGRACTION_Invalid 10
typedef int32_t ZelkaEndpointNgrAction;

ZELKA_EXPORT bool ZelkaEndpointSetModeNative(JexSharedVoidPtr* endpoint, ZelkaEndpointMode mode);

ZELKA_EXTERN_C_END

#endif
