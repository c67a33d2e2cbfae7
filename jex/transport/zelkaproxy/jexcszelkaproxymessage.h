// Messages exchanged with the service's media proxy. Each message is one
// packet of the packet stream framer: a 16-byte header (type, value, 8
// reserved bytes, all big-endian) and a payload. The header carries no
// length; the frame's length is the message's length.
//
// Builders fill the given buffer with exactly one message (a new block of
// the message's size from the default allocator, shared by nobody) and
// return it, or return null, with the buffer unchanged, when an argument is
// missing or the block cannot be allocated.
//
// Parsers take the message bytes and the frame length n and never read
// outside bytes[0 .. n-1]; a message too short for what is asked gives 0,
// false or null.
#ifndef JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYMESSAGE_H
#define JEX_TRANSPORT_ZELKAPROXY_JEXCSZELKAPROXYMESSAGE_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/utils/jexstring.h"

#define ZELKAPROXY_HEADER_SIZE 16

#define ZELKAPROXY_MSG_CONNECT 2001u
#define ZELKAPROXY_MSG_TCP_DATA 2002u
#define ZELKAPROXY_MSG_CREATE_UDP 2004u
#define ZELKAPROXY_MSG_START_UDP 2005u
#define ZELKAPROXY_MSG_UDP_DATA 2007u
#define ZELKAPROXY_MSG_CREATE_UDP_SUCCEEDED 20040u
#define ZELKAPROXY_MSG_CREATE_UDP_FAILED 20041u
#define ZELKAPROXY_MSG_REPLACE_UDP 20042u
#define ZELKAPROXY_MSG_REPLACE_UDP_SUCCEEDED 20043u
#define ZELKAPROXY_MSG_REPLACE_UDP_FAILED 20044u
#define ZELKAPROXY_MSG_START_UDP_SUCCEEDED 20050u
#define ZELKAPROXY_MSG_START_UDP_FAILED 20051u
#define ZELKAPROXY_MSG_PING 20091u
#define ZELKAPROXY_MSG_PING_RESPONSE 20092u
#define ZELKAPROXY_MSG_UDP_SEND_FAILED 20100u

// One piece of a gathered datagram.
struct ZelkaProxyBuf {
  const uint8_t* data;
  JexSizeT length;
};

// Gives the buffer a fresh block of exactly capacity bytes (length set to
// capacity, bytes zeroed) from the allocator (the default one when null).
JexDataBuffer* ZelkaProxyMessageAllocate(JexDataBuffer* buffer, JexSizeT capacity,
                                         JexAllocator* allocator);

JexDataBuffer* ZelkaProxyBuildConnect(JexDataBuffer* buffer, const JexString* address);
JexDataBuffer* ZelkaProxyBuildTcpData(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                                      bool data);
JexDataBuffer* ZelkaProxyBuildCreateUdp(JexDataBuffer* buffer, uint16_t port);
JexDataBuffer* ZelkaProxyBuildStartUdp(JexDataBuffer* buffer);
JexDataBuffer* ZelkaProxyBuildReplaceUdp(JexDataBuffer* buffer, uint16_t port);
JexDataBuffer* ZelkaProxyBuildPing(JexDataBuffer* buffer, uint32_t sequence, bool request);
JexDataBuffer* ZelkaProxyBuildUdpData(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                                      const JexString* destination);
JexDataBuffer* ZelkaProxyBuildUdpDataFromBufs(JexDataBuffer* buffer, const ZelkaProxyBuf* bufs,
                                              JexSizeT count, const JexString* destination);

// The type, or 0 when n < 16.
uint32_t ZelkaProxyGetMessageType(const uint8_t* bytes, JexSizeT n);
// The value field; false when n < 16.
bool ZelkaProxyGetPingResponse(const uint8_t* bytes, JexSizeT n, uint32_t* sequence);
// Pointer to the payload and its length; null when n <= 16.
const uint8_t* ZelkaProxyGetPayload(const uint8_t* bytes, JexSizeT n, JexSizeT* length);
// The payload as text into the (constructed) string; false when n <= 16 or
// the string cannot grow.
bool ZelkaProxyGetUdpCreateSuccess(const uint8_t* bytes, JexSizeT n, JexString* address);
// A received UDP Data message: the datagram and its length, and its source
// address (the address text up to a first space) into the (constructed)
// string. Null when the address text does not leave at least one datagram
// byte inside the message, or the string cannot grow.
const uint8_t* ZelkaProxyGetUdpData(const uint8_t* bytes, JexSizeT n, JexSizeT* datagramLength,
                                    JexString* address);

#endif
