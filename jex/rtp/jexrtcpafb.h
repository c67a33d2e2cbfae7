// Constructors and operations of the congestion-control feedback kinds
// (CCFB, transport-wide feedback, the older ABA feedback) and of the
// application-layer feedback kinds (PSFB FMT 15). The records themselves
// are declared with every other kind in jexrtcppacket.h; the same lifecycle
// and bounds apply. Delay stamps are nanoseconds of the monotonic clock.
#ifndef JEX_RTP_JEXRTCPAFB_H
#define JEX_RTP_JEXRTCPAFB_H

#include "jex/rtp/jexrtcppacket.h"

// The middle 32 bits of the NTP timestamp of t (ns since 1970-01-01).
uint32_t JexRtcpNtpMiddle(JexTime t);

JexRtcpPacket* JexRtcpRtpfbCcfbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc, JexTime t,
                                         JexAllocator* allocator);
// A new empty block for ssrc, or null when the block vector cannot grow.
JexRtcpCcfbBlock* JexRtcpRtpfbCcfbAddBlock(JexRtcpPacket* packet, uint32_t ssrc);
// Appends one metric; false, unchanged, when the number is not the next one.
bool JexRtcpRtpfbCcfbAddReport(JexRtcpCcfbBlock* block, uint16_t sequenceNumber, bool received,
                               uint8_t ecn, uint16_t ato);

JexRtcpPacket* JexRtcpRtpfbTransportCcConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, uint8_t feedbackCount,
                                                JexAllocator* allocator);
// Makes a transport-wide feedback record (one constructed earlier, of this
// kind) a new empty one, keeping the storage of its results.
JexRtcpPacket* JexRtcpRtpfbTransportCcRefill(JexRtcpPacket* packet, uint32_t senderSsrc,
                                             uint32_t mediaSsrc, uint8_t feedbackCount);
// Appends one result (t INT64_MAX when the arrival time is unknown); false,
// unchanged, when the delta is out of range or the vector cannot grow.
bool JexRtcpRtpfbTransportCcAddPacket(JexRtcpPacket* packet, bool received, uint16_t sequenceNumber,
                                      JexTime t);
JexSizeT JexRtcpRtpfbTransportCcGetPacketLength(const JexRtcpPacket* packet);
JexSizeT JexRtcpRtpfbTransportCcGetRemainingPackets(const JexRtcpPacket* packet, JexSizeT budget);

JexRtcpPacket* JexRtcpRtpfbOldAbafbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                             uint32_t timestamp, uint32_t delay, uint32_t rate,
                                             uint32_t loss, uint32_t bandwidth);
JexRtcpPacket* JexRtcpRtpfbOldAbafbConstructTimed(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                  uint32_t timestamp, JexTime sendStamp,
                                                  uint32_t rate, uint32_t loss, uint32_t bandwidth);
uint32_t JexRtcpRtpfbOldAbafbGetDelay(const JexRtcpPacket* packet);

JexRtcpPacket* JexRtcpPsfbAfbAbafbConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                            uint32_t timestamp, uint32_t delay, uint32_t rate,
                                            uint32_t loss, uint32_t abaRate,
                                            int32_t averageDelayDifference,
                                            uint32_t averageArrivalDifference);
JexRtcpPacket* JexRtcpPsfbAfbAbafbConstructTimed(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                 uint32_t timestamp, JexTime sendStamp,
                                                 uint32_t rate, uint32_t loss, uint32_t abaRate,
                                                 int32_t averageDelayDifference,
                                                 uint32_t averageArrivalDifference);
uint32_t JexRtcpPsfbAfbAbafbGetDelay(const JexRtcpPacket* packet);
bool JexRtcpPsfbAfbAbafbWritePacket(const JexRtcpPacket* packet, JexString* output, bool padding);

JexRtcpPacket* JexRtcpPsfbAfbAlbrConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           uint32_t bitrate);
// Fills a REMB record (one constructed earlier, of this kind) with a new
// estimate for n sources, keeping the storage of its source list; null,
// the record as it was, on the bounds of JexRtcpPsfbAfbRembConstruct or when
// the list cannot grow.
JexRtcpPacket* JexRtcpPsfbAfbRembRefill(JexRtcpPacket* packet, uint32_t senderSsrc, float bitrate,
                                        const uint32_t* ssrcs, JexSizeT n);
JexRtcpPacket* JexRtcpPsfbAfbShowConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           uint32_t mediaSsrc, uint8_t sequenceNumber,
                                           JexAllocator* allocator);
JexRtcpPacket* JexRtcpPsfbAfbShowAckConstruct(JexRtcpPacket* packet, uint32_t mediaSourceSsrc,
                                              uint32_t showSenderSsrc, uint8_t sequenceNumber);
JexRtcpPacket* JexRtcpPsfbAfbEntryListConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                                uint32_t mediaSsrc, JexAllocator* allocator);
bool JexRtcpPsfbAfbEntryListAdd(JexRtcpPacket* packet, uint32_t word, uint8_t firstCode,
                                uint8_t secondCode, const void* data, JexSizeT length);
// Null when the list has not 1-255 SSRCs, the bitrate is negative, not
// finite or too large to encode, or the list cannot be copied.
JexRtcpPacket* JexRtcpPsfbAfbRembConstruct(JexRtcpPacket* packet, uint32_t senderSsrc,
                                           float bitrate, const JexVector<uint32_t>* ssrcs,
                                           JexAllocator* allocator);

uint32_t JexRtcpPsfbAfbGetSubtype(const JexString* input, JexSizeT start, JexSizeT end);
const JexRtcpPacketClass* JexRtcpPsfbAfbGetClass(const JexRtcpPacket* packet);

#endif
