/*
 * Turns received TCP bytes back into packets and sends outgoing packets behind their length
 * prefix. Construction picks one of two parsers: one calls back once per whole packet, the other
 * hands over pieces as they arrive. Both append to the input string, walk it with a local offset,
 * and keep the length still awaited in pendingLength, so a prefix or packet may be split across
 * calls at any byte. A callback may reset or destruct the framer; the parser learns of it through
 * a flag on its own stack. Framing collects bytes in the output string until a send-now call.
 */
#include "jex/transport/jexrtpstreamframer.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Erases everything consumed in one step after the loop, so pointers given to callbacks are not
// shifted while the loop still runs. The flag pointer must be cleared here because it refers to a
// local variable of the parser that is about to return.
bool EndParse_(JexRtpStreamFramer* f, JexSizeT consumed) {
  if (consumed != 0) JexStringErase(&f->input, 0, consumed);
  f->destroyed = nullptr;
  return true;
}

bool ParseCompleteOnly_(JexStreamFramer* record, void* userData, const uint8_t* data,
                        JexSizeT length, const JexSocketPacketInfo* info,
                        JexStreamFramerPacketFunc callback, void* callbackData) {
  (void)info;
  JexRtpStreamFramer* f = static_cast<JexRtpStreamFramer*>(userData);
  if (JexStringAppendCStrLen(&f->input, reinterpret_cast<const char*>(data), length) == nullptr)
    return false;
  // The flag lives on the stack, not in the framer, because the framer's memory may be gone once a
  // callback has destructed it.
  bool destroyed = false;
  f->destroyed = &destroyed;
  JexSizeT consumed = 0;
  for (;;) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(f->input.text);
    JexSizeT available = f->input.length - consumed;
    if (f->pendingLength != 0) {
      // The prefix is already consumed and its value stays in pendingLength, so the next call goes
      // on waiting for the same packet.
      if (available < f->pendingLength) break;
      JexSizeT n = f->pendingLength;
      const uint8_t* packet = base + consumed;
      consumed += n;
      f->pendingLength = 0;
      JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                       "Calling callback for complete packet received, %lu bytes",
                       (unsigned long)n);
      callback(record, packet, n, true, 0, callbackData);
      // Nothing in f may be touched here: destruct has released the input and reset has emptied
      // it, so the erase in EndParse_ must be skipped too.
      if (destroyed) return true;
    } else {
      if (available < 2) break;
      // The bytes 0x01 0x2C give 1 * 256 + 44 = 300. A length of 0 leaves pendingLength at 0, so
      // the next turn simply reads another prefix.
      f->pendingLength = (uint32_t)base[consumed] << 8 | base[consumed + 1];
      consumed += 2;
    }
  }
  return EndParse_(f, consumed);
}

bool ParsePartial_(JexStreamFramer* record, void* userData, const uint8_t* data, JexSizeT length,
                   const JexSocketPacketInfo* info, JexStreamFramerPacketFunc callback,
                   void* callbackData) {
  (void)info;
  JexRtpStreamFramer* f = static_cast<JexRtpStreamFramer*>(userData);
  if (JexStringAppendCStrLen(&f->input, reinterpret_cast<const char*>(data), length) == nullptr)
    return false;
  bool destroyed = false;
  f->destroyed = &destroyed;
  JexSizeT consumed = 0;
  for (;;) {
    const uint8_t* base = reinterpret_cast<const uint8_t*>(f->input.text);
    JexSizeT available = f->input.length - consumed;
    if (f->pendingLength != 0) {
      if (available == 0) break;
      // With 5 bytes pending and 3 available, the callback gets 3 with complete false and
      // pendingLength drops to 2; the next 2 bytes then go out with complete true.
      JexSizeT n = available < f->pendingLength ? available : f->pendingLength;
      const uint8_t* piece = base + consumed;
      consumed += n;
      f->pendingLength -= (uint32_t)n;
      bool complete = f->pendingLength == 0;
      JEX_LOG_RECEIVED(JexTransportGetLogCategory(),
                       "Calling callback for partial packet received, %lu bytes, complete=%s",
                       (unsigned long)n, complete ? "TRUE" : "FALSE");
      callback(record, piece, n, complete, 0, callbackData);
      if (destroyed) return true;
    } else {
      if (available < 2) break;
      f->pendingLength = (uint32_t)base[consumed] << 8 | base[consumed + 1];
      consumed += 2;
    }
  }
  return EndParse_(f, consumed);
}

}  // namespace

JexRtpStreamFramer* JexRtpStreamFramerConstruct(JexRtpStreamFramer* framer, bool completeOnly,
                                                JexAllocator* allocator) {
  JexStreamFramerConstruct(&framer->framer, completeOnly ? &ParseCompleteOnly_ : &ParsePartial_,
                           &JexRtpStreamFramerFrame, &JexRtpStreamFramerReset, framer);
  JexStringConstructDefault(&framer->output, allocator);
  JexStringConstructDefault(&framer->input, allocator);
  framer->pendingLength = 0;
  framer->destroyed = nullptr;
  return framer;
}

void JexRtpStreamFramerDestruct(JexRtpStreamFramer* framer) {
  // Tells a parser further up this call stack to return without using the framer again.
  if (framer->destroyed != nullptr) *framer->destroyed = true;
  framer->destroyed = nullptr;
  JexStringDestruct(&framer->input);
  JexStringDestruct(&framer->output);
  JexStreamFramerDestruct(&framer->framer);
}

void JexRtpStreamFramerReset(JexStreamFramer* record, void* userData) {
  (void)record;
  JexRtpStreamFramer* f = static_cast<JexRtpStreamFramer*>(userData);
  // A running parse holds an offset into the input that is emptied below, so it has to stop just
  // as after a destruct.
  if (f->destroyed != nullptr) *f->destroyed = true;
  JexStringClear(&f->input);
  JexStringClear(&f->output);
  f->pendingLength = 0;
  f->destroyed = nullptr;
}

bool JexRtpStreamFramerFrame(JexStreamFramer* record, void* userData,
                             const JexSocketBuffer* buffers, JexSizeT count, bool sendNow,
                             JexStreamFramerSendFunc send, void* sendData) {
  JexRtpStreamFramer* f = static_cast<JexRtpStreamFramer*>(userData);
  // The sum is 64 bits wide and the loop stops as soon as it passes the limit, so large buffer
  // lengths cannot wrap it back to a small value.
  uint64_t total = f->output.length;
  for (JexSizeT i = 0; i < count && total <= JEX_RTPSTREAMFRAMER_MAX_PACKET_SIZE; ++i)
    total += buffers[i].length;
  if (total > JEX_RTPSTREAMFRAMER_MAX_PACKET_SIZE) {
    JEX_LOG_ERROR(JexTransportGetLogCategory(),
                  "RTP packet of more than %u bytes refused on stream",
                  JEX_RTPSTREAMFRAMER_MAX_PACKET_SIZE);
    JexStringClear(&f->output);
    return false;
  }
  if (!sendNow) {
    for (JexSizeT i = 0; i < count; ++i) {
      if (JexStringAppendCStrLen(&f->output, static_cast<const char*>(buffers[i].data),
                                 buffers[i].length) == nullptr) {
        JexStringClear(&f->output);
        return false;
      }
    }
    return true;
  }
  // The limit check above guarantees that the total fits 16 bits: 300 becomes 0x01 0x2C.
  uint8_t prefix[2] = {(uint8_t)(total >> 8), (uint8_t)total};
  // One entry for the prefix, one for kept bytes if there are some, and the caller's buffers. With
  // kept bytes, 14 buffers make 16 entries and fit the stack list; 15 make 17 and need an
  // allocation.
  JexSizeT entries = 1 + (f->output.length != 0 ? 1 : 0) + count;
  JexSocketBuffer stackList[16];
  JexSocketBuffer* list = stackList;
  JexAllocator* allocator = f->output.allocator;
  if (entries > 16) {
    list = jexcontainers::AllocateArray<JexSocketBuffer>(allocator, entries);
    if (list == nullptr) {
      JexStringClear(&f->output);
      return false;
    }
  }
  JexSizeT at = 0;
  list[at].data = prefix;
  list[at++].length = 2;
  if (f->output.length != 0) {
    list[at].data = f->output.text;
    list[at++].length = f->output.length;
  }
  if (count != 0) memcpy(list + at, buffers, count * sizeof(JexSocketBuffer));
  bool sent = send(record, list, entries, sendData);
  if (list != stackList) jexcontainers::FreeArray(allocator, list, entries);
  JexStringClear(&f->output);
  return sent;
}
