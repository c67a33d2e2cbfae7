// The conference packages as a member reads them and a server member writes
// them: roster members with their flags in the duration bits, sources,
// selected participants by id or URI, mesh nodes with their foci; every
// written document validated by xmllint against its package schema.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/cmcp/plugin/jexcmcppackages.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

#define PART_NS "http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd"
#define MESH_NS "http://xml.zelkaclient.invalid/ns/JexMeshPackage.xsd"
#define SEL_NS "http://xml.zelkaclient.invalid/ns/JexSelectedParticipantPackage.xsd"

const std::string kSchemas = JEX_TEST_SOURCE_DIR "/jex/conferenceserver/eventpackages/";

class CmcpPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexXmlInitialize()); }
  static void TearDownTestSuite() { JexXmlUninitialize(); }
  void SetUp() override { JexCmcpPackageContentConstruct(&read_, A()); }
  void TearDown() override { JexCmcpPackageContentDestruct(&read_); }
  static JexAllocator* A() { return JexAllocatorGetDefault(); }
  JexCmcpPackageContent read_;
};

// A roster member with the three flags and a text or two.
struct Member {
  JexRosterMember r;
  Member(const char* id, const char* uri, const char* name, bool recording, bool hidden,
         bool selectable) {
    JexRosterMemberConstruct(&r, id, JexAllocatorGetDefault());
    JexStringAssignCStr(&r.secondId, uri);
    JexStringAssignCStr(&r.name, name);
    r.recording = recording;
    r.hidden = hidden;
    r.selectable = selectable;
  }
  ~Member() { JexRosterMemberDestruct(&r); }
};

struct List {
  JexVector<JexRosterMember> v;
  List(std::initializer_list<const Member*> members) {
    JexVectorRosterMemberConstructDefault(&v, JexAllocatorGetDefault());
    for (const Member* m : members) JexVectorRosterMemberPushBack(&v, &m->r);
  }
  ~List() { JexVectorRosterMemberDestruct(&v); }
};

std::string Take(JexString* s) {
  std::string text(JexStringGetCStr(s), JexStringGetLength(s));
  JexStringDestruct(s);
  return text;
}

std::string Str(const JexString* s) {
  return std::string(JexStringGetCStr(s), JexStringGetLength(s));
}

std::string Ids(const JexVector<JexRosterMember>* v) {
  std::string s;
  for (const JexRosterMember* r = v->begin; r != v->end; ++r)
    s += (s.empty() ? "" : ",") + Str(&r->id);
  return s;
}

TEST_F(CmcpPackages, RosterChangeRoundTripKeepsFlagsTextsAndSources) {
  Member ann("p1", "ann@example.net", "Ann & co", true, false, true);  // bits 1+2
  ann.r.kind = 2;
  JexStringAssignCStr(&ann.r.information, "bot:meta");
  JexString id;
  JexStringConstructCStr(&id, "cam1", A());
  JexSource camera;
  ASSERT_NE(JexSourceConstruct(&camera, JEX_SOURCETYPE_InteractiveVideo, &id, A()), nullptr);
  ASSERT_TRUE(JexVectorSourcePushBack(&ann.r.sources, &camera));
  JexSourceDestruct(&camera);
  JexStringDestruct(&id);
  Member bob("p2", "", "", false, false, false);  // bits 1+8, texts fall back to the id
  Member eve("p3", "eve@example.net", "Eve", false, true, true);  // bits 1+4
  List joined{&ann}, updated{&bob}, left{&eve};
  JexString out;
  JexStringConstructDefault(&out, A());
  ASSERT_TRUE(JexCmcpWriteParticipantPackage(false, &joined.v, &updated.v, &left.v, &out));
  std::string text = Take(&out);
  JexTestTempFolder temp("cmcppackages");
  EXPECT_TRUE(jextest::Xmllint(temp, text, (kSchemas + "jexpartpkg.xsd").c_str()));
  EXPECT_NE(text.find("<dur>3</dur>"), std::string::npos) << text;
  EXPECT_NE(text.find("<dur>9</dur>"), std::string::npos) << text;
  EXPECT_NE(text.find("<dur>5</dur>"), std::string::npos) << text;

  // Read back as the member named "p2" on the connection "ann@example.net".
  ASSERT_TRUE(JexCmcpReadParticipantPackage(text.c_str(), "p2", "ann@example.net", &read_));
  EXPECT_FALSE(read_.full);
  EXPECT_EQ(Ids(&read_.joined), "p1");
  EXPECT_EQ(Ids(&read_.updated), "p2");
  EXPECT_EQ(Ids(&read_.left), "p3");
  const JexRosterMember& a = *read_.joined.begin;
  EXPECT_EQ(Str(&a.secondId), "ann@example.net");
  EXPECT_EQ(Str(&a.name), "Ann & co");
  EXPECT_EQ(Str(&a.information), "bot:meta");
  EXPECT_EQ(a.kind, 2);
  EXPECT_TRUE(a.recording);
  EXPECT_FALSE(a.hidden);
  EXPECT_TRUE(a.selectable);
  EXPECT_FALSE(a.local);  // named by its conference id, which is not ours
  ASSERT_EQ(JexVectorGetSize(&a.sources), 1u);
  EXPECT_EQ(Str(&a.sources.begin->id), "cam1");
  const JexRosterMember& b = *read_.updated.begin;
  EXPECT_EQ(Str(&b.name), "p2");
  EXPECT_FALSE(b.selectable);
  EXPECT_TRUE(b.local);  // its conference id is our dialog name
  EXPECT_TRUE(read_.left.begin->hidden);
}

// Entries written by other servers: the duration bits decide the id and the
// local mark; a text that is not wholly a number counts as 0.
TEST_F(CmcpPackages, DurationBitsDecideIdAndLocalMark) {
  struct Case {
    const char* duration;
    const char* id;
    bool local;
    bool selectable;
  } cases[] = {
      {"1", "conf-7", true, true},          // by conference id, which is our name
      {"0", "me@example.net", true, true},  // by participant URI, which is our URI
      {"x1", "me@example.net", true, true},
      {"", "me@example.net", true, true},
      {"-1", "me@example.net", true, true},
      {"4294967297", "me@example.net", true, true},  // beyond 32 bits
      {"9", "conf-7", true, false},
  };
  for (const Case& c : cases) {
    std::string doc =
        std::string("<content xmlns=\"" PART_NS "\" version=\"1\" status=\"full\">") +
        "<participant><participantUri>me@example.net</participantUri><displayText>Me" +
        "</displayText><confUri>conf-7</confUri><duration>" + c.duration +
        "</duration><event>join</event></participant></content>";
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, A());
    ASSERT_TRUE(JexCmcpReadParticipantPackage(doc.c_str(), "conf-7", "me@example.net", &content))
        << c.duration;
    EXPECT_TRUE(content.full);
    ASSERT_EQ(JexVectorGetSize(&content.joined), 1u) << c.duration;
    EXPECT_EQ(Str(&content.joined.begin->id), c.id) << c.duration;
    EXPECT_EQ(content.joined.begin->local, c.local) << c.duration;
    EXPECT_EQ(content.joined.begin->selectable, c.selectable) << c.duration;
    JexCmcpPackageContentDestruct(&content);
  }
}

TEST_F(CmcpPackages, DocumentsThatAreNoPackageAreRefused) {
  const char* bad[] = {
      nullptr,
      "",
      "<roster v=\"1\">a</roster>",
      "<content xmlns=\"" PART_NS "\"><participant>",
  };
  for (const char* doc : bad) {
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, A());
    EXPECT_FALSE(JexCmcpReadParticipantPackage(doc, "n", "u", &content)) << (doc ? doc : "null");
    EXPECT_FALSE(JexCmcpReadSelectedParticipantPackage(doc, &content)) << (doc ? doc : "null");
    JexCmcpPackageContentDestruct(&content);
  }
  // An entry that names nobody is skipped, the rest is read.
  const char* doc = "<content xmlns=\"" PART_NS
                    "\" status=\"partial\"><participant><participantUri>"
                    "</participantUri><displayText>x</displayText><confUri>c</confUri><duration>0"
                    "</duration><event>join</event></participant><participant><participantUri>b"
                    "</participantUri><displayText>b</displayText><confUri>c</confUri><duration>0"
                    "</duration><event>leave</event></participant></content>";
  ASSERT_TRUE(JexCmcpReadParticipantPackage(doc, "n", "u", &read_));
  EXPECT_EQ(Ids(&read_.joined), "");
  EXPECT_EQ(Ids(&read_.left), "b");
}

TEST_F(CmcpPackages, SelectedParticipantsByIdOrByUri) {
  Member ann("p1", "ann@example.net", "Ann", false, false, true);
  Member bob("p2", "", "Bob", false, false, true);
  const JexRosterMember members[] = {ann.r, bob.r};
  JexTestTempFolder temp("cmcppackages");
  for (bool byId : {false, true}) {
    JexString out;
    JexStringConstructDefault(&out, A());
    ASSERT_TRUE(JexCmcpWriteSelectedParticipantPackage("conf-1", members, 2, byId, &out));
    std::string text = Take(&out);
    EXPECT_TRUE(jextest::Xmllint(temp, text, (kSchemas + "jexselpartpkg.xsd").c_str()));
    EXPECT_NE(text.find("generation=\"1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("ann@example.net") != std::string::npos, !byId) << text;
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, A());
    ASSERT_TRUE(JexCmcpReadSelectedParticipantPackage(text.c_str(), &content));
    ASSERT_EQ(JexVectorGetSize(&content.selected), 2u);
    // Read back: the id attribute when present, else the text; both give ids.
    EXPECT_EQ(Str(&content.selected.begin[0]), "p1");
    EXPECT_EQ(Str(&content.selected.begin[1]), "p2");
    JexCmcpPackageContentDestruct(&content);
  }
}

// A mesh node with two foci (one with a contact URI) and a gateway.
struct Node {
  JexCmcpMeshNode n;
  Node(const char* id, const char* gateway) {
    JexCmcpMeshNodeConstruct(&n, JexAllocatorGetDefault());
    JexStringAssignCStr(&n.id, id);
    if (gateway != nullptr) {
      JexStringAssignCStr(&n.gateway, gateway);
      n.hasGateway = true;
    }
  }
  void AddFocus(const char* id, const char* uri, uint32_t version) {
    JexCmcpFocusEntry f;
    JexCmcpFocusEntryConstruct(&f, JexAllocatorGetDefault());
    JexStringAssignCStr(&f.id, id);
    JexStringAssignCStr(&f.displayText, "Focus");
    JexStringAssignCStr(&f.conferenceId, "conf-9");
    if (uri != nullptr) {
      JexUriDestruct(&f.contactUri);
      JexUriConstructStr(&f.contactUri, uri, JexAllocatorGetDefault());
      f.hasContactUri = true;
    }
    f.version = version;
    JexVectorCmcpFocusEntryPushBack(&n.foci, &f);
    JexCmcpFocusEntryDestruct(&f);
  }
  ~Node() { JexCmcpMeshNodeDestruct(&n); }
};

TEST_F(CmcpPackages, MeshChangesRoundTrip) {
  Node added("m1", "gw1");
  added.AddFocus("f1", "sip:f1@example.net", 4);
  added.AddFocus("f2", nullptr, 0);
  Node changed("m2", nullptr);
  changed.AddFocus("f3", nullptr, 1);
  JexString gone;
  JexStringConstructCStr(&gone, "f4", A());
  JexVectorStringPushBack(&changed.n.leftFoci, &gone);
  JexStringDestruct(&gone);
  JexVector<JexCmcpMeshNode> addedList, changedList;
  JexVectorCmcpMeshNodeConstructDefault(&addedList, A());
  JexVectorCmcpMeshNodeConstructDefault(&changedList, A());
  JexVectorCmcpMeshNodePushBack(&addedList, &added.n);
  JexVectorCmcpMeshNodePushBack(&changedList, &changed.n);
  JexVector<JexString> removed;
  JexVectorStringConstructDefault(&removed, A());
  JexVectorStringAddCStr(&removed, "m3", false);
  JexTestTempFolder temp("cmcppackages");
  for (bool full : {false, true}) {
    JexString out;
    JexStringConstructDefault(&out, A());
    ASSERT_TRUE(JexCmcpWriteMeshPackage(full, &addedList, &changedList, &removed, &out));
    std::string text = Take(&out);
    EXPECT_TRUE(jextest::Xmllint(temp, text, (kSchemas + "jexmeshpkg.xsd").c_str()));
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, A());
    ASSERT_TRUE(JexCmcpReadMeshPackage(text.c_str(), "conf-own", &content)) << text;
    EXPECT_EQ(content.full, full);
    ASSERT_EQ(JexVectorGetSize(&content.added), 1u);
    const JexCmcpMeshNode& a = *content.added.begin;
    EXPECT_EQ(Str(&a.gateway), "gw1");
    ASSERT_EQ(JexVectorGetSize(&a.foci), 2u);
    EXPECT_TRUE(a.foci.begin[0].hasContactUri);
    EXPECT_EQ(a.foci.begin[0].version, 4u);
    EXPECT_EQ(Str(&a.foci.begin[0].conferenceId), "conf-9");
    EXPECT_FALSE(a.foci.begin[1].hasContactUri);
    if (full) {
      // A full mesh carries the added nodes only.
      EXPECT_EQ(JexVectorGetSize(&content.changed), 0u);
      EXPECT_EQ(JexVectorGetSize(&content.removed), 0u);
    } else {
      ASSERT_EQ(JexVectorGetSize(&content.changed), 1u);
      EXPECT_FALSE(content.changed.begin->hasGateway);
      ASSERT_EQ(JexVectorGetSize(&content.changed.begin->leftFoci), 1u);
      EXPECT_EQ(Str(content.changed.begin->leftFoci.begin), "f4");
      ASSERT_EQ(JexVectorGetSize(&content.removed), 1u);
      EXPECT_EQ(Str(content.removed.begin), "m3");
    }
    JexCmcpPackageContentDestruct(&content);
  }
  // A focus naming no conference takes the member's.
  const char* doc = "<content xmlns=\"" MESH_NS
                    "\" status=\"full\"><meshes><id>m</id><foci><id>f</id>"
                    "<event>join</event></foci><event>add</event></meshes></content>";
  ASSERT_TRUE(JexCmcpReadMeshPackage(doc, "conf-own", &read_));
  ASSERT_EQ(JexVectorGetSize(&read_.added), 1u);
  EXPECT_EQ(Str(&read_.added.begin->foci.begin->conferenceId), "conf-own");
  JexVectorStringDestruct(&removed);
  JexVectorCmcpMeshNodeDestruct(&changedList);
  JexVectorCmcpMeshNodeDestruct(&addedList);
}

TEST_F(CmcpPackages, AllocationFailuresFailCleanly) {
  Member ann("p1", "ann@example.net", "Ann", true, true, false);
  List joined{&ann};
  JexString good;
  JexStringConstructDefault(&good, A());
  ASSERT_TRUE(JexCmcpWriteParticipantPackage(true, &joined.v, nullptr, nullptr, &good));
  std::string text = Take(&good);
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexString out;
    JexStringConstructDefault(&out, a);
    bool wrote = JexCmcpWriteParticipantPackage(true, &joined.v, nullptr, nullptr, &out);
    JexStringDestruct(&out);
    return wrote;
  });
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, a);
    bool read = JexCmcpReadParticipantPackage(text.c_str(), "n", "u", &content);
    JexCmcpPackageContentDestruct(&content);
    return read;
  });
}

}  // namespace
