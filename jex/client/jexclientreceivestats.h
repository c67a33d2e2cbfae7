// Reception figures of one received RTP stream, kept by its client
// receiver: expected, received, lost (as the wire left it and after
// retransmission and FEC repaired it), duplicated and reordered packets
// from the primary SSRC's sequence numbers, and the interarrival jitter
// from RTP timestamps and arrival times.
//
// Model. The receiver calls JexClientReceiveTrackerPrimary for every packet
// of the primary SSRC as it arrives and JexClientReceiveTrackerRepaired for
// every packet rebuilt from an RTX or FEC packet, both under its own lock;
// the tracker has no lock of its own. Sequence numbers are extended to 32
// bits as RFC 3550 A.1 does (a jump of more than 3000 ahead or 100 behind
// restarts the numbering once two packets in a row agree); the jitter is
// the smoothed estimate of RFC 3550 A.8, in RTP timestamp units, over
// primary packets in order. Which numbers arrived is remembered over the
// last JEX_CLIENT_RECEIVE_WINDOW numbers: a packet older than that counts
// as received but cannot be told from a duplicate.
#ifndef JEX_CLIENT_JEXCLIENTRECEIVESTATS_H
#define JEX_CLIENT_JEXCLIENTRECEIVESTATS_H

#include <stdint.h>

#define JEX_CLIENT_RECEIVE_WINDOW 2048u

struct JexClientReceiveTracker {
  bool started;
  uint32_t baseSequence;     // extended number of the first packet
  uint32_t highestSequence;  // extended highest number seen
  uint32_t pendingRestart;   // a far number seen once; UINT32_MAX none
  uint64_t primaryReceived;  // distinct numbers that arrived on the primary SSRC
  uint64_t repaired;         // distinct numbers rebuilt from RTX (retransmission)
  uint64_t repairedFec;      // distinct numbers rebuilt from FEC
  uint64_t duplicates;       // numbers that arrived again
  uint64_t reordered;        // primary packets that arrived after a higher number
  uint64_t expectedPrior;    // numbers expected before the numbering last restarted
  uint64_t resets;           // times the numbering restarted
  // Interarrival jitter (RFC 3550 A.8) x 16, RTP units, and the last transit.
  uint64_t jitter16;
  int64_t lastTransit;
  bool hasTransit;
  uint32_t clockRate;  // of the last packet that fed the jitter; 0 none
  // A ring over the last JEX_CLIENT_RECEIVE_WINDOW numbers: bit
  // x % JEX_CLIENT_RECEIVE_WINDOW set, extended number x arrived (primary
  // or repaired).
  uint64_t seen[JEX_CLIENT_RECEIVE_WINDOW / 64];
};

// What the tracker says about a stream, read at one moment.
struct JexClientReceiveFigures {
  uint64_t expected;        // highest - base + 1 (0 before any packet)
  uint64_t lostOnWire;      // expected numbers that did not arrive on the primary SSRC
  uint64_t lostAfterRepair; // expected numbers neither received nor repaired
  uint64_t repaired, repairedFec, duplicates, reordered;
  uint64_t jitterNs;        // interarrival jitter, ns (0 without clock rate)
  uint32_t jitterRtp;       // interarrival jitter, RTP units
};

extern "C" {

void JexClientReceiveTrackerReset(JexClientReceiveTracker* t);
// A primary packet: its sequence number, RTP timestamp, the stream's clock
// rate (0 when unknown: no jitter) and its arrival time (monotonic ns).
void JexClientReceiveTrackerPrimary(JexClientReceiveTracker* t, uint16_t sequenceNumber,
                                    uint32_t rtpTimestamp, uint32_t clockRate, int64_t arrival);
// A packet rebuilt from RTX (fec false) or FEC (fec true); a number the
// tracker already has, or one before its window, changes nothing.
void JexClientReceiveTrackerRepaired(JexClientReceiveTracker* t, uint16_t sequenceNumber,
                                     bool fec);
void JexClientReceiveTrackerGetFigures(const JexClientReceiveTracker* t,
                                       JexClientReceiveFigures* out);

}  // extern "C"

#endif  // JEX_CLIENT_JEXCLIENTRECEIVESTATS_H
