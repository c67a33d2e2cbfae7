/*
 * Exercises the reference-counted codec object: its static payload types, its parameters, and the
 * ways two codecs are compared, printed and looked up in lists. Codecs are built through the
 * fixture's helpers, changed through a handle, and judged by the text, order or object pointer
 * that results. A handle may share its object with others, so a write first has to make the object
 * unique, and tests compare object pointers to see whether that happened. Handles and strings have
 * no automatic cleanup here, so each test destructs what it built before TearDown asks the
 * allocator for problems.
 */
#include "jex/rtp/jexmediacodec.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/utils/jexstringpair.h"

namespace {

// Starts the media transport module for each test and stops it before the allocator check, so that
// memory the module releases on shutdown is already back when Problems() is read.
class MediaCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(JexMediaTransportInitialize()); }
  void TearDown() override {
    JexMediaTransportUninitialize();
    EXPECT_EQ(fa_.Problems(), "");
  }

  // The rate and channels are written straight into the object. That is sound because the handle
  // is still the sole holder; after a copy, the same writes would show through every handle. The
  // check is an EXPECT because gtest's ASSERT macros need a function returning void. The caller
  // owns the returned handle and must destruct it.
  JexSharedPtr Make(int32_t type, const char* name, uint32_t rate, uint32_t channels = 1) {
    JexSharedPtr h;
    EXPECT_NE(JexMediaCodecConstruct(&h, type, name, fa_), nullptr);
    JexMediaCodecGet(&h)->clockRate = rate;
    JexMediaCodecGet(&h)->channels = channels;
    return h;
  }
  // The setter may point h at a new object when the old one is shared, so it takes the handle and
  // not the codec. Both strings are destructed at once, so later reads of the parameter cannot
  // depend on them.
  void Set(JexSharedPtr* h, const char* name, const char* value) {
    JexString n, v;
    JexStringConstructCStr(&n, name, fa_);
    JexStringConstructCStr(&v, value, fa_);
    JexMediaCodecSetParameter(h, &n, &v);
    JexStringDestruct(&n);
    JexStringDestruct(&v);
  }
  // The push goes directly into the object's vector and so bypasses any copy-on-write. Making h
  // unique first keeps other holders from gaining the carried codec too.
  void Carry(JexSharedPtr* h, const JexSharedPtr* inner) {
    ASSERT_TRUE(JexMediaCodecMakeUnique(h));
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(h)->associatedCodecs, inner));
  }
  // The text is copied into a std::string so that the JexString can be released before the
  // comparison, even one that fails.
  std::string Log(const JexSharedPtr* h) {
    JexString out;
    JexStringConstructDefault(&out, fa_);
    JexMediaCodecAppendDescription(h, &out);
    std::string s = JexStringGetCStr(&out);
    JexStringDestruct(&out);
    return s;
  }

  JexTestFailingAllocator fa_;
};

TEST_F(MediaCodecTest, StaticPayloadTypes) {
  JexSharedPtr h;
  // Types without a table entry give null and leave no handle to destruct, which is why h can be
  // reused for the next call.
  EXPECT_EQ(JexMediaCodecConstructFromPayloadType(&h, 34, fa_), nullptr);
  EXPECT_EQ(JexMediaCodecConstructFromPayloadType(&h, 96, fa_), nullptr);
  ASSERT_NE(JexMediaCodecConstructFromPayloadType(&h, 10, fa_), nullptr);
  EXPECT_EQ(JexMediaCodecGet(&h)->mediaType, JEX_MEDIATYPE_Audio);
  EXPECT_STREQ(JexStringGetCStr(&JexMediaCodecGet(&h)->name), "L16");
  EXPECT_EQ(JexMediaCodecGet(&h)->clockRate, 44100u);
  EXPECT_EQ(JexMediaCodecGet(&h)->channels, 2u);
  // The lookup also works backwards: L16 at 44100 Hz is type 10 with two channels and type 11 with
  // one.
  EXPECT_EQ(JexMediaCodecGetStaticPayloadType(&h), 10);
  JexSharedPtrDestruct(&h);

  // Lower case still finds the entry, so the name is matched without regard to case.
  JexSharedPtr l16 = Make(JEX_MEDIATYPE_Audio, "l16", 44100, 1);
  EXPECT_EQ(JexMediaCodecGetStaticPayloadType(&l16), 11);
  // One extra parameter is enough to lose the static type, since the number alone could not convey
  // it.
  Set(&l16, "x", "1");
  EXPECT_EQ(JexMediaCodecGetStaticPayloadType(&l16), -1);
  JexSharedPtrDestruct(&l16);
  JexSharedPtr vp8 = Make(JEX_MEDIATYPE_Video, "VP8", 90000);
  EXPECT_EQ(JexMediaCodecGetStaticPayloadType(&vp8), -1);
  JexSharedPtrDestruct(&vp8);
}

TEST_F(MediaCodecTest, ProfileLevelId) {
  JexSharedPtr h = Make(JEX_MEDIATYPE_Video, "H264", 90000);
  uint8_t p = 0, i = 0, l = 0;
  // Without the parameter the getter fails, as it does for malformed text.
  EXPECT_FALSE(JexMediaCodecGetProfileLevelId(&h, &p, &i, &l));
  // Valid text is exactly six hex digits, two for each byte: "42e01f" splits into 0x42, 0xE0 and
  // 0x1F. Five digits, seven or more, a non-hex letter and empty text are all refused.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"42e01f", true}, {"42E01", false}, {"42G01f", false}, {"42e01f0", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Set(&h, "profile-level-id", c.text);
    // The 7 is a marker: if it is still in p after a failed call, the getter did not write a
    // partial result.
    p = i = l = 7;
    EXPECT_EQ(JexMediaCodecGetProfileLevelId(&h, &p, &i, &l), c.ok);
    if (c.ok) {
      EXPECT_EQ(p, 0x42);
      EXPECT_EQ(i, 0xE0);
      EXPECT_EQ(l, 0x1F);
    } else {
      EXPECT_EQ(p, 7);
    }
  }
  // The setter formats in upper case, so the text differs from the "42e01f" form the getter also
  // accepts.
  ASSERT_TRUE(JexMediaCodecSetProfileLevelId(&h, 0x42, 0xE0, 0x1F));
  EXPECT_STREQ(JexStringGetCStr(JexMediaCodecGetParameter(&h, "profile-level-id")), "42E01F");
  // 256 does not fit in two hex digits. The call fails and the earlier value must survive, as the
  // next check shows.
  EXPECT_FALSE(JexMediaCodecSetProfileLevelId(&h, 256, 0, 0));
  EXPECT_STREQ(JexStringGetCStr(JexMediaCodecGetParameter(&h, "profile-level-id")), "42E01F");
  ASSERT_TRUE(JexMediaCodecSetPacketizationMode(&h, 1));
  EXPECT_STREQ(JexStringGetCStr(JexMediaCodecGetParameter(&h, "packetization-mode")), "1");

  JexVector<JexStringPair> pairs;
  JexVectorStringPairConstructDefault(&pairs, fa_);
  ASSERT_TRUE(JexMediaCodecGetParameters(&h, &pairs));
  ASSERT_EQ(JexVectorGetSize(&pairs), 2u);
  // The pairs come back in key order, not in the order they were set: "packetization-mode" was
  // added last but sorts before "profile-level-id".
  EXPECT_STREQ(JexStringGetCStr(&pairs.begin[0].first), "packetization-mode");
  // The list now holds packetization-mode twice, first "1" and then "0". On setting, the later
  // pair wins and the count stays at 2.
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&pairs, "packetization-mode", "0", fa_));
  ASSERT_TRUE(JexMediaCodecSetParameters(&h, &pairs));
  EXPECT_STREQ(JexStringGetCStr(JexMediaCodecGetParameter(&h, "packetization-mode")), "0");
  EXPECT_EQ(JexMediaCodecGet(&h)->parameters.count, 2u);
  JexVectorStringPairDestruct(&pairs);
  JexSharedPtrDestruct(&h);
}

TEST_F(MediaCodecTest, MatchEqualOrder) {
  JexSharedPtr a = Make(JEX_MEDIATYPE_Video, "VP8", 90000);
  JexSharedPtr b = Make(JEX_MEDIATYPE_Video, "vp8", 90000);
  EXPECT_TRUE(JexMediaCodecMatch(&a, &b));
  EXPECT_TRUE(JexMediaCodecEqual(&a, &b));
  // A parameter separates Equal from Match: the codecs still match and neither sorts before the
  // other, but they are no longer equal.
  Set(&b, "max-fs", "3600");
  EXPECT_TRUE(JexMediaCodecMatch(&a, &b));
  EXPECT_FALSE(JexMediaCodecEqual(&a, &b));
  EXPECT_FALSE(JexMediaCodecLess(&a, &b));
  EXPECT_FALSE(JexMediaCodecLess(&b, &a));
  JexSharedPtr c = Make(JEX_MEDIATYPE_Video, "VP8", 8000);
  EXPECT_FALSE(JexMediaCodecMatch(&a, &c));
  EXPECT_TRUE(JexMediaCodecLess(&c, &a));
  JexSharedPtr audio = Make(JEX_MEDIATYPE_Audio, "opus", 48000, 2);
  EXPECT_TRUE(JexMediaCodecLess(&audio, &a));
  EXPECT_EQ(Log(&audio), "opus/48000/2");
  EXPECT_EQ(Log(&a), "VP8");

  // red carrying [] < [A] < [A, B]
  JexSharedPtr red0 = Make(JEX_MEDIATYPE_Audio, "red", 48000);
  JexSharedPtr red1 = Make(JEX_MEDIATYPE_Audio, "red", 48000);
  // The upper-case name matters: in byte order "RED" would sort before "red", so red1 < red2 shows
  // that ordering ignores case and goes on to the carried codecs.
  JexSharedPtr red2 = Make(JEX_MEDIATYPE_Audio, "RED", 48000);
  Carry(&red1, &audio);
  Carry(&red2, &audio);
  Carry(&red2, &c);
  EXPECT_TRUE(JexMediaCodecLess(&red0, &red1));
  EXPECT_FALSE(JexMediaCodecLess(&red1, &red0));
  EXPECT_TRUE(JexMediaCodecLess(&red1, &red2));
  EXPECT_FALSE(JexMediaCodecLess(&red2, &red1));
  EXPECT_FALSE(JexMediaCodecMatch(&red1, &red2));
  EXPECT_EQ(Log(&red0), "red/48000/1()");
  EXPECT_EQ(Log(&red2), "RED/48000/1(opus/48000/2, VP8)");
  JexString d;
  JexStringConstructDefault(&d, fa_);
  // Carried codecs are named before the carrier. The second call on the same string gives just
  // "VP8", so the text is replaced and not appended to.
  ASSERT_NE(JexMediaCodecGetDescription(&red1, &d), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&d), "opus red");
  ASSERT_NE(JexMediaCodecGetDescription(&a, &d), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&d), "VP8");
  JexStringDestruct(&d);

  // Lists: rtx lookup, ulpfec lookup, duplicates and rtx removal.
  JexSharedPtr rtx, fec, found;
  ASSERT_NE(JexMediaCodecConstructRtx(&rtx, JEX_MEDIATYPE_Video, 90000, fa_), nullptr);
  ASSERT_NE(JexMediaCodecConstructUlpfec(&fec, JEX_MEDIATYPE_Video, 90000, fa_), nullptr);
  Carry(&rtx, &a);
  EXPECT_EQ(Log(&rtx), "rtx(VP8)");
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, fa_);
  // A separate object with the same content as a, so the list functions have to compare by value
  // to treat the two as one.
  JexSharedPtr aCopy = Make(JEX_MEDIATYPE_Video, "VP8", 90000);
  for (const JexSharedPtr* h : {&a, &c, &rtx, &aCopy, &fec, &b})
    ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&list, h));
  JexSharedPtrConstructDefault(&found);
  // The rtx entry carries a, yet it is found through aCopy. Looking up b fails because its max-fs
  // makes it unequal to a; the out handle may be null.
  EXPECT_TRUE(JexMediaCodecListFindRtx(&list, &aCopy, &found));
  EXPECT_EQ(found.object, rtx.object);
  EXPECT_FALSE(JexMediaCodecListFindRtx(&list, &b, nullptr));
  EXPECT_TRUE(JexMediaCodecListFindUlpfec(&list, &found));
  EXPECT_EQ(found.object, fec.object);
  // Six entries become five: aCopy goes as a repeat of a, while b stays because of its parameter.
  // The order is kept, so fec moves from index 4 to 3. Removing rtx then leaves a, c, fec, b.
  JexMediaCodecListRemoveDuplicates(&list);
  ASSERT_EQ(JexVectorGetSize(&list), 5u);
  EXPECT_EQ(list.begin[3].object, fec.object);
  JexMediaCodecListRemoveRtx(&list);
  ASSERT_EQ(JexVectorGetSize(&list), 4u);
  EXPECT_EQ(list.begin[0].object, a.object);
  EXPECT_EQ(list.begin[1].object, c.object);
  EXPECT_EQ(list.begin[2].object, fec.object);
  EXPECT_EQ(list.begin[3].object, b.object);
  JexVectorSharedVoidPtrDestruct(&list);
  for (JexSharedPtr* h : {&a, &b, &c, &audio, &red0, &red1, &red2, &rtx, &fec, &found, &aCopy})
    JexSharedPtrDestruct(h);
}

TEST_F(MediaCodecTest, CopyOnWriteLeavesOtherHolderAlone) {
  JexSharedPtr a = Make(JEX_MEDIATYPE_Video, "VP8", 90000);
  JexSharedPtr b;
  ASSERT_NE(JexSharedPtrConstructCopy(&b, &a), nullptr);
  EXPECT_EQ(a.object, b.object);
  Set(&b, "max-fr", "30");
  EXPECT_NE(a.object, b.object);
  EXPECT_EQ(JexMediaCodecGetParameter(&a, "max-fr"), nullptr);
  EXPECT_STREQ(JexStringGetCStr(JexMediaCodecGetParameter(&b, "max-fr")), "30");
  void* before = b.object;
  Set(&b, "max-fr", "15");  // unique now: changed in place
  EXPECT_EQ(b.object, before);
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

// Returns nonzero whenever the names differ in any byte, case included, so a codec using this
// handler refuses a match that the default handler accepts.
int32_t ReverseCompare_(const JexMediaCodec* a, const JexMediaCodec* b) {
  return -JexStringCompare(&a->name, &b->name);
}
void NoOp_(void) {}
void Print_(const JexMediaCodec*, JexString* out) { JexStringAppendCStr(out, "/p"); }
const JexMediaCodecHandler kHandler = {
    .compare = &ReverseCompare_, .reserved1 = &NoOp_, .reserved2 = &NoOp_, .print = &Print_};

TEST_F(MediaCodecTest, HandlerChosenByExactName) {
  // Registered before the codecs are built, because the checks read the handler each codec already
  // holds.
  ASSERT_TRUE(JexMediaPlugInManagerRegister(JexMediaPlugInManagerGet(), "preVP9", &kHandler));
  JexSharedPtr a = Make(JEX_MEDIATYPE_Video, "preVP9", 90000);
  JexSharedPtr b = Make(JEX_MEDIATYPE_Video, "PREVP9", 90000);
  EXPECT_EQ(JexMediaCodecGet(&a)->handler, &kHandler);
  EXPECT_EQ(JexMediaCodecGet(&b)->handler, JexMediaPlugInManagerGetDefaultHandler());
  EXPECT_EQ(Log(&a), "preVP9/p");
  EXPECT_FALSE(JexMediaCodecMatch(&a, &b));  // a's handler: names differ in bytes
  EXPECT_TRUE(JexMediaCodecMatch(&b, &a));   // b's default handler
  EXPECT_TRUE(JexMediaCodecEqual(&a, &b));
  JexSharedPtrDestruct(&a);
  JexSharedPtrDestruct(&b);
}

TEST_F(MediaCodecTest, ConstructorsRollBack) {
  // The lambda returns false when a step failed, and by then it must have released whatever it had
  // built.
  JexTestForEachAllocationFailure([](JexAllocator* al) {
    JexSharedPtr h;
    if (!JexMediaCodecConstructFromPayloadType(&h, 0, al)) return false;
    JexSharedPtr other;
    // A second holder forces the parameter write below to copy the object, which brings the copy's
    // allocations under test.
    JexSharedPtrConstructCopy(&other, &h);
    JexString n, v;
    bool ok = JexStringConstructCStr(&n, "a", al) != nullptr;
    if (ok && JexStringConstructCStr(&v, "b", al) == nullptr) {
      JexStringDestruct(&n);
      ok = false;
    }
    if (ok) {
      JexMediaCodecSetParameter(&h, &n, &v);
      // The setter's outcome is read from its effects: h must have left the shared object and must
      // hold the parameter.
      ok = h.object != other.object && JexMediaCodecGetParameter(&h, "a") != nullptr &&
           JexMediaCodecMakeUnique(&other);
      JexStringDestruct(&n);
      JexStringDestruct(&v);
    }
    JexSharedPtrDestruct(&other);
    JexSharedPtrDestruct(&h);
    return ok;
  });
}

}  // namespace
