// What a datagram of each connection form carries beyond its RTP packet,
// and the size of a whole packet of a form: address family, relay, SRTP
// suite and header elements.
#include "jex/rtp/jexwireform.h"

#include <gtest/gtest.h>

namespace wireform_test {

TEST(WireForm, EachConnectionFormHasItsOverhead) {
  struct Case {
    const char* form;
    JexWireForm wire;
    uint32_t transport, datagram;
  } cases[] = {
      {"IPv4, direct, clear", {false, false, 0}, 28, 28},
      {"IPv6, direct, clear", {true, false, 0}, 48, 48},
      {"IPv4, direct, 80-bit HMAC-SHA1 tag", {false, false, 10}, 28, 38},
      {"IPv4, direct, 32-bit HMAC-SHA1 tag", {false, false, 4}, 28, 32},
      {"IPv4, direct, AES-GCM", {false, false, 16}, 28, 44},
      {"IPv4, through a TURN channel, 80-bit tag", {false, true, 10}, 32, 42},
      {"IPv6, through a TURN channel, 80-bit tag", {true, true, 10}, 52, 62},
      {"IPv6, through a TURN channel, AES-GCM", {true, true, 16}, 52, 68},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(JexWireFormTransportOverhead(&c.wire), c.transport);
    EXPECT_EQ(JexWireFormDatagramOverhead(&c.wire), c.datagram);
  }
}

// One-byte elements behind the block's 4-byte header, padded to words.
TEST(WireForm, TheExtensionBlockIsPaddedToWholeWords) {
  struct Case {
    JexSizeT elements;
    uint32_t block;
  } cases[] = {{0, 0}, {1, 8}, {3, 8}, {4, 8}, {5, 12}, {7, 12}, {8, 12}, {9, 16}, {21, 28}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    EXPECT_EQ(JexWireFormExtensionBlock(c.elements), c.block);
  }
}

TEST(WireForm, APacketsSizeIsAllItTakesOnTheWire) {
  const JexWireForm relayedV6Gcm = {true, true, 16};
  const JexWireForm clearV4 = {false, false, 0};
  struct Case {
    const char* what;
    const JexWireForm* form;
    JexSizeT csrcs, elements, payload, padding;
    uint64_t size;
  } cases[] = {
      {"a bare header", &clearV4, 0, 0, 0, 0, 12 + 28},
      {"a video packet: absolute send time, transport-wide number, MID \"1\"", &relayedV6Gcm, 0,
       4 + 3 + 2, 1100, 0, 12 + 16 + 1100 + 52 + 16},
      {"padding alone with two CSRCs", &clearV4, 2, 0, 0, 255, 12 + 8 + 255 + 28},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(JexWireFormPacketSize(c.form, c.csrcs, c.elements, c.payload, c.padding), c.size);
  }
}

}  // namespace wireform_test
