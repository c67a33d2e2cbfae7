/*
 * Tests sources, their streams and properties, show parameters, the map from connection keys to
 * source vectors, and roster members that hold sources. Build makes a source on the fixture's
 * allocator, and the tests then alter its fields, push it into containers or compare it.
 * Containers are expected to keep their own copies, so a local source is destructed right after it
 * has been pushed. The OS layer must be up before signalling, and everything built on the
 * fixture's allocator must be destructed before TearDown looks at it.
 */
#include "jex/signaling/jexsource.h"

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/utils/jexstringpair.h"
#include "tests/common/failingallocator.h"

namespace {

class SourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }

  // A source with one stream of the given ssrc and a property.
  void Build(JexSource* s, const char* id, uint32_t ssrc) {
    JexString text;
    JexStringWrapCStrLen(&text, id, strlen(id), nullptr);
    // ASSERT_NE needs a function that returns void, so the source is handed back through s.
    ASSERT_NE(JexSourceConstruct(s, JEX_SOURCETYPE_InteractiveVideo, &text, fa_.Get()), nullptr);
    // The constructor already supplies the single stream, so only its ssrc is filled in. The
    // property list stays empty until JexSourceSetProperty is called.
    s->streams.begin[0].ssrc = ssrc;
  }
  JexTestFailingAllocator fa_;
};

TEST_F(SourceTest, NewSourceHasOneNewStream) {
  JexSource s;
  Build(&s, "cam", 0);
  ASSERT_EQ(JexVectorGetSize(&s.streams), 1u);
  const JexSourceStream& st = s.streams.begin[0];
  EXPECT_EQ(st.ssrc, 0u);
  // The number 0xFFFF goes with hasConnId being false, so a new stream has no connection id even
  // though the field holds a value.
  EXPECT_EQ(st.connId, 0xFFFF);
  EXPECT_FALSE(st.hasConnId);
  EXPECT_FALSE(st.hasSecondarySsrc);
  EXPECT_TRUE(JexStringIsEmpty(&st.rid));
  EXPECT_TRUE(s.dyn);
  EXPECT_STREQ(JexStringGetCStr(&s.id), "cam");
  EXPECT_EQ(JexVectorGetSize(&s.properties), 0u);
  JexSourceDestruct(&s);
}

TEST_F(SourceTest, ConstructAndCopyUndoOnEveryAllocationFailure) {
  // Each early return first destructs what earlier steps completed. The step that failed is left
  // out, since a failed constructor must have undone its own work.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexString id;
    JexStringWrapCStrLen(&id, "a-rather-long-source-identifier", 31, nullptr);
    JexSource s;
    if (JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveAudio, &id, a) == nullptr) return false;
    JexStringPair p;
    if (JexStringPairConstructCStr(&p, "name-of-the-property", "value-of-the-property", a) ==
        nullptr) {
      JexSourceDestruct(&s);
      return false;
    }
    bool ok = JexSourceSetProperty(&s, &p);
    // The pair is released whether or not it could be set, so the source may not depend on its
    // memory. The copy and the comparison below run after the pair is gone.
    JexStringPairDestruct(&p);
    if (!ok) {
      JexSourceDestruct(&s);
      return false;
    }
    JexSource c;
    if (JexSourceConstructCopy(&c, &s) == nullptr) {
      JexSourceDestruct(&s);
      return false;
    }
    // The result is kept in a local, so both sources are already released when the expectation is
    // evaluated.
    bool equal = JexSourceEqual(&c, &s);
    JexSourceDestruct(&c);
    JexSourceDestruct(&s);
    EXPECT_TRUE(equal);
    return true;
  });
}

TEST_F(SourceTest, EqualityLooksAtSecondarySsrcOnlyWhereSet) {
  struct Case {
    bool aHas, bHas;
    uint32_t aSecondary, bSecondary;
    bool equal;
  };
  // In the first row the values 5 and 6 differ but neither flag is set, so the sources are equal.
  // In the last row the values agree and the flags do not, which makes them unequal.
  const Case cases[] = {
      {false, false, 5, 6, true},
      {true, true, 5, 6, false},
      {true, true, 5, 5, true},
      {true, false, 5, 5, false},
  };
  for (const Case& c : cases) {
    JexSource a, b;
    // Both sources get the same id and ssrc, so the secondary fields set below are their only
    // difference.
    Build(&a, "x", 1);
    Build(&b, "x", 1);
    a.streams.begin[0].hasSecondarySsrc = c.aHas;
    a.streams.begin[0].secondarySsrc = c.aSecondary;
    b.streams.begin[0].hasSecondarySsrc = c.bHas;
    b.streams.begin[0].secondarySsrc = c.bSecondary;
    EXPECT_EQ(JexSourceEqual(&a, &b), c.equal);
    JexSourceDestruct(&a);
    JexSourceDestruct(&b);
  }
}

TEST_F(SourceTest, SetPropertyReplacesByNameOrAppends) {
  JexSource s;
  Build(&s, "x", 1);
  // The first two steps append, giving a=1, b=2. The third finds "a" and overwrites its value in
  // place, so the size stays 2 and the order stays a, b.
  const char* steps[][2] = {{"a", "1"}, {"b", "2"}, {"a", "3"}};
  for (auto& step : steps) {
    JexStringPair p;
    ASSERT_NE(JexStringPairConstructCStr(&p, step[0], step[1], fa_.Get()), nullptr);
    EXPECT_TRUE(JexSourceSetProperty(&s, &p));
    JexStringPairDestruct(&p);
  }
  ASSERT_EQ(JexVectorGetSize(&s.properties), 2u);
  EXPECT_STREQ(JexStringGetCStr(&s.properties.begin[0].first), "a");
  EXPECT_STREQ(JexStringGetCStr(&s.properties.begin[0].second), "3");
  EXPECT_STREQ(JexStringGetCStr(&s.properties.begin[1].first), "b");
  JexSourceDestruct(&s);
}

// The streams end up as primary 10, primary 20 with secondary 10, and primary 20 with secondary
// 30. Asking for 10 meets the first primary before the matching secondary and gives false; asking
// for 30 meets no such primary and reaches the third stream.
TEST_F(SourceTest, SecondarySsrcTestStopsAtAnEarlierPrimary) {
  JexSource s;
  Build(&s, "x", 10);
  JexSourceStream st;
  ASSERT_NE(JexSourceStreamConstruct(&st, 20, fa_.Get()), nullptr);
  st.hasSecondarySsrc = true;
  st.secondarySsrc = 10;
  ASSERT_TRUE(JexVectorSourceStreamPushBack(&s.streams, &st));
  // Changing st after the push must not affect the stream already stored, so one local can serve
  // for both entries.
  st.secondarySsrc = 30;
  ASSERT_TRUE(JexVectorSourceStreamPushBack(&s.streams, &st));
  JexSourceStreamDestruct(&st);
  EXPECT_FALSE(JexSourceHasSecondarySsrc(&s, 10));  // primary of the first stream
  EXPECT_TRUE(JexSourceHasSecondarySsrc(&s, 30));
  EXPECT_FALSE(JexSourceHasSecondarySsrc(&s, 20));
  EXPECT_FALSE(JexSourceHasSecondarySsrc(&s, 99));
  JexSourceDestruct(&s);
}

TEST_F(SourceTest, AssignCopiesEverythingButTheAllocator) {
  JexTestFailingAllocator other;
  JexSource a, b;
  Build(&a, "first", 1);
  JexString id;
  JexStringWrapCStrLen(&id, "second", 6, nullptr);
  ASSERT_NE(JexSourceConstruct(&b, JEX_SOURCETYPE_InteractiveAudio, &id, other.Get()), nullptr);
  // A new source has dyn set to true, so this gives b a value that a does not hold before the
  // assignment.
  b.dyn = false;
  ASSERT_NE(JexSourceAssign(&a, &b), nullptr);
  EXPECT_TRUE(JexSourceEqual(&a, &b));
  EXPECT_EQ(a.allocator, fa_.Get());
  JexSourceDestruct(&a);
  JexSourceDestruct(&b);
  // TearDown looks only at fa_, so the second allocator is checked here, after b has been
  // destructed.
  EXPECT_EQ(other.Problems(), "");
}

TEST_F(SourceTest, ShowParametersCompareOnlyFlaggedFields) {
  JexShowParameters a{}, b{};
  // Only the frame rate is flagged on both sides. The bandwidths 1 and 0 therefore do not matter,
  // while 30 against 15 does.
  a.flags = b.flags = JEX_SHOWPARAMETERS_FrameRate;
  a.frameRate = b.frameRate = 30;
  a.bandwidth = 1;  // bit clear: ignored
  EXPECT_TRUE(JexShowParametersEqual(&a, &b));
  b.frameRate = 15;
  EXPECT_FALSE(JexShowParametersEqual(&a, &b));
  b.frameRate = 30;
  // The frame rates agree again, but now only b flags a bandwidth, and differing flag sets make
  // the parameters unequal.
  b.flags |= JEX_SHOWPARAMETERS_Bandwidth;
  EXPECT_FALSE(JexShowParametersEqual(&a, &b));
}

TEST_F(SourceTest, ShowParametersText) {
  struct Case {
    JexShowParameters p;
    const char* text;
  };
  JexShowParameters all{};
  all.flags = 0x7FF;
  all.preference = 1;
  all.width = 1280;
  all.height = 720;
  all.minWidth = 320;
  all.minHeight = 180;
  all.frameRate = 30;
  all.minFrameRate = 5;
  all.pixelRate = 1000;
  all.minPixelRate = 10;
  all.bandwidth = 900;
  all.minBandwidth = 100;
  all.tradeoff = 7;
  all.connId = 2;
  JexShowParameters plain = all;
  // All the values are kept and only two flags remain. The text must then leave out the unflagged
  // fields and print 1280x720 alone, not the range from 320x180 that appears when the minimum is
  // flagged too.
  plain.flags = JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_FrameRate;
  const Case cases[] = {
      {all,
       ", window size: [320x180, 1280x720], frame rate: [5, 30], pixel rate: [10, 1000], "
       "bandwidth: [100, 900], preference: 1, tradeoff: 7, conn id: 2"},
      {plain, ", window size: 1280x720, frame rate: 30"},
      {JexShowParameters{}, ""},
  };
  for (const Case& c : cases) {
    char text[256];
    JexStrBuffer b{text, sizeof text, 0};
    // Parameters without flags append nothing, so the buffer has to start as an empty string for
    // the comparison to read valid text.
    text[0] = '\0';
    JexShowParametersAppendText(&c.p, &b);
    EXPECT_STREQ(text, c.text);
  }
  // A short buffer cuts the text and stays terminated.
  char small[8];
  // Eight bytes hold the seven characters ", windo" and the terminator. The array is not
  // initialised, so the terminator must come from the append function.
  JexStrBuffer b{small, sizeof small, 0};
  JexShowParametersAppendText(&all, &b);
  EXPECT_EQ(strlen(small), sizeof small - 1);
}

// Hashes a key to itself, which keeps the spread of the keys over the buckets predictable.
uint64_t Identity(const uint32_t* key) { return *key; }

TEST_F(SourceTest, ConnectionMapGroupsByKey) {
  JexSourceConnectionMap map;
  // Starts with a request for two buckets, so inserting 40 keys forces the table to grow on the
  // way.
  ASSERT_NE(JexSourceConnectionMapConstruct(&map, &Identity, 2, fa_.Get(), fa_.Get()), nullptr);
  JexVector<JexSource> v;
  JexVectorSourceConstructDefault(&v, fa_.Get());
  JexSource s;
  Build(&s, "a", 1);
  ASSERT_TRUE(JexVectorSourcePushBack(&v, &s));
  JexSourceDestruct(&s);
  for (uint32_t key = 0; key < 40; ++key) {
    JexSourceConnectionMapInsertResult r;
    // The same vector is passed for each key, and each new node must end up with one source of its
    // own.
    JexSourceConnectionMapFindOrInsert(&r, &map, key, &v);
    ASSERT_NE(r.node, nullptr);
    EXPECT_TRUE(r.inserted);
    EXPECT_EQ(JexVectorGetSize(&r.node->value), 1u);
  }
  EXPECT_GE(JexUnorderedMapGetBucketCount(&map), 40u);
  JexSourceConnectionMapInsertResult again;
  // Key 7 is already there, so the existing node comes back and nothing is added.
  JexSourceConnectionMapFindOrInsert(&again, &map, 7, &v);
  EXPECT_FALSE(again.inserted);
  EXPECT_EQ(again.node->key, 7u);
  // Erase returns how many nodes it removed: 1 the first time, 0 the second. That leaves 39 of the
  // 40 keys.
  EXPECT_EQ(JexSourceConnectionMapErase(&map, 7), 1u);
  EXPECT_EQ(JexSourceConnectionMapErase(&map, 7), 0u);
  EXPECT_EQ(map.size, 39u);
  EXPECT_TRUE(JexSourceConnectionMapRehash(&map, 300));
  EXPECT_GE(JexUnorderedMapGetBucketCount(&map), 300u);
  JexSourceConnectionMapDestruct(&map);
  JexVectorSourceDestruct(&v);
}

TEST_F(SourceTest, RosterMemberDefaultsAndCopies) {
  JexRosterMember m;
  EXPECT_EQ(JexRosterMemberConstruct(&m, "", fa_.Get()), nullptr);
  EXPECT_EQ(JexRosterMemberConstruct(&m, nullptr, fa_.Get()), nullptr);
  ASSERT_NE(JexRosterMemberConstruct(&m, "alice", fa_.Get()), nullptr);
  EXPECT_TRUE(m.selectable);
  EXPECT_FALSE(m.recording || m.hidden || m.local);
  EXPECT_EQ(m.kind, 0);
  JexSource s;
  Build(&s, "cam", 3);
  ASSERT_TRUE(JexVectorSourcePushBack(&m.sources, &s));
  JexSourceDestruct(&s);
  JexRosterMember other;
  ASSERT_NE(JexRosterMemberConstruct(&other, "bob", fa_.Get()), nullptr);
  // The target starts as "bob" without sources. Checking the ssrc inside its first source shows
  // that the assignment reaches down through sources and streams.
  ASSERT_NE(JexRosterMemberAssign(&other, &m), nullptr);
  EXPECT_STREQ(JexStringGetCStr(&other.id), "alice");
  ASSERT_EQ(JexVectorGetSize(&other.sources), 1u);
  EXPECT_EQ(other.sources.begin[0].streams.begin[0].ssrc, 3u);
  JexRosterMemberDestruct(&other);
  JexRosterMemberDestruct(&m);
}

TEST_F(SourceTest, RosterMemberConstructorsUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexRosterMember m;
    if (JexRosterMemberConstruct(&m, "a-long-enough-member-id-to-allocate", a) == nullptr)
      return false;
    JexString id;
    JexStringWrapCStrLen(&id, "a-long-enough-source-id-to-allocate", 35, nullptr);
    JexSource s;
    if (JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &id, a) == nullptr) {
      JexRosterMemberDestruct(&m);
      return false;
    }
    // The result is saved first because s has to be destructed on both paths, whether or not the
    // push worked.
    bool pushed = JexVectorSourcePushBack(&m.sources, &s);
    JexSourceDestruct(&s);
    if (!pushed) {
      JexRosterMemberDestruct(&m);
      return false;
    }
    JexVector<JexRosterMember> v;
    JexVectorRosterMemberConstructDefault(&v, a);
    bool ok = JexVectorRosterMemberPushBack(&v, &m);
    JexVector<JexRosterMember> w;
    // The copy is attempted only if the push succeeded. When ok is false, w was never constructed
    // or its constructor failed, so it must not be destructed.
    ok = ok && JexVectorRosterMemberConstructCopy(&w, &v) != nullptr;
    if (ok) JexVectorRosterMemberDestruct(&w);
    JexVectorRosterMemberDestruct(&v);
    JexRosterMemberDestruct(&m);
    return ok;
  });
}

}  // namespace
