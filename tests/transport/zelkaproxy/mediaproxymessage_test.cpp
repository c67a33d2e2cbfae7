// Media-proxy messages: byte vectors of every builder, the parsers on good
// and malformed input, and allocation failures.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/transport/zelkaproxy/jexcszelkaproxymessage.h"
#include "jex/os/jexmemory.h"

namespace {

std::vector<uint8_t> Bytes(const JexDataBuffer& b) {
  return std::vector<uint8_t>(b.data, b.data + b.length);
}

std::vector<uint8_t> Header(uint32_t type, uint32_t value) {
  std::vector<uint8_t> v(16, 0);
  v[0] = (uint8_t)(type >> 24);
  v[1] = (uint8_t)(type >> 16);
  v[2] = (uint8_t)(type >> 8);
  v[3] = (uint8_t)type;
  v[4] = (uint8_t)(value >> 24);
  v[5] = (uint8_t)(value >> 16);
  v[6] = (uint8_t)(value >> 8);
  v[7] = (uint8_t)value;
  return v;
}

std::vector<uint8_t> Cat(std::vector<uint8_t> a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}

class ZelkaProxyMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    JexDataBufferConstructDefault(&buf);
    JexStringConstructDefault(&str, JexMemoryGetAllocator());
  }
  void TearDown() override {
    JexDataBufferDestruct(&buf);
    JexStringDestruct(&str);
  }
  JexString Wrap(const char* s) {
    JexString w;
    JexStringWrapCStrLen(&w, s, strlen(s), JexMemoryGetAllocator());
    return w;
  }
  JexDataBuffer buf;
  JexString str;
};

TEST_F(ZelkaProxyMessage, BuilderVectors) {
  ASSERT_EQ(ZelkaProxyBuildCreateUdp(&buf, 50000), &buf);
  EXPECT_EQ(Bytes(buf), Cat(Header(2004, 0), "50000"));
  EXPECT_EQ(buf.data[3], 0xD4);
  ASSERT_NE(ZelkaProxyBuildCreateUdp(&buf, 0), nullptr);
  EXPECT_EQ(Bytes(buf), Cat(Header(2004, 0), "0"));
  ASSERT_NE(ZelkaProxyBuildStartUdp(&buf), nullptr);
  EXPECT_EQ(Bytes(buf), Header(2005, 0));
  ASSERT_NE(ZelkaProxyBuildReplaceUdp(&buf, 50000), nullptr);
  EXPECT_EQ(Bytes(buf), Header(20042, 50000));
  EXPECT_EQ(buf.data[2], 0x4E);
  EXPECT_EQ(buf.data[6], 0xC3);
  ASSERT_NE(ZelkaProxyBuildPing(&buf, 1, true), nullptr);
  EXPECT_EQ(Bytes(buf), Header(20091, 1));
  JexString target = Wrap("example.test:443");
  ASSERT_NE(ZelkaProxyBuildConnect(&buf, &target), nullptr);
  EXPECT_EQ(Bytes(buf), Cat(Header(2001, 0), "example.test:443"));
  const uint8_t stream[3] = {'a', 'b', 'c'};
  ASSERT_NE(ZelkaProxyBuildTcpData(&buf, stream, 3, true), nullptr);
  EXPECT_EQ(Bytes(buf), Cat(Header(2002, 0), "abc"));
}

TEST_F(ZelkaProxyMessage, UdpDataVectors) {
  JexString dest = Wrap("10.0.0.1:5000");  // 13 characters
  std::vector<uint8_t> datagram(100);
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = (uint8_t)i;
  ASSERT_NE(ZelkaProxyBuildUdpData(&buf, datagram.data(), datagram.size(), &dest), nullptr);
  ASSERT_EQ(buf.length, 129u);
  std::vector<uint8_t> want = Cat(Header(2007, 13), "10.0.0.1:5000");
  want.insert(want.end(), datagram.begin(), datagram.end());
  EXPECT_EQ(Bytes(buf), want);

  // The gathered form concatenates its pieces and skips empty ones.
  ZelkaProxyBuf bufs[4] = {
      {datagram.data(), 40}, {nullptr, 7}, {datagram.data() + 40, 0}, {datagram.data() + 40, 60}};
  JexDataBuffer gathered;
  JexDataBufferConstructDefault(&gathered);
  ASSERT_NE(ZelkaProxyBuildUdpDataFromBufs(&gathered, bufs, 4, &dest), nullptr);
  EXPECT_EQ(Bytes(gathered), want);

  // And the parser gives the pieces back.
  JexSizeT length = 0;
  const uint8_t* d = ZelkaProxyGetUdpData(gathered.data, gathered.length, &length, &str);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(d, d + length), datagram);
  EXPECT_STREQ(JexStringGetCStr(&str), "10.0.0.1:5000");
  JexDataBufferDestruct(&gathered);
}

TEST_F(ZelkaProxyMessage, BuildersRefuseMissingArguments) {
  JexString empty = Wrap("");
  JexString dest = Wrap("1.2.3.4:5");
  const uint8_t b = 1;
  ZelkaProxyBuf none[2] = {{nullptr, 3}, {&b, 0}};
  EXPECT_EQ(ZelkaProxyBuildConnect(&buf, &empty), nullptr);
  EXPECT_EQ(ZelkaProxyBuildConnect(&buf, nullptr), nullptr);
  EXPECT_EQ(ZelkaProxyBuildTcpData(&buf, nullptr, 1, true), nullptr);
  EXPECT_EQ(ZelkaProxyBuildTcpData(&buf, &b, 0, true), nullptr);
  EXPECT_EQ(ZelkaProxyBuildReplaceUdp(&buf, 0), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpData(&buf, &b, 1, &empty), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpData(&buf, &b, 0, &dest), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpData(&buf, nullptr, 1, &dest), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpDataFromBufs(&buf, none, 0, &dest), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpDataFromBufs(&buf, none, 2, &dest), nullptr);
  EXPECT_EQ(ZelkaProxyBuildUdpDataFromBufs(&buf, none, 2, &empty), nullptr);
  EXPECT_EQ(ZelkaProxyBuildStartUdp(nullptr), nullptr);
  EXPECT_EQ(buf.length, 0u);  // nothing was built into it
}

TEST_F(ZelkaProxyMessage, BuiltMessageHasItsOwnBlock) {
  ASSERT_NE(ZelkaProxyBuildPing(&buf, 7, true), nullptr);
  JexDataBuffer copy;
  JexDataBufferConstructCopy(&copy, &buf);
  ASSERT_NE(ZelkaProxyBuildPing(&buf, 8, true), nullptr);
  EXPECT_EQ(Bytes(copy), Header(20091, 7));  // the shared old block is untouched
  EXPECT_EQ(Bytes(buf), Header(20091, 8));
  JexDataBufferDestruct(&copy);
}

TEST_F(ZelkaProxyMessage, SimpleParsers) {
  std::vector<uint8_t> m = Cat(Header(20092, 42), "xyz");
  EXPECT_EQ(ZelkaProxyGetMessageType(m.data(), m.size()), 20092u);
  EXPECT_EQ(ZelkaProxyGetMessageType(m.data(), 15), 0u);
  EXPECT_EQ(ZelkaProxyGetMessageType(m.data(), 16), 20092u);
  uint32_t seq = 0;
  EXPECT_FALSE(ZelkaProxyGetPingResponse(m.data(), 15, &seq));
  ASSERT_TRUE(ZelkaProxyGetPingResponse(m.data(), 16, &seq));
  EXPECT_EQ(seq, 42u);
  JexSizeT len = 0;
  EXPECT_EQ(ZelkaProxyGetPayload(m.data(), 16, &len), nullptr);
  EXPECT_EQ(ZelkaProxyGetPayload(m.data(), m.size(), &len), m.data() + 16);
  EXPECT_EQ(len, 3u);
  std::vector<uint8_t> ok = Cat(Header(20040, 0), "192.0.2.7:40000");
  EXPECT_FALSE(ZelkaProxyGetUdpCreateSuccess(ok.data(), 16, &str));
  ASSERT_TRUE(ZelkaProxyGetUdpCreateSuccess(ok.data(), ok.size(), &str));
  EXPECT_STREQ(JexStringGetCStr(&str), "192.0.2.7:40000");
}

// Received UDP Data: the address length is taken from the wire and must be
// checked against the frame, whatever its value.
TEST_F(ZelkaProxyMessage, UdpDataParserTable) {
  struct Case {
    const char* name;
    uint32_t addressLength;
    std::string body;     // after the header
    const char* address;  // null: rejected
    std::string datagram;
  };
  const Case cases[] = {
      {"plain", 9, "1.2.3.4:5DATA", "1.2.3.4:5", "DATA"},
      {"one datagram byte", 9, "1.2.3.4:5X", "1.2.3.4:5", "X"},
      {"address up to the end", 9, "1.2.3.4:5", nullptr, ""},
      {"address longer than the frame", 10, "1.2.3.4:5", nullptr, ""},
      {"space cuts the address", 13, "1.2.3.4:5 tagD", "1.2.3.4:5", "D"},
      {"empty address", 0, "D", "", "D"},
      {"length wraps 32 bits", 0xFFFFFFF0u, "1.2.3.4:5DATADATADATADATA", nullptr, ""},
      {"largest length", 0xFFFFFFFFu, "1.2.3.4:5DATA", nullptr, ""},
      {"header only", 0, "", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m = Cat(Header(2007, c.addressLength), c.body);
    // An exactly sized heap copy so that AddressSanitizer sees any read
    // past the frame.
    std::vector<uint8_t> exact(m);
    exact.shrink_to_fit();
    JexSizeT length = 99;
    JexStringAssignCStr(&str, "unchanged");
    const uint8_t* d = ZelkaProxyGetUdpData(exact.data(), exact.size(), &length, &str);
    if (c.address == nullptr) {
      EXPECT_EQ(d, nullptr);
      continue;
    }
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(JexStringGetCStr(&str), c.address);
    EXPECT_EQ(std::string((const char*)d, length), c.datagram);
  }
  JexSizeT length = 0;
  EXPECT_EQ(ZelkaProxyGetUdpData(nullptr, 40, &length, &str), nullptr);
}

TEST(ZelkaProxyMessageAllocation, AllocateUndoesOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    if (ZelkaProxyMessageAllocate(&b, 40, a) == nullptr) {
      EXPECT_EQ(b.block, nullptr);
      return false;
    }
    EXPECT_EQ(b.length, 40u);
    for (JexSizeT i = 0; i < b.length; ++i) EXPECT_EQ(b.data[i], 0);
    JexDataBufferDestruct(&b);
    return true;
  });
}

}  // namespace
