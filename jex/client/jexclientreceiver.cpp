// The client receiver: decoder choice, RTX and ULPFEC recovery, NACK and
// intra requests, energy ranking, times and statistics of one remote stream.
#include "jex/client/jexclientreceiver.h"

#include <new>

#include "jex/audio/common/jexaudioframe.h"
#include "jex/audio/common/jexaudioutils.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jextime.h"
#include "jex/video/common/jexvideoframeinline.h"

namespace {

#define CAT JexClientReceiverGetCategory()

// Stands for a repair type the connection does not offer. A fecPayloadType other than this is what
// makes JexClientReceiverReceivePacket feed the media packets to the FEC receiver.
const uint32_t kNone = JEX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE;
const int64_t kSessionRoundTripEvery = 100 * 1000000LL;
// A NACK waits for the stream's FEC at most this long, and only on a
// stream that carried FEC within kFecRecent.
const int64_t kFecHold = 30 * 1000000LL;
// One second. Once no readable FEC packet came for longer than this, HoldForFec declines and a
// NACK goes out without the wait of kFecHold.
const int64_t kFecRecent = 1000 * 1000000LL;
// A sender report more than this off the stream's mapping is refused once.
const int64_t kSenderReportJump = 1000 * 1000000LL;

JexClientReceiverState* State(JexClientReceiver* r) { return r->state; }

// Borrows the source's own string for the log lines; the pointer is good as long as the source is.
// A receiver without a source logs an empty id.
const char* SourceId(JexClientReceiver* r) {
  return r->source != nullptr ? JexStringGetCStr(&r->source->id) : "";
}

// The owner's handle travels with the callbacks to the session's owner; it is null for a receiver
// that has no holder.
void* OwnerObject(JexClientReceiver* r) {
  auto* h = (JexClientRemoteHolder*)r->holder;
  return h != nullptr ? h->ownerHandle : nullptr;
}

// A packet's bytes as the statistics count them: payload, header, padding.
uint64_t PacketBytes(const JexRtpPacket* p, JexSizeT payload) {
  // The fixed RTP header is 12 bytes and a CSRC takes 4; an extension adds its own 4-byte head. A
  // 100-byte payload with 2 CSRCs, 8 bytes of extension and no padding counts 100 + 12 + 8 + 4 + 8
  // = 132.
  uint64_t header = 12 + 4 * (uint64_t)p->csrcCount;
  if (p->extensionFlag) header += 4 + p->extension.length;
  return payload + header + p->paddingCount;
}

// The codec the connection receives under a payload type; false when none.
bool FindCodecOf(JexMediaConnection* c, uint32_t pt, JexSharedPtr* out) {
  // The entry belongs to the connection's description, so it is looked up and copied under the
  // connection's lock. On true the caller owns the copy in out and has to destruct it; on false
  // there is nothing to destruct.
  if (c == nullptr) return false;
  JexCriticalSectionEnter(&c->lock);
  const JexSharedPtr* codec = JexConnectionGetPayloadCodec(&c->localDescription, pt);
  bool ok = codec != nullptr && JexSharedPtrConstructCopy(out, codec) != nullptr;
  JexCriticalSectionLeave(&c->lock);
  return ok;
}

// The payload types of the "rtx" codec that repeats codec and of "ulpfec".
void FindRepairTypes(JexMediaConnection* c, const JexSharedPtr* codec, uint32_t* rtx,
                     uint32_t* fec) {
  // Both results keep what the caller put there when nothing matches, so the caller sets them to
  // kNone first.
  JexCriticalSectionEnter(&c->lock);
  for (const JexPayloadEntry* e = c->localDescription.payloads.begin;
       e != c->localDescription.payloads.end; ++e) {
    const JexMediaCodec* m = JexMediaCodecGet(&e->codec);
    if (m == nullptr) continue;
    const char* name = JexStringGetCStr(&m->name);
    // A description may hold several rtx entries, one for each codec they repeat. The match on the
    // first associated codec picks this stream's; ulpfec names no codec, so the last entry of that
    // name wins.
    if (strcasecmp(name, "rtx") == 0 && !JexVectorIsEmpty(&m->associatedCodecs) &&
        JexMediaCodecMatch(&m->associatedCodecs.begin[0], codec))
      *rtx = e->payloadType;
    else if (strcasecmp(name, "ulpfec") == 0)
      *fec = e->payloadType;
  }
  JexCriticalSectionLeave(&c->lock);
}

const char* CodecName(const void* object) {
  const JexMediaCodec* m = object != nullptr ? JexCodecPlugInGetCodec(object) : nullptr;
  return m != nullptr ? JexStringGetCStr(&m->name) : "Unknown";
}

JexMediaConnection* HeldConnection(JexClientReceiver* r) { return r->connection; }

// Calls the session's decoder-created or -destroyed listeners inside the
// callback guard, from a copy of the list taken under the connection lock.
void RaiseDecoderListeners(JexClientReceiver* r, bool created, void* decoder) {
  // Call it without the state's lock: the listeners are foreign code and may come back into the
  // receiver. Copying the list first lets a listener be added meanwhile, since the connection lock
  // is free again when they run.
  JexClientMediaSession* s = r->session;
  std::vector<JexClientListener> listeners;
  JexCriticalSectionEnter(&s->connectionLock);
  try {
    listeners = created ? s->registry->decoderCreatedListeners
                        : s->registry->decoderDestroyedListeners;
  } catch (...) {
    // Without memory for the copy no listener is told of this decoder; the decoder itself is
    // created or dropped all the same.
    listeners.clear();
  }
  JexCriticalSectionLeave(&s->connectionLock);
  if (listeners.empty() || !JexCallbackGuardEnter(&s->callbackGuard)) return;
  for (const JexClientListener& l : listeners)
    ((JexClientDecoderListener)l.function)(s, r->source, r->ssrc, decoder, l.userData,
                                           OwnerObject(r));
  JexCallbackGuardLeave(&s->callbackGuard);
}

}  // namespace

// A video decoder as the resource manager sees it: the manager's handle
// first, then where its figures go. The decoder's statistics callback
// carries it as its context.
struct JexClientDecodeReport {
  // Has to stay the first member: SetDecodedHook and ReceivedFrameRate get a pointer to it from
  // the manager and cast it back to the whole report.
  JexResourceManagerDecoder base;
  JexClientReceiver* receiver;
  // The manager the report was made for. It is compared with the session's present one before a
  // figure or the removal is passed on, so a replaced manager is not called through an old report.
  JexResourceManager* manager;
  const JexDecoderRecord* record;
  // Borrowed, with no use taken. That holds because DropDecoder calls TellManagerRemoved, which
  // frees the report, before it releases the decoder.
  void* decoder;
  JexResourceManagerDecodedHook hook;  // the manager's, with hookData
  void* hookData;
};

namespace {

// The session's manager while it is set and enabled. Its owner takes it
// from the session before it destroys it, so a report made for a manager
// that is no longer the session's is never handed to it.
JexResourceManager* EnabledManager(const JexClientReceiver* r) {
  // Loaded once, so that the null test, the enabled test and the returned pointer all concern the
  // same manager even if the owner takes it away meanwhile.
  JexResourceManager* m = r->session != nullptr
                              ? __atomic_load_n(&r->session->resourceManager, __ATOMIC_ACQUIRE)
                              : nullptr;
  return m != nullptr && m->enabled ? m : nullptr;
}

bool IsVideo(const JexClientReceiver* r) {
  return r->source != nullptr && (r->source->type == JEX_SOURCETYPE_InteractiveVideo ||
                                  r->source->type == JEX_SOURCETYPE_NoninteractiveVideo);
}

// The decoder's figures of one picture, as the manager takes them.
void OnDecoderStats(void*, const void* statistics, void* context) {
  auto* report = (JexClientDecodeReport*)context;
  auto* s = (const JexVideoDecoderStats*)statistics;
  // The context is null after a hook was taken back, and the hook is null until the manager sets
  // one. The last test drops figures when the session's manager was disabled or changed since the
  // report was made.
  if (report == nullptr || s == nullptr || report->hook == nullptr ||
      EnabledManager(report->receiver) != report->manager)
    return;
  JexDecodedFrameStats f;
  // The plug-in counts in unsigned 64 bits. A value over INT64_MAX would turn negative in the
  // conversion, so it is held at the maximum.
  f.decodeTimeUs = s->decodeTime > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)s->decodeTime;
  f.width = s->width;
  f.height = s->height;
  f.ageDropped = s->agedDropCount;
  f.ssrc = report->receiver->ssrc;
  report->hook(&report->base, &f, report->hookData);
}

// The hook is stored before the plug-in gets the callback, so a picture reported at once finds it.
// A null hook takes the callback and its context back together.
void SetDecodedHook(JexResourceManagerDecoder* d, JexResourceManagerDecodedHook hook, void* data) {
  auto* report = (JexClientDecodeReport*)d;
  report->hook = hook;
  report->hookData = data;
  report->record->setStatsCallback(report->decoder, hook != nullptr ? &OnDecoderStats : nullptr,
                                   hook != nullptr ? report : nullptr);
}

// The rate of frames received, not decoded: a decoder that falls behind does not lower the figure
// its cost is weighed against.
uint32_t ReceivedFrameRate(JexResourceManagerDecoder* d) {
  return JexClientReceiverGetFrameRate(((JexClientDecodeReport*)d)->receiver);
}

const JexResourceManagerDecoderOps kDecodeReportOps = {&SetDecodedHook, &ReceivedFrameRate};

// Tells an enabled resource manager of a new video decoder whose plug-in
// reports its pictures: the manager then weighs the stream's decode time
// against its frame rate, and a receiver falling behind asks for smaller
// or fewer streams. A decoder the manager does not know leaves it without
// figures, and a receiver starved of the processor would never ask for less.
void TellManagerCreated(JexClientReceiver* r, void* decoder, const JexDecoderRecord* record) {
  // Returns without a report when there is no enabled manager, for a source that is not video, and
  // for a plug-in that has no statistics callback. The decoder works the same without one.
  JexResourceManager* m = EnabledManager(r);
  JexClientReceiverState* st = r->state;
  if (m == nullptr || st == nullptr || !IsVideo(r) || record == nullptr ||
      record->setStatsCallback == nullptr)
    return;
  JexAllocator* a = r->session->allocator;
  auto* report = (JexClientDecodeReport*)JexAllocatorAllocate(a, sizeof(JexClientDecodeReport));
  if (report == nullptr) {
    JEX_LOG_WARNING(CAT,
                    "No memory to report the decoder of source %s (ssrc %u) to the resource "
                    "manager",
                    SourceId(r), r->ssrc);
    return;
  }
  *report = JexClientDecodeReport{{&kDecodeReportOps}, r, m, record, decoder, nullptr, nullptr};
  // The state holds one report at a time. The slot is tested and taken under one lock, so two
  // decoders cannot both register; the one that finds it taken frees its own report.
  JexCriticalSectionEnter(&st->lock);
  JexClientDecodeReport* previous = st->decodeReport;
  st->decodeReport = previous == nullptr ? report : previous;
  JexCriticalSectionLeave(&st->lock);
  if (previous != nullptr) {  // another decoder is still known: it is told first
    JexAllocatorDeallocate(a, report, sizeof *report);
    return;
  }
  // Called after the lock is left: the manager can ask for the frame rate through
  // kDecodeReportOps, and that query takes the state's lock itself.
  JexResourceManagerSetDecoderCreated(m, r->ssrc, &report->base);
}

// The manager forgets the decoder before it goes: its callback is taken
// back first, so that no picture reports through a report that is gone.
void TellManagerRemoved(JexClientReceiver* r, void* decoder) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return;
  // Detaching the report under the lock gives it to exactly one caller, which then frees it. A
  // report that belongs to another decoder stays where it is.
  JexCriticalSectionEnter(&st->lock);
  JexClientDecodeReport* report = st->decodeReport;
  if (report != nullptr && report->decoder == decoder)
    st->decodeReport = nullptr;
  else
    report = nullptr;
  JexCriticalSectionLeave(&st->lock);
  if (report == nullptr) return;
  report->record->setStatsCallback(decoder, nullptr, nullptr);
  // A manager that was replaced or disabled since is not told; the report is freed either way,
  // with the allocator and size it was made with.
  if (EnabledManager(r) == report->manager)
    JexResourceManagerSetDecoderRemoved(report->manager, r->ssrc, &report->base);
  JexAllocatorDeallocate(r->session->allocator, report, sizeof *report);
}

// Takes over the use the state had on old and gives it up. Call it without the state's lock, which
// is taken inside, also by way of TellManagerRemoved. A null decoder is ignored.
void DropDecoder(JexClientReceiver* r, void* old) {
  if (old == nullptr) return;
  if (r->connection != nullptr) JexMediaConnectionClearSourceRequests(r->connection, r->ssrc);
  // The order matters: the manager and the listeners still get a live decoder, and the release
  // comes after them because it may be the last use.
  TellManagerRemoved(r, old);
  RaiseDecoderListeners(r, false, old);
  JexCodecPlugInRelease(old);
  // The next decoder names its own layers (or none).
  if (r->state != nullptr) {
    JexCriticalSectionEnter(&r->state->lock);
    r->state->stats.spatialLayers = r->state->stats.temporalLayers = 0;
    JexCriticalSectionLeave(&r->state->lock);
  }
}

// ---- Owner operations the decoder plug-ins call

// The participant's lip-sync group, 0 without one (a test driver's receiver).
uint64_t SyncGroup(JexClientReceiver* r) {
  // Group 0 switches lip sync off: DeliverAudio then asks for no delay and VideoFrame reports
  // none.
  auto* h = (JexClientRemoteHolder*)r->holder;
  return h != nullptr && r->session != nullptr ? h->syncGroup : 0;
}

// Marks audio that was added to stretch the stream. It has no capture time of its own to aim by,
// so DeliverAudio treats it apart. A missing property counts as false.
bool IsStretch(JexSharedPtr* frame) {
  auto* impl = (JexAudioFrameImpl*)JexSharedPtrGet(frame);
  bool* v = impl != nullptr ? JexPropertiesGetBool(&impl->media.properties, "syncStretch") : nullptr;
  return v != nullptr && *v;
}

// A decoded audio frame passes the stream's sync line, which holds it back
// for the participant's video as long as that is later; the frames due go
// on to the session, in order, outside the receiver's lock.
void DeliverAudio(JexClientReceiver* r, JexSharedPtr* frame) {
  // An empty frame, or a receiver without state, skips the sync line and goes straight to the
  // session.
  JexClientReceiverState* st = r->state;
  if (st == nullptr || frame == nullptr || frame->object == nullptr) {
    JexClientReceiverProcessMedia(r, frame, false);
    return;
  }
  int64_t now = JexTimeGetCurrentMonotonicTime();
  bool stretched = IsStretch(frame);
  int64_t target = 0;
  // INT64_MAX means the frame has no capture time. Otherwise now - captured is the stream's delay,
  // taken the same way as VideoFrame takes it for the pictures, so that the two can be compared
  // within the group.
  int64_t captured = JexMediaFrameGetTimestamp(frame);
  uint64_t group = SyncGroup(r);
  if (!stretched) {
    // Without a sender report the stream has no capture times: it is
    // played as it comes.
    target = captured == INT64_MAX || group == 0
                 ? 0
                 : JexClientAvSyncAudioTarget(&r->session->avSync, group,
                                              now - captured, now);
  }
  // The push gets this size as its limit and returns how many frames it put here. Those belong to
  // this function, which destructs them after delivery.
  JexSharedPtr due[JEX_CLIENT_AUDIOSYNC_FRAMES + 1];
  JexCriticalSectionEnter(&st->lock);
  // Made under the lock on first use, so two frames arriving together cannot make two lines.
  // DestructState frees it with the same allocator.
  if (st->syncLine == nullptr) {
    st->syncLine = (JexClientAudioSyncLine*)JexAllocatorAllocate(r->session->allocator,
                                                                 sizeof(JexClientAudioSyncLine));
    if (st->syncLine != nullptr) JexClientAudioSyncLineConstruct(st->syncLine);
  }
  if (st->syncLine == nullptr) {  // out of memory: played as it comes
    JexCriticalSectionLeave(&st->lock);
    JexClientReceiverProcessMedia(r, frame, false);
    return;
  }
  // Read here and not above, because the line's target may be read only under the lock and the
  // line may not have existed before.
  if (stretched) target = st->syncLine->target;  // added audio keeps the line's aim
  uint32_t n = JexClientAudioSyncLinePush(st->syncLine, frame, stretched, target, now, due,
                                          JEX_CLIENT_AUDIOSYNC_FRAMES + 1);
  JexCriticalSectionLeave(&st->lock);
  // Delivery waits until the lock is left: JexClientReceiverProcessMedia takes the state's lock
  // itself and calls the session's owner.
  for (uint32_t i = 0; i < n; ++i) {
    JexClientReceiverProcessMedia(r, &due[i], false);
    JexSharedPtrDestruct(&due[i]);
  }
}
// Zero until the first decoded frame has made the sync line, which means no stretching is wanted.
int64_t AudioStretch(JexClientReceiver* r) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return 0;
  JexCriticalSectionEnter(&st->lock);
  int64_t wanted = st->syncLine != nullptr ? JexClientAudioSyncLineStretchWanted(st->syncLine) : 0;
  JexCriticalSectionLeave(&st->lock);
  return wanted;
}
// The decoder's lost packets go to counter 0 and its concealed ones to counter 1;
// JexClientReceiverGetStats hands both out with the other statistics.
void AddLost(JexClientReceiver* r, uint32_t n) { JexClientReceiverAddDecoderCount(r, 0, n); }
void AddConcealed(JexClientReceiver* r, uint32_t n) { JexClientReceiverAddDecoderCount(r, 1, n); }
// INT64_MAX while the stream has no usable sender report or no decoder with a clock rate;
// DeliverAudio and VideoFrame test for that same value in a frame's timestamp.
int64_t WallClock(JexClientReceiver* r, uint32_t rtp) {
  return JexClientReceiverGetPresentationTime(r, rtp);
}
// A rate over 32 bits is reported as the largest value instead of wrapping round to a small one.
uint32_t ReceiveBitRate(JexClientReceiver* r) {
  if (r->state == nullptr) return 0;
  uint64_t rate = JexRateTrackerGetRateAtTime(&r->state->bitRate, JexTimeGetCurrentMonotonicTime());
  return rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)rate;
}
// Looks in the connection that delivered the stream's packets last. The local copy is needed
// because FindCodecOf constructs its result, while out may hold a codec already and so has to be
// assigned.
bool FindCodec(JexClientReceiver* r, uint8_t pt, JexSharedPtr* out) {
  JexSharedPtr codec;
  if (!FindCodecOf(HeldConnection(r), pt, &codec)) return false;
  bool ok = JexSharedPtrAssign(out, &codec) != nullptr;
  JexSharedPtrDestruct(&codec);
  return ok;
}

// The video decoders' requests and frames.
void SendFir(JexClientReceiver* r) { JexClientReceiverSendFir_(r); }
void ClearFir(JexClientReceiver* r) { JexClientReceiverClearFir_(r); }
void SendNack(JexClientReceiver* r, uint16_t n) { (void)JexClientReceiverSendNack_(r, n); }
void ClearNack(JexClientReceiver* r, uint16_t n) { (void)JexClientReceiverClearNack_(r, n); }
void VideoFrame(JexClientReceiver* r, JexSharedPtr* frame) {
  // How long after its capture the picture is shown: what the
  // participant's audio waits for.
  int64_t captured = frame != nullptr && frame->object != nullptr ? JexMediaFrameGetTimestamp(frame)
                                                                  : INT64_MAX;
  // The report to the sync group comes before the picture is handed on, so the time the owner
  // spends on the picture is not counted into its delay.
  uint64_t group = SyncGroup(r);
  if (captured != INT64_MAX && group != 0)
    JexClientAvSyncReportVideo(&r->session->avSync, group,
                               JexTimeGetCurrentMonotonicTime() - captured,
                               JexTimeGetCurrentMonotonicTime());
  // Handing the picture on counts it decoded and shown; a decoded-frame
  // report beside it would count it twice and make every stream look as if
  // half its pictures were never shown.
  JexClientReceiverProcessMedia(r, frame, true);
}
// Raises the decoded rates but not the media rates. The gap this opens between the two is what the
// session's "not displaying" warning looks at: 30 decoded and 20 shown a second gives 20 + 1 < 30.
void FrameNotDisplayed(JexClientReceiver* r, bool interpolated) {
  JexClientReceiverOnFrameDecoded(r, interpolated);
}
// The layers hold for the current decoder; DropDecoder sets them back to zero so that the next one
// does not inherit them.
void DecodedLayers(JexClientReceiver* r, uint32_t spatial, uint32_t temporal) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return;
  JexCriticalSectionEnter(&st->lock);
  st->stats.spatialLayers = spatial;
  st->stats.temporalLayers = temporal;
  JexCriticalSectionLeave(&st->lock);
}
// Whether the remote source says it carries a shared application: its
// "ContentType" property, as the sender set it, is "AppContentShare" (the
// high-frame-rate share, "AppContentHFRShare", is not rated as one). The
// receiver's copy of the description does not change while it lives.
bool IsAppContentShare(const JexClientReceiver* r) {
  // The first property named "ContentType" decides, and a later one of the same name is not looked
  // at. Without a source or without the property the answer is false.
  if (r->source == nullptr) return false;
  for (const JexStringPair* p = r->source->properties.begin; p != r->source->properties.end; ++p)
    if (JexStringEqualCStr(&p->first, "ContentType"))
      return JexStringEqualCStr(&p->second, "AppContentShare");
  return false;
}

// The figures the decoders' rate estimates read.
bool StreamStats(JexClientReceiver* r, JexCodecStreamStats* out) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return false;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  // One lock for all the figures, so that the rates and the size belong together. Width and height
  // are those of the picture processed last and stay 0 until there was one. Figures over 32 bits
  // are held at the maximum.
  JexCriticalSectionEnter(&st->lock);
  uint64_t frames = JexFrameTrackerGetFrameCount(&st->frameCounter, now);
  uint64_t bits = JexRateTrackerGetRateAtTime(&st->bitRate, now);
  out->frameRate = frames > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)frames;
  out->width = st->stats.frameWidth > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)st->stats.frameWidth;
  out->height = st->stats.frameHeight > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)st->stats.frameHeight;
  out->bitRate = bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bits;
  out->appContentShare = IsAppContentShare(r);
  JexCriticalSectionLeave(&st->lock);
  return true;
}
// INT64_MAX stands for unknown, here because there is no connection to ask.
int64_t PathRoundTrip(JexClientReceiver* r) {
  return r->connection != nullptr ? JexMediaConnectionGetPathRoundTrip(r->connection) : INT64_MAX;
}
bool RoundTrip(JexClientReceiver* r, int64_t* roundTrip, int64_t* jitter) {
  // The caller sets *roundTrip to INT64_MAX before the call. The function leaves it alone when the
  // connection has no measurement, and the fallbacks below run only on that value.
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return false;
  JexCriticalSectionEnter(&st->lock);
  JexClientReceiveFigures f;
  JexClientReceiveTrackerGetFigures(&st->receiveTracker, &f);
  *jitter = (int64_t)f.jitterNs;
  JexMediaConnection* c = r->connection;
  if (c != nullptr) {
    // smoothedRtt is kept at eight times the round trip, hence the division: a stored 640 ms is 80
    // ms. A negative value counts as 0, and INT64_MAX means none was measured.
    JexTime rtt = __atomic_load_n(&c->session.rtcp.smoothedRtt, __ATOMIC_RELAXED);
    if (rtt != INT64_MAX) *roundTrip = rtt < 0 ? 0 : rtt / 8;
  }
  JexCriticalSectionLeave(&st->lock);
  // A connection that measured none yet (its reports echo no sender
  // report of its own, or none came) takes the round trip its ICE checks
  // measured on the path, from the call's first packet on; else the
  // session's: the same peer over the same path.
  if (*roundTrip == INT64_MAX) *roundTrip = PathRoundTrip(r);
  // The session's value is a copy that JexClientReceiverReceivePacket refreshes. Asking the
  // session from here would happen under the calling decoder's own lock.
  if (*roundTrip == INT64_MAX) *roundTrip = __atomic_load_n(&st->sessionRoundTrip, __ATOMIC_RELAXED);
  return true;
}
JexTimerManager* TimerManager(JexClientReceiver* r) {
  return r->session != nullptr ? r->session->timerManager : nullptr;
}
// Follows the peer's answer as the latest packet's connection gave it. Without state the answer is
// yes, the same as the start value of nackTaken.
bool CanAskForPackets(JexClientReceiver* r) {
  JexClientReceiverState* st = r->state;
  return st == nullptr || __atomic_load_n(&st->nackTaken, __ATOMIC_RELAXED);
}
JexThreadPool* DecodePool(JexClientReceiver* r) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return nullptr;
  JexCriticalSectionEnter(&st->lock);
  JexThreadPool* pool = st->decodePool;
  JexCriticalSectionLeave(&st->lock);
  return pool;
}

}  // namespace

// The operations every receiver of a media session serves its decoders.
extern const JexDecoderHost JexClientSessionReceiverOps = {
    .deliverAudioFrame = &DeliverAudio,
    .addLostPackets = &AddLost,
    .addConcealedPackets = &AddConcealed,
    .getWallClockTime = &WallClock,
    .getReceiveBitRate = &ReceiveBitRate,
    .findCodec = &FindCodec,
    .sendFir = &SendFir,
    .clearFir = &ClearFir,
    .sendNack = &SendNack,
    .clearNack = &ClearNack,
    .processVideoFrame = &VideoFrame,
    .addFrameNotDisplayed = &FrameNotDisplayed,
    .getDecodePool = &DecodePool,
    .getStreamStats = &StreamStats,
    .setDecodedLayers = &DecodedLayers,
    .getRoundTrip = &RoundTrip,
    .getTimerManager = &TimerManager,
    .canAskForPackets = &CanAskForPackets,
    .getPathRoundTrip = &PathRoundTrip,
    .getAudioStretch = &AudioStretch};

extern "C" {

// The pool is borrowed: the receiver neither takes a use nor frees it, so it has to outlive the
// decoders that fetch it through DecodePool. Null is stored like any other value.
void JexClientReceiverSetDecodePool(JexClientReceiver* r, JexThreadPool* pool) {
  JexClientReceiverState* st = r->state;
  if (st == nullptr) return;
  JexCriticalSectionEnter(&st->lock);
  st->decodePool = pool;
  JexCriticalSectionLeave(&st->lock);
}

// Needs the session, the source and the stream index set already. r->state is set as the very last
// step, so a failure leaves the receiver without state and nothing to destruct.
bool JexClientReceiverConstructState(JexClientReceiver* r) {
  JexAllocator* a = r->session->allocator;
  auto* st = (JexClientReceiverState*)JexAllocatorAllocate(a, sizeof(JexClientReceiverState));
  if (st == nullptr) return false;
  // The zeros are start values the code relies on: no decoder, no sequence number seen, no held
  // request, no sync line, and fecSeenAt at 0 for a stream that carried no FEC yet.
  memset(st, 0, sizeof *st);
  // Counts what is constructed so far, for the way out at on_error. When the codec fails, step is
  // 2, and the switch destructs the stream and then the lock.
  int step = 0;
  if (JexCriticalSectionConstruct(&st->lock) == nullptr) goto on_error;
  step = 1;
  if (JexSourceStreamConstructCopy(&st->stats.stream, &r->source->streams.begin[r->streamIndex]) ==
      nullptr)
    goto on_error;
  step = 2;
  if (JexMediaCodecConstruct(&st->stats.codec, 1, "", a) == nullptr) goto on_error;
  step = 3;
  if (JexFrameTrackerConstruct(&st->frameCounter, a) == nullptr) goto on_error;
  step = 4;
  if (JexEnergyRankerCandidateConstruct(&st->energyCandidate, &r->session->receiverEnergyRanker,
                                        a) == nullptr)
    goto on_error;
  step = 5;
  if (JexUlpFecReceiverConstruct(&st->fecReceiver, r->ssrc, JEX_CLIENT_RECEIVER_FEC_WINDOW,
                                 &JexClientReceiverOnFecRecovered, r, a) == nullptr)
    goto on_error;
  // These constructors are not checked and come after the last step that can fail, which is why
  // on_error has no case for them. A new step that can fail belongs above them or needs its own
  // unwinding.
  for (JexRateTracker* t : {&st->decodedRate, &st->decodedRateNotInterpolated, &st->mediaRate,
                            &st->mediaRateNotInterpolated, &st->packetRate, &st->bitRate})
    JexRateTrackerConstruct(t, 1000000000, a);
  st->rtxPayloadType = st->fecPayloadType = kNone;
  // INT64_MAX marks both as absent: no mapping from RTP to wall-clock time yet, and no refused
  // report waiting for a second one to confirm it.
  st->senderReportTime = st->refusedReportTime = INT64_MAX;
  st->syncLine = nullptr;  // made with the first decoded audio frame
  JexClientReceiveTrackerReset(&st->receiveTracker);
  st->rankTime = JexTimeGetCurrentMonotonicTime();
  // A rank other than -1 therefore counts as a change at the first audio frame and starts the time
  // that JexClientReceiverProcessMedia measures.
  st->lastRank = -1;
  // Requests are allowed until a packet has shown what the connection's answer says.
  st->nackTaken = true;
  st->sessionRoundTrip = INT64_MAX;
  // Far enough in the past for the first packet to fetch the round trip at once. INT64_MIN itself
  // would overflow in the subtraction from the current time.
  st->sessionRoundTripAt = INT64_MIN / 2;
  r->state = st;
  return true;

on_error:
  // Each case falls through to the ones below it, undoing the steps in reverse order. A new step
  // needs its own case in the same place in the order.
  switch (step) {
    case 5: JexEnergyRankerCandidateDestruct(&st->energyCandidate); [[fallthrough]];
    case 4: JexFrameTrackerDestruct(&st->frameCounter); [[fallthrough]];
    case 3: JexSharedPtrDestruct(&st->stats.codec); [[fallthrough]];
    case 2: JexSourceStreamDestruct(&st->stats.stream); [[fallthrough]];
    case 1: JexCriticalSectionDestruct(&st->lock); [[fallthrough]];
    default: break;
  }
  JexAllocatorDeallocate(a, st, sizeof *st);
  return false;
}

void JexClientReceiverDestructState(JexClientReceiver* r) {
  JexClientReceiverState* st = State(r);
  if (st == nullptr) return;
  if (st->undecodable != 0)
    JEX_LOG_INFO(CAT, "%llu packets from source %s (ssrc %u) were dropped for want of a decoder",
                 (unsigned long long)st->undecodable, SourceId(r), r->ssrc);
  // The decoder goes first, while the lock, the session and the source are all still there: the
  // manager and the listeners are told of it, and the lock is taken on the way.
  DropDecoder(r, st->decoder);
  st->decoder = nullptr;
  // Frames the line still holds back are given up with it, not delivered.
  if (st->syncLine != nullptr) {
    JexClientAudioSyncLineDestruct(st->syncLine);
    JexAllocatorDeallocate(r->session->allocator, st->syncLine, sizeof(JexClientAudioSyncLine));
    st->syncLine = nullptr;
  }
  for (JexRateTracker* t : {&st->bitRate, &st->packetRate, &st->mediaRateNotInterpolated,
                            &st->mediaRate, &st->decodedRateNotInterpolated, &st->decodedRate})
    JexRateTrackerDestruct(t);
  JexUlpFecReceiverDestruct(&st->fecReceiver);
  JexEnergyRankerCandidateDestruct(&st->energyCandidate);
  JexFrameTrackerDestruct(&st->frameCounter);
  JexSharedPtrDestruct(&st->stats.codec);
  JexSourceStreamDestruct(&st->stats.stream);
  JexCriticalSectionDestruct(&st->lock);
  JexAllocatorDeallocate(r->session->allocator, st, sizeof *st);
  r->state = nullptr;
}

bool JexClientReceiverSetName(JexClientReceiver* r, const char* name) {
  return r->state != nullptr && JexEnergyRankerCandidateSetName(&r->state->energyCandidate, name);
}

namespace {

// Counts a packet dropped for want of a decoder; true for the first of its
// payload type, which is logged.
bool FirstUndecodable(JexClientReceiverState* st, uint32_t pt) {
  JexCriticalSectionEnter(&st->lock);
  ++st->undecodable;
  // Four words of 32 bits hold one bit for each of the 128 payload types. Type 111 is bit 15 (111
  // & 31) of word 3 (111 >> 5). The counter goes up for every dropped packet, the bit only limits
  // the log.
  uint32_t bit = 1u << (pt & 31);
  uint32_t* word = &st->undecodableLogged[(pt >> 5) & 3];
  bool first = (*word & bit) == 0;
  *word |= bit;
  JexCriticalSectionLeave(&st->lock);
  return first;
}

}  // namespace

// Returns the decoder for a packet, making or replacing it when the primary stream's payload type
// changed. The result carries a use that the caller releases; null means the packet cannot be
// decoded. Call it without the state's lock.
void* JexClientReceiverGetDecoder(JexClientReceiver* r, JexMediaConnection* connection,
                                  uint32_t pt, bool secondary) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  // Repair packets have payload types of their own, so a secondary packet takes whatever decoder
  // is there. Comparing the type would make an RTX packet replace the decoder.
  if (st->decoder != nullptr && (secondary || pt == st->decoderPayloadType)) {
    void* d = st->decoder;
    JexCodecPlugInAcquire(d);
    JexCriticalSectionLeave(&st->lock);
    return d;
  }
  JexCriticalSectionLeave(&st->lock);
  // A repair packet does not tell which codec it repairs, so it cannot make the first decoder.
  if (secondary) {
    if (FirstUndecodable(st, pt))
      JEX_LOG_ERROR(CAT,
                    "Received secondary packets before primary packets (payload type %u from "
                    "source %s (ssrc %u))",
                    pt, SourceId(r), r->ssrc);
    return nullptr;
  }
  JexSharedPtr codec;
  if (!FindCodecOf(connection, pt, &codec)) {
    if (FirstUndecodable(st, pt))
      JEX_LOG_ERROR(CAT, "Received unexpected payload type %u from source %s (ssrc %u)", pt,
                    SourceId(r), r->ssrc);
    return nullptr;
  }
  void* context = nullptr;
  JexClientMediaSession* s = r->session;
  auto* record = (const JexDecoderRecord*)JexClientReceiverFindDecoderPlugIn(r, &codec, &context);
  if (record == nullptr || record->construct == nullptr) {
    if (FirstUndecodable(st, pt))
      JEX_LOG_ERROR(CAT, "Received unexpected payload type %u from source %s (ssrc %u)", pt,
                    SourceId(r), r->ssrc);
    JexSharedPtrDestruct(&codec);
    return nullptr;
  }
  // Points into codec, so codec may be destructed only after the last log line that uses the name.
  const char* name = JexStringGetCStr(&JexMediaCodecGet(&codec)->name);
  // Constructed with no lock held, because the plug-in is foreign code that gets the receiver and
  // may call back into it. Two threads can therefore both get this far; creatingDecoder below lets
  // one of them go on.
  void* d = record->construct(r->source, &codec, r, context, s->allocator);
  if (d == nullptr) {
    if (FirstUndecodable(st, pt))
      JEX_LOG_ERROR(CAT, "Could not create %s decoder for source %s (ssrc %u)", name, SourceId(r),
                    r->ssrc);
    JexSharedPtrDestruct(&codec);
    return nullptr;
  }
  JexCriticalSectionEnter(&st->lock);
  if (st->creatingDecoder) {
    // Another thread creates one now: this packet is dropped.
    JexCriticalSectionLeave(&st->lock);
    JexCodecPlugInRelease(d);
    JexSharedPtrDestruct(&codec);
    return nullptr;
  }
  // The slot is empty while the old decoder is dropped outside the lock. A primary packet on
  // another thread meanwhile finds creatingDecoder set and is dropped; a secondary one finds no
  // decoder.
  void* old = st->decoder;
  st->decoder = nullptr;
  st->creatingDecoder = true;
  JexCriticalSectionLeave(&st->lock);
  if (old != nullptr) {
    JEX_LOG_INFO(CAT, "Creating %s decoder for source %s (ssrc %u), replacing %s decoder", name,
                 SourceId(r), r->ssrc, CodecName(old));
    // The old decoder has to be gone before TellManagerCreated runs for the new one: the state
    // takes one report at a time, and a leftover report would keep the new decoder unknown to the
    // manager.
    DropDecoder(r, old);
  } else {
    JEX_LOG_INFO(CAT, "Creating %s decoder for source %s (ssrc %u)", name, SourceId(r), r->ssrc);
  }
  RaiseDecoderListeners(r, true, d);
  TellManagerCreated(r, d, record);
  // Stays kNone where the connection offers no such codec. The types are looked up again for each
  // new decoder, as the rtx entry depends on the codec.
  uint32_t rtx = kNone, fec = kNone;
  FindRepairTypes(connection, &codec, &rtx, &fec);
  JexCriticalSectionEnter(&st->lock);
  st->decoder = d;
  // The use from construct stays with the state; this second one goes to the caller. The decoder
  // is published together with its payload types, so no packet sees the new decoder with the old
  // repair types.
  JexCodecPlugInAcquire(d);
  st->decoderPayloadType = pt;
  st->rtxPayloadType = rtx;
  st->fecPayloadType = fec;
  st->creatingDecoder = false;
  JexCriticalSectionLeave(&st->lock);
  JexSharedPtrDestruct(&codec);
  return d;
}

}  // extern "C"

namespace {

// Widens the span of sequence numbers seen to n, under the state lock.
void NoteSequence(JexClientReceiverState* st, uint16_t n) {
  // The first packet sets both ends. After it, sequenceSpan is the distance from the first number
  // to the highest, which JexClientReceiverPrecedesFirstPacket uses to tell what came before the
  // stream.
  if (!st->sequenceSeen) {
    st->sequenceSeen = true;
    st->firstSequence = st->highestSequence = n;
    st->sequenceSpan = 0;
    return;
  }
  // The 16-bit difference taken as signed survives the wrap: with the highest at 65534, number 2
  // is 4 ahead, and the span grows by 4.
  int16_t ahead = (int16_t)(uint16_t)(n - st->highestSequence);
  uint32_t span = st->sequenceSpan;
  if (ahead > 0) {
    st->highestSequence = n;
    span += (uint32_t)ahead;
  } else {
    // Late or repeated: older than the first, it becomes the first.
    uint32_t behind = (uint32_t)(uint16_t)(st->highestSequence - n);
    // With the highest at 100 and a span of 10 the first is 90. Number 85 lies 15 behind, so it
    // becomes the first and the span 15; number 95 changes nothing.
    if (behind > span) {
      st->firstSequence = n;
      span = behind;
    }
  }
  // At 0xFFFF the span covers the whole number space, and from then on no number can be taken as
  // older than the first.
  st->sequenceSpan = span > 0xFFFF ? 0xFFFF : span;
}

// The clock rate of a decoder's codec; 0 without decoder or rate.
uint32_t ClockRateOf(void* d) {
  // JexClientReceiverReceivePacket passes this to the receive tracker, and its decoder may be null
  // when none could be made.
  if (d == nullptr) return 0;
  const JexMediaCodec* codec = JexMediaCodecGet(&((JexCodecPlugInObject*)d)->codec);
  return codec != nullptr ? codec->clockRate : 0;
}

// Hands a packet to the decoder, setting the stream's NACK window first.
void Decode(JexClientReceiver* r, JexMediaConnection* c, void* d, const JexRtpPacket* packet,
            const JexMediaPayload* map) {
  // The window is asked for before each packet, so a decoder may change it while it runs. A
  // plug-in without the query gets 0, and a failure to set it is logged but does not stop the
  // decoding.
  auto* record = (const JexDecoderRecord*)((JexCodecPlugInObject*)d)->record;
  uint32_t window = record->getNackWindowCount != nullptr ? record->getNackWindowCount(d) : 0;
  if (c != nullptr && !JexMediaConnectionSetNackTracking(c, r->ssrc, window))
    JEX_LOG_WARNING(CAT, "Failed to set NACK window count to %lu for ssrc %u",
                    (unsigned long)window, r->ssrc);
  if (record->decode != nullptr) record->decode(d, packet, map);
}

// Compares in the circle of 16-bit numbers: 3 is newer than 65533, being 6 ahead. A number is not
// newer than itself.
bool Newer(uint16_t a, uint16_t b) { return (int16_t)(uint16_t)(a - b) > 0; }

// Under the state's lock: the highest number a FEC packet (RFC 5109:
// base number at 2, level-0 mask at 12, 48 bits with the L flag) names;
// false for one too short to tell.
bool FecCoverage(const JexDataBuffer* fec, uint16_t* highest) {
  const uint8_t* f = fec->data;
  // The mask starts at byte 12 and is 2 bytes long, or 6 with the L flag, so a packet needs 14 or
  // 18 bytes before the mask may be read.
  if (f == nullptr || fec->length < 14) return false;
  uint32_t bits = (f[0] & 0x40) != 0 ? 48 : 16;
  if (bits == 48 && fec->length < 18) return false;
  // The mask is read from the highest bit down, bit i standing for base + i, and the last set bit
  // wins. Base 1000 with bits 0 and 2 set gives 1002. An empty mask names no packet and gives
  // false.
  int32_t last = -1;
  for (uint32_t i = 0; i < bits; ++i)
    if (f[12 + i / 8] >> (7 - i % 8) & 1) last = (int32_t)i;
  if (last < 0) return false;
  *highest = (uint16_t)((f[2] << 8 | f[3]) + last);
  return true;
}

// Under the state's lock: the index of a held request for n, or -1.
int32_t HeldNack(const JexClientReceiverState* st, uint16_t n) {
  for (uint32_t i = 0; i < st->heldNackCount; ++i)
    if (st->heldNacks[i].sequenceNumber == n) return (int32_t)i;
  return -1;
}

void DropHeldNack(JexClientReceiverState* st, uint32_t i) {
  // The last entry fills the gap, so the order is not kept. A loop that drops entry i has to look
  // at index i again. Needs i below heldNackCount.
  st->heldNacks[i] = st->heldNacks[--st->heldNackCount];
}

// Under the state's lock: holds the request for n while the stream's FEC
// may still rebuild it; true when held (or already).
bool HoldForFec(JexClientReceiverState* st, uint16_t n, int64_t now) {
  // 0 is the state's start value and means that no FEC came yet. False from this function means
  // the request should go out now.
  if (st->fecSeenAt == 0 || now - st->fecSeenAt > kFecRecent) return false;
  if (!Newer(n, st->fecCoveredUpTo)) return false;  // its FEC came and could not rebuild it
  if (HeldNack(st, n) >= 0) return true;
  // heldUpTo is the highest number ever held. After 12 was held, a request for 12 that was
  // released, or a first one for 10, is not held but sent at once, so a request does not wait for
  // FEC over and over.
  if (st->heldAny && !Newer(n, st->heldUpTo)) return false;  // held once already
  // With no room left the request is sent at once; it is not lost.
  if (st->heldNackCount == JEX_CLIENT_RECEIVER_HELD_NACKS) return false;
  st->heldNacks[st->heldNackCount++] = {n, now + kFecHold};
  st->heldAny = true;
  st->heldUpTo = n;
  return true;
}

// Needs the state's lock held by the caller, since it counts in the state's statistics and reads
// the receiver's connection. Declared here because ReleaseHeldNacks below uses it.
bool SendNackNow(JexClientReceiver* r, JexClientReceiverState* st, uint16_t n);

// Sends the held requests whose FEC has come (covering them without
// rebuilding them) or whose wait is over.
void ReleaseHeldNacks(JexClientReceiver* r, int64_t now) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  for (uint32_t i = 0; i < st->heldNackCount;) {
    // A copy, not a reference: DropHeldNack overwrites this slot before the number is used.
    const JexClientReceiverState::JexClientHeldNack h = st->heldNacks[i];
    // Stays held while FEC may still come and the time is not over. With 105 held and FEC seen up
    // to 103 it waits; a FEC packet that covers 107 without rebuilding 105 sends it. The index
    // moves on only for a kept entry.
    if (Newer(h.sequenceNumber, st->fecCoveredUpTo) && now < h.until) {
      ++i;
      continue;
    }
    DropHeldNack(st, i);
    (void)SendNackNow(r, st, h.sequenceNumber);
  }
  JexCriticalSectionLeave(&st->lock);
}

}  // namespace

extern "C" {

void JexClientReceiverOnFecRecovered(JexUlpFecReceiver*, void* user, const JexRtpPacket* packet,
                                     const JexDataBuffer* payload) {
  // Runs inside the FEC receiver's calls in JexClientReceiverReceivePacket, with no state lock
  // held. The packet goes the way of a primary one from here, but adds nothing to the packet and
  // byte counts, as it never came over the wire.
  auto* r = (JexClientReceiver*)user;
  JexClientReceiverState* st = State(r);
  // Comes first, so that a held request is gone before ReleaseHeldNacks runs after the FEC
  // receiver's call; otherwise the rebuilt packet would still be asked for.
  JexClientReceiverClearNack_(r, packet->sequenceNumber);
  bool isNew = false;
  JexCriticalSectionEnter(&st->lock);
  (void)JexFrameTrackerAddFrame(&st->frameCounter, packet->timestamp, 0,
                                JexTimeGetCurrentMonotonicTime(), &isNew);
  // The last argument tells the two repairs apart: true here for FEC, false for a packet that came
  // by RTX.
  JexClientReceiveTrackerRepaired(&st->receiveTracker, packet->sequenceNumber, true);
  JexCriticalSectionLeave(&st->lock);
  JexMediaConnection* c = HeldConnection(r);
  JexMediaPayload map;
  if (!JexMediaPayloadConstructFromPayload(&map, packet, payload, c, r->session->allocator))
    return;
  // Asked for as primary, because a rebuilt packet has the media payload type; it can make the
  // decoder or replace it like a received one.
  void* d = JexClientReceiverGetDecoder(r, c, packet->payloadType, false);
  if (d != nullptr) {
    Decode(r, c, d, packet, &map);
    JexCodecPlugInRelease(d);
  }
  JexMediaPayloadDestruct(&map);
}

const void* JexClientReceiverFindDecoderPlugIn(JexClientReceiver* r, const JexSharedPtr* codec,
                                              void** context) {
  // A receiver without a session brings its own registry. The plug-in is found by the codec's name
  // alone.
  JexCodecRegistry* registry = r->session != nullptr ? r->session->codecRegistry : r->registry;
  if (registry == nullptr || codec == nullptr || JexMediaCodecGet(codec) == nullptr) return nullptr;
  return JexCodecRegistryGetDecoder(registry, &JexMediaCodecGet(codec)->name, context);
}

// The receiver's decoder with a use taken, so that it may be asked
// something outside the receiver's lock; null without one.
static void* TakeDecoder(JexClientReceiver* r) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  void* d = st->decoder;
  if (d != nullptr) JexCodecPlugInAcquire(d);
  JexCriticalSectionLeave(&st->lock);
  return d;
}

// The query runs outside the lock, with the use keeping the decoder alive if another thread drops
// it meanwhile. 0 also stands for no decoder, so callers such as the average decoder load leave
// zeros out.
uint32_t JexClientReceiverCallDecoder(JexClientReceiver* r, uint32_t (*query)(void* decoder)) {
  void* d = TakeDecoder(r);
  if (d == nullptr) return 0;
  uint32_t value = query(d);
  JexCodecPlugInRelease(d);
  return value;
}

bool JexClientReceiverConfigureDecoder(JexClientReceiver* r, const JexCodecFormat* config,
                                       JexCodecBitRates* out) {
  void* d = TakeDecoder(r);
  if (d == nullptr) return false;
  const auto* record =
      static_cast<const JexDecoderRecord*>(static_cast<JexCodecPlugInObject*>(d)->record);
  // False means there is no decoder or its plug-in does not offer the query; out is then not
  // written.
  bool answers = record != nullptr && record->getBitRatesForFormat != nullptr;
  if (answers) record->getBitRatesForFormat(d, config, out);
  JexCodecPlugInRelease(d);
  return answers;
}

// A primary packet is counted and decoded as it is. A FEC packet ends in the FEC receiver, which
// may hand back rebuilt packets. An RTX packet is turned back into the packet it repeats and then
// takes the primary path. The use on the decoder is released on each way out.
void JexClientReceiverReceivePacket(JexClientReceiver* r, JexMediaConnection* connection,
                                    const JexRtpPacket* packet, const JexMediaPayload* map) {
  JexClientReceiverState* st = State(r);
  const JexMediaPayloadDescription* pkt = JexMediaPayloadFind(map, JEX_CODECPLUGIN_PAYLOAD_KEY);
  JexCriticalSectionEnter(&st->lock);
  st->stats.packetsReceived++;
  // The stream may move to another connection. The new use is made before the old one is given up,
  // so if it fails the receiver keeps the connection it had.
  if (r->connection != connection) {
    JexMediaConnection* use = nullptr;
    if (JexMediaConnectionConstructCopy(&use, &connection) != nullptr) {
      JexMediaConnectionDestruct(&r->connection);
      r->connection = use;
    }
  }
  JexCriticalSectionLeave(&st->lock);
  // The session's round trip, which a decoder takes where the receiving
  // connection measured none, read here with no lock held (the decoders
  // ask under theirs) at most every 100 ms.
  int64_t arrived = JexTimeGetCurrentMonotonicTime();
  if (arrived - __atomic_load_n(&st->sessionRoundTripAt, __ATOMIC_RELAXED) >= kSessionRoundTripEvery) {
    __atomic_store_n(&st->sessionRoundTripAt, arrived, __ATOMIC_RELAXED);
    __atomic_store_n(&st->sessionRoundTrip, JexClientMediaSessionGetRoundTripTime(r->session),
                     __ATOMIC_RELAXED);
  }
  if (pkt == nullptr) {
    JEX_LOG_ERROR(CAT, "No packet payload entry in media payload.");
    return;
  }
  const JexDataBuffer* payload = &pkt->data;
  // A packet on another SSRC than the stream's own is a repair packet.
  bool secondary = packet->ssrc != r->ssrc;
  void* d = JexClientReceiverGetDecoder(r, connection, packet->payloadType, secondary);
  // Read after JexClientReceiverGetDecoder, because that call may have just set these types; read
  // earlier, the first packets after a codec change would be judged by the old ones.
  JexCriticalSectionEnter(&st->lock);
  bool isRtx = packet->payloadType == st->rtxPayloadType;
  bool isFec = packet->payloadType == st->fecPayloadType;
  uint32_t decoderPt = st->decoderPayloadType;
  bool fecInUse = st->fecPayloadType != kNone;
  JexCriticalSectionLeave(&st->lock);
  // What the connection's answer says of the stream's codec, for the
  // decoders' repair: an answer that kept `nack` for video only (as for
  // every audio codec) takes no request for an audio packet.
  if (connection != nullptr)
    __atomic_store_n(&st->nackTaken,
                     __atomic_load_n(&connection->nackTaken, __ATOMIC_RELAXED) &&
                         JexMediaConnectionTakesNackFor(connection, decoderPt),
                     __ATOMIC_RELAXED);
  if (secondary)
    JEX_LOG_DEBUG(CAT,
                  "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u (secondary "
                  "for ssrc %u).",
                  (int)packet->sequenceNumber, (unsigned long)packet->timestamp,
                  (unsigned long)payload->length, (unsigned)packet->payloadType, packet->ssrc,
                  r->ssrc);
  else
    JEX_LOG_DEBUG(CAT, "Received RTP packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                  (int)packet->sequenceNumber, (unsigned long)packet->timestamp,
                  (unsigned long)payload->length, (unsigned)packet->payloadType, packet->ssrc);
  int32_t energy = 0;
  bool speech = false;
  // The level from the packet itself ranks the stream without waiting for the decoder.
  // energyFromExtension then tells JexClientReceiverProcessMedia to use this level and not measure
  // the decoded samples.
  if (JexClientReceiverReadEnergy(map, &energy, &speech)) {
    bool changed = false;
    st->lastSpeech = speech;
    (void)JexEnergyRankerCandidateUpdate(&st->energyCandidate, energy, speech ? 1 : 0, &changed);
    st->energyFromExtension = true;
  } else {
    st->energyFromExtension = false;
  }
  int64_t now = JexTimeGetCurrentMonotonicTime();
  uint64_t bytes = PacketBytes(packet, payload->length);
  JexCriticalSectionEnter(&st->lock);
  // Repair packets have sequence numbers of their own and would upset the span, the loss figures
  // and the jitter. They count in the packet, bit and byte figures below.
  if (!secondary) {
    bool isNew = false;
    (void)JexFrameTrackerAddFrame(&st->frameCounter, packet->timestamp, 0, now, &isNew);
    NoteSequence(st, packet->sequenceNumber);
    JexClientReceiveTrackerPrimary(&st->receiveTracker, packet->sequenceNumber, packet->timestamp,
                                   ClockRateOf(d), now);
  }
  JexRateTrackerUpdate(&st->packetRate, 1, now);
  // Adds 224 bits to each packet on top of the bytes counted, so bitRate runs above what
  // bytesReceived gives: a packet of 1000 bytes counts as 8224 bits.
  JexRateTrackerUpdate(&st->bitRate, bytes * 8 + 224, now);
  st->stats.bytesReceived += bytes;
  st->stats.payloadBytesReceived += payload->length;
  JexCriticalSectionLeave(&st->lock);

  // Both stay unconstructed until an RTX packet is turned back. copies says whether they have to
  // be destructed at the end, and packet and map point at them until then.
  JexRtpPacket recovered;
  JexMediaPayload recoveredMap;
  bool copies = false;
  if (secondary) {
    if (isFec) {
      uint16_t covered = 0;
      JexCriticalSectionEnter(&st->lock);
      if (FecCoverage(payload, &covered)) {
        // Moves forward only, so a late FEC packet for older numbers does not make requests look
        // uncovered again. The time is noted for either kind.
        if (st->fecSeenAt == 0 || Newer(covered, st->fecCoveredUpTo)) st->fecCoveredUpTo = covered;
        st->fecSeenAt = now;
      }
      JexCriticalSectionLeave(&st->lock);
      (void)JexUlpFecReceiverFecPacketReceived(&st->fecReceiver, payload);
      // The FEC receiver had its turn first and took back the requests for what it rebuilt. What
      // is still held and covered now cannot be rebuilt from this FEC and is asked for.
      ReleaseHeldNacks(r, now);
      if (d != nullptr) JexCodecPlugInRelease(d);
      return;
    }
    if (!isRtx) {
      JEX_LOG_WARNING(CAT,
                      "Packet seq %d ts %lu length %lu has unsupported payload type %d for "
                      "secondary ssrc %u (primary ssrc %u)",
                      (int)packet->sequenceNumber, (unsigned long)packet->timestamp,
                      (unsigned long)payload->length, (int)packet->payloadType, packet->ssrc,
                      r->ssrc);
      if (d != nullptr) JexCodecPlugInRelease(d);
      return;
    }
    // Padding alone on the RTX stream is the sender's probe of the path:
    // its bytes are counted above, and it carries no packet.
    if (payload->length == 0 && packet->paddingCount != 0) {
      if (d != nullptr) JexCodecPlugInRelease(d);
      return;
    }
    JexRtxPayload rtx;
    // Without a decoder there is no payload type to give the repeated packet, so it is dropped.
    // The error is logged only when parsing failed.
    if (d == nullptr || JexRtxPayloadParse(&rtx, payload) == nullptr) {
      if (d != nullptr)
        JEX_LOG_ERROR(CAT, "Unable to parse RTX packet seq %d ts %lu length %lu pt %u from ssrc %u.",
                      (int)packet->sequenceNumber, (unsigned long)packet->timestamp,
                      (unsigned long)payload->length, (unsigned)packet->payloadType,
                      packet->ssrc);
      if (d != nullptr) JexCodecPlugInRelease(d);
      return;
    }
    JEX_LOG_DEBUG(CAT,
                  "Recovered packet seq %d ts %lu length %lu pt %u from RTX packet seq %d for ssrc "
                  "%u pt %u (on secondary source %u)",
                  (int)rtx.originalSequenceNumber, (unsigned long)packet->timestamp,
                  (unsigned long)rtx.payload.length, decoderPt, (int)packet->sequenceNumber,
                  r->ssrc, (unsigned)packet->payloadType, packet->ssrc);
    JexMediaPayloadDescription element;
    JexMediaPayloadDescriptionConstruct(&element, JEX_CODECPLUGIN_PAYLOAD_KEY, &rtx.payload);
    bool ok = JexRtpPacketConstructCopy(&recovered, packet) != nullptr;
    // Either both copies exist after these steps or neither does: a failure destructs what was
    // made before it, so the exit below only has the decoder to release.
    if (ok && JexMediaPayloadConstructCopy(&recoveredMap, map) == nullptr) {
      JexRtpPacketDestruct(&recovered);
      ok = false;
    }
    if (ok) {
      (void)JexMediaPayloadRemove(&recoveredMap, JEX_CODECPLUGIN_PAYLOAD_KEY);
      if (!JexMediaPayloadInsert(&recoveredMap, JEX_CODECPLUGIN_PAYLOAD_KEY, &element)) {
        JexMediaPayloadDestruct(&recoveredMap);
        JexRtpPacketDestruct(&recovered);
        ok = false;
      }
    }
    // The local element and the parsed payload are destructed whether or not the copies succeeded,
    // before the exit on failure.
    JexMediaPayloadDescriptionDestruct(&element);
    JexDataBufferDestruct(&rtx.payload);
    if (!ok) {
      JexCodecPlugInRelease(d);
      return;
    }
    // Payload type, SSRC and sequence number become those of the lost packet; the timestamp and
    // the rest of the header stay as the RTX packet carried them.
    recovered.payloadType = (uint8_t)decoderPt;
    recovered.ssrc = r->ssrc;
    recovered.sequenceNumber = rtx.originalSequenceNumber;
    JexCriticalSectionEnter(&st->lock);
    JexClientReceiveTrackerRepaired(&st->receiveTracker, recovered.sequenceNumber, false);
    JexCriticalSectionLeave(&st->lock);
    // The packet is here, so its request ends, whether it was still held or already sent.
    JexClientReceiverClearNack_(r, recovered.sequenceNumber);
    packet = &recovered;
    map = &recoveredMap;
    // Looked up again in the copied map, which now holds the payload without the RTX head. The
    // earlier pointer would still show the RTX packet's own payload.
    payload = &JexMediaPayloadFind(map, JEX_CODECPLUGIN_PAYLOAD_KEY)->data;
    copies = true;
  }
  // A media packet may be the one piece the FEC receiver lacked, so it can rebuild others right
  // here. This includes packets that came by RTX. The held requests are looked at afterwards, as
  // their time may be over too.
  if (fecInUse) {
    (void)JexUlpFecReceiverMediaPacketReceived(&st->fecReceiver, packet, payload);
    ReleaseHeldNacks(r, now);
  }
  // Such a packet has already counted in the statistics and reached the FEC receiver, so its
  // number is not taken for a loss there; only the decoder does not see it.
  if (payload->length == 0) {
    JEX_LOG_INFO(CAT,
                 "RTP packet for ssrc %u (seq: %d, pt: %d) has zero-length payload (probably "
                 "filler). Dropping.",
                 r->ssrc, (int)packet->sequenceNumber, (int)packet->payloadType);
  } else if (d != nullptr) {
    Decode(r, connection, d, packet, map);
  }
  if (d != nullptr) JexCodecPlugInRelease(d);
  if (copies) {
    JexMediaPayloadDestruct(&recoveredMap);
    JexRtpPacketDestruct(&recovered);
  }
}

void JexClientReceiverClearDecoder(JexClientReceiver* r) {
  // Counted even when there is no decoder to clear.
  __atomic_add_fetch(&r->decoderClears, 1, __ATOMIC_RELAXED);
  JexClientReceiverState* st = State(r);
  if (st == nullptr) return;
  JexCriticalSectionEnter(&st->lock);
  // Taken out under the lock and dropped outside it, as DropDecoder takes the lock and calls
  // listeners. A packet being decoded on another thread has its own use. The next primary packet
  // makes a new decoder.
  void* old = st->decoder;
  st->decoder = nullptr;
  JexCriticalSectionLeave(&st->lock);
  if (old == nullptr) return;
  JEX_LOG_INFO(CAT, "Destroying %s decoder for source %s (ssrc %u)", CodecName(old), SourceId(r),
               r->ssrc);
  DropDecoder(r, old);
}

// The last stop of a decoded frame: audio updates the stream's energy rank, any frame counts in
// the rates, and then the session's owner gets it. Call it without the state's lock.
void JexClientReceiverProcessMedia(JexClientReceiver* r, JexSharedPtr* frame, bool isVideo) {
  JexClientReceiverState* st = State(r);
  JexClientMediaSession* s = r->session;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  if (!isVideo && frame != nullptr && frame->object != nullptr) {
    // The level is filled in only where the decoder gave none: first choice is the one the latest
    // packet carried, else it is measured from the samples. A format that is neither 16-bit
    // integer nor float gets 0.
    if (!JexAudioFrameHasEnergy(frame)) {
      if (st->energyFromExtension) {
        (void)JexAudioFrameSetEnergy(frame, st->energyCandidate.energy);
        (void)JexAudioFrameSetSpeechDetected(frame, st->lastSpeech);
      } else {
        JexMediaFormat format = JexAudioFrameGetFormat(frame);
        uint64_t n = JexAudioFrameGetNumSamples(frame);
        uint32_t channels = JexAudioFrameGetNumChannels(frame);
        int32_t e = 0;
        if (format == JEX_AUDIO_FORMAT_IN16) {
          e = JexAudioSamplesGetEnergyInt16((const int16_t*)JexAudioFrameGetData(frame), n,
                                            channels, true);
        } else if (format == JEX_AUDIO_FORMAT_FL32) {
          e = JexAudioSamplesGetEnergy((const float*)JexAudioFrameGetData(frame), n, channels,
                                       true);
        } else {
          char text[8];
          JEX_LOG_WARNING(CAT, "Client receiver %s: invalid audio frame format %s.",
                          r->name != nullptr ? JexStringGetCStr(r->name) : "",
                          JexMediaFormatGetCStr(&format, text));
        }
        (void)JexAudioFrameSetEnergy(frame, e);
      }
    }
    if (JexAudioFrameHasEnergy(frame)) {
      int32_t e = JexAudioFrameGetEnergy(frame);
      bool speech = false;
      (void)JexAudioFrameGetSpeechDetected(frame, &speech);
      st->lastSpeech = speech;
      bool changed = false;
      (void)JexEnergyRankerCandidateUpdate(&st->energyCandidate, e, speech ? 1 : 0, &changed);
      int32_t rank = __atomic_load_n(&st->energyCandidate.rank, __ATOMIC_RELAXED);
      JEX_LOG_DEBUG(CAT, "EnergyRanker (0x%p) rank for %d is %d > %d (Energy: %d)", (void*)r,
                    (int)r->ssrc, rank, st->lastRank, e);
      bool report = false;
      JexCriticalSectionEnter(&st->lock);
      // Each change of rank restarts the clock, so a stream has to hold its rank without a break.
      if (rank != st->lastRank) {
        JEX_LOG_DEBUG(CAT, "EnergyRanker (0x%p) udpate time stamp %d", (void*)r, (int)r->ssrc);
        st->rankTime = now;
        st->lastRank = rank;
      }
      if (rank == 1 && st->rankTime != INT64_MAX) {
        int64_t held = now - st->rankTime;
        // Rank 1 held for a full second, 1000000000 ns or more, makes the stream the loudest
        // speaker. INT64_MAX then stops further reports until the rank changes and sets the time
        // again.
        if (held > 999999999) {
          JEX_LOG_DEBUG(CAT, "EnergyRanker (0x%p) report loudest speaker change %d", (void*)r,
                        (int)r->ssrc);
          st->rankTime = INT64_MAX;
          report = true;
        }
      }
      JexCriticalSectionLeave(&st->lock);
      // Made after the lock is left, because it calls the session's owner.
      if (report) JexClientMediaSessionReportLoudestSpeaker(s, (int32_t)r->ssrc, OwnerObject(r));
    }
  }
  // The size of the picture shown last, as the statistics report it.
  bool sized = isVideo && frame != nullptr && frame->object != nullptr &&
               JexMediaFrameGetType((const JexMediaFrame*)frame->object) == JEX_MEDIA_TYPE_VIDEO;
  JexCriticalSectionEnter(&st->lock);
  if (sized) {
    st->stats.frameWidth = JexVideoFrameGetWidth(frame);
    st->stats.frameHeight = JexVideoFrameGetHeight(frame);
  }
  // A frame that gets here counts in all four rates, as decoded, as shown and as not interpolated.
  // Frames that are decoded but not shown go through JexClientReceiverOnFrameDecoded instead.
  JexRateTrackerUpdate(&st->decodedRate, 1, now);
  JexRateTrackerUpdate(&st->mediaRate, 1, now);
  JexRateTrackerUpdate(&st->decodedRateNotInterpolated, 1, now);
  JexRateTrackerUpdate(&st->mediaRateNotInterpolated, 1, now);
  uint32_t pt = st->decoderPayloadType;
  JexCriticalSectionLeave(&st->lock);
  // The owner clears the slot on its own thread when its room ends, while
  // media may still arrive here: read once, atomically.
  auto onProcessMedia = __atomic_load_n(&s->onProcessMedia, __ATOMIC_ACQUIRE);
  // The owner is called without the state's lock and inside the callback guard; when the guard
  // refuses entry the frame is not handed on.
  if (onProcessMedia != nullptr && JexCallbackGuardEnter(&s->callbackGuard)) {
    onProcessMedia(s, r->source, r->ssrc, s->userData, OwnerObject(r), pt, frame);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
}

void JexClientReceiverSendFir_(JexClientReceiver* r) {
  JexClientReceiverState* st = State(r);
  JexClientMediaSession* s = r->session;
  JexCriticalSectionEnter(&st->lock);
  JexMediaConnection* c = r->connection;
  // One request at a time: while the connection still waits for an intra picture, a further one is
  // neither counted nor sent.
  if (c != nullptr && JexMediaConnectionIsFirPending(c, r->ssrc)) {
    JexCriticalSectionLeave(&st->lock);
    return;
  }
  JEX_LOG_INFO(CAT, "Sending Intra request for ssrc %u", r->ssrc);
  st->stats.intraRequestsSent++;
  JexCriticalSectionLeave(&st->lock);
  // An owner that set the hook sends the request itself; the connection sends it only when there
  // is no hook.
  if (s->onReceiverSendFir == nullptr) {
    if (c != nullptr) (void)JexMediaConnectionSendFir(c, r->ssrc);
  } else if (JexCallbackGuardEnter(&s->callbackGuard)) {
    s->onReceiverSendFir(s, r->source, r->ssrc);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
}

void JexClientReceiverClearFir_(JexClientReceiver* r) {
  JexMediaConnection* c = r->connection;
  if (c == nullptr || !JexMediaConnectionIsFirPending(c, r->ssrc)) return;
  JEX_LOG_INFO(CAT, "Clearing Intra request for source %u", r->ssrc);
  (void)JexMediaConnectionClearFir(c, r->ssrc);
}

bool JexClientReceiverPrecedesFirstPacket(JexClientReceiver* r, uint16_t n) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  // Before the first packet every number counts as preceding, so nothing is asked for yet.
  bool before = !st->sequenceSeen;
  if (!before) {
    int16_t ahead = (int16_t)(uint16_t)(n - st->highestSequence);
    // With the highest at 200 and a span of 50 the first is 150: 149 lies 51 behind and precedes
    // it, 150 does not. Numbers ahead of the highest never do.
    before = ahead <= 0 && (uint32_t)(uint16_t)(st->highestSequence - n) > st->sequenceSpan;
  }
  JexCriticalSectionLeave(&st->lock);
  return before;
}

// True means the request was sent or is being held for FEC; false means it was refused or could
// not be sent.
bool JexClientReceiverSendNack_(JexClientReceiver* r, uint16_t n) {
  JexClientReceiverState* st = State(r);
  // The answer dropped `nack`: the sender would take a request as
  // something it never agreed to.
  if (!__atomic_load_n(&st->nackTaken, __ATOMIC_RELAXED)) {
    // The refusal is logged once per receiver; the flag is tested and set under the lock so that
    // two threads do not both log it.
    JexCriticalSectionEnter(&st->lock);
    bool first = !st->nackRefusalLogged;
    st->nackRefusalLogged = true;
    JexCriticalSectionLeave(&st->lock);
    if (first)
      JEX_LOG_INFO(CAT,
                   "Not asking for lost packets of source %u: the peer's answer does not take "
                   "NACKs",
                   r->ssrc);
    return false;
  }
  // A decoder's tracker that starts in the middle of a stream may ask for
  // what came before it; the sender would resend packets nobody waits for.
  if (JexClientReceiverPrecedesFirstPacket(r, n)) {
    JEX_LOG_DEBUG(CAT,
                  "Not asking for packet %u of source %u: it precedes the first packet received",
                  (unsigned)n, r->ssrc);
    return false;
  }
  // Held requests whose wait is over go now: at a stream's end no packet
  // comes to send them.
  const int64_t now = JexTimeGetCurrentMonotonicTime();
  // Done before the lock is taken, since ReleaseHeldNacks takes it itself.
  ReleaseHeldNacks(r, now);
  JexCriticalSectionEnter(&st->lock);
  bool ok;
  // A request already on the wire is only repeated.
  JexMediaConnection* c = r->connection;
  // FEC was given its chance before the first request went out, so a repeat is not held a second
  // time.
  bool asked = c != nullptr && JexMediaConnectionIsPacketNacked(c, r->ssrc, n);
  if (!asked && HoldForFec(st, n, now)) {
    JEX_LOG_DEBUG(CAT, "Holding the NACK request for packet %u of source %u for its FEC",
                  (unsigned)n, r->ssrc);
    ok = true;
  } else {
    ok = SendNackNow(r, st, n);
  }
  JexCriticalSectionLeave(&st->lock);
  return ok;
}

}  // extern "C"

namespace {

bool SendNackNow(JexClientReceiver* r, JexClientReceiverState* st, uint16_t n) {
  JexMediaConnection* c = r->connection;
  // Read before sending, as the send itself makes the request pending. nacksSent counts every
  // request sent, newNacksRequested only those that were not pending.
  bool pending = c != nullptr && JexMediaConnectionIsPacketNacked(c, r->ssrc, n);
  bool ok = c != nullptr && JexMediaConnectionSendNack(c, r->ssrc, n);
  if (ok) {
    st->stats.nacksSent++;
    if (pending) {
      JEX_LOG_INFO(CAT, "Sending repeated NACK request for packet %u of source %u", (unsigned)n,
                   r->ssrc);
    } else {
      JEX_LOG_INFO(CAT, "Requested new NACK request for packet %u of source %u", (unsigned)n,
                   r->ssrc);
      st->stats.newNacksRequested++;
    }
  } else {
    JEX_LOG_INFO(CAT, "Failure sending NACK request for packet %u of source %u", (unsigned)n,
                 r->ssrc);
  }
  return ok;
}

}  // namespace

extern "C" {

bool JexClientReceiverClearNack_(JexClientReceiver* r, uint16_t n) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  int32_t held = HeldNack(st, n);
  // A held request was never given to the connection, so dropping it here is all there is to
  // clear.
  if (held >= 0) DropHeldNack(st, (uint32_t)held);
  JexCriticalSectionLeave(&st->lock);
  if (held >= 0) {
    JEX_LOG_INFO(CAT, "Dropped the held NACK request for packet %u of source %u: it came or "
                      "was rebuilt", (unsigned)n, r->ssrc);
    return true;
  }
  JexMediaConnection* c = r->connection;
  // Read before the clearing, which removes it; it only decides which line is logged.
  bool pending = c != nullptr && JexMediaConnectionIsPacketNacked(c, r->ssrc, n);
  bool ok = c != nullptr && JexMediaConnectionClearNack(c, r->ssrc, n);
  if (ok && pending)
    JEX_LOG_INFO(CAT, "Cleared NACK request for packet %u of source %u", (unsigned)n, r->ssrc);
  else if (ok)
    JEX_LOG_DEBUG(CAT,
                  "No request pending when clearing NACK request for packet %u of source %u "
                  "(already received?)",
                  (unsigned)n, r->ssrc);
  else
    JEX_LOG_INFO(CAT, "Failure clearing NACK request for packet %u of source %u", (unsigned)n,
                 r->ssrc);
  return ok;
}

// A held request counts as pending although nothing is on the wire yet, so a caller does not take
// the packet for one nobody has asked for.
bool JexClientReceiverIsNackPending(JexClientReceiver* r, uint16_t n) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  bool held = HeldNack(st, n) >= 0;
  JexCriticalSectionLeave(&st->lock);
  if (held) return true;
  JexMediaConnection* c = r->connection;
  return c != nullptr && JexMediaConnectionIsPacketNacked(c, r->ssrc, n);
}

void JexClientReceiverProcessSenderReport(JexClientReceiver* r, uint64_t ntp, uint32_t rtp) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  if (ntp != 0) {
    // An NTP time has seconds since 1900 in the upper half and a binary fraction in the lower.
    // 2208988800 seconds lie between 1900 and 1970. A fraction of 0x80000000 is half a second,
    // 500000000 ns; the product fits in 64 bits.
    uint64_t seconds = ntp >> 32, fraction = ntp & 0xFFFFFFFFu;
    int64_t t = (int64_t)(seconds - 2208988800u) * 1000000000 +
                (int64_t)((fraction * 1000000000) >> 32);
    // A report whose time disagrees with the mapping so far by more than a
    // jump (RTP time says one thing, the clock another) is refused: a
    // sender's clock that really moved shows it in its next report too.
    const JexMediaCodec* m = st->decoder != nullptr ? JexCodecPlugInGetCodec(st->decoder) : nullptr;
    // Without a decoder the rate is 0, disagrees then answers false, and the report is taken
    // unchecked.
    uint32_t rate = m != nullptr ? m->clockRate : 0;
    auto disagrees = [&](int64_t mappedTime, uint32_t mappedRtp) {
      if (mappedTime == INT64_MAX || rate == 0) return false;
      // The signed 32-bit difference allows for the RTP clock's wrap. At 90000 Hz, a report 90000
      // ticks after the mapped one is expected one second later; if its time says three seconds,
      // it is 2 s off and disagrees.
      int64_t expected = mappedTime + (int64_t)(int32_t)(rtp - mappedRtp) * 1000000000 / (int64_t)rate;
      int64_t off = t - expected;
      return off > kSenderReportJump || off < -kSenderReportJump;
    };
    // A report is refused only if it disagrees with the mapping and no earlier refused report
    // bears it out. Two in a row that agree with each other replace the mapping, so a sender's
    // real clock change costs one report.
    bool refused = disagrees(st->senderReportTime, st->senderReportRtp) &&
                   (st->refusedReportTime == INT64_MAX ||
                    disagrees(st->refusedReportTime, st->refusedReportRtp));
    if (refused) {
      // Remembered for comparison with the next report; the mapping in use stays as it is.
      st->refusedReportTime = t;
      st->refusedReportRtp = rtp;
      ++st->reportsRefused;
      if (!st->refusedReportLogged)
        JEX_LOG_WARNING(CAT,
                        "Refused a sender report of source %u whose time (NTP=%llu, RTP=%lu) "
                        "disagrees with its earlier reports by more than %lld ms",
                        r->ssrc, (unsigned long long)ntp, (unsigned long)rtp,
                        (long long)(kSenderReportJump / 1000000));
      st->refusedReportLogged = true;
    } else {
      st->senderReportTime = t;
      st->senderReportRtp = rtp;
      // An accepted report forgets the refused one, so a later stray report cannot be confirmed by
      // an old stray.
      st->refusedReportTime = INT64_MAX;
      JEX_LOG_DEBUG(CAT, "Received sender report, NTP=%llu (JexTime=%lld), RTP=%lu from source %u.",
                    (unsigned long long)ntp, (long long)st->senderReportTime, (unsigned long)rtp,
                    r->ssrc);
    }
  } else {
    // A report without a clock time ends the mapping: presentation times are unknown until a
    // report brings one again.
    st->senderReportTime = INT64_MAX;
    JEX_LOG_DEBUG(CAT,
                  "Received sender report, NTP=0 (JexTime=JEX_TIME_INFINITE), RTP=%lu from "
                  "source %u.",
                  (unsigned long)rtp, r->ssrc);
  }
  JexCriticalSectionLeave(&st->lock);
}

// Extends the last accepted sender report by the RTP distance. At 48000 Hz, 960 ticks after the
// report is 20 ms after its time. Timestamps before the report, or across the wrap, work through
// the signed difference.
int64_t JexClientReceiverGetPresentationTime(JexClientReceiver* r, uint32_t rtp) {
  JexClientReceiverState* st = State(r);
  if (st == nullptr) return INT64_MAX;
  JexCriticalSectionEnter(&st->lock);
  int64_t result = INT64_MAX;
  const JexMediaCodec* m = st->decoder != nullptr ? JexCodecPlugInGetCodec(st->decoder) : nullptr;
  if (st->senderReportTime != INT64_MAX && m != nullptr && m->clockRate != 0)
    result = st->senderReportTime +
             (int64_t)(int32_t)(rtp - st->senderReportRtp) * 1000000000 / (int64_t)m->clockRate;
  JexCriticalSectionLeave(&st->lock);
  return result;
}

void JexClientReceiverOnFrameDecoded(JexClientReceiver* r, bool interpolated) {
  JexClientReceiverState* st = State(r);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&st->lock);
  JexRateTrackerUpdate(&st->decodedRate, 1, now);
  if (!interpolated) JexRateTrackerUpdate(&st->decodedRateNotInterpolated, 1, now);
  JexCriticalSectionLeave(&st->lock);
}

void JexClientReceiverAddDecoderCount(JexClientReceiver* r, uint32_t index, uint64_t n) {
  JexClientReceiverState* st = State(r);
  // There are three counters; another index is ignored, as is a receiver without state.
  if (st == nullptr || index > 2) return;
  JexCriticalSectionEnter(&st->lock);
  uint64_t* counters[] = {&st->stats.decoderCounter0, &st->stats.decoderCounter1,
                          &st->stats.decoderCounter2};
  *counters[index] += n;
  JexCriticalSectionLeave(&st->lock);
}

// Needs the state to exist: unlike ReceiveBitRate it does not test for null.
uint32_t JexClientReceiverGetFrameRate(JexClientReceiver* r) {
  JexClientReceiverState* st = State(r);
  JexCriticalSectionEnter(&st->lock);
  uint64_t n = JexFrameTrackerGetFrameCount(&st->frameCounter, JexTimeGetCurrentMonotonicTime());
  JexCriticalSectionLeave(&st->lock);
  return (uint32_t)n;
}

// The lambda captures nothing, so it can be passed as the plain function pointer
// JexClientReceiverCallDecoder takes. 0 means there is no decoder or its plug-in gives no cost.
uint32_t JexClientReceiverGetDecodeCost(JexClientReceiver* r) {
  return JexClientReceiverCallDecoder(r, [](void* d) -> uint32_t {
    auto* record = (const JexDecoderRecord*)((JexCodecPlugInObject*)d)->record;
    return record->getDecodeCost != nullptr ? record->getDecodeCost(d) : 0;
  });
}

// On true, out owns its stream and codec, and the caller ends them with
// JexClientStreamStatsDestruct. All figures are taken under one lock and at one time, so that the
// rates can be compared with each other.
bool JexClientReceiverGetStats(JexClientReceiver* r, JexClientStreamStats* out) {
  JexClientReceiverState* st = State(r);
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&st->lock);
  *out = st->stats;
  // The assignment above brings the counters; stream and codec are then constructed anew, so that
  // out has its own copies, which outlive the receiver.
  bool ok = JexSourceStreamConstructCopy(&out->stream, &st->stats.stream) != nullptr;
  // Without a decoder the codec reported is the unnamed one that JexClientReceiverConstructState
  // made, so out always gets a codec to own.
  const JexSharedPtr* codec =
      st->decoder != nullptr ? &((JexCodecPlugInObject*)st->decoder)->codec : &st->stats.codec;
  if (JexSharedPtrConstructCopy(&out->codec, codec) == nullptr) {
    if (ok) JexSourceStreamDestruct(&out->stream);
    ok = false;
  }
  if (ok) {
    out->frameRate = JexFrameTrackerGetFrameCount(&st->frameCounter, now);
    out->decodedRate = JexRateTrackerGetRateAtTime(&st->decodedRate, now);
    out->decodedRateNotInterpolated =
        JexRateTrackerGetRateAtTime(&st->decodedRateNotInterpolated, now);
    out->mediaRate = JexRateTrackerGetRateAtTime(&st->mediaRate, now);
    out->mediaRateNotInterpolated = JexRateTrackerGetRateAtTime(&st->mediaRateNotInterpolated, now);
    out->packetRate = JexRateTrackerGetRateAtTime(&st->packetRate, now);
    out->bitRate = JexRateTrackerGetRateAtTime(&st->bitRate, now);
    out->fecRecovered = st->fecReceiver.recoveredCount;
    JexMediaConnection* c = r->connection;
    // Without a connection both NACK figures are 0.
    out->nackTrackerState = c != nullptr ? JexMediaConnectionGetNackTotal(c, r->ssrc) : 0;
    out->nackWindowUsed = c != nullptr ? JexMediaConnectionGetNackCount(c, r->ssrc) : 0;
    JexClientReceiveFigures f;
    JexClientReceiveTrackerGetFigures(&st->receiveTracker, &f);
    out->packetsExpected = f.expected;
    out->packetsLost = f.lostOnWire;
    out->packetsLostAfterRepair = f.lostAfterRepair;
    out->packetsRetransmitted = f.repaired;
    out->packetsDuplicated = f.duplicates;
    out->packetsReordered = f.reordered;
    out->jitterNs = f.jitterNs;
    out->jitterRtp = f.jitterRtp;
    // INT64_MAX means the connection measured none. The statistics show only its own measurement
    // and do not fall back on the path's or the session's as RoundTrip does.
    out->roundTripTime = INT64_MAX;
    if (c != nullptr) {
      JexTime rtt = __atomic_load_n(&c->session.rtcp.smoothedRtt, __ATOMIC_RELAXED);
      if (rtt != INT64_MAX) out->roundTripTime = rtt < 0 ? 0 : rtt / 8;
    }
  }
  JexCriticalSectionLeave(&st->lock);
  return ok;
}

// For statistics that JexClientReceiverGetStats filled with success. It ends the two owned
// members; the plain figures need nothing, and the struct's memory stays the caller's.
void JexClientStreamStatsDestruct(JexClientStreamStats* stats) {
  JexSharedPtrDestruct(&stats->codec);
  JexSourceStreamDestruct(&stats->stream);
}

}  // extern "C"

#undef CAT
