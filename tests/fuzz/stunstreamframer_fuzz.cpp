// Feeds arbitrary bytes to the STUN stream framer of a TCP or TLS
// connection, cut into reads at places the input chooses. Whole and in
// pieces the framer must deliver the same messages, each exactly as long as
// its header says, and keep no more than one unfinished message; a callback
// that resets the framer ends the read at once.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/stun/jexstunstreamframer.h"
#include "streamreads.h"

namespace stunstreamframer_fuzz {

namespace {

struct Collected {
  std::vector<std::string> messages;
  JexSizeT resetAfter = 0;  // reset the framer at this message (1-based); 0 never
  bool reset = false;
  static void Message(JexStreamFramer* framer, const uint8_t* data, JexSizeT length, bool complete,
                      uint32_t, void* self) {
    Collected* c = static_cast<Collected*>(self);
    if (!complete || length < 20 || data[0] > 63) abort();
    if (length != 20 + ((JexSizeT)data[2] << 8 | data[3])) abort();
    c->messages.emplace_back(reinterpret_cast<const char*>(data), length);
    if (c->messages.size() == c->resetAfter) {
      c->reset = true;
      JexStreamFramerReset(framer);
    }
  }
};

// Feeds the stream in reads of the sizes the cut bytes give (all at once
// without cuts); false when a read is refused.
bool Run(const uint8_t* data, size_t size, const uint8_t* cuts, size_t cutCount, Collected* out) {
  JexStunStreamFramer f;
  if (JexStunStreamFramerConstruct(&f, JexMemoryGetAllocator()) == nullptr) abort();
  // What stays buffered is the start of one message, never a whole one;
  // a read that reset the framer left nothing.
  bool wasReset = out->reset;
  const bool ok =
      jexfuzz::FeedInReads(&f.framer, data, size, cuts, cutCount, 3, &Collected::Message, out, [&] {
        const JexSizeT limit = f.pendingSize != 0 ? f.pendingSize : 4;
        if (!(out->reset && !wasReset) && f.buffer.length >= limit) abort();
        wasReset = out->reset;
      });
  JexStunStreamFramerDestruct(&f);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cutCount = data[0] % 8;
  const JexSizeT resetAfter = (data[0] >> 3) % 4;
  if (size < 1 + cutCount) return 0;
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cutCount;
  const size_t length = size - 1 - cutCount;

  Collected whole, pieces;
  const bool okWhole = Run(stream, length, nullptr, 0, &whole);
  const bool okPieces = Run(stream, length, cuts, cutCount, &pieces);
  // A refused stream refuses at the same message whatever the reads, and
  // every message before it is delivered alike.
  if (okWhole != okPieces || whole.messages != pieces.messages) abort();

  // A reset ends the read: nothing of that read after the message arrives.
  if (resetAfter != 0) {
    Collected once;
    once.resetAfter = resetAfter;
    Run(stream, length, nullptr, 0, &once);
    if (once.messages.size() > resetAfter) abort();
    for (size_t i = 0; i < once.messages.size(); ++i)
      if (once.messages[i] != whole.messages[i]) abort();
  }
  return 0;
}

}  // namespace stunstreamframer_fuzz
