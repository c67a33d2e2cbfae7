// STUN stream framer: reassembles self-delimiting STUN messages.
#include "jex/stun/jexstunstreamframer.h"

#include "jex/os/jexlog.h"

namespace {

bool ParsePackets(JexStreamFramer* record, void* userData, const uint8_t* data, JexSizeT length,
                  const JexSocketPacketInfo* info, JexStreamFramerPacketFunc callback,
                  void* callbackData) {
  (void)info;  // the read's packet info is not passed on
  auto* f = static_cast<JexStunStreamFramer*>(userData);
  if (JexStringAppendCStrLen(&f->buffer, reinterpret_cast<const char*>(data), length) == nullptr)
    return false;
  bool destroyed = false;
  f->destroyed = &destroyed;
  JexSizeT consumed = 0;
  while (consumed < f->buffer.length) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(f->buffer.text) + consumed;
    JexSizeT available = f->buffer.length - consumed;
    if (f->pendingSize == 0) {
      if (available < 4) break;
      if (at[0] > 63) {
        JEX_LOG_ERROR(JexTransportGetLogCategory(), "Malformed packet on STUN packet stream");
        f->destroyed = nullptr;
        return false;
      }
      f->pendingSize = 20 + ((JexSizeT)at[2] << 8 | at[3]);
    }
    if (available < f->pendingSize) break;
    JexSizeT n = f->pendingSize;
    JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                     "Calling callback for complete packet received, %lu bytes", (unsigned long)n);
    callback(record, at, n, true, 0, callbackData);
    if (destroyed) return true;
    consumed += n;
    f->pendingSize = 0;
  }
  if (consumed != 0) JexStringErase(&f->buffer, 0, consumed);
  f->destroyed = nullptr;
  return true;
}

bool Frame(JexStreamFramer* record, void* userData, const JexSocketBuffer* buffers, JexSizeT count,
           bool flag, JexStreamFramerSendFunc send, void* sendData) {
  (void)userData;
  (void)flag;
  return send(record, buffers, count, sendData);
}

void Reset(JexStreamFramer* record, void* userData) {
  (void)record;
  auto* f = static_cast<JexStunStreamFramer*>(userData);
  if (f->destroyed != nullptr) *f->destroyed = true;
  JexStringClear(&f->buffer);
  f->pendingSize = 0;
  f->destroyed = nullptr;
}

}  // namespace

JexStunStreamFramer* JexStunStreamFramerConstruct(JexStunStreamFramer* framer,
                                                  JexAllocator* allocator) {
  if (JexStringConstructDefault(&framer->buffer, allocator) == nullptr) return nullptr;
  framer->pendingSize = 0;
  framer->destroyed = nullptr;
  if (JexStreamFramerConstruct(&framer->framer, &ParsePackets, &Frame, &Reset, framer) == nullptr) {
    JexStringDestruct(&framer->buffer);
    return nullptr;
  }
  return framer;
}

void JexStunStreamFramerDestruct(JexStunStreamFramer* framer) {
  if (framer->destroyed != nullptr) *framer->destroyed = true;
  framer->destroyed = nullptr;
  JexStringDestruct(&framer->buffer);
  JexStreamFramerDestruct(&framer->framer);
}
