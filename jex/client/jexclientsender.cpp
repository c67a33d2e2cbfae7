// The client sender's record, its runnels, encoder selection, encoding, the
// controls, the encoder's figures and the statistics.
#include "jex/client/jexclientsender.h"

#include <cstring>
#include <new>

#include "jex/audio/common/jexaudioframe.h"
#include "jex/audio/common/jexaudioutils.h"
#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientsender_impl.h"
#include "jex/client/jexcodecregistry.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/transport/jexudptransport.h"
#include "jex/video/common/jexvideoframe.h"

namespace {

// Feeds one source's frames to a plug-in encoder and keeps the state that its outgoing streams
// need. Selecting a codec builds an encoder without the lock, InstallLoop configures it and
// publishes it in s->encoder, and the other calls borrow it through JexClientSenderGetEncoder and
// give the reference back. Payloads return through the JexClientSenderEngineOps table. Each stream
// of the source has a runnel with its headers, rate trackers, packet cache and loss window, from
// which the statistics are read. The sender's lock guards the shared fields and must not be held
// across calls into an encoder's record.
const int64_t kSecond = 1000000000;

// Reads the table of entries out of the instance. The encoder must not be null, since it is
// dereferenced at once, and the entries of the table may be null, so callers test each before the
// call.
const JexEncoderRecord* SenderRecord(void* encoder) {
  return static_cast<const JexEncoderRecord*>(static_cast<JexCodecPlugInObject*>(encoder)->record);
}

// Folds only A to Z, so the result does not depend on the locale. Both strings must be non-null
// and end in zero: "RTX" equals "rtx", while "red" against "redx" fails where the zero meets the
// x.
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? (char)(*a - 'A' + 'a') : *a;
    char y = *b >= 'A' && *b <= 'Z' ? (char)(*b - 'A' + 'a') : *b;
    if (x != y) return false;
    if (x == 0) return true;
  }
}

// The text belongs to the encoder's codec, so the caller must hold its reference to the encoder
// for as long as it uses the name.
const char* SenderCodecName(void* encoder) {
  const JexMediaCodec* c = encoder != nullptr ? JexCodecPlugInGetCodec(encoder) : nullptr;
  return c != nullptr ? JexStringGetCStr(&c->name) : "unknown";
}

// Does not check the index: callers keep i below runnelCount, or decrement the count first when
// tearing down.
JexClientSenderRunnel* Runnel(JexClientSender* s, JexSizeT i) {
  return static_cast<JexClientSenderRunnel*>(s->runnels[i]);
}

uint16_t RandomBits(uint32_t mask) {
  uint32_t value = 0;
  (void)JexRandomGetBytes(&value, sizeof value);
  // With the mask 0x7FFF the first sequence number lies in 0 to 32767, so at least 32768 packets
  // go out before the 16-bit number first wraps.
  return (uint16_t)(value & mask);
}

// The stages of a runnel's construction, in order.
enum RunnelBuilt { kRunnelPlain, kRunnelFrameCounter, kRunnelPacketCache, kRunnelWhole };

// Undoes a runnel built up to `built` and frees it.
void UndoRunnel(JexAllocator* a, JexClientSenderRunnel* r, RunnelBuilt built) {
  // Each test is "at least this stage", so a later stage also undoes the earlier ones. With
  // kRunnelPacketCache the vector and the lock are left alone, while the cache, the frame counter
  // and everything below them are destroyed.
  if (built >= kRunnelWhole) {
    // The vector was made by placement new in allocator memory, so its destructor has to be called
    // by hand or its buffer would leak.
    r->queuedTimestamps.~vector();
    JexCriticalSectionDestruct(&r->fecLock);
  }
  if (built >= kRunnelPacketCache) JexRtpPacketCacheDestruct(&r->packetCache);
  if (built >= kRunnelFrameCounter) JexFrameTrackerDestruct(&r->frameCounter);
  // From here on the members were set up before the first step that can fail, so they are undone
  // whatever the stage.
  JexDataBufferKeeperDestruct(&r->extensions);
  JexUlpFecGeneratorDestruct(&r->fecGenerator);
  JexRateTrackerDestruct(&r->fecBitRate);
  JexRateTrackerDestruct(&r->sentBitRate);
  JexRtpPacketDestruct(&r->secondaryHeader);
  JexRtpPacketDestruct(&r->primaryHeader);
  JexAllocatorDeallocate(a, r, sizeof *r);
}

void DestroyRunnel(JexAllocator* a, JexClientSenderRunnel* r) { UndoRunnel(a, r, kRunnelWhole); }

// Keeps the stream pointer rather than a copy, so the source that owns the stream must outlive the
// runnel. Returns null when memory or one of the fallible members fails, with everything built so
// far undone.
JexClientSenderRunnel* NewRunnel(JexAllocator* a, const JexSourceStream* stream) {
  auto* r = (JexClientSenderRunnel*)JexAllocatorAllocate(a, sizeof(JexClientSenderRunnel));
  if (r == nullptr) return nullptr;
  // Must come before the constructors: it gives the counters and plain fields their zero start,
  // and run later it would wipe what the constructors set up.
  memset((void*)r, 0, sizeof *r);
  JexRtpPacketConstruct(&r->primaryHeader, a);
  JexRtpPacketConstruct(&r->secondaryHeader, a);
  JexRateTrackerConstruct(&r->sentBitRate, kSecond, a);
  JexRateTrackerConstruct(&r->fecBitRate, kSecond, a);
  JexUlpFecGeneratorConstruct(&r->fecGenerator, a);
  JexRtpResendBudgetConstruct(&r->resendBudget);
  JexClientSenderLossWindowConstruct(&r->lossWindow);
  JexDataBufferKeeperConstruct(&r->extensions);
  // The members whose construction can fail come after the others, so each failure needs only one
  // stage name to be undone correctly.
  if (JexFrameTrackerConstruct(&r->frameCounter, a) == nullptr) {
    UndoRunnel(a, r, kRunnelPlain);
    return nullptr;
  }
  if (JexRtpPacketCacheConstruct(&r->packetCache, 0, a) == nullptr) {
    UndoRunnel(a, r, kRunnelFrameCounter);
    return nullptr;
  }
  if (JexCriticalSectionConstruct(&r->fecLock) == nullptr) {
    UndoRunnel(a, r, kRunnelPacketCache);
    return nullptr;
  }
  // The memory is raw, so the vector must be constructed before its first use. Nothing after it
  // can fail, which is why kRunnelWhole covers both the vector and the lock.
  new (&r->queuedTimestamps) std::vector<std::pair<uint32_t, uint32_t>>();
  // A random start keeps the stream's numbers unguessable and apart from a
  // previous stream of the same SSRC.
  uint32_t timestamp = 0;
  (void)JexRandomGetBytes(&timestamp, sizeof timestamp);
  r->primaryHeader.timestamp = timestamp;
  r->primaryHeader.sequenceNumber = RandomBits(0x7FFF);
  r->secondaryHeader.sequenceNumber = RandomBits(0x7FFF);
  // Starts at the largest value instead of the zero left by memset, so a round trip not yet
  // measured does not read as an instant one.
  r->counters.lastRtt = INT64_MAX;
  JexClientIntraRequestStateReset(&r->intra);
  r->stream = stream;
  r->primaryHeader.ssrc = stream->ssrc;
  if (stream->hasSecondarySsrc) r->secondaryHeader.ssrc = stream->secondarySsrc;
  return r;
}

// Does nothing for a null encoder or for a plug-in without a stop entry.
void CallStop(void* encoder) {
  if (encoder != nullptr && SenderRecord(encoder)->stop != nullptr)
    SenderRecord(encoder)->stop(encoder);
}

// Tells the session's encoder listeners that the sender created or dropped
// an encoder; each inside the callback guard, no lock held.
void RaiseEncoderListeners(JexClientSender* s, bool created, void* encoder) {
  JexClientMediaSession* session = s->session;
  // A sender may have been constructed without a session, and then there is nobody to tell.
  if (session == nullptr || session->registry == nullptr) return;
  // The list is copied under the connection lock and walked after it is released, so a listener
  // may take that lock or change the registrations without disturbing this loop.
  std::vector<JexClientListener> listeners;
  JexCriticalSectionEnter(&session->connectionLock);
  try {
    listeners = created ? session->registry->encoderCreatedListeners
                        : session->registry->encoderDestroyedListeners;
  } catch (...) {
    // Out of memory: nobody is told.
  }
  JexCriticalSectionLeave(&session->connectionLock);
  // Listeners get the SSRC of the first runnel even when the source has several streams, and 0
  // when it has none.
  uint32_t ssrc = s->runnelCount != 0 ? Runnel(s, 0)->stream->ssrc : 0;
  for (const JexClientListener& l : listeners) {
    // A refused entry ends the whole round, so the remaining listeners are skipped too. Leave is
    // called only after an entry that succeeded.
    if (!JexCallbackGuardEnter(&session->callbackGuard)) return;
    ((JexClientEncoderListener)l.function)(session, s->source, ssrc, encoder, l.userData,
                                           s->ownerData);
    JexCallbackGuardLeave(&session->callbackGuard);
  }
}

// The session's resource manager when it is enabled, else null.
JexResourceManager* SenderEnabledManager(const JexClientSender* s) {
  JexResourceManager* m = s->session != nullptr ? s->session->resourceManager : nullptr;
  // A disabled manager is treated like a missing one, so callers need only a single null test.
  return m != nullptr && m->enabled ? m : nullptr;
}

// Tells the session's resource manager that the source's encoder is in
// place or gone: on an encoder in place it sends the source's ideal
// configuration (its operating mode among it) to the encoder, which the
// relays reach through the sender, so it is told only once the encoder is
// installed. The plug-in instance has no resource-manager operations of
// its own, so none are handed over: its frames reach the manager through
// JexClientSenderReportEncodedFrame.
void TellManager(JexClientSender* s, bool created) {
  JexResourceManager* m = SenderEnabledManager(s);
  if (m == nullptr || s->source == nullptr) return;
  const char* id = JexStringGetCStr(&s->source->id);
  if (created)
    JexResourceManagerSetEncoderCreated(m, id, nullptr);
  else
    JexResourceManagerSetEncoderRemoved(m, id, nullptr);
}

// Stops and releases an instance that was parked and never reported created.
void ReleaseUnreported(void* encoder) {
  // Raises no listener, since a parked instance was not announced either and a removal without a
  // creation would upset their count.
  if (encoder == nullptr) return;
  CallStop(encoder);
  JexCodecPlugInRelease(encoder);
}

// Stops an encoder the sender let go of, reports it and gives back its use.
void RetireEncoder(JexClientSender* s, void* encoder) {
  if (encoder == nullptr) return;
  // The stop comes first and the release last, because the stop entry and the listeners still use
  // the pointer and the release may give up the last reference.
  CallStop(encoder);
  RaiseEncoderListeners(s, false, encoder);
  TellManager(s, false);
  JexCodecPlugInRelease(encoder);
}

// The connection's payload type for codec; 255 when it has none. Under
// the connection's lock.
uint8_t PayloadTypeOf(JexMediaConnection* c, const JexSharedPtr* codec) {
  // Without a connection or a codec the answer is the same 255 as for a codec that is not in the
  // map.
  if (c == nullptr || codec == nullptr || JexSharedPtrIsNull(codec)) return 255;
  JexCriticalSectionEnter(&c->lock);
  // RTP gives the payload type seven bits, so a mapped value above 127 counts as none: 96 is
  // returned as 96, 200 becomes 255.
  auto* node = JexMapCodecPayloadTypeFind(&c->payloadTypes, codec);
  uint8_t type =
      node != JexMapCodecPayloadTypeEnd(&c->payloadTypes) && node->value <= 127 ? node->value : 255;
  JexCriticalSectionLeave(&c->lock);
  return type;
}

// The "rtx" codec of the connection that repeats the codec mapped to
// payloadType; false when there is none.
bool FindRtxCodec(JexMediaConnection* c, uint8_t payloadType, JexSharedPtr* out) {
  if (c == nullptr) return false;
  bool found = false;
  JexCriticalSectionEnter(&c->lock);
  // The map is keyed by codec, so finding the codec of a payload type takes a scan. The pointer
  // found refers to a key inside the map and is valid only while the lock is held.
  const JexSharedPtr* media = nullptr;
  for (auto* n = JexMapCodecPayloadTypeBegin(&c->payloadTypes);
       n != JexMapCodecPayloadTypeEnd(&c->payloadTypes); n = JexMapCodecPayloadTypeNext(n))
    if (n->value == payloadType) media = &n->key;
  if (media != nullptr) {
    for (auto* n = JexMapCodecPayloadTypeBegin(&c->payloadTypes);
         n != JexMapCodecPayloadTypeEnd(&c->payloadTypes) && !found;
         n = JexMapCodecPayloadTypeNext(n)) {
      const JexMediaCodec* codec = JexMediaCodecGet(&n->key);
      // An rtx entry that names no codec to repeat cannot be matched, and testing for that first
      // keeps the read of the first associated codec in bounds.
      if (codec == nullptr || !EqualsIgnoringCase(JexStringGetCStr(&codec->name), "rtx") ||
          JexVectorIsEmpty(&codec->associatedCodecs))
        continue;
      // Only the first associated codec is compared. A failed assignment leaves found false, and
      // the scan goes on to the next entry.
      if (JexMediaCodecMatch(codec->associatedCodecs.begin, media))
        found = JexSharedPtrAssign(out, &n->key) != nullptr;
    }
  }
  JexCriticalSectionLeave(&c->lock);
  return found;
}

// Whether the encoder serves codec already: name ignoring case, clock rate
// and channels.
bool Serves(void* encoder, const JexSharedPtr* codec) {
  // A missing encoder or an empty codec handle gives false, which makes JexClientSenderSelectCodec
  // build a new encoder.
  const JexMediaCodec* have = encoder != nullptr ? JexCodecPlugInGetCodec(encoder) : nullptr;
  const JexMediaCodec* want = JexMediaCodecGet(codec);
  return have != nullptr && want != nullptr &&
         EqualsIgnoringCase(JexStringGetCStr(&have->name), JexStringGetCStr(&want->name)) &&
         have->clockRate == want->clockRate && have->channels == want->channels;
}

// The encoder figures the sender keeps, read from a new encoder.
struct EncoderSetup {
  // The parameters and the target are filled in by the caller, and Configure writes the remaining
  // fields.
  JexCodecSourceParameters parameters;
  uint32_t target;
  JexSizeT cacheSize;
  uint32_t lower, preferred;
};

// Hands an encoder nobody else sees yet the stored parameters and target
// and reads its figures; no sender lock held, since encoders deliver their
// payloads (which take the sender's lock) while holding their own.
void Configure(void* encoder, EncoderSetup* setup) {
  const JexEncoderRecord* r = SenderRecord(encoder);
  if (r->setSourceParameters != nullptr) r->setSourceParameters(encoder, &setup->parameters);
  // A target of 0 means that no rate has been set yet, so the encoder keeps the one it starts
  // with.
  if (setup->target != 0 && r->setTargetBitRate != nullptr)
    r->setTargetBitRate(encoder, setup->target);
  // A plug-in that does not name a cache size gets 0, so the field is set on either path.
  setup->cacheSize = r->getPacketCacheSize != nullptr ? r->getPacketCacheSize(encoder) : 0;
  // Needed only because the entry returns both bounds. The upper one is not kept, and
  // JexClientSenderSetTargetBitRate asks for the range again when it clamps.
  uint32_t upper = 0;
  setup->lower = 0;
  if (r->getBitRateRange != nullptr) r->getBitRateRange(encoder, &setup->lower, &upper);
  // The largest value stands for no preference, the same as in a sender without an encoder.
  setup->preferred =
      r->getPreferredBitRate != nullptr ? r->getPreferredBitRate(encoder) : 0xFFFFFFFFu;
}

// Installs fresh (the thread that set switching): retires old, and any
// instance parked meanwhile replaces the one about to be installed.
void InstallLoop(JexClientSender* s, void* old, void* fresh) {
  // Each turn retires one encoder and prepares another. If A is in use, B is fresh and C is parked
  // while B is configured, the first turn retires A and prepares B, and the second retires B and
  // installs C.
  for (;;) {
    RetireEncoder(s, old);
    EncoderSetup setup;
    JexCriticalSectionEnter(&s->lock);
    // The values handed to the encoder are remembered here, so that the end of the loop can tell
    // whether they changed while no lock was held.
    setup.parameters = s->encoderParameters;
    setup.target = s->targetBitRate;
    JexCriticalSectionLeave(&s->lock);
    // The encoder is announced before it is installed. If a parked one replaces it, the next turn
    // retires it with listeners told, so creations and removals stay paired.
    RaiseEncoderListeners(s, true, fresh);
    Configure(fresh, &setup);
    JexCriticalSectionEnter(&s->lock);
    // The test for a parked encoder and the clearing of switching share one hold of the lock. With
    // a gap between them, another thread could park an encoder that nobody would pick up.
    if (s->pendingEncoder != nullptr) {
      old = fresh;
      fresh = s->pendingEncoder;
      s->pendingEncoder = nullptr;
      JexCriticalSectionLeave(&s->lock);
      continue;
    }
    s->encoder = fresh;
    for (JexSizeT i = 0; i < s->runnelCount; ++i) {
      // Intra request state gathered for the previous encoder must not affect how requests to the
      // new one are judged.
      JexClientIntraRequestStateReset(&Runnel(s, i)->intra);
      // A cache that cannot be sized is logged and does not stop the installation, so the encoder
      // is used either way.
      if (!JexRtpPacketCacheSetSize(&Runnel(s, i)->packetCache, setup.cacheSize))
        JEX_LOG_ERROR(JexClientSenderCategory, "Unable to size the packet cache of %s to %zu",
                      JexStringGetCStr(&s->source->id), (size_t)setup.cacheSize);
    }
    s->minBitRate = setup.lower;
    s->preferredBitRate = setup.preferred;
    s->switching = false;
    // A control that came while the encoder was being configured is passed on.
    bool parameters = memcmp(&setup.parameters, &s->encoderParameters, sizeof setup.parameters) != 0;
    bool target = setup.target != s->targetBitRate;
    // Copied under the lock because the call below takes a pointer and runs after the lock is
    // released, when another thread may be writing the field.
    JexCodecSourceParameters latest = s->encoderParameters;
    JexCriticalSectionLeave(&s->lock);
    // The regular setters are used because the encoder is now visible in s->encoder and they will
    // find it there. They take the lock themselves and call into the encoder, so they come after
    // the release.
    if (parameters) JexClientSenderSetEncoderParameters(s, &latest);
    if (target) JexClientSenderSetTargetBitRate(s, s->targetBitRate);
    TellManager(s, true);
    return;
  }
}

// A flag written under the sender's lock (a test driver's sender has none).
void SetFlag(JexClientSender* s, bool* flag, bool value) {
  if (s->built) JexCriticalSectionEnter(&s->lock);
  *flag = value;
  if (s->built) JexCriticalSectionLeave(&s->lock);
}

// Returns an owned copy. Whoever drops it must call JexSourceDestruct and then free the memory
// with the same allocator and size.
JexSource* CopySenderSource(JexAllocator* a, const JexSource* source) {
  void* memory = JexAllocatorAllocate(a, sizeof(JexSource));
  if (memory == nullptr) return nullptr;
  JexSource* copy = JexSourceConstructCopy((JexSource*)memory, source);
  if (copy == nullptr) JexAllocatorDeallocate(a, memory, sizeof(JexSource));
  return copy;
}

// Declared ahead of its body because the operations table below takes its address.
uint32_t SendEncodedFrameOp(JexClientSender* s, const JexDataBuffer* payload,
                            JexEncodedFrameInfo* info, bool frameStart, uint32_t layer);
// Takes the sender's lock and, inside PayloadTypeOf, the connection's lock. Code that holds a
// connection's lock must therefore not wait for a sender's, or two threads could block each other.
uint8_t PayloadTypeOp(JexClientSender* s, const JexSharedPtr* codec) {
  JexCriticalSectionEnter(&s->lock);
  uint8_t type = PayloadTypeOf(s->connection, codec);
  JexCriticalSectionLeave(&s->lock);
  return type;
}

}  // namespace

// The operations the engine's senders give their encoders.
extern const JexClientSenderOps JexClientSenderEngineOps;
// The extern declaration above is needed: a const object at namespace scope is otherwise local to
// its file in C++, and other files could not link to the table.
const JexClientSenderOps JexClientSenderEngineOps = {
    .sendEncodedFrame = &SendEncodedFrameOp,
    .getPayloadType = &PayloadTypeOp,
    .getRunnelStats = &JexClientSenderRunnelStatsOp_};

namespace {
uint32_t SendEncodedFrameOp(JexClientSender* s, const JexDataBuffer* payload,
                            JexEncodedFrameInfo* info, bool frameStart, uint32_t layer) {
  return JexClientSenderSendEncodedFrameEngine(s, payload, info, frameStart, layer);
}
}  // namespace

extern "C" {

const char* JexClientSenderStatusText(JexClientSenderResult result) {
  // Sender results are worded by the media session's table, so a new result value needs its text
  // there.
  return JexClientMediaSessionSendFrameResultText(result);
}

// Returns null with everything undone when a step fails. The source is copied and the connection
// goes through its own copy function, but session, ownerData and the allocator are kept as plain
// pointers and must remain valid until the sender is destructed.
JexClientSender* JexClientSenderConstruct(JexClientSender* s, const JexSource* source,
                                          JexClientMediaSession* session,
                                          JexMediaConnection* connection, void* ownerData,
                                          JexAllocator* a) {
  // Leaves built false until the last line, so JexClientSenderDestruct returns at once on a sender
  // whose construction failed.
  memset((void*)s, 0, sizeof *s);
  JexSizeT count = JexVectorGetSize(&source->streams);
  // Records how far construction got. The switch at on_error enters at that number and falls
  // through to undo the earlier steps in reverse.
  int step = 0;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  step = 1;
  s->source = CopySenderSource(a, source);
  if (s->source == nullptr) goto on_error;
  step = 2;
  if (JexMediaConnectionConstructCopy(&s->connection, &connection) == nullptr) goto on_error;
  step = 3;
  JexRateTrackerConstruct(&s->inputFrameRate, kSecond, a);
  JexSharedPtrConstructDefault(&s->rtxCodec);
  step = 4;
  // A source without streams is accepted: runnels stays null and runnelCount 0, and loops over the
  // runnels do nothing.
  if (count != 0) {
    s->runnels = (void**)JexAllocatorAllocate(a, count * sizeof(void*));
    if (s->runnels == nullptr) goto on_error;
  }
  // Set before the loop so that a half-filled array is undone too. If the third of three runnels
  // fails, runnelCount is 2 and exactly those two are destroyed.
  step = 5;
  for (; s->runnelCount < count; ++s->runnelCount) {
    // The stream is taken from the sender's own copy of the source, because the runnel keeps the
    // pointer and the caller's source may be gone later.
    JexClientSenderRunnel* r = NewRunnel(a, &s->source->streams.begin[s->runnelCount]);
    if (r == nullptr) goto on_error;
    s->runnels[s->runnelCount] = r;
  }
  s->ops = &JexClientSenderEngineOps;
  s->registry = session != nullptr ? session->codecRegistry : nullptr;
  s->session = session;
  s->ownerData = ownerData;
  s->referenceCount = 1;
  // The largest value means no limit.
  s->maxEncodeBitRate = 0xFFFFFFFFu;
  s->preferredBitRate = 0xFFFFFFFFu;
  s->delayClass = JexClientMediaSessionGetDelayClass(source->type);
  // Starts at the bottom of the range -127 to 0 to which JexClientSenderEncode clamps levels.
  s->lastEnergy = -127;
  // 255 lies outside the range of RTP payload types and marks that no codec has been selected.
  s->payloadType = 255;
  s->allocator = a;
  // Set last, because methods that test built take it as proof that the lock and the runnels
  // exist.
  s->built = true;
  return s;

on_error:
  // The order is the reverse of construction. In particular the runnels go before the source,
  // whose streams they point into.
  switch (step) {
    case 5:
      while (s->runnelCount > 0) DestroyRunnel(a, Runnel(s, --s->runnelCount));
      if (s->runnels != nullptr) JexAllocatorDeallocate(a, s->runnels, count * sizeof(void*));
      [[fallthrough]];
    case 4:
      JexSharedPtrDestruct(&s->rtxCodec);
      JexRateTrackerDestruct(&s->inputFrameRate);
      [[fallthrough]];
    case 3: JexMediaConnectionDestruct(&s->connection); [[fallthrough]];
    case 2:
      JexSourceDestruct(s->source);
      JexAllocatorDeallocate(a, s->source, sizeof(JexSource));
      [[fallthrough]];
    case 1: JexCriticalSectionDestruct(&s->lock); [[fallthrough]];
    default: break;
  }
  return nullptr;
}

void JexClientSenderDestruct(JexClientSender* s) {
  // Makes a second call harmless, and also a call on a sender that was not fully constructed.
  if (!s->built) return;
  // The encoder goes first, while the lock, the source and the runnels still exist: its stop entry
  // may still use the sender, and the listeners are given the source and the first runnel's SSRC.
  RetireEncoder(s, s->encoder);
  s->encoder = nullptr;
  // A parked encoder was not announced as created, so it is released without telling the
  // listeners.
  ReleaseUnreported(s->pendingEncoder);
  s->pendingEncoder = nullptr;
  JexClientMediaSession* session = s->session;
  // The owner hears of the release only if it gave ownerData and the guard still admits callbacks.
  // By then the sender has let go of its encoders.
  if (session != nullptr && session->onSenderRelease != nullptr && s->ownerData != nullptr &&
      JexCallbackGuardEnter(&session->callbackGuard)) {
    session->onSenderRelease(session, s->ownerData, session->userData);
    JexCallbackGuardLeave(&session->callbackGuard);
  }
  JexAllocator* a = s->allocator;
  // The loop below counts runnelCount down to 0, but the array must be freed with its original
  // size, so the count is saved first.
  JexSizeT count = s->runnelCount;
  while (s->runnelCount > 0) DestroyRunnel(a, Runnel(s, --s->runnelCount));
  if (s->runnels != nullptr) JexAllocatorDeallocate(a, s->runnels, count * sizeof(void*));
  s->runnels = nullptr;
  JexSharedPtrDestruct(&s->rtxCodec);
  JexRateTrackerDestruct(&s->inputFrameRate);
  JexMediaConnectionDestruct(&s->connection);
  // Follows the runnels because their stream pointers lead into this copy.
  JexSourceDestruct(s->source);
  JexAllocatorDeallocate(a, s->source, sizeof(JexSource));
  s->source = nullptr;
  JexCriticalSectionDestruct(&s->lock);
  s->built = false;
}

// Looks the plug-in up by the codec's name. The context that the registry fills in belongs with
// the returned record and must be passed to its construct entry.
const JexEncoderRecord* JexClientSenderFindEncoderPlugIn(JexClientSender* s,
                                                         const JexSharedPtr* codec,
                                                         void** context) {
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (s->registry == nullptr || c == nullptr) return nullptr;
  return static_cast<const JexEncoderRecord*>(
      JexCodecRegistryGetEncoder(s->registry, &c->name, context));
}

// Keeps the current encoder when it already serves the codec, and then updates only the payload
// type and the rtx codec. True can also mean that the new encoder was parked and that another
// thread will install it.
bool JexClientSenderSelectCodec(JexClientSender* s, const JexSharedPtr* codec,
                                uint8_t payloadType) {
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  if (c == nullptr) return false;
  // The lock is held while the encoder's codec is read, so another thread cannot take the encoder
  // out and release it in the middle of the comparison.
  JexCriticalSectionEnter(&s->lock);
  bool serves = Serves(s->encoder, codec);
  JexCriticalSectionLeave(&s->lock);
  if (!serves) {
    void* context = nullptr;
    const JexEncoderRecord* plugIn = JexClientSenderFindEncoderPlugIn(s, codec, &context);
    if (plugIn == nullptr || plugIn->construct == nullptr) {
      JEX_LOG_ERROR(JexClientSenderCategory, "No encoder plug-in registered for codec %s",
                    JexStringGetCStr(&c->name));
      return false;
    }
    // Built without the sender's lock, since the plug-in's code runs here and may call back into
    // the sender.
    void* fresh = plugIn->construct(s->source, codec, s, context, s->allocator);
    if (fresh == nullptr) {
      JEX_LOG_ERROR(JexClientSenderCategory, "Encoder construct failure for codec %s",
                    JexStringGetCStr(&c->name));
      return false;
    }
    JEX_LOG_INFO(JexClientSenderCategory, "Created encoder for codec %s",
                 JexStringGetCStr(&c->name));
    JexCriticalSectionEnter(&s->lock);
    // Only one thread at a time runs InstallLoop. One that arrives meanwhile leaves its encoder in
    // pendingEncoder, and the newest wins: if B is parked and C arrives, B is released and C takes
    // its place.
    if (!s->switching) {
      void* old = s->encoder;
      // While the switch runs the sender has no visible encoder, so JexClientSenderGetEncoder
      // returns null and frames are answered with NoEncoder.
      s->encoder = nullptr;
      s->switching = true;
      JexCriticalSectionLeave(&s->lock);
      InstallLoop(s, old, fresh);
    } else {
      void* parked = s->pendingEncoder;
      s->pendingEncoder = fresh;
      JexCriticalSectionLeave(&s->lock);
      ReleaseUnreported(parked);
    }
  }
  JexSharedPtr rtx;
  JexSharedPtrConstructDefault(&rtx);
  bool haveRtx = FindRtxCodec(s->connection, payloadType, &rtx);
  JexCriticalSectionEnter(&s->lock);
  s->payloadType = payloadType;
  // The swap moves the previous codec into the local handle, which is destructed after the lock is
  // released.
  if (haveRtx) JexSharedPtrSwap(&s->rtxCodec, &rtx);
  JexCriticalSectionLeave(&s->lock);
  JexSharedPtrDestruct(&rtx);
  return true;
}

// Tries the codecs of the connection's local description in their order and settles on the first
// for which an encoder can be selected. Returns false without a connection or when no candidate
// works.
bool JexClientSenderUseDefaultCodec(JexClientSender* s) {
  JexMediaConnection* c = s->connection;
  if (c == nullptr) return false;
  // The candidates are copied under the connection's lock and tried
  // without it: building an encoder calls into the plug-in.
  std::vector<std::pair<JexSharedPtr, uint8_t>> candidates;
  // The source's media kind; a source of no audio or video type takes
  // the kind of its line (a shared screen travels on the application line
  // as video).
  JexMediaType sourceKind;
  bool known = JexSourceTypeGetMediaType(s->source->type, &sourceKind);
  JexCriticalSectionEnter(&c->lock);
  int32_t kind = known ? (int32_t)sourceKind : c->localDescription.mediaType;
  for (const JexPayloadEntry* e = c->localDescription.payloads.begin;
       e != c->localDescription.payloads.end; ++e) {
    const JexMediaCodec* m = JexMediaCodecGet(&e->codec);
    // Entries without a codec, with a number that does not fit RTP's seven bits, or of another
    // media kind cannot carry this source.
    if (m == nullptr || e->payloadType > 127 || m->mediaType != kind) continue;
    const char* name = JexStringGetCStr(&m->name);
    // These formats repeat, protect or wrap the packets of another codec and cannot encode a
    // source by themselves.
    if (EqualsIgnoringCase(name, "ulpfec") || EqualsIgnoringCase(name, "rtx") ||
        EqualsIgnoringCase(name, "red"))
      continue;
    JexSharedPtr copy;
    JexSharedPtrConstructDefault(&copy);
    if (JexSharedPtrAssign(&copy, &e->codec) != nullptr)
      candidates.emplace_back(copy, (uint8_t)e->payloadType);
  }
  JexCriticalSectionLeave(&c->lock);
  bool ok = false;
  // The loop runs on after a success because each remaining candidate holds a codec handle that
  // still has to be destructed.
  for (auto& candidate : candidates) {
    if (!ok) {
      void* context = nullptr;
      // Looking for the plug-in first passes quietly over codecs without one, where
      // JexClientSenderSelectCodec would log an error for each.
      const JexEncoderRecord* plugIn = JexClientSenderFindEncoderPlugIn(s, &candidate.first, &context);
      if (plugIn != nullptr) ok = JexClientSenderSelectCodec(s, &candidate.first, candidate.second);
    }
    JexSharedPtrDestruct(&candidate.first);
  }
  if (!ok)
    JEX_LOG_WARNING(JexClientSenderCategory, "No default codec with an encoder for this source");
  return ok;
}

// Returns the encoder with a reference that the caller must give back, or null when none is
// installed. The caller can then use it without the lock, even if the sender replaces it
// meanwhile.
void* JexClientSenderGetEncoder(JexClientSender* s) {
  if (!s->built) return nullptr;
  JexCriticalSectionEnter(&s->lock);
  void* e = s->encoder;
  // The reference is taken before the lock is released. Otherwise a switch could release the
  // encoder between reading the pointer and acquiring it.
  if (e != nullptr) JexCodecPlugInAcquire(e);
  JexCriticalSectionLeave(&s->lock);
  return e;
}

void JexClientSenderReleaseEncoder(JexClientSender*, void* encoder) {
  JexCodecPlugInRelease(encoder);
}

void JexClientSenderDropEncoder(JexClientSender* s) {
  if (!s->built) return;
  JexCriticalSectionEnter(&s->lock);
  void* e = nullptr;
  // While another thread is switching, s->encoder is already null and belongs to that
  // installation, so nothing is dropped and the call has no effect.
  if (!s->switching) {
    e = s->encoder;
    s->encoder = nullptr;
    // Both figures described the dropped encoder and go back to their values from construction.
    s->minBitRate = 0;
    s->preferredBitRate = 0xFFFFFFFFu;
  }
  JexCriticalSectionLeave(&s->lock);
  // Runs without the lock because it stops the encoder and calls listeners. A null encoder is
  // ignored.
  RetireEncoder(s, e);
}

bool JexClientSenderGetCodec(JexClientSender* s, JexSharedPtr* out) {
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return false;
  // The reference held on the encoder keeps its codec handle alive until it has been assigned to
  // out.
  bool ok = JexSharedPtrAssign(out, &static_cast<JexCodecPlugInObject*>(e)->codec) != nullptr;
  JexCodecPlugInRelease(e);
  return ok;
}

// Passes one frame to the encoder and waits for it. Frames are refused in a fixed order, first
// when the source is not shown, then when paused, then when there is no encoder.
JexClientSenderResult JexClientSenderEncode(JexClientSender* s, const JexSharedPtr* frame) {
  int64_t t0 = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->lock);
  // Counts the frame before any refusal, so the input rate covers what the source delivers and not
  // only what is encoded.
  uint64_t rate = JexRateTrackerUpdateAndGetRate(&s->inputFrameRate, 1, t0);
  bool shown = s->shown, paused = s->paused;
  JexCriticalSectionLeave(&s->lock);
  if (!shown) return JEX_CLIENTSENDERRESULT_Disabled;
  if (paused) return JEX_CLIENTSENDERRESULT_Paused;
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return JEX_CLIENTSENDERRESULT_NoEncoder;
  // An empty handle gives null here. The bookkeeping below is then skipped, and the encoder itself
  // decides about the frame.
  auto* media = static_cast<JexMediaFrame*>(JexSharedPtrGet(frame));
  if (media != nullptr && media->mediaType == JEX_MEDIA_TYPE_VIDEO) {
    auto* video = reinterpret_cast<JexVideoFrameImpl*>(media);
    JexCriticalSectionEnter(&s->lock);
    // Stored only so that the statistics can report the size of the latest input frame.
    s->frameWidth = video->width;
    s->frameHeight = video->height;
    JexCriticalSectionLeave(&s->lock);
  } else if (media != nullptr && media->mediaType == JEX_MEDIA_TYPE_AUDIO) {
    // The computed level is written back into the frame, so the const has to be cast away. Others
    // who share the frame then find its energy already set.
    auto* audio = const_cast<JexAudioFrame*>(frame);
    bool known = true;
    if (!JexAudioFrameHasEnergy(audio)) {
      JexMediaFormat format = JexAudioFrameGetFormat(audio);
      uint64_t n = JexAudioFrameGetNumSamples(audio);
      uint32_t channels = JexAudioFrameGetNumChannels(audio);
      // Protects the divisions below from a frame that reports no channels.
      if (channels == 0) channels = 1;
      // The energy functions take the sample count per channel: 960 samples in 2 channels are
      // passed as 480. A format other than these two leaves known false, and the previous level
      // and speech flag stay in place.
      if (format == JEX_AUDIO_FORMAT_IN16)
        (void)JexAudioFrameSetEnergy(
            audio, JexAudioSamplesGetEnergyInt16((const int16_t*)JexAudioFrameGetData(audio),
                                                 n / channels, channels, true));
      else if (format == JEX_AUDIO_FORMAT_FL32)
        (void)JexAudioFrameSetEnergy(
            audio, JexAudioSamplesGetEnergy((const float*)JexAudioFrameGetData(audio),
                                            n / channels, channels, true));
      else
        known = false;
    }
    if (known) {
      int32_t energy = JexAudioFrameGetEnergy(audio);
      bool speech = false;
      if (!JexAudioFrameGetSpeechDetected(audio, &speech)) speech = false;
      // Limits the level to -127 to 0, so that it also fits the int8_t field: -140 becomes -127
      // and 3 becomes 0.
      energy = energy < -127 ? -127 : energy > 0 ? 0 : energy;
      JexCriticalSectionEnter(&s->lock);
      s->lastEnergy = (int8_t)energy;
      s->lastSpeech = speech;
      JexCriticalSectionLeave(&s->lock);
    }
  }
  // The packets the encoder hands back during the call go to the kernel
  // together; one it refuses is logged by the transport and told to the
  // session's owner.
  JexUdpTransportBeginSendBatch();
  // A plug-in without a sendFrame entry counts as a failed encode. No return may be added between
  // the begin and the end of the batch, or the batch would stay open.
  bool ok = SenderRecord(e)->sendFrame != nullptr && SenderRecord(e)->sendFrame(e, frame);
  if (JexUdpTransportEndSendBatch() != 0)
    JexClientMediaSessionReportSendError(s->session, JEX_RTPSESSION_TRANSPORT_ERROR_STATUS);
  int64_t took = JexTimeGetCurrentMonotonicTime() - t0;
  // Warns when encoding took more than two frame intervals. At 30 frames per second that is about
  // 66.7 ms, and 70123456 ns is printed as 70.123456 ms. The test for 0 also prevents a division
  // by zero.
  if (rate != 0 && took > 2 * (kSecond / (int64_t)rate))
    JEX_LOG_WARNING(JexClientSenderCategory,
                    "Encode of %s frame for source %s took %lld.%06ld ms; input frame rate is %zu "
                    "fps",
                    SenderCodecName(e), JexStringGetCStr(&s->source->id),
                    (long long)(took / 1000000), (long)(took % 1000000), (size_t)rate);
  // Comes after the warning, which still reads the codec's name from the encoder.
  JexCodecPlugInRelease(e);
  return ok ? JEX_CLIENTSENDERRESULT_Ok : JEX_CLIENTSENDERRESULT_EncodeFailed;
}

// Returns the complexity the resource manager answers with, or -1 when there is no enabled manager
// or the report does not count.
int32_t JexClientSenderReportEncodedFrame(JexClientSender* s, const void* encoder,
                                          const JexEncodedFrameStats* stats) {
  if (s == nullptr || !s->built || encoder == nullptr || stats == nullptr) return -1;
  JexResourceManager* m = SenderEnabledManager(s);
  if (m == nullptr) return -1;
  // A frame of an encoder being replaced or not yet installed says nothing
  // of the one that encodes the source now.
  JexCriticalSectionEnter(&s->lock);
  // The encoder is only compared by address and not dereferenced, so a pointer to one already
  // replaced does no harm here.
  bool current = s->encoder == encoder;
  JexCriticalSectionLeave(&s->lock);
  if (!current) return -1;
  const char* id = JexStringGetCStr(&s->source->id);
  // The manager is called without the sender's lock, and its answers are stored under a second
  // hold below.
  int32_t complexity = JexResourceManagerReportEncodedFrame(m, id, stats);
  uint32_t changes = 0;
  uint32_t level = JexResourceManagerGetShedLevel(m, id, &changes);
  JexCriticalSectionEnter(&s->lock);
  s->encodedWidth = stats->width;
  s->encodedHeight = stats->height;
  s->shedLevel = level;
  s->shedChanges = changes;
  JexCriticalSectionLeave(&s->lock);
  return complexity;
}

uint32_t JexClientSenderGetShedLevel(JexClientSender* s) {
  if (s == nullptr || !s->built) return 0;
  JexCriticalSectionEnter(&s->lock);
  // Reads the level stored at the last accepted frame report and does not ask the manager, so it
  // remains 0 until the first report.
  uint32_t level = s->shedLevel;
  JexCriticalSectionLeave(&s->lock);
  return level;
}

void JexClientSenderPause(JexClientSender* s) {
  // Set before the encoder is told, so JexClientSenderEncode already turns new frames away when
  // the plug-in's pause runs. Without an encoder the flag alone takes effect.
  SetFlag(s, &s->paused, true);
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  if (SenderRecord(e)->pause != nullptr) SenderRecord(e)->pause(e);
  JexCodecPlugInRelease(e);
}

void JexClientSenderResume(JexClientSender* s) {
  // Cleared even when no encoder is installed, so that frames pass once one is.
  SetFlag(s, &s->paused, false);
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  if (SenderRecord(e)->resume != nullptr) SenderRecord(e)->resume(e);
  JexCodecPlugInRelease(e);
}

void JexClientSenderResetEncoder(JexClientSender* s) {
  void* e = JexClientSenderGetEncoder(s);
  if (e != nullptr) {
    if (SenderRecord(e)->reset != nullptr) SenderRecord(e)->reset(e);
    JexCodecPlugInRelease(e);
  }
  // Only the step that needs the lock is skipped for a sender that was not built.
  if (!s->built) return;
  JexCriticalSectionEnter(&s->lock);
  s->active = false;
  JexCriticalSectionLeave(&s->lock);
}

void JexClientSenderSetEncoderParameters(JexClientSender* s, const JexCodecSourceParameters* p) {
  if (!s->built) return;
  JexCriticalSectionEnter(&s->lock);
  // Stored before the encoder is fetched. If a switch is under way no encoder is found, but
  // InstallLoop compares the stored parameters with those it used and passes the change on.
  s->encoderParameters = *p;
  JexCriticalSectionLeave(&s->lock);
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  if (SenderRecord(e)->setSourceParameters != nullptr) SenderRecord(e)->setSourceParameters(e, p);
  JexCodecPlugInRelease(e);
}

void JexClientSenderSetTargetBitRate(JexClientSender* s, uint32_t bps) {
  if (s->built) JexCriticalSectionEnter(&s->lock);
  // Keeps the rate as requested, before the share for FEC and the clamp, so that a later encoder
  // starts from the full figure.
  s->targetBitRate = bps;
  if (s->built) JexCriticalSectionLeave(&s->lock);
  // A rate of 0 is remembered but not passed on, and the encoder goes on at its present rate.
  if (bps == 0) return;
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  // The FEC the sender adds comes out of the same rate: the encoder gets
  // the media's part of what was sent over the last second.
  if (s->built) {
    int64_t now = JexTimeGetCurrentMonotonicTime();
    uint64_t fec = 0, sent = 0;
    JexCriticalSectionEnter(&s->lock);
    for (JexSizeT i = 0; i < s->runnelCount; ++i) {
      fec += JexRateTrackerGetRateAtTime(&Runnel(s, i)->fecBitRate, now);
      sent += JexRateTrackerGetRateAtTime(&Runnel(s, i)->sentBitRate, now);
    }
    JexCriticalSectionLeave(&s->lock);
    // With 1000000 requested, 1000000 sent and 200000 of it FEC, the encoder gets 800000. The
    // product is computed in 64 bits because two 32-bit sized factors would overflow, and the test
    // keeps the difference above zero.
    if (fec != 0 && sent > fec) bps = (uint32_t)((uint64_t)bps * (sent - fec) / sent);
  }
  uint32_t lower = 0, upper = 0;
  if (SenderRecord(e)->getBitRateRange != nullptr)
    SenderRecord(e)->getBitRateRange(e, &lower, &upper);
  // Raises the rate to the encoder's minimum first and then lowers it to its maximum. An upper
  // bound of 0 means that none is known: with a range of 100000 to 500000, 800000 becomes 500000.
  uint32_t value = bps < lower ? lower : bps;
  if (upper != 0 && value > upper) value = upper;
  if (SenderRecord(e)->setTargetBitRate != nullptr) SenderRecord(e)->setTargetBitRate(e, value);
  // An encoder that sizes its send history by time sizes it for the new rate.
  if (SenderRecord(e)->getPacketCacheSize != nullptr) {
    JexSizeT size = SenderRecord(e)->getPacketCacheSize(e);
    if (s->built) JexCriticalSectionEnter(&s->lock);
    // The encoder may have been replaced since it was fetched, and its figure must not resize the
    // caches that now serve another one.
    if (s->encoder == e)
      for (JexSizeT i = 0; i < s->runnelCount; ++i)
        if (!JexRtpPacketCacheFollowSize(&Runnel(s, i)->packetCache, size))
          JEX_LOG_ERROR(JexClientSenderCategory, "Unable to size the packet cache of %s to %zu",
                        JexStringGetCStr(&s->source->id), (size_t)size);
    if (s->built) JexCriticalSectionLeave(&s->lock);
  }
  JexCodecPlugInRelease(e);
}

bool JexClientSenderSetHighFrameRate(JexClientSender* s, bool on) {
  JexCriticalSectionEnter(&s->lock);
  // Class 1 is the only one that counts as on, so a change is logged only when that state really
  // flips.
  if ((s->delayClass == 1) != on)
    JEX_LOG_INFO(JexClientSenderCategory, "HighFrameRate (HFR) flag changed to %u", on ? 1u : 0u);
  s->delayClass = on ? 1 : 2;
  JexCriticalSectionLeave(&s->lock);
  return true;
}

void JexClientSenderSetMediaConnection(JexClientSender* s, JexMediaConnection* connection) {
  JexCriticalSectionEnter(&s->lock);
  (void)JexMediaConnectionAssign(&s->connection, &connection);
  JexCriticalSectionLeave(&s->lock);
}

bool JexClientSenderGetMediaConnection(JexClientSender* s, JexMediaConnection** out) {
  JexCriticalSectionEnter(&s->lock);
  // Without a connection out is left untouched and the answer is false. The assignment is made
  // under the lock, so the connection cannot be exchanged halfway through.
  bool ok = s->connection != nullptr && JexMediaConnectionAssign(out, &s->connection) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

int32_t JexClientSenderGetConnectionKind(JexClientSender* s) {
  JexCriticalSectionEnter(&s->lock);
  // -1 tells the caller that the sender has no connection.
  int32_t kind = s->connection != nullptr ? JexClientMediaSessionConnectionKind(s->connection) : -1;
  JexCriticalSectionLeave(&s->lock);
  return kind;
}

// Returns 0 both when there is no encoder and when the plug-in has no such entry, so callers
// cannot tell the two apart.
uint32_t JexClientSenderGetNominalBitRate(JexClientSender* s) {
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return 0;
  uint32_t v = SenderRecord(e)->getNominalBitRate != nullptr ? SenderRecord(e)->getNominalBitRate(e)
                                                             : 0;
  JexCodecPlugInRelease(e);
  return v;
}

uint32_t JexClientSenderGetPreferredBitRate(JexClientSender* s) {
  void* e = JexClientSenderGetEncoder(s);
  // No encoder and no entry both read as no preference, not as a rate of 0.
  if (e == nullptr) return 0xFFFFFFFFu;
  uint32_t v = SenderRecord(e)->getPreferredBitRate != nullptr
                   ? SenderRecord(e)->getPreferredBitRate(e)
                   : 0xFFFFFFFFu;
  JexCodecPlugInRelease(e);
  return v;
}

void JexClientSenderGetBitRateRange(JexClientSender* s, uint32_t* lower, uint32_t* upper) {
  *lower = *upper = 0;
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return;
  // Without an encoder or the entry, both bounds stay 0, which JexClientSenderSetTargetBitRate
  // also treats as having no upper limit.
  if (SenderRecord(e)->getBitRateRange != nullptr)
    SenderRecord(e)->getBitRateRange(e, lower, upper);
  JexCodecPlugInRelease(e);
}

uint32_t JexClientSenderGetEncodeCost(JexClientSender* s) {
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return 0;
  uint32_t v = SenderRecord(e)->getEncodeCost != nullptr ? SenderRecord(e)->getEncodeCost(e) : 0;
  JexCodecPlugInRelease(e);
  return v;
}

uint32_t JexClientSenderGetEncoderLevel(JexClientSender* s) {
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return 0;
  uint32_t v = SenderRecord(e)->getQualityLevel != nullptr ? SenderRecord(e)->getQualityLevel(e)
                                                           : 0;
  JexCodecPlugInRelease(e);
  return v;
}

// True means only that an encoder was there. Whether it accepted the properties is not reported.
bool JexClientSenderConfigureEncoder(JexClientSender* s, JexProperties* properties) {
  void* e = JexClientSenderGetEncoder(s);
  if (e == nullptr) return false;
  if (SenderRecord(e)->setProperties != nullptr)
    (void)SenderRecord(e)->setProperties(e, properties);
  JexCodecPlugInRelease(e);
  return true;
}

uint32_t JexClientSenderGetSentBitRate(JexClientSender* s) {
  int64_t now = JexTimeGetCurrentMonotonicTime();
  uint64_t sum = 0;
  JexCriticalSectionEnter(&s->lock);
  for (JexSizeT i = 0; i < s->runnelCount; ++i)
    sum += JexRateTrackerGetRateAtTime(&Runnel(s, i)->sentBitRate, now);
  JexCriticalSectionLeave(&s->lock);
  // The sum is kept in 64 bits because several streams together can pass the 32-bit limit, and it
  // is then capped instead of wrapping round to a small rate.
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
}

uint32_t JexClientSenderGetFrameRate(JexClientSender* s, int64_t now) {
  uint64_t sum = 0;
  JexCriticalSectionEnter(&s->lock);
  // Adds up the runnels, so a source sent as three streams of 30 frames per second gives 90.
  for (JexSizeT i = 0; i < s->runnelCount; ++i)
    sum += JexFrameTrackerGetFrameCount(&Runnel(s, i)->frameCounter, now);
  JexCriticalSectionLeave(&s->lock);
  return (uint32_t)sum;
}

}  // extern "C"

namespace {

// Under the sender's lock.
void FillStats(JexClientSender* s, JexSizeT i, int64_t now, JexClientSenderStats* out) {
  // The index is not checked here, so callers keep it below runnelCount.
  JexClientSenderRunnel* r = Runnel(s, i);
  memset((void*)out, 0, sizeof *out);
  // The frame sizes, layers and shed figures belong to the whole sender and are therefore the same
  // in each runnel's record.
  out->frameWidth = s->frameWidth;
  out->frameHeight = s->frameHeight;
  out->inputFrameRate = (uint32_t)JexRateTrackerGetRateAtTime(&s->inputFrameRate, now);
  out->stream.ssrc = r->stream->ssrc;
  out->stream.secondarySsrc = r->stream->secondarySsrc;
  out->stream.connId = r->stream->connId;
  out->stream.hasSecondarySsrc = r->stream->hasSecondarySsrc;
  out->stream.hasConnId = r->stream->hasConnId;
  // The counters are copied whole first, and the accepted intra requests, frame rate and bit rate
  // are written over them. In the other order the copy would erase those live figures.
  out->runnel = r->counters;
  out->runnel.intraRequestsAccepted = r->intra.accepted;
  out->runnel.frameRate = (uint32_t)JexFrameTrackerGetFrameCount(&r->frameCounter, now);
  uint64_t bits = JexRateTrackerGetRateAtTime(&r->sentBitRate, now);
  out->runnel.bitRate = bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bits;
  out->spatialLayers = s->sentSpatialLayers;
  out->temporalLayers = s->sentTemporalLayers;
  out->encodedWidth = s->encodedWidth;
  out->encodedHeight = s->encodedHeight;
  out->shedLevel = s->shedLevel;
  out->shedChanges = s->shedChanges;
}

}  // namespace

extern "C" {

void JexClientSenderGetStats(JexClientSender* s, JexClientSenderStats* stats) {
  // A sender that is not built or has no runnels leaves the caller with a record of zeros.
  memset((void*)stats, 0, sizeof *stats);
  if (!s->built || s->runnelCount == 0) return;
  if (s->runnelCount > 1)
    JEX_LOG_WARNING(JexClientSenderCategory,
                    "JexClientSenderGetStats called for simulcast source. Use "
                    "JexClientSenderGetStatsPerRunnel instead.");
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->lock);
  FillStats(s, 0, now, stats);
  JexCriticalSectionLeave(&s->lock);
}

// Returns false and leaves out untouched when the sender is not built or the index is out of
// range.
bool JexClientSenderRunnelStatsOp_(JexClientSender* s, uint32_t runnel, JexCodecStreamStats* out) {
  if (!s->built) return false;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->lock);
  bool have = runnel < s->runnelCount;
  if (have) {
    JexClientSenderRunnel* r = Runnel(s, runnel);
    uint64_t bits = JexRateTrackerGetRateAtTime(&r->sentBitRate, now);
    out->frameRate = (uint32_t)JexFrameTrackerGetFrameCount(&r->frameCounter, now);
    out->width = (uint32_t)s->frameWidth;
    out->height = (uint32_t)s->frameHeight;
    out->bitRate = bits > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)bits;
    out->appContentShare = false;
  }
  JexCriticalSectionLeave(&s->lock);
  return have;
}

void JexClientSenderGetStatsPerRunnel(JexClientSender* s, std::vector<JexClientSenderStats>* out) {
  out->clear();
  if (!s->built) return;
  int64_t now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->lock);
  for (JexSizeT i = 0; i < s->runnelCount; ++i) {
    JexClientSenderStats stats;
    FillStats(s, i, now, &stats);
    // An exception must not leave this block, since the lock would then stay held.
    try {
      out->push_back(stats);
    } catch (...) {
      // Out of memory: this record is skipped.
    }
  }
  JexCriticalSectionLeave(&s->lock);
}

void JexClientSenderLossWindowConstruct(JexClientSenderLossWindow* w) {
  for (int i = 0; i < JEX_CLIENTSENDER_LOSS_SLOTS; ++i) {
    // Times before 0 are not counted, so no real interval is -1 and an unused slot cannot be
    // mistaken for a filled one.
    w->interval[i] = -1;
    w->sent[i] = 0;
    w->nacked[i] = 0;
  }
  // The smallest value marks that no burst has been reported yet.
  w->burstAt = INT64_MIN;
}

// Counts a packet in a ring of time slots, each tagged with the interval it holds, so old counts
// need no separate clean-up.
void JexClientSenderLossWindowAddSent(JexClientSenderLossWindow* w, int64_t now) {
  // A negative time would give a negative remainder and index outside the arrays.
  if (now < 0) return;
  const int64_t interval = now / JEX_CLIENTSENDER_LOSS_SLOT_NS;
  const int slot = (int)(interval % JEX_CLIENTSENDER_LOSS_SLOTS);
  // The slot still holds an interval at least one full turn of the ring away and is started
  // afresh. In a ring of 8, for example, interval 19 lands in slot 3 and displaces interval 11.
  if (w->interval[slot] != interval) {
    w->interval[slot] = interval;
    w->sent[slot] = 0;
    w->nacked[slot] = 0;
  }
  ++w->sent[slot];
}

// Counts one NACKed packet under the time it was handed on, and reports a burst when at least half
// of the recent packets were lost. The result is the lost share in 256ths, from 128 to 255, or 0
// when there is no burst to report.
uint32_t JexClientSenderLossWindowAddNacked(JexClientSenderLossWindow* w, int64_t handedOn,
                                            int64_t now, int64_t rtt) {
  if (handedOn < 0 || now < handedOn) return 0;
  const int64_t newest = now / JEX_CLIENTSENDER_LOSS_SLOT_NS;
  const int64_t interval = handedOn / JEX_CLIENTSENDER_LOSS_SLOT_NS;
  // A packet older than the ring's span has no slot of its own any more.
  if (newest - interval > JEX_CLIENTSENDER_LOSS_SLOTS - 1) return 0;
  const int slot = (int)(interval % JEX_CLIENTSENDER_LOSS_SLOTS);
  // A slot since reused, or one whose sends were not counted, says
  // nothing of the packet.
  if (w->interval[slot] != interval || w->nacked[slot] >= w->sent[slot]) return 0;
  ++w->nacked[slot];
  // The packet's slot is still filling, so its share would be judged too early. The loss has been
  // counted and weighs in later.
  if (interval >= newest) return 0;
  // A burst is reported once per hold time. The test for INT64_MIN comes first because subtracting
  // that value would overflow.
  if (w->burstAt != INT64_MIN && now - w->burstAt < JEX_CLIENTSENDER_BURST_HOLD) return 0;
  // The packets of the two round trips up to this one's slot: the NACKs
  // of a queue's overflow come a queue's delay after the packets lost,
  // which the round trip measured before does not hold yet, and those
  // sent since are still on their way.
  int64_t judged = 2 * rtt / JEX_CLIENTSENDER_LOSS_SLOT_NS;
  // The span covers at least 4 slots, so a short round trip is not judged on too few packets, and
  // at most the whole ring.
  if (judged < 4) judged = 4;
  if (judged > JEX_CLIENTSENDER_LOSS_SLOTS) judged = JEX_CLIENTSENDER_LOSS_SLOTS;
  uint64_t sent = 0, nacked = 0;
  for (int i = 0; i < JEX_CLIENTSENDER_LOSS_SLOTS; ++i) {
    const int64_t at = w->interval[i];
    // Takes the slots from interval - judged + 1 up to interval: with interval 20 and judged 4
    // these are 17 to 20. Unused slots may pass the test early on, but their counts are 0.
    if (at <= interval - judged || at > interval) continue;
    sent += w->sent[i];
    nacked += w->nacked[i];
  }
  // Too few losses, or fewer than half of the packets, make no burst. The packet counted above
  // lies inside the span, so sent is at least 1 and the division below is defined.
  if (nacked < JEX_CLIENTSENDER_BURST_LEAST || 2 * nacked < sent) return 0;
  // With 30 of 50 packets lost this gives 30 * 256 / 50 = 153. A total loss would give 256 and is
  // cut to 255.
  uint64_t share = nacked * 256 / sent;
  if (share > 255) share = 255;
  // Starts the hold time, during which further NACKs are counted but answered with 0.
  w->burstAt = now;
  return (uint32_t)share;
}

}  // extern "C"
