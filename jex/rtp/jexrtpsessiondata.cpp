// The RTP session's packet paths: receive entries, RTP/RTCP demultiplexing,
// RTP parsing and hand-over, and the RTP, RTCP and protected-packet sends.
#include <stdio.h>
#include <string.h>

#include "jex/ice/jexicechecks.h"
#include "jex/os/jexgregoriantime.h"
#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexrtpsession.h"
#include "jex/rtp/jexrtpsession_impl.h"
#include "jex/rtp/jexrtppcap.h"
#include "jex/transport/jexsocketengine.h"
#include "jex/utils/jexstr.h"

namespace {

char Flag(bool b) { return b ? 'T' : 'F'; }

// Never waits: the exchange returns the old value, so 0 means this caller now owns the flag and
// must call Give, while 1 means someone else has it and nothing changed. The acquire here pairs
// with the release in Give, so a new holder sees everything the previous holder wrote to the
// guarded record.
bool TryTake(uint8_t* busy) { return __atomic_exchange_n(busy, 1, __ATOMIC_ACQUIRE) == 0; }
void Give(uint8_t* busy) { __atomic_store_n(busy, 0, __ATOMIC_RELEASE); }

// The receive-time record of a socket-layer packet: the wake-up before the
// pass as reference, the first trigger (else the callback start) as arrival,
// and the datagram's own arrival when the reader stamped one.
const JexTransportReceiveTime* ReceiveTimeOf(const JexSocketPacketInfo* info,
                                             JexTransportReceiveTime* out) {
  // Without packet info there is no time record at all, and the null travels down to the packet
  // handlers, which then treat the arrival time as unknown.
  if (info == nullptr) return nullptr;
  out->reference = info->previousWaitReturn;
  // Both 0 and INT64_MAX count as "no trigger recorded"; either one falls back to the callback
  // start.
  out->arrival = info->firstTrigger != 0 && info->firstTrigger != INT64_MAX ? info->firstTrigger
                                                                            : info->callbackStart;
  out->datagramArrival = info->datagramArrival;
  return out;
}

// The rule that separates RTCP from RTP on a shared path (RFC 5761 section 4).
bool IsRtcp(bool rtcpPath, bool muxAllowed, const uint8_t* data, JexSizeT length) {
  // With muxing allowed, a second byte of 200 lies within 192 to 223 and means RTCP, while payload
  // type 96 gives 96, or 224 with the marker bit, and stays RTP. On the RTCP path every packet is
  // RTCP whatever its bytes, and a packet shorter than two bytes on the RTP path goes to the RTP
  // parser.
  return rtcpPath || (muxAllowed && length >= 2 && data[1] >= 192 && data[1] <= 223);
}

// Hands a packet in the clear to the running capture, between the local
// address of the component that carries it and the remote address (the
// packet's source when received, else the path's destination).
void Capture(JexRtpSession* s, bool rtcp, bool sent, const JexTransportAddress* source,
             const JexSocketBuffer* buffers, JexSizeT count) {
  // Reached both with and without the main lock: the RTCP send holds it, the RTP send has already
  // left it. The lock taken further down is therefore a second entry for some callers and depends
  // on the lock being recursive.
  if (!JexRtpPcapIsActive()) return;
  // Muxed RTCP travels on the RTP component, so it counts as component 1; only unmuxed RTCP is
  // component 2.
  uint32_t component = rtcp && !s->rtcpMuxInUse ? 2 : 1;
  // Both addresses start zeroed. If a lookup below fails, the packet is still written, with that
  // address left at zero.
  JexSocketAddress local = {}, remote = {};
  JexTransportAddress a;
  if (JexRtpSessionGetLocalAddress(s, component, &a)) {
    local = a.socketAddress;
    JexTransportAddressDestruct(&a);
  }
  if (source != nullptr) {
    remote = source->socketAddress;
  } else if (s->usesIce) {
    if (JexIceMediaStreamGetSelectedRemoteAddress(&s->ice, component, nullptr, &a)) {
      remote = a.socketAddress;
      JexTransportAddressDestruct(&a);
    }
  } else {
    // The path's connection is read and used under the main lock, so it cannot be exchanged by
    // another holder of the lock between the null check and the call.
    JexCriticalSectionEnter(&s->lock);
    JexTransportConnection c = component == 2 ? s->rtcpPath.connection : s->rtpPath.connection;
    if (c != nullptr && (*c)->getRemoteAddress != nullptr && (*c)->getRemoteAddress(c, &a)) {
      remote = a.socketAddress;
      JexTransportAddressDestruct(&a);
    }
    JexCriticalSectionLeave(&s->lock);
  }
  // The capture receives direction only through the order of the addresses: sender first, receiver
  // second.
  if (sent)
    JexRtpPcapWrite(&local, &remote, buffers, count);
  else
    JexRtpPcapWrite(&remote, &local, buffers, count);
}

void ReceiveDatagram(JexRtpSession* s, const uint8_t* data, JexSizeT length, uint32_t component,
                     const JexTransportAddress* source, const JexTransportReceiveTime* rt);
void ProcessRtpPacket(JexRtpSession* s, const JexDataBuffer* buffer,
                      const JexTransportAddress* source, const JexTransportReceiveTime* rt);
void ProcessRtcpPacket(JexRtpSession* s, const JexDataBuffer* buffer,
                       const JexTransportAddress* source, const JexTransportReceiveTime* rt);

// Hands one whole packet on: to the crypto session when there is one, else
// by the demultiplexing rule.
void Dispatch(JexRtpSession* s, const JexDataBuffer* buffer, uint32_t component,
              const JexTransportAddress* source, const JexTransportReceiveTime* rt) {
  // The lock covers just the reading of the two fields. It is left before the packet is handed on,
  // because the handlers below end in callbacks of the owner, which must not run under it.
  JexCriticalSectionEnter(&s->lock);
  JexCryptoSession* crypto = s->cryptoSession;
  bool muxAllowed = s->rtcpMuxAllowed;
  JexCriticalSectionLeave(&s->lock);
  if (crypto != nullptr) {
    // The crypto session gets the packet before any RTP/RTCP decision, together with its
    // component. What it decrypts returns through JexRtpSessionDeliverRtp or
    // JexRtpSessionDeliverRtcp, so the choice between the two handlers is made there and not by
    // IsRtcp here.
    crypto->ops->receive(crypto, buffer, component, source, rt);
    return;
  }
  if (IsRtcp(component == 2, muxAllowed, buffer->data, buffer->length))
    ProcessRtcpPacket(s, buffer, source, rt);
  else
    ProcessRtpPacket(s, buffer, source, rt);
}

// Parses and accounts for the packet under the main lock, then calls the owner with only the guard
// held. The receive entries already hold the guard when they get here, so this Enter nests inside
// theirs and each needs its own Leave or Exit.
void ProcessRtpPacket(JexRtpSession* s, const JexDataBuffer* buffer,
                      const JexTransportAddress* source, const JexTransportReceiveTime* rt) {
  if (!JexRtpSessionEnter(s)) return;
  if (JexRtpPcapIsActive()) {
    JexSocketBuffer b = {buffer->data, buffer->length};
    Capture(s, false, false, source, &b, 1);
  }
  // INT64_MAX stands for an unknown arrival time. The clock is read in its place only when a rate
  // tracker needs a real value, and that value then also serves the parser and the RTCP
  // statistics.
  JexTime arrival = rt != nullptr ? rt->arrival : INT64_MAX;
  if (s->receiveRate.tracker != nullptr) {
    if (arrival == INT64_MAX) arrival = JexTimeGetCurrentMonotonicTime();
    // The rate is counted in bits, with a fixed 224 bits (28 bytes) added for each packet: a
    // 100-byte packet counts as 800 + 224 = 1024 bits.
    s->receiveRate.update(s->receiveRate.tracker, 8 * (uint64_t)buffer->length + 224, arrival);
  }
  // The scratch record serves one packet at a time; a packet that arrives on
  // another thread meanwhile gets a record of its own.
  JexRtpPacket own;
  JexRtpPacket* packet = &s->receivePacket;
  // The flag stays taken until the owner's callback has returned, since the callback reads the
  // record after the main lock is left. A packet arriving meanwhile, even one delivered from
  // inside that callback, finds it busy and uses its own record.
  bool scratch = TryTake(&s->receiveBusy);
  if (!scratch) {
    JexRtpPacketConstruct(&own, s->allocator);
    packet = &own;
  }
  JexDataBuffer payload;
  JexDataBufferConstructDefault(&payload);
  if (!JexRtpPacketParse(packet, buffer, arrival, &payload)) {
    JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Malformed RTP", JexRtpSessionName(s));
    JexRtpSessionLeave(s);
    if (scratch) {
      JexDataBufferDestruct(&packet->extension);
      Give(&s->receiveBusy);
    } else {
      JexRtpPacketDestruct(&own);
    }
    return;
  }
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexRtpLogCategory))
    JEX_LOG_RECEIVED(JexRtpLogCategory,
                     "%s: RTP received {padding=%c extension=%c marker=%c payload=%u seq#=%u "
                     "timestamp=%u ssrc=%u length=%u}",
                     JexRtpSessionName(s), Flag(packet->paddingCount != 0),
                     Flag(packet->extensionFlag), Flag(packet->marker),
                     (unsigned)packet->payloadType, (unsigned)packet->sequenceNumber,
                     (unsigned)packet->timestamp, (unsigned)packet->ssrc, (unsigned)buffer->length);
  // The mask keeps the index within 0 to 127. A rate of 0 means none was set for this payload
  // type; that is only warned about, and the packet still goes to the RTCP session and the owner.
  uint32_t clockRate = s->receiveClockRates[packet->payloadType & 127];
  if (clockRate == 0)
    JEX_LOG_WARNING(JexRtpLogCategory,
                    "%s: No RTP sample rate specified for payload type %d received",
                    JexRtpSessionName(s), (int)packet->payloadType);
  // The RTCP session must see the packet before the owner does, because its verdict is an argument
  // of the owner's callback. It runs under the main lock, which also protects its member state.
  bool verdict = JexRtcpSessionRtpReceived(&s->rtcp, packet, &payload, clockRate, rt, arrival);
  // Copied while the lock is held, so the null check and the call below use the same pointer even
  // if the owner replaces the callback in between.
  JexRtpSessionRtpReceivedFunc callback = s->rtpReceived;
  JexCriticalSectionLeave(&s->lock);
  // The guard stays held: Stop returns only after this callback did.
  if (callback != nullptr) callback(s, packet, &payload, verdict, source, rt);
  JexDataBufferDestruct(&payload);
  if (scratch) {
    // The scratch record lets go of the datagram's block, which the next
    // datagram then reuses.
    JexDataBufferDestruct(&packet->extension);
    // Given back last: as soon as the flag is clear another thread may overwrite the record, so
    // its extension has to be released before this.
    Give(&s->receiveBusy);
  } else
    JexRtpPacketDestruct(&own);
  JexRtpSessionExit(s);
}

// Takes neither guard nor main lock itself, unlike ProcessRtpPacket, and calls straight into the
// RTCP session. The capture comes first, so the packet is recorded whatever the RTCP session makes
// of it.
void ProcessRtcpPacket(JexRtpSession* s, const JexDataBuffer* buffer,
                       const JexTransportAddress* source, const JexTransportReceiveTime* rt) {
  if (JexRtpPcapIsActive()) {
    JexSocketBuffer b = {buffer->data, buffer->length};
    Capture(s, true, false, source, &b, 1);
  }
  JexRtcpSessionRtcpReceived(&s->rtcp, buffer, source, rt);
  if (JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexRtpLogCategory)) {
    // Times are in nanoseconds and printed as seconds and remainder: 5250000000 appears as
    // 5.250000000. The current time stands in when no arrival is known.
    JexTime t = rt != nullptr && rt->arrival != INT64_MAX ? rt->arrival
                                                          : JexTimeGetCurrentMonotonicTime();
    JEX_LOG_RECEIVED(JexRtpLogCategory, "%s: RTCP arrived [%u.%09u] {length=%u}",
                     JexRtpSessionName(s), (unsigned)(t / 1000000000), (unsigned)(t % 1000000000),
                     (unsigned)buffer->length);
  }
}

// Framer callback of a stream connection: one complete framed packet.
struct FramerContext {
  JexRtpSession* session;
  // The path's own receive buffer, in which the pieces of one framed packet gather across calls of
  // the framer; it must be empty when a new packet begins.
  JexDataBuffer* buffer;
  uint32_t component;
  // Null when the connection's remote address could not be had and no default address could be
  // built either.
  const JexTransportAddress* source;
  const JexTransportReceiveTime* receiveTime;
  bool failed;
};

// Adds bytes to the end of the buffer, growing it as needed, and keeps bitLength at eight times
// the length. Returns false when the total would overflow or memory runs out, and the length then
// stays as it was.
bool Append(JexRtpSession* s, JexDataBuffer* b, const uint8_t* data, JexSizeT length) {
  if (length == 0) return true;
  if (b->length > SIZE_MAX - length) return false;
  if (!JexDataBufferReserve(b, b->length + length, s->allocator)) return false;
  // b->data is read only after the reserve, which may have moved the buffer to a larger block.
  memcpy(b->data + b->length, data, length);
  b->length += length;
  b->bitLength = b->length * 8;
  return true;
}

// A receiver may have kept a reference to the block of the packet just delivered. The buffer is
// separated from such shared memory before it is emptied, so that the next Append does not write
// over bytes the receiver still reads.
void ResetBuffer(JexDataBuffer* b) {
  JexDataBufferMakeUnique(b);
  b->length = 0;
  b->bitLength = 0;
}

// Collects pieces in the path's buffer until the framer marks one complete, then dispatches the
// whole packet and empties the buffer. A single stream read can therefore dispatch several
// packets, or none if it ends in the middle of one.
void FramedPacket(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete, uint32_t,
                  void* context) {
  FramerContext* c = (FramerContext*)context;
  if (!Append(c->session, c->buffer, data, length)) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to allocate receive buffer",
                  JexRtpSessionName(c->session));
    ResetBuffer(c->buffer);
    return;
  }
  if (!complete) return;
  Dispatch(c->session, c->buffer, c->component, c->source, c->receiveTime);
  ResetBuffer(c->buffer);
}

bool FramerSend(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* data) {
  // The connection that SendOnPath passed along as the framer's send context.
  JexTransportConnection c = (JexTransportConnection)data;
  return (*c)->sendMsg != nullptr && (*c)->sendMsg(c, buffers, count);
}

// Main lock held. Sends on a plain path, framed on stream transports.
bool SendOnPath(JexRtpSession* s, const JexRtpSessionPath* p, const JexSocketBuffer* buffers,
                JexSizeT count) {
  // The connection must not be null; the callers check that first. A single buffer, as for RTCP or
  // an encrypted packet, goes through send where the connection has it. RTP in the clear has two
  // or three buffers and needs sendMsg; a connection without it makes the send fail.
  JexTransportConnection c = p->connection;
  if (s->streamFraming && p->framer != nullptr)
    return JexStreamFramerFrame(&p->framer->framer, buffers, count, true, &FramerSend, c);
  if (count == 1 && (*c)->send != nullptr) return (*c)->send(c, buffers[0].data, buffers[0].length);
  return (*c)->sendMsg != nullptr && (*c)->sendMsg(c, buffers, count);
}

// Leaves an empty string when there is no connection or it cannot name its peer, so the text can
// be printed in either case.
void PathText(const JexRtpSessionPath* p, char* text, JexSizeT size) {
  text[0] = 0;
  if (p->connection != nullptr && (*p->connection)->getRemoteAddressText != nullptr)
    (*p->connection)->getRemoteAddressText(p->connection, text, size);
}

// Main lock held: one more RTCP-path send failure for the error timer.
void NoteRtcpError(JexRtpSession* s) {
  // Only the first failure since the last report starts the timer. Three failures before it fires
  // raise the count to 3 but lead to one report, and JexRtpSessionReportErrors sets the count back
  // to 0 so that the next failure starts it again. Once the guard is closed the timer is no longer
  // started.
  if (s->pendingRtcpErrors++ == 0 && !s->guardClosed)
    JexTimerStartAbsolute(&s->errorTimer, JexTimeGetCurrentMonotonicTime());
}

// A linear search of the RTCP session's member list, so the main lock must be held while it runs.
bool IsLocalMember(JexRtpSession* s, uint32_t ssrc) {
  for (JexRtcpLocalMember** m = s->rtcp.localMembers.begin; m != s->rtcp.localMembers.end; ++m)
    if ((*m)->ssrc == ssrc) return true;
  return false;
}

}  // namespace

// --- receive entries ------------------------------------------------------------------

void JexRtpSessionProcessData(JexTransportReceiver receiver, JexTransportConnection connection,
                              void* userData, const uint8_t* data, JexSizeT length, bool complete,
                              const JexSocketPacketInfo* packetInfo) {
  // Entry for data read from a connection. It finds the path the connection belongs to, gathers or
  // unframes the bytes in that path's buffer and dispatches each finished packet.
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  JexTransportReceiveTime time;
  const JexTransportReceiveTime* rt = ReceiveTimeOf(packetInfo, &time);
  // The hook sees the raw bytes before the guard is taken: with no lock held, before any
  // reassembly or decryption, and also when the session then turns the data away because it is
  // stopping.
  if (s->receiveHook != nullptr) s->receiveHook(s, rt, data, length);
  // The guard keeps the connection's buffer and framer alive until we return.
  if (!JexRtpSessionEnter(s)) return;
  uint32_t component = 0;
  // A copy taken under the main lock. The code below works on it after the lock is left, so a
  // change to the session's path fields does not switch buffers halfway through.
  JexRtpSessionPath path;
  memset(&path, 0, sizeof(path));
  if (connection != nullptr && connection == s->rtpPath.connection) {
    component = 1;
    path = s->rtpPath;
  } else if (connection != nullptr && connection == s->rtcpPath.connection) {
    component = 2;
    path = s->rtcpPath;
  }
  // The connection must be one of the two current ones and userData must be that same path's
  // buffer; if either does not match, the data is dropped with a warning. A null connection
  // matches neither path, even when a path has no connection.
  if (component == 0 || path.buffer != (JexDataBuffer*)userData) {
    JEX_LOG_WARNING(JexRtpLogCategory,
                    "%s: Data received for RTP session %p on transport connection %p that is "
                    "neither RTP connection %p nor RTCP connection %p",
                    JexRtpSessionName(s), (void*)s, (void*)connection, (void*)s->rtpPath.connection,
                    (void*)s->rtcpPath.connection);
    JexRtpSessionLeave(s);
    return;
  }
  bool framing = s->streamFraming;
  JexTransportPlugIn** transport = s->transport;
  // From here on only the guard is held, which allows the dispatch below to reach the owner's
  // callbacks.
  JexCriticalSectionLeave(&s->lock);
  JexTransportAddress source;
  bool haveSource = (*connection)->getRemoteAddress != nullptr &&
                    (*connection)->getRemoteAddress(connection, &source);
  if (!haveSource) {
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "%s: Unable to get source address for data received on RTP session %p, "
                  "transport connection %p",
                  JexRtpSessionName(s), (void*)s, (void*)connection);
    // An unknown source does not cost the packet: a default address takes its place, and if even
    // that cannot be built the handlers receive a null source.
    haveSource = JexTransportAddressConstructDefault(&source, transport) != nullptr;
  }
  const JexTransportAddress* from = haveSource ? &source : nullptr;
  if (!framing || path.framer == nullptr) {
    // Without framing, the pieces of a packet add up until one is marked complete: 600 bytes, then
    // 400 with complete set, are dispatched as one packet of 1000 bytes. After an allocation
    // failure the bytes gathered so far are discarded.
    if (!Append(s, path.buffer, data, length)) {
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to allocate receive buffer",
                    JexRtpSessionName(s));
      ResetBuffer(path.buffer);
    } else if (complete) {
      Dispatch(s, path.buffer, component, from, rt);
      ResetBuffer(path.buffer);
    }
  } else {
    FramerContext c = {s, path.buffer, component, from, rt, false};
    if (!JexStreamFramerParse(&path.framer->framer, data, length, packetInfo, &FramedPacket, &c))
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: Error unframing %s data on RTP session %p",
                    JexRtpSessionName(s), component == 1 ? "RTP" : "RTCP", (void*)s);
  }
  // Released only now because the dispatches above were given a pointer to this address, not a
  // copy.
  if (haveSource) JexTransportAddressDestruct(&source);
  JexRtpSessionExit(s);
}

// Entry for whole datagrams from a socket. Since each call carries a complete packet, nothing is
// gathered across calls and the path buffers are not used.
void JexRtpSessionProcessPacket(JexTransportReceiver receiver, JexTransportSocket* socket,
                                const uint8_t* data, JexSizeT length, JexTransportPlugIn**,
                                const JexTransportAddress* source,
                                const JexSocketPacketInfo* packetInfo) {
  JexRtpSession* s = JexRtpSessionFromReceiver(receiver);
  JexTransportReceiveTime time;
  const JexTransportReceiveTime* rt = ReceiveTimeOf(packetInfo, &time);
  if (s->receiveHook != nullptr) s->receiveHook(s, rt, data, length);
  if (!JexRtpSessionEnter(s)) return;
  // The main lock is needed just for this comparison. Any socket other than the RTCP socket, a
  // null one included, counts as the RTP component.
  bool rtcpSocket = socket != nullptr && socket == s->rtcpSocket;
  JexCriticalSectionLeave(&s->lock);
  ReceiveDatagram(s, data, length, rtcpSocket ? 2 : 1, source, rt);
  JexRtpSessionExit(s);
}

void JexRtpSessionOnIcePacketReceived(JexIceMediaStream* stream, uint32_t component,
                                      const uint8_t* data, JexSizeT length,
                                      const JexTransportAddress* source,
                                      const JexSocketPacketInfo* packetInfo) {
  JexRtpSession* s = (JexRtpSession*)stream->userData;
  JexTransportReceiveTime time;
  const JexTransportReceiveTime* rt = ReceiveTimeOf(packetInfo, &time);
  // Entered for the guard and the check for a stopping session; the main lock is left at once,
  // since no session field is read under it here. The guard stays held until the Exit below.
  if (!JexRtpSessionEnter(s)) return;
  JexCriticalSectionLeave(&s->lock);
  ReceiveDatagram(s, data, length, component == 2 ? 2 : 1, source, rt);
  JexRtpSessionExit(s);
}

namespace {

// Guard held. Copies a datagram once, into the path's receive block (reused
// for the next datagram unless the owner kept a reference), and dispatches it.
void ReceiveDatagram(JexRtpSession* s, const uint8_t* data, JexSizeT length, uint32_t component,
                     const JexTransportAddress* source, const JexTransportReceiveTime* rt) {
  // Each component has its own block and busy flag, so RTP and RTCP datagrams handled at the same
  // time do not compete for one buffer.
  int index = component == 2 ? 1 : 0;
  JexDataBuffer own;
  JexDataBuffer* b = &s->socketBuffers[index];
  // Fails when another datagram of this component is still being dispatched. That datagram's
  // handlers may be reading the shared block, so this one gets a buffer of its own, which is
  // released at the end.
  bool scratch = TryTake(&s->socketBufferBusy[index]);
  if (!scratch) {
    JexDataBufferConstructDefault(&own);
    b = &own;
  }
  // At least a typical MTU, so that a stream of varying sizes settles on one block.
  bool ok = JexDataBufferReserveDiscard(b, length < 2048 ? 2048 : length, s->allocator);
  if (!ok) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to allocate receive buffer", JexRtpSessionName(s));
  } else {
    b->data = JexDataBufferBlockGetBytes(b->block);
    if (length != 0) memcpy(b->data, data, length);
    b->length = length;
    b->bitLength = 0;
    Dispatch(s, b, component, source, rt);
  }
  // The flag is given back only after Dispatch has returned, because the packet handed on points
  // into this block.
  if (scratch)
    Give(&s->socketBufferBusy[index]);
  else
    JexDataBufferDestruct(&own);
}

}  // namespace

// The way back from the crypto session for decrypted RTP. It goes directly to the RTP handler: a
// second look at the demultiplexing rule, or Dispatch, would send the packet to the crypto session
// again.
void JexRtpSessionDeliverRtp(JexCryptoCallbacks* const* callbacks, const JexDataBuffer* buffer,
                             const JexTransportAddress* source,
                             const JexTransportReceiveTime* receiveTime) {
  ProcessRtpPacket(JexRtpSessionFromCallbacks(callbacks), buffer, source, receiveTime);
}

void JexRtpSessionDeliverRtcp(JexCryptoCallbacks* const* callbacks, const JexDataBuffer* buffer,
                              const JexTransportAddress* source,
                              const JexTransportReceiveTime* receiveTime) {
  ProcessRtcpPacket(JexRtpSessionFromCallbacks(callbacks), buffer, source, receiveTime);
}

// --- sends ----------------------------------------------------------------------------

namespace {

// Main lock held. With ICE, the wire form follows the selected pair: taken
// again whenever the socket media leaves on changes (a first selection, a
// restart, a move to or from a relayed candidate). The stream counts its
// path changes: while the count stands where it stood at the last look,
// the selected socket is the one seen then, and the packet goes without
// the ICE lock this look takes. A look that could not read the selected
// address is made again with the next packet.
void FollowIcePath(JexRtpSession* s) {
  // The count is read before the selected socket. If the path changes between the two reads, the
  // older count is stored and the next packet looks again; in the opposite order that change could
  // be missed.
  const uint32_t changes = JexIceMediaStreamGetPathChanges(&s->ice);
  if (s->wireFollowed && changes == s->wirePathChanges) return;
  JexTransportSocket* socket = JexIceMediaStreamGetSelectedSocket(&s->ice, 1);
  // With no socket selected yet, or the same one as before, the wire form stays and the count is
  // still recorded, so the look is not repeated until the count moves.
  if (socket != nullptr && socket != s->wireSocket) {
    JexTransportAddress local;
    if (!JexIceMediaStreamGetSelectedLocalAddress(&s->ice, 1, nullptr, &local)) return;
    JexRtpSessionSetWirePath(s, local.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV6,
                             local.type == JEX_TRANSPORTADDRESSTYPE_RELAY);
    JexTransportAddressDestruct(&local);
    // Set only once the wire form has been updated. The early return above leaves the socket, the
    // count and the flag untouched, which is what makes the next packet try again.
    s->wireSocket = socket;
  }
  s->wirePathChanges = changes;
  s->wireFollowed = true;
}

}  // namespace

// Builds header and padding on the stack, does the accounting and the send under the main lock,
// and leaves the lock before the owner's error callback, the capture and the log. Returns false if
// the packet was not sent.
bool JexRtpSessionSendRtp(JexRtpSession* s, const JexRtpPacket* packet, const void* payload,
                          JexSizeT payloadLength, JexTime sampleTime) {
  JexSizeT headerLength = JexRtpPacketGetHeaderLength(packet);
  // Checked before anything is written, because JexRtpPacketWriteHeader fills a stack buffer of
  // this fixed size.
  if (headerLength > JEX_RTPSESSION_MAX_HEADER_LENGTH) {
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "%s: RTP header of %u bytes (%u CSRCs, %u extension bytes) is longer than the "
                  "%u-byte send header buffer; packet seq %u not sent",
                  JexRtpSessionName(s), (unsigned)headerLength, (unsigned)packet->csrcCount,
                  (unsigned)packet->extension.length, (unsigned)JEX_RTPSESSION_MAX_HEADER_LENGTH,
                  (unsigned)packet->sequenceNumber);
    return false;
  }
  uint8_t header[JEX_RTPSESSION_MAX_HEADER_LENGTH];
  JexRtpPacketWriteHeader(packet, header);
  uint8_t padding[255];
  JexSocketBuffer buffers[3] = {{header, headerLength}, {payload, payloadLength}, {nullptr, 0}};
  JexSizeT count = 2;
  // RTP puts the number of padding bytes, itself included, in the last of them: a count of 4 is
  // sent as 0, 0, 0, 4. The count is tested for zero first, since the subtraction below would
  // otherwise go wrong.
  if (packet->paddingCount != 0) {
    memset(padding, 0, packet->paddingCount - 1);
    padding[packet->paddingCount - 1] = packet->paddingCount;
    buffers[2] = {padding, packet->paddingCount};
    count = 3;
  }
  JexCriticalSectionEnter(&s->lock);
  // With the marker bit set, payload types 64 to 95 give a second byte of 128 + 64 = 192 up to 128
  // + 95 = 223, the very range that IsRtcp takes for RTCP. The packet is sent all the same.
  if (s->rtcpMuxInUse && packet->payloadType >= 64 && packet->payloadType <= 95)
    JEX_LOG_WARNING(JexRtpLogCategory,
                    "%s: RTP packet with payload type %d may conflict with RTCP when RTP/RTCP mux "
                    "is in use",
                    JexRtpSessionName(s), (int)packet->payloadType);
  uint32_t clockRate = s->sendClockRates[packet->payloadType & 127];
  if (clockRate == 0)
    JEX_LOG_WARNING(JexRtpLogCategory,
                    "%s: No RTP sample rate specified for payload type %d being sent",
                    JexRtpSessionName(s), (int)packet->payloadType);
  // Has to be asked before JexRtcpSessionRtpSent, which may itself add the ssrc to the local
  // members; asked afterwards, a new source would look known and the crypto session would not hear
  // of it.
  bool newSource = s->cryptoSession != nullptr && !IsLocalMember(s, packet->ssrc);
  // The packet is counted before the outcome of the send is known, so a failed send is included in
  // the RTCP session's figures.
  JexRtcpSessionRtpSent(&s->rtcp, packet, payload, payloadLength, sampleTime, clockRate);
  // A time of INT64_MAX means the packet carries none, and no delay is recorded for it.
  if (packet->time != INT64_MAX)
    JexSampleWindowAdd(&s->sendDelay, JexTimeGetCurrentMonotonicTime() - packet->time);
  bool ok;
  // The destination's text only for the SENT line: formatting an address
  // for every packet nobody logs costs more than the rest of the session.
  const bool logSent = JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexRtpLogCategory);
  char destination[64] = "";
  // Done before the crypto branch, since encrypted packets leave through ICE as well and need the
  // current wire form.
  if (s->usesIce) FollowIcePath(s);
  if (s->cryptoSession != nullptr) {
    // Announced ahead of the protect call, so the crypto session knows the source before it is
    // asked to encrypt its first packet.
    if (newSource) s->cryptoSession->ops->newLocalSource(s->cryptoSession, packet->ssrc);
    // Notes the size in the clear for JexRtpSessionCryptoSendPacket, which the crypto session
    // calls with the encrypted packet and which enters the main lock again on this thread. It is
    // cleared afterwards in case no packet came back, so that a later one is not measured against
    // it.
    s->protecting = headerLength + payloadLength + packet->paddingCount;
    ok = s->cryptoSession->ops->protectRtp(s->cryptoSession, buffers, count);
    s->protecting = 0;
    if (!ok)
      JEX_LOG_ERROR(JexRtpLogCategory,
                    "%s: Unable to encrypt RTP packet seq %u ssrc %lu in RTP session %p",
                    JexRtpSessionName(s), (unsigned)packet->sequenceNumber,
                    (unsigned long)packet->ssrc, (void*)s);
    JexStrCopyBounded(destination, "crypto session", sizeof(destination));
  } else if (s->usesIce) {
    ok = JexIceMediaStreamSendMsg(&s->ice, 1, buffers, count);
    JexStrCopyBounded(destination, "ICE component 1", sizeof(destination));
  } else if (s->rtpPath.connection == nullptr) {
    JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Unable to send RTP: no connection", JexRtpSessionName(s));
    // A missing connection only returns false; the owner's transport error callback is not called
    // for it.
    JexCriticalSectionLeave(&s->lock);
    return false;
  } else {
    ok = SendOnPath(s, &s->rtpPath, buffers, count);
    if (logSent) PathText(&s->rtpPath, destination, sizeof(destination));
  }
  JexCriticalSectionLeave(&s->lock);
  if (!ok) {
    JEX_LOG_DEBUG(JexRtpLogCategory, "%s: Error sending to RTP socket: %s", JexRtpSessionName(s),
                  JexSocketStatusGetName(JEX_RTPSESSION_TRANSPORT_ERROR_STATUS));
    // Called without the main lock, so the owner may call back into the session. The false marks
    // an RTP failure; JexRtpSessionReportErrors passes true for RTCP.
    if (s->transportError != nullptr)
      s->transportError(s, JEX_RTPSESSION_TRANSPORT_ERROR_STATUS, false, 1);
    return false;
  }
  // Only packets whose send succeeded are captured, from the buffers in the clear that were given
  // to the send.
  Capture(s, false, true, nullptr, buffers, count);
  if (logSent) {
    char when[64];
    JexGregorianTime g;
    if (sampleTime == INT64_MAX)
      JexStrCopyBounded(when, "Unknown", sizeof(when));
    else if (JexGregorianTimeConstructFromSystemTime(&g, sampleTime, true) == nullptr ||
             JexGregorianTimeToCStr(&g, when, sizeof(when)) == nullptr)
      JexStrCopyBounded(when, "Invalid time", sizeof(when));
    JEX_LOG_SENT(JexRtpLogCategory,
                 "%s: RTP sent to %s {padding=%c extension=%c marker=%c payload=%u seq#=%u "
                 "timestamp=%u ssrc=%u length=%u} sampleTime=%llu.%09lu (%s)",
                 JexRtpSessionName(s), destination, Flag(packet->paddingCount != 0),
                 Flag(packet->extensionFlag), Flag(packet->marker), (unsigned)packet->payloadType,
                 (unsigned)packet->sequenceNumber, (unsigned)packet->timestamp,
                 (unsigned)packet->ssrc, (unsigned)(headerLength + payloadLength),
                 (unsigned long long)(sampleTime / 1000000000),
                 (unsigned long)(sampleTime % 1000000000), when);
  }
  return true;
}

void JexRtpSessionSendRtcp(JexRtcpSession* rtcp, const JexString* packet) {
  // The cast works only while the RTCP session is the first member of JexRtpSession, at offset 0;
  // moving it would make this pointer wrong.
  JexRtpSession* s = reinterpret_cast<JexRtpSession*>(rtcp);
  JexCriticalSectionEnter(&s->lock);
  // Captured here because this is the last point where the packet is still in the clear. Unlike
  // RTP, it is recorded before the send, so one that then fails appears in the capture too.
  if (JexRtpPcapIsActive()) {
    JexSocketBuffer b = {packet->text, packet->length};
    Capture(s, true, true, nullptr, &b, 1);
  }
  if (s->cryptoSession != nullptr) {
    // The encrypted packet is sent by way of JexRtpSessionCryptoSendPacket. A failure to encrypt
    // is only logged and does not count as a transport error.
    if (!s->cryptoSession->ops->protectRtcp(s->cryptoSession, (const uint8_t*)packet->text,
                                            packet->length))
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: Unable to encrypt RTCP packet in RTP session %p",
                    JexRtpSessionName(s), (void*)s);
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  if (s->usesIce) {
    // With muxing in use, RTCP shares component 1 with the media; otherwise it has component 2.
    // The choice of path further down follows the same rule.
    if (!JexIceMediaStreamSend(&s->ice, s->rtcpMuxInUse ? 1 : 2, packet->text, packet->length)) {
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: RTP session %p: error sending to RTCP socket",
                    JexRtpSessionName(s), (void*)s);
      NoteRtcpError(s);
    }
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  const JexRtpSessionPath* path = s->rtcpMuxInUse ? &s->rtpPath : &s->rtcpPath;
  if (path->connection == nullptr) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: SendRtcp invoked when RTCP destination is unspecified.",
                  JexRtpSessionName(s));
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexSocketBuffer b = {packet->text, packet->length};
  if (!SendOnPath(s, path, &b, 1)) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: RTP session %p: error sending to RTCP socket",
                  JexRtpSessionName(s), (void*)s);
    // The RTCP session's lock (ours) is held here: the owner hears of it
    // from the error timer, with no lock held.
    NoteRtcpError(s);
  } else if (JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexRtpLogCategory)) {
    char text[64];
    PathText(path, text, sizeof(text));
    JexTime t = JexTimeGetCurrentMonotonicTime();
    JEX_LOG_SENT(JexRtpLogCategory, "%s: RTCP sent [%u.%09u] to %s {length=%u}",
                 JexRtpSessionName(s), (unsigned)(t / 1000000000), (unsigned)(t % 1000000000), text,
                 (unsigned)packet->length);
  }
  JexCriticalSectionLeave(&s->lock);
}

// Sends what the crypto session has encrypted, over ICE or the plain path. It can run inside the
// protect call of a send that already holds the main lock, so the lock must allow a second entry
// by the same thread.
void JexRtpSessionCryptoSendPacket(JexCryptoCallbacks* const* callbacks,
                                   const JexDataBuffer* buffer, uint32_t component) {
  JexRtpSession* s = JexRtpSessionFromCallbacks(callbacks);
  JexCriticalSectionEnter(&s->lock);
  // The RTP packet this thread's protect call hands back: what it grew by
  // is what the suite in use appends to every packet.
  if (s->protecting != 0 && component == 1 && buffer->length >= s->protecting &&
      buffer->length - s->protecting <= JEX_WIRE_SRTP_MOST_TRAILER)
    __atomic_store_n(&s->wire.srtpTrailer, (uint32_t)(buffer->length - s->protecting),
                     __ATOMIC_RELAXED);
  // A header of 12 and payload of 160 bytes set protecting to 172; an encrypted packet of 182 then
  // gives a trailer of 10. Clearing the value lets each protect call be measured once at most, so
  // a further packet from the same call is not compared with the wrong size.
  s->protecting = 0;
  if (s->usesIce) {
    if (!JexIceMediaStreamSend(&s->ice, component == 2 && !s->rtcpMuxInUse ? 2 : 1, buffer->data,
                               buffer->length)) {
      JEX_LOG_ERROR(JexRtpLogCategory, "%s: error sending encrypted packet to %s socket",
                    JexRtpSessionName(s), component == 1 ? "RTP" : "RTCP");
      NoteRtcpError(s);
    }
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  const JexRtpSessionPath* path = component == 1 ? &s->rtpPath : &s->rtcpPath;
  // The component is the one the crypto session names, but muxed RTCP still has to leave on the
  // RTP path.
  if (component != 1 && s->rtcpMuxInUse) path = &s->rtpPath;
  if (path->connection == nullptr) {
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "%s: CryptoSendPacket invoked when component destination is unspecified.",
                  JexRtpSessionName(s));
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexSocketBuffer b = {buffer->data, buffer->length};
  if (!SendOnPath(s, path, &b, 1)) {
    JEX_LOG_ERROR(JexRtpLogCategory, "%s: error sending encrypted packet to %s socket",
                  JexRtpSessionName(s), component == 1 ? "RTP" : "RTCP");
    NoteRtcpError(s);
  } else if (JexLogIsEnabled(JEX_LOGLEVEL_SENT, JexRtpLogCategory)) {
    char text[64];
    PathText(path, text, sizeof(text));
    JexTime t = JexTimeGetCurrentMonotonicTime();
    JEX_LOG_SENT(JexRtpLogCategory,
                 "%s: Encrypted packet sent on component %zu [%llu.%09lu] to %s {length=%zu}",
                 JexRtpSessionName(s), (size_t)component, (unsigned long long)(t / 1000000000),
                 (unsigned long)(t % 1000000000), text, (size_t)buffer->length);
  }
  JexCriticalSectionLeave(&s->lock);
}

// Turns the failures counted by NoteRtcpError into one call of the owner, however many there were.
// A session that is stopping reports nothing.
void JexRtpSessionReportErrors(JexTimer*, void* data) {
  JexRtpSession* s = (JexRtpSession*)data;
  if (!JexRtpSessionEnter(s)) return;
  uint32_t n = s->pendingRtcpErrors;
  // Read and cleared under the same hold of the lock, so no failure is lost: one that occurs while
  // the callback runs finds the count at 0 and starts the timer again.
  s->pendingRtcpErrors = 0;
  JexCriticalSectionLeave(&s->lock);
  if (n != 0 && s->transportError != nullptr)
    s->transportError(s, JEX_RTPSESSION_TRANSPORT_ERROR_STATUS, true, 1);
  // The guard is kept until the owner's callback has returned, and the session is not touched
  // after this call.
  JexRtpSessionExit(s);
}
