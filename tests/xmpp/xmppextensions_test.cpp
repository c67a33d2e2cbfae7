// Roster, extended addressing, delayed delivery and direct invitations:
// examples of their published descriptions inside stanzas, read through the
// stream reader and written back unchanged; built elements as the client
// builds them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppconference_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppmessagecursor_gen.h"
#include "jex/xmpp/plugin/jexxmppphoto_gen.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmpproster_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppextensions_test {

namespace {

// Stanzas are parsed by the stream parser, written back by the stanza writers and compared after
// xmllint has put both sides into canonical form. Collect is the parser's callback: it picks the
// writer by the stanza's name and appends the text to the vector that RoundTrip passed as user
// data. RoundTrip returns that text, or a count when there was not exactly one element. The other
// tests build elements through constructors and setters, compare the exact output, and let
// allocations fail to check the unwinding. Handles and vectors made by a test are destructed by
// that test.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  // Held as std::string so that the comparisons below compare characters; on the plain pointers,
  // == would compare addresses.
  std::string n = name;
  ((std::vector<std::string>*)user)->push_back(Written([&](JexString* out) {
    if (n == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (n == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    // Whatever is neither message nor presence goes to the iq writer, so a stanza of another kind
    // needs its own branch here.
    return JexXmppIqWriteClient(h, 0, out);
  }));
}

// The canonical form of an element (xmllint --c14n).
std::string Canonical(const std::string& element) {
  // The counter lives across calls and gives each its own file: one comparison of two elements
  // uses ext_c14n1.xml and ext_c14n2.xml, the next one numbers 3 and 4.
  static int count = 0;
  std::string path = JexTestTempPath("ext_c14n" + std::to_string(++count) + ".xml");
  // The stream is a temporary, destroyed at the end of this statement. That flushes and closes the
  // file before xmllint opens it; a named stream would still hold the text in its buffer at that
  // point.
  std::ofstream(path) << element;
  // Standard error is joined to the output, so a complaint from xmllint about malformed XML
  // appears in the failed comparison instead of being lost.
  FILE* pipe = popen(("xmllint --c14n " + path + " 2>&1").c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  // pclose waits for xmllint to end and releases the stream; it must not be given the null pointer
  // that a failed popen returns, in which case the result stays empty.
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// Reads one stanza (written in canonical style) and writes it back.
std::string RoundTrip(const std::string& stanza) {
  // Declared before the parser and filled through the user pointer while the parser is fed. It
  // holds copies of the written text, so it can still be read after the parser is gone.
  std::vector<std::string> written;
  JexXmppStreamParser p;
  // EXPECT and not ASSERT, because the fatal assertions of gtest return without a value and so
  // compile only in functions returning void.
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &written, Heap()), nullptr);
  // The stanza is fed whole and alone, with no stream element opened around it. The callback has
  // run by the time the parser is destructed, so the result is complete below.
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stanza.data(), stanza.size()));
  JexXmppStreamParserDestruct(&p);
  // Any count but one becomes a text such as "(0 elements)". It cannot equal an expected stanza,
  // and the failure message then shows how many elements arrived.
  return written.size() == 1 ? written[0] : "(" + std::to_string(written.size()) + " elements)";
}

TEST(XmppExtensionsTest, ExamplesRoundTrip) {
  // Each entry has to be a complete stanza with the jabber:client namespace, and its children must
  // already stand in the order the writers use. Canonical form evens out attribute order and
  // empty-element style, but it does not reorder children, so a child in another place would fail
  // the comparison.
  const char* stanzas[] = {
      "<iq xmlns=\"jabber:client\" id=\"r1\" type=\"result\"><query xmlns=\"jabber:iq:roster\" "
      "ver=\"ver11\"><item approved=\"true\" jid=\"romeo@example.net\" name=\"Romeo\" "
      "subscription=\"both\"><group>Friends</group><group>Lovers</group></item><item "
      "ask=\"subscribe\" jid=\"nurse@example.com\" subscription=\"none\"></item></query></iq>",
      "<message xmlns=\"jabber:client\" to=\"multicast.example\" type=\"normal\"><addresses "
      "xmlns=\"http://jabber.org/protocol/address\"><address jid=\"hildjj@jabber.org/Work\" "
      "type=\"to\"></address><address desc=\"Joe Hildebrand\" jid=\"hildjj@jabber.org/Home\" "
      "type=\"cc\"></address><address delivered=\"true\" jid=\"a@b\" type=\"ofrom\"></address>"
      "</addresses><body>Hello, world!</body></message>",
      "<message xmlns=\"jabber:client\" from=\"romeo@montague.net/orchard\" type=\"chat\"><body>"
      "O blessed night</body><delay xmlns=\"urn:xmpp:delay\" from=\"capulet.com\" "
      "stamp=\"2002-09-10T23:08:25Z\">Offline Storage</delay></message>",
      "<presence xmlns=\"jabber:client\" from=\"juliet@capulet.com/balcony\"><status>anon!</status>"
      "<delay xmlns=\"urn:xmpp:delay\" stamp=\"2002-09-10T23:41:07Z\"></delay></presence>",
      "<message xmlns=\"jabber:client\" to=\"juliet@capulet.lit\" type=\"normal\"><x "
      "xmlns=\"jabber:x:conference\" continue=\"true\" jid=\"darkcave@macbeth.shakespeare.lit\" "
      "password=\"cauldronburn\" reason=\"Hey Hecate, this is the place for all good witches!\" "
      "thread=\"e0ffe42b28561960c6b12b944a092794b9683a38\"></x></message>",
      "<message xmlns=\"jabber:client\" from=\"coven@chat.shakespeare.lit\" "
      "to=\"hecate@shakespeare.lit\" type=\"normal\"><x "
      "xmlns=\"http://jabber.org/protocol/muc#user\"><invite "
      "from=\"crone1@shakespeare.lit/desktop\"><reason>Hey Hecate, this is the place for all good "
      "witches!</reason></invite><password>cauldronburn</password></x></message>",
      "<presence xmlns=\"jabber:client\" from=\"harfleur@chat.shakespeare.lit/pistol\" "
      "to=\"pistol@shakespeare.lit/harfleur\" type=\"unavailable\"><x "
      "xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" "
      "role=\"none\"><actor nick=\"Fluellen\"></actor><reason>Avaunt, you cullion!</reason>"
      "</item><status code=\"110\"></status><status code=\"307\"></status></x></presence>",
      "<presence xmlns=\"jabber:client\" to=\"coven@chat.shakespeare.lit/thirdwitch\"><x "
      "xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"20\" "
      "since=\"1970-01-01T00:00:00Z\"></history><password>cauldronburn</password></x></presence>",
      "<iq xmlns=\"jabber:client\" id=\"c1\" to=\"rooms.example\" type=\"set\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#owner\"><createRoom><roomId>r-7</roomId><x "
      "xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"FORM_TYPE\"><value>x</value></field>"
      "</x><result>DuplicateName</result></createRoom></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"d1\" type=\"set\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy jid=\"alt@chat.example\">"
      "<reason>Macbeth doth come.</reason></destroy></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"f1\" type=\"result\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#owner\"><instructions>Fill it</instructions><x "
      "xmlns=\"jabber:x:data\" type=\"form\"></x></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"k1\" type=\"set\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#admin\"><item nick=\"pistol\" role=\"none\"><reason>"
      "Avaunt, you cullion!</reason></item><item affiliation=\"member\" jid=\"a@b\"></item>"
      "</query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"l1\" type=\"set\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#admin\"><lock status=\"locked\"><sequence>7"
      "</sequence></lock></query></iq>",
      "<presence xmlns=\"jabber:client\" to=\"room@muc.example/me\"><pin "
      "xmlns=\"http://jabber.org/protocol/muc#admin\" type=\"response\" clearance=\"member\">"
      "<pin>4711</pin><nonce>n0</nonce><timestamp>1700000000</timestamp><salt>s</salt><count>3"
      "</count></pin></presence>",
      "<iq xmlns=\"jabber:client\" id=\"h1\" type=\"get\"><query "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucHistory.xsd\"><gethistory before=\"20\">"
      "<apexmessageid>1234</apexmessageid></gethistory></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"h2\" type=\"result\"><query "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucHistory.xsd\"><history count=\"2\"><item "
      "messageid=\"1233\" timestamp=\"2024-01-15T12:00:00Z\" from=\"a@b\" type=\"chat\" "
      "body=\"hi &amp; bye\"></item><item messageid=\"1234\" timestamp=\"2024-01-15T12:00:01Z\" "
      "from=\"c@d\" ofrom=\"e@f\" type=\"mediastart\" body=\"\"></item></history></query></iq>",
      "<message xmlns=\"jabber:client\" to=\"a@b/c\" type=\"normal\"><capture "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\" source=\"cam-1\" id=\"p7\">"
      "</capture></message>",
      "<message xmlns=\"jabber:client\" to=\"a@b/c\" type=\"normal\"><photo "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\" id=\"p7\"><image width=\"640\" "
      "height=\"480\" format=\"jpeg\" rotation=\"90\" mirrored=\"false\"><data>/9j/4AAQ</data>"
      "</image></photo></message>",
      "<message xmlns=\"jabber:client\" to=\"a@b/c\" type=\"normal\"><photo "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd\" id=\"p8\"><error>rejected"
      "</error></photo></message>",
      "<iq xmlns=\"jabber:client\" from=\"localhost\" id=\"d1\" type=\"result\"><query "
      "xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"server\" "
      "name=\"Prosody\" type=\"im\"></identity><feature var=\"urn:xmpp:ping\"></feature><feature "
      "var=\"vcard-temp\"></feature><x xmlns=\"jabber:x:data\" type=\"result\"><field "
      "type=\"hidden\" var=\"FORM_TYPE\"><value>urn:xmpp:dataforms:softwareinfo</value></field>"
      "</x></query></iq>",
      "<iq xmlns=\"jabber:client\" from=\"localhost\" id=\"d2\" type=\"result\"><query "
      "xmlns=\"http://jabber.org/protocol/disco#items\" node=\"n\"><item "
      "jid=\"conference.localhost\" name=\"Rooms\"></item></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"m1\" type=\"set\"><start "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd\"><ip>10.0.0.1</ip><ip>::1</ip>"
      "<loc lat=\"52.5\" lon=\"13.4\"></loc></start></iq>",
      "<iq xmlns=\"jabber:client\" id=\"m2\" type=\"set\"><conf "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd\" reflector=\"zr1\" "
      "id=\"c9\"><prop name=\"recording\" value=\"true\" type=\"bool\"></prop></conf></iq>",
      "<iq xmlns=\"jabber:client\" id=\"m3\" type=\"result\"><state "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd\" "
      "media=\"conference_failed\"></state></iq>",
      "<iq xmlns=\"jabber:client\" id=\"m4\" type=\"set\"><stop "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd\"></stop></iq>",
  };
  // Kept markup (the data forms) comes back with its namespace declaration
  // after its attributes: the same in canonical form.
  for (const char* stanza : stanzas) EXPECT_EQ(Canonical(RoundTrip(stanza)), Canonical(stanza));
}

// The room extensions fix no order among an element's children (the join's
// history and password, an occupant or admin item's actor, reason and
// continue): every order reads, and is written back in the library's.
TEST(XmppExtensionsTest, RoomChildrenReadInAnyOrder) {
  // A case differs from the plain round trip in that the text received and the text written are
  // given separately. The label in what goes into the trace, since the stanzas look much alike.
  struct Case {
    const char* what;
    const char* received;
    const char* written;
  };
  // In each pair only the order of children changes. For the occupant item, continue, reason,
  // actor comes in and actor, reason, continue goes out; no child may be lost or doubled on the
  // way.
  const Case cases[] = {
      {"the join's password before its history",
       "<presence xmlns=\"jabber:client\" to=\"r@muc.example/me\"><x "
       "xmlns=\"http://jabber.org/protocol/muc\"><password>p</password><history "
       "maxstanzas=\"5\"></history></x></presence>",
       "<presence xmlns=\"jabber:client\" to=\"r@muc.example/me\"><x "
       "xmlns=\"http://jabber.org/protocol/muc\"><history maxstanzas=\"5\"></history>"
       "<password>p</password></x></presence>"},
      {"an occupant item's reason before its actor, continue before the reason",
       "<presence xmlns=\"jabber:client\" from=\"r@muc.example/x\" type=\"unavailable\"><x "
       "xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" role=\"none\">"
       "<continue thread=\"t1\"></continue><reason>Out</reason><actor nick=\"Mod\"></actor></item>"
       "<status code=\"307\"></status></x></presence>",
       "<presence xmlns=\"jabber:client\" from=\"r@muc.example/x\" type=\"unavailable\"><x "
       "xmlns=\"http://jabber.org/protocol/muc#user\"><item affiliation=\"none\" role=\"none\">"
       "<actor nick=\"Mod\"></actor><reason>Out</reason><continue thread=\"t1\"></continue></item>"
       "<status code=\"307\"></status></x></presence>"},
      {"an admin item's reason before its actor",
       "<iq xmlns=\"jabber:client\" id=\"k2\" type=\"result\"><query "
       "xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"outcast\" "
       "jid=\"a@b\"><reason>Spam</reason><actor nick=\"Owner\"></actor></item></query></iq>",
       "<iq xmlns=\"jabber:client\" id=\"k2\" type=\"result\"><query "
       "xmlns=\"http://jabber.org/protocol/muc#admin\"><item affiliation=\"outcast\" "
       "jid=\"a@b\"><actor nick=\"Owner\"></actor><reason>Spam</reason></item></query></iq>"},
      {"a destruction's reason before its password",
       "<iq xmlns=\"jabber:client\" id=\"d3\" type=\"set\"><query "
       "xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy jid=\"alt@chat.example\">"
       "<reason>Gone</reason><password>pw</password></destroy></query></iq>",
       "<iq xmlns=\"jabber:client\" id=\"d3\" type=\"set\"><query "
       "xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy jid=\"alt@chat.example\">"
       "<password>pw</password><reason>Gone</reason></destroy></query></iq>"},
  };
  for (const Case& c : cases) {
    // The trace lasts for this pass of the loop and adds the label to failures raised inside it.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Canonical(RoundTrip(c.received)), Canonical(c.written));
  }
}

TEST(XmppExtensionsTest, BuiltRosterUpdateAndDelay) {
  JexXmppRosterItem item;
  // The jid is the only value the constructor takes. The attributes left unset, such as
  // subscription and ask, are absent from the expected text below and not written as empty ones.
  ASSERT_NE(JexXmppRosterItemConstructCStr(&item, "nurse@example.com", Heap()), nullptr);
  ASSERT_NE(JexXmppRosterItemSetNameCStr(&item, "Nurse & co"), nullptr);
  JexVector<JexString> groups;
  ASSERT_NE(JexVectorStringConstructDefault(&groups, Heap()), nullptr);
  ASSERT_TRUE(JexVectorStringAddCStr(&groups, "Servants", false));
  ASSERT_NE(JexXmppRosterItemSetGroups(&item, &groups), nullptr);
  // The item keeps the groups after this vector is gone: the group Servants still appears in the
  // text written further down. Setters therefore do not take the caller's vector over, and the
  // caller has to destruct it.
  JexVectorStringDestruct(&groups);
  JexVector<JexSharedPtr> items;
  // One element is constructed from item, so the vector has its own hold on it, and both are
  // destructed separately below.
  ASSERT_NE(JexXmppRosterItemVectorConstructN(&items, 1, &item, Heap()), nullptr);
  JexXmppRosterQuery query;
  ASSERT_NE(JexXmppRosterQueryConstructDefault(&query, Heap()), nullptr);
  ASSERT_NE(JexXmppRosterQuerySetItems(&query, &items), nullptr);
  JexXmppRosterItemVectorDestruct(&items);
  JexXmppRosterItemDestruct(&item);
  // The vector and the item are already destructed here, so a query that merely pointed at them
  // would show up as wrong output. The text is compared exactly, which also pins attribute order
  // and the ampersand written as &amp;.
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppRosterQueryWrite(&query, 0, out); }),
            "<query xmlns=\"jabber:iq:roster\"><item jid=\"nurse@example.com\" name=\"Nurse &amp; "
            "co\"><group>Servants</group></item></query>");
  JexXmppRosterQueryDestruct(&query);

  // The formatted time takes 20 characters and a terminator, so 32 bytes leave room to spare.
  char stamp[32];
  // The argument counts nanoseconds since 1970. 1031699305 seconds are 11940 days, which is
  // 2002-09-10, and 83305 seconds, which is 23:08:25. The ll suffix makes the product 64 bits
  // wide; it is about 1.03e18 and fits, while 32 bits would overflow.
  JexXmppDateTimeFormat(1031699305 * 1000000000ll, stamp, sizeof stamp);
  JexXmppDelayElement delay;
  ASSERT_NE(JexXmppDelayElementConstructCStr(&delay, stamp, Heap()), nullptr);
  ASSERT_NE(JexXmppDelayElementSetFromCStr(&delay, "capulet.com"), nullptr);
  EXPECT_EQ(Written([&](JexString* out) {
              // Unlike the roster query's writer, this one is told the element name and the
              // namespace by the caller, so both must match the expected text below.
              return JexXmppDelayElementWrite(&delay, "delay", "", "urn:xmpp:delay",
                                              "urn:xmpp:delay", 0, out);
            }),
            "<delay xmlns=\"urn:xmpp:delay\" from=\"capulet.com\" "
            "stamp=\"2002-09-10T23:08:25Z\"></delay>");
  JexXmppDelayElementDestruct(&delay);
}

TEST(XmppExtensionsTest, ConstructorsUnwind) {
  // The callback has to return false as soon as a step fails and true only when all of them
  // succeeded. On either way out it must have destructed whatever it constructed, and it must
  // allocate through the allocator it is given, or the failure would not reach the code under
  // test.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppConferenceElement x;
    // A constructor that returns null leaves nothing to destruct, so the callback leaves at once.
    if (JexXmppConferenceElementConstructCStr(&x, "room@muc.example", a) == nullptr) return false;
    // The outcome is kept instead of returning here, because x is constructed by now and has to be
    // destructed whether or not the reason could be set.
    bool ok = JexXmppConferenceElementSetReasonCStr(&x, "join us") != nullptr;
    JexXmppConferenceElementDestruct(&x);
    if (!ok) return false;
    JexXmppAddress address;
    if (JexXmppAddressConstructCStr(&address, JEX_XMPPADDRESSATTRSTYPE_Bcc, a) == nullptr)
      return false;
    // The flag can be reused, since a false from the first element has already returned. The
    // address follows the same pattern: set, destruct, then report.
    ok = JexXmppAddressSetJidCStr(&address, "a@b") != nullptr;
    JexXmppAddressDestruct(&address);
    return ok;
  });
}

}  // namespace

namespace {

TEST(XmppExtensionsTest, PhotoErrorTextsBothWays) {
  // The position in this array is the enumeration's number, 0 to 2, so the order of the texts is
  // part of what is checked.
  const char* texts[] = {"invalid", "rejected", "failed"};
  for (uint32_t v = 0; v < 3; ++v) {
    EXPECT_STREQ(JexXmppPhotoErrorToString(v), texts[v]);
    EXPECT_STREQ(JexXmppPhotoErrorGetName(v), texts[v]);
    JexString text;
    JexStringConstructCStr(&text, texts[v], Heap());
    // 99 lies outside the enumeration, so the equality below holds only if the reader stored the
    // number.
    uint32_t value = 99;
    EXPECT_TRUE(JexXmppPhotoErrorFromString(&value, &text));
    EXPECT_EQ(value, v);
    JexStringDestruct(&text);
  }
  // 3 is the first number past the last value. The name lookup answers it with a fixed text and
  // not with a null pointer, so its result can be printed directly.
  EXPECT_STREQ(JexXmppPhotoErrorGetName(3), "Unknown enum");
}

TEST(XmppExtensionsTest, CursorWithoutPositionsIsRefused) {
  // Built from the inside out: the position list goes into the choice and the choice into the
  // query. The list is left empty on purpose, and every construction step still succeeds; only the
  // writer objects.
  JexXmppMessageCursorCursorPosType cursorpos;
  ASSERT_NE(JexXmppMessageCursorCursorPosTypeConstructDefault(&cursorpos, Heap()), nullptr);
  JexXmppMessageCursorChoice choice;
  ASSERT_NE(JexXmppMessageCursorChoiceConstructCursorpos(&choice, &cursorpos, Heap()), nullptr);
  JexXmppMessageCursorQuery query;
  ASSERT_NE(JexXmppMessageCursorQueryConstructDefault(&query, Heap()), nullptr);
  ASSERT_NE(JexXmppMessageCursorQuerySetChoice(&query, &choice), nullptr);
  JexString out;
  JexStringConstructDefault(&out, Heap());
  // An empty cursorpos makes the writer return false, so a caller has to check the result before
  // it uses the text.
  EXPECT_FALSE(JexXmppMessageCursorQueryWrite(&query, 0, &out));

  JexXmppMessageCursorParticipantPosType pos;
  ASSERT_NE(JexXmppMessageCursorParticipantPosTypeConstructCStr(&pos, "u1", 42, Heap()), nullptr);
  JexVector<JexSharedPtr> list;
  ASSERT_NE(JexXmppMessageCursorParticipantPosTypeVectorConstructN(&list, 1, &pos, Heap()),
            nullptr);
  // The list now has one entry, and the changed cursorpos is set into the choice again and the
  // choice into the query. Repeating the whole chain means the query does not depend on seeing
  // later changes to handles it was given earlier.
  ASSERT_NE(JexXmppMessageCursorCursorPosTypeSetParticipantpos(&cursorpos, &list), nullptr);
  ASSERT_NE(JexXmppMessageCursorChoiceSetCursorpos(&choice, &cursorpos), nullptr);
  ASSERT_NE(JexXmppMessageCursorQuerySetChoice(&query, &choice), nullptr);
  // Emptied so that the comparison sees the second write alone, whatever the refused one may have
  // left in the string.
  JexStringClear(&out);
  EXPECT_TRUE(JexXmppMessageCursorQueryWrite(&query, 0, &out));
  // The std::string is built from pointer and length, so a stray zero byte inside the output would
  // fail the comparison and not cut it short.
  EXPECT_EQ(
      std::string(out.text, out.length),
      "<query xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppMessageCursor.xsd\"><cursorpos>"
      "<participantpos participant=\"u1\" pos=\"42\"></participantpos></cursorpos></query>");
  // Everything constructed in this test is destructed here, although most of it was passed to
  // setters: passing a handle or vector on does not end the caller's duty to release it.
  JexStringDestruct(&out);
  JexXmppMessageCursorParticipantPosTypeVectorDestruct(&list);
  JexXmppMessageCursorParticipantPosTypeDestruct(&pos);
  JexXmppMessageCursorQueryDestruct(&query);
  JexXmppMessageCursorChoiceDestruct(&choice);
  JexXmppMessageCursorCursorPosTypeDestruct(&cursorpos);
}

}  // namespace

}  // namespace xmppextensions_test
