// The media session's receive statistics per remote source and stream, the
// aggregate queries over its receivers' decoders, and the loudest-speaker
// report to the owner.
#include "jex/client/jexclientmediasession_impl.h"
#include "jex/client/jexclientreceiver.h"
#include "jex/os/jextime.h"

namespace {

// The primary SSRCs of a remote source's streams and its type; false when
// the session has no source with that id.
bool StreamsOf(JexClientMediaSession* s, const JexString* sourceId, std::vector<uint32_t>* ssrcs,
               int32_t* type) {
  bool found = false;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  auto it = s->registry->remoteSources.find(JexStringGetCStr(sourceId));
  if (it != s->registry->remoteSources.end()) {
    const JexSource* source = it->second.source;
    try {
      for (const JexSourceStream* st = source->streams.begin; st != source->streams.end; ++st)
        ssrcs->push_back(st->ssrc);
      *type = source->type;
      found = true;
    } catch (...) {
      ssrcs->clear();
    }
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  return found;
}

// Every remote source of the wanted types (any when wanted is -1): the first
// stream's receiver with a use taken, one per source that has one.
std::vector<JexClientReceiver*> FirstReceivers(JexClientMediaSession* s, int32_t a, int32_t b) {
  std::vector<std::vector<uint32_t>> sources;
  JexCriticalSectionEnter(&s->remoteSourceLock);
  try {
    for (auto& entry : s->registry->remoteSources) {
      const JexSource* source = entry.second.source;
      if (source->type != a && source->type != b) continue;
      std::vector<uint32_t> ssrcs;
      for (const JexSourceStream* st = source->streams.begin; st != source->streams.end; ++st)
        ssrcs.push_back(st->ssrc);
      sources.push_back(std::move(ssrcs));
    }
  } catch (...) {
  }
  JexCriticalSectionLeave(&s->remoteSourceLock);
  std::vector<JexClientReceiver*> out;
  for (auto& ssrcs : sources)
    for (uint32_t ssrc : ssrcs) {
      JexClientReceiver* r = JexClientMediaSessionFindReceiver(s, ssrc);
      if (r == nullptr) continue;
      try {
        out.push_back(r);
      } catch (...) {
        JexClientReceiverRelease(r);
      }
      break;
    }
  return out;
}

// The two stall lines come at most once every ten seconds each per
// session, the stalls found in between counted in the next: every
// statistics read of every stream checks, and on a busy machine that was a
// line per stream and read, thousands a minute, that only added to the load.
const JexTime kStallLineInterval = 10 * JEX_TIME_NANOSECONDS_PER_SECOND;

// True when the line of this kind is due; *since gets the stalls found
// since the last one.
bool StallLineDue(JexClientMediaSession* s, int kind, uint32_t* since) {
  JexClientSourceRegistry* r = s->registry;
  *since = 0;
  if (r == nullptr) return true;
  JexTime now = JexTimeGetCurrentMonotonicTime();
  int64_t last = r->stallLoggedAt[kind].load(std::memory_order_relaxed);
  if ((last != 0 && now - last < kStallLineInterval) ||
      !r->stallLoggedAt[kind].compare_exchange_strong(last, now != 0 ? now : 1)) {
    r->stallsUnlogged[kind].fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *since = r->stallsUnlogged[kind].exchange(0, std::memory_order_relaxed);
  return true;
}

void StallChecks(JexClientMediaSession* s, const JexString* sourceId,
                 const JexClientStreamStats* st) {
  uint32_t since = 0;
  if (st->decodedRate + 1 < st->frameRate && StallLineDue(s, 0, &since))
    JEX_LOG_WARNING(JexClient,
                    "Source %s not decoding? Received = %zu, Decoded = %zu (%u more found so "
                    "since the last line)",
                    JexStringGetCStr(sourceId), (size_t)st->frameRate, (size_t)st->decodedRate,
                    since);
  if (st->mediaRate + 1 < st->decodedRate && StallLineDue(s, 1, &since))
    JEX_LOG_WARNING(JexClient,
                    "Source %s not displaying? Decoded = %zu, Displayed = %zu (%u more found so "
                    "since the last line)",
                    JexStringGetCStr(sourceId), (size_t)st->decodedRate, (size_t)st->mediaRate,
                    since);
}

uint32_t Nominal(void* d) { return JexDecoderPlugInGetNominalBitRate(d); }
uint32_t Preferred(void* d) { return JexDecoderPlugInGetPreferredBitRate(d); }

uint32_t SumDecoders(JexClientMediaSession* s, int32_t sourceType, uint32_t (*figure)(void*)) {
  uint64_t sum = 0;
  for (JexClientReceiver* r : FirstReceivers(s, sourceType, sourceType)) {
    sum += JexClientReceiverCallDecoder(r, figure);
    JexClientReceiverRelease(r);
  }
  return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)sum;
}

// Runs ask on the first stream of the remote source that has a receiver
// (a use held meanwhile) and returns its answer; false when the source is
// unknown or none of its streams has a receiver.
template <typename Ask>
bool WithFirstReceiver(JexClientMediaSession* s, const JexString* sourceId, Ask ask) {
  std::vector<uint32_t> ssrcs;
  int32_t type = 0;
  if (!StreamsOf(s, sourceId, &ssrcs, &type)) return false;
  for (uint32_t ssrc : ssrcs) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(s, ssrc);
    if (r == nullptr) continue;
    bool ok = ask(r);
    JexClientReceiverRelease(r);
    return ok;
  }
  return false;
}

}  // namespace

extern "C" {

uint32_t JexClientReceiverGetDecoderFigure1(JexClientReceiver* r) {
  return JexClientReceiverCallDecoder(r, &Nominal);
}

uint32_t JexClientReceiverGetDecoderFigure2(JexClientReceiver* r) {
  return JexClientReceiverCallDecoder(r, &Preferred);
}

bool JexClientMediaSessionConfigureDecoder(JexClientMediaSession* s, const JexString* sourceId,
                                           const JexCodecFormat* config, JexCodecBitRates* out) {
  return WithFirstReceiver(s, sourceId, [&](JexClientReceiver* r) {
    return JexClientReceiverConfigureDecoder(r, config, out);
  });
}

bool JexClientMediaSessionGetClientReceiveStats(JexClientMediaSession* s, const JexString* sourceId,
                                                JexClientStreamStats* out) {
  return WithFirstReceiver(s, sourceId, [&](JexClientReceiver* r) {
    bool ok = JexClientReceiverGetStats(r, out);
    if (ok) StallChecks(s, sourceId, out);
    return ok;
  });
}

bool JexClientMediaSessionGetClientReceiveStatsPerRunnel(JexClientMediaSession* s,
                                                         const JexString* sourceId,
                                                         std::vector<JexClientStreamStats>* out) {
  for (JexClientStreamStats& st : *out) JexClientStreamStatsDestruct(&st);
  out->clear();
  std::vector<uint32_t> ssrcs;
  int32_t type = 0;
  if (!StreamsOf(s, sourceId, &ssrcs, &type)) return false;
  for (uint32_t ssrc : ssrcs) {
    JexClientReceiver* r = JexClientMediaSessionFindReceiver(s, ssrc);
    if (r == nullptr) continue;
    JexClientStreamStats st;
    bool ok = JexClientReceiverGetStats(r, &st);
    JexClientReceiverRelease(r);
    if (!ok) continue;
    StallChecks(s, sourceId, &st);
    try {
      out->push_back(st);
    } catch (...) {
      JexClientStreamStatsDestruct(&st);
    }
  }
  return true;
}

uint32_t JexClientMediaSessionGetAverageDecoderLoad(JexClientMediaSession* s) {
  uint64_t sum = 0, count = 0;
  for (JexClientReceiver* r : FirstReceivers(s, JEX_SOURCETYPE_InteractiveVideo,
                                             JEX_SOURCETYPE_NoninteractiveVideo)) {
    uint32_t cost = JexClientReceiverGetDecodeCost(r);
    if (cost != 0) {
      sum += cost;
      ++count;
    }
    JexClientReceiverRelease(r);
  }
  return count == 0 ? 0 : (uint32_t)(sum / count);
}

uint32_t JexClientMediaSessionSumDecoderNominalBitRate(JexClientMediaSession* s,
                                                       int32_t sourceType) {
  return SumDecoders(s, sourceType, &Nominal);
}

uint32_t JexClientMediaSessionSumDecoderPreferredBitRate(JexClientMediaSession* s,
                                                         int32_t sourceType) {
  return SumDecoders(s, sourceType, &Preferred);
}

static bool AddDecoderListener(JexClientMediaSession* s, std::vector<JexClientListener>* list,
                               JexClientDecoderListener function, void* userData) {
  bool ok = true;
  JexCriticalSectionEnter(&s->connectionLock);
  try {
    list->push_back({(void*)function, userData});
  } catch (...) {
    ok = false;
  }
  JexCriticalSectionLeave(&s->connectionLock);
  return ok;
}

bool JexClientMediaSessionAddDecoderCreatedListener(JexClientMediaSession* s,
                                                    JexClientDecoderListener function,
                                                    void* userData) {
  return AddDecoderListener(s, &s->registry->decoderCreatedListeners, function, userData);
}

bool JexClientMediaSessionAddDecoderDestroyedListener(JexClientMediaSession* s,
                                                      JexClientDecoderListener function,
                                                      void* userData) {
  return AddDecoderListener(s, &s->registry->decoderDestroyedListeners, function, userData);
}

void JexClientMediaSessionReportLoudestSpeaker(JexClientMediaSession* s, int32_t speaker,
                                               void* ownerHandle) {
  int32_t previous = __atomic_exchange_n(&s->loudestSpeaker, speaker, __ATOMIC_ACQ_REL);
  if (previous == speaker && previous != -1) return;
  if (s->onLoudestSpeakerChanged != nullptr && JexCallbackGuardEnter(&s->callbackGuard)) {
    s->onLoudestSpeakerChanged(s, (uint32_t)speaker, ownerHandle, s->loudestSpeakerUserData);
    JexCallbackGuardLeave(&s->callbackGuard);
  }
}

}  // extern "C"
