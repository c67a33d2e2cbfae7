#include "jex/mediapayload/jexaba.h"

#include <stdio.h>
#include <string.h>

#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexmediatype.h"

struct JexAbaCcfbNode {
  uint32_t ssrc;
  JexSendTracker tracker;
  JexAbaCcfbNode* next;
};

namespace {

const int64_t kSecond = 1000000000;
const int64_t kFeedbackIntervalCap = 500000000;
const int64_t kDefaultRoundTrip = 200000000;
const JexSizeT kPacketOverhead = 28;
// Where the delay-based rate starts before any overuse: under what a
// narrow path (a few hundred kbit/s) carries, so that the start fills no
// bottleneck's queue; it grows fast until the first overuse, so that a
// wide path is filled within seconds all the same.
const uint32_t kDelayBasedStart = 300000;
// A fall of the delay-based rate by more than this share (of 1000) is
// reported at once, not at the next interval.
const uint32_t kReportFall = 30;

JexLogCategory Category() { return JexMediaPayloadGetCategory(JEX_MPCAT_Aba); }

const char* Name(const JexAba* aba) { return JexStringGetCStr(&aba->name); }

int64_t Now() { return JexTimeGetCurrentMonotonicTime(); }

// Whether a spaced debug line is due now: at once when what it says
// changed (or the first time), else a second after the last one. *held
// gets the lines left out since the last one when it is due.
const int64_t kSpacedLineInterval = 1000000000;
bool SpacedLineDue(JexAbaLogSpacing* s, int64_t now, bool changed, uint32_t* held) {
  if (!changed && s->lastAt != 0 && now - s->lastAt < kSpacedLineInterval) {
    if (s->held != UINT32_MAX) ++s->held;
    return false;
  }
  *held = s->held;
  s->held = 0;
  s->lastAt = now;
  return true;
}

// What a spaced line ends with: the count left out since the last one.
struct HeldSuffix {
  char text[48];
  HeldSuffix(const char* what, uint32_t held) {
    text[0] = '\0';
    if (held != 0) snprintf(text, sizeof text, "; %u %s since the last line", held, what);
  }
};

const char* MediaName(int32_t type) {
  return type >= 0 && type <= 2 ? JexMediaTypeGetName((JexMediaType)type) : "unknown";
}

uint32_t ToMicroseconds32(int64_t ns) {
  if (ns < 0) return 0;
  int64_t us = ns / 1000;
  return us > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)us;
}

// A send time on the sender's clock, ns, from a TFRC send time (32 bits of
// microseconds) or an absolute send time (24 bits, 6.18 seconds): the
// arrival less the value's distance behind it modulo the wrap, which keeps
// each sender's times consistent without a base per stream.
int64_t SendTimeOf(uint32_t value, bool absolute, int64_t arrival) {
  // Signed: a value a little ahead of the arrival (the two clocks apart)
  // is a send time just after it, not one a whole wrap before.
  if (absolute) {
    const int64_t wrap = 64 * kSecond;
    int64_t units = (arrival % wrap) * 262144 / kSecond;
    int64_t behind = (units - (int64_t)(value & 0xFFFFFF)) & 0xFFFFFF;
    if (behind >= 0x800000) behind -= 0x1000000;
    return arrival - behind * kSecond / 262144;
  }
  int32_t behind = (int32_t)((uint32_t)(arrival / 1000) - value);
  return arrival - (int64_t)behind * 1000;
}

// Unwraps a serial value of `bits` bits: a value not older than the last
// one moves the base on (counting a wrap when it is numerically smaller);
// an older one is placed before the last wrap when it is numerically larger.
int64_t Unwrap(JexAbaTimeBase* base, uint32_t value, int bits) {
  const uint64_t modulus = (uint64_t)1 << bits;
  const uint32_t mask = (uint32_t)(modulus - 1);
  value &= mask;
  if (!base->initialised) {
    base->initialised = 1;
    base->wraps = 0;
    base->last = value;
    return value;
  }
  uint32_t diff = (value - base->last) & mask;
  bool newer = (diff & (uint32_t)(modulus >> 1)) == 0;
  if (newer) {
    if (value < base->last) ++base->wraps;
    base->last = value;
    return (int64_t)base->wraps * (int64_t)modulus + value;
  }
  int64_t wraps = base->wraps - (value > base->last ? 1 : 0);
  return wraps * (int64_t)modulus + value;
}

void CheckSender(JexAba* aba, JexAbaTimeBase* base, uint32_t sender, const char* format) {
  if (base->initialised && base->lastSender != sender)
    JEX_LOG_WARNING(Category(), format, Name(aba), base->lastSender, sender);
  base->lastSender = sender;
}

// Warm-up: the first input starts it; inputs in the first second only
// measure. True while still starting.
bool WarmingUp(JexAba* aba, int64_t now) {
  if (!aba->starting) return false;
  if (aba->startTime == 0) {
    aba->startTime = now;
    return true;
  }
  if (now - aba->startTime >= kSecond) {
    aba->starting = 0;
    return false;
  }
  return true;
}

uint32_t TakeRate(uint32_t* rate) {
  if (*rate == JEX_ABA_RATE_UNSET) *rate = JEX_ABA_DEFAULT_RATE;
  return *rate;
}

// ---- CCFB send trackers by SSRC

void CcfbClear(JexAba* aba) {
  for (JexSizeT b = 0; b < aba->ccfbBucketCount; ++b) {
    JexAbaCcfbNode* n = aba->ccfbBuckets[b];
    while (n != nullptr) {
      JexAbaCcfbNode* next = n->next;
      JexSendTrackerDestruct(&n->tracker);
      JexAllocatorDeallocate(aba->allocator, n, sizeof *n);
      n = next;
    }
  }
  if (aba->ccfbBuckets != nullptr)
    JexAllocatorDeallocateArray(aba->allocator, aba->ccfbBuckets, aba->ccfbBucketCount,
                                sizeof(JexAbaCcfbNode*));
  aba->ccfbBuckets = nullptr;
  aba->ccfbBucketCount = 0;
  aba->ccfbCount = 0;
}

JexAbaCcfbNode* CcfbFind(JexAba* aba, uint32_t ssrc) {
  if (aba->ccfbBucketCount == 0) return nullptr;
  for (JexAbaCcfbNode* n = aba->ccfbBuckets[ssrc % aba->ccfbBucketCount]; n != nullptr;
       n = n->next)
    if (n->ssrc == ssrc) return n;
  return nullptr;
}

// Bucket counts 3, 7, 17, 31, ...: the smallest not below the node count.
bool CcfbGrow(JexAba* aba, JexSizeT wanted) {
  if (aba->ccfbBucketCount >= wanted) return true;
  JexSizeT count = (JexSizeT)JexUnorderedMapGetPrimeBucketCount(wanted < 3 ? 3 : wanted);
  auto** buckets = (JexAbaCcfbNode**)JexAllocatorAllocateArray(aba->allocator, count,
                                                               sizeof(JexAbaCcfbNode*));
  if (buckets == nullptr) return false;
  for (JexSizeT i = 0; i < count; ++i) buckets[i] = nullptr;
  for (JexSizeT b = 0; b < aba->ccfbBucketCount; ++b) {
    JexAbaCcfbNode* n = aba->ccfbBuckets[b];
    while (n != nullptr) {
      JexAbaCcfbNode* next = n->next;
      n->next = buckets[n->ssrc % count];
      buckets[n->ssrc % count] = n;
      n = next;
    }
  }
  if (aba->ccfbBuckets != nullptr)
    JexAllocatorDeallocateArray(aba->allocator, aba->ccfbBuckets, aba->ccfbBucketCount,
                                sizeof(JexAbaCcfbNode*));
  aba->ccfbBuckets = buckets;
  aba->ccfbBucketCount = count;
  return true;
}

JexAbaCcfbNode* CcfbGet(JexAba* aba, uint32_t ssrc) {
  JexAbaCcfbNode* n = CcfbFind(aba, ssrc);
  if (n != nullptr) return n;
  if (!CcfbGrow(aba, aba->ccfbCount + 1)) return nullptr;
  n = (JexAbaCcfbNode*)JexAllocatorAllocate(aba->allocator, sizeof *n);
  if (n == nullptr) return nullptr;
  if (JexSendTrackerConstruct(&n->tracker, aba->ccfbPacketsTracked, aba->allocator) == nullptr) {
    JexAllocatorDeallocate(aba->allocator, n, sizeof *n);
    return nullptr;
  }
  n->ssrc = ssrc;
  JexAbaCcfbNode** bucket = &aba->ccfbBuckets[ssrc % aba->ccfbBucketCount];
  n->next = *bucket;
  *bucket = n;
  ++aba->ccfbCount;
  return n;
}

// ---- Send side

// The round trip a peer's echo of this side's timestamp tells (ns): the
// time now less the echoed timestamp and the time the peer held it, all in
// microseconds truncated to 32 bits; 0 for one above 0xFFFFFF us (a
// timestamp of another clock, or a hold longer than the time since).
int64_t EchoedRoundTrip(uint32_t timestamp, uint32_t hold, int64_t now) {
  const uint32_t rtt = (uint32_t)(now / 1000) - hold - timestamp;
  return rtt > 0xFFFFFF ? 0 : (int64_t)rtt * 1000;
}

// interval: the least time between two decisions (the round trip, or a
// stand-in for it, capped); roundTrip: the one the caller measured,
// INT64_MAX none.
void DoSendSideAba(JexAba* aba, int64_t now, bool lossFound, int64_t feedbackTime,
                   int64_t interval, int64_t roundTrip) {
  if (!aba->active) return;
  if (WarmingUp(aba, now)) return;
  // Nothing of this mode's own measured yet (just after a change of
  // mode, a report of numbers sent before it): nothing to decide on.
  if (!aba->sendMeasured) return;
  int64_t since = now - aba->lastFeedbackTime;
  if (since < 0) since = 0;
  if (!lossFound && since <= interval) return;
  aba->lastFeedbackTime = now;
  int64_t d = aba->delayDiff.averageDelayDifference;
  int64_t ad = aba->delayDiff.averageArrivalDifference;
  uint32_t l = JexLossEventTrackerGetLossEventRate(&aba->loss);
  // The senders take this for the path's round trip (their resend hold-off
  // and key-picture limits): the measured one, whole, never the interval's
  // stand-in or cap; without a measure it stays as it was.
  if (roundTrip != INT64_MAX) aba->roundTripTime = roundTrip;
  if (ad < 1000) {
    JEX_LOG_ERROR(Category(),
                  "The arrivalDifference is < 1 us (%lld ns); not recalculating bandwidth",
                  (long long)ad);
    return;
  }
  uint32_t local = TakeRate(&aba->localRate);
  uint64_t r = JexRateTrackerGetRateAtTime(&aba->receiveRate, feedbackTime);
  uint32_t measured = r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)r;
  uint32_t result = 0;
  bool decided = JexAbaAlgorithmCalculateBandwidth(&aba->sendAlgorithm, measured, local, &result,
                                                   "sender", now, 0, d, ad, l);
  // The delay-based rate of the peer's reports decides once it has one:
  // the algorithm above takes the path for congested only once the delay
  // has grown by 20 ms over a second, when the queue is already standing.
  uint32_t delayBased = JexDelayBasedRateUpdate(&aba->sendDelayBased, now, measured, interval);
  if (delayBased != 0) {
    result = delayBased;
    decided = true;
  }
  if (decided) {
    JEX_LOG_DEBUG(Category(),
                  "[%s]: ABA recL delDif %d us, arrDf %u us, rec rate %zu, plocal ABArate %u, "
                  "local ABArate %u (updated)",
                  Name(aba), (int)(d / 1000), (unsigned)(ad / 1000), (size_t)r, local, result);
    aba->localRate = result;
    aba->sendDecided = 1;
  } else {
    JEX_LOG_DEBUG(Category(),
                  "[%s]: ABA rec0 delDif %d us, arrDf %u us, rec rate %zu,  plocal ABArate %u, "
                  "local ABArate %u (unchanged)",
                  Name(aba), (int)(d / 1000), (unsigned)(ad / 1000), (size_t)r, local, local);
  }
}

// A packet the peer reports as received: loss events, delivered bits, and
// (with a known arrival offset) the delay difference.
void ReportedPacket(JexAba* aba, JexSendTrackerEntry* e, int64_t arrival, int64_t roundTripTime,
                    bool arrivalKnown, bool* lossFound) {
  uint8_t found = 0;
  JexLossEventTrackerUpdate(&aba->loss, e->sessionSequence, ToMicroseconds32(roundTripTime),
                            arrival, &found);
  if (found) *lossFound = true;
  (void)JexRateTrackerUpdate(&aba->receiveRate, e->size * 8, arrival);
  if (arrivalKnown) {
    (void)JexDelayDiffTrackerSetTimestampResolution(&aba->delayDiff, 32, 1000);
    (void)JexDelayDiffTrackerCalculateDelayDiff(&aba->delayDiff, (uint32_t)(e->sendTime / 1000),
                                                Name(aba), arrival, nullptr, e->mediaType,
                                                roundTripTime);
    aba->sendMeasured = 1;
    (void)JexDelayBasedRateOnPacket(&aba->sendDelayBased, (uint32_t)e->mediaType, e->sendTime,
                                    arrival);
  }
  e->reported = 1;
}

// Walks one transport-wide feedback over the records of what was sent
// (lock held, records sized): the sender checked against the last one's,
// the 24-bit reference time unwrapped and each result's delta added to
// it; visit(entry, result, sequence, arrival) for each number recorded and
// not yet reported, received or not (arrival holds the last received
// one's time for a lost one). Returns the time after the last result.
template <typename Visit>
int64_t WalkTransportCc(JexAba* aba, const JexRtcpRtpfbTransportCc* f, Visit visit) {
  CheckSender(aba, &aba->transportCcBase, f->head.senderSsrc,
              "%s: TransportCc sender changed from SSRC %u to SSRC %u.");
  int64_t time = Unwrap(&aba->transportCcBase, (uint32_t)f->referenceTime, 24) * 64000000;
  const JexSizeT count = JexVectorGetSize(&f->results);
  for (JexSizeT i = 0; i < count; ++i) {
    const JexRtcpTransportCcResult* r = &f->results.begin[i];
    const uint16_t sequence = (uint16_t)(f->baseSequence + i);
    if (r->deltaPresent) time += (int64_t)r->delta * 250000;
    JexSendTrackerEntry* e = JexSendTrackerGetEntry(&aba->transportCc, sequence);
    if (e == nullptr || !e->valid || e->reported) continue;
    visit(e, r, sequence, time);
  }
  return time;
}

void ClearState(JexAba* aba) {
  aba->localRate = JEX_ABA_RATE_UNSET;
  aba->remoteRate = JEX_ABA_RATE_UNSET;
  aba->startTime = 0;
  aba->starting = 1;
  aba->lastFeedbackTime = 0;
  aba->sendMeasured = 0;
  aba->sendDecided = 0;
  aba->roundTripTime = 0;
  aba->feedbackRoundTrip = 0;
  aba->sessionSequence = 0;
  aba->transportWideSequence = 0;
  aba->firstEstimate = 0;
  JexAbaLossBasedRateReset(&aba->lossBased);
  JexDelayBasedRateReset(&aba->receiveDelayBased, kDelayBasedStart);
  JexDelayBasedRateReset(&aba->sendDelayBased, kDelayBasedStart);
  aba->reportedRate = 0;
  memset(&aba->transportCcBase, 0, sizeof aba->transportCcBase);
  memset(&aba->ccfbBase, 0, sizeof aba->ccfbBase);
}

bool MakeFileName(JexString* out, const char* folder, const char* name, const char* role,
                  int64_t stamp) {
  char number[48];
  snprintf(number, sizeof number, "-%lld.log", (long long)stamp);
  return JexStringAssignCStr(out, folder != nullptr ? folder : "") != nullptr &&
         JexStringAppendCStr(out, name) != nullptr && JexStringAppendCStr(out, "-") != nullptr &&
         JexStringAppendCStr(out, role) != nullptr && JexStringAppendCStr(out, number) != nullptr;
}

// One report for the loss-based rate (JexAbaReportedLoss and its form for
// a rate not yet sent).
uint32_t ReportedLoss(JexAba* aba, uint32_t fractionLost, uint32_t limit, uint32_t sentRate,
                      uint32_t wantedRate, uint32_t floor, int64_t time) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t before = aba->lossBased.rate;
  uint32_t rate = aba->active ? JexAbaLossBasedRateUpdate(&aba->lossBased, fractionLost, limit,
                                                          sentRate, floor, time,
                                                          aba->roundTripTime, wantedRate)
                              : JEX_ABA_RATE_UNSET;
  JexCriticalSectionLeave(&aba->lock);
  if (rate != before)
    JEX_LOG_DEBUG(Category(),
                  "[%s]: loss-based rate %u bps (was %u) at %u/256 lost, %s %u bps, wanted %u "
                  "bps, other estimates %u bps",
                  Name(aba), rate, before, fractionLost,
                  wantedRate != 0 && sentRate == wantedRate ? "wanted" : "sending", sentRate,
                  wantedRate, limit);
  return rate;
}

// A sent packet (JexAbaRtpPacketSent); quiet: a packet the records do not
// take in modes 0 to 3 is no error.
bool PacketSent(JexAba* aba, const JexRtpPacket* packet, const JexDataBuffer* payload,
                const uint16_t* transportWideSequence, int32_t mediaType, int32_t precedence,
                bool quiet) {
  JexCriticalSectionEnter(&aba->lock);
  bool ok = false;
  JexSendTracker* tracker = nullptr;
  uint16_t sequence = 0;
  uint64_t size = (payload != nullptr ? payload->length : 0) + JexRtpPacketGetHeaderLength(packet) +
                  packet->paddingCount;
  if (aba->feedbackType == JEX_ABA_FEEDBACK_Ccfb) {
    if (aba->ccfbPacketsTracked == 0) {
      JEX_LOG_ERROR(Category(), "%s: JexAbaRtpPacketSent called for CCFB when ccfbPacketsTracked == 0",
                    Name(aba));
    } else {
      JexAbaCcfbNode* n = CcfbGet(aba, packet->ssrc);
      if (n != nullptr) tracker = &n->tracker;
      sequence = packet->sequenceNumber;
    }
  } else if (aba->feedbackType == JEX_ABA_FEEDBACK_TransportCc) {
    if (aba->transportCc.size == 0) {
      JEX_LOG_ERROR(Category(),
                    "%s: JexAbaRtpPacketSent called for TransportCC when "
                    "transportCcPacketsTracked == 0",
                    Name(aba));
    } else if (transportWideSequence != nullptr) {
      tracker = &aba->transportCc;
      sequence = *transportWideSequence;
    }
  } else if (transportWideSequence != nullptr && aba->transportCc.size > 0) {
    // The next hop answers the transport-wide numbers whatever the
    // estimate works from: the record lets its answers measure the path to
    // it (JexAbaMeasureTransportCc). The session sequence is the
    // receiver's here, written by the sender's own count, and stays as it
    // is.
    ok = JexSendTrackerPacketSent(&aba->transportCc, *transportWideSequence,
                                  size + kPacketOverhead, mediaType, precedence, 0);
  } else if (!quiet) {
    JEX_LOG_ERROR(Category(), "%s: JexAbaRtpPacketSent called unexpectedly for ABA feedback mechanism %s",
                  Name(aba), JexAbaGetFeedbackTypeName(aba->feedbackType));
  }
  if (tracker != nullptr) {
    aba->sessionSequence = (aba->sessionSequence + 1) & 0xFFFFFF;
    ok = JexSendTrackerPacketSent(tracker, sequence, size + kPacketOverhead, mediaType, precedence,
                                  aba->sessionSequence);
  }
  JexCriticalSectionLeave(&aba->lock);
  return ok;
}

}  // namespace

extern "C" {

JexAba* JexAbaConstruct(JexAba* aba, JexAbaFeedbackCallback callback, const char* name,
                        const char* debugFolder, bool debug, void* context,
                        JexAllocator* allocator) {
  memset((void*)aba, 0, sizeof *aba);
  aba->allocator = allocator;
  if (name == nullptr) name = "";
  JexStringConstructDefault(&aba->receiveFileName, allocator);
  JexStringConstructDefault(&aba->sendFileName, allocator);
  if (JexStringConstructCStr(&aba->name, name, allocator) == nullptr) goto undoFileNames;
  if (debug) {
    int64_t stamp = Now();
    if (!MakeFileName(&aba->receiveFileName, debugFolder, name, "recv", stamp) ||
        !MakeFileName(&aba->sendFileName, debugFolder, name, "send", stamp))
      goto undoName;
  }
  if (JexCriticalSectionConstruct(&aba->lock) == nullptr) goto undoName;
  if (JexDelayDiffTrackerConstruct(&aba->delayDiff, allocator) == nullptr) goto undoLock;
  if (JexAbaAlgorithmConstruct(&aba->receiveAlgorithm,
                               debug ? JexStringGetCStr(&aba->receiveFileName) : nullptr,
                               allocator) == nullptr)
    goto undoDelayDiff;
  if (JexAbaAlgorithmConstruct(&aba->sendAlgorithm,
                               debug ? JexStringGetCStr(&aba->sendFileName) : nullptr,
                               allocator) == nullptr)
    goto undoReceiveAlgorithm;
  if (JexSendTrackerConstruct(&aba->transportCc, 0, allocator) == nullptr) goto undoSendAlgorithm;
  JexLossEventTrackerConstruct(&aba->loss);
  JexRateTrackerConstruct(&aba->receiveRate, kSecond, allocator);
  JexRateTrackerConstruct(&aba->pathRate, kSecond / 2, allocator);
  ClearState(aba);
  aba->debug = debug ? 1 : 0;
  aba->feedbackType = JEX_ABA_FEEDBACK_Abafb;
  aba->callback = callback;
  aba->context = context;
  aba->active = 1;
  aba->receiveActive = 1;
  return aba;
undoSendAlgorithm:
  JexAbaAlgorithmDestruct(&aba->sendAlgorithm);
undoReceiveAlgorithm:
  JexAbaAlgorithmDestruct(&aba->receiveAlgorithm);
undoDelayDiff:
  JexDelayDiffTrackerDestruct(&aba->delayDiff);
undoLock:
  JexCriticalSectionDestruct(&aba->lock);
undoName:
  JexStringDestruct(&aba->name);
undoFileNames:
  JexStringDestruct(&aba->sendFileName);
  JexStringDestruct(&aba->receiveFileName);
  return nullptr;
}

void JexAbaDestruct(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  aba->active = 0;
  aba->receiveActive = 0;
  JexCriticalSectionLeave(&aba->lock);
  CcfbClear(aba);
  JexSendTrackerDestruct(&aba->transportCc);
  JexRateTrackerDestruct(&aba->pathRate);
  JexRateTrackerDestruct(&aba->receiveRate);
  JexAbaAlgorithmDestruct(&aba->sendAlgorithm);
  JexAbaAlgorithmDestruct(&aba->receiveAlgorithm);
  JexDelayDiffTrackerDestruct(&aba->delayDiff);
  JexCriticalSectionDestruct(&aba->lock);
  JexStringDestruct(&aba->name);
  JexStringDestruct(&aba->sendFileName);
  JexStringDestruct(&aba->receiveFileName);
}

bool JexAbaReset(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  ClearState(aba);
  JexAbaAlgorithmReset(&aba->receiveAlgorithm);
  JexAbaAlgorithmReset(&aba->sendAlgorithm);
  JexDelayDiffTrackerReset(&aba->delayDiff);
  JexLossEventTrackerReset(&aba->loss);
  JexSendTrackerReset(&aba->transportCc);
  JexRateTrackerReset(&aba->receiveRate);
  JexRateTrackerReset(&aba->pathRate);
  CcfbClear(aba);
  JexCriticalSectionLeave(&aba->lock);
  return true;
}

const char* JexAbaGetFeedbackTypeName(int32_t type) {
  switch (type) {
    case JEX_ABA_FEEDBACK_OldAbafb: return "Old Zelka ABAFB";
    case JEX_ABA_FEEDBACK_Abafb: return "Zelka ABAFB";
    case JEX_ABA_FEEDBACK_Albr: return "ALBR";
    case JEX_ABA_FEEDBACK_Remb: return "REMB";
    case JEX_ABA_FEEDBACK_Ccfb: return "CCFB";
    case JEX_ABA_FEEDBACK_TransportCc: return "Transport-CC";
    default: return "Unknown";
  }
}

bool JexAbaSetFeedbackType(JexAba* aba, int32_t type) {
  return JexAbaChangeFeedbackType(aba, type, 0);
}

bool JexAbaChangeFeedbackType(JexAba* aba, int32_t type, uint32_t startRate) {
  JexCriticalSectionEnter(&aba->lock);
  if (aba->feedbackType != type) {
    // The delays, arrivals and loss events measured so far are of the
    // other mode's packets (what this side received, or what the peer
    // reported of what it sent): the new mode measures from its own first
    // packet, and its first decision waits for one. The rates decided
    // stay, so the send estimate goes on from where it was.
    JexDelayDiffTrackerReset(&aba->delayDiff);
    JexLossEventTrackerReset(&aba->loss);
    aba->lastFeedbackTime = 0;
    aba->sendMeasured = 0;
    aba->sendDecided = 0;
    if (type == JEX_ABA_FEEDBACK_TransportCc) {
      // Only packets sent from now on are in the records the reports are
      // matched with; older numbers of an earlier stint read as unsent.
      JexSendTrackerReset(&aba->transportCc);
      memset(&aba->transportCcBase, 0, sizeof aba->transportCcBase);
    }
    if (startRate != 0 &&
        (type == JEX_ABA_FEEDBACK_TransportCc || type == JEX_ABA_FEEDBACK_Ccfb)) {
      JexDelayBasedRateReset(&aba->sendDelayBased, startRate);
      // Mid-call: the warm-up of the call's first second is over, whether
      // or not this side has received anything.
      aba->starting = 0;
    }
    aba->feedbackType = type;
  }
  JexCriticalSectionLeave(&aba->lock);
  JEX_LOG_INFO(Category(), "%s: ABA feedback type set to %s", Name(aba),
               JexAbaGetFeedbackTypeName(type));
  return true;
}

bool JexAbaSendSideDecided(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  const bool decided = aba->sendDecided != 0;
  JexCriticalSectionLeave(&aba->lock);
  return decided;
}

int32_t JexAbaGetFeedbackType(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  int32_t type = aba->feedbackType;
  JexCriticalSectionLeave(&aba->lock);
  return type;
}

bool JexAbaSetTransportCcPacketsTracked(JexAba* aba, JexSizeT count) {
  JexCriticalSectionEnter(&aba->lock);
  bool ok = JexSendTrackerResize(&aba->transportCc, count);
  JexCriticalSectionLeave(&aba->lock);
  return ok;
}

JexSizeT JexAbaGetTransportCcPacketsTracked(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  const JexSizeT size = aba->transportCc.size;
  JexCriticalSectionLeave(&aba->lock);
  return size;
}

void JexAbaGetSentAfter(JexAba* aba, uint16_t after, uint16_t* latest, int64_t* at) {
  JexCriticalSectionEnter(&aba->lock);
  *latest = aba->transportWideSequence;
  *at = INT64_MAX;
  const uint16_t ahead = (uint16_t)(*latest - after);
  if (ahead != 0 && ahead < aba->transportCc.size) {
    const JexSendTrackerEntry* e =
        JexSendTrackerGetEntry(&aba->transportCc, (uint16_t)(after + 1));
    if (e != nullptr && e->valid) *at = e->sendTime;
  }
  JexCriticalSectionLeave(&aba->lock);
}

bool JexAbaSetCcfbPacketsTracked(JexAba* aba, JexSizeT count) {
  JexCriticalSectionEnter(&aba->lock);
  aba->ccfbPacketsTracked = count;
  bool ok = true;
  if (count == 0) {
    CcfbClear(aba);
  } else {
    for (JexSizeT b = 0; b < aba->ccfbBucketCount; ++b)
      for (JexAbaCcfbNode* n = aba->ccfbBuckets[b]; n != nullptr; n = n->next)
        ok = JexSendTrackerResize(&n->tracker, count) && ok;
  }
  JexCriticalSectionLeave(&aba->lock);
  return ok;
}

uint32_t JexAbaNextSessionSequence(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t v = aba->sessionSequence + 1;
  if (v >= 0x1000000) v &= 0xFFFFFF;
  aba->sessionSequence = v;
  JexCriticalSectionLeave(&aba->lock);
  return v;
}

uint16_t JexAbaNextTransportWideSequence(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint16_t v = ++aba->transportWideSequence;
  JexCriticalSectionLeave(&aba->lock);
  return v;
}

bool JexAbaRtpPacketSent(JexAba* aba, const JexRtpPacket* packet, const JexDataBuffer* payload,
                         const uint16_t* transportWideSequence, int32_t mediaType,
                         int32_t precedence) {
  return PacketSent(aba, packet, payload, transportWideSequence, mediaType, precedence, false);
}

bool JexAbaRtpPacketSentIfTracked(JexAba* aba, const JexRtpPacket* packet,
                                  const JexDataBuffer* payload,
                                  const uint16_t* transportWideSequence, int32_t mediaType,
                                  int32_t precedence) {
  return PacketSent(aba, packet, payload, transportWideSequence, mediaType, precedence, true);
}

void JexAbaRtpPacketReceived(JexAba* aba, const uint32_t* tfrc, const uint32_t* sessionSequence,
                             const uint32_t* absSendTime, int64_t arrivalTime,
                             uint32_t receivedRate, const JexTransportReceiveTime* receiveTime,
                             int32_t mediaType, int64_t roundTripTime) {
  JexAbaRtpPacketArrived(aba, 0, 0, tfrc, sessionSequence, absSendTime, arrivalTime, receivedRate,
                         receiveTime, mediaType, roundTripTime);
}

void JexAbaRtpPacketArrived(JexAba* aba, uint32_t ssrc, uint64_t bits, const uint32_t* tfrc,
                            const uint32_t* sessionSequence, const uint32_t* absSendTime,
                            int64_t arrivalTime, uint32_t receivedRate,
                            const JexTransportReceiveTime* receiveTime, int32_t mediaType,
                            int64_t roundTripTime) {
  JexCriticalSectionEnter(&aba->lock);
  if (!aba->receiveActive || aba->feedbackType == JEX_ABA_FEEDBACK_Ccfb ||
      aba->feedbackType == JEX_ABA_FEEDBACK_TransportCc) {
    JexCriticalSectionLeave(&aba->lock);
    return;
  }
  uint32_t timestamp = 0;
  int64_t rtt = roundTripTime;
  bool timed = false;
  int64_t sendTime = 0;
  if (tfrc != nullptr) {
    (void)JexDelayDiffTrackerSetTimestampResolution(&aba->delayDiff, 32, 1000);
    timestamp = tfrc[1];
    rtt = (int64_t)tfrc[0] * 1000;
    sendTime = SendTimeOf(tfrc[1], false, arrivalTime);
    timed = true;
  } else if (absSendTime != nullptr) {
    (void)JexDelayDiffTrackerSetTimestampResolution(&aba->delayDiff, 24, 3814);
    timestamp = *absSendTime;
    if (rtt == INT64_MAX) rtt = kDefaultRoundTrip;
    sendTime = SendTimeOf(*absSendTime, true, arrivalTime);
    timed = true;
  }
  uint8_t lossEvent = 0;
  if (sessionSequence != nullptr)
    JexLossEventTrackerUpdate(&aba->loss, *sessionSequence, ToMicroseconds32(rtt), arrivalTime,
                              &lossEvent);
  int64_t now = Now();
  bool starting = WarmingUp(aba, now);
  (void)JexDelayDiffTrackerCalculateDelayDiff(&aba->delayDiff, timestamp, Name(aba), arrivalTime,
                                              receiveTime, mediaType, rtt);
  // The delay-based rate: every timed packet, the path's rate from all of
  // them (or the caller's figure without their sizes).
  uint32_t incoming = receivedRate;
  if (bits != 0) {
    uint64_t path = JexRateTrackerUpdateAndGetRate(&aba->pathRate, bits, arrivalTime);
    incoming = path > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)path;
  }
  uint32_t delayBased = 0;
  if (timed) {
    const int64_t outage = aba->receiveDelayBased.outageEnd;
    const uint32_t delays = aba->receiveDelayBased.minimaSsrc;
    (void)JexDelayBasedRateOnPacket(&aba->receiveDelayBased, ssrc, sendTime, arrivalTime);
    if (aba->receiveDelayBased.outageEnd != outage)
      JEX_LOG_DEBUG(Category(),
                    "[%s]: delay-based rate: nothing arrived for a second, the delays start again",
                    Name(aba));
    if (aba->receiveDelayBased.minimaSsrc != delays)
      JEX_LOG_DEBUG(Category(), "[%s]: delay-based rate: the queue's delays taken from SSRC %u",
                    Name(aba), aba->receiveDelayBased.minimaSsrc);
    const uint8_t cameBack = aba->receiveDelayBased.cameBack;
    delayBased = JexDelayBasedRateUpdate(&aba->receiveDelayBased, arrivalTime, incoming,
                                         rtt == INT64_MAX ? 0 : rtt);
    if (!cameBack && aba->receiveDelayBased.cameBack)
      JEX_LOG_DEBUG(Category(),
                    "[%s]: delay-based rate %u bps: the path's capacity came back, %u bps "
                    "arriving",
                    Name(aba), delayBased, incoming);
  }
  int64_t d = aba->delayDiff.averageDelayDifference;
  int64_t ad = aba->delayDiff.averageArrivalDifference;
  int64_t interval = rtt < kFeedbackIntervalCap ? rtt : kFeedbackIntervalCap;
  // A fall of the delay-based rate is reported at once: the sender's queue
  // at the bottleneck grows for as long as it does not know.
  bool fell = delayBased != 0 && aba->reportedRate != 0 &&
              (uint64_t)delayBased * 1000 < (uint64_t)aba->reportedRate * (1000 - kReportFall);
  if (starting || (!lossEvent && !fell && now - aba->lastFeedbackTime <= interval)) {
    JexCriticalSectionLeave(&aba->lock);
    return;
  }
  (void)TakeRate(&aba->remoteRate);
  uint32_t old = aba->firstEstimate ? aba->remoteRate : JEX_ABA_DEFAULT_RATE;
  aba->lastFeedbackTime = now;
  uint32_t l = JexLossEventTrackerGetLossEventRate(&aba->loss);
  uint32_t result = 0;
  bool decided = JexAbaAlgorithmCalculateBandwidth(&aba->receiveAlgorithm, receivedRate, old,
                                                   &result, nullptr, arrivalTime, timestamp, d,
                                                   ad, l);
  aba->firstEstimate = 1;
  // The delay-based rate is the estimate reported: the algorithm above
  // waits for a delay grown by 20 ms over a second, a queue already
  // standing, and probes up to the link's rate and past it.
  if (delayBased != 0) {
    result = delayBased;
    decided = true;
  }
  if (decided) {
    // On a short path there is a feedback, and so a decision, for almost
    // every packet: one line a second, with the count of those between.
    uint32_t held = 0;
    if (SpacedLineDue(&aba->decisionLine, now, false, &held))
      JEX_LOG_DEBUG(Category(),
                    "[%s]: ABA Feedback sent with delayDifference %d us, arrivalDifference %u us, "
                    "recv data rate %u bps, loss rate %u, avgLongTerm: %lld, prev ABA data rate %u "
                    "bps, new ABA data rate %u bps (%s)%s",
                    Name(aba), (int)(d / 1000), (unsigned)(ad / 1000), receivedRate, l,
                    (long long)aba->receiveAlgorithm.longTermAverage, old, result, "updated",
                    HeldSuffix("decisions", held).text);
    aba->remoteRate = result;
  }
  uint32_t report = aba->remoteRate;
  if (aba->feedbackType == JEX_ABA_FEEDBACK_Remb && report == JEX_ABA_DEFAULT_RATE) {
    aba->roundTripTime = interval;
    int64_t lt = aba->receiveAlgorithm.longTermAverage * 110 / 100;
    report = lt < 0 ? 0 : lt > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)lt;
  }
  // A new rate comes with most feedbacks: its line at once when the usage
  // or the streams it names change, else one a second.
  uint32_t held = 0;
  const JexDelayBasedRate* rate = &aba->receiveDelayBased;
  if (delayBased != 0 && report != aba->reportedRate &&
      SpacedLineDue(&aba->delayBasedLine, now,
                    rate->usage != aba->delayBasedLineUsage ||
                        rate->minimaSsrc != aba->delayBasedLineSsrcs[0] ||
                        rate->overuseSsrc != aba->delayBasedLineSsrcs[1],
                    &held)) {
    aba->delayBasedLineUsage = rate->usage;
    aba->delayBasedLineSsrcs[0] = rate->minimaSsrc;
    aba->delayBasedLineSsrcs[1] = rate->overuseSsrc;
    JEX_LOG_DEBUG(Category(),
                  "[%s]: delay-based rate %u bps (%s), queuing delay %lld ms, arriving %u bps, "
                  "standing queue %lld ms (by SSRC %u's delays), trend of SSRC %u%s",
                  Name(aba), delayBased,
                  rate->usage == JEX_DELAY_BASED_OVERUSE    ? "overuse"
                  : rate->usage == JEX_DELAY_BASED_UNDERUSE ? "underuse"
                                                            : "normal",
                  (long long)(JexDelayBasedRateGetQueuingDelay(rate) / 1000000), incoming,
                  (long long)(JexDelayBasedRateGetStandingQueue(rate) / 1000000), rate->minimaSsrc,
                  rate->overuseSsrc, HeldSuffix("rates", held).text);
  }
  aba->reportedRate = report;
  JexAbaFeedbackCallback callback = aba->callback;
  void* context = aba->context;
  int32_t type = aba->feedbackType;
  JexCriticalSectionLeave(&aba->lock);
  if (ad < 1000)
    JEX_LOG_ERROR(Category(), "The arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                  (long long)ad);
  if (callback != nullptr)
    callback(context, timestamp, 0, receivedRate, l, report, (int32_t)(d / 1000),
             ToMicroseconds32(ad), type);
}

bool JexAbaFeedbackReceived(JexAba* aba, const JexRtcpPsfbAfbAbafb* f) {
  JexCriticalSectionEnter(&aba->lock);
  int64_t now = Now();
  aba->roundTripTime = EchoedRoundTrip(f->timestamp, f->delay, now);
  aba->feedbackRoundTrip = aba->roundTripTime;
  if (f->averageArrivalDifference == 0) {
    JEX_LOG_ERROR(Category(), "The average_arrival_difference is zero; not using the ABA feedback");
    JexCriticalSectionLeave(&aba->lock);
    return true;
  }
  uint32_t local = TakeRate(&aba->localRate);
  uint32_t result = 0;
  bool decided = JexAbaAlgorithmCalculateBandwidth(
      &aba->sendAlgorithm, f->rate, local, &result, "sender", now, f->timestamp,
      (int64_t)f->averageDelayDifference * 1000, (int64_t)f->averageArrivalDifference * 1000,
      f->loss);
  // The peer's own estimate of what reaches it decides, as a REMB's does:
  // it sees every packet's delay, where the measurements above are its
  // averages over a second.
  if (f->abaRate != 0 && f->abaRate != JEX_ABA_DEFAULT_RATE && f->abaRate != JEX_ABA_RATE_UNSET) {
    result = f->abaRate;
    decided = true;
  }
  JEX_LOG_DEBUG(Category(),
                "[%s]: ABA recv delDif %d us, arrDf %u us, rec rate %u, recABA rate %u, plocal "
                "ABArate %u, local ABArate %u (%s)",
                Name(aba), (int)f->averageDelayDifference, f->averageArrivalDifference, f->rate,
                f->abaRate, local, decided ? result : local, decided ? "updated" : "unchanged");
  if (decided) aba->localRate = result;
  JexCriticalSectionLeave(&aba->lock);
  return true;
}

bool JexAbaOldFeedbackReceived(JexAba* aba, const JexRtcpRtpfbOldAbafb* f) {
  JexCriticalSectionEnter(&aba->lock);
  aba->roundTripTime = EchoedRoundTrip(f->timestamp, f->delay, Now());
  JEX_LOG_DEBUG(Category(), "[%s]: Old ABA Feedback received with bandwidth %u", Name(aba),
                f->bandwidth);
  aba->localRate = f->bandwidth;
  JexCriticalSectionLeave(&aba->lock);
  return true;
}

bool JexAbaCcfbReceived(JexAba* aba, const JexRtcpRtpfbCcfb* f, int64_t roundTripTime) {
  const int64_t interval = roundTripTime == INT64_MAX ? kDefaultRoundTrip : roundTripTime;
  JexCriticalSectionEnter(&aba->lock);
  CheckSender(aba, &aba->ccfbBase, f->head.senderSsrc,
              "%s: CCFB sender changed from SSRC %u to SSRC %u.");
  int64_t reportUnits = Unwrap(&aba->ccfbBase, f->reportTimestamp, 32);
  int64_t feedbackTime = reportUnits * kSecond / 65536;
  bool lossFound = false;
  for (const JexRtcpCcfbBlock* b = f->blocks.begin; b != f->blocks.end; ++b) {
    JexAbaCcfbNode* n = CcfbFind(aba, b->ssrc);
    if (n == nullptr) {
      JEX_LOG_WARNING(Category(), "%s: CCFB received for unknown SSRC %u", Name(aba), b->ssrc);
      continue;
    }
    JexSizeT count = JexVectorGetSize(&b->metrics);
    for (JexSizeT i = 0; i < count; ++i) {
      const JexRtcpCcfbMetric* m = &b->metrics.begin[i];
      JexSendTrackerEntry* e =
          JexSendTrackerGetEntry(&n->tracker, (uint16_t)(b->beginSequence + i));
      // An entry never sent (or already emptied) has nothing to tell.
      if (e == nullptr || !e->valid || e->reported || !m->received || m->ato == 0x1FFE) continue;
      bool known = m->ato != 0x1FFF;
      uint32_t at = f->reportTimestamp - (known ? (uint32_t)m->ato * 64 : 0);
      int64_t arrival = Unwrap(&aba->ccfbBase, at, 32) * kSecond / 65536;
      ReportedPacket(aba, e, arrival, interval, known, &lossFound);
    }
  }
  DoSendSideAba(aba, Now(), lossFound, feedbackTime, interval, roundTripTime);
  JexCriticalSectionLeave(&aba->lock);
  return true;
}

bool JexAbaTransportCcReceived(JexAba* aba, const JexRtcpRtpfbTransportCc* f,
                               int64_t roundTripTime) {
  const int64_t measured = roundTripTime;
  if (roundTripTime == INT64_MAX) roundTripTime = kDefaultRoundTrip;
  JexCriticalSectionEnter(&aba->lock);
  if (aba->transportCc.size == 0) {
    JEX_LOG_WARNING(Category(),
                    "%s: JexAbaTransportCcReceived called for TransportCC when "
                    "transportCcPacketsTracked == 0",
                    Name(aba));
    JexCriticalSectionLeave(&aba->lock);
    return false;
  }
  bool lossFound = false;
  const int64_t time = WalkTransportCc(
      aba, f, [&](JexSendTrackerEntry* e, const JexRtcpTransportCcResult* r, uint16_t sequence,
                  int64_t arrival) {
        if (!r->received) return;
        JEX_LOG_RECEIVED(Category(),
                         "%s: transport-cc seq %u (%u): %zu byte %s packet sent %ld.%ld, "
                         "received %ld.%ld. refTime %d, delta %d",
                         Name(aba), sequence, e->sessionSequence, (size_t)e->size,
                         MediaName(e->mediaType), (long)(e->sendTime / kSecond),
                         (long)(e->sendTime % kSecond), (long)(arrival / kSecond),
                         (long)(arrival % kSecond), (int)f->referenceTime, (int)r->delta);
        ReportedPacket(aba, e, arrival, roundTripTime, r->deltaPresent != 0, &lossFound);
      });
  DoSendSideAba(aba, Now(), lossFound, time,
                roundTripTime < kFeedbackIntervalCap ? roundTripTime : kFeedbackIntervalCap,
                measured);
  JexCriticalSectionLeave(&aba->lock);
  return true;
}

bool JexAbaMeasureTransportCc(JexAba* aba, const JexRtcpRtpfbTransportCc* f,
                              JexAbaHopMeasure* m) {
  JexCriticalSectionEnter(&aba->lock);
  const int32_t type = aba->feedbackType;
  if (type == JEX_ABA_FEEDBACK_TransportCc || type == JEX_ABA_FEEDBACK_Ccfb ||
      aba->transportCc.size == 0) {
    JexCriticalSectionLeave(&aba->lock);
    return false;
  }
  bool any = false;
  const uint32_t lostBefore = m->lost;
  (void)WalkTransportCc(aba, f, [&](JexSendTrackerEntry* e, const JexRtcpTransportCcResult* r,
                                    uint16_t, int64_t time) {
    e->reported = 1;
    const bool none = m->received == 0 && m->lost == 0;
    if (none || e->sendTime < m->firstSend) m->firstSend = e->sendTime;
    if (none || e->sendTime > m->lastSend) m->lastSend = e->sendTime;
    if (!r->received) {
      ++m->lost;
      m->lostBytes += e->size;
      return;
    }
    any = true;
    ++m->received;
    m->bytes += e->size;
    const bool first = m->received == 1;
    if (first || time < m->firstArrival) m->firstArrival = time;
    if (first || time > m->lastArrival) m->lastArrival = time;
    if (first || time - e->sendTime < m->leastDelay) m->leastDelay = time - e->sendTime;
  });
  JexCriticalSectionLeave(&aba->lock);
  return any || m->lost > lostBefore;
}

void JexAbaRestartHopMeasure(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  const int32_t type = aba->feedbackType;
  if (type != JEX_ABA_FEEDBACK_TransportCc && type != JEX_ABA_FEEDBACK_Ccfb) {
    // Taken for reported, as the answers the old path gave would be.
    for (JexSizeT i = 0; i < aba->transportCc.size; ++i) {
      JexSendTrackerEntry* e = &aba->transportCc.entries[i];
      if (e->valid) e->reported = 1;
    }
  }
  JexCriticalSectionLeave(&aba->lock);
}

JexSendTracker* JexAbaGetCcfbTracker(JexAba* aba, uint32_t ssrc) {
  JexAbaCcfbNode* n = CcfbFind(aba, ssrc);
  return n != nullptr ? &n->tracker : nullptr;
}

uint32_t JexAbaGetLocalRate(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t rate = aba->active ? aba->localRate : JEX_ABA_RATE_UNSET;
  JexCriticalSectionLeave(&aba->lock);
  return rate;
}

void JexAbaSetLocalRate(JexAba* aba, uint32_t rate) {
  JexCriticalSectionEnter(&aba->lock);
  aba->localRate = rate;
  JexCriticalSectionLeave(&aba->lock);
}

uint32_t JexAbaGetRemoteRate(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t rate = aba->receiveActive ? aba->remoteRate : JEX_ABA_RATE_UNSET;
  JexCriticalSectionLeave(&aba->lock);
  return rate;
}

uint32_t JexAbaReportedLoss(JexAba* aba, uint32_t fractionLost, uint32_t limit, uint32_t sentRate,
                            uint32_t floor, int64_t time) {
  return ReportedLoss(aba, fractionLost, limit, sentRate, 0, floor, time);
}

uint32_t JexAbaReportedLossAtWantedRate(JexAba* aba, uint32_t fractionLost, uint32_t limit,
                                        uint32_t sentRate, uint32_t wantedRate, uint32_t floor,
                                        int64_t time) {
  return ReportedLoss(aba, fractionLost, limit, sentRate, wantedRate, floor, time);
}

void JexAbaReportedRoundTrip(JexAba* aba, int64_t roundTrip, int64_t time) {
  JexCriticalSectionEnter(&aba->lock);
  if (aba->active) JexAbaLossBasedRateSetRoundTrip(&aba->lossBased, roundTrip, time);
  JexCriticalSectionLeave(&aba->lock);
}

void JexAbaCapLossRun(JexAba* aba, uint32_t most) {
  JexCriticalSectionEnter(&aba->lock);
  if (aba->active) JexAbaLossBasedRateCapRun(&aba->lossBased, most);
  JexCriticalSectionLeave(&aba->lock);
}

uint32_t JexAbaGetLossBasedRate(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t rate = aba->active ? aba->lossBased.rate : JEX_ABA_RATE_UNSET;
  JexCriticalSectionLeave(&aba->lock);
  return rate;
}

int64_t JexAbaGetRoundTripTime(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  int64_t rtt = aba->roundTripTime;
  JexCriticalSectionLeave(&aba->lock);
  return rtt;
}

int64_t JexAbaGetFeedbackRoundTrip(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  int64_t rtt = aba->feedbackRoundTrip;
  JexCriticalSectionLeave(&aba->lock);
  return rtt;
}

int64_t JexAbaGetQueuingDelay(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  int64_t delay = JexDelayBasedRateGetQueuingDelay(&aba->receiveDelayBased);
  JexCriticalSectionLeave(&aba->lock);
  return delay;
}

uint32_t JexAbaGetReceiveDelayBasedRate(JexAba* aba) {
  JexCriticalSectionEnter(&aba->lock);
  uint32_t rate = JexDelayBasedRateGet(&aba->receiveDelayBased);
  JexCriticalSectionLeave(&aba->lock);
  return rate;
}

void JexAbaSetRoundTripTime(JexAba* aba, int64_t roundTripTime) {
  JexCriticalSectionEnter(&aba->lock);
  aba->roundTripTime = roundTripTime;
  JexCriticalSectionLeave(&aba->lock);
}

}  // extern "C"
