// JexRtcpSession: the RTCP half of one media stream. It keeps the local
// members (SSRCs this endpoint sends from) and the remote members (SSRCs
// heard), decides when RTCP goes out, builds compound packets and hands
// them to the owner's send operation, takes in received RTCP and carries
// the feedback requests of the media layer (FIR, NACK, congestion reports,
// the service's own application-layer feedback).
//
// Lifecycle: the owner (the RTP session) constructs it with its main lock,
// a send operation and a timer manager, starts it once connectivity is
// reached, stops it, and destructs it after stopping. Two timers (regular
// reports and feedback) run on the owner's timer manager; the session has
// no thread of its own.
//
// Locks, in this order: the RTCP guard, then the owner's main lock (a
// recursive critical section). The RTCP guard is the session's own: timer
// callbacks and received RTCP take it for reading without blocking and drop
// their event when that fails or when RTCP is stopped. Stopping waits on
// this guard for events in flight and stops the two timers, and nothing
// else: a stop (bandwidth 0, lost keys, a closed second ICE component) never
// silences the owner's RTP reception; starting reopens RTCP reception. The send
// operation and the local-source-removed notification run with the lock
// held; the packet-received operation runs with neither held, on a copy of
// the received compound that no other thread touches.
#ifndef JEX_RTP_JEXRTCPSESSION_H
#define JEX_RTP_JEXRTCPSESSION_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jextimer.h"
#include "jex/os/jextimermanager.h"
#include "jex/rtp/jexarrivaltracker.h"
#include "jex/rtp/jexrtcpmemberdata.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexrandomlcg.h"

struct JexRtcpSession;

typedef void (*JexRtcpSessionSendFunc)(JexRtcpSession* session, const JexString* packet);
typedef void (*JexRtcpSessionPacketReceivedFunc)(JexRtcpSession* session,
                                                 const JexRtcpPacket* packet);
typedef void (*JexRtcpSessionSourceRemovedFunc)(JexRtcpSession* session, uint32_t ssrc);

// Most one-shot feedback records that wait for the next compound; beyond
// it the oldest older-style ABA record gives way, or the new record is
// refused.
#define JEX_RTCP_MAX_PENDING_FEEDBACK 128

// Most remote members a session keeps. A source beyond it is refused
// (logged once until a member leaves), so that a spray of random SSRCs
// cannot grow memory and the per-report work without bound; members not
// heard for five report intervals time out.
#define JEX_RTCP_MAX_REMOTE_MEMBERS 512
// Remote members are timed out after this many deterministic report
// intervals without RTP or RTCP from them; the interval counts as at least
// 5 s here even when the regular interval is shorter.
#define JEX_RTCP_MEMBER_TIMEOUT_INTERVALS 5

// The key-frame requests a peer negotiated (a mask): a stream whose key
// frame is awaited is asked with PLI where "nack pli" was kept, else with
// FIR where "ccm fir" was, else not at all.
#define JEX_RTCP_KEY_FRAME_PLI 1u
#define JEX_RTCP_KEY_FRAME_FIR 2u
// The shortest time between two requests for one stream's key frame; a
// longer round trip to that stream's sender lengthens it to the round trip.
#define JEX_RTCP_KEY_FRAME_REQUEST_INTERVAL 200000000

struct JexRtcpSession {
  JexCriticalSection* lock;  // the owner's main lock
  JexRwLock guard;           // the RTCP guard (see above)
  bool guardClosed;          // RTCP events dropped until the next start
  JexRtcpSessionSendFunc send;
  JexRtcpSessionPacketReceivedFunc packetReceived;
  JexRtcpSessionSourceRemovedFunc localSourceRemoved;
  JexRtcpSessionSourceRemovedFunc remoteSourceRemoved;
  JexTimerManager* timerManager;
  void* owner;
  uint32_t localReceiverSsrc;
  bool localReceiverChosen;
  JexString name;
  JexTimer regularTimer;
  JexTimer feedbackTimer;
  JexTime smoothedRtt;        // x 8; INT64_MAX = none
  uint64_t sessionBandwidth;  // bit/s
  uint64_t averageSize;       // x 16, octets with overhead
  JexTime regularInterval;
  uint64_t random;  // 48-bit LCG state
  JexTime lastRegularTime;
  JexTime nextRegularTime;
  JexTime previousLatticeTime;
  JexTime nextFeedbackTime;
  JexRtcpPacketVector compound;
  // The compound feedback packets are built in, apart from the regular one
  // so that each keeps the records (and their storage) it refills.
  JexRtcpPacketVector feedbackCompound;
  JexRtcpPacketVector received;
  JexString networkBuffer;
  uint32_t overhead;
  JexRtcpPacketVector pending;
  // Feedback records already sent, kept with their storage (results,
  // source lists) for the next record of their kind, so that steady
  // feedback allocates nothing; at most JEX_RTCP_SPARE_RECORDS.
  JexRtcpPacketVector spare;
  // Where the pending records begin in the compound being sent.
  JexSizeT pendingStart;
  // Records a regular compound is built in, kept with their storage so that
  // steady reports allocate nothing: the sender or receiver report, and the
  // SDES packet being filled (its chunks beyond those in use are kept from
  // earlier builds).
  JexRtcpPacket buildSr;
  JexRtcpPacket buildRr;
  JexRtcpPacket buildSdes;
  // The owner's copy of a received compound, refilled in place; lent to one
  // reception at a time (deliveryBusy), another meanwhile makes its own.
  JexRtcpPacketVector delivery;
  bool deliveryBusy;
  JexVector<JexRtcpLocalMember*> localMembers;    // in insertion order
  JexVector<JexRtcpRemoteMember*> remoteMembers;  // in insertion order
  // SSRC (as int32_t) -> JexRtcpRemoteMember*: the lookup of the table above.
  JexUnorderedMap<int32_t, JexVoidPtr> remoteIndex;
  bool remoteRefusalLogged;  // the table is full and a refusal was logged
  uint32_t profile;
  bool reducedSize;
  JexArrivalTracker transportTracker;
  uint32_t transportCcMediaSsrc;
  uint8_t transportCcCount;
  // When the last transport-wide answer was built: the next one waits
  // JEX_RTCP_TRANSPORT_FEEDBACK_INTERVAL after it, so that one answer
  // covers the arrivals of that time, as a browser batches its own.
  JexTime lastTransportFeedback;
  bool started;
  bool regularPostponed;
  // A call's first round trip: until the first sender report and the first
  // echo of a remote one went out (or earlyUntil), the regular timer wakes
  // every 100 ms and sends them as soon as they are due.
  JexTime earlyUntil;
  bool earlyWakeArmed;  // the regular timer is set to a wake before nextRegularTime
  bool earlySrSent, earlyEchoSent, remoteSrHeard;
  // Early feedback: a new key-frame request or a NACK after a gap leaves
  // in a compound of its own at once (dithered where more than two take
  // part), once between two scheduled compounds (regular reports and the
  // feedback slots); allowEarly is cleared by that early compound and set
  // again by the next scheduled one. earlyArmed: the feedback timer is set
  // for the early compound.
  bool allowEarly;
  bool earlyArmed;
  uint64_t ccfbCapacity;
  uint64_t firCount;           // remote members whose key frame is awaited
  uint32_t keyFrameRequests;   // JEX_RTCP_KEY_FRAME_* mask; FIR until the owner sets it
  bool keyFrameSilenceLogged;  // a request with nothing negotiated was logged
  uint64_t nackCount;
  uint64_t arrivalCount;
  // Received compounds refused because a record in them does not hold what
  // it names; the first is logged as a warning, the rest only counted, so
  // that a peer sending them steadily cannot flood the log.
  uint64_t refusedCompounds;
  JexAllocator* allocator;
};

JexRtcpSession* JexRtcpSessionConstruct(JexRtcpSession* session, uint32_t profile, uint32_t mode,
                                        JexRtcpSessionSendFunc send,
                                        JexRtcpSessionPacketReceivedFunc packetReceived,
                                        JexRtcpSessionSourceRemovedFunc localSourceRemoved,
                                        JexRtcpSessionSourceRemovedFunc remoteSourceRemoved,
                                        JexTimerManager* timerManager, JexTime regularInterval,
                                        bool reducedSize, uint64_t sessionBandwidth,
                                        const char* name, void* owner, JexCriticalSection* lock,
                                        JexAllocator* allocator);
void JexRtcpSessionDestruct(JexRtcpSession* session);

bool JexRtcpSessionSetSessionBandwidth(JexRtcpSession* session, uint64_t bandwidth);
bool JexRtcpSessionStartRtcp(JexRtcpSession* session);
bool JexRtcpSessionStopRtcp(JexRtcpSession* session);
bool JexRtcpSessionSetLocalReceiver(JexRtcpSession* session, uint32_t ssrc);
bool JexRtcpSessionSetLocalMemberSdesItem(JexRtcpSession* session, uint32_t ssrc, uint8_t type,
                                          const char* text);
bool JexRtcpSessionRemoveLocalMember(JexRtcpSession* session, uint32_t ssrc, const char* reason);
bool JexRtcpSessionRemoveAllLocalMembers(JexRtcpSession* session, const char* reason);
void JexRtcpSessionRtpSent(JexRtcpSession* session, const JexRtpPacket* packet, const void* payload,
                           JexSizeT payloadLength, JexTime sampleTime, uint32_t clockRate);
bool JexRtcpSessionRtpReceived(JexRtcpSession* session, const JexRtpPacket* packet,
                               const JexDataBuffer* payload, uint32_t clockRate,
                               const JexTransportReceiveTime* receiveTime, JexTime arrival);
JexSizeT JexRtcpSessionGetLocalMemberCount(JexRtcpSession* session);
bool JexRtcpSessionGetLocalReceiverSsrc(JexRtcpSession* session, uint32_t* ssrc);

// Reception
void JexRtcpSessionRtcpReceived(JexRtcpSession* session, const JexDataBuffer* bytes,
                                const void* sourceAddress,
                                const JexTransportReceiveTime* receiveTime);

// Feedback
// Sets what a key-frame request goes out as (JEX_RTCP_KEY_FRAME_* mask, 0 =
// nothing is sent: the request is still held, so that the owner does not
// repeat it).
void JexRtcpSessionSetKeyFrameRequests(JexRtcpSession* session, uint32_t kinds);
// Marks the source's key frame awaited until JexRtcpSessionClearFir: a
// request goes out at once in an early compound (or, when one went out
// since the last scheduled compound, in the next one) and is repeated at
// most every max(round trip, JEX_RTCP_KEY_FRAME_REQUEST_INTERVAL) while it
// stays awaited. A new request takes the next FIR sequence number; a repetition,
// or a call while the key frame is already awaited, keeps it. False on
// profile 1 or when the member cannot be added.
bool JexRtcpSessionSendFir(JexRtcpSession* session, uint32_t ssrc);
bool JexRtcpSessionClearFir(JexRtcpSession* session, uint32_t ssrc);
bool JexRtcpSessionIsFirPending(JexRtcpSession* session, uint32_t ssrc);
bool JexRtcpSessionSendNack(JexRtcpSession* session, uint32_t ssrc, uint16_t sequenceNumber);
bool JexRtcpSessionClearNack(JexRtcpSession* session, uint32_t ssrc, uint16_t sequenceNumber);
bool JexRtcpSessionSetNackTracking(JexRtcpSession* session, uint32_t ssrc, uint64_t size);
bool JexRtcpSessionIsPacketNacked(JexRtcpSession* session, uint32_t ssrc, uint16_t sequenceNumber);
uint32_t JexRtcpSessionGetLossFraction(JexRtcpSession* session, uint32_t ssrc);
uint64_t JexRtcpSessionGetNackedPacketCount(JexRtcpSession* session, uint32_t ssrc);
// Received compounds refused as malformed since the session was made.
uint64_t JexRtcpSessionGetRefusedCompoundCount(JexRtcpSession* session);
bool JexRtcpSessionClearFeedback(JexRtcpSession* session, uint32_t ssrc);
bool JexRtcpSessionSetArrivalTracking(JexRtcpSession* session, uint64_t capacity);
bool JexRtcpSessionTransportSeqReceived(JexRtcpSession* session, uint32_t mediaSsrc,
                                        uint16_t sequenceNumber,
                                        const JexTransportReceiveTime* receiveTime);
bool JexRtcpSessionSendAbaFeedback(JexRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                   uint32_t rate, uint32_t loss, uint32_t abaRate,
                                   int32_t averageDelayDifference,
                                   uint32_t averageArrivalDifference);
bool JexRtcpSessionSendOldAbaFeedback(JexRtcpSession* session, uint32_t timestamp, uint32_t delay,
                                      uint32_t rate, uint32_t loss, uint32_t bandwidth);
bool JexRtcpSessionSendAvailableLinkBitrate(JexRtcpSession* session, uint32_t bitrate);
bool JexRtcpSessionSendRemoteEstimatedBitrate(JexRtcpSession* session, float bitrate,
                                              const JexVector<uint32_t>* ssrcs);
// The same for n sources in an array.
bool JexRtcpSessionSendRemoteEstimatedBitrateFor(JexRtcpSession* session, float bitrate,
                                                 const uint32_t* ssrcs, JexSizeT n);

#endif
