// Shared pieces of the stream-framer tests: a packet collector for parse and
// a recording send function for frame.
#ifndef TESTS_TRANSPORT_FRAMERTESTUTIL_H
#define TESTS_TRANSPORT_FRAMERTESTUTIL_H

#include <functional>
#include <string>
#include <vector>

#include "jex/transport/jexstreamframer.h"

struct FramerPiece {
  std::string bytes;
  bool complete;
  bool operator==(const FramerPiece& other) const {
    return bytes == other.bytes && complete == other.complete;
  }
};

// Collects what parse delivers; `after` runs after each piece (it may
// destruct the framer).
struct FramerCollector {
  std::vector<FramerPiece> pieces;
  std::function<void()> after;

  static void Packet(JexStreamFramer*, const uint8_t* data, JexSizeT length, bool complete,
                     uint32_t reserved, void* self) {
    FramerCollector* c = static_cast<FramerCollector*>(self);
    EXPECT_EQ(reserved, 0u);
    c->pieces.push_back({std::string(reinterpret_cast<const char*>(data), length), complete});
    if (c->after) c->after();
  }
  // The pieces joined into packets (complete ones only).
  std::vector<std::string> Packets() const {
    std::vector<std::string> out;
    std::string current;
    for (const FramerPiece& p : pieces) {
      current += p.bytes;
      if (p.complete) {
        out.push_back(current);
        current.clear();
      }
    }
    return out;
  }
};

// Records each send: the gather list's pointers and the bytes they hold.
struct FramerSink {
  std::vector<std::vector<JexSocketBuffer>> lists;
  std::string bytes;
  bool result = true;

  static bool Send(JexStreamFramer*, const JexSocketBuffer* buffers, JexSizeT count, void* self) {
    FramerSink* s = static_cast<FramerSink*>(self);
    s->lists.emplace_back(buffers, buffers + count);
    for (JexSizeT i = 0; i < count; ++i)
      s->bytes.append(static_cast<const char*>(buffers[i].data), buffers[i].length);
    return s->result;
  }
};

inline bool FramerFeed(JexStreamFramer* framer, const std::string& bytes,
                       FramerCollector* collector) {
  return JexStreamFramerParse(framer, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              nullptr, &FramerCollector::Packet, collector);
}

#endif
