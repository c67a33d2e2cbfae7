// The room's video sinks: how many the conference engine grants, how many
// of them the room's dynamic sources may use, and the engine's sink
// configurations turned into show requests.
#include <limits.h>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/signaling/jexsource.h"
#include "jex/zelkaclient/room/zelkacall.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

// The room of a relayed engine event; null (logged) when it is gone.
bool Promote(const JexSharedPtr* jexRoom, JexSharedVoidPtr* out) {
  // The framework room's user data holds a weak pointer to this room. On success the caller gets a
  // strong reference in out and must destruct it; on false there is nothing to release. Missing
  // user data ends in the same logged failure as a room that is gone.
  auto* self = static_cast<JexWeakVoidPtr*>(JexRoomGetUserData(jexRoom));
  if (self != nullptr && JexSharedVoidPtrConstructFromWeakPtr(out, self) != nullptr) return true;
  JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
  return false;
}

// Turns the engine's event into a call on the room, with a strong reference held for the length of
// the callback so the room can't go away in the middle of it.
void OnSinkCount(const JexSharedPtr* jexRoom, void*, uint32_t count) {
  JexSharedVoidPtr room;
  if (!Promote(jexRoom, &room)) return;
  ZelkaRoomEventScope scope;
  ZelkaRoomVideoSinkCountChangedCallback(&room, count);
  JexSharedVoidPtrDestruct(&room);
}

void OnSinkConfiguration(const JexSharedPtr* jexRoom, void*, const JexVideoSinkConfig* c) {
  JexSharedVoidPtr room;
  // The configuration is tested before Promote, so a null one returns without taking a reference
  // that would then need releasing.
  if (c == nullptr || !Promote(jexRoom, &room)) return;
  ZelkaRoomEventScope scope;
  // Kind 1 names its source by a text id; the other kinds carry a slot number and go through the
  // callback in the else branch.
  if (c->idKind == 1) {
    // A static source: shown through the participant that has it.
    JexShowParameters parameters;
    // The false flag means that frame rate and bit rate are passed along with the size and the
    // pixel rate.
    ZelkaRoomBuildShowParameters_(c->width, c->height, c->frameInterval, c->pixelRate,
                                  c->bitRate, false, &parameters);
    ZelkaRoomShowStaticSource_(&room, c->id.text, &parameters);
  } else {
    ZelkaRoomVideoSinkConfigChangedCallback(&room, c->idKind, c->slot, c->width, c->height,
                                            c->frameInterval, c->pixelRate, c->bitRate);
  }
  JexSharedVoidPtrDestruct(&room);
}

// A source's configuration from the resource manager: its operating mode
// goes to the source's encoder (a layered one takes the complexity and
// frame-rate levels; the others keep their own settings).
void OnSourceConfiguration(const JexSharedPtr* jexRoom, void*, uint64_t,
                           const JexVideoSourceConfigUpdate* update, JexResourceManagerEncoder*) {
  // Needs the framework room's media session and nothing of the ZelkaRoom, so unlike the two
  // relays above it promotes no room reference.
  JexRoomImpl* impl = jexRoom != nullptr ? JexRoomImplOf(jexRoom) : nullptr;
  if (impl != nullptr) ZelkaSessionApplyOperatingMode_(impl->mediaSession, update);
}

}  // namespace

// The relays are installed with a null context. The sink handlers find their room through the
// framework room's user data instead, so that has to be set for their events to reach the room.
void ZelkaRoomInstallSinkRelays_(ZelkaRoomImpl* room) {
  JexRoomSetNumVideoSinksRelay(&room->jexRoom, &OnSinkCount, nullptr);
  JexRoomSetSinkConfigurationRelay(&room->jexRoom, &OnSinkConfiguration, nullptr);
  JexRoomSetSourceConfigurationRelay(&room->jexRoom, &OnSourceConfiguration, nullptr);
}

uint32_t ZelkaRoomFrameRateFromInterval_(int64_t frameIntervalNs) {
  if (frameIntervalNs <= 0) return 0;  // no interval: no rate, never a division by zero
  // Integer division rounds down: 33333333 ns gives 30, 33333334 ns gives 29, and an interval
  // longer than one second gives 0.
  return (uint32_t)(1000000000LL / frameIntervalNs);
}

// The sinks left for dynamic sources: the smaller of grant and limit, less the static streams. A
// grant of 9, a limit of 4 and 1 static stream leave 3.
int32_t ZelkaRoomGetNumDynamicSources_(const JexSharedVoidPtr* handle) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return 0;
  // Widened to 64 bits so that the subtraction below can't overflow, whatever the three 32-bit
  // values are.
  int64_t constrained = room->maxVideoSourcesConstrained.load();
  int64_t limit = room->maxVideoSources.load();
  int64_t n = (constrained < limit ? constrained : limit) - room->staticVideoStreams.load();
  // More static streams than the limit leave no dynamic source at all.
  return n > 0 ? (int32_t)n : 0;
}

// Keeps the static stream count that ZelkaRoomGetNumDynamicSources_ subtracts. It changes the
// count and nothing else; limits that depend on it aren't applied here.
void ZelkaRoomUpdateStaticSourceCount_(const JexSharedVoidPtr* handle, bool added) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  if (added) {
    room->staticVideoStreams.fetch_add(1);
    return;
  }
  int32_t current = room->staticVideoStreams.load();
  // Counts down without going below zero, even with several threads removing at once. A failed
  // exchange reloads current, and a reloaded 0 ends the loop.
  while (current > 0 && !room->staticVideoStreams.compare_exchange_weak(current, current - 1)) {
  }
  // After a successful exchange current still holds the old value: going from 1 to 0 leaves it at
  // 1 and logs nothing. It is 0 or less only when there was no stream to take away.
  if (current <= 0)
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Currently static source count is invalid");
}

// Takes the engine's new grant, applies it to the room, then tells the endpoint and after it the
// application.
void ZelkaRoomVideoSinkCountChangedCallback(const JexSharedVoidPtr* handle, uint32_t count) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Received sink count changed callback, sinkCount : %u",
               count);
  // The room keeps the grant as a signed number, so a count above INT32_MAX is stored as INT32_MAX
  // instead of turning negative. The application's listener below still gets the count as it came.
  room->maxVideoSourcesConstrained.store(count > INT32_MAX ? INT32_MAX : (int32_t)count);
  ZelkaRoomUpdateMaxRemoteSources_(handle);
  // While video is off for low bandwidth the count is kept quietly.
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) return;
  JexSharedVoidPtr endpoint;
  // If the endpoint is gone its part is skipped, and the application's listener is still
  // considered below.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) != nullptr) {
    ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom");
    if (e != nullptr) ZelkaEndpointEventsNotifyMaxRemoteSourcesChanged(e, (int32_t)count);
    JexSharedVoidPtrDestruct(&endpoint);
  }
  ZelkaRoomOnMaxRemoteSourcesChanged changed = nullptr;
  // The lock is tried, not waited for, so this event isn't held up by it. If another thread has
  // it, changed stays null and the listener isn't called for this count. The call itself comes
  // after the lock is released.
  if (JexCriticalSectionTryEnter(&room->listenerLock)) {
    changed = room->onMaxRemoteSourcesChanged;
    JexCriticalSectionLeave(&room->listenerLock);
  }
  if (changed != nullptr) zelkaapi::CallApp(changed, handle, count);
}

// Builds a show request in which the flags tell which fields count. With pixelRateFlag set, only
// the size and the pixel rate can be sent; frame rate and bit rate are left out. False is returned
// for a null out alone, not for a value that was skipped.
bool ZelkaRoomBuildShowParameters_(uint32_t width, uint32_t height, int64_t frameInterval,
                                   uint64_t pixelRate, int64_t bitRate, bool pixelRateFlag,
                                   JexShowParameters* out) {
  if (out == nullptr) return false;
  *out = JexShowParameters{};
  out->flags = JEX_SHOWPARAMETERS_WindowSize;
  out->width = width;
  out->height = height;
  if (!pixelRateFlag) {
    out->flags |= JEX_SHOWPARAMETERS_FrameRate;
    out->frameRate = ZelkaRoomFrameRateFromInterval_(frameInterval);
  }
  // The highest value sent is 4294967294; 4294967295 and above are logged and left out. The field
  // then stays 0 without its flag, and the rest of the request remains usable.
  if (pixelRate > 4294967294ull) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Show pixel rate %llu not representable as unsigned int, not sending",
                    (unsigned long long)pixelRate);
  } else {
    out->flags |= JEX_SHOWPARAMETERS_PixelRate;
    out->pixelRate = (uint32_t)pixelRate;
  }
  // A negative bit rate means that no limit is sent, and it isn't logged. The test also makes the
  // cast to unsigned below keep the value.
  if (!pixelRateFlag && bitRate >= 0) {
    if ((uint64_t)bitRate > 4294967294ull) {
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                      "Show bitrate %llu not representable as unsigned int, not sending",
                      (unsigned long long)bitRate);
    } else {
      out->flags |= JEX_SHOWPARAMETERS_Bandwidth;
      out->bandwidth = (uint32_t)bitRate;
    }
  }
  return true;
}

void ZelkaRoomVideoSinkConfigChangedCallback(const JexSharedVoidPtr* handle, int32_t kind,
                                             int32_t slot, uint32_t width, uint32_t height,
                                             int64_t frameInterval, uint64_t pixelRate,
                                             int64_t bitRate) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JexShowParameters parameters;
  ZelkaRoomBuildShowParameters_(width, height, frameInterval, pixelRate, bitRate, false,
                                &parameters);
  // The slot is tested for being negative before the casts, since -1 would become slot 4294967295.
  // A kind 2 with a negative slot ends in the log line below and shows nothing.
  if (kind == 2 && slot >= 0) {
    // The engine's figures are recorded for the slot first; the show request then carries the same
    // figures in the form built above.
    ZelkaRoomStoreGeneration_(handle, (uint32_t)slot, width, height, frameInterval, pixelRate);
    ZelkaRoomShowSelected_(handle, (uint32_t)slot, &parameters);
    return;
  }
  // Static sources come with their id (ZelkaRoomShowStaticSource_).
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Show static source %ux%u@%u after resource manager",
               width, height, parameters.frameRate);
}
