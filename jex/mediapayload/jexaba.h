// Automatic bandwidth adjustment: how many bits per second a media session
// may send, estimated from the service's own feedback and from standard
// congestion-control feedback.
//
// One estimator belongs to each media session of the client engine, which
// builds it, feeds it received RTP packets and RTCP feedback and reads its
// result; the session's media connections hold a pointer to it, size its
// packet histories, advance its sequence counters and report every sent
// packet to it. Receive side (modes 0 to 3): received packets are measured
// (delay difference, loss events) and, at most once per min(round trip,
// 500 ms) or at once on a new loss event, the remote rate is computed and
// handed to the owner's feedback callback to be sent to the peer. Send side:
// ABA feedback runs through the same algorithm with the peer's
// measurements; in modes 4 (CCFB) and 5 (transport-cc) the sender matches
// the peer's reports with its own send records and measures itself.
//
// Threads: inputs arrive from the RTP receive path, the RTCP receive path
// and the senders. One recursive lock guards everything; the feedback
// callback runs with it released.
#ifndef JEX_MEDIAPAYLOAD_JEXABA_H
#define JEX_MEDIAPAYLOAD_JEXABA_H

#include "jex/mediapayload/jexabaalgorithm.h"
#include "jex/mediapayload/jexdelaybasedrate.h"
#include "jex/mediapayload/jexdelaydifftracker.h"
#include "jex/mediapayload/jexlosseventtracker.h"
#include "jex/mediapayload/jexsendtracker.h"
#include "jex/os/jexmutex.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexstring.h"

enum JexAbaFeedbackType {
  JEX_ABA_FEEDBACK_OldAbafb = 0,
  JEX_ABA_FEEDBACK_Abafb = 1,
  JEX_ABA_FEEDBACK_Albr = 2,
  JEX_ABA_FEEDBACK_Remb = 3,
  JEX_ABA_FEEDBACK_Ccfb = 4,
  JEX_ABA_FEEDBACK_TransportCc = 5,
};

#define JEX_ABA_RATE_UNSET 0xFFFFFFFFu
#define JEX_ABA_DEFAULT_RATE 100000000u

// Sends the estimate to the peer: older ABA feedback, ABAFB, ALBR or REMB
// by the feedback type. Called without the estimator's lock.
typedef void (*JexAbaFeedbackCallback)(void* context, uint32_t timestamp, uint32_t holdTime,
                                       uint32_t receivedRate, uint32_t lossEventRate,
                                       uint32_t abaRate, int32_t averageDelayDifferenceUs,
                                       uint32_t averageArrivalDifferenceUs, int32_t feedbackType);

// Unwrapping of a 24- or 32-bit serial time value.
struct JexAbaTimeBase {
  uint32_t last;
  int32_t wraps;
  uint32_t lastSender;
  uint8_t initialised;
};

struct JexAbaCcfbNode;

// A debug line that could come with every packet, spaced out: one a second
// at most, unless what it says changed, with the count of those held back.
struct JexAbaLogSpacing {
  int64_t lastAt;  // when the last one was logged; 0 = never
  uint32_t held;   // lines left out since
};

struct JexAba {
  JexAllocator* allocator;
  JexCriticalSection lock;
  uint32_t localRate;   // bits/s; JEX_ABA_RATE_UNSET
  uint32_t remoteRate;  // bits/s; JEX_ABA_RATE_UNSET
  uint8_t active;
  uint8_t receiveActive;
  int64_t lastFeedbackTime;
  uint8_t sendMeasured;  // a reported packet's arrival measured since the mode began
  uint8_t sendDecided;   // the send side decided the local rate since the mode began
  JexDelayDiffTracker delayDiff;
  JexAbaAlgorithm receiveAlgorithm;
  JexAbaAlgorithm sendAlgorithm;
  int64_t roundTripTime;     // ns
  int64_t feedbackRoundTrip;  // ns: the last ABA feedback's; 0 none
  uint32_t sessionSequence;  // 24 bits used
  uint16_t transportWideSequence;
  uint8_t firstEstimate;
  JexLossEventTracker loss;
  JexRateTracker receiveRate;       // delivered bits rebuilt from reports
  JexSendTracker transportCc;       // by transport-wide sequence number
  JexAbaTimeBase transportCcBase;   // 24-bit reference times
  JexSizeT ccfbPacketsTracked;
  JexAbaCcfbNode** ccfbBuckets;     // SSRC -> send tracker, chained
  JexSizeT ccfbBucketCount;
  JexSizeT ccfbCount;
  JexAbaTimeBase ccfbBase;          // 32-bit report timestamps
  int64_t startTime;                // 0 = none yet
  uint8_t starting;
  int32_t feedbackType;             // JexAbaFeedbackType
  JexString name;
  JexAbaFeedbackCallback callback;
  void* context;
  uint8_t debug;
  JexString receiveFileName;
  JexString sendFileName;
  JexAbaLossBasedRate lossBased;    // from the receivers' report blocks
  // The delay-based rate: of what this side receives (reported to the
  // peer as the ABA rate, or REMB), and of what it sends as the peer's
  // transport-wide or CCFB reports tell it (the local rate in modes 4, 5).
  JexDelayBasedRate receiveDelayBased;
  JexDelayBasedRate sendDelayBased;
  JexRateTracker pathRate;          // every received packet's bits over 500 ms, when given
  uint32_t reportedRate;            // the ABA rate last handed to the callback; 0 = none
  JexAbaLogSpacing decisionLine;    // "ABA Feedback sent ...": a decision per feedback
  JexAbaLogSpacing delayBasedLine;  // the reported delay-based rate, with what it said last:
  int32_t delayBasedLineUsage;      //   the usage, and the SSRCs of the delays and the trend
  uint32_t delayBasedLineSsrcs[2];
};

extern "C" {

// Null, nothing left behind, when something cannot be built (also when a
// debug file cannot be opened).
JexAba* JexAbaConstruct(JexAba* aba, JexAbaFeedbackCallback callback, const char* name,
                        const char* debugFolder, bool debug, void* context,
                        JexAllocator* allocator);
void JexAbaDestruct(JexAba* aba);
bool JexAbaReset(JexAba* aba);

bool JexAbaSetFeedbackType(JexAba* aba, int32_t type);
// The same mid-call: a change of mode starts the new mode's measurements
// afresh (the old mode's delays and loss events are of other packets, and
// in mode 5 only packets sent from now on are matched with the reports)
// and keeps the rates decided; with startRate non-zero (a change
// mid-call), a change to mode 4 or 5 starts the send side's delay-based
// rate there, so that the estimate takes up where the session is instead
// of at the first start, and ends the first second's warm-up.
bool JexAbaChangeFeedbackType(JexAba* aba, int32_t type, uint32_t startRate);
// Whether the send side (modes 4, 5) has decided the local rate from the
// peer's reports since the mode began: until then the local rate holds
// only what the senders announced.
bool JexAbaSendSideDecided(JexAba* aba);
int32_t JexAbaGetFeedbackType(JexAba* aba);
const char* JexAbaGetFeedbackTypeName(int32_t type);
bool JexAbaSetTransportCcPacketsTracked(JexAba* aba, JexSizeT count);
bool JexAbaSetCcfbPacketsTracked(JexAba* aba, JexSizeT count);
// The transport-wide send records kept (0 = none: mode 5 cannot work).
JexSizeT JexAbaGetTransportCcPacketsTracked(JexAba* aba);
// The latest transport-wide number given to a packet (*latest) and, when
// it is past `after`, when the packet numbered after `after` was sent
// (*at, ns; INT64_MAX when no record of it is kept or none was sent since).
void JexAbaGetSentAfter(JexAba* aba, uint16_t after, uint16_t* latest, int64_t* at);

// The media connection's counters, advanced under the lock.
uint32_t JexAbaNextSessionSequence(JexAba* aba);
uint16_t JexAbaNextTransportWideSequence(JexAba* aba);

// A sent packet in mode 4 or 5, or one with a transport-wide number in
// another mode once the transport-wide records are sized (the next hop's
// answers measure the path: JexAbaMeasureTransportCc); false otherwise,
// without a tracker or when the tracker refuses the number.
bool JexAbaRtpPacketSent(JexAba* aba, const JexRtpPacket* packet, const JexDataBuffer* payload,
                         const uint16_t* transportWideSequence, int32_t mediaType,
                         int32_t precedence);
// The same for every packet a media connection sends with a transport-wide
// number, and for all in modes 4 and 5: in modes 0 to 3 one the records do
// not take (none sized) is left out without an error, under the one entry
// of the lock that records it.
bool JexAbaRtpPacketSentIfTracked(JexAba* aba, const JexRtpPacket* packet,
                                  const JexDataBuffer* payload,
                                  const uint16_t* transportWideSequence, int32_t mediaType,
                                  int32_t precedence);
// Every received RTP packet (modes 0 to 3). tfrc {round trip us, send time
// us}, sessionSequence and absSendTime may be null; roundTripTime INT64_MAX
// when unknown.
void JexAbaRtpPacketReceived(JexAba* aba, const uint32_t* tfrc, const uint32_t* sessionSequence,
                             const uint32_t* absSendTime, int64_t arrivalTime,
                             uint32_t receivedRate, const JexTransportReceiveTime* receiveTime,
                             int32_t mediaType, int64_t roundTripTime);
// The same with the packet's SSRC and its bits on the wire (0 when
// unknown): streams of different senders are measured apart, and what
// arrives of all of them is the path's rate.
void JexAbaRtpPacketArrived(JexAba* aba, uint32_t ssrc, uint64_t bits, const uint32_t* tfrc,
                            const uint32_t* sessionSequence, const uint32_t* absSendTime,
                            int64_t arrivalTime, uint32_t receivedRate,
                            const JexTransportReceiveTime* receiveTime, int32_t mediaType,
                            int64_t roundTripTime);
// The peer's ABA rate (its delay-based estimate of what it receives)
// becomes the local rate; without one (0 or the unset default) the send
// side's algorithm decides on the peer's measurements.
bool JexAbaFeedbackReceived(JexAba* aba, const JexRtcpPsfbAfbAbafb* feedback);
bool JexAbaOldFeedbackReceived(JexAba* aba, const JexRtcpRtpfbOldAbafb* feedback);
bool JexAbaCcfbReceived(JexAba* aba, const JexRtcpRtpfbCcfb* feedback, int64_t roundTripTime);
bool JexAbaTransportCcReceived(JexAba* aba, const JexRtcpRtpfbTransportCc* feedback,
                               int64_t roundTripTime);

// What the next hop's transport-wide feedback tells of the path to it
// while the estimate works from another kind (modes 0 to 3), over the
// recorded packets it reports for the first time: those that arrived and
// their bytes, those lost and theirs (IP and UDP headers included), the
// span of the sending of them all on this side's clock and of the
// arrivals on the hop's, and the least of the arrivals less their sending
// (a one-way delay with the clocks' offset in it). Zeroed by the caller;
// a packet's figures are added to what it holds.
struct JexAbaHopMeasure {
  uint32_t received, lost;
  uint64_t bytes, lostBytes;
  int64_t firstSend, lastSend;        // ns; of every packet reported
  int64_t firstArrival, lastArrival;  // ns
  int64_t leastDelay;                 // ns
};

// Adds what one transport-wide feedback reports to *m, each recorded
// packet once; false when it reports none (also in modes 4 and 5, whose
// estimate reads the feedback itself, and without records).
bool JexAbaMeasureTransportCc(JexAba* aba, const JexRtcpRtpfbTransportCc* feedback,
                              JexAbaHopMeasure* m);

// The path to the next hop changed (another ICE pair or generation, a
// relay): the answers to what was sent before tell of the old path, and
// JexAbaMeasureTransportCc leaves them out, measuring only the packets
// recorded from now on. Nothing changes in modes 4 and 5.
void JexAbaRestartHopMeasure(JexAba* aba);

// The CCFB send tracker of a sending SSRC, or null (caller holds the lock
// or owns the estimator exclusively).
JexSendTracker* JexAbaGetCcfbTracker(JexAba* aba, uint32_t ssrc);

uint32_t JexAbaGetLocalRate(JexAba* aba);
void JexAbaSetLocalRate(JexAba* aba, uint32_t rate);
uint32_t JexAbaGetRemoteRate(JexAba* aba);
// The loss-based side of the send estimate (see jexabaalgorithm.h): one
// report of fractionLost (of 256) at time, with limit the lowest of the
// other estimates (JEX_ABA_RATE_UNSET when none), sentRate what the
// session sends (0 when unknown) and floor the least a fall leaves. Returns
// the loss-based rate, JEX_ABA_RATE_UNSET while it limits nothing.
uint32_t JexAbaReportedLoss(JexAba* aba, uint32_t fractionLost, uint32_t limit, uint32_t sentRate,
                            uint32_t floor, int64_t time);
// The same while the session sends less than it would (at its start rate
// before the peer's first feedback, and while what it sends still climbs
// from there just after): wantedRate is what its senders could use, and
// sentRate the same figure before the feedback. A run of loss that begins
// at this report counts from wantedRate only while the other estimates
// confirm that the path carries half of it (jexabaalgorithm.h).
uint32_t JexAbaReportedLossAtWantedRate(JexAba* aba, uint32_t fractionLost, uint32_t limit,
                                        uint32_t sentRate, uint32_t wantedRate, uint32_t floor,
                                        int64_t time);
// The path's round trip (ns) as measured at time, for the loss-based side
// (JexAbaLossBasedRateSetRoundTrip).
void JexAbaReportedRoundTrip(JexAba* aba, int64_t roundTrip, int64_t time);
// The loss-based side's run of loss counts from `most` at the highest
// (JexAbaLossBasedRateCapRun).
void JexAbaCapLossRun(JexAba* aba, uint32_t most);
uint32_t JexAbaGetLossBasedRate(JexAba* aba);
int64_t JexAbaGetRoundTripTime(JexAba* aba);
// The round trip the peer's last ABA feedback measured (its hold time
// taken out: what the packets waited on the path counts), ns; 0 before any.
int64_t JexAbaGetFeedbackRoundTrip(JexAba* aba);
// The queuing delay of what this side receives, ns (0 before the first
// timed packet); the delay-based rate it reports (0 = none yet).
int64_t JexAbaGetQueuingDelay(JexAba* aba);
uint32_t JexAbaGetReceiveDelayBasedRate(JexAba* aba);
void JexAbaSetRoundTripTime(JexAba* aba, int64_t roundTripTime);

}  // extern "C"

#endif
