/*
 * Checks a session capabilities record, which holds ordered sets of sources and connections beside
 * some scalar settings, through its construct, add, merge, replace, remove, copy and assign
 * functions. Fixture helpers turn short id lists into input vectors and turn a record's contents
 * back into comma separated text, so tests state input and result in one notation. A quote after a
 * source id and an "a" after a connection id show which of two equal keys survived. Fixture
 * helpers allocate from one allocator whose problem report must be empty after the test, so what a
 * test constructs it must also destruct.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexos.h"
#include "jex/signaling/jexsessiondialog.h"
#include "jex/signaling/jexsignaling.h"
#include "tests/common/failingallocator.h"
#include "tests/common/logcapture.h"

namespace {

class SessionCapabilitiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The OS layer comes up before signaling, and the teardown below runs in the opposite order.
    ASSERT_TRUE(JexOsInitialize());
    ASSERT_TRUE(JexSignalingInitialize());
  }
  static void TearDownTestSuite() {
    JexSignalingUninitialize();
    JexOsUninitialize();
  }
  // Runs after the locals of the test body are gone, so a record or vector has to be destructed
  // inside the body, not here.
  void TearDown() override { EXPECT_EQ(fa_.Problems(), ""); }

  // Sources named by the texts; a text "b'" gives id "b" with name "changed".
  void Sources(JexVector<JexSource>* v, std::vector<std::string> ids) {
    // Constructed before any assertion can leave this helper. An ASSERT here returns only from the
    // helper, so the calling test goes on and still destructs the vector.
    JexVectorSourceConstructDefault(v, fa_.Get());
    // Taken by value because the quote mark is cut off the copy below.
    for (std::string id : ids) {
      bool changed = !id.empty() && id.back() == '\'';
      if (changed) id.pop_back();
      JexString text;
      JexStringWrapCStrLen(&text, id.c_str(), id.size(), nullptr);
      JexSource s;
      ASSERT_NE(JexSourceConstruct(&s, JEX_SOURCETYPE_InteractiveVideo, &text, fa_.Get()), nullptr);
      if (changed) JexStringAssignCStr(&s.name, "changed");
      ASSERT_TRUE(JexVectorSourcePushBack(v, &s));
      // The vector is read long after this, so its element must not depend on s.
      JexSourceDestruct(&s);
    }
  }
  // Keeps order and repeats as given, so {3, 1, 3} yields three entries. The kind applies to the
  // whole vector, which lets a test give two vectors the same ids and still tell their entries
  // apart.
  void Connections(JexVector<JexMediaDescription>* v, std::vector<uint32_t> ids,
                   int32_t kind = JEX_MEDIADESCRIPTION_KIND_Video) {
    JexVectorMediaDescriptionConstructDefault(v, fa_.Get());
    for (uint32_t id : ids) {
      JexMediaDescription d;
      JexMediaDescriptionConstruct(&d, id, kind, JEX_MEDIADESCRIPTION_PROFILE_Avpf, fa_.Get());
      ASSERT_TRUE(JexVectorMediaDescriptionPushBack(v, &d));
      JexMediaDescriptionDestruct(&d);
    }
  }
  // The inverse of Sources: id "b" with any non-empty name prints as "b',", with an empty name as
  // "b,". An empty vector gives an empty string.
  static std::string Ids(const JexVector<JexSource>* v) {
    std::string out;
    for (const JexSource* s = v->begin; s != v->end; ++s) {
      out += JexStringGetCStr(&s->id);
      if (!JexStringIsEmpty(&s->name)) out += "'";
      out += ",";
    }
    return out;
  }
  // Reads through the record's getter into a vector of its own, so the text shows the order in
  // which the record hands its sources out, not the order in which they were added.
  std::string SourceIds(const JexSessionCapabilities* c) {
    JexVector<JexSource> v;
    JexVectorSourceConstructDefault(&v, fa_.Get());
    JexSessionCapabilitiesGetSources(c, &v);
    std::string out = Ids(&v);
    JexVectorSourceDestruct(&v);
    return out;
  }
  static std::string ConnectionIds(const JexVector<JexMediaDescription>* v) {
    std::string out;
    // Kind 0 is audio and gets an "a": connection 1 prints as "1a," when audio and as "1," when
    // video.
    for (const JexMediaDescription* d = v->begin; d != v->end; ++d)
      out += std::to_string(d->connectionId) + (d->mediaKind == 0 ? "a" : "") + ",";
    return out;
  }
  std::string ConnectionIds(const JexSessionCapabilities* c) {
    JexVector<JexMediaDescription> v;
    JexVectorMediaDescriptionConstructDefault(&v, fa_.Get());
    JexSessionCapabilitiesGetConnections(c, &v);
    std::string out = ConnectionIds(&v);
    JexVectorMediaDescriptionDestruct(&v);
    return out;
  }
  // gtest makes a new fixture object for each test, so the report starts afresh every time.
  JexTestFailingAllocator fa_;
};

TEST_F(SessionCapabilitiesTest, NewRecordHoldsItsDefaults) {
  JexSessionCapabilities c;
  // Null vectors mean the sets were never given, which is why both presence flags are expected to
  // stay clear below.
  JexSessionCapabilitiesConstruct(&c, nullptr, nullptr, 512000, true, fa_.Get());
  EXPECT_TRUE(c.iceRestartSupported);
  EXPECT_FALSE(c.midsAndRids);
  EXPECT_TRUE(c.focus);
  EXPECT_EQ(c.bandwidth, 512000u);
  EXPECT_EQ(c.marker, 0u);
  EXPECT_FALSE(c.markerFlag);
  EXPECT_FALSE(c.sourcesPresent);
  EXPECT_FALSE(c.connectionsPresent);
  JexSessionCapabilitiesDestruct(&c);
}

TEST_F(SessionCapabilitiesTest, DuplicatesAreLoggedAndSkipped) {
  // Has to exist before the adds, since it counts the messages they log.
  JexTestLogCapture log({.filter = "error@JexSignaling"});
  JexVector<JexSource> v;
  Sources(&v, {"b", "a", "b"});
  JexSessionCapabilities c;
  JexSessionCapabilitiesConstruct(&c, nullptr, nullptr, 0, false, fa_.Get());
  // False reports the repeat but undoes nothing: the first "b" and the "a" stay, the second "b" is
  // logged and skipped, and the set reads back sorted as "a,b,".
  EXPECT_FALSE(JexSessionCapabilitiesAddSources(&c, &v));
  EXPECT_TRUE(c.sourcesPresent);
  EXPECT_EQ(SourceIds(&c), "a,b,");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Attempted to add duplicate source: b"), 1) << log.Dump();
  JexVector<JexMediaDescription> d;
  Connections(&d, {3, 1, 3});
  EXPECT_FALSE(JexSessionCapabilitiesAddConnections(&c, &d));
  EXPECT_EQ(ConnectionIds(&c), "1,3,");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Attempted to add duplicate connection: 3"), 1);
  JexVectorMediaDescriptionDestruct(&d);
  JexVectorSourceDestruct(&v);
  JexSessionCapabilitiesDestruct(&c);
}

// Bytes are compared first, so "B" (0x42) precedes "a" (0x61). Where one id is a prefix of another
// the shorter one leads, giving a, ab, abc.
TEST_F(SessionCapabilitiesTest, SourcesAreOrderedByBytesThenLength) {
  JexVector<JexSource> v;
  Sources(&v, {"abc", "a", "ab", "B"});
  JexSessionCapabilities c;
  JexSessionCapabilitiesConstruct(&c, &v, nullptr, 0, false, fa_.Get());
  EXPECT_EQ(SourceIds(&c), "B,a,ab,abc,");
  JexVectorSourceDestruct(&v);
  JexSessionCapabilitiesDestruct(&c);
}

TEST_F(SessionCapabilitiesTest, MergesChooseTheWinnerOnEqualKeys) {
  // The own side is built with audio connections and the other side with video, so the "a" mark in
  // the result names the winner. With connection 1 on both sides, a plain merge keeps "1a" and an
  // override yields "1".
  struct Case {
    bool override;
    std::vector<std::string> own, other;
    std::vector<uint32_t> ownConnections, otherConnections;
    const char* sources;
    const char* connections;
  };
  const Case cases[] = {
      {false, {"a", "b"}, {"b'", "c"}, {1}, {1, 2}, "a,b,c,", "1a,2,"},
      {true, {"a", "b"}, {"b'", "c"}, {1}, {1, 2}, "a,b',c,", "1,2,"},
      // Sources but no connections in the other: only the sources change.
      {true, {"a"}, {"a'"}, {1}, {}, "a',", "1a,"},
      // Nothing in the other: nothing changes.
      {false, {"a"}, {}, {1}, {}, "a,", "1a,"},
  };
  for (const Case& k : cases) {
    JexVector<JexSource> s1, s2;
    JexVector<JexMediaDescription> d1, d2;
    Sources(&s1, k.own);
    Sources(&s2, k.other);
    Connections(&d1, k.ownConnections, JEX_MEDIADESCRIPTION_KIND_Audio);
    Connections(&d2, k.otherConnections);
    JexSessionCapabilities a, b;
    JexSessionCapabilitiesConstruct(&a, &s1, &d1, 0, false, fa_.Get());
    JexSessionCapabilitiesConstruct(&b, &s2, &d2, 0, false, fa_.Get());
    // Both forms are expected to return true even for the row that changes nothing.
    EXPECT_TRUE(k.override ? JexSessionCapabilitiesMergeOverride(&a, &b, fa_.Get())
                           : JexSessionCapabilitiesMerge(&a, &b, fa_.Get()));
    EXPECT_EQ(SourceIds(&a), k.sources);
    EXPECT_EQ(ConnectionIds(&a), k.connections);
    JexSessionCapabilitiesDestruct(&a);
    JexSessionCapabilitiesDestruct(&b);
    JexVectorSourceDestruct(&s1);
    JexVectorSourceDestruct(&s2);
    JexVectorMediaDescriptionDestruct(&d1);
    JexVectorMediaDescriptionDestruct(&d2);
  }
}

// The inputs cover each outcome once: a is only in the old set, c only in the new one, and b is in
// both with a different name. Connections 1, 3 and 2 play the same parts.
TEST_F(SessionCapabilitiesTest, ReplaceReportsAddedRemovedAndChanged) {
  JexVector<JexSource> s1, s2, added, removed, changed;
  Sources(&s1, {"a", "b"});
  Sources(&s2, {"b'", "c"});
  Sources(&added, {});
  Sources(&removed, {});
  Sources(&changed, {});
  JexVector<JexMediaDescription> d1, d2, cAdded, cRemoved, cChanged;
  Connections(&d1, {1, 2}, JEX_MEDIADESCRIPTION_KIND_Audio);
  Connections(&d2, {2, 3}, JEX_MEDIADESCRIPTION_KIND_Audio);
  // Connection 2 has the same id and kind on both sides, so this flag is the only thing that makes
  // it count as changed. It must be set before b is constructed from d2.
  d2.begin[0].rtcpMux = true;
  Connections(&cAdded, {});
  Connections(&cRemoved, {});
  Connections(&cChanged, {});
  JexSessionCapabilities a, b;
  JexSessionCapabilitiesConstruct(&a, &s1, &d1, 0, false, fa_.Get());
  JexSessionCapabilitiesConstruct(&b, &s2, &d2, 0, false, fa_.Get());
  EXPECT_TRUE(JexSessionCapabilitiesReplace(&a, &b, &added, &removed, &changed, &cAdded, &cRemoved,
                                            &cChanged));
  EXPECT_EQ(Ids(&added), "c,");
  EXPECT_EQ(Ids(&removed), "a,");
  // The changed list carries the new version of the source, hence the quote.
  EXPECT_EQ(Ids(&changed), "b',");
  EXPECT_EQ(SourceIds(&a), "b',c,");
  EXPECT_EQ(ConnectionIds(&cAdded), "3a,");
  EXPECT_EQ(ConnectionIds(&cRemoved), "1a,");
  EXPECT_EQ(ConnectionIds(&cChanged), "2a,");
  EXPECT_EQ(ConnectionIds(&a), "2a,3a,");
  for (auto* v : {&s1, &s2, &added, &removed, &changed}) JexVectorSourceDestruct(v);
  for (auto* v : {&d1, &d2, &cAdded, &cRemoved, &cChanged}) JexVectorMediaDescriptionDestruct(v);
  JexSessionCapabilitiesDestruct(&a);
  JexSessionCapabilitiesDestruct(&b);
}

// Asking to remove an id the record does not hold, here "x", is no error: b goes, a and c stay,
// and the call still returns true.
TEST_F(SessionCapabilitiesTest, RemoveDropsOnlyWhatWasAdded) {
  JexVector<JexSource> s1, s2;
  Sources(&s1, {"a", "b", "c"});
  Sources(&s2, {"b", "x"});
  JexVector<JexMediaDescription> d1, d2;
  Connections(&d1, {1, 2});
  Connections(&d2, {2});
  JexSessionCapabilities a, b, never;
  JexSessionCapabilitiesConstruct(&a, &s1, &d1, 0, false, fa_.Get());
  JexSessionCapabilitiesConstruct(&b, &s2, &d2, 0, false, fa_.Get());
  EXPECT_TRUE(JexSessionCapabilitiesRemove(&a, &b, fa_.Get()));
  EXPECT_EQ(SourceIds(&a), "a,c,");
  EXPECT_EQ(ConnectionIds(&a), "1,");
  // Sources never added: nothing to remove.
  JexSessionCapabilitiesConstruct(&never, nullptr, nullptr, 0, false, fa_.Get());
  EXPECT_TRUE(JexSessionCapabilitiesRemove(&never, &b, fa_.Get()));
  EXPECT_EQ(SourceIds(&never), "");
  JexSessionCapabilitiesDestruct(&never);
  JexSessionCapabilitiesDestruct(&a);
  JexSessionCapabilitiesDestruct(&b);
  JexVectorSourceDestruct(&s1);
  JexVectorSourceDestruct(&s2);
  JexVectorMediaDescriptionDestruct(&d1);
  JexVectorMediaDescriptionDestruct(&d2);
}

// The callback returns true only if the build, the copy and the assign all came through. Each
// earlier exit still destructs whatever was constructed up to then.
TEST_F(SessionCapabilitiesTest, CopyAndAssignUndoOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    // Built with the failing allocator too: a failed add leaves a smaller
    // set, which the copies must still reproduce.
    JexVector<JexSource> s;
    JexVectorSourceConstructDefault(&s, a);
    for (const char* id : {"a-long-source-id-one", "a-long-source-id-two"}) {
      JexString text;
      JexStringWrapCStrLen(&text, id, strlen(id), nullptr);
      JexSource x;
      // A source that failed to construct is not destructed; the loop just ends with a shorter
      // vector.
      if (JexSourceConstruct(&x, JEX_SOURCETYPE_InteractiveAudio, &text, a) == nullptr) break;
      (void)JexVectorSourcePushBack(&s, &x);
      JexSourceDestruct(&x);
    }
    JexVector<JexMediaDescription> d;
    JexVectorMediaDescriptionConstructDefault(&d, a);
    JexMediaDescription m;
    JexMediaDescriptionConstruct(&m, 5, 0, 1, a);
    (void)JexVectorMediaDescriptionPushBack(&d, &m);
    JexMediaDescriptionDestruct(&m);
    JexSessionCapabilities built;
    JexSessionCapabilitiesConstruct(&built, &s, &d, 7, false, a);
    JexVectorSourceDestruct(&s);
    JexVectorMediaDescriptionDestruct(&d);
    // Copy and assign are attempted only when the build kept both sources and the connection,
    // because ok short-circuits the conditions below.
    bool ok = built.sources.count == 2 && built.connections.count == 1;
    JexSessionCapabilities c;
    // c is destructed only on this branch: a failed copy construction leaves nothing to release.
    if (ok && JexSessionCapabilitiesConstructCopy(&c, &built) != nullptr) {
      EXPECT_EQ(c.sources.count, 2u);
      EXPECT_EQ(c.bandwidth, 7u);
      JexSessionCapabilitiesDestruct(&c);
    } else {
      ok = false;
    }
    JexSessionCapabilities target;
    // Constructed whatever ok says, so the destruct at the end needs no condition.
    JexSessionCapabilitiesConstruct(&target, nullptr, nullptr, 0, false, a);
    if (ok && JexSessionCapabilitiesAssign(&target, &built) != nullptr) {
      EXPECT_EQ(target.sources.count, 2u);
      EXPECT_EQ(target.connections.count, 1u);
      EXPECT_EQ(target.allocator, a);
    } else if (ok) {
      // A failed assign leaves the target as it was: empty.
      EXPECT_EQ(target.sources.count, 0u);
      ok = false;
    }
    JexSessionCapabilitiesDestruct(&target);
    JexSessionCapabilitiesDestruct(&built);
    return ok;
  });
}

TEST_F(SessionCapabilitiesTest, EndReasonNames) {
  EXPECT_STREQ(JexSessionDialogEndReasonGetName(JEX_SESSIONDIALOGENDREASON_ConnectionFailure),
               "Connection failure");
  EXPECT_STREQ(JexSessionDialogEndReasonGetName(JEX_SESSIONDIALOGENDREASON_Glare),
               "Rejected due to glare");
  EXPECT_STREQ(JexSessionDialogEndReasonGetName(JEX_SESSIONDIALOGENDREASON_TerminateCompleted),
               "Terminate completed");
  // A value without a name, whether above or below the named ones, gives "?" and not null.
  EXPECT_STREQ(JexSessionDialogEndReasonGetName(12), "?");
  EXPECT_STREQ(JexSessionDialogEndReasonGetName(-1), "?");
}

// Stands outside the fixture and uses the process allocator. Both sets are absent, so only the
// scalar members are at stake.
TEST(SessionCapabilitiesValuesTest, AssignTakesTheOthersValues) {
  JexSessionCapabilities from, to;
  JexSessionCapabilitiesConstruct(&from, nullptr, nullptr, 4321, true, JexMemoryGetAllocator());
  // Each value differs from what a new record holds (marker 0, both flags false, ICE restart
  // true), so a member the assign skipped would show.
  from.marker = 77;
  from.markerFlag = true;
  from.midsAndRids = true;
  from.iceRestartSupported = false;
  JexSessionCapabilitiesConstruct(&to, nullptr, nullptr, 0, false, JexMemoryGetAllocator());
  ASSERT_NE(JexSessionCapabilitiesAssign(&to, &from), nullptr);
  EXPECT_EQ(to.bandwidth, 4321u);
  EXPECT_TRUE(to.focus);
  EXPECT_EQ(to.marker, 77u);
  EXPECT_TRUE(to.markerFlag);
  EXPECT_TRUE(to.midsAndRids);
  EXPECT_FALSE(to.iceRestartSupported);
  JexSessionCapabilitiesDestruct(&to);
  JexSessionCapabilitiesDestruct(&from);
}

}  // namespace
