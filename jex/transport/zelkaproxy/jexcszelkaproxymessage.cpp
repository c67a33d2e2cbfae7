#include "jex/transport/zelkaproxy/jexcszelkaproxymessage.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexmemory.h"

namespace {

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

uint32_t GetU32(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// A message of header + payloadLength bytes with type and value set and the
// payload left zero for the caller to fill.
JexDataBuffer* BuildHeader(JexDataBuffer* buffer, uint32_t type, uint32_t value,
                           JexSizeT payloadLength) {
  if (payloadLength > (JexSizeT)-1 - ZELKAPROXY_HEADER_SIZE) return nullptr;
  if (ZelkaProxyMessageAllocate(buffer, ZELKAPROXY_HEADER_SIZE + payloadLength, nullptr) == nullptr)
    return nullptr;
  PutU32(buffer->data, type);
  PutU32(buffer->data + 4, value);
  return buffer;
}

}  // namespace

JexDataBuffer* ZelkaProxyMessageAllocate(JexDataBuffer* buffer, JexSizeT capacity,
                                         JexAllocator* allocator) {
  if (buffer == nullptr) return nullptr;
  if (allocator == nullptr) allocator = JexMemoryGetAllocator();
  JexDataBuffer fresh;
  JexDataBufferConstructDefault(&fresh);
  // ReserveDiscard with an empty record always makes a new block, so the
  // message never lands in a block that a copy of the old buffer shares.
  if (!JexDataBufferReserveDiscard(&fresh, capacity == 0 ? 1 : capacity, allocator)) {
    JexDataBufferDestruct(&fresh);
    return nullptr;
  }
  memset(fresh.data, 0, capacity);
  fresh.length = capacity;
  JexDataBufferAssign(buffer, &fresh);
  JexDataBufferDestruct(&fresh);
  return buffer;
}

JexDataBuffer* ZelkaProxyBuildConnect(JexDataBuffer* buffer, const JexString* address) {
  if (buffer == nullptr || address == nullptr || address->length == 0) return nullptr;
  if (BuildHeader(buffer, ZELKAPROXY_MSG_CONNECT, 0, address->length) == nullptr) return nullptr;
  memcpy(buffer->data + ZELKAPROXY_HEADER_SIZE, address->text, address->length);
  return buffer;
}

JexDataBuffer* ZelkaProxyBuildTcpData(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                                      bool data) {
  (void)data;  // every TCP Data message of this client carries stream bytes
  if (buffer == nullptr || bytes == nullptr || length == 0) return nullptr;
  if (BuildHeader(buffer, ZELKAPROXY_MSG_TCP_DATA, 0, length) == nullptr) return nullptr;
  memcpy(buffer->data + ZELKAPROXY_HEADER_SIZE, bytes, length);
  return buffer;
}

JexDataBuffer* ZelkaProxyBuildCreateUdp(JexDataBuffer* buffer, uint16_t port) {
  if (buffer == nullptr) return nullptr;
  char digits[8];
  int n = snprintf(digits, sizeof digits, "%u", (unsigned)port);
  if (n <= 0 || n >= (int)sizeof digits) return nullptr;
  if (BuildHeader(buffer, ZELKAPROXY_MSG_CREATE_UDP, 0, (JexSizeT)n) == nullptr) return nullptr;
  memcpy(buffer->data + ZELKAPROXY_HEADER_SIZE, digits, (JexSizeT)n);
  return buffer;
}

JexDataBuffer* ZelkaProxyBuildStartUdp(JexDataBuffer* buffer) {
  if (buffer == nullptr) return nullptr;
  return BuildHeader(buffer, ZELKAPROXY_MSG_START_UDP, 0, 0);
}

JexDataBuffer* ZelkaProxyBuildReplaceUdp(JexDataBuffer* buffer, uint16_t port) {
  if (buffer == nullptr || port == 0) return nullptr;
  return BuildHeader(buffer, ZELKAPROXY_MSG_REPLACE_UDP, port, 0);
}

JexDataBuffer* ZelkaProxyBuildPing(JexDataBuffer* buffer, uint32_t sequence, bool request) {
  (void)request;  // this client only sends requests
  if (buffer == nullptr) return nullptr;
  return BuildHeader(buffer, ZELKAPROXY_MSG_PING, sequence, 0);
}

JexDataBuffer* ZelkaProxyBuildUdpData(JexDataBuffer* buffer, const uint8_t* bytes, JexSizeT length,
                                      const JexString* destination) {
  if (buffer == nullptr || bytes == nullptr || length == 0 || destination == nullptr ||
      destination->length == 0)
    return nullptr;
  // The value field holds the address length in 32 bits.
  if (destination->length > 0xFFFFFFFFu ||
      length > (JexSizeT)-1 - ZELKAPROXY_HEADER_SIZE - destination->length)
    return nullptr;
  if (BuildHeader(buffer, ZELKAPROXY_MSG_UDP_DATA, (uint32_t)destination->length,
                  destination->length + length) == nullptr)
    return nullptr;
  memcpy(buffer->data + ZELKAPROXY_HEADER_SIZE, destination->text, destination->length);
  memcpy(buffer->data + ZELKAPROXY_HEADER_SIZE + destination->length, bytes, length);
  return buffer;
}

JexDataBuffer* ZelkaProxyBuildUdpDataFromBufs(JexDataBuffer* buffer, const ZelkaProxyBuf* bufs,
                                              JexSizeT count, const JexString* destination) {
  if (buffer == nullptr || bufs == nullptr || count == 0 || destination == nullptr ||
      destination->length == 0)
    return nullptr;
  if (destination->length > 0xFFFFFFFFu) return nullptr;
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    if (bufs[i].data == nullptr) continue;
    if (bufs[i].length > (JexSizeT)-1 - ZELKAPROXY_HEADER_SIZE - destination->length - total)
      return nullptr;
    total += bufs[i].length;
  }
  if (total == 0) return nullptr;
  if (BuildHeader(buffer, ZELKAPROXY_MSG_UDP_DATA, (uint32_t)destination->length,
                  destination->length + total) == nullptr)
    return nullptr;
  uint8_t* out = buffer->data + ZELKAPROXY_HEADER_SIZE;
  memcpy(out, destination->text, destination->length);
  out += destination->length;
  for (JexSizeT i = 0; i < count; ++i) {
    if (bufs[i].data == nullptr || bufs[i].length == 0) continue;
    memcpy(out, bufs[i].data, bufs[i].length);
    out += bufs[i].length;
  }
  return buffer;
}

uint32_t ZelkaProxyGetMessageType(const uint8_t* bytes, JexSizeT n) {
  if (bytes == nullptr || n < ZELKAPROXY_HEADER_SIZE) return 0;
  return GetU32(bytes);
}

bool ZelkaProxyGetPingResponse(const uint8_t* bytes, JexSizeT n, uint32_t* sequence) {
  if (bytes == nullptr || sequence == nullptr || n < ZELKAPROXY_HEADER_SIZE) return false;
  *sequence = GetU32(bytes + 4);
  return true;
}

const uint8_t* ZelkaProxyGetPayload(const uint8_t* bytes, JexSizeT n, JexSizeT* length) {
  if (bytes == nullptr || length == nullptr || n <= ZELKAPROXY_HEADER_SIZE) return nullptr;
  *length = n - ZELKAPROXY_HEADER_SIZE;
  return bytes + ZELKAPROXY_HEADER_SIZE;
}

bool ZelkaProxyGetUdpCreateSuccess(const uint8_t* bytes, JexSizeT n, JexString* address) {
  if (bytes == nullptr || address == nullptr || n <= ZELKAPROXY_HEADER_SIZE) return false;
  return JexStringAssignCStrLen(address, (const char*)bytes + ZELKAPROXY_HEADER_SIZE,
                                n - ZELKAPROXY_HEADER_SIZE) != nullptr;
}

const uint8_t* ZelkaProxyGetUdpData(const uint8_t* bytes, JexSizeT n, JexSizeT* datagramLength,
                                    JexString* address) {
  if (bytes == nullptr || datagramLength == nullptr || address == nullptr ||
      n <= ZELKAPROXY_HEADER_SIZE)
    return nullptr;
  // The address length comes from the network: compare it against the room
  // after the header rather than adding it to 16, which could wrap.
  JexSizeT addressLength = GetU32(bytes + 4);
  JexSizeT room = n - ZELKAPROXY_HEADER_SIZE;
  if (addressLength >= room) return nullptr;
  const char* text = (const char*)bytes + ZELKAPROXY_HEADER_SIZE;
  const char* space = (const char*)memchr(text, ' ', addressLength);
  JexSizeT keep = space != nullptr ? (JexSizeT)(space - text) : addressLength;
  if (JexStringAssignCStrLen(address, text, keep) == nullptr) return nullptr;
  *datagramLength = room - addressLength;
  return bytes + ZELKAPROXY_HEADER_SIZE + addressLength;
}
