// Shared helpers of the RTP tests: module start-up for the whole test
// program, byte buffers from hex vectors and bytes of strings.
#ifndef TESTS_RTP_RTPTESTUTIL_H
#define TESTS_RTP_RTPTESTUTIL_H

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/heap.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"
#include "jex/rtp/jexrtcppacket.h"

// Starts the RTP module (and the runtime core below it) once per program.
class RtpModuleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexRtpInitialize()); }
  void TearDown() override { JexRtpUninitialize(); }
};

// "80 00 ab" -> bytes; spaces ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back((uint8_t)(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// A data buffer owning a fresh block with exactly these bytes.
struct TestBuffer {
  JexDataBuffer buffer;
  explicit TestBuffer(const std::vector<uint8_t>& bytes, JexAllocator* allocator = Heap()) {
    JexDataBufferConstructDefault(&buffer);
    JexSizeT n = bytes.size();
    buffer.block = JexDataBufferBlockAllocate(n == 0 ? 1 : n, allocator);
    buffer.data = JexDataBufferBlockGetBytes(buffer.block);
    if (n != 0) memcpy(buffer.data, bytes.data(), n);
    buffer.length = n;
  }
  ~TestBuffer() { JexDataBufferDestruct(&buffer); }
};

// A JexString holding these bytes.
struct TestString {
  JexString s;
  explicit TestString(const std::vector<uint8_t>& bytes = {}, JexAllocator* allocator = Heap()) {
    JexStringConstructCStrLen(&s, (const char*)bytes.data(), bytes.size(), allocator);
  }
  ~TestString() { JexStringDestruct(&s); }
  std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(s.text, s.text + s.length); }
};

inline std::vector<uint8_t> BytesOf(const JexString* s) {
  return std::vector<uint8_t>(s->text, s->text + s->length);
}

#endif

#ifndef TESTS_RTP_RTPTESTUTIL_COMPOUND
#define TESTS_RTP_RTPTESTUTIL_COMPOUND
// A compound vector parsed from bytes, written back on demand.
struct Compound {
  JexRtcpPacketVector v;
  bool ok = false;
  explicit Compound(JexAllocator* allocator = Heap()) {
    JexRtcpPacketVectorConstruct(&v, allocator);
  }
  explicit Compound(const std::vector<uint8_t>& bytes) : Compound() { ok = Parse(bytes); }
  ~Compound() { JexRtcpPacketVectorDestruct(&v); }
  bool Parse(const std::vector<uint8_t>& bytes) {
    TestString s(bytes);
    return ok = JexRtcpPacketVectorAssignFromBuffer(&v, &s.s);
  }
  size_t Size() const { return (size_t)(v.end - v.begin); }
  JexRtcpPacket& operator[](size_t i) { return v.begin[i]; }
  // Every record written in one network packet; empty on failure.
  std::vector<uint8_t> Write(bool* written = nullptr) const {
    TestString out;
    JexSizeT next = 0;
    bool w = Size() != 0 &&
             JexRtcpPacketGetPartialNetworkPacket(&v, &out.s, 0, (JexSizeT)-1, nullptr, &next);
    if (written != nullptr) *written = w;
    return w ? out.Bytes() : std::vector<uint8_t>();
  }
};

// Bytes of one record written alone; empty when the write fails.
inline std::vector<uint8_t> WriteOne(const JexRtcpPacket* p) {
  TestString out;
  if (!JexRtcpPacketWritePacket(p, &out.s)) return {};
  return out.Bytes();
}
#endif
