// The settings the endpoint pushes into every room (message classes, the
// drop-whiteboard flag, bit-rate limits, low-bandwidth handling) and the
// room's side of low-bandwidth handling.
#include "jex/client/jexclientroom_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/zelkaendpoint.h"
#include "jex/zelkaclient/zelkaendpointrooms.h"
#include "jex/zelkaclient/zelkaroom.h"
#include "jex/zelkaclient/zelkaroom_impl.h"

namespace {

JexLogCategory Category() { return ZelkaRoomGetLogCategory(); }

// Replaces the whole class list and the raw flag under one state lock, so a reader that takes the
// lock sees a list and a flag that belong together. A null list leaves both as they were.
void SetMessageClasses(const JexSharedVoidPtr* handle, const JexVector<JexString>* classes,
                       bool raw) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || classes == nullptr) return;
  ZelkaRoomStateLock lock(room);
  JexVectorStringAssign(&room->messageClasses, classes);
  room->rawMessages = raw;
}

void SetDropWhiteboard(const JexSharedVoidPtr* handle, bool drop) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // The flag is atomic, so this setter takes no state lock, unlike SetMessageClasses.
  if (room != nullptr) room->dropWhiteboardMessages.store(drop);
}

void SetMaxSend(const JexSharedVoidPtr* handle, uint32_t bitsPerSecond) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) JexRoomSetMaxSendBandwidth(&room->jexRoom, bitsPerSecond);
}

void SetMaxReceive(const JexSharedVoidPtr* handle, uint32_t bitsPerSecond) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) JexRoomSetMaxReceiveBandwidth(&room->jexRoom, bitsPerSecond);
}

// The null handler replaces one set earlier, so the counts then come from RemoteVideos' own
// defaults. A negative stream count would become a huge unsigned number and fail the range check
// of 1 to 3.
void StartLowBandwidth(const JexSharedVoidPtr* handle, ZelkaEndpoint*,
                       const ZelkaLowBandwidthValues* values) {
  if (values == nullptr) return;
  ZelkaRoomConfigureLowBandwidth_(handle, values->enabled, (uint32_t)values->audioStreams, nullptr);
}

// Filled by position. The two bandwidth setters have the same signature, so the compiler would not
// notice if they were swapped.
const ZelkaEndpointRoomOps kOps = {&SetMessageClasses, &SetDropWhiteboard, &SetMaxSend,
                                   &SetMaxReceive, &StartLowBandwidth};

// The number of remote videos the handler gives for an event.
uint32_t RemoteVideos(ZelkaRoomImpl* room, int32_t event) {
  ZelkaRoomLowBandwidthHandler handler = room->lowBandwidthHandler.load();
  JexSharedVoidPtr endpoint;
  // The order of the test matters: without a handler the endpoint is never promoted, so this early
  // return has no reference to release.
  if (handler == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) {
    return event == ZELKA_ROOMLOWBANDWIDTH_VideoOff ? 0 : 15;
  }
  // The strong reference keeps the endpoint alive for the length of the handler's call.
  uint32_t n = handler(&endpoint, event);
  JexSharedVoidPtrDestruct(&endpoint);
  return n;
}

}  // namespace

// The endpoint keeps a pointer to the table, which is static and so never goes away.
void ZelkaRoomRegisterEndpointOps_(void) { ZelkaEndpointSetRoomOps(&kOps); }

void ZelkaRoomConfigureLowBandwidth_(const JexSharedVoidPtr* handle, bool enabled,
                                     uint32_t audioStreams, ZelkaRoomLowBandwidthHandler handler) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  // Stored before the rest, so that switching off below already asks the new handler for its
  // count.
  room->lowBandwidthHandler.store(handler);
  // A count outside 1 to 3 keeps the earlier one: 2 is stored, 0 and 4 are ignored.
  if (audioStreams >= 1 && audioStreams <= 3) room->lowBandwidthAudioSources.store(audioStreams);
  if (enabled) {
    // Handling on again: the latch of an earlier stop no longer holds, so
    // the monitor's events change the room again.
    int32_t stopped = ZELKA_ROOMLOWBANDWIDTH_Stopped;
    room->lowBandwidthState.compare_exchange_strong(stopped, ZELKA_ROOMLOWBANDWIDTH_None);
    JEX_LOG_INFO(Category(), "Low-bandwidth handling on, room : %p", (void*)room);
    return;
  }
  // Only the VideoOff state has lowered the limits, so only then are they put back before handling
  // stops.
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) {
    room->remoteVideosAllowed.store(RemoteVideos(room, ZELKA_ROOMLOWBANDWIDTH_Ended));
    JexRoomSetMaxAudioSources(&room->jexRoom, room->maxAudioSources);
  }
  // Stopped acts as a latch: ZelkaRoomOnLowBandwidth_ ignores events until handling is enabled
  // again.
  room->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_Stopped);
}

void ZelkaRoomOnLowBandwidth_(const JexSharedVoidPtr* handle, int32_t event) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  if (event != ZELKA_ROOMLOWBANDWIDTH_VideoOff && event != ZELKA_ROOMLOWBANDWIDTH_Ended) return;
  int32_t state = room->lowBandwidthState.load();
  // A failed exchange reloads state, so a stop that comes in between is seen on the next turn and
  // is not overwritten by the event.
  do {
    if (state == ZELKA_ROOMLOWBANDWIDTH_Stopped) return;
  } while (!room->lowBandwidthState.compare_exchange_weak(state, event));
  room->remoteVideosAllowed.store(RemoteVideos(room, event));
  // VideoOff cuts the audio sources to the low-bandwidth count; Ended restores the room's normal
  // maximum.
  JexRoomSetMaxAudioSources(&room->jexRoom, event == ZELKA_ROOMLOWBANDWIDTH_VideoOff
                                                ? room->lowBandwidthAudioSources.load()
                                                : room->maxAudioSources);
}
