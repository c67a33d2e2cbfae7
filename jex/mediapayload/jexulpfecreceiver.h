// ULPFEC receiver: keeps a window of the recent media packets of one source
// and the FEC packets that cannot be used yet, and rebuilds a lost packet as
// soon as a FEC packet protects exactly one missing packet.
//
// The owner (one receiver of the client engine) feeds every received media
// and FEC packet of the stream and serialises the calls; there is no lock.
// Recovered packets are delivered through the callback, on the caller's
// thread, and then stored as if received, which may complete further FEC
// packets; recovery runs as a loop, not as recursion, so its depth does not
// grow with the window.
//
// Bounds: the window holds a power-of-two number of slots up to 32768, so
// that every sequence number of the window has a slot of its own; a FEC
// payload is parsed within its bounds (jexulpfecrtp.h). A rebuilt packet
// is delivered only when its timestamp lies between those of the nearest
// packets received around it: XOR has no check of its own, and a FEC
// packet over packets other than the ones received (renumbered on the way)
// rebuilds garbage.
#ifndef JEX_MEDIAPAYLOAD_JEXULPFECRECEIVER_H
#define JEX_MEDIAPAYLOAD_JEXULPFECRECEIVER_H

#include "jex/mediapayload/jexulpfecrtp.h"

#define JEX_ULPFEC_RECEIVER_MAX_WINDOW 32768

struct JexUlpFecReceiver;

// A recovered packet: header and payload (sharing the FEC packet's block).
typedef void (*JexUlpFecReceiverRecovered)(JexUlpFecReceiver* receiver, void* user,
                                           const JexRtpPacket* header,
                                           const JexDataBuffer* payload);

struct JexUlpFecReceiverSlot {
  uint8_t present;
  JexRtpPacket header;
  JexDataBuffer payload;
  JexVector<JexSharedPtr> waiting;  // FEC packets that wait for this number
};

struct JexUlpFecReceiver {
  JexAllocator* allocator;
  JexUlpFecReceiverSlot* slots;  // slot s mod N serves sequence number s; null until the first packet
  JexSizeT windowSize;           // N
  uint8_t started;
  uint16_t newest;
  uint32_t mediaSsrc;
  JexUlpFecReceiverRecovered recovered;
  void* user;
  uint32_t recoveredCount;
  // Rebuilt packets not delivered: their timestamp did not lie between
  // those of the nearest packets received before and after them (a FEC
  // packet of other packets than these, as a middlebox that renumbers a
  // stream gives).
  uint32_t refusedCount;
};

extern "C" {

// Null (logged) for a window size that is not 0 or a power of two up to
// 32768. A window of 0 stores nothing; the window's slots are made with the
// first packet, so that a stream that never uses FEC holds none.
JexUlpFecReceiver* JexUlpFecReceiverConstruct(JexUlpFecReceiver* receiver, uint32_t mediaSsrc,
                                              JexSizeT windowSize,
                                              JexUlpFecReceiverRecovered recovered, void* user,
                                              JexAllocator* allocator);
void JexUlpFecReceiverDestruct(JexUlpFecReceiver* receiver);
// A FEC payload of the stream. False (logged) when it is malformed,
// protects nothing, or memory runs out; true when it was used, kept or
// deliberately ignored.
bool JexUlpFecReceiverFecPacketReceived(JexUlpFecReceiver* receiver,
                                        const JexDataBuffer* payload);
// A media packet of the stream. False only when it cannot be stored for
// lack of memory.
bool JexUlpFecReceiverMediaPacketReceived(JexUlpFecReceiver* receiver, const JexRtpPacket* header,
                                          const JexDataBuffer* payload);

}  // extern "C"

#endif
