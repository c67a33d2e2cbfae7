// The packet protocol core's envelope: a packet document written after what
// a prefix already holds is cut at its end tag, which moves to the suffix;
// a document with no end tag past the start is refused and the suffix kept.
#include "jex/protocolstack/jexpacketprotocol.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexmemory.h"

namespace {

struct Texts {
  JexString prefix, suffix;
  Texts(const char* p, const char* s) {
    JexStringConstructCStr(&prefix, p, JexMemoryGetAllocator());
    JexStringConstructCStr(&suffix, s, JexMemoryGetAllocator());
  }
  ~Texts() {
    JexStringDestruct(&prefix);
    JexStringDestruct(&suffix);
  }
  std::string Prefix() const { return JexStringGetCStr(&prefix); }
  std::string Suffix() const { return JexStringGetCStr(&suffix); }
};

TEST(PacketProtocolTest, MovesTheEndTagOfTheDocumentToTheSuffix) {
  const std::string before = "<?xml version=\"1.0\"?>";
  Texts t((before + "<packet version=\"2\"><a/></packet>").c_str(), "tail");
  ASSERT_TRUE(JexPacketSplitEnvelope(&t.prefix, before.size(), &t.suffix));
  EXPECT_EQ(before + "<packet version=\"2\"><a/>", t.Prefix());
  EXPECT_EQ("tail</packet>", t.Suffix());
}

TEST(PacketProtocolTest, RefusesADocumentWithNoTagPastTheStart) {
  Texts t("<kept>packet", "");
  EXPECT_FALSE(JexPacketSplitEnvelope(&t.prefix, 6, &t.suffix));
  EXPECT_EQ("<kept>packet", t.Prefix());
  EXPECT_EQ("", t.Suffix());
  Texts empty("", "x");
  EXPECT_FALSE(JexPacketSplitEnvelope(&empty.prefix, 0, &empty.suffix));
  EXPECT_EQ("x", empty.Suffix());
}

}  // namespace
