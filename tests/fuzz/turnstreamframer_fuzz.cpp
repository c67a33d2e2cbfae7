// Feeds arbitrary bytes to the TURN stream framer of a TCP or TLS
// connection, cut into reads at places the input chooses: STUN messages and
// ChannelData messages with their padding, and (when the input asks) every
// byte after the first message passed through as peer data, as on a bound
// relay data connection. Whole and in pieces the framer must deliver the
// same messages, each exactly as long as its header says and without its
// padding, and the same peer bytes; what it delivers framed again must
// parse back to the same messages.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/turn/jexturnstreamframer.h"
#include "streamreads.h"

namespace turnstreamframer_fuzz {

namespace {

using jexfuzz::SentBytes;

struct Collected {
  JexTurnStreamFramer* framer = nullptr;
  bool bindAfterFirst = false;  // pass through every byte after the first message
  std::vector<std::string> messages;
  std::string peerData;
  static void Message(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete,
                      uint32_t, void* self) {
    Collected* c = static_cast<Collected*>(self);
    if (!complete) abort();
    if (c->framer->passThrough) {
      c->peerData.append(reinterpret_cast<const char*>(data), length);
      return;
    }
    if (length < 4 || data[0] >= 0x80) abort();
    const JexSizeT declared = (JexSizeT)data[2] << 8 | data[3];
    if (length != (data[0] < 0x40 ? 20 : 4) + declared) abort();
    c->messages.emplace_back(reinterpret_cast<const char*>(data), length);
    if (c->bindAfterFirst) c->framer->passThrough = true;
  }
};

bool Run(const uint8_t* data, size_t size, const uint8_t* cuts, size_t cutCount, Collected* out) {
  JexTurnStreamFramer f;
  if (JexTurnStreamFramerConstruct(&f, JexMemoryGetAllocator()) == nullptr) abort();
  out->framer = &f;
  // What stays buffered is the start of one message (with its padding).
  const bool ok =
      jexfuzz::FeedInReads(&f.framer, data, size, cuts, cutCount, 3, &Collected::Message, out, [&] {
        if (f.buffer.length >= (f.pendingSize != 0 ? f.pendingSize + 3 : 4)) abort();
      });
  out->framer = nullptr;
  JexTurnStreamFramerDestruct(&f);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cutCount = data[0] % 8;
  const bool bind = (data[0] & 0x80) != 0;
  if (size < 1 + cutCount) return 0;
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cutCount;
  const size_t length = size - 1 - cutCount;

  Collected whole, pieces;
  whole.bindAfterFirst = pieces.bindAfterFirst = bind;
  const bool okWhole = Run(stream, length, nullptr, 0, &whole);
  const bool okPieces = Run(stream, length, cuts, cutCount, &pieces);
  if (okWhole != okPieces || whole.messages != pieces.messages) abort();
  if (whole.peerData != pieces.peerData) abort();
  if (bind) return 0;

  // The messages framed again, whole and in two halves (the padding follows
  // the end of a ChannelData message), parse back to themselves.
  JexTurnStreamFramer f;
  if (JexTurnStreamFramerConstruct(&f, JexMemoryGetAllocator()) == nullptr) abort();
  SentBytes sent;
  for (size_t i = 0; i < whole.messages.size(); ++i) {
    const std::string& m = whole.messages[i];
    if (i % 2 == 0) {
      JexSocketBuffer b = {m.data(), m.size()};
      if (!JexStreamFramerFrame(&f.framer, &b, 1, true, &SentBytes::Send, &sent)) abort();
    } else {
      const size_t half = m.size() / 2;
      JexSocketBuffer first = {m.data(), half};
      JexSocketBuffer second = {m.data() + half, m.size() - half};
      if (!JexStreamFramerFrame(&f.framer, &first, 1, false, &SentBytes::Send, &sent) ||
          !JexStreamFramerFrame(&f.framer, &second, 1, true, &SentBytes::Send, &sent))
        abort();
    }
  }
  JexTurnStreamFramerDestruct(&f);
  Collected again;
  if (!Run(reinterpret_cast<const uint8_t*>(sent.bytes.data()), sent.bytes.size(), cuts, cutCount,
           &again) ||
      again.messages != whole.messages)
    abort();
  return 0;
}

}  // namespace turnstreamframer_fuzz
