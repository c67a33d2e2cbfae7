/*
 * Exercises media connections: their payload lists, the lookup maps kept beside them, and the
 * components, master keys and fingerprints they carry. A codec list or a list of numbered entries
 * goes in through a setter, and the tests read it back by payload number, by codec and by
 * position. Copy, assign, renumber and vector operations then run on filled connections, several
 * of them with failing allocations. Objects are freed by explicit Destruct calls, which have to
 * come before the fixture's teardown asks the allocator for problems.
 */
#include "jex/rtp/jexconnection.h"

#include <gtest/gtest.h>

#include "common/failingallocator.h"

namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMediaTransportInitialize()); }
  void TearDown() override {
    JexMediaTransportUninitialize();
    EXPECT_EQ(fa_.Problems(), "");
  }
  // The caller owns the returned handle and has to release it with JexSharedPtrDestruct. The clock
  // rate is written into the shared record after construction.
  JexSharedPtr Codec(const char* name, uint32_t rate) {
    JexSharedPtr h;
    EXPECT_NE(JexMediaCodecConstruct(&h, JEX_MEDIATYPE_Video, name, fa_), nullptr);
    JexMediaCodecGet(&h)->clockRate = rate;
    return h;
  }
  JexTestFailingAllocator fa_;
};

JexSizeT Buckets(const JexConnection& c) { return JexVectorGetSize(&c.payloadTypeMap.buckets); }

TEST_F(ConnectionTest, ConstructedMembers) {
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 2, JEX_MEDIATYPE_Video, JEX_RTP_PROFILE_AVPF, fa_), nullptr);
  EXPECT_EQ(Buckets(c), 2u);
  EXPECT_EQ(c.sendersCode, 3u);
  EXPECT_TRUE(c.rtcpMux);
  EXPECT_TRUE(c.extensionHeadersEnabled);
  EXPECT_FALSE(c.payloadsSet);
  EXPECT_FALSE(c.masterKeysPresent);
  EXPECT_EQ(JexConnectionFindComponent(&c, 0), nullptr);
  JexComponent comp;
  ASSERT_NE(JexComponentConstruct(&comp, 0, nullptr, fa_), nullptr);
  ASSERT_TRUE(JexComponentSetAuthDescription(&comp, "SHA-1", "HMAC", 160, 80));
  // The second call replaces the whole description: a null mode clears the one just set, and the
  // tag length goes from 80 to 32.
  ASSERT_TRUE(JexComponentSetAuthDescription(&comp, "SHA-1", nullptr, 160, 32));
  EXPECT_FALSE(comp.auth.modePresent);
  EXPECT_EQ(comp.auth.tagLength, 32u);
  ASSERT_TRUE(JexComponentSetEncryptDescription(&comp, "AES", "CM", 128));
  ASSERT_TRUE(JexVectorComponentPushBack(&c.components, &comp));
  // The vector has its own copy by now, so the local component can go before the lookups below.
  JexComponentDestruct(&comp);
  ASSERT_NE(JexConnectionFindComponent(&c, 0), nullptr);
  EXPECT_TRUE(JexConnectionFindComponent(&c, 0)->encryptPresent);
  EXPECT_EQ(JexConnectionFindComponent(&c, 1), nullptr);
  EXPECT_TRUE(JexComponentClearAuthDescription(JexConnectionFindComponent(&c, 0)));
  EXPECT_TRUE(JexConnectionSetMasterKeys(&c, nullptr));
  EXPECT_FALSE(c.masterKeysPresent);
  JexMasterKeyList keys;
  JexMasterKeyListConstruct(&keys, fa_);
  ASSERT_TRUE(JexConnectionSetMasterKeys(&c, &keys));
  // Setting the keys again covers replacing a list that is already present; the local list stays
  // the test's own to destruct.
  ASSERT_TRUE(JexConnectionSetMasterKeys(&c, &keys));
  EXPECT_TRUE(c.masterKeysPresent);
  JexMasterKeyListDestruct(&keys);
  JexConnectionDestruct(&c);
}

TEST_F(ConnectionTest, PayloadTypeMapGrowsThroughPrimes) {
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 1, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexVector<JexPayloadEntry> entries;
  JexVectorPayloadEntryConstructDefault(&entries, fa_);
  // Bucket counts for lists of one to eight entries. The table grows only when there are more
  // entries than buckets: the third entry moves it from 2 to 3, the fourth to 7, and 7 lasts until
  // the eighth asks for 17.
  const JexSizeT expected[] = {2, 2, 3, 7, 7, 7, 7, 17};
  for (uint32_t i = 0; i < 8; ++i) {
    JexPayloadEntry e;
    e.payloadType = 96 + i;
    e.codec = Codec("VP8", 90000 + i);
    ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e));
    // The vector keeps its own reference, so the one from Codec is released in each round.
    JexSharedPtrDestruct(&e.codec);
    ASSERT_TRUE(JexConnectionSetPayloads(&c, &entries));
    EXPECT_EQ(Buckets(c), expected[i]) << i;
  }
  for (uint32_t i = 0; i < 8; ++i) ASSERT_NE(JexConnectionGetPayloadCodec(&c, 96 + i), nullptr);
  EXPECT_EQ(JexConnectionGetPayloadCodec(&c, 95), nullptr);
  JexConnectionClearPayloads(&c);
  // Clearing drops the payloadsSet flag but leaves the table at its grown size.
  EXPECT_EQ(Buckets(c), 17u);
  EXPECT_FALSE(c.payloadsSet);
  JexVectorPayloadEntryDestruct(&entries);
  JexConnectionDestruct(&c);
}

TEST_F(ConnectionTest, SetCodecsNumbersByPositionAndSkipsEquivalents) {
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 1, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexSharedPtr a = Codec("VP8", 90000), b = Codec("H264", 90000), a2 = Codec("vp8", 90000);
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, fa_);
  ASSERT_TRUE(JexConnectionSetCodecs(&c, &list));
  // An empty list still counts as set, so the flag tells "set to nothing" apart from "not set".
  EXPECT_TRUE(c.payloadsSet);
  EXPECT_TRUE(JexVectorIsEmpty(&c.payloads));
  for (JexSharedPtr* h : {&a, &b, &a2}) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&list, h));
  ASSERT_TRUE(JexConnectionSetCodecs(&c, &list));
  // a2 spells the name in lower case and is equivalent to a, so it gets no entry: VP8 is 1, H264
  // is 2, and number 3 stays unknown.
  ASSERT_EQ(JexVectorGetSize(&c.payloads), 2u);
  EXPECT_EQ(c.payloads.begin[0].payloadType, 1u);
  EXPECT_EQ(c.payloads.begin[1].payloadType, 2u);
  EXPECT_EQ(JexConnectionGetPayloadCodec(&c, 3), nullptr);
  ASSERT_NE(JexConnectionGetCodecPayloadType(&c, &a2), nullptr);
  // Lookup goes by codec value, not by object, so the skipped a2 still finds the number given to
  // a.
  EXPECT_EQ(*JexConnectionGetCodecPayloadType(&c, &a2), 1u);
  JexVector<JexSharedPtr> got;
  JexVectorSharedVoidPtrConstructDefault(&got, fa_);
  JexConnectionGetCodecs(&c, &got);
  ASSERT_EQ(JexVectorGetSize(&got), 2u);
  // The handles come back in list order and point at the records that were put in, not at clones.
  EXPECT_EQ(got.begin[0].object, a.object);
  EXPECT_EQ(got.begin[1].object, b.object);

  // Copies share codec records and compare equal; the case of the ICE
  // password matters, the components do not.
  JexConnection d;
  ASSERT_NE(JexConnectionConstructCopy(&d, &c), nullptr);
  EXPECT_EQ(d.payloads.begin[0].codec.object, a.object);
  EXPECT_EQ(*JexConnectionGetCodecPayloadType(&d, &b), 2u);
  EXPECT_TRUE(JexConnectionEqual(&c, &d));
  JexComponent comp;
  ASSERT_NE(JexComponentConstruct(&comp, 1, nullptr, fa_), nullptr);
  ASSERT_TRUE(JexVectorComponentPushBack(&d.components, &comp));
  JexComponentDestruct(&comp);
  EXPECT_TRUE(JexConnectionEqual(&c, &d));
  ASSERT_TRUE(JexStringAssignCStr(&c.icePassword, "Secret"));
  ASSERT_TRUE(JexStringAssignCStr(&d.icePassword, "secret"));
  EXPECT_FALSE(JexConnectionEqual(&c, &d));
  // Make the passwords match again, so that the next comparisons turn on the fingerprints and the
  // setup role alone.
  ASSERT_TRUE(JexStringAssignCStr(&d.icePassword, "Secret"));
  const unsigned char digest[] = {1, 2};
  JexFingerprint f1, f2;
  ASSERT_NE(JexFingerprintConstruct(&f1, "SHA-256", digest, 2, fa_), nullptr);
  ASSERT_NE(JexFingerprintConstruct(&f2, "sha-256", digest, 2, fa_), nullptr);
  ASSERT_TRUE(JexVectorFingerprintPushBack(&c.fingerprints, &f1));
  ASSERT_TRUE(JexVectorFingerprintPushBack(&d.fingerprints, &f2));
  EXPECT_TRUE(JexConnectionEqual(&c, &d));
  d.setupRolePresent = true;
  EXPECT_FALSE(JexConnectionEqual(&c, &d));
  JexFingerprintDestruct(&f1);
  JexFingerprintDestruct(&f2);
  JexConnectionDestruct(&d);

  JexVectorSharedVoidPtrDestruct(&got);
  JexVectorSharedVoidPtrDestruct(&list);
  for (JexSharedPtr* h : {&a, &b, &a2}) JexSharedPtrDestruct(h);
  JexConnectionDestruct(&c);
}

// Two codecs claim number 96. The payload list keeps both entries, but the map keeps the first, so
// a lookup by number gives VP8.
TEST_F(ConnectionTest, SetPayloadsFirstEntryWins) {
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 1, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexVector<JexPayloadEntry> entries;
  JexVectorPayloadEntryConstructDefault(&entries, fa_);
  JexPayloadEntry e1{96, Codec("VP8", 90000)}, e2{96, Codec("H264", 90000)};
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e1));
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e2));
  ASSERT_TRUE(JexConnectionSetPayloads(&c, &entries));
  EXPECT_EQ(JexVectorGetSize(&c.payloads), 2u);
  ASSERT_NE(JexConnectionGetPayloadCodec(&c, 96), nullptr);
  EXPECT_EQ(JexConnectionGetPayloadCodec(&c, 96)->object, e1.codec.object);
  JexSharedPtrDestruct(&e1.codec);
  JexSharedPtrDestruct(&e2.codec);
  JexVectorPayloadEntryDestruct(&entries);
  JexConnectionDestruct(&c);
}

// 0 and 1 map to audio and 2 to video; the other values tried, below and above, fall to
// application.
TEST(MediaTypeTest, FromConnectionTypeAndNormalize) {
  struct {
    int32_t in, out;
  } cases[] = {{-1, JEX_MEDIATYPE_Application}, {0, JEX_MEDIATYPE_Audio},
               {1, JEX_MEDIATYPE_Audio},        {2, JEX_MEDIATYPE_Video},
               {3, JEX_MEDIATYPE_Application},  {5, JEX_MEDIATYPE_Application}};
  for (auto& c : cases) EXPECT_EQ(JexMediaTypeFromConnectionType(c.in), c.out) << c.in;
  EXPECT_EQ(JexMediaTypeNormalize(1), 1);
  EXPECT_EQ(JexMediaTypeNormalize(2), 2);
  EXPECT_EQ(JexMediaTypeNormalize(4), 0);
  EXPECT_STREQ(JexRtpExtensionHeaderEncryptUri(), "urn:ietf:params:rtp-hdrext:encrypt");
}

// The callback returns true only if the whole sequence went through. On failure it still has to
// free what it managed to build, so ok gates each step while each destructor sits at a level where
// its object is known to exist.
TEST_F(ConnectionTest, ConstructorsRollBack) {
  JexTestForEachAllocationFailure([](JexAllocator* al) {
    JexConnection c;
    if (!JexConnectionConstruct(&c, 1, JEX_MEDIATYPE_Audio, 2, al)) return false;
    bool ok = true;
    JexSharedPtr codec;
    if (JexMediaCodecConstructFromPayloadType(&codec, 0, al) == nullptr) {
      ok = false;
    } else {
      JexVector<JexSharedPtr> list;
      JexVectorSharedVoidPtrConstructDefault(&list, al);
      ok = JexVectorSharedVoidPtrPushBack(&list, &codec);
      if (ok) {
        JexConnectionSetCodecs(&c, &list);
        // Success is judged from the resulting state, not from the setter's return value: one
        // payload, found both by number 1 and by codec.
        ok = JexVectorGetSize(&c.payloads) == 1 && JexConnectionGetPayloadCodec(&c, 1) != nullptr &&
             JexConnectionGetCodecPayloadType(&c, &codec) != nullptr;
        // Whatever was skipped left the two maps in step with the list.
        EXPECT_EQ(c.codecMap.count, JexVectorGetSize(&c.payloads));
      }
      JexVectorSharedVoidPtrDestruct(&list);
      JexSharedPtrDestruct(&codec);
    }
    JexComponent comp;
    if (ok) ok = JexComponentConstruct(&comp, 0, nullptr, al) != nullptr;
    if (ok) {
      ok = JexComponentSetAuthDescription(&comp, "SHA-1", "HMAC", 160, 80) &&
           JexComponentSetEncryptDescription(&comp, "AES", "CM", 128) &&
           JexVectorComponentPushBack(&c.components, &comp);
      // The component was constructed if this is reached, so it is released even when a setter or
      // the push above failed.
      JexComponentDestruct(&comp);
    }
    JexMasterKeyList keys;
    JexMasterKeyListConstruct(&keys, al);
    if (ok) ok = JexConnectionSetMasterKeys(&c, &keys);
    if (ok) ok = JexStringAssignCStr(&c.iceUsername, "user") != nullptr;
    JexConnection d;
    if (ok) {
      // A failed copy leaves nothing to destruct, so d is released only in the success branch.
      ok = JexConnectionConstructCopy(&d, &c) != nullptr;
      if (ok) {
        ok = JexConnectionEqual(&c, &d) && d.masterKeysPresent &&
             JexVectorGetSize(&d.components) == 1;
        JexConnectionDestruct(&d);
      }
    }
    JexMasterKeyListDestruct(&keys);
    JexConnectionDestruct(&c);
    return ok;
  });
}


TEST_F(ConnectionTest, AssignCopiesEveryMemberAndRollsBack) {
  JexSharedPtr a = Codec("VP8", 90000), b = Codec("H264", 90000);
  JexConnection src;
  ASSERT_NE(JexConnectionConstruct(&src, 2, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, fa_);
  for (JexSharedPtr* h : {&a, &b}) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&list, h));
  ASSERT_TRUE(JexConnectionSetCodecs(&src, &list));
  JexMasterKeyList keys;
  JexMasterKeyListConstruct(&keys, fa_);
  ASSERT_TRUE(JexConnectionSetMasterKeys(&src, &keys));
  ASSERT_NE(JexStringAssignCStr(&src.icePassword, "secret"), nullptr);
  src.setupRole = 2;
  src.setupRolePresent = true;
  src.rtcpMux = false;
  // src was filled from fa_ while dst works on al, so failures strike only what dst allocates. dst
  // starts with other constructor arguments than src, so equality can't come from matching ones.
  JexTestForEachAllocationFailure([&](JexAllocator* al) {
    JexConnection dst;
    if (!JexConnectionConstruct(&dst, 9, JEX_MEDIATYPE_Audio, 1, al)) return false;
    bool ok = JexConnectionAssign(&dst, &src) != nullptr;
    if (ok) {
      EXPECT_TRUE(JexConnectionEqual(&dst, &src));
      EXPECT_TRUE(dst.masterKeysPresent);
      EXPECT_EQ(Buckets(dst), Buckets(src));
      EXPECT_NE(JexConnectionGetPayloadCodec(&dst, 2), nullptr);
      EXPECT_NE(JexConnectionGetCodecPayloadType(&dst, &b), nullptr);
      // Assigning again over a filled connection, and to itself.
      EXPECT_NE(JexConnectionAssign(&dst, &src), nullptr);
      // Self-assignment must return its own address and keep both codecs; releasing the old
      // contents before copying would lose them.
      EXPECT_EQ(JexConnectionAssign(&dst, &dst), &dst);
      EXPECT_EQ(dst.codecMap.count, 2u);
    }
    // Runs after a failed assignment too, so dst must stay fit to destruct whatever part was
    // copied.
    JexConnectionDestruct(&dst);
    return ok;
  });
  // Master keys leave with an assignment from a connection without them.
  JexConnection empty, dst;
  ASSERT_NE(JexConnectionConstruct(&empty, 1, JEX_MEDIATYPE_Audio, 1, fa_), nullptr);
  ASSERT_NE(JexConnectionConstructCopy(&dst, &src), nullptr);
  ASSERT_NE(JexConnectionAssign(&dst, &empty), nullptr);
  EXPECT_FALSE(dst.masterKeysPresent);
  EXPECT_TRUE(JexVectorIsEmpty(&dst.payloads));
  // Number 1 was VP8 in src, so null here shows that the map was emptied along with the list.
  EXPECT_EQ(JexConnectionGetPayloadCodec(&dst, 1), nullptr);
  JexConnectionDestruct(&dst);
  JexConnectionDestruct(&empty);
  JexMasterKeyListDestruct(&keys);
  JexVectorSharedVoidPtrDestruct(&list);
  JexConnectionDestruct(&src);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

// c starts with 1 for VP8 and 2 for H264. The other connection maps 100 to H264 and 101 to VP8;
// renumbering finds each payload's codec there, so the list becomes 101, 100 with its order
// unchanged, and number 1 is gone.
TEST_F(ConnectionTest, RenumberPayloadsThroughAMap) {
  JexSharedPtr a = Codec("VP8", 90000), b = Codec("H264", 90000), c3 = Codec("VP9", 90000);
  JexConnection c;
  ASSERT_NE(JexConnectionConstruct(&c, 2, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, fa_);
  for (JexSharedPtr* h : {&a, &b}) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&list, h));
  ASSERT_TRUE(JexConnectionSetCodecs(&c, &list));
  JexConnection numbers;
  ASSERT_NE(JexConnectionConstruct(&numbers, 2, JEX_MEDIATYPE_Video, 2, fa_), nullptr);
  JexVector<JexPayloadEntry> entries;
  JexVectorPayloadEntryConstructDefault(&entries, fa_);
  // These entries borrow the handles of b and a and are not destructed themselves; the handles are
  // released once, at the end.
  JexPayloadEntry e1 = {100, b}, e2 = {101, a};
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e1));
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &e2));
  ASSERT_TRUE(JexConnectionSetPayloads(&numbers, &entries));
  ASSERT_TRUE(JexConnectionRenumberPayloads(&c, &numbers.payloadTypeMap));
  EXPECT_EQ(c.payloads.begin[0].payloadType, 101u);
  EXPECT_EQ(c.payloads.begin[1].payloadType, 100u);
  EXPECT_EQ(JexConnectionGetPayloadCodec(&c, 1), nullptr);
  EXPECT_TRUE(JexMediaCodecEqual(JexConnectionGetPayloadCodec(&c, 100), &b));
  // A map lacking a payload's codec: false, the entries before it renumbered.
  JexPayloadEntry f1 = {110, a}, f2 = {111, c3};
  JexVectorPayloadEntryClear(&entries);
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &f1));
  ASSERT_TRUE(JexVectorPayloadEntryPushBack(&entries, &f2));
  ASSERT_TRUE(JexConnectionSetPayloads(&numbers, &entries));
  // VP8 becomes 110, but H264 is not in this map and keeps 100. A caller that gets false is left
  // with a partly renumbered connection.
  EXPECT_FALSE(JexConnectionRenumberPayloads(&c, &numbers.payloadTypeMap));
  EXPECT_EQ(c.payloads.begin[0].payloadType, 110u);
  EXPECT_EQ(c.payloads.begin[1].payloadType, 100u);
  JexVectorPayloadEntryDestruct(&entries);
  JexConnectionDestruct(&numbers);
  JexVectorSharedVoidPtrDestruct(&list);
  JexConnectionDestruct(&c);
  for (JexSharedPtr* h : {&a, &b, &c3}) JexSharedPtrDestruct(h);
}

TEST_F(ConnectionTest, VectorsOfConnections) {
  JexTestForEachAllocationFailure([](JexAllocator* al) {
    JexVector<JexConnection> v, w;
    JexVectorConnectionConstructDefault(&v, al);
    bool ok = JexConnectionVectorReserve(&v, 3);
    for (uint32_t id = 1; ok && id <= 3; ++id) {
      JexConnection c;
      ok = JexConnectionConstruct(&c, id, JEX_MEDIATYPE_Audio, 2, al) != nullptr;
      if (ok) {
        ok = JexStringAssignCStr(&c.iceUsername, "u") != nullptr &&
             JexVectorConnectionPushBack(&v, &c);
        JexConnectionDestruct(&c);
      }
    }
    // This copy is what constructs w, so its clear and destruct stay inside the branch below.
    if (ok) ok = JexConnectionVectorConstructCopy(&w, &v) != nullptr;
    if (ok) {
      // Erasing assigns the following elements down, which may fail.
      ok = JexConnectionVectorErase(&w, w.begin) != nullptr;
      if (ok) {
        EXPECT_EQ(JexVectorGetSize(&w), 2u);
        EXPECT_EQ(w.begin[0].connectionId, 2u);
        ok = JexConnectionVectorAssign(&w, &v) != nullptr;
      }
      if (ok) {
        EXPECT_EQ(JexVectorGetSize(&w), 3u);
      }
      // Reached after a failed erase or assignment as well, so either must leave w fit to clear
      // and destruct.
      JexConnectionVectorClear(&w);
      EXPECT_TRUE(JexVectorIsEmpty(&w));
      JexConnectionVectorDestruct(&w);
    }
    JexConnectionVectorDestruct(&v);
    return ok;
  });
}

}  // namespace
