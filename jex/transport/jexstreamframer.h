// Stream framers: the record through which a connection turns a byte
// stream into packets and packets into a byte stream, whatever the framing.
//
// Model. A framer belongs to one connection and is used by one thread at a
// time (the connection's socket-timer loop). The owner constructs it, feeds
// every received chunk to parse, sends through frame, and destructs it.
// Parse hands each packet (or, in partial mode, each piece of one) to the
// packet callback; the bytes are valid only during the call. The callback
// may destruct or reset the framer: the running parse then returns true at
// once without touching the framer again, and the rest of that chunk is
// dropped. Frame builds the framing header and calls the send function
// once with one gather list: the header followed by the caller's buffers,
// which are never copied.
#ifndef JEX_TRANSPORT_JEXSTREAMFRAMER_H
#define JEX_TRANSPORT_JEXSTREAMFRAMER_H

#include "jex/os/jextypes.h"
#include "jex/transport/jextransport.h"

struct JexStreamFramer;

// (framer, bytes, length, complete: the bytes end a packet, 0, callback data).
typedef void (*JexStreamFramerPacketFunc)(JexStreamFramer* framer, const uint8_t* data,
                                          JexSizeT length, bool complete, uint32_t reserved,
                                          void* callbackData);
// (framer, gather list, count, send data) -> what frame returns.
typedef bool (*JexStreamFramerSendFunc)(JexStreamFramer* framer, const JexSocketBuffer* buffers,
                                        JexSizeT count, void* sendData);
// Appends the chunk and delivers what it completes. False when the chunk
// cannot be buffered (nothing of it delivered, except whole packets at its
// start that the packet framer hands over without buffering) or the stream
// breaks the framing.
typedef bool (*JexStreamFramerParseFunc)(JexStreamFramer* framer, void* userData,
                                         const uint8_t* data, JexSizeT length,
                                         const JexSocketPacketInfo* info,
                                         JexStreamFramerPacketFunc callback, void* callbackData);
typedef bool (*JexStreamFramerFrameFunc)(JexStreamFramer* framer, void* userData,
                                         const JexSocketBuffer* buffers, JexSizeT count, bool flag,
                                         JexStreamFramerSendFunc send, void* sendData);
typedef void (*JexStreamFramerResetFunc)(JexStreamFramer* framer, void* userData);

// Four words; the concrete framer embeds it first and is its user data.
struct JexStreamFramer {
  JexStreamFramerParseFunc parse;
  JexStreamFramerFrameFunc frame;
  JexStreamFramerResetFunc reset;
  void* userData;
};

JexStreamFramer* JexStreamFramerConstruct(JexStreamFramer* framer, JexStreamFramerParseFunc parse,
                                          JexStreamFramerFrameFunc frame,
                                          JexStreamFramerResetFunc reset, void* userData);
// Does nothing: the concrete framer frees what it holds.
void JexStreamFramerDestruct(JexStreamFramer* framer);

inline bool JexStreamFramerParse(JexStreamFramer* framer, const uint8_t* data, JexSizeT length,
                                 const JexSocketPacketInfo* info,
                                 JexStreamFramerPacketFunc callback, void* callbackData) {
  return framer->parse(framer, framer->userData, data, length, info, callback, callbackData);
}
inline bool JexStreamFramerFrame(JexStreamFramer* framer, const JexSocketBuffer* buffers,
                                 JexSizeT count, bool flag, JexStreamFramerSendFunc send,
                                 void* sendData) {
  return framer->frame(framer, framer->userData, buffers, count, flag, send, sendData);
}
inline void JexStreamFramerReset(JexStreamFramer* framer) {
  framer->reset(framer, framer->userData);
}

#endif
