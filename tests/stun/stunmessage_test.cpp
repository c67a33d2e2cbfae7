// STUN message codec: the RFC 5769 vectors both ways, the parser's
// boundaries, the typed attributes and allocation-failure rollback.
#include "common/heap.h"
#include "jex/stun/jexstunmessage.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexos.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/stun/jexstun.h"
#include "jex/utils/jexcrc32.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Brings the STUN module up before the first test of this program and down after the last one.
class StunEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(JexStunInitialize()); }
  void TearDown() override { JexStunUninitialize(); }
};
// The variable exists so that the registration runs during static initialization, before main
// starts the tests. GoogleTest takes ownership of the environment and deletes it.
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new StunEnvironment);

// A buffer of its own holding the bytes.
struct Buffer {
  JexDataBuffer b;
  explicit Buffer(const Bytes& bytes) {
    JexDataBufferConstructDefault(&b);
    // The extra byte makes sure that memory is requested for empty input too. It is not counted in
    // the length set below.
    EXPECT_TRUE(JexDataBufferReserveDiscard(&b, bytes.size() + 1, Heap()));
    // memcpy must not be given a null source, which an empty vector may return from data().
    if (!bytes.empty()) memcpy(b.data, bytes.data(), bytes.size());
    b.length = bytes.size();
  }
  // An empty buffer for Serialize to fill.
  Buffer() { JexDataBufferConstructDefault(&b); }
  ~Buffer() { JexDataBufferDestruct(&b); }
  Bytes Get() const { return Bytes(b.data, b.data + b.length); }
};

// RFC 5769, 2.1: request with SOFTWARE, PRIORITY, ICE-CONTROLLED, USERNAME,
// MESSAGE-INTEGRITY (short-term) and FINGERPRINT. Padding is blanks.
const Bytes kRequest = {
    0x00, 0x01, 0x00, 0x58, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x10, 0x53, 0x54, 0x55, 0x4e, 0x20, 0x74, 0x65, 0x73,
    0x74, 0x20, 0x63, 0x6c, 0x69, 0x65, 0x6e, 0x74, 0x00, 0x24, 0x00, 0x04, 0x6e, 0x00, 0x01, 0xff,
    0x80, 0x29, 0x00, 0x08, 0x93, 0x2f, 0xf9, 0xb1, 0x51, 0x26, 0x3b, 0x36, 0x00, 0x06, 0x00, 0x09,
    0x65, 0x76, 0x74, 0x6a, 0x3a, 0x68, 0x36, 0x76, 0x59, 0x20, 0x20, 0x20, 0x00, 0x08, 0x00, 0x14,
    0x9a, 0xea, 0xa7, 0x0c, 0xbf, 0xd8, 0xcb, 0x56, 0x78, 0x1e, 0xf2, 0xb5, 0xb2, 0xd3, 0xf2, 0x49,
    0xc1, 0xb5, 0x71, 0xa2, 0x80, 0x28, 0x00, 0x04, 0xe5, 0x7a, 0x3b, 0xcf};
// With short-term credentials the password itself is the integrity key, so the tests pass these
// characters directly.
const char kShortTermPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// 2.2: success response with XOR-MAPPED-ADDRESS 192.0.2.1:32853.
const Bytes kResponse4 = {
    0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
    0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
    0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96};

// 2.3: success response with XOR-MAPPED-ADDRESS
// [2001:db8:1234:5678:11:2233:4455:6677]:32853.
const Bytes kResponse6 = {
    0x01, 0x01, 0x00, 0x48, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
    0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
    0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x14, 0x00, 0x02, 0xa1, 0x47, 0x01, 0x13, 0xa9, 0xfa,
    0xa5, 0xd3, 0xf1, 0x79, 0xbc, 0x25, 0xf4, 0xb5, 0xbe, 0xd2, 0xb9, 0xd9, 0x00, 0x08, 0x00, 0x14,
    0xa3, 0x82, 0x95, 0x4e, 0x4b, 0xe6, 0x7b, 0xf1, 0x17, 0x84, 0xc9, 0x7c, 0x82, 0x92, 0xc2, 0x75,
    0xbf, 0xe3, 0xed, 0x41, 0x80, 0x28, 0x00, 0x04, 0xc8, 0xfb, 0x0b, 0x4c};

// 2.4: request with long-term credentials (USERNAME, NONCE, REALM,
// MESSAGE-INTEGRITY); the password after SASLprep is "TheMatrIX".
const Bytes kLongTermRequest = {
    0x00, 0x01, 0x00, 0x60, 0x21, 0x12, 0xa4, 0x42, 0x78, 0xad, 0x34, 0x33, 0xc6, 0xad, 0x72,
    0xc0, 0x29, 0xda, 0x41, 0x2e, 0x00, 0x06, 0x00, 0x12, 0xe3, 0x83, 0x9e, 0xe3, 0x83, 0x88,
    0xe3, 0x83, 0xaa, 0xe3, 0x83, 0x83, 0xe3, 0x82, 0xaf, 0xe3, 0x82, 0xb9, 0x00, 0x00, 0x00,
    0x15, 0x00, 0x1c, 0x66, 0x2f, 0x2f, 0x34, 0x39, 0x39, 0x6b, 0x39, 0x35, 0x34, 0x64, 0x36,
    0x4f, 0x4c, 0x33, 0x34, 0x6f, 0x4c, 0x39, 0x46, 0x53, 0x54, 0x76, 0x79, 0x36, 0x34, 0x73,
    0x41, 0x00, 0x14, 0x00, 0x0b, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x6f, 0x72,
    0x67, 0x00, 0x00, 0x08, 0x00, 0x14, 0xf6, 0x70, 0x24, 0x65, 0x6d, 0xd6, 0x4a, 0x3e, 0x02,
    0xb8, 0xe0, 0x71, 0x2e, 0x85, 0xc9, 0xa2, 0x8c, 0xa8, 0x96, 0x66};

// Derives the long-term key as the MD5 of username, realm and password joined by colons. The
// result is 16 raw bytes that may include zeros, so callers pass its size and do not use strlen.
void LongTermKey(uint8_t key[16]) {
  // The username starts at 24, after the 20-byte header and 4 bytes of attribute header, and is
  // 0x12 = 18 bytes long, which ends it at 42.
  const Bytes user(kLongTermRequest.begin() + 24, kLongTermRequest.begin() + 42);
  std::string text(user.begin(), user.end());
  text += ":example.org:TheMatrIX";
  JexMd5 md5;
  JexMd5Construct(&md5);
  JexMd5Update(&md5, text.data(), text.size());
  JexMd5Final(&md5, key);
  JexMd5Destruct(&md5);
}

// Parses a buffer for the length of a scope. The message holds views into the buffer's block, so
// tests declare the Buffer first and it is destroyed after the Parsed.
struct Parsed {
  JexStunMessage m;
  // While this is false m was not constructed, so it must be neither read nor destructed.
  bool ok = false;
  // Tells the two kinds of success apart: with ok set, true means that m is an error answer to a
  // malformed request, and false that m is the message received.
  bool errorResponse = false;
  explicit Parsed(const Buffer& buffer, JexAllocator* a = Heap()) {
    ok = JexStunMessageConstructFromBuffer(&m, &buffer.b, true, &errorResponse, a) != nullptr;
  }
  ~Parsed() {
    if (ok) JexStunMessageDestruct(&m);
  }
};

std::string Text(const JexDataBuffer& b) {
  return std::string(reinterpret_cast<const char*>(b.data), b.length);
}

// Serializes m without its last attributes and adds integrity and
// fingerprint again: the wire form must come back byte for byte.
Bytes Rebuild(const JexStunMessage* parsed, JexSizeT keep, const void* key, JexSizeT keyLength,
              bool fingerprint) {
  // Put together by hand because JexStunMessageConstruct takes no transaction id. The parsed
  // header is copied instead, as integrity and fingerprint depend on it.
  JexStunMessage m;
  m.messageType = parsed->messageType;
  JexDataBufferConstructCopy(&m.header, &parsed->header);
  // An empty vector: an allocator and no storage yet. AddAttribute makes it grow.
  m.attributes = JexVector<JexStunAttribute>{Heap(), nullptr, nullptr, nullptr};
  // keep counts the attributes ahead of MESSAGE-INTEGRITY: 4 of the 6 in kRequest and 3 of the 4
  // in kLongTermRequest.
  for (JexSizeT i = 0; i < keep; ++i)
    EXPECT_TRUE(JexStunMessageAddAttribute(&m, &parsed->attributes.begin[i]));
  // Integrity comes before the fingerprint, because the fingerprint is a checksum over everything
  // in front of it, the integrity included.
  EXPECT_TRUE(JexStunMessageAddMessageIntegrity(&m, key, keyLength, Heap()));
  if (fingerprint) {
    EXPECT_TRUE(JexStunMessageAddFingerprint(&m, Heap()));
  }
  Buffer out;
  EXPECT_TRUE(JexStunMessageSerialize(&m, &out.b, Heap()));
  JexStunMessageDestruct(&m);
  return out.Get();
}

TEST(StunMessageTest, Rfc5769RequestBothWays) {
  Buffer in(kRequest);
  Parsed p(in);
  ASSERT_TRUE(p.ok);
  EXPECT_FALSE(p.errorResponse);
  // The type equals the bare method, since the class bits of a request are zero.
  EXPECT_EQ(p.m.messageType, JEX_STUN_METHOD_BINDING);
  EXPECT_EQ(JexStunMessageGetClass(&p.m), JEX_STUNMESSAGECLASS_Request);
  ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 6u);
  EXPECT_EQ(Text(p.m.attributes.begin[0].rawValue), "STUN test client");
  EXPECT_EQ(*JexStunAttributeGetUint32(&p.m.attributes.begin[1]), 0x6e0001ffu);
  EXPECT_EQ(*JexStunAttributeGetUint64(&p.m.attributes.begin[2]), 0x932ff9b151263b36ull);
  EXPECT_EQ(Text(p.m.attributes.begin[3].rawValue), "evtj:h6vY");
  // The check gets the received bytes as well as the parsed message. The blanks used as padding
  // were part of what was signed, and the parsed values do not contain them.
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&p.m, &in.b, kShortTermPassword,
                                                  strlen(kShortTermPassword), false));
  EXPECT_FALSE(JexStunMessageCheckMessageIntegrity(&p.m, &in.b, "wrong", 5, false));
  // Padding bytes of the received form count for the integrity; ours are zero.
  Bytes expected = kRequest;
  // USERNAME's value starts at 64 and is 9 bytes long, so 73 to 75 are the padding that brings it
  // to a multiple of four.
  expected[73] = expected[74] = expected[75] = 0;  // USERNAME padding
  Bytes rebuilt = Rebuild(&p.m, 4, kShortTermPassword, strlen(kShortTermPassword), true);
  ASSERT_EQ(rebuilt.size(), expected.size());
  // The last 32 bytes are MESSAGE-INTEGRITY (4 + 20) and FINGERPRINT (4 + 4). Both depend on the
  // padding and so differ from the vector; they are checked on their own below.
  EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.end() - 32),
            Bytes(expected.begin(), expected.end() - 32));
  // Our own zero-padded form verifies with its own integrity and fingerprint.
  Buffer again(rebuilt);
  Parsed q(again);
  ASSERT_TRUE(q.ok);
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&q.m, &again.b, kShortTermPassword,
                                                  strlen(kShortTermPassword), false));
  // The checksum covers all but the 8 bytes of the FINGERPRINT attribute itself. The length field
  // in the header already counts that attribute, so the serialized bytes can be used as they are.
  uint32_t crc = JexCrc32Update(0, rebuilt.data(), rebuilt.size() - 8) ^ JEX_STUN_FINGERPRINT_XOR;
  const Bytes& fp = rebuilt;
  // The value is stored in network byte order, highest byte first.
  EXPECT_EQ(crc, ((uint32_t)fp[fp.size() - 4] << 24 | (uint32_t)fp[fp.size() - 3] << 16 |
                  (uint32_t)fp[fp.size() - 2] << 8 | fp[fp.size() - 1]));
}

TEST(StunMessageTest, Rfc5769FingerprintOfReceivedRequest) {
  // The vector's fingerprint over its own bytes (blank padding included).
  uint32_t crc = JexCrc32Update(0, kRequest.data(), kRequest.size() - 8) ^ JEX_STUN_FINGERPRINT_XOR;
  // This is the vector's own last four bytes, e5 7a 3b cf, read as one number. The two responses
  // are compared in the same way.
  EXPECT_EQ(crc, 0xe57a3bcfu);
  crc = JexCrc32Update(0, kResponse4.data(), kResponse4.size() - 8) ^ JEX_STUN_FINGERPRINT_XOR;
  EXPECT_EQ(crc, 0xc07d4c96u);
  crc = JexCrc32Update(0, kResponse6.data(), kResponse6.size() - 8) ^ JEX_STUN_FINGERPRINT_XOR;
  EXPECT_EQ(crc, 0xc8fb0b4cu);
}

// One response vector with the address that it should decode to. The address length, 4 or 16
// bytes, also sets how much of the decoded address is compared.
struct ResponseCase {
  const char* name;
  const Bytes* bytes;
  int32_t family;
  Bytes address;
};

TEST(StunMessageTest, Rfc5769ResponsesBothWays) {
  const ResponseCase cases[] = {
      {"IPv4", &kResponse4, JEX_SOCKETADDRESS_FAMILY_IPV4, {192, 0, 2, 1}},
      {"IPv6",
       &kResponse6,
       JEX_SOCKETADDRESS_FAMILY_IPV6,
       {0x20, 0x01, 0x0d, 0xb8, 0x12, 0x34, 0x56, 0x78, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
        0x77}},
  };
  for (const ResponseCase& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer in(*c.bytes);
    Parsed p(in);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(JexStunMessageGetClass(&p.m), JEX_STUNMESSAGECLASS_SuccessResponse);
    EXPECT_EQ(JexStunMessageGetMethod(&p.m), JEX_STUN_METHOD_BINDING);
    ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 4u);
    EXPECT_EQ(Text(p.m.attributes.begin[0].rawValue), "test vector");
    // The parser has already undone the XOR. For the IPv4 vector the port bytes a1 47 XOR 21 12
    // give 80 55, which is 32853, and e1 12 a6 43 XOR the cookie 21 12 a4 42 gives 192.0.2.1.
    const JexSocketAddress* a = JexStunAttributeGetAddress(&p.m.attributes.begin[1]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->family, c.family);
    EXPECT_EQ(a->port, 32853u);
    EXPECT_EQ(Bytes(a->address, a->address + c.address.size()), c.address);
    EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&p.m, &in.b, kShortTermPassword,
                                                    strlen(kShortTermPassword), false));
    // Build the response anew: the XOR address from the decoded one, our
    // integrity and fingerprint; equal except the SOFTWARE padding blank.
    JexStunMessage m;
    m.messageType = p.m.messageType;
    // The same transaction id is needed and not just the same cookie, because an IPv6 address is
    // XORed with both.
    JexDataBufferConstructCopy(&m.header, &p.m.header);
    m.attributes = JexVector<JexStunAttribute>{Heap(), nullptr, nullptr, nullptr};
    ASSERT_TRUE(JexStunMessageAddAttribute(&m, &p.m.attributes.begin[0]));
    JexStunAttribute x;
    // Takes the plain address and the header whose bytes it is XORed with, so the header has to be
    // in place first.
    ASSERT_NE(JexStunAttributeConstructXorAddress(&x, JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, a,
                                                  &m.header, Heap()),
              nullptr);
    ASSERT_TRUE(JexStunMessageAddAttribute(&m, &x));
    JexStunAttributeDestruct(&x);
    ASSERT_TRUE(JexStunMessageAddMessageIntegrity(&m, kShortTermPassword,
                                                  strlen(kShortTermPassword), Heap()));
    ASSERT_TRUE(JexStunMessageAddFingerprint(&m, Heap()));
    Buffer out;
    ASSERT_TRUE(JexStunMessageSerialize(&m, &out.b, Heap()));
    JexStunMessageDestruct(&m);
    Bytes expected = *c.bytes;
    // SOFTWARE's 11 characters start at 24 and end at 34, which leaves the byte at 35 as the only
    // padding.
    expected[35] = 0;  // SOFTWARE padding
    Bytes got = out.Get();
    ASSERT_EQ(got.size(), expected.size());
    // Up to the integrity value the forms agree; integrity and fingerprint
    // differ only through the padding byte, and verify on our own form.
    size_t integrityValue = got.size() - 8 - 20;
    // For the IPv4 vector of 80 bytes the integrity value starts at 80 - 8 - 20 = 52, so the
    // comparison still takes in the type and length of MESSAGE-INTEGRITY.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + integrityValue),
              Bytes(expected.begin(), expected.begin() + integrityValue));
    // Parsing also checks the new fingerprint, since a message with a wrong one is not accepted as
    // STUN.
    Parsed q(out);
    ASSERT_TRUE(q.ok);
    EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&q.m, &out.b, kShortTermPassword,
                                                    strlen(kShortTermPassword), false));
  }
}

// Differs from the short-term case in the key, which is a 16-byte digest, and in the message,
// which has no FINGERPRINT.
TEST(StunMessageTest, Rfc5769LongTermCredentialsBothWays) {
  uint8_t key[16];
  LongTermKey(key);
  Buffer in(kLongTermRequest);
  Parsed p(in);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 4u);
  EXPECT_EQ(Text(p.m.attributes.begin[1].rawValue), "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(Text(p.m.attributes.begin[2].rawValue), "example.org");
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&p.m, &in.b, key, sizeof key, false));
  // One flipped bit in the key must be enough to fail the check. The same XOR restores the key
  // afterwards, because the rebuild at the end needs the right one.
  key[0] ^= 1;
  EXPECT_FALSE(JexStunMessageCheckMessageIntegrity(&p.m, &in.b, key, sizeof key, false));
  key[0] ^= 1;
  // Padding is zero in the vector: our form is the vector, byte for byte.
  EXPECT_EQ(Rebuild(&p.m, 3, key, sizeof key, false), kLongTermRequest);
}

// The message is built as USERNAME, MESSAGE-INTEGRITY, SOFTWARE, FINGERPRINT, so that two
// attributes follow the integrity.
TEST(StunMessageTest, IntegrityOverAttributesBeforeItOnly) {
  JexStunMessage m;
  ASSERT_NE(
      JexStunMessageConstruct(&m, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request, Heap()),
      nullptr);
  JexStunAttribute a;
  ASSERT_NE(JexStunAttributeConstruct(&a, JEX_STUN_ATTRIBUTE_USERNAME, "user", 4, Heap()), nullptr);
  ASSERT_TRUE(JexStunMessageAddAttribute(&m, &a));
  JexStunAttributeDestruct(&a);
  // Computed while the message ends here, with a body of 8 + 24 = 32 bytes.
  ASSERT_TRUE(JexStunMessageAddMessageIntegrity(&m, "key", 3, Heap()));
  ASSERT_NE(JexStunAttributeConstruct(&a, JEX_STUN_ATTRIBUTE_SOFTWARE, "soft", 4, Heap()), nullptr);
  ASSERT_TRUE(JexStunMessageAddAttribute(&m, &a));
  JexStunAttributeDestruct(&a);
  ASSERT_TRUE(JexStunMessageAddFingerprint(&m, Heap()));
  Buffer out;
  ASSERT_TRUE(JexStunMessageSerialize(&m, &out.b, Heap()));
  JexStunMessageDestruct(&m);
  Parsed p(out);
  ASSERT_TRUE(p.ok);
  // The received header gives a length of 48, as SOFTWARE and FINGERPRINT add 8 bytes each. The
  // check must work with the 32 that applied when the integrity was computed, or it would fail
  // here.
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&p.m, &out.b, "key", 3, false));
  // Removes SOFTWARE, which the integrity does not cover, but keeps FINGERPRINT, which belongs
  // after it. Four attributes become three.
  JexStunMessageDropAttributesAfterIntegrity(&p.m);
  ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 3u);
  EXPECT_EQ(p.m.attributes.begin[1].type, JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY);
  EXPECT_EQ(p.m.attributes.begin[2].type, JEX_STUN_ATTRIBUTE_FINGERPRINT);
  // A truncated raw form fails instead of reading past it.
  Buffer shortRaw(Bytes(out.b.data, out.b.data + 27));
  // The 27 bytes are the header and 7 of USERNAME's 8, so they end one byte before the place where
  // MESSAGE-INTEGRITY begins. The parsed message still has that attribute, so the check does have
  // to look for it in the raw bytes.
  EXPECT_FALSE(JexStunMessageCheckMessageIntegrity(&p.m, &shortRaw.b, "key", 3, false));
}

TEST(StunMessageTest, IntegrityWithoutAttribute) {
  JexStunMessage request, error;
  ASSERT_NE(JexStunMessageConstruct(&request, JEX_STUN_METHOD_ALLOCATE,
                                    JEX_STUNMESSAGECLASS_Request, Heap()),
            nullptr);
  ASSERT_NE(
      JexStunMessageConstructResponse(&error, JEX_STUNMESSAGECLASS_ErrorResponse, &request, Heap()),
      nullptr);
  // Stays empty: neither message has an integrity attribute, so the outcome rests on the message
  // class and the last argument.
  Buffer raw;
  // The last argument does not help a request: without integrity it fails even with true. An error
  // response without integrity passes when the argument is true and fails when it is false.
  EXPECT_FALSE(JexStunMessageCheckMessageIntegrity(&request, &raw.b, "k", 1, true));
  EXPECT_FALSE(JexStunMessageCheckMessageIntegrity(&error, &raw.b, "k", 1, false));
  EXPECT_TRUE(JexStunMessageCheckMessageIntegrity(&error, &raw.b, "k", 1, true));
  // 0x113 is Allocate (0x003) with the error response bits (0x110).
  EXPECT_EQ(error.messageType, 0x113);
  // The response shares the request's header block and does not copy it, so both have the same
  // transaction id.
  EXPECT_EQ(error.header.block, request.header.block);
  JexStunMessageDestruct(&error);
  JexStunMessageDestruct(&request);
}

TEST(StunMessageTest, FingerprintOfEmptyBindingRequest) {
  JexStunMessage m;
  ASSERT_NE(
      JexStunMessageConstruct(&m, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request, Heap()),
      nullptr);
  Buffer header;
  // Writes the 20 header bytes with 8 added to the length field, as if a FINGERPRINT followed.
  // That is the form the fingerprint is computed over, so leaving the 8 out would give another
  // checksum.
  ASSERT_TRUE(JexStunMessageSerializeWithExtraLength(&m, &header.b, Heap(), 8));
  ASSERT_EQ(header.b.length, 20u);
  uint32_t crc = JexCrc32Update(0, header.b.data, 20) ^ JEX_STUN_FINGERPRINT_XOR;
  ASSERT_TRUE(JexStunMessageAddFingerprint(&m, Heap()));
  const JexStunAttribute* f = JexStunMessageFindAttribute(&m, JEX_STUN_ATTRIBUTE_FINGERPRINT);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->rawValue.length, 4u);
  const uint8_t* v = f->rawValue.data;
  EXPECT_EQ(crc, (uint32_t)v[0] << 24 | (uint32_t)v[1] << 16 | (uint32_t)v[2] << 8 | v[3]);
  char text[JEX_STUN_TRANSACTION_ID_TEXT_SIZE];
  // The 16 header bytes make 32 hex digits, and three more characters bring the text to 35. The
  // first of them is the dash after the cookie's eight digits. The returned count leaves out the
  // terminating zero.
  EXPECT_EQ(JexStunTransactionIdToString(&m.header, text, sizeof text), 35u);
  EXPECT_EQ(strlen(text), 35u);
  EXPECT_EQ(std::string(text, 9), "2112a442-");
  JexStunMessageDestruct(&m);
}

TEST(StunMessageTest, ConstructRefusals) {
  JexStunMessage m;
  // Method 0x010 would occupy a bit that belongs to the class.
  EXPECT_EQ(JexStunMessageConstruct(&m, 0x010, JEX_STUNMESSAGECLASS_Request, Heap()), nullptr);
  // 0x4001 sets one of the top two bits, which are zero in STUN.
  EXPECT_EQ(JexStunMessageConstruct(&m, 0x4001, JEX_STUNMESSAGECLASS_Request, Heap()), nullptr);
  // 0x001 is a method bit and no class. All three refusals return null, so m has nothing to
  // destruct.
  EXPECT_EQ(JexStunMessageConstruct(&m, 1, (JexStunMessageClass)0x001, Heap()), nullptr);
  JexStunMessage indication, r;
  ASSERT_NE(JexStunMessageConstruct(&indication, JEX_STUN_METHOD_SEND,
                                    JEX_STUNMESSAGECLASS_Indication, Heap()),
            nullptr);
  // An indication gets no response, whatever class is asked for.
  EXPECT_EQ(JexStunMessageConstructResponse(&r, JEX_STUNMESSAGECLASS_SuccessResponse, &indication,
                                            Heap()),
            nullptr);
  EXPECT_EQ(JexStunMessageConstructResponse(&r, JEX_STUNMESSAGECLASS_Request, &indication, Heap()),
            nullptr);
  JexStunMessageDestruct(&indication);
  EXPECT_STREQ(JexStunMessageClassGetName(JEX_STUNMESSAGECLASS_ErrorResponse), "error response");
  // A value outside the known classes yields a fixed text and not null, so the name can go
  // straight into a log line.
  EXPECT_STREQ(JexStunMessageClassGetName((JexStunMessageClass)1), "unknown class");
}

// Builds raw message bytes: the type, the length, the cookie, a fixed transaction id and then the
// attributes as given, without checks or padding. lengthDelta changes the length field but not the
// bytes: with no attributes and a delta of 4 the header promises 4 bytes that are not there.
Bytes Message(uint16_t type, const Bytes& attributes, int lengthDelta = 0) {
  Bytes b = {(uint8_t)(type >> 8),
             (uint8_t)type,
             0,
             0,
             0x21,
             0x12,
             0xa4,
             0x42,
             1,
             2,
             3,
             4,
             5,
             6,
             7,
             8,
             9,
             10,
             11,
             12};
  size_t n = attributes.size() + lengthDelta;
  b[2] = (uint8_t)(n >> 8);
  b[3] = (uint8_t)n;
  const size_t header = b.size();
  b.resize(header + attributes.size());
  std::copy(attributes.begin(), attributes.end(), b.begin() + header);
  return b;
}

TEST(StunMessageTest, NotStun) {
  // In order: one byte short of a header, a type with one of the top two bits set, a length that
  // goes past the end, and a changed magic cookie.
  const Bytes cases[] = {
      Bytes(19, 0),
      Message(0x4001, {}),
      Message(0x0001, {}, 4),
      [] {
        Bytes b = Message(1, {});
        // Byte 4 is the first of the cookie, 0x21 in a valid message.
        b[4] = 0x22;
        return b;
      }(),
  };
  for (const Bytes& c : cases) {
    Buffer in(c);
    Parsed p(in);
    EXPECT_FALSE(p.ok);
    // The last two cases have the type of a Binding request, and yet no error answer is built:
    // bytes that do not pass as STUN are not answered.
    EXPECT_FALSE(p.errorResponse);
  }
  // The same builder without a change is accepted, so the refusals above come from the changes
  // alone.
  Buffer plain(Message(1, {}));
  Parsed ok(plain);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(JexStunMessageGetAttributeCount(&ok.m), 0u);
}

// A message that carries a FINGERPRINT is STUN only when it is the last
// attribute and matches the bytes before it: the RFC 5769 vectors pass;
// a changed fingerprint, a changed byte it covers, an attribute after it
// or a fingerprint of another length make the bytes not STUN, a request
// included (no error answer: it is not ours to answer).
TEST(StunMessageTest, AWrongFingerprintIsNotStun) {
  for (const Bytes* vector : {&kRequest, &kResponse4, &kResponse6}) {
    Buffer good(*vector);
    Parsed ok(good);
    EXPECT_TRUE(ok.ok);
    // The size before any change. The lambdas capture it by value and use it to find the
    // FINGERPRINT, which starts at n - 8.
    const size_t n = vector->size();
    struct Change {
      const char* what;
      std::function<void(Bytes*)> apply;
    } changes[] = {
        {"a fingerprint bit", [n](Bytes* b) { (*b)[n - 1] ^= 0x01; }},
        {"a byte it covers", [](Bytes* b) { (*b)[24] ^= 0x20; }},
        {"an attribute after it",
         [](Bytes* b) {
           // Adds a well-formed SOFTWARE of 4 + 4 bytes and raises the length field by 8. The
           // framing stays correct, and what is left to object to is that FINGERPRINT is no longer
           // last.
           b->insert(b->end(), {0x80, 0x22, 0x00, 0x04, 'x', 'y', 'z', 'w'});
           (*b)[3] = (uint8_t)((*b)[3] + 8);
         }},
        {"a longer fingerprint",
         [n](Bytes* b) {
           // The byte at n - 5 is the low byte of the fingerprint's length, which goes from 4 to 8
           // to match the four bytes added. The header's length grows by 4 for the same reason.
           b->insert(b->end(), {0, 0, 0, 0});
           (*b)[n - 5] = 8;
           (*b)[3] = (uint8_t)((*b)[3] + 4);
         }},
    };
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      // Each change works on a fresh copy, so that the changes do not add up.
      Bytes changed = *vector;
      c.apply(&changed);
      Buffer in(changed);
      Parsed p(in);
      EXPECT_FALSE(p.ok);
      EXPECT_FALSE(p.errorResponse);
    }
  }
  // One we add is read back.
  JexStunMessage m;
  ASSERT_NE(JexStunMessageConstruct(&m, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                                    Heap()),
            nullptr);
  ASSERT_TRUE(JexStunMessageAddFingerprint(&m, Heap()));
  Buffer wire;
  ASSERT_TRUE(JexStunMessageSerialize(&m, &wire.b, Heap()));
  JexStunMessageDestruct(&m);
  Parsed back(wire);
  EXPECT_TRUE(back.ok);
}

TEST(StunMessageTest, TrailingJunkIgnored) {
  JexStunGetLogCategory();
  JexTestLogCapture log("warning@JexStun");
  Bytes b = Message(1, {});
  // Added after the length field was set to 0, so these bytes lie beyond the message. Too many
  // bytes are thus tolerated with a warning, while too few make the input not STUN.
  b.insert(b.end(), {1, 2, 3, 4});
  Buffer in(b);
  Parsed p(in);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(
      log.Count(JEX_LOGLEVEL_WARNING, "Ignoring 4 bytes of trailing junk at end of STUN message."),
      1)
      << log.Dump();
}

// reason is the exact phrase expected in the error answer. attribute holds the raw bytes,
// attribute header included.
struct BadCase {
  const char* reason;
  Bytes attribute;
};

TEST(StunMessageTest, MalformedAttributes) {
  // Each entry breaks one rule. The first gives an IPv4 address 12 bytes where 8 are right; error
  // class 7 and number 100 lie just past the ranges that end at 6 and 99; the last two have 2
  // bytes where an attribute header takes 4, and a value of 8 bytes with 4 present.
  const BadCase cases[] = {
      {"Wrong length for IPv4 address",
       {0x00, 0x20, 0x00, 0x0c, 0, 1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}},
      {"Address attribute too short", {0x00, 0x01, 0x00, 0x02, 0, 1}},
      {"Wrong length for IPv6 address", {0x00, 0x16, 0x00, 0x08, 0, 2, 0, 1, 1, 2, 3, 4}},
      {"Unknown address family", {0x80, 0x23, 0x00, 0x08, 0, 3, 0, 1, 1, 2, 3, 4}},
      {"Error-code attribute too short", {0x00, 0x09, 0x00, 0x02, 0, 0}},
      {"Error code class out of range", {0x00, 0x09, 0x00, 0x04, 0, 0, 7, 0}},
      {"Error code number out of range", {0x00, 0x09, 0x00, 0x04, 0, 0, 4, 100}},
      {"Bad attribute type list", {0x00, 0x0a, 0x00, 0x03, 0, 1, 0, 0}},
      {"Boolean attribute has wrong length", {0x00, 0x18, 0x00, 0x04, 0x80, 0, 0, 0}},
      {"Contentless attribute has content", {0x00, 0x25, 0x00, 0x01, 0, 0, 0, 0}},
      {"Unsigned 16-bit integer attribute has wrong length", {0x00, 0x0c, 0x00, 0x02, 0, 1, 0, 0}},
      {"Unsigned 32-bit integer attribute has wrong length",
       {0x00, 0x0d, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Unsigned 8-bit integer attribute has wrong length", {0x00, 0x19, 0x00, 0x01, 17, 0, 0, 0}},
      {"Unsigned 64-bit integer attribute has wrong length", {0x80, 0x29, 0x00, 0x04, 0, 0, 0, 0}},
      {"Packet too short", {0x00, 0x06}},
      {"Packet too short for message length", {0x00, 0x06, 0x00, 0x08, 1, 2, 3, 4}},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.reason);
    // 0x0003 is an Allocate request. A request is the one class that gets an answer when it is
    // malformed.
    Buffer request(Message(0x0003, c.attribute));
    Parsed p(request);
    ASSERT_TRUE(p.ok);
    // The parse succeeds, but what it delivers is the answer to send and not the request.
    EXPECT_TRUE(p.errorResponse);
    EXPECT_EQ(p.m.messageType, 0x0113);
    // The error code is all that the parser puts in. Integrity and fingerprint are not its work,
    // as it has no key.
    ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 1u);
    const JexStunErrorCode* e = JexStunAttributeGetErrorCode(&p.m.attributes.begin[0]);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 400);
    EXPECT_EQ(Text(e->reason), c.reason);
    // The cookie and the transaction id are taken from bytes 4 to 19 of the request, so that the
    // sender can match the answer.
    EXPECT_EQ(Bytes(p.m.header.data, p.m.header.data + 16),
              Bytes(request.b.data + 4, request.b.data + 20));
    // The same in a response or an indication is dropped.
    for (uint16_t type : {0x0103, 0x0016}) {
      // The types are an Allocate success response (0x0103) and a Send indication (0x0016).
      Buffer other(Message(type, c.attribute));
      Parsed q(other);
      EXPECT_FALSE(q.ok);
      EXPECT_FALSE(q.errorResponse);
    }
  }
}

TEST(StunMessageTest, AcceptedEdges) {
  // A 40-byte XOR address is rejected by its length before any copy.
  Bytes big = {0x00, 0x20, 0x00, 0x28, 0, 2};
  // 4 bytes of attribute header and 40 of value, as its length 0x28 says. Family 2 is IPv6, which
  // takes 20 bytes.
  big.resize(4 + 40, 0xee);
  Buffer longAddress(Message(0x0101, big));
  Parsed rejected(longAddress);
  // The message is a success response, so the bad attribute drops it and no error answer is built.
  EXPECT_FALSE(rejected.ok);
  // Padding cut off by the end, unknown types kept opaque, empty reason.
  Bytes attributes = {0x00, 0x09, 0x00, 0x04, 0,    0,    4,    38,   0x7f, 0xff, 0x00, 0x01, 0xab,
                      0,    0,    0,    0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 0x01, 0x61};
  // The attributes take 8 + 8 + 4 + 5 = 25 bytes. The last one has a single value byte and no
  // padding, so the parser must not insist on a multiple of four at the end.
  Buffer in(Message(0x0113, attributes));
  Parsed p(in);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(JexStunMessageGetAttributeCount(&p.m), 4u);
  // The code is put together from class 4 and number 38: 4 * 100 + 38.
  EXPECT_EQ(JexStunAttributeGetErrorCode(&p.m.attributes.begin[0])->code, 438);
  EXPECT_EQ(p.m.attributes.begin[0].errorCode.reason.length, 0u);
  EXPECT_EQ(p.m.attributes.begin[1].type, 0x7fff);
  // A typed getter returns null when the attribute holds another kind of value.
  EXPECT_EQ(JexStunAttributeGetAddress(&p.m.attributes.begin[1]), nullptr);
  EXPECT_EQ(Text(p.m.attributes.begin[3].rawValue), "a");
  // Views share the received block.
  EXPECT_EQ(p.m.attributes.begin[3].rawValue.block, in.b.block);
}

TEST(StunMessageTest, TypedAttributes) {
  JexStunAttribute a;
  // The argument is in nanoseconds and the attribute in whole seconds, rounded up: 1 nanosecond
  // becomes 1 second, while 0 stays 0.
  ASSERT_NE(JexStunAttributeConstructLifetime(&a, 1, Heap()), nullptr);
  EXPECT_EQ(*JexStunAttributeGetUint32(&a), 1u);
  JexStunAttributeDestruct(&a);
  ASSERT_NE(JexStunAttributeConstructLifetime(&a, 0, Heap()), nullptr);
  EXPECT_EQ(*JexStunAttributeGetUint32(&a), 0u);
  JexStunAttributeDestruct(&a);
  // The largest lifetime that fits: 4294967295 seconds in a 32-bit field. One nanosecond more
  // would round up to 4294967296, so it is refused below.
  EXPECT_NE(JexStunAttributeConstructLifetime(&a, 4294967295LL * 1000000000LL, Heap()), nullptr);
  JexStunAttributeDestruct(&a);
  EXPECT_EQ(JexStunAttributeConstructLifetime(&a, 4294967295LL * 1000000000LL + 1, Heap()),
            nullptr);
  // 299 and 700 lie just outside the accepted range, while 399 and 650 are accepted below.
  EXPECT_EQ(JexStunAttributeConstructErrorCode(&a, 299, nullptr, 0, Heap()), nullptr);
  EXPECT_EQ(JexStunAttributeConstructErrorCode(&a, 700, nullptr, 0, Heap()), nullptr);
  // Without a reason the constructor supplies a phrase. 438 has one of its own, while codes such
  // as 499 and 599 get the phrase of their hundred.
  const std::pair<int, const char*> phrases[] = {{402, "Bad Request"},    {499, "Bad Request"},
                                                 {599, "Server Error"},   {438, "Stale Nonce"},
                                                 {650, "Global Failure"}, {399, "Try Alternate"}};
  for (const auto& c : phrases) {
    ASSERT_NE(JexStunAttributeConstructErrorCode(&a, c.first, nullptr, 0, Heap()), nullptr);
    EXPECT_EQ(JexStunAttributeGetErrorCode(&a)->code, c.first);
    EXPECT_EQ(Text(a.errorCode.reason), c.second);
    JexStunAttributeDestruct(&a);
  }
  ASSERT_NE(JexStunAttributeConstructChannelNumber(&a, 0x4001, Heap()), nullptr);
  // The number takes the first two bytes in network order, and the other two are zero.
  EXPECT_EQ(Bytes(a.rawValue.data, a.rawValue.data + 4), (Bytes{0x40, 0x01, 0, 0}));
  EXPECT_EQ(a.uint16Value, 0x4001);
  JexStunAttributeDestruct(&a);
  ASSERT_NE(JexStunAttributeConstructEvenPort(&a, true, Heap()), nullptr);
  EXPECT_TRUE(a.boolValue);
  EXPECT_EQ(a.rawValue.length, 1u);
  JexStunAttributeDestruct(&a);
  ASSERT_NE(JexStunAttributeConstructRequestedTransport(&a, 17, Heap()), nullptr);
  // The protocol number sits in the first of four bytes, and the rest are zero.
  EXPECT_EQ(Bytes(a.rawValue.data, a.rawValue.data + 4), (Bytes{17, 0, 0, 0}));
  JexStunAttributeDestruct(&a);
  uint16_t types[] = {0x0003, 0x7fff};
  // Points at the array on the stack and allocates nothing. It must not be destructed, as the heap
  // does not own that memory.
  JexVector<uint16_t> list{Heap(), types, types + 2, types + 2};
  ASSERT_NE(JexStunAttributeConstructUnknownAttributes(&a, &list, Heap()), nullptr);
  // Each type takes two bytes in network order. Two of them fill four bytes, so there is no
  // padding to consider.
  EXPECT_EQ(Bytes(a.rawValue.data, a.rawValue.data + 4), (Bytes{0, 3, 0x7f, 0xff}));
  JexStunAttribute copy;
  ASSERT_NE(JexStunAttributeConstructCopy(&copy, &a), nullptr);
  // The copy brings the decoded list along and not just the raw bytes.
  EXPECT_EQ(copy.unknownTypes.begin[1], 0x7fff);
  JexStunAttributeDestruct(&copy);
  JexStunAttributeDestruct(&a);
  JexSocketAddress bad{};
  // Neither IPv4 nor IPv6, so there is no encoding for it and the constructor refuses.
  bad.family = 99;
  JexStunMessage m;
  ASSERT_NE(JexStunMessageConstruct(&m, 1, JEX_STUNMESSAGECLASS_Request, Heap()), nullptr);
  EXPECT_EQ(JexStunAttributeConstructXorAddress(&a, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &bad,
                                                &m.header, Heap()),
            nullptr);
  JexStunMessageDestruct(&m);
}

TEST(StunMessageTest, ConstructorsUnderAllocationFailure) {
  // A valid UNKNOWN-ATTRIBUTES comes first and an error code of class 7 second. The parser has
  // thus already decoded one attribute with a list when it meets the bad one, and must release it
  // before it builds the answer.
  Bytes withError =
      Message(0x0003, {0x00, 0x0a, 0x00, 0x04, 0, 1, 0, 2, 0x00, 0x09, 0x00, 0x04, 0, 0, 7, 0});
  for (const Bytes* input : std::vector<const Bytes*>{&kRequest, &kResponse6, &withError}) {
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      // The input comes from the heap, so the failures hit the parser's own allocations and not
      // the setup.
      Buffer in(*input);
      JexStunMessage m;
      bool built;
      if (JexStunMessageConstructFromBuffer(&m, &in.b, true, &built, a) == nullptr) return false;
      // A failed allocation inside a request turns into a 500 answer.
      const JexStunErrorCode* e = built ? JexStunAttributeGetErrorCode(&m.attributes.begin[0])
                                        : nullptr;
      // Success means the result that the input gives with enough memory: a 400 answer for
      // withError and no answer at all for the vectors. A 500 answer therefore counts as a failed
      // run, though it is a constructed message and is destructed like one.
      bool clean = input == &withError ? e != nullptr && e->code == 400 : !built;
      JexStunMessageDestruct(&m);
      return clean;
    });
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexStunMessage m;
    if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_ALLOCATE, JEX_STUNMESSAGECLASS_Request, a) ==
        nullptr)
      return false;
    JexStunAttribute attribute;
    bool ok = JexStunAttributeConstructErrorCode(&attribute, 438, nullptr, 0, a) != nullptr;
    if (ok) {
      ok = JexStunMessageAddAttribute(&m, &attribute);
      // The attribute is destructed whether or not it could be added, because the message does not
      // take it over.
      JexStunAttributeDestruct(&attribute);
    }
    uint16_t types[] = {1, 2, 3};
    JexVector<uint16_t> list{a, types, types + 3, types + 3};
    // The assignment inside the condition is intended: it records the outcome in ok and also
    // guards the block, as attribute may be destructed only after it was constructed.
    if (ok && (ok = JexStunAttributeConstructUnknownAttributes(&attribute, &list, a) != nullptr)) {
      ok = JexStunMessageAddAttribute(&m, &attribute);
      JexStunAttributeDestruct(&attribute);
    }
    // The order matters as in Rebuild, and the first failure skips the rest.
    ok = ok && JexStunMessageAddMessageIntegrity(&m, "k", 1, a) &&
         JexStunMessageAddFingerprint(&m, a);
    JexStunMessage response;
    // response is destructed right here, and just when its construction worked. A failure leaves
    // nothing of it to release.
    if (ok && (ok = JexStunMessageConstructResponse(&response, JEX_STUNMESSAGECLASS_ErrorResponse,
                                                    &m, a) != nullptr))
      JexStunMessageDestruct(&response);
    JexDataBuffer out;
    JexDataBufferConstructDefault(&out);
    ok = ok && JexStunMessageSerialize(&m, &out, a);
    // Runs even if nothing was serialized. That is allowed because out was default constructed
    // first.
    JexDataBufferDestruct(&out);
    JexStunMessageDestruct(&m);
    return ok;
  });
}

TEST(StunModuleTest, CountedStartRegistersCategory) {
  // The environment has already started the module, so this is a second, nested start. The
  // matching JexStunUninitialize takes back this one alone and leaves the module running for the
  // environment's TearDown.
  ASSERT_TRUE(JexStunInitialize());
  // Looking the category up by name must give the same object as the accessor, which the log
  // filters in these tests depend on.
  EXPECT_EQ(JexLogFindCategory("JexStun"), JexStunGetLogCategory());
  EXPECT_TRUE(JexLogCategoryHasGroup(JexStunGetLogCategory(), "Stun"));
  JexStunUninitialize();
}

}  // namespace
