// The settings the endpoint pushes into every room (message classes, the
// drop-whiteboard flag, bit-rate limits, low-bandwidth handling) and the
// room's side of low-bandwidth handling.
#include "jex/client/jexclientroom_impl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlowbandwidth.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/endpoint/zelkaendpointrooms.h"
#include "jex/zelkaclient/endpoint/zelkaendpointviews.h"
#include "jex/zelkaclient/endpoint/zelkaendpointvirtual.h"
#include "jex/zelkaclient/core/zelkaoptions.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkaapi.h"

namespace {

using ParticipantStatsVector = jexcontainers::Vector<
    zelkarecord::ElementOps<ZelkaParticipantStats, &ZelkaParticipantStatsConstructCopy,
                            &ZelkaParticipantStatsAssign, &ZelkaParticipantStatsDestruct>>;

}  // namespace

namespace {

// Splits one set of low-bandwidth values between the room's own state and its monitor. Null values
// leave the room as it was. The endpoint argument is unnamed because the handler reaches the
// endpoint later through the room's weak pointer.
void StartLowBandwidth(const JexSharedVoidPtr* handle, ZelkaEndpoint*,
                       const ZelkaLowBandwidthValues* values) {
  if (values == nullptr) return;
  // The endpoint answers the monitor's events (and tells the application).
  ZelkaRoomConfigureLowBandwidth_(handle, values->enabled, (uint32_t)values->audioStreams,
                                  &ZelkaEndpointOnLowBandwidthEvent_);
  // Comes second so that the handler and the room's low-bandwidth state are already in place if
  // the monitor raises an event as soon as it is configured.
  ZelkaRoomLowBwMonitorConfigure_(handle, values);
}

// ZelkaRoomRegisterEndpointOps_ passes this table by address; as a namespace-scope constant it
// stays valid for the whole run of the process.
const ZelkaEndpointRoomOps kOps = {
    .setMessageClasses = &ZelkaRoomSetMessageClasses_,
    .setDropWhiteboardMessages = &ZelkaRoomSetDropWhiteboardMessages_,
    .setMaxSendBitRate = &ZelkaRoomSetMaxSendBitRate,
    .setMaxReceiveBitRate = &ZelkaRoomSetMaxReceiveBitRate,
    .startLowBandwidthMonitor = &StartLowBandwidth};

// The number of remote videos the handler gives for an event.
uint32_t RemoteVideos(ZelkaRoomImpl* room, int32_t event) {
  // Loaded once into a local, so the null test and the call below use the same pointer even if
  // ZelkaRoomConfigureLowBandwidth_ stores another one in between.
  ZelkaRoomLowBandwidthHandler handler = room->lowBandwidthHandler.load();
  JexSharedVoidPtr endpoint;
  // The null handler is tested first: in that case no endpoint reference is taken, so the early
  // return has nothing to release.
  if (handler == nullptr || JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) {
    // The fallback without a handler or a living endpoint: VideoOff gives 0 remote videos, another
    // event such as Ended gives 15.
    return event == ZELKA_ROOMLOWBANDWIDTH_VideoOff ? 0 : 15;
  }
  // The strong reference keeps the endpoint alive while the handler runs and is given back right
  // after it.
  uint32_t n = handler(&endpoint, event);
  JexSharedVoidPtrDestruct(&endpoint);
  return n;
}

}  // namespace

// Replaces the room's message filter. A null class list is refused before the lock is taken, and
// then the raw flag stays unchanged too.
void ZelkaRoomSetMessageClasses_(const JexSharedVoidPtr* handle, const JexVector<JexString>* classes,
                                 bool raw) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || classes == nullptr) return;
  // One hold of the state lock covers both writes, so code that reads them under the same lock
  // can't see the new classes with the old raw flag.
  ZelkaRoomStateLock lock(room);
  JexVectorStringAssign(&room->messageClasses, classes);
  room->rawMessages = raw;
}

// The flag is a single atomic, so unlike the message classes it is set without the state lock.
void ZelkaRoomSetDropWhiteboardMessages_(const JexSharedVoidPtr* handle, bool drop) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) room->dropWhiteboardMessages.store(drop);
}

// Passes the limit straight to the framework room; nothing is kept in ZelkaRoomImpl here, so the
// room has no value of its own to read back.
void ZelkaRoomSetMaxSendBitRate(const JexSharedVoidPtr* handle, uint32_t bitsPerSecond) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) JexRoomSetMaxSendBitRate(&room->jexRoom, bitsPerSecond);
}

void ZelkaRoomSetMaxReceiveBitRate(const JexSharedVoidPtr* handle, uint32_t bitsPerSecond) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room != nullptr) JexRoomSetMaxReceiveBitRate(&room->jexRoom, bitsPerSecond);
}

// Hands the CPU monitor down through three levels: room, framework room, resource manager. If one
// of them is missing the result is false and nothing is set; otherwise the resource manager's own
// answer is returned.
bool ZelkaRoomSetCpuUtilizationObject_(const JexSharedVoidPtr* handle, JexCpuUtilization* monitor) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  JexRoomImpl* framework = room != nullptr ? JexRoomImplOf(&room->jexRoom) : nullptr;
  return framework != nullptr && framework->resourceManager != nullptr &&
         JexResourceManagerSetCpuUtilizationObject(framework->resourceManager, monitor);
}

// The one statistics interval of the process lives with the endpoint's
// options; rooms read it when their statistics timer starts.
bool ZelkaRoomSetStatisticRate_(uint32_t seconds) { return ZelkaOptionsSetStatisticsRate(seconds); }
// The value is in seconds. ZelkaRoomStatisticsTimer_ reads it at each start of the timer, so a
// changed rate takes effect with the next start and not in the middle of a running interval.
uint32_t ZelkaRoomGetStatisticRate_(void) { return (uint32_t)ZelkaOptionsGetStatisticsRate(); }

// Fills the caller's stats from the room, the resource manager, the framework room and the
// participants, then reports four of the percentages to the application's listener. A missing
// room, null stats, a state other than MediaEnabled or a missing framework room returns false
// before stats is touched.
bool ZelkaRoomCalculateAvailableResourcesChanged(const JexSharedVoidPtr* handle,
                                                 ZelkaRoomStats* stats) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || stats == nullptr ||
      room->state.load() != ZELKA_ROOMSTATE_MediaEnabled) {
    return false;
  }
  JexRoomImpl* framework = JexRoomImplOf(&room->jexRoom);
  if (framework == nullptr) return false;
  {
    // The block ends the state lock before the calls into the resource manager and the
    // participants below; the framework lock is likewise taken on its own further down, so this
    // function doesn't nest the two.
    ZelkaRoomStateLock lock(room);
    JexStringAssign(&stats->id, &room->id);
    JexStringAssign(&stats->callId, &room->mediaSessionId);
  }
  JexResourceManager* manager = framework->resourceManager;
  // What is reported when there is no resource manager: no CPU used, and 100 percent available for
  // CPU and for both directions of bandwidth.
  int32_t cpu = 0, cpuAvailable = 100, sendBw = 100, receiveBw = 100;
  if (manager != nullptr) {
    cpu = JexResourceManagerGetCurrentCpuUsage(manager);
    cpuAvailable = JexResourceManagerGetCpuHeadroom(manager);
    sendBw = JexResourceManagerGetEncodeBwPct(manager);
    receiveBw = JexResourceManagerGetDecodeBwPct(manager);
  }
  // Cuts negative readings to 0. A plain cast would turn -1 into 4294967295 percent.
  auto percent = [](int32_t v) { return v < 0 ? 0u : (uint32_t)v; };
  stats->cpuUsage = percent(cpu);
  // There is one CPU headroom figure, so encoding and decoding report the same number; the
  // bandwidth figures below differ by direction.
  stats->availableEncodeCpuPercent = stats->availableDecodeCpuPercent = percent(cpuAvailable);
  stats->availableEncodeBwPercent = percent(sendBw);
  stats->availableDecodeBwPercent = percent(receiveBw);
  // The pixel-rate fields carry the same percentages against a maximum of 100.
  stats->maxEncodePixelRate = stats->maxDecodePixelRate = 100;
  stats->currentCpuEncodePixelRate = percent(cpuAvailable);
  stats->currentBandwidthEncodePixelRate = percent(sendBw);
  stats->currentCpuDecodePixelRate = percent(cpuAvailable);
  stats->currentBandwidthDecodePixelRate = percent(receiveBw);
  stats->sendBitRateTotal = JexRoomGetTotalSendRate(&room->jexRoom);
  stats->receiveBitRateTotal = JexRoomGetTotalReceiveRate(&room->jexRoom);
  // The send target (what the congestion control lets the session send)
  // and the receive side's own estimate, with the queuing delay each way:
  // what the pacer holds, and what the network holds of what arrives.
  stats->sendBitRateAvailable = JexRoomGetSendBandwidthEstimate(&room->jexRoom);
  stats->receiveBitRateAvailable = JexRoomGetReceiveBandwidthEstimate(&room->jexRoom);
  stats->sendQueueDelay = JexRoomGetSendQueueDelay(&room->jexRoom);
  stats->receiveQueuingDelay = JexRoomGetReceiveQueuingDelay(&room->jexRoom);
  // The smaller of the engine's grant and the room's own limit counts: a grant of 9 with a limit
  // of 4 gives 4. A negative result is reported as 0. Static streams are not subtracted here, as
  // ZelkaRoomGetNumDynamicSources_ does; they are reported in their own field.
  int32_t constrained = room->maxVideoSourcesConstrained.load();
  int32_t limit = room->maxVideoSources.load();
  int32_t sources = constrained < limit ? constrained : limit;
  stats->maxVideoSources = sources < 0 ? 0u : (uint32_t)sources;
  int32_t statics = room->staticVideoStreams.load();
  stats->staticSources = statics < 0 ? 0u : (uint32_t)statics;
  // Each participant whose statistics could be built, then the generations
  // and the source records of the last choice.
  {
    JexVector<JexSharedPtr> present;
    JexVectorSharedVoidPtrConstructDefault(&present, room->allocator);
    // A failed copy doesn't return at once: the flag keeps the loop from running, and the vector
    // is still destructed before the return further down.
    const bool copied = ZelkaRoomGetParticipants_(handle, &present);
    for (JexSharedPtr* p = present.begin; copied && p != present.end; ++p) {
      ZelkaParticipantStats one;
      ZelkaParticipantStatsConstructDefault(&one, room->allocator);
      // A participant whose statistics can't be built is left out, and the others are still
      // reported. The local record is destructed on each pass, pushed or not; the vector works
      // with its own elements through the copy operations named in ParticipantStatsVector.
      if (ZelkaParticipantGetStats(p, &one)) ParticipantStatsVector::PushBack(&stats->participantStats, &one);
      ZelkaParticipantStatsDestruct(&one);
    }
    JexVectorSharedVoidPtrDestruct(&present);
    // At this point the fields above are already filled, so on false the caller may hold partly
    // updated stats. The listener isn't told in this case.
    if (!copied) return false;
  }
  ZelkaRoomGetGenerations_(handle, &stats->participantGenerationStats,
                           &stats->selectedParticipantsStats);
  {
    // The reflector's strings belong to the framework room, so they are read under its lock and
    // not under the state lock; ZelkaRoomBuildStatisticsReport does the same.
    jexroom::Lock lock(framework);
    JexStringAssign(&stats->reflectorId, &framework->reflector.reflector);
    JexStringAssign(&stats->conferenceId, &framework->reflector.id);
  }
  JEX_LOG_INFO(
      ZelkaRoomGetLogCategory(),
      "Available resources, CPU encode : %d decode : %d,  Bandwidth send : %d receive : %d",
      cpuAvailable, cpuAvailable, sendBw, receiveBw);
  ZelkaRoomOnAvailableResourcesChanged f;
  {
    // The listener is copied under its lock and called after the lock is released, so the
    // application's code doesn't run with listenerLock held and a lengthy callback doesn't block
    // code that needs the lock.
    JexCriticalSectionEnter(&room->listenerLock);
    f = room->onAvailableResourcesChanged;
    JexCriticalSectionLeave(&room->listenerLock);
  }
  if (f != nullptr) {
    // The listener gets the values from stats, already cut at 0, not the raw readings that the log
    // line above shows.
    zelkaapi::CallApp(f, handle, stats->availableEncodeCpuPercent, stats->availableDecodeCpuPercent,
      stats->availableEncodeBwPercent, (int32_t)stats->availableDecodeBwPercent);
  }
  return true;
}

// The endpoint's requests to resume video and to speak reach every room
// through these.
const ZelkaEndpointRoomResumeOps kResumeOps = {.resumeRenderer = &ZelkaRoomResumeRemoteRenderer_,
                                               .resumeSpeaker = &ZelkaRoomResumeRemoteSpeaker_};

// The endpoint mode shows or hides every generation of the dynamic
// renderer.
const ZelkaEndpointModeRoomOps kModeOps = {.showAllGenerations = &ZelkaRoomShowAllGenerations_,
                                           .hideAllGenerations = &ZelkaRoomHideAllGenerations_};

// The remote participants a composite view shows become a room's video
// source limit.
const ZelkaEndpointViewRoomOps kViewOps = {.getState = &ZelkaRoomGetState_,
                                           .setMaxVideoSources = &ZelkaRoomSetMaxVideoSources};

// Connects the endpoint to the rooms by handing it function tables, so the endpoint can call into
// rooms through pointers instead of naming these functions itself. The tables are constants, so a
// repeated call passes the same pointers again.
void ZelkaRoomRegisterEndpointOps_(void) {
  ZelkaEndpointSetRoomOps(&kOps);
  ZelkaEndpointSetViewRoomOps(&kViewOps);
  ZelkaEndpointSetModeRoomOps(&kModeOps);
  ZelkaEndpointSetRoomResumeOps(&kResumeOps);
  ZelkaEndpointSetRoomDeviceHandler(&ZelkaRoomAddRemoveDevice_);
  ZelkaEndpointVirtualSinksRegister_();
}

// Turns the room's low-bandwidth handling on or off. Turning it off also undoes a video-off that
// is in force, then latches the state so that later monitor events are ignored.
void ZelkaRoomConfigureLowBandwidth_(const JexSharedVoidPtr* handle, bool enabled,
                                     uint32_t audioStreams, ZelkaRoomLowBandwidthHandler handler) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  // Stored before the switch-off branch below, because RemoteVideos loads the handler again and
  // should ask the one given with this call.
  room->lowBandwidthHandler.store(handler);
  // Counts from 1 to 3 are taken. Others, such as 0 or 4, leave the earlier count in place without
  // an error, and the rest of the call still goes on.
  if (audioStreams >= 1 && audioStreams <= 3) room->lowBandwidthAudioSources.store(audioStreams);
  if (enabled) {
    // Handling on again: the latch of an earlier stop no longer holds, so
    // the monitor's events change the room again.
    int32_t stopped = ZELKA_ROOMLOWBANDWIDTH_Stopped;
    // Only Stopped is replaced by None. If the state is VideoOff the exchange fails and VideoOff
    // stays, so a repeated switch-on doesn't forget that video is off and a later Ended or
    // switch-off can still restore it.
    room->lowBandwidthState.compare_exchange_strong(stopped, ZELKA_ROOMLOWBANDWIDTH_None);
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Low-bandwidth handling on, room : %p", (void*)room);
    return;
  }
  // Does the work of an Ended event: asks for the count, applies it and restores the normal audio
  // limit. It has to happen here, since once the state is Stopped an Ended event is dropped and
  // the room would keep its reduced limits.
  if (room->lowBandwidthState.load() == ZELKA_ROOMLOWBANDWIDTH_VideoOff) {
    room->remoteVideosAllowed.store(RemoteVideos(room, ZELKA_ROOMLOWBANDWIDTH_Ended));
    ZelkaRoomApplyRemoteVideos_(handle, room->remoteVideosAllowed.load());
    JexRoomSetMaxAudioSources(&room->jexRoom, room->maxAudioSources.load());
  }
  // The latch. From here ZelkaRoomOnLowBandwidth_ returns without changing the room, until a
  // switch-on swaps Stopped back to None.
  room->lowBandwidthState.store(ZELKA_ROOMLOWBANDWIDTH_Stopped);
}

// Applies a monitor event in three steps: the state first, then the number of remote videos, then
// the audio source limit. A repeated event isn't filtered out; its values are asked for and
// applied again.
void ZelkaRoomOnLowBandwidth_(const JexSharedVoidPtr* handle, int32_t event) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  // Only these two events may become the room's state. Without this check an event with the value
  // of Stopped would set the latch from outside.
  if (event != ZELKA_ROOMLOWBANDWIDTH_VideoOff && event != ZELKA_ROOMLOWBANDWIDTH_Ended) return;
  int32_t state = room->lowBandwidthState.load();
  // A plain store could overwrite a Stopped that another thread set after the load above. When the
  // exchange fails it loads the current state into the local, and the latch is tested again before
  // the next try.
  do {
    if (state == ZELKA_ROOMLOWBANDWIDTH_Stopped) return;
  } while (!room->lowBandwidthState.compare_exchange_weak(state, event));
  // With no handler set, VideoOff stores 0 here and Ended stores 15. The stored count is what is
  // then applied.
  room->remoteVideosAllowed.store(RemoteVideos(room, event));
  ZelkaRoomApplyRemoteVideos_(handle, room->remoteVideosAllowed.load());
  // While video is off the room uses the smaller audio count set by
  // ZelkaRoomConfigureLowBandwidth_; Ended brings back maxAudioSources, which this function leaves
  // unchanged for that purpose.
  JexRoomSetMaxAudioSources(&room->jexRoom, event == ZELKA_ROOMLOWBANDWIDTH_VideoOff
                                                ? room->lowBandwidthAudioSources.load()
                                                : room->maxAudioSources.load());
}
