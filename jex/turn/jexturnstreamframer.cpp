// TURN stream framer: STUN and padded ChannelData over one stream.
#include "jex/turn/jexturnstreamframer.h"

#include "jex/os/jexlog.h"

namespace {

inline JexLogCategory Category_() { return JexTransportGetLogCategory(); }

// The outer modulo turns the 4 of an already aligned n into 0: n = 5 gives 3, n = 8 gives 0.
JexSizeT Padding_(JexSizeT n) { return (4 - n % 4) % 4; }

bool ParsePackets(JexStreamFramer* record, void* userData, const uint8_t* data, JexSizeT length,
                  const JexSocketPacketInfo* info, JexStreamFramerPacketFunc callback,
                  void* callbackData) {
  (void)info;
  auto* f = static_cast<JexTurnStreamFramer*>(userData);
  // The new bytes join what earlier reads left, so a message split over several reads lies in one
  // piece for the callback.
  if (JexStringAppendCStrLen(&f->buffer, reinterpret_cast<const char*>(data), length) == nullptr)
    return false;
  bool destroyed = false;
  // The flag lives on this stack frame, so it can still be read after a callback has destructed or
  // reset the framer; Reset and the destructor set it through this pointer.
  f->destroyed = &destroyed;
  JexSizeT consumed = 0;
  while (consumed < f->buffer.length) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(f->buffer.text) + consumed;
    JexSizeT available = f->buffer.length - consumed;
    if (f->passThrough) {
      JEX_LOG_RECEIVED(Category_(), "Calling callback for passthrough data received, %lu bytes",
                       (unsigned long)available);
      f->pendingSize = 0;
      callback(record, at, available, true, 0, callbackData);
      if (destroyed) return true;
      consumed += available;
      break;
    }
    if (f->pendingSize == 0) {
      if (available < 4) break;
      // Both headers carry a big-endian length in bytes 2 and 3: 0x01 0x02 means 258, so 278 bytes
      // for STUN and 262 for ChannelData.
      JexSizeT declared = (JexSizeT)at[2] << 8 | at[3];
      if (at[0] < 0x40) {
        f->pendingSize = 20 + declared;
        f->pad = false;
      } else if (at[0] < 0x80) {
        f->pendingSize = 4 + declared;
        f->pad = true;
      } else {
        JEX_LOG_ERROR(Category_(), "Malformed packet on TURN packet stream");
        f->destroyed = nullptr;
        return false;
      }
    }
    JexSizeT n = f->pendingSize;
    JexSizeT padding = f->pad ? Padding_(n) : 0;
    // An incomplete message stays buffered, and pendingSize keeps its size for the next read.
    // ChannelData also waits for its padding: 5 payload bytes give n = 9 and need 12.
    if (available < n + padding) break;
    JEX_LOG_RECEIVED(Category_(), "Calling callback for complete packet received, %lu bytes",
                     (unsigned long)n);
    callback(record, at, n, true, 0, callbackData);
    // The framer may be gone by now, so nothing of it is touched, not even the flag pointer.
    if (destroyed) return true;
    consumed += n + padding;
    f->pendingSize = 0;
  }
  // Erasing once, after the loop, keeps the buffer in place while callbacks look into it.
  if (consumed != 0) JexStringErase(&f->buffer, 0, consumed);
  f->destroyed = nullptr;
  return true;
}

bool Frame(JexStreamFramer* record, void* userData, const JexSocketBuffer* buffers, JexSizeT count,
           bool end, JexStreamFramerSendFunc send, void* sendData) {
  auto* f = static_cast<JexTurnStreamFramer*>(userData);
  // A message may be framed in several calls; its kind is taken at the start, from the first
  // non-empty buffer, where the top bits 01 mean ChannelData.
  if (f->outgoingCount == 0) {
    const JexSocketBuffer* first = nullptr;
    for (JexSizeT i = 0; i < count && first == nullptr; ++i)
      if (buffers[i].length != 0) first = &buffers[i];
    f->outgoingChannelData = first != nullptr &&
                             (static_cast<const uint8_t*>(first->data)[0] & 0xC0) == 0x40;
  }
  JexSizeT padding = 0;
  if (f->outgoingChannelData) {
    for (JexSizeT i = 0; i < count; ++i) f->outgoingCount += buffers[i].length;
    if (end) {
      padding = Padding_(f->outgoingCount);
      f->outgoingCount = 0;
    }
  } else {
    // STUN needs no padding, so here the count only records whether a message is still open.
    f->outgoingCount = end ? 0 : 1;
  }
  if (!send(record, buffers, count, sendData)) return false;
  if (padding == 0) return true;
  static const uint8_t kZeros[3] = {0, 0, 0};
  JexSocketBuffer pad = {kZeros, padding};
  return send(record, &pad, 1, sendData);
}

void Reset(JexStreamFramer* record, void* userData) {
  (void)record;
  auto* f = static_cast<JexTurnStreamFramer*>(userData);
  // Tells a parse that is running further up the stack to stop before the buffer under it is
  // cleared.
  if (f->destroyed != nullptr) *f->destroyed = true;
  JexStringClear(&f->buffer);
  f->pendingSize = 0;
  f->outgoingCount = 0;
  f->pad = f->outgoingChannelData = f->passThrough = false;
  f->destroyed = nullptr;
}

}  // namespace

JexTurnStreamFramer* JexTurnStreamFramerConstruct(JexTurnStreamFramer* framer,
                                                  JexAllocator* allocator) {
  if (JexStringConstructDefault(&framer->buffer, allocator) == nullptr) return nullptr;
  if (JexStreamFramerConstruct(&framer->framer, &ParsePackets, &Frame, &Reset, framer) == nullptr) {
    JexStringDestruct(&framer->buffer);
    return nullptr;
  }
  framer->pendingSize = 0;
  framer->outgoingCount = 0;
  framer->pad = framer->outgoingChannelData = framer->passThrough = false;
  framer->destroyed = nullptr;
  return framer;
}

void JexTurnStreamFramerDestruct(JexTurnStreamFramer* framer) {
  if (framer->destroyed != nullptr) *framer->destroyed = true;
  framer->destroyed = nullptr;
  JexStringDestruct(&framer->buffer);
  JexStreamFramerDestruct(&framer->framer);
}
