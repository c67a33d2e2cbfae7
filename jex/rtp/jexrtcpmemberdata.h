// RTCP member data: one record per synchronisation source of an RTCP
// session, a local member for each SSRC this endpoint sends and a remote
// member for each SSRC it receives, with the operations that fill SRs,
// report blocks and SDES chunks, keep the reception statistics of RFC 3550
// and measure round-trip times.
//
// Lifecycle: the RTCP session creates a local member (with its SR tracker)
// the first time it sends with a new SSRC and a remote member the first
// time a packet or report arrives from a new SSRC; it gives a remote member
// its NACK and arrival trackers when that feedback is negotiated and
// destructs members when their sources leave. Members have no lock: every
// operation runs under the RTCP session's lock. Times are monotonic ns
// (INT64_MAX = none); NTP values are 64-bit NTP timestamps.
#ifndef JEX_RTP_JEXRTCPMEMBERDATA_H
#define JEX_RTP_JEXRTCPMEMBERDATA_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexarrivaltracker.h"
#include "jex/rtp/jexnacktracker.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/rtp/jexrtppacket.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexRtcpSentSr {
  uint32_t middle;  // NTP >> 16, the value a receiver echoes as LSR
  uint64_t ntp;
  JexTime sendTime;
};

// SRs sent in the last 10 seconds, oldest first. Lookups by middle bits
// walk this short list: it never holds more than the SRs of 10 seconds.
struct JexRtcpLocalMemberSrTracker {
  JexVector<JexRtcpSentSr> sent;
};

struct JexRtcpLocalMember {
  uint32_t ssrc;
  uint32_t clockRate;
  uint32_t packetCount;
  uint32_t octetCount;
  uint64_t recentNtp;  // 0 = none
  uint32_t recentRtp;
  JexTime associationTime;  // INT64_MAX = none
  JexVector<JexRtcpSdesItem> sdesItems;
  JexString byeReason;
  JexString pendingReportExtension;  // a multiple of 4 octets
  JexRtcpLocalMemberSrTracker srTracker;
  bool sentSinceLastSr;
  bool leaving;
};

struct JexRtcpRemoteMember {
  uint32_t ssrc;
  uint32_t clockRate;
  uint64_t lastSrNtp;         // 0 = none
  JexTime lastSrArrival;      // INT64_MAX = none
  JexTime baseTime;           // zero of the arrival clock used for jitter
  JexTime roundTripEstimate;  // 8 x smoothed RTT; INT64_MAX = none
  uint32_t cycles;
  uint32_t baseSequence;
  uint32_t badSequence;  // 65537 = none
  uint32_t received;
  uint32_t expectedPrior;
  uint32_t receivedPrior;
  int32_t transit;
  uint32_t jitter;  // 16 x interarrival jitter
  uint16_t maxSequence;
  JexString cname;
  JexNackTracker nackTracker;
  bool hasNackTracker;
  JexArrivalTracker arrivalTracker;
  bool hasArrivalTracker;
  bool heardSinceLastReport;
  bool firOutstanding;        // its key frame is awaited
  uint8_t firSequenceNumber;  // of the request awaited (kept by its repetitions)
  JexTime firRequestTime;     // when a request last went out; INT64_MAX = not yet
  bool showOutstanding;
  uint8_t showSequenceNumber;
  uint8_t layerRefreshSequenceNumber;
  bool pliOutstanding;
  uint32_t lastFractionLost;  // 32 fractional bits
  JexTime lastHeard;          // last RTP or RTCP from this source (the RTCP session's)
};

// Local member
JexRtcpLocalMember* JexRtcpLocalMemberConstruct(JexRtcpLocalMember* member, uint32_t ssrc,
                                                JexAllocator* allocator);
JexRtcpLocalMember* JexRtcpLocalMemberConstructCopy(JexRtcpLocalMember* member,
                                                    const JexRtcpLocalMember* other);
void JexRtcpLocalMemberDestruct(JexRtcpLocalMember* member);
// Accounts one sent packet; sampleTime is Unix ns, INT64_MAX when unknown.
void JexRtcpLocalMemberUpdateFromRtp(JexRtcpLocalMember* member, const JexRtpPacket* packet,
                                     JexSizeT payloadLength, uint32_t clockRate, JexTime sampleTime,
                                     JexTime now);
bool JexRtcpLocalMemberPopulateSr(JexRtcpLocalMember* member, JexRtcpPacket* sr, JexTime now);
bool JexRtcpLocalMemberPopulateRr(JexRtcpLocalMember* member, JexRtcpPacket* rr);
JexTime JexRtcpLocalMemberCalculateRoundTripTime(const JexRtcpLocalMember* member, uint32_t lsr,
                                                 uint32_t dlsr, JexTime now);
const JexString* JexRtcpLocalMemberGetSdesItem(const JexRtcpLocalMember* member, uint8_t kind);
bool JexRtcpLocalMemberSetSdesItem(JexRtcpLocalMember* member, uint8_t kind, const char* text,
                                   bool* changed);
bool JexRtcpLocalMemberPopulateSdes(const JexRtcpLocalMember* member, JexRtcpPacket* sdes);
// Fills chunk index of the SDES record with the member's items (its CNAME
// alone with cnameOnly): a chunk already there is refilled in place, index
// equal to the chunk count appends one. False when index is beyond that,
// the member has no such item, or memory runs out.
bool JexRtcpLocalMemberRefillSdes(const JexRtcpLocalMember* member, JexRtcpPacket* sdes,
                                  JexSizeT index, bool cnameOnly);
bool JexRtcpLocalMemberPopulateMinimalSdes(const JexRtcpLocalMember* member, JexRtcpPacket* sdes);
JexRtcpLocalMemberSrTracker* JexRtcpLocalMemberSrTrackerConstruct(
    JexRtcpLocalMemberSrTracker* tracker, JexAllocator* allocator);
void JexRtcpLocalMemberSrTrackerDestruct(JexRtcpLocalMemberSrTracker* tracker);
bool JexRtcpLocalMemberSrTrackerAddSr(JexRtcpLocalMemberSrTracker* tracker, uint64_t ntp,
                                      JexTime sendTime);

// Remote member
JexRtcpRemoteMember* JexRtcpRemoteMemberConstruct(JexRtcpRemoteMember* member, uint32_t ssrc,
                                                  uint32_t clockRate, JexAllocator* allocator);
JexRtcpRemoteMember* JexRtcpRemoteMemberConstructCopy(JexRtcpRemoteMember* member,
                                                      const JexRtcpRemoteMember* other);
void JexRtcpRemoteMemberDestruct(JexRtcpRemoteMember* member);
bool JexRtcpRemoteMemberRtpReceived(JexRtcpRemoteMember* member, const JexRtpPacket* packet,
                                    const JexDataBuffer* payload, uint32_t clockRate,
                                    const JexTransportReceiveTime* receiveTime, JexTime arrival);
bool JexRtcpRemoteMemberPopulateReportBlock(JexRtcpRemoteMember* member, JexRtcpReportBlock* block,
                                            JexTime now);
bool JexRtcpRemoteMemberSetCname(JexRtcpRemoteMember* member, const JexString* text, bool* changed,
                                 JexString* previous);
void JexRtcpRemoteMemberUpdateRoundTripTime(JexRtcpRemoteMember* member, JexTime rtt);

// RTP timestamp units elapsed over ns at clockRate, without overflow for
// any session length.
uint64_t JexRtcpRtpUnits(uint32_t clockRate, JexTime ns);

#endif
