// The endpoint's mode (the application in the foreground or the
// background) and the relay of the layout engine's request results.
//
// Mode. Background stops drawing and receiving remote video until the
// application comes back: every room's dynamic renderer is given a slot
// table with every slot hidden, every renderer of the Composite, Custom and
// Virtual models is paused, and each user's conference is told that the
// application is in the background. Default and Foreground (Default acts
// as Foreground everywhere) show every slot the room's limits allow, resume
// the renderers, ask the selected camera to reconfigure itself (Foreground
// only) and tell the conferences the application is in the foreground.
// The mode is stored whatever its value, also one outside the three; a
// renderer created later starts resumed in Default and Foreground, paused
// in Background, and as built for any other value.
//
// Rooms come from the endpoint's room registry and users from its user
// registry, both copied under the endpoint lock; rooms, renderers and
// conferences are called after it is released. The renderers are paused or
// resumed under the renderer lock (the energy record's).
//
// Layout-engine results. No layout engine is built into this library (the
// view styles that need it are refused), but its completion callback is:
// FromZelkaNGRManagerRequestCompleted_ promotes the endpoint, logs the
// result and hands it to the application's NGR result listener (an atomic
// slot of the endpoint's listeners, zelkaendpointlisteners.h: registering
// and the completion may run on different threads).
#ifndef JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTMODE_H
#define JEX_ZELKACLIENT_ENDPOINT_ZELKAENDPOINTMODE_H

#include <stdint.h>

#include <atomic>

#include "jex/os/jexsharedptr.h"
#include "zelkaapi_endpointmode.h"  // the mode and action values

struct ZelkaEndpoint;

// The endpoint's member; zero (Default) at construction.
struct ZelkaEndpointModeState {
  std::atomic<int32_t> mode;
};

// What the mode asks of a room (a strong handle), registered by the room
// module: its dynamic renderer shows every slot its limits allow, or none.
struct ZelkaEndpointModeRoomOps {
  void (*showAllGenerations)(const JexSharedVoidPtr* room);
  void (*hideAllGenerations)(const JexSharedVoidPtr* room);
};
void ZelkaEndpointSetModeRoomOps(const ZelkaEndpointModeRoomOps* ops);
// Tells a user's conference (its current room, else its current call)
// whether the application is in the background; registered by the user
// module. False when the user has no conference or it refuses.
typedef bool (*ZelkaEndpointUserBackground)(const JexSharedVoidPtr* user, bool background);
void ZelkaEndpointSetUserBackgroundHook(ZelkaEndpointUserBackground hook);

// True for 0, 1 and 2 unless a user's conference refused the background
// switch (or the user has no conference); false for any other value, which
// is stored all the same.
bool ZelkaEndpointSetMode(ZelkaEndpoint* endpoint, ZelkaEndpointMode mode);
ZelkaEndpointMode ZelkaEndpointGetMode_(ZelkaEndpoint* endpoint);
// A renderer the endpoint made or was given: resumed in Default and
// Foreground, paused in Background, left alone otherwise.
void ZelkaEndpointApplyModeToRenderer_(ZelkaEndpoint* endpoint, const JexSharedVoidPtr* renderer);

// The action's name ("Invalid" for a code outside the table).
const char* ZelkaEndpointNgrActionToString(int32_t action);
// The completion callback a layout engine is given (context unused): on the
// engine's thread; nothing once the endpoint is gone.
void FromZelkaNGRManagerRequestCompleted_(void* context, int32_t action, bool success,
                                          const char* errorText,
                                          const JexWeakVoidPtr* weakEndpoint);

#endif
