// Feeds arbitrary bytes to the packet and RTP stream framers in both modes,
// cut into chunks at places the input chooses. Whatever one framer accepts
// must give the same packets whole and in pieces, and the packets framed
// again must parse back to themselves.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/transport/jexpacketstreamframer.h"
#include "jex/transport/jexrtpstreamframer.h"
#include "streamreads.h"

namespace framer_fuzz {

namespace {

using jexfuzz::SentBytes;

// Checks each framer kind by running the same stream through three instances and comparing the
// packets they collect, then framing those packets again and parsing the result. Collected gathers
// packets through its Packet callback: pieces are appended to current until one is marked
// complete, so "ab" followed by a final "c" is stored as "abc". Run feeds a framer and reports
// whether it accepted the stream. A broken expectation calls abort, which the fuzzer reports as a
// crash.
struct Collected {
  std::vector<std::string> packets;
  std::string current;
  static void Packet(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete,
                     uint32_t, void* self) {
    Collected* c = static_cast<Collected*>(self);
    c->current.append(reinterpret_cast<const char*>(data), length);
    if (complete) {
      c->packets.push_back(c->current);
      c->current.clear();
    }
  }
};

// Parses the stream in chunks of the sizes the cut bytes give; false when a
// parse fails.
bool Run(JexStreamFramer* framer, const uint8_t* data, size_t size, const uint8_t* cuts,
         size_t cutCount, Collected* out) {
  return jexfuzz::FeedInReads(framer, data, size, cuts, cutCount, 7, &Collected::Packet, out,
                              [] {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The low three bits give the number of cut bytes, 0 to 7. A first byte of 10 gives 10 % 8 = 2,
  // so bytes 1 and 2 are cuts and the stream starts at byte 3.
  size_t cutCount = data[0] % 8;
  // Ensures that all the cut bytes are present, and keeps the unsigned subtraction for length from
  // wrapping. The stream itself may be empty.
  if (size < 1 + cutCount) return 0;
  const uint8_t* cuts = data + 1;
  const uint8_t* stream = data + 1 + cutCount;
  size_t length = size - 1 - cutCount;
  JexAllocator* allocator = JexMemoryGetAllocator();

  for (int kind = 0; kind < 2; ++kind) {
    Collected whole, pieces, single;
    bool okWhole, okPieces, okSingle;
    if (kind == 0) {
      // a delivers whole packets from the cut stream, b delivers pieces from the same cuts, and c
      // delivers whole packets without cuts. Comparing a with c tests the chunking, and a with b
      // tests the mode.
      JexPacketStreamFramer a, b, c;
      JexPacketStreamFramerConstruct(&a, true, allocator);
      JexPacketStreamFramerConstruct(&b, false, allocator);
      JexPacketStreamFramerConstruct(&c, true, allocator);
      okWhole = Run(&a.framer, stream, length, cuts, cutCount, &whole);
      okPieces = Run(&b.framer, stream, length, cuts, cutCount, &pieces);
      okSingle = Run(&c.framer, stream, length, nullptr, 0, &single);
      JexPacketStreamFramerDestruct(&a);
      JexPacketStreamFramerDestruct(&b);
      JexPacketStreamFramerDestruct(&c);
    } else {
      JexRtpStreamFramer a, b, c;
      JexRtpStreamFramerConstruct(&a, true, allocator);
      JexRtpStreamFramerConstruct(&b, false, allocator);
      JexRtpStreamFramerConstruct(&c, true, allocator);
      okWhole = Run(&a.framer, stream, length, cuts, cutCount, &whole);
      okPieces = Run(&b.framer, stream, length, cuts, cutCount, &pieces);
      okSingle = Run(&c.framer, stream, length, nullptr, 0, &single);
      JexRtpStreamFramerDestruct(&a);
      JexRtpStreamFramerDestruct(&b);
      JexRtpStreamFramerDestruct(&c);
    }
    // Where the reads fall must not decide whether a stream is accepted. The packets are compared
    // only on success; b's verdict is not compared at all, only its packets when both modes
    // accept.
    if (okWhole != okSingle) abort();
    if (okWhole && whole.packets != single.packets) abort();
    if (okWhole && okPieces) {
      // Partial mode never reports an empty packet that carried no piece.
      std::vector<std::string> nonEmpty;
      for (const std::string& p : whole.packets)
        if (!p.empty()) nonEmpty.push_back(p);
      std::vector<std::string> piecesNonEmpty;
      for (const std::string& p : pieces.packets)
        if (!p.empty()) piecesNonEmpty.push_back(p);
      if (nonEmpty != piecesNonEmpty) abort();
    }
    // Only an accepted stream goes on to the second half, as the packets collected before a
    // failure are not a full parse.
    if (!okWhole) continue;
    // Frame the packets again and parse them back.
    SentBytes sent;
    Collected again;
    if (kind == 0) {
      JexPacketStreamFramer f;
      JexPacketStreamFramerConstruct(&f, true, allocator);
      for (const std::string& p : whole.packets) {
        // The buffer points straight into the packet's string without copying, so the string must
        // stay unchanged during the call.
        JexSocketBuffer b = {p.data(), p.size()};
        if (!JexStreamFramerFrame(&f.framer, &b, 1, true, &SentBytes::Send, &sent)) abort();
      }
      // The bytes of all the packets are parsed in one run by the framer that wrote them. The same
      // cut bytes are used, but they may fall at other places, since the newly framed stream can
      // differ from the input.
      if (!Run(&f.framer, reinterpret_cast<const uint8_t*>(sent.bytes.data()), sent.bytes.size(),
               cuts, cutCount, &again))
        abort();
      JexPacketStreamFramerDestruct(&f);
    } else {
      JexRtpStreamFramer f;
      JexRtpStreamFramerConstruct(&f, true, allocator);
      for (const std::string& p : whole.packets) {
        JexSocketBuffer b = {p.data(), p.size()};
        if (!JexStreamFramerFrame(&f.framer, &b, 1, true, &SentBytes::Send, &sent)) abort();
      }
      if (!Run(&f.framer, reinterpret_cast<const uint8_t*>(sent.bytes.data()), sent.bytes.size(),
               cuts, cutCount, &again))
        abort();
      JexRtpStreamFramerDestruct(&f);
    }
    // This comparison is exact, so empty packets count here too: each must survive being framed
    // and parsed, in its original position.
    if (again.packets != whole.packets) abort();
  }
  return 0;
}

}  // namespace framer_fuzz
