// The client receiver: one remote media stream (one SSRC) of a media
// session, with its decoder, RTX and ULPFEC recovery, NACK and intra
// requests, audio energy ranking, elapsed and presentation times and the
// stream's statistics.
//
// Model. The session builds a receiver per stream of a registered remote
// source (jexclientmediasessionsources.cpp) and gives it every RTP packet
// routed to the stream, the secondary SSRC's RTX and FEC packets included,
// on the connection's socket thread. The first primary packet of a payload
// type creates the decoder from the session's codec registry; a packet of
// another payload type replaces it; secondary packets never create one.
// Decoded frames come back on the decoder's thread through the receiver's
// owner operations and reach the session's onProcessMedia slot.
//
// Locks: the receiver's own lock (recursive) guards its state; decoder
// calls and listener calls run without it, holding a use of the decoder.
// The receiver takes no session lock while it holds its own.
#ifndef JEX_CLIENT_JEXCLIENTRECEIVER_H
#define JEX_CLIENT_JEXCLIENTRECEIVER_H

#include <vector>

#include "jex/client/jexclientavsync.h"
#include "jex/client/jexclientmediasession.h"
#include "jex/client/jexclientreceivestats.h"
#include "jex/mediapayload/jexulpfecreceiver.h"
#include "jex/rateshaper/jexframetracker.h"
#include "jex/rateshaper/jexratetracker.h"

#define JEX_CLIENT_RECEIVER_NO_PAYLOAD_TYPE 257u
#define JEX_CLIENT_RECEIVER_FEC_WINDOW 256

// A stream's statistics, copied out by JexClientReceiverGetStats.
struct JexClientStreamStats {
  JexSourceStream stream;  // the stream the receiver serves
  JexSharedPtr codec;      // the current decoder's codec; an empty codec without one
  uint64_t bytesReceived;  // payload, header and padding bytes of every packet
  uint64_t payloadBytesReceived;
  uint64_t packetsReceived;
  uint64_t decoderCounter0, decoderCounter1, decoderCounter2;  // added to by the decoder
  uint64_t intraRequestsSent;
  uint64_t nacksSent;
  uint64_t newNacksRequested;
  uint64_t nackTrackerState;  // NACKed packets the RTCP session tracks for the stream
  uint64_t frameRate;         // distinct RTP timestamps in the last second
  uint64_t decodedRate, decodedRateNotInterpolated;
  uint64_t mediaRate, mediaRateNotInterpolated;
  uint64_t packetRate;
  uint64_t bitRate;  // every packet as 8 x (payload + header + padding) + 224
  uint64_t frameWidth, frameHeight;
  uint64_t decoderTotal2, decoderTotal1;
  uint64_t fecRecovered;
  uint32_t nackWindowUsed;
  // The primary SSRC's reception (jexclientreceivestats.h): numbers
  // expected, lost as they left the wire and still lost after RTX and FEC
  // repaired what they could, repaired by RTX, arrived twice, arrived
  // after a higher number; the interarrival jitter in ns and RTP units.
  uint64_t packetsExpected, packetsLost, packetsLostAfterRepair;
  uint64_t packetsRetransmitted, packetsDuplicated, packetsReordered;
  uint64_t jitterNs;
  uint32_t jitterRtp;
  // The smoothed round trip of the receiving connection's RTCP session, ns;
  // INT64_MAX while it knows none.
  int64_t roundTripTime;
  // The spatial layers decoded in the last displayed picture and the
  // temporal layers of its stream, as a layered decoder named them; 0
  // until one did (and again after the decoder is dropped).
  uint32_t spatialLayers, temporalLayers;
};

#define JEX_CLIENT_RECEIVER_HELD_NACKS 32

struct JexClientDecodeReport;  // jexclientreceiver.cpp

// The receiver's own state beside the owner record of jexcodecplugin.h.
struct JexClientReceiverState {
  JexCriticalSection lock;  // recursive
  JexClientStreamStats stats;
  JexFrameTracker frameCounter;
  JexRateTracker decodedRate, decodedRateNotInterpolated, mediaRate, mediaRateNotInterpolated,
      packetRate, bitRate;
  JexEnergyRankerCandidate energyCandidate;
  JexUlpFecReceiver fecReceiver;
  void* decoder;  // a decoder plug-in object with one use, or null
  uint32_t decoderPayloadType;
  bool creatingDecoder;
  // Packets dropped for want of a decoder (a payload type the connection
  // does not list, a decoder that could not be made, secondary packets
  // before primary ones): the first of each payload type is logged, the
  // rest only counted, and the count logged at the end, so that a peer
  // sending such a stream cannot fill the log.
  uint32_t undecodableLogged[4];  // one bit per payload type 0-127
  uint64_t undecodable;
  uint32_t rtxPayloadType, fecPayloadType;  // 257 = none
  int64_t senderReportTime;                 // ns since 1970; INT64_MAX none
  uint32_t senderReportRtp;
  // A sender report whose time disagrees with the stream's mapping by more
  // than a jump is refused; a second one that agrees with it (the sender's
  // clock did move) is taken. The refused report's time (INT64_MAX none)
  // and RTP timestamp, how many were refused, whether that was logged.
  int64_t refusedReportTime;
  uint32_t refusedReportRtp;
  uint64_t reportsRefused;
  bool refusedReportLogged;
  // Audio: the frames held back for the participant's video
  // (jexclientavsync.h); made with the first decoded audio frame (a video
  // stream, or one never shown, holds none of its 5 KB). Null until then.
  JexClientAudioSyncLine* syncLine;
  bool lastSpeech, energyFromExtension;
  int64_t rankTime;  // when the rank last changed; INT64_MAX after a report
  int32_t lastRank;
  // The primary stream's sequence numbers seen: the first (the earliest, when
  // an older one came late) and the highest, and how many numbers lie from
  // the first to the highest (at most 65535). A NACK never names a number
  // before the first: those packets were sent before this receiver existed.
  bool sequenceSeen;
  uint16_t firstSequence, highestSequence;
  uint32_t sequenceSpan;
  JexClientReceiveTracker receiveTracker;
  // The client's shared video decode pool offered to the decoders; null:
  // each video decoder decodes on a dispatcher thread of its own.
  JexThreadPool* decodePool;
  // Whether the connection's answer takes NACKs, as the packets' connection
  // says (atomic: the decoders read it under their own locks): the receiver
  // asks for no lost packet where it does not, and says so once.
  bool nackTaken;
  bool nackRefusalLogged;
  // The session's round trip (ns, INT64_MAX none) as last read, and when
  // (atomic both): a decoder's repair takes it where the receiving
  // connection measured none.
  int64_t sessionRoundTrip;
  int64_t sessionRoundTripAt;
  // NACKs held while the stream's FEC may still rebuild the packet (FEC
  // came in the last second, and no FEC packet so far covered the packet's
  // number): each waits until a FEC packet covers it or a short time has
  // passed, looked at as packets arrive and as requests are made, and is
  // sent unless the packet came or was rebuilt meanwhile. The sender would
  // otherwise resend what the FEC following the frame's packets rebuilds.
  // A number is held once: asked again (a decoder's retry, a round trip
  // later), it goes at once, since at a stream's end no packet comes to
  // end a wait.
  int64_t fecSeenAt;            // ns of the last FEC packet; 0 none
  uint16_t fecCoveredUpTo;      // the highest number a FEC packet covered
  struct JexClientHeldNack {
    uint16_t sequenceNumber;
    int64_t until;  // ns
  } heldNacks[JEX_CLIENT_RECEIVER_HELD_NACKS];
  uint32_t heldNackCount;
  bool heldAny;       // heldUpTo is set
  uint16_t heldUpTo;  // the highest number ever held
  // A video decoder as the session's resource manager knows it (null
  // without one, or without an enabled manager): each decoded picture's
  // decode time, size and age drops reach the manager through it, so that
  // a receiver whose decoding falls behind asks for less.
  JexClientDecodeReport* decodeReport;
};

// The owner operations every receiver of a media session serves its decoders.
extern const JexDecoderHost JexClientSessionReceiverOps;

extern "C" {

// Builds the receiver's state; false (nothing held) when something cannot
// be built. The session's registry calls it for every new receiver.
bool JexClientReceiverConstructState(JexClientReceiver* receiver);
// Drops the decoder (listeners told) and frees the state; the last release
// of the receiver calls it.
void JexClientReceiverDestructState(JexClientReceiver* receiver);
// Offers the decoders a shared video decode pool (null withdraws it); the
// pool must outlive every decoder the receiver creates after the call.
void JexClientReceiverSetDecodePool(JexClientReceiver* receiver, JexThreadPool* pool);
// False when the name cannot be stored.
bool JexClientReceiverSetName(JexClientReceiver* receiver, const char* name);

// One RTP packet of the stream (primary or secondary SSRC) with its map
// ("#PKT" holds the payload).
void JexClientReceiverReceivePacket(JexClientReceiver* receiver, JexMediaConnection* connection,
                                    const JexRtpPacket* packet, const JexMediaPayload* map);
// The decoder for a packet with a use taken, created for a new primary
// payload type; null (logged) when none can be had.
void* JexClientReceiverGetDecoder(JexClientReceiver* receiver, JexMediaConnection* connection,
                                  uint32_t payloadType, bool secondary);
// Whether sequence number n lies before the first packet of the primary
// stream the receiver saw (true, too, before any packet came).
bool JexClientReceiverPrecedesFirstPacket(JexClientReceiver* receiver, uint16_t n);
// The FEC receiver rebuilt a lost packet: its NACK is cleared and the
// decoder gets it.
void JexClientReceiverOnFecRecovered(JexUlpFecReceiver* fecReceiver, void* receiver,
                                     const JexRtpPacket* packet, const JexDataBuffer* payload);
// The decoder plug-in the session's codec registry holds for codec (its
// context in *context); null when none.
const void* JexClientReceiverFindDecoderPlugIn(JexClientReceiver* receiver,
                                               const JexSharedPtr* codec, void** context);
// query on the current decoder, held with a use; 0 without decoder.
uint32_t JexClientReceiverCallDecoder(JexClientReceiver* receiver, uint32_t (*query)(void* decoder));
void JexClientReceiverProcessSenderReport(JexClientReceiver* receiver, uint64_t ntpTimestamp,
                                          uint32_t rtpTimestamp);

// Decoder host functions.
void JexClientReceiverProcessMedia(JexClientReceiver* receiver, JexSharedPtr* frame,
                                   bool isVideo);
// The receiver's own requests (the decoders reach them through the owner
// operations, JexClientReceiverSendFir and its companions in
// jexcodecplugin.h). SendNack_ is false when the request cannot be made
// (a request held for the stream's FEC counts as made), ClearNack_ when
// none was pending; a held request is pending.
void JexClientReceiverSendFir_(JexClientReceiver* receiver);
void JexClientReceiverClearFir_(JexClientReceiver* receiver);
bool JexClientReceiverSendNack_(JexClientReceiver* receiver, uint16_t sequenceNumber);
bool JexClientReceiverClearNack_(JexClientReceiver* receiver, uint16_t sequenceNumber);
bool JexClientReceiverIsNackPending(JexClientReceiver* receiver, uint16_t sequenceNumber);
// INT64_MAX without a sender report or a decoder.
int64_t JexClientReceiverGetPresentationTime(JexClientReceiver* receiver, uint32_t rtpTimestamp);
void JexClientReceiverOnFrameDecoded(JexClientReceiver* receiver, bool interpolated);
void JexClientReceiverAddDecoderCount(JexClientReceiver* receiver, uint32_t index, uint64_t n);

// Figures.
uint32_t JexClientReceiverGetFrameRate(JexClientReceiver* receiver);
uint32_t JexClientReceiverGetDecodeCost(JexClientReceiver* receiver);
// Fills *stats (the caller destructs it with JexClientStreamStatsDestruct).
bool JexClientReceiverGetStats(JexClientReceiver* receiver, JexClientStreamStats* stats);
void JexClientStreamStatsDestruct(JexClientStreamStats* stats);
// The decoder's nominal and preferred bit rates; 0 without decoder.
uint32_t JexClientReceiverGetDecoderFigure1(JexClientReceiver* receiver);
uint32_t JexClientReceiverGetDecoderFigure2(JexClientReceiver* receiver);
// Asks the decoder what a format would cost in bit rates (its
// GetBitRatesForFormat slot); false, out untouched, without a decoder or
// when the decoder does not answer such questions.
bool JexClientReceiverConfigureDecoder(JexClientReceiver* receiver, const JexCodecFormat* config,
                                       JexCodecBitRates* out);

// ---- The session's receive statistics and decoder queries

// The statistics of the first stream of the remote source that has a
// receiver (stall warnings logged); false (out untouched) when the source
// is unknown or none of its streams has a receiver.
bool JexClientMediaSessionGetClientReceiveStats(JexClientMediaSession* session,
                                                const JexString* sourceId,
                                                JexClientStreamStats* out);
// One record per stream with a receiver; out is emptied first. False for an
// unknown source. The caller destructs the records.
bool JexClientMediaSessionGetClientReceiveStatsPerRunnel(JexClientMediaSession* session,
                                                         const JexString* sourceId,
                                                         std::vector<JexClientStreamStats>* out);
// The decoder question of JexClientReceiverConfigureDecoder, put to the
// first stream of the remote source that has a receiver; false when the
// source is unknown, no stream has a receiver, or the decoder cannot answer.
bool JexClientMediaSessionConfigureDecoder(JexClientMediaSession* session,
                                           const JexString* sourceId,
                                           const JexCodecFormat* config, JexCodecBitRates* out);
// The average non-zero decode cost over the remote video sources; 0 when none.
uint32_t JexClientMediaSessionGetAverageDecoderLoad(JexClientMediaSession* session);
// Sums of the decoders' nominal and preferred bit rates over the remote
// sources of a type (the first stream with a receiver each).
uint32_t JexClientMediaSessionSumDecoderNominalBitRate(JexClientMediaSession* session,
                                                       int32_t sourceType);
uint32_t JexClientMediaSessionSumDecoderPreferredBitRate(JexClientMediaSession* session,
                                                         int32_t sourceType);
// A receiver became the loudest speaker: the owner hears of it unless the
// same speaker was the last one reported.
void JexClientMediaSessionReportLoudestSpeaker(JexClientMediaSession* session, int32_t speaker,
                                               void* ownerHandle);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTRECEIVER_H
