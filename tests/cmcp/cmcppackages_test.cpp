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
#include "jex/cmcp/plugin/jexcmcp.h"
#include "jex/cmcp/plugin/jexcmcppackages.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

#define PART_NS "http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd"
#define MESH_NS "http://xml.zelkaclient.invalid/ns/JexMeshPackage.xsd"
#define SEL_NS "http://xml.zelkaclient.invalid/ns/JexSelectedParticipantPackage.xsd"

const std::string kSchemas = JEX_TEST_GENERATED_DIR "/jex/scel/eventpackages/";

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

// A roster as one line: per list its members with their texts, flags and
// sources, so that two reads compare as strings.
std::string Describe(const JexCmcpPackageContent* c) {
  std::string s = c->full ? "full" : "change";
  const std::pair<const char*, const JexVector<JexRosterMember>*> lists[] = {
      {"joined", &c->joined}, {"updated", &c->updated}, {"left", &c->left}};
  for (const auto& list : lists) {
    s += std::string(" ") + list.first + "[";
    for (const JexRosterMember* r = list.second->begin; r != list.second->end; ++r) {
      s += "{" + Str(&r->id) + "|" + Str(&r->secondId) + "|" + Str(&r->name) + "|" +
           Str(&r->information) + "|" + std::to_string(r->kind) + (r->local ? "L" : "") +
           (r->recording ? "R" : "") + (r->hidden ? "H" : "") + (r->selectable ? "S" : "");
      for (const JexSource* src = r->sources.begin; src != r->sources.end; ++src) {
        s += " src:" + Str(&src->id) + "/" + std::to_string((int)src->type);
        for (const JexSourceStream* st = src->streams.begin; st != src->streams.end; ++st)
          s += "/" + std::to_string(st->ssrc);
      }
      s += "}";
    }
    s += "]";
  }
  return s;
}

class CmcpNotifiedPackages : public CmcpPackages {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(JexCmcpInitialize()); }
  static void TearDownTestSuite() { JexCmcpUninitialize(); }
};

#define CMCP_NS "http://xml.zelkaclient.invalid/ns/JexCmcp.xsd"
#define PROTO_NS "http://xml.zelkaclient.invalid/ns/JexProtocol.xsd"

// A notify of the participant package whose event holds content, as the
// router sends it; extra goes on the packet element (namespace
// declarations the content may use).
std::string NotifyPacket(const std::string& content, const std::string& extra = "") {
  return "<packet xmlns=\"" CMCP_NS "\"" + extra +
         " srcUri=\"a\" dstUri=\"b\" version=\"2\"><request transactionId=\"9\">"
         "<commands version=\"5\"><from>r</from><command><dialogId xmlns=\"" PROTO_NS
         "\"><local>200</local><remote>7</remote></dialogId><noti><rsrc>conf-1</rsrc>"
         "<pkg>participant</pkg><evt>" +
         content + "</evt><et>e</et></noti></command></commands></request></packet>";
}

// The event text a parsed notify carries (the packet written back with
// long names: the event is its captured text between the outer tags), or
// "refused" when the packet does not parse.
std::string CapturedEvent(const std::string& packet) {
  JexCmcpPacket* p =
      JexCmcpPacketParseText(packet.data(), packet.size(), 0, JexAllocatorGetDefault());
  if (p == nullptr) return "refused";
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCmcpPacketDocumentConvC2Xml(p, 0, &out));
  JexCmcpPacketDelete(p);
  std::string text = Take(&out);
  size_t begin = text.find("<event>"), end = text.rfind("</event>");
  if (begin == std::string::npos || end == std::string::npos) return "no event in " + text;
  return text.substr(begin + 7, end - begin - 7);
}

// A notify's package goes through two parses: the packet's, which keeps the
// event as text, and the package's own over that text. Both must give the
// same bytes and records for every form a peer may send: short and long
// names mixed, prefixes declared outside the captured element, entities
// and character references, CDATA, comments, unknown elements and
// attributes; malformed packets are refused as a whole.
TEST_F(CmcpNotifiedPackages, NotifyEventTextAndRosterForEveryForm) {
  struct Case {
    std::string content;
    std::string extra;
    const char* captured;  // the event text the packet keeps
    const char* roster;    // what the package read gives (null: no package)
  };
  const std::string p1 =
      "<p><uri>u1@x</uri><dt>One &amp; co</dt><c>c1</c><dur>1</dur><evt>join</evt>"
      "<src id=\"5\" idStr=\"cam\" type=\"video\"/><src id=\"6\" idStr=\"mic\" type=\"audio\"/>"
      "<pt>None</pt></p>";
  const Case cases[] = {
      {"<content xmlns=\"" PART_NS "\" version=\"72\" status=\"full\">" + p1 + "</content>", "",
       "<content version=\"72\" status=\"full\" xmlns=\"" PART_NS "\"><p><uri>u1@x</uri>"
       "<dt>One &amp; co</dt><c>c1</c><dur>1</dur><evt>join</evt><src id=\"5\" idStr=\"cam\" "
       "type=\"video\"></src><src id=\"6\" idStr=\"mic\" type=\"audio\"></src><pt>None</pt></p>"
       "</content>",
       "full joined[{c1|u1@x|One & co||0LS src:cam/2/5 src:mic/0/6}] updated[] left[]"},
      // Long and short names mixed, an update and a leave, metadata.
      {"<content xmlns=\"" PART_NS "\" status=\"partial\"><participant><participantUri>u2"
       "</participantUri><dt>Two</dt><confUri>c2</confUri><dur>14</dur><event>update</event>"
       "<participantType>Recorder</participantType><metaData>m</metaData></participant>"
       "<p><uri>u3</uri><displayText>Three</displayText><c>c3</c><duration>0</duration>"
       "<evt>leave</evt><src id=\"1\" type=\"audio\"/></p></content>",
       "",
       "<content status=\"partial\" xmlns=\"" PART_NS "\"><participant><participantUri>u2"
       "</participantUri><dt>Two</dt><confUri>c2</confUri><dur>14</dur><event>update</event>"
       "<participantType>Recorder</participantType><metaData>m</metaData></participant>"
       "<p><uri>u3</uri><displayText>Three</displayText><c>c3</c><duration>0</duration>"
       "<evt>leave</evt><src id=\"1\" type=\"audio\"></src></p></content>",
       "change joined[] updated[{u2||Two|m|1RH}] left[{u3||Three||0LS}]"},
      // The package's namespace by a prefix declared on the packet element
      // (the text keeps the prefix; the read takes the names by their
      // local part).
      {"<pp:content status=\"full\"><pp:p><pp:uri>u4</pp:uri><pp:dt>Four</pp:dt><pp:c>c4</pp:c>"
       "<pp:dur>1</pp:dur><pp:evt>join</pp:evt></pp:p></pp:content>",
       " xmlns:pp=\"" PART_NS "\"",
       "<pp:content status=\"full\"><pp:p><pp:uri>u4</pp:uri><pp:dt>Four</pp:dt><pp:c>c4</pp:c>"
       "<pp:dur>1</pp:dur><pp:evt>join</pp:evt></pp:p></pp:content>",
       "full joined[{c4|u4|Four||0S}] updated[] left[]"},
      // Entities, character references, CDATA and a comment in texts;
      // single quotes and spaces in tags.
      {"<content xmlns='" PART_NS "' status = 'full' ><p ><uri>u5&#64;x</uri><dt><![CDATA[a<b>]]>"
       "&lt;&gt;&quot;&apos;&#x263A;</dt><!-- c --><c>c5</c><dur> 1</dur><evt>join</evt>"
       "<src id='2' idStr='s&amp;1' type='video' ></src></p></content>",
       "",
       "<content status=\"full\" xmlns=\"" PART_NS "\"><p><uri>u5@x</uri><dt>a&lt;b>&lt;>&quot;'"
       "\xE2\x98\xBA</dt><c>c5</c><dur> 1</dur><evt>join</evt><src id=\"2\" idStr=\"s&amp;1\" "
       "type=\"video\"></src></p></content>",
       "full joined[{u5@x||a<b><>\"'\xE2\x98\xBA||0S src:s&1/2/2}] updated[] left[]"},
      // Unknown elements (another namespace) and attributes are kept in the
      // text and passed over by the read.
      {"<content xmlns=\"" PART_NS "\" status=\"full\" extra=\"1\"><p a=\"b\"><uri>u6</uri>"
       "<dt>Six</dt><c>c6</c><dur>1</dur><evt>join</evt><o:x xmlns:o=\"urn:o\">t<o:y/></o:x></p>"
       "<o:z xmlns:o=\"urn:o\"/></content>",
       "",
       "<content status=\"full\" extra=\"1\" xmlns=\"" PART_NS "\"><p a=\"b\"><uri>u6</uri>"
       "<dt>Six</dt><c>c6</c><dur>1</dur><evt>join</evt><o:x xmlns:o=\"urn:o\">t<o:y></o:y>"
       "</o:x></p><o:z xmlns:o=\"urn:o\"></o:z></content>",
       "full joined[{c6|u6|Six||0S}] updated[] left[]"},
      // Malformed: an unclosed element, a mismatched end tag, an unknown
      // entity, a stray end tag.
      {"<content xmlns=\"" PART_NS "\" status=\"full\"><p><uri>u</uri>", "", "refused", nullptr},
      {"<content xmlns=\"" PART_NS "\" status=\"full\"><p><uri>u</dt></p></content>", "", "refused",
       nullptr},
      {"<content xmlns=\"" PART_NS "\" status=\"full\"><p><uri>&bogus;</uri></p></content>", "",
       "refused", nullptr},
      {"</content>", "", "refused", nullptr},
      // Well-formed but no package: the packet keeps it, the read refuses.
      {"<content xmlns=\"" PART_NS "\"><p><uri>u7</uri></p></content>", "",
       "<content xmlns=\"" PART_NS "\"><p><uri>u7</uri></p></content>", nullptr},
  };
  for (const Case& c : cases) {
    std::string captured = CapturedEvent(NotifyPacket(c.content, c.extra));
    EXPECT_EQ(captured, c.captured) << c.content;
    if (captured == "refused") continue;
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, A());
    bool read = JexCmcpReadParticipantPackage(captured.c_str(), "c1", "u3", &content);
    if (c.roster == nullptr) {
      EXPECT_FALSE(read) << captured;
    } else {
      EXPECT_TRUE(read) << captured;
      EXPECT_EQ(Describe(&content), c.roster) << captured;
    }
    JexCmcpPackageContentDestruct(&content);
  }
}

}  // namespace
