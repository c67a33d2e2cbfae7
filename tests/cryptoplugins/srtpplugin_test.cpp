// The SRTP plug-in module: the library's own cipher and authentication
// types against published known answers, the suite table, the SDES plug-in
// protecting and unprotecting every suite, the one-index-one-packet rule,
// and cross-protection with Debian's stock libsrtp2 in a process of its own.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/logcapture.h"
#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/os/jexallocator.h"
#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "samples/cryptopluginsamples/srtpplugin/jexsrtpplugin.h"
#include "cryptoplugins/srtptestutil.h"

namespace {

class SrtpModule : public ::testing::Environment {
 public:
  void SetUp() override {
    JexTestLogCapture log("all@all");
    ASSERT_TRUE(SrtpPlugInInitialize()) << log.Dump();
  }
  void TearDown() override { SrtpPlugInUninitialize(); }
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new SrtpModule);

// ---- Known answers through the installed type records

TEST(SrtpCipherTypes, AesCounterModeKeystreamAndSplitCalls) {
  const srtp_cipher_type_t* t = LibSrtpGetCipherType(SRTP_AES_ICM_128);
  ASSERT_NE(t, nullptr);
  srtp_cipher_t* c = nullptr;
  EXPECT_EQ(t->alloc(&c, 32, 0), srtp_err_status_bad_param);
  ASSERT_EQ(t->alloc(&c, 30, 0), srtp_err_status_ok);
  Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3cf0f1f2f3f4f5f6f7f8f9fafbfcfd");
  ASSERT_EQ(t->init(c->state, key.data()), srtp_err_status_ok);
  uint8_t iv[16] = {0};
  Bytes whole(48, 0);
  ASSERT_EQ(t->set_iv(c->state, iv, srtp_direction_encrypt), srtp_err_status_ok);
  unsigned n = 48;
  ASSERT_EQ(t->encrypt(c->state, whole.data(), &n), srtp_err_status_ok);
  EXPECT_EQ(ToHex(whole),
            "e03ead0935c95e80e166b16dd92b4eb4d23513162b02d0f72a43a2fe4a5f97ab"
            "41e95b3bb0a2e8dd477901e4fca894c0");
  // 5, 20 then 7 bytes continue one keystream.
  Bytes parts(32, 0);
  ASSERT_EQ(t->set_iv(c->state, iv, srtp_direction_encrypt), srtp_err_status_ok);
  unsigned a = 5, b = 20, d = 7;
  ASSERT_EQ(t->encrypt(c->state, parts.data(), &a), srtp_err_status_ok);
  ASSERT_EQ(t->encrypt(c->state, parts.data() + 5, &b), srtp_err_status_ok);
  ASSERT_EQ(t->encrypt(c->state, parts.data() + 25, &d), srtp_err_status_ok);
  EXPECT_EQ(parts, Bytes(whole.begin(), whole.begin() + 32));
  t->dealloc(c);
}

// Session keys derived from a master key: counter mode keyed by the master
// key, the label at byte 7 of the IV.
TEST(SrtpCipherTypes, KeyDerivationKnownAnswers) {
  const srtp_cipher_type_t* t = LibSrtpGetCipherType(SRTP_AES_ICM_128);
  srtp_cipher_t* c = nullptr;
  ASSERT_EQ(t->alloc(&c, 30, 0), srtp_err_status_ok);
  Bytes master = Hex("e1f97a0d3e018be0d64fa32c06de41390ec675ad498afeebb6960b3aabe6");
  ASSERT_EQ(t->init(c->state, master.data()), srtp_err_status_ok);
  struct Case {
    uint8_t label;
    unsigned length;
    const char* expected;
  } cases[] = {{0, 16, "c61e7a93744f39ee10734afe3ff7a087"},
               {2, 14, "30cbbc08863d8c85d49db34a9ae1"},
               {1, 20, "cebe321f6ff7716b6fd4ab49af256a156d38baa4"}};
  for (const Case& k : cases) {
    uint8_t iv[16] = {0};
    iv[7] = k.label;
    Bytes out(k.length, 0);
    unsigned n = k.length;
    ASSERT_EQ(t->set_iv(c->state, iv, srtp_direction_encrypt), srtp_err_status_ok);
    ASSERT_EQ(t->encrypt(c->state, out.data(), &n), srtp_err_status_ok);
    EXPECT_EQ(ToHex(out), k.expected) << "label " << (int)k.label;
  }
  t->dealloc(c);
}

TEST(SrtpCipherTypes, HmacSha1KnownAnswersAndOutputLimit) {
  const srtp_auth_type_t* t = LibSrtpGetAuthType();
  srtp_auth_t* a = nullptr;
  EXPECT_EQ(t->alloc(&a, 20, 21), srtp_err_status_bad_param);
  ASSERT_EQ(t->alloc(&a, 20, 20), srtp_err_status_ok);
  Bytes key(20, 0x0b);
  ASSERT_EQ(t->init(a->state, key.data(), 20), srtp_err_status_ok);
  uint8_t tag[20];
  ASSERT_EQ(t->start(a->state), srtp_err_status_ok);
  ASSERT_EQ(t->compute(a->state, (const uint8_t*)"Hi There", 8, 20, tag), srtp_err_status_ok);
  EXPECT_EQ(ToHex(Bytes(tag, tag + 20)), "b617318655057264e28bc0b6fb378c8ef146be00");
  // Split updates give the same tag (RFC 2202 case 2).
  ASSERT_EQ(t->init(a->state, (const uint8_t*)"Jefe", 4), srtp_err_status_ok);
  ASSERT_EQ(t->start(a->state), srtp_err_status_ok);
  ASSERT_EQ(t->update(a->state, (const uint8_t*)"what do ya", 10), srtp_err_status_ok);
  ASSERT_EQ(t->compute(a->state, (const uint8_t*)" want for nothing?", 18, 20, tag),
            srtp_err_status_ok);
  EXPECT_EQ(ToHex(Bytes(tag, tag + 20)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  t->dealloc(a);
}

TEST(SrtpCipherTypes, GcmRejectsAFlippedTagAndBoundsItsAdditionalData) {
  const srtp_cipher_type_t* t = LibSrtpGetCipherType(SRTP_AES_GCM_128);
  srtp_cipher_t* c = nullptr;
  ASSERT_EQ(t->alloc(&c, 28, 16), srtp_err_status_ok);
  Bytes key = Hex("feffe9928665731c6d6a8f9467308308cafebabefacedbaddecaf888");
  ASSERT_EQ(t->init(c->state, key.data()), srtp_err_status_ok);
  Bytes iv = Hex("cafebabefacedbaddecaf888");
  Bytes aad = Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2");
  Bytes text = Hex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
      "49a6b525b16aedf5aa0de657ba637b39");
  Bytes buffer = text;
  buffer.resize(text.size() + 16);
  unsigned n = (unsigned)text.size();
  ASSERT_EQ(t->set_iv(c->state, iv.data(), srtp_direction_encrypt), srtp_err_status_ok);
  ASSERT_EQ(t->set_aad(c->state, aad.data(), (uint32_t)aad.size()), srtp_err_status_ok);
  ASSERT_EQ(t->encrypt(c->state, buffer.data(), &n), srtp_err_status_ok);
  uint32_t tagLength = 0;
  ASSERT_EQ(t->get_tag(c->state, buffer.data() + n, &tagLength), srtp_err_status_ok);
  EXPECT_EQ(ToHex(buffer),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f"
            "6a5aac84aa051ba30b396a0aac973d58e0915bc94fbc3221a5db94fae95ae7121a47");
  for (int flip = 0; flip < 2; ++flip) {
    Bytes received = buffer;
    if (flip == 1) received.back() ^= 0x01;
    unsigned m = (unsigned)received.size();
    ASSERT_EQ(t->set_iv(c->state, iv.data(), srtp_direction_decrypt), srtp_err_status_ok);
    ASSERT_EQ(t->set_aad(c->state, aad.data(), (uint32_t)aad.size()), srtp_err_status_ok);
    EXPECT_EQ(t->decrypt(c->state, received.data(), &m),
              flip ? srtp_err_status_auth_fail : srtp_err_status_ok);
    if (!flip) {
      EXPECT_EQ(Bytes(received.begin(), received.begin() + m), text);
    }
  }
  Bytes big(2049, 0);
  EXPECT_EQ(t->set_aad(c->state, big.data(), 2048), srtp_err_status_ok);
  EXPECT_EQ(t->set_aad(c->state, big.data(), 1), srtp_err_status_fail);
  // The failed call emptied the buffer, and a new IV (a new packet)
  // empties it too: nothing a refused packet left is carried over.
  EXPECT_EQ(t->set_aad(c->state, big.data(), 2048), srtp_err_status_ok);
  ASSERT_EQ(t->set_iv(c->state, iv.data(), srtp_direction_encrypt), srtp_err_status_ok);
  EXPECT_EQ(t->set_aad(c->state, big.data(), 2048), srtp_err_status_ok);
  unsigned m = 0;
  ASSERT_EQ(t->encrypt(c->state, big.data(), &m), srtp_err_status_ok);  // empties the buffer
  EXPECT_EQ(t->set_aad(c->state, big.data(), 2049), srtp_err_status_fail);
  t->dealloc(c);
}

// ---- Suites and descriptions

TEST(SrtpPolicies, SuiteTableRowsAndRefusals) {
  struct Case {
    const char *cipher, *cipherMode;
    uint32_t bits;
    const char *auth, *authMode;
    uint32_t authBits, tag;
    bool matches;
    int tagBytes;
  } cases[] = {
      {"AES", "CM", 128, "SHA-1", "HMAC", 160, 80, true, 10},
      {"aes", "cm", 128, "sha-1", "hmac", 160, 32, true, 4},
      {"AES", "CM", 128, "SHA-1", "HMAC", 160, 64, false, 0},  // no fall-through to GCM
      {"AES", "GCM", 256, "AES", "GCM", 0, 128, true, 16},
      {"AES", nullptr, 128, "SHA-1", "HMAC", 160, 80, false, 0},  // no mode
      {"AES", "CM", 128, nullptr, nullptr, 0, 0, false, 0},       // null auth, not allowed
      {nullptr, nullptr, 0, "SHA-1", "HMAC", 160, 80, false, 0},  // null cipher, not allowed
  };
  for (const Case& k : cases) {
    Description d(k.cipher, k.cipherMode, k.bits, k.auth, k.authMode, k.authBits, k.tag);
    srtp_crypto_policy_t p;
    memset(&p, 0, sizeof(p));
    EXPECT_EQ(SetCryptoPolicyFromCryptoData(&p, d.d.components.begin, "s"), k.matches)
        << (k.cipher ? k.cipher : "-") << " " << k.tag;
    if (k.matches) {
      EXPECT_EQ(p.auth_tag_len, k.tagBytes);
    }
  }
  JexTestLogCapture log("all@SrtpPlugIn");
  Description d("AES", "CM", 128, "SHA-1", "HMAC", 160, 64);
  srtp_crypto_policy_t p;
  EXPECT_FALSE(SetCryptoPolicyFromCryptoData(&p, d.d.components.begin, "sess"));
  EXPECT_TRUE(Logged(log, 
      "sess: no crypto policy found for crypto data: crypt=AES/CM/128, auth=SHA-1/HMAC/160/64"));
  // The application may allow the unprotected rows.
  SrtpPlugInAllowNullPolicies(true);
  Description n("AES", "CM", 128, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(SetCryptoPolicyFromCryptoData(&p, n.d.components.begin, "s"));
  SrtpPlugInAllowNullPolicies(false);
  EXPECT_FALSE(SetCryptoPolicyFromCryptoData(&p, n.d.components.begin, "s"));
}

TEST(SrtpPolicies, EncryptedHeaderListsHoldSixteen) {
  for (int count : {16, 17}) {
    Description d("AES", "CM", 128, "SHA-1", "HMAC", 160, 80);
    d.AddExtensions(count);
    JexSrtpEncHeaderList list = {};
    EXPECT_EQ(SetEncHeaderList(&list, &d.d, "s"), count == 16);
    if (count == 16) {
      EXPECT_EQ(list.count, 16);
      EXPECT_EQ(list.ids[0], 2);
      EXPECT_TRUE(CheckEncHeaderList(&list, &d.d, "s"));
      list.count = 15;
      EXPECT_FALSE(CheckEncHeaderList(&list, &d.d, "s"));
    }
  }
}

TEST(SrtpPolicies, NamesOfStatusesAndKeyingMethods) {
  EXPECT_STREQ(LibSrtpGetErrorName(9), "replay check failed (bad index)");
  EXPECT_STREQ(LibSrtpGetErrorName(24), "error while using pfkey");
  EXPECT_STREQ(LibSrtpGetErrorName(25), "unknown libsrtp error");
  EXPECT_STREQ(DtlsSrtpKeyingMethodGetName(3), "DTLS or SDesc");
  EXPECT_STREQ(DtlsSrtpKeyingMethodGetName(4), "Invalid keying method");
  Description none(nullptr, nullptr, 0, nullptr, nullptr, 0, 0);
  EXPECT_EQ(JexMediaDescriptionGetKeyingMethods(&none.d), 0u);
  none.d.dtlsOffered = true;
  EXPECT_EQ(JexMediaDescriptionGetKeyingMethods(&none.d), DTLSSRTP_KEYING_DTLS);
  EXPECT_TRUE(JexSrtpIsRtcp((const uint8_t*)"\x80\xc8", 2, 1, true));
  EXPECT_FALSE(JexSrtpIsRtcp((const uint8_t*)"\x80", 1, 1, true));
  EXPECT_FALSE(JexSrtpIsRtcp((const uint8_t*)"\x80\xc8", 2, 1, false));
}

// ---- The SDES plug-in

struct SdesPair {
  SrtpPlugIn plugIn;
  Owner owner;
  JexCryptoSession* session = nullptr;
  JexCryptoPlugIn* const* P() { return const_cast<JexCryptoPlugIn* const*>(&plugIn.operations); }
  explicit SdesPair(JexAllocator* allocator = JexAllocatorGetDefault()) {
    SrtpPlugInConstruct(&plugIn, allocator);
    void* token = (*P())->createSharedData(P(), 0);
    session = (*P())->constructSession(P(), owner.Get(), "sdes", token);
  }
  ~SdesPair() {
    if (session != nullptr) (*P())->destructSession(P(), session);
  }
  bool Protect(const Bytes& p) {
    JexSocketBuffer piece = {p.data(), p.size()};
    return session->ops->protectRtp(session, &piece, 1);
  }
  bool Receive(const Bytes& p, uint32_t component = 1) {
    JexDataBuffer b;
    JexDataBufferConstructDefault(&b);
    b.block = JexDataBufferBlockAllocate(p.size() + 1, JexAllocatorGetDefault());
    b.data = JexDataBufferBlockGetBytes(b.block);
    memcpy(b.data, p.data(), p.size());
    b.length = p.size();
    bool ok = session->ops->receive(session, &b, component, nullptr, nullptr);
    JexDataBufferDestruct(&b);
    return ok;
  }
};

TEST(SdesPlugIn, RefusesAForeignTokenAndProtectsEverySuite) {
  SrtpPlugIn plugIn;
  SrtpPlugInConstruct(&plugIn, JexAllocatorGetDefault());
  JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn.operations);
  Owner owner;
  int other = 0;
  EXPECT_EQ((*p)->constructSession(p, owner.Get(), "x", &other), nullptr);
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(s.name);
    Bytes aKey = Key(s.keyBytes, 1), aSalt = Key(s.saltBytes, 2);
    Bytes bKey = Key(s.keyBytes, 3), bSalt = Key(s.saltBytes, 4);
    Description aLocal(s, aKey, aSalt), bLocal(s, bKey, bSalt);
    SdesPair a, b;
    ASSERT_NE(a.session, nullptr);
    EXPECT_TRUE((*a.P())->applies(a.P(), &aLocal.d));
    ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &aLocal.d));
    ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &aLocal.d));  // same again
    ASSERT_TRUE(a.session->ops->setRemoteConnection(a.session, &bLocal.d));
    ASSERT_TRUE(b.session->ops->setLocalConnection(b.session, &bLocal.d));
    ASSERT_TRUE(b.session->ops->setRemoteConnection(b.session, &aLocal.d));
    EXPECT_FALSE(a.session->ops->setLocalConnection(a.session, &bLocal.d));  // changed key
    ASSERT_TRUE(a.session->ops->start(a.session));
    EXPECT_EQ(a.owner.established, 1);
    Bytes clear = RtpPacket(1000, 0x11223344, 9);
    ASSERT_TRUE(a.Protect(clear));
    ASSERT_EQ(a.owner.sent.size(), 1u);
    EXPECT_EQ(a.owner.sent[0].size(), clear.size() + s.tagBits / 8);
    EXPECT_TRUE(b.Receive(a.owner.sent[0]));
    ASSERT_EQ(b.owner.rtp.size(), 1u);
    EXPECT_EQ(b.owner.rtp[0], clear);
    EXPECT_FALSE(b.Receive(a.owner.sent[0]));  // replay
    Bytes rtcp = RtcpPacket(0x11223344);
    ASSERT_TRUE(a.session->ops->protectRtcp(a.session, rtcp.data(), rtcp.size()));
    EXPECT_EQ(a.owner.components.back(), 1u);  // rtcp-mux on both sides
    Bytes flipped = a.owner.sent.back();
    flipped.back() ^= 0x80;
    EXPECT_FALSE(b.Receive(flipped));
    EXPECT_TRUE(b.Receive(a.owner.sent.back()));
    ASSERT_EQ(b.owner.rtcp.size(), 1u);
    EXPECT_EQ(b.owner.rtcp[0], rtcp);
    // One index, one packet: the same bytes again give the same protected
    // bytes; different bytes under that index are refused.
    ASSERT_TRUE(a.Protect(clear));
    EXPECT_EQ(a.owner.sent.back(), a.owner.sent[0]);
    size_t before = a.owner.sent.size();
    EXPECT_FALSE(a.Protect(RtpPacket(1000, 0x11223344, 10)));
    // One byte changed is another packet too, in any lane of the guard's
    // digest (32 bytes a step) or in its tail.
    for (size_t at : {size_t{20}, size_t{53}, size_t{171}}) {
      Bytes changed = clear;
      changed[at] ^= 0x01;
      EXPECT_FALSE(a.Protect(changed)) << at;
    }
    EXPECT_EQ(a.owner.sent.size(), before);
    EXPECT_TRUE(a.Protect(RtpPacket(1000, 0x55667788, 10)));  // another SSRC
  }
}

TEST(SdesPlugIn, ShortPacketsAndRtcpOnItsOwnComponent) {
  const Suite& s = kSuites[0];
  Description local(s, Key(16, 1), Key(14, 2)), remote(s, Key(16, 3), Key(14, 4));
  remote.d.rtcpMux = false;
  SdesPair a;
  ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &local.d));
  ASSERT_TRUE(a.session->ops->setRemoteConnection(a.session, &remote.d));
  JexTestLogCapture log("all@SrtpPlugIn");
  EXPECT_FALSE(a.Receive(Bytes(14, 0x80)));
  EXPECT_TRUE(Logged(log, "sdes: error decrypting srtp packet: too short (14 bytes, min is 22)"));
  Bytes rtcp = RtcpPacket(1);
  ASSERT_TRUE(a.session->ops->protectRtcp(a.session, rtcp.data(), rtcp.size()));
  EXPECT_EQ(a.owner.components.back(), 2u);  // the peer refused rtcp-mux
}

TEST(SdesPlugIn, EveryAllocationFailureUnwinds) {
  const Suite& suite = kSuites[4];
  Description local(suite, Key(16, 1), Key(12, 2));
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    SrtpPlugIn plugIn;
    SrtpPlugInConstruct(&plugIn, a);
    JexCryptoPlugIn* const* p = const_cast<JexCryptoPlugIn* const*>(&plugIn.operations);
    Owner owner;
    JexCryptoSession* s = (*p)->constructSession(p, owner.Get(), "f", (*p)->createSharedData(p, 0));
    if (s == nullptr) return false;
    Bytes packet = RtpPacket(1, 2, 3);
    JexSocketBuffer piece = {packet.data(), packet.size()};
    bool ok = s->ops->setLocalConnection(s, &local.d) && s->ops->protectRtp(s, &piece, 1);
    (*p)->destructSession(p, s);
    return ok;
  });
}

// ---- Stock libsrtp2 in a process of its own

struct Record {
  uint32_t kind;
  Bytes bytes;
};

// Runs the stock peer over the records; its results (status, bytes).
std::vector<std::pair<int, Bytes>> RunStockPeer(int suite, const Bytes& keyAndSalt, bool protect,
                                                const std::vector<Record>& records) {
  static int run = 0;
  std::string in = JexTestTempPath("stock-in-" + std::to_string(run));
  std::string out = JexTestTempPath("stock-out-" + std::to_string(run++));
  {
    std::ofstream f(in, std::ios::binary);
    for (const Record& r : records) {
      uint32_t head[2] = {r.kind, (uint32_t)r.bytes.size()};
      f.write((const char*)head, sizeof(head));
      f.write((const char*)r.bytes.data(), (std::streamsize)r.bytes.size());
    }
  }
  std::string command = std::string(JEX_SRTP_STOCK_PEER) + " " + std::to_string(suite) + " " +
                        ToHex(keyAndSalt) + (protect ? " protect " : " unprotect ") + in + " " +
                        out;
  std::vector<std::pair<int, Bytes>> results;
  if (system(command.c_str()) != 0) return results;
  std::ifstream f(out, std::ios::binary);
  int32_t status;
  uint32_t length;
  while (f.read((char*)&status, 4) && f.read((char*)&length, 4)) {
    Bytes b(length);
    f.read((char*)b.data(), length);
    results.emplace_back(status, b);
  }
  return results;
}

TEST(SdesPlugIn, CrossProtectionWithStockLibsrtpEverySuiteBothWays) {
  for (const Suite& s : kSuites) {
    SCOPED_TRACE(s.name);
    Bytes key = Key(s.keyBytes, 5), salt = Key(s.saltBytes, 6);
    Bytes keyAndSalt = key;
    keyAndSalt.insert(keyAndSalt.end(), salt.begin(), salt.end());
    Description ours(s, key, salt);
    // Ours protects, stock unprotects.
    SdesPair a;
    ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &ours.d));
    std::vector<Record> clear;
    for (uint16_t i = 0; i < 5; ++i) {
      Bytes p = RtpPacket((uint16_t)(65533 + i), 0xabcdef01, (uint8_t)i, 100 + 37 * i);
      clear.push_back({0, p});
      ASSERT_TRUE(a.Protect(p));
    }
    Bytes rtcp = RtcpPacket(0xabcdef01);
    clear.push_back({1, rtcp});
    ASSERT_TRUE(a.session->ops->protectRtcp(a.session, rtcp.data(), rtcp.size()));
    std::vector<Record> protectedRecords;
    for (size_t i = 0; i < a.owner.sent.size(); ++i)
      protectedRecords.push_back({clear[i].kind, a.owner.sent[i]});
    // A flipped tag of each kind before the genuine packets, a replay of the
    // first one after them.
    std::vector<Record> fed;
    for (size_t i : {(size_t)1, clear.size() - 1}) {
      Record flipped = protectedRecords[i];
      flipped.bytes.back() ^= 0x04;
      fed.push_back(flipped);
    }
    fed.insert(fed.end(), protectedRecords.begin(), protectedRecords.end());
    fed.push_back(protectedRecords[0]);
    auto results = RunStockPeer(s.stockIndex, keyAndSalt, false, fed);
    ASSERT_EQ(results.size(), clear.size() + 3);
    EXPECT_EQ(results[0].first, srtp_err_status_auth_fail);
    EXPECT_EQ(results[1].first, srtp_err_status_auth_fail);
    EXPECT_EQ(results.back().first, srtp_err_status_replay_fail);
    std::vector<std::pair<int, Bytes>> unprotected(results.begin() + 2, results.end() - 1);
    for (size_t i = 0; i < clear.size(); ++i) {
      EXPECT_EQ(unprotected[i].first, 0) << i;
      EXPECT_EQ(unprotected[i].second, clear[i].bytes) << i;
    }
    // Stock protects, ours unprotects; a replay and a flipped tag fail.
    auto stock = RunStockPeer(s.stockIndex, keyAndSalt, true, clear);
    ASSERT_EQ(stock.size(), clear.size());
    SdesPair b;
    Description bLocal(s, Key(s.keyBytes, 9), Key(s.saltBytes, 9));
    ASSERT_TRUE(b.session->ops->setLocalConnection(b.session, &bLocal.d));
    ASSERT_TRUE(b.session->ops->setRemoteConnection(b.session, &ours.d));
    for (size_t i = 0; i < stock.size(); ++i) {
      ASSERT_EQ(stock[i].first, 0);
      Bytes flipped = stock[i].second;
      flipped.back() ^= 0x01;
      EXPECT_FALSE(b.Receive(flipped)) << i;
      EXPECT_TRUE(b.Receive(stock[i].second)) << i;
      EXPECT_FALSE(b.Receive(stock[i].second)) << i;
    }
    ASSERT_EQ(b.owner.rtp.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(b.owner.rtp[i], clear[i].bytes);
    ASSERT_EQ(b.owner.rtcp.size(), 1u);
    EXPECT_EQ(b.owner.rtcp[0], rtcp);
  }
}

// The resend guard against libsrtp2 itself: the stock library and the
// plug-in protect the same clear packets under the same key, and every
// packet the stock library protects comes out of the plug-in with the same
// bytes, except where the plug-in refuses by design: a different packet
// under an index already used (stock libsrtp2 protects it again, reusing
// the nonce). What the stock library refuses, the plug-in refuses.
TEST(SdesPlugIn, ResendGuardAgreesWithStockLibsrtp) {
  const uint32_t ssrc = 0x5eed0001;
  auto withExtension = [&](uint16_t seq, uint8_t value) {
    Bytes p = RtpPacket(seq, ssrc, 7, 40);
    p[0] |= 0x10;
    const Bytes extension = {0xBE, 0xDE, 0x00, 0x01, 0x10, value, 0x00, 0x00};
    p.insert(p.begin() + 12, extension.begin(), extension.end());
    return p;
  };
  Bytes cut = RtpPacket(101, ssrc, 9, 4);
  cut[0] = 0x8F;  // fifteen CSRCs announced, none there
  struct Step {
    uint32_t kind;  // 0 RTP, 1 RTCP
    Bytes clear;
    bool stockProtects;
    bool refusedByDesign;  // the plug-in refuses what the stock library protects
  };
  struct Scenario {
    const char* what;
    int suite;  // into kSuites
    std::vector<Step> steps;
  } scenarios[] = {
      {"a sequence wrap at ROC 0 to 1",
       0,
       {{0, RtpPacket(65530, ssrc, 1), true, false},
        {0, RtpPacket(65535, ssrc, 2), true, false},
        {0, RtpPacket(0, ssrc, 3), true, false},
        {0, RtpPacket(20000, ssrc, 4), true, false},
        {0, RtpPacket(40000, ssrc, 5), true, false},
        // seq 65535 again, at ROC 1: a new index
        {0, RtpPacket(65535, ssrc, 6), true, false},
        {0, RtpPacket(65535, ssrc, 6), true, false},  // a true repeat
        {0, RtpPacket(65535, ssrc, 7), true, true},   // other bytes under that index
        {0, RtpPacket(65530, ssrc, 8), true, false},  // ROC 1, older but not yet used
        {0, RtpPacket(0, ssrc, 9), true, false}}},    // the next wrap: ROC 2
      {"a refused packet, then a new index",
       4,
       {{0, RtpPacket(100, ssrc, 1), true, false},
        {0, cut, false, false},
        {0, RtpPacket(101, ssrc, 2), true, false},
        {0, RtpPacket(5000, ssrc, 3), true, false},
        {0, RtpPacket(2000, ssrc, 4), false, false},  // older than the window
        {0, RtpPacket(5001, ssrc, 5), true, false},
        {1, RtcpPacket(ssrc), true, false}}},
      {"a resend with another extension value",
       4,
       {{0, withExtension(10, 0x11), true, false},
        {0, withExtension(10, 0x22), true, true},
        {0, withExtension(11, 0x22), true, false}}},
  };
  for (const Scenario& c : scenarios) {
    SCOPED_TRACE(c.what);
    const Suite& s = kSuites[c.suite];
    Bytes key = Key(s.keyBytes, 11), salt = Key(s.saltBytes, 12);
    Bytes keyAndSalt = key;
    keyAndSalt.insert(keyAndSalt.end(), salt.begin(), salt.end());
    Description description(s, key, salt);
    std::vector<Record> records;
    for (const Step& step : c.steps) records.push_back({step.kind, step.clear});
    auto stock = RunStockPeer(s.stockIndex, keyAndSalt, true, records);
    ASSERT_EQ(stock.size(), c.steps.size());
    SdesPair a;
    ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &description.d));
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(stock[i].first == 0, step.stockProtects) << "stock status " << stock[i].first;
      const size_t before = a.owner.sent.size();
      const bool sent =
          step.kind == 1
              ? a.session->ops->protectRtcp(a.session, step.clear.data(), step.clear.size())
              : a.Protect(step.clear);
      EXPECT_EQ(sent, step.stockProtects && !step.refusedByDesign);
      EXPECT_EQ(a.owner.sent.size(), before + (sent ? 1 : 0));
      if (sent && stock[i].first == 0) {
        EXPECT_EQ(ToHex(a.owner.sent.back()), ToHex(stock[i].second));
      }
    }
  }
}

// The guard keeps every source a session sends, however many: with 9, 20
// and 64 SSRCs interleaved (simulcast layers, their retransmission streams,
// audio and a screen share pass eight quickly), each source's resend of a
// used index with other bytes is refused, where stock libsrtp2 protects it
// under the keystream it already used (the two protected payloads XOR to
// the two clear ones); its true repeats and every new index come out as
// the stock library's bytes. A removed source gives its table back while
// the others keep theirs, and a source that comes back under its SSRC is
// refused the indexes of its earlier life, which libsrtp2 starts again
// under the same key.
TEST(SdesPlugIn, ResendGuardKeepsEverySourceAgainstStockLibsrtp) {
  const Suite& s = kSuites[0];  // AES counter mode: a reused keystream shows in the XOR
  Bytes key = Key(s.keyBytes, 21), salt = Key(s.saltBytes, 22);
  Bytes keyAndSalt = key;
  keyAndSalt.insert(keyAndSalt.end(), salt.begin(), salt.end());
  Description description(s, key, salt);
  for (int sources : {9, 20, 64}) {
    SCOPED_TRACE(sources);
    auto ssrcOf = [](int i) { return 0x70000000u + 0x01010101u * (uint32_t)i; };
    struct Step {
      Bytes clear;
      bool refusedByDesign;
      int resendOf;  // the step whose index it uses again with other bytes, or -1
    };
    std::vector<Step> steps;
    std::vector<std::vector<size_t>> firstRound(sources);
    for (int round = 0; round < 3; ++round)
      for (int i = 0; i < sources; ++i) {
        if (round == 0) firstRound[i].push_back(steps.size());
        steps.push_back({RtpPacket((uint16_t)(100 + round), ssrcOf(i), (uint8_t)(round * 7 + i)),
                         false, -1});
      }
    // Every source's resend with other bytes, after all the others sent.
    for (int i = 0; i < sources; ++i)
      steps.push_back({RtpPacket(100, ssrcOf(i), (uint8_t)(200 + i)), true, (int)firstRound[i][0]});
    for (int i = 0; i < sources; ++i)
      steps.push_back({steps[firstRound[i][0]].clear, false, -1});  // a true repeat
    for (int i = 0; i < sources; ++i)
      steps.push_back({RtpPacket(103, ssrcOf(i), (uint8_t)(50 + i)), false, -1});
    std::vector<Record> records;
    for (const Step& step : steps) records.push_back({0, step.clear});
    auto stock = RunStockPeer(s.stockIndex, keyAndSalt, true, records);
    ASSERT_EQ(stock.size(), steps.size());

    JexTestFailingAllocator allocator;
    {
      SdesPair a(allocator.Get());
      ASSERT_TRUE(a.session->ops->setLocalConnection(a.session, &description.d));
      int refused = 0;
      for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        const Step& step = steps[k];
        ASSERT_EQ(stock[k].first, 0);
        const size_t before = a.owner.sent.size();
        const bool sent = a.Protect(step.clear);
        EXPECT_EQ(sent, !step.refusedByDesign);
        if (sent) {
          EXPECT_EQ(ToHex(a.owner.sent[before]), ToHex(stock[k].second));
        }
        if (step.resendOf >= 0) {
          ++refused;
          // What the stock library gave away: the payloads' XOR in the clear.
          const Bytes& p1 = stock[step.resendOf].second;
          const Bytes& p2 = stock[k].second;
          const Bytes& c1 = steps[step.resendOf].clear;
          const Bytes& c2 = step.clear;
          bool leaked = true;
          for (size_t b = 12; b < c1.size(); ++b) leaked = leaked && (p1[b] ^ p2[b]) == (c1[b] ^ c2[b]);
          EXPECT_TRUE(leaked);
        }
      }
      EXPECT_EQ(refused, sources);

      // Half the sources go: their tables are given back, the others keep
      // theirs (a resend with other bytes still refused).
      const JexSizeT held = allocator.OutstandingBytes();
      for (int i = 0; i < sources; i += 2) a.session->ops->removeLocalSource(a.session, ssrcOf(i));
      const int removed = (sources + 1) / 2;
      EXPECT_GE(held - allocator.OutstandingBytes(),
                (JexSizeT)removed * JEX_SRTP_GUARD_INDEXES * sizeof(JexSrtpGuardEntry));
      for (int i = 1; i < sources; i += 2) {
        EXPECT_FALSE(a.Protect(RtpPacket(101, ssrcOf(i), (uint8_t)(90 + i)))) << i;
        EXPECT_TRUE(a.Protect(RtpPacket(104, ssrcOf(i), (uint8_t)(60 + i)))) << i;
      }
      // A removed source sent again starts from index 0 in libsrtp2: the
      // indexes of its first life are refused, once logged; new ones pass.
      JexTestLogCapture log("error@SrtpPlugIn");
      EXPECT_FALSE(a.Protect(RtpPacket(100, ssrcOf(0), 0x33)));
      EXPECT_FALSE(a.Protect(RtpPacket(103, ssrcOf(0), 0x34)));
      EXPECT_TRUE(a.Protect(RtpPacket(104, ssrcOf(0), 0x35)));
      EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "may have been used already"), 1) << log.Dump();
    }
    EXPECT_EQ(allocator.Problems(), "");
  }
}

// GCM authentication without encryption (a null policy the application
// allowed) takes a whole SRTCP compound as additional data: one of 2048
// bytes passes what the GCM type holds and is refused, and the packets
// after it are protected as ever; stock libsrtp2 unprotects them. (Stock
// libsrtp2 cannot protect SRTCP under this policy itself.)
TEST(SdesPlugIn, RefusedGcmSrtcpCompoundLeavesNothingBehind) {
  const uint32_t ssrc = 0x5eed0002;
  Bytes key = Key(16, 13), salt = Key(12, 14);
  Bytes keyAndSalt = key;
  keyAndSalt.insert(keyAndSalt.end(), salt.begin(), salt.end());
  Description onlyAuth(nullptr, nullptr, 0, "AES", "GCM", 128, 64, key, salt);
  SrtpPlugInAllowNullPolicies(true);
  SdesPair a;
  bool keyed = a.session->ops->setLocalConnection(a.session, &onlyAuth.d);
  SrtpPlugInAllowNullPolicies(false);
  ASSERT_TRUE(keyed);
  Bytes compound = RtcpPacket(ssrc);
  compound.resize(2048, 0x5a);
  compound[2] = (uint8_t)((2048 / 4 - 1) >> 8);
  compound[3] = (uint8_t)(2048 / 4 - 1);
  EXPECT_FALSE(a.session->ops->protectRtcp(a.session, compound.data(), compound.size()));
  std::vector<Record> clear = {{1, RtcpPacket(ssrc)}, {1, RtcpPacket(ssrc + 1)},
                               {0, RtpPacket(1, ssrc, 1)}};
  for (const Record& r : clear) {
    bool sent = r.kind == 1 ? a.session->ops->protectRtcp(a.session, r.bytes.data(), r.bytes.size())
                            : a.Protect(r.bytes);
    EXPECT_TRUE(sent) << r.kind;
  }
  ASSERT_EQ(a.owner.sent.size(), clear.size());
  std::vector<Record> sent;
  for (size_t i = 0; i < clear.size(); ++i) sent.push_back({clear[i].kind, a.owner.sent[i]});
  auto stock = RunStockPeer(8, keyAndSalt, false, sent);
  ASSERT_EQ(stock.size(), clear.size());
  for (size_t i = 0; i < clear.size(); ++i) {
    EXPECT_EQ(stock[i].first, 0) << i;
    EXPECT_EQ(stock[i].second, clear[i].bytes) << i;
  }
}

}  // namespace
