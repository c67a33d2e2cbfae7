#include "jex/transport/jexpacketstreamframer.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

struct Header_ {
  uint32_t type;
  uint32_t length;
};

// False when the 8 bytes are not a fragment header.
bool ReadHeader_(const uint8_t* p, Header_* header) {
  if (p[0] != 'J' || p[1] != 'X' || p[2] != 0 || p[3] > 1) return false;
  header->type = p[3];
  header->length = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
  return true;
}

// Drops the consumed bytes, forgets the parse's flag, and returns result.
bool EndParse_(JexPacketStreamFramer* f, JexSizeT consumed, bool result) {
  if (consumed != 0) JexStringErase(&f->input, 0, consumed);
  f->destroyed = nullptr;
  return result;
}

bool Malformed_(JexPacketStreamFramer* f, JexSizeT consumed) {
  JEX_LOG_ERROR(JexTransportGetLogCategory(), "Malformed header on packet stream");
  return EndParse_(f, consumed, false);
}

bool Oversize_(JexPacketStreamFramer* f, JexSizeT consumed, uint64_t length, uint32_t fragments) {
  JEX_LOG_ERROR(
      JexTransportGetLogCategory(),
      "Packet on packet stream exceeds the bounds: %llu bytes in %u fragments (at most %u bytes in %u)",
      (unsigned long long)length, fragments, JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE,
      JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS);
  return EndParse_(f, consumed, false);
}

bool ParseCompleteOnly_(JexStreamFramer* record, void* userData, const uint8_t* data,
                        JexSizeT length, const JexSocketPacketInfo* info,
                        JexStreamFramerPacketFunc callback, void* callbackData) {
  (void)info;
  JexPacketStreamFramer* f = static_cast<JexPacketStreamFramer*>(userData);
  bool destroyed = false;
  f->destroyed = &destroyed;
  if (f->input.length == 0) {
    // Nothing kept from earlier reads: whole one-fragment packets go to the
    // callback straight from the caller's bytes; only what is left after
    // them (a started packet, or fragments to join) is copied.
    JexSizeT at = 0;
    const bool logPackets = JexLogIsEnabled(JEX_LOGLEVEL_RECEIVED, JexTransportGetLogCategory());
    while (length - at >= JEX_PACKETSTREAMFRAMER_HEADER_SIZE) {
      Header_ h = {0, 0};
      if (!ReadHeader_(data + at, &h)) return Malformed_(f, 0);
      if (h.type != 0) break;
      if (h.length > JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE) return Oversize_(f, 0, h.length, 1);
      if (length - at - JEX_PACKETSTREAMFRAMER_HEADER_SIZE < h.length) break;
      const uint8_t* packet = data + at + JEX_PACKETSTREAMFRAMER_HEADER_SIZE;
      at += JEX_PACKETSTREAMFRAMER_HEADER_SIZE + h.length;
      if (logPackets)
        JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                         "Calling callback for complete packet received, %lu bytes",
                         (unsigned long)h.length);
      callback(record, packet, (JexSizeT)h.length, true, 0, callbackData);
      if (destroyed) return true;
    }
    data += at;
    length -= at;
    if (length == 0) return EndParse_(f, 0, true);
  }
  if (JexStringAppendCStrLen(&f->input, reinterpret_cast<const char*>(data), length) == nullptr)
    return EndParse_(f, 0, false);
  JexSizeT consumed = 0;
  for (;;) {
    uint8_t* base = reinterpret_cast<uint8_t*>(f->input.text);
    JexSizeT size = f->input.length;
    // Scan the fragments of the next packet.
    JexSizeT scan = consumed;
    uint64_t total = 0;
    uint32_t fragments = 0;
    bool whole = false;
    while (size - scan >= JEX_PACKETSTREAMFRAMER_HEADER_SIZE) {
      Header_ h = {0, 0};
      if (!ReadHeader_(base + scan, &h)) return Malformed_(f, consumed);
      ++fragments;
      total += h.length;
      if (total > JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE ||
          fragments > JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS)
        return Oversize_(f, consumed, total, fragments);
      if (size - scan - JEX_PACKETSTREAMFRAMER_HEADER_SIZE < h.length) break;
      scan += JEX_PACKETSTREAMFRAMER_HEADER_SIZE + h.length;
      if (h.type == 0) {
        whole = true;
        break;
      }
    }
    if (!whole) break;
    // Join the payloads in place behind the first header.
    JexSizeT at = consumed;
    JexSizeT to = consumed + JEX_PACKETSTREAMFRAMER_HEADER_SIZE;
    while (at < scan) {
      Header_ h = {0, 0};
      ReadHeader_(base + at, &h);
      if (to != at + JEX_PACKETSTREAMFRAMER_HEADER_SIZE)
        memmove(base + to, base + at + JEX_PACKETSTREAMFRAMER_HEADER_SIZE, h.length);
      to += h.length;
      at += JEX_PACKETSTREAMFRAMER_HEADER_SIZE + h.length;
    }
    const uint8_t* packet = base + consumed + JEX_PACKETSTREAMFRAMER_HEADER_SIZE;
    consumed = scan;
    JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                     "Calling callback for complete packet received, %lu bytes",
                     (unsigned long)total);
    callback(record, packet, (JexSizeT)total, true, 0, callbackData);
    if (destroyed) return true;
  }
  return EndParse_(f, consumed, true);
}

bool ParsePartial_(JexStreamFramer* record, void* userData, const uint8_t* data, JexSizeT length,
                   const JexSocketPacketInfo* info, JexStreamFramerPacketFunc callback,
                   void* callbackData) {
  (void)info;
  JexPacketStreamFramer* f = static_cast<JexPacketStreamFramer*>(userData);
  if (JexStringAppendCStrLen(&f->input, reinterpret_cast<const char*>(data), length) == nullptr)
    return false;
  bool destroyed = false;
  f->destroyed = &destroyed;
  JexSizeT consumed = 0;
  for (;;) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(f->input.text);
    JexSizeT size = f->input.length;
    if (f->remaining > 0) {
      if (consumed == size) break;
      JexSizeT n = size - consumed;
      if (n > f->remaining) n = (JexSizeT)f->remaining;
      f->remaining -= n;
      bool complete = f->final && f->remaining == 0;
      f->inPacket = !complete;
      const uint8_t* piece = base + consumed;
      consumed += n;
      JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                       "Calling callback for partial packet received, %lu bytes, complete=%s",
                       (unsigned long)n, complete ? "TRUE" : "FALSE");
      callback(record, piece, n, complete, 0, callbackData);
      if (destroyed) return true;
      continue;
    }
    if (size - consumed < JEX_PACKETSTREAMFRAMER_HEADER_SIZE) break;
    Header_ h = {0, 0};
    if (!ReadHeader_(base + consumed, &h)) return Malformed_(f, consumed);
    if (!f->inPacket) {
      f->fragments = 0;
      f->packetLength = 0;
    }
    ++f->fragments;
    f->packetLength += h.length;
    if (f->packetLength > JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE ||
        f->fragments > JEX_PACKETSTREAMFRAMER_MAX_FRAGMENTS)
      return Oversize_(f, consumed, f->packetLength, f->fragments);
    consumed += JEX_PACKETSTREAMFRAMER_HEADER_SIZE;
    f->final = h.type == 0;
    f->remaining = h.length;
    if (h.length == 0) {
      // An empty fragment carries nothing, but an empty last fragment still
      // ends a packet whose earlier pieces were delivered.
      if (f->final && f->inPacket) {
        f->inPacket = false;
        JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                         "Calling callback for partial packet received, %lu bytes, complete=%s",
                         0ul, "TRUE");
        callback(record, base + consumed, 0, true, 0, callbackData);
        if (destroyed) return true;
      } else if (!f->final) {
        f->inPacket = true;
      }
    }
  }
  return EndParse_(f, consumed, true);
}

}  // namespace

JexPacketStreamFramer* JexPacketStreamFramerConstruct(JexPacketStreamFramer* framer,
                                                      bool completeOnly, JexAllocator* allocator) {
  JexStreamFramerConstruct(&framer->framer, completeOnly ? &ParseCompleteOnly_ : &ParsePartial_,
                           &JexPacketStreamFramerFrame, &JexPacketStreamFramerReset, framer);
  JexStringConstructDefault(&framer->input, allocator);
  framer->remaining = 0;
  framer->destroyed = nullptr;
  framer->final = false;
  framer->inPacket = false;
  framer->fragments = 0;
  framer->packetLength = 0;
  return framer;
}

void JexPacketStreamFramerDestruct(JexPacketStreamFramer* framer) {
  if (framer->destroyed != nullptr) *framer->destroyed = true;
  framer->destroyed = nullptr;
  JexStringDestruct(&framer->input);
  JexStreamFramerDestruct(&framer->framer);
}

void JexPacketStreamFramerReset(JexStreamFramer* record, void* userData) {
  (void)record;
  JexPacketStreamFramer* f = static_cast<JexPacketStreamFramer*>(userData);
  // A reset from a packet callback ends the running parse: its position in
  // the buffer is gone.
  if (f->destroyed != nullptr) *f->destroyed = true;
  JexStringClear(&f->input);
  f->remaining = 0;
  f->final = false;
  f->inPacket = false;
  f->fragments = 0;
  f->packetLength = 0;
  f->destroyed = nullptr;
}

bool JexPacketStreamFramerFrame(JexStreamFramer* record, void* userData,
                                const JexSocketBuffer* buffers, JexSizeT count, bool final,
                                JexStreamFramerSendFunc send, void* sendData) {
  JexPacketStreamFramer* f = static_cast<JexPacketStreamFramer*>(userData);
  uint64_t total = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    total += buffers[i].length;
    if (total > JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE) {
      JEX_LOG_ERROR(JexTransportGetLogCategory(),
                    "Packet of more than %u bytes refused on packet stream",
                    JEX_PACKETSTREAMFRAMER_MAX_PACKET_SIZE);
      return false;
    }
  }
  uint8_t header[JEX_PACKETSTREAMFRAMER_HEADER_SIZE] = {'J',
                                                        'X',
                                                        0,
                                                        (uint8_t)(final ? 0 : 1),
                                                        (uint8_t)(total >> 24),
                                                        (uint8_t)(total >> 16),
                                                        (uint8_t)(total >> 8),
                                                        (uint8_t)total};
  JexSocketBuffer stackList[16];
  JexSocketBuffer* list = stackList;
  JexAllocator* allocator = f->input.allocator;
  if (count + 1 > 16) {
    list = jexcontainers::AllocateArray<JexSocketBuffer>(allocator, count + 1);
    if (list == nullptr) return false;
  }
  list[0].data = header;
  list[0].length = sizeof(header);
  if (count != 0) memcpy(list + 1, buffers, count * sizeof(JexSocketBuffer));
  bool sent = send(record, list, count + 1, sendData);
  if (list != stackList) jexcontainers::FreeArray(allocator, list, count + 1);
  return sent;
}
