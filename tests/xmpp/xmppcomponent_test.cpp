// Advanced search, far-end camera control, component messages and greeting,
// Jingle error conditions, the host-meta document and the binding module:
// documents read inside stanzas and written back to the same canonical form,
// values checked member by member, built values written as the client
// builds them and validated against the emitted schemas.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppcomponent_test {

namespace {

// The search namespace is spelled out a second time in the ASQ macro below, and the camera one
// inside the stanza texts, so a change here has to be made there too.
const char kSearchNs[] = "http://xml.zelkaclient.invalid/ns/JexXmppAdvancedSearch.xsd";
const char kFeccNs[] = "http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd";

// Runs the command and returns what it wrote to standard output. The exit status is dropped, so
// callers judge by the text and add "2>&1" to get the error messages as well. When the pipe can't
// be opened the result is an empty string.
std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// Puts the element in a file of its own and has xmllint print its canonical form. There attributes
// have a fixed order and <k/> becomes <k></k>, so two texts that differ only in such notation
// compare equal. The counter gives each call a new file name, which matters because one comparison
// calls this twice.
std::string Canonical(const std::string& element) {
  static int count = 0;
  std::string path = JexTestTempPath("component_c14n" + std::to_string(++count) + ".xml");
  // The stream is a temporary: it is flushed and closed at the end of this statement, before
  // xmllint opens the file.
  std::ofstream(path) << element;
  return Shell("xmllint --c14n " + path + " 2>&1");
}

// Checks an element against one of the generated schemas. The function records the failed
// expectation itself, with xmllint's output, so callers can ignore the returned value.
bool Valid(const std::string& element, const char* xsd) {
  static int count = 0;
  std::string path = JexTestTempPath("component_lint" + std::to_string(++count) + ".xml");
  std::ofstream(path) << element;
  std::string out =
      Shell(std::string("xmllint --noout --schema " JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/") +
            xsd + " " + path + " 2>&1");
  // xmllint reports "<path> validates" on success and "<path> fails to validate" otherwise. The
  // second text lacks the final "s", so searching for " validates" tells the two apart.
  EXPECT_NE(out.find(" validates"), std::string::npos) << out;
  return out.find(" validates") != std::string::npos;
}

// The stream parser's callback: writes the element it is handed back to text and appends that to
// the vector passed as user. The name picks the writer, and whatever is neither "message" nor
// "presence" goes to the iq writer.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  std::string n = name;
  ((std::vector<std::string>*)user)->push_back(Written([&](JexString* out) {
    if (n == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (n == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    return JexXmppIqWriteClient(h, 0, out);
  }));
}

// Feeds one whole stanza, with no stream header around it, to a new parser and returns what
// Collect wrote. The parser keeps a pointer to the vector, so the vector has to outlive it. The
// checks are EXPECT because ASSERT can't be used in a function that returns a value.
std::string RoundTrip(const std::string& stanza) {
  std::vector<std::string> written;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &written, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stanza.data(), stanza.size()));
  JexXmppStreamParserDestruct(&p);
  // Anything but exactly one element gives a text such as "(0 elements)", so the caller's
  // comparison fails and shows the count.
  return written.size() == 1 ? written[0] : "(" + std::to_string(written.size()) + " elements)";
}

// These roots tie an element name and namespace to the type that reads it. Parse takes them whole;
// the allocation test at the end uses the list and particle members directly.
const Root kQuery("query", &JexXmppAdvancedSearchQueryTypeRef, kSearchNs);
const Root kFecc("fecc", &JexXmppFeccMessageTypeRef, kFeccNs);

// Reads a query and writes it again. Unlike RoundTrip the result is compared as plain text, so
// attribute order and the form of empty elements count. A failed parse returns "(no parse)", which
// no expected query text can equal, and leaves nothing to destruct.
std::string QueryAgain(const std::string& text) {
  JexXmppAdvancedSearchQuery q;
  if (!Parse(kQuery, text, &q)) return "(no parse)";
  std::string out =
      Written([&](JexString* o) { return JexXmppAdvancedSearchQueryWrite(&q, 0, o); });
  JexXmppAdvancedSearchQueryDestruct(&q);
  return out;
}

// A macro because adjacent string literals are joined by the compiler, which kSearchNs could not
// take part in. It holds the opening tag only: each text that starts with it must end in </query>.
#define ASQ "<query xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppAdvancedSearch.xsd\">"

// Attribute order is free in these texts, but default values must be written out. A returnfield
// without offset would come back with offset="0" and no longer match, since canonical form doesn't
// remove it. Doubles need their six decimals for the same reason: "0.75" would come back as
// "0.750000". The trace element in the reply is foreign to its namespace and must survive as it
// is.
TEST(XmppComponentTest, ExamplesRoundTrip) {
  const char* stanzas[] = {
      "<iq xmlns=\"jabber:client\" id=\"a1\" to=\"search.example\" type=\"get\">" ASQ
      "<getfields searchtype=\"room\"></getfields></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"a1\" type=\"result\">" ASQ
      "<form><searchfields><queryfield name=\"name\" desc=\"Room name\" type=\"text\">"
      "</queryfield><queryfield name=\"kind\" desc=\"Kind\" type=\"set\"><options>public</options>"
      "<options>private</options></queryfield></searchfields><returnfields><fielddescription "
      "name=\"name\" desc=\"Name\" type=\"simple\" isBool=\"false\" multivalue=\"false\">"
      "</fielddescription><fielddescription name=\"owners\" desc=\"Owners\" type=\"records\" "
      "isBool=\"false\" multivalue=\"true\"><fielddescription name=\"jid\" desc=\"Address\" "
      "type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
      "</fielddescription></returnfields><orderbyfields><fielddescription name=\"name\" "
      "desc=\"Name\" type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
      "</orderbyfields></form></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"a2\" type=\"set\">" ASQ
      "<search searchtype=\"user\"><find><and><field name=\"last\" value=\"Cap*\" compare=\"WM\">"
      "</field><or><field name=\"city\" value=\"Verona\" compare=\"SE\"></field><and><field "
      "name=\"age\" value=\"13\" compare=\"GE\"></field><field name=\"age\" value=\"20\" "
      "compare=\"LT\"></field></and></or></and></find><return offset=\"0\" max=\"20\">"
      "<returnfield name=\"name\" offset=\"0\"></returnfield><returnfield name=\"owners\" "
      "offset=\"2\" max=\"5\"><returnfield name=\"jid\" offset=\"0\"></returnfield></returnfield>"
      "<orderby direction=\"descending\"><orderbyfield name=\"owners\"><orderbyfield "
      "name=\"jid\"></orderbyfield></orderbyfield></orderby></return></search></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"a2\" type=\"result\">" ASQ
      "<result count=\"2\"><reported><fielddescription name=\"name\" desc=\"Name\" "
      "type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription></reported>"
      "<record><recordfield name=\"name\" count=\"1\"><value>Balcony</value></recordfield>"
      "<recordfield name=\"owners\" count=\"1\"><record><recordfield name=\"jid\" count=\"2\">"
      "<value>juliet@capulet.lit</value><value>nurse@capulet.lit</value></recordfield></record>"
      "</recordfield></record><record><recordfield name=\"name\" count=\"1\"></recordfield>"
      "</record></result></query></iq>",
      "<message xmlns=\"jabber:client\" to=\"room@muc.example/cam\" type=\"normal\"><fecc "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\" occ=\"room@muc.example/me\">"
      "<cmds source=\"cam-1\"><nudge param=\"zoom\" nudges=\"-1\"></nudge><set param=\"focus\" "
      "val=\"0.750000\"></set><move pan=\"-0.250000\" tilt=\"0.500000\"></move><magnify "
      "zoom=\"2.000000\"></magnify><rpt pan=\"10\" tilt=\"-5\"></rpt><rz zoom=\"3\"></rz><preset "
      "n=\"4\"></preset></cmds></fecc></message>",
      "<iq xmlns=\"jabber:client\" id=\"c1\" to=\"svc.example\" type=\"set\"><request "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppComponentMessage.xsd\"><topic>rooms"
      "</topic><message>{\"op\":\"list\"}</message></request></iq>",
      "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"result\"><reply "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppComponentMessage.xsd\"><topic>rooms"
      "</topic><message>[]</message><trace xmlns=\"urn:example:trace\">7</trace></reply></iq>",
      "<iq xmlns=\"jabber:client\" id=\"c2\" type=\"set\"><notify "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppComponentMessage.xsd\"><topic>t</topic>"
      "<message>m &amp; n</message></notify></iq>",
      "<iq xmlns=\"jabber:client\" id=\"h1\" type=\"set\"><hello "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd\" type=\"svcs\"><props "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexProps.xsd\"><prop name=\"version\" "
      "value=\"3\"></prop></props></hello></iq>",
      "<iq xmlns=\"jabber:client\" id=\"h2\" type=\"get\"><identify "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd\"></identify></iq>",
      "<iq xmlns=\"jabber:client\" id=\"j1\" type=\"error\"><error type=\"cancel\"><item-not-found "
      "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></item-not-found><unknown-session "
      "xmlns=\"urn:xmpp:jingle:errors:1\"></unknown-session></error></iq>",
  };
  // Both sides go through xmllint, so only differences in content are reported, and one failing
  // stanza doesn't stop the rest.
  for (const char* stanza : stanzas) EXPECT_EQ(Canonical(RoundTrip(stanza)), Canonical(stanza));
}

// The first input is deliberately out of order: return stands before find, orderby before
// returnfield, max before offset. The writer uses its own fixed order, so the expected text has
// find first and offset="1" max="5". The omitted attributes come back as compare="SE", offset="0"
// and direction="ascending".
TEST(XmppComponentTest, AdvancedSearchDefaultsAndValues) {
  // Defaults of omitted attributes are held and written back.
  EXPECT_EQ(QueryAgain(ASQ "<search searchtype=\"message\"><return max=\"5\" offset=\"1\"><orderby>"
                           "<orderbyfield name=\"n\"/></orderby><returnfield name=\"r\"/></return>"
                           "<find><field name=\"a\" value=\"b\"/></find></search></query>"),
            ASQ "<search searchtype=\"message\"><find><field name=\"a\" value=\"b\" "
                "compare=\"SE\"></field></find><return offset=\"1\" max=\"5\"><returnfield "
                "name=\"r\" offset=\"0\"></returnfield><orderby direction=\"ascending\">"
                "<orderbyfield name=\"n\"></orderbyfield></orderby></return></search></query>");
  // A queryfield without type reads as "string", and a fielddescription without its two flags gets
  // "false" for both, in returnfields as well as in orderbyfields.
  EXPECT_EQ(QueryAgain(ASQ "<form><searchfields><queryfield name=\"n\" desc=\"d\"/></searchfields>"
                           "<returnfields><fielddescription name=\"n\" desc=\"d\" type=\"simple\"/>"
                           "</returnfields><orderbyfields><fielddescription name=\"n\" desc=\"d\" "
                           "type=\"simple\"/></orderbyfields></form></query>"),
            ASQ "<form><searchfields><queryfield name=\"n\" desc=\"d\" type=\"string\">"
                "</queryfield></searchfields><returnfields><fielddescription name=\"n\" desc=\"d\" "
                "type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
                "</returnfields><orderbyfields><fielddescription name=\"n\" desc=\"d\" "
                "type=\"simple\" isBool=\"false\" multivalue=\"false\"></fielddescription>"
                "</orderbyfields></form></query>");
  EXPECT_EQ(QueryAgain(ASQ "<result count=\"0\"/></query>"),
            ASQ "<result count=\"0\"></result></query>");
  // The count of a recordfield is a plain attribute with default 1 and isn't derived from the
  // children: this field holds no value and is still written with count="1".
  EXPECT_EQ(QueryAgain(ASQ "<result count=\"1\"><record><recordfield name=\"a\"/></record>"
                           "</result></query>"),
            ASQ "<result count=\"1\"><record><recordfield name=\"a\" count=\"1\"></recordfield>"
                "</record></result></query>");
  // A query with no item at all is accepted too.
  EXPECT_EQ(QueryAgain(ASQ "</query>"), ASQ "</query>");
  // Enumeration texts are case-sensitive: an unknown text reads as the zero
  // value ("E"), never as an uninitialised one.
  JexXmppAdvancedSearchQuery q;
  // The text differs from the known "SE" only in case. This is an ASSERT because the lines below
  // follow pointers inside q.
  ASSERT_TRUE(Parse(kQuery, ASQ "<search searchtype=\"room\"><find><field name=\"a\" value=\"b\" "
                            "compare=\"se\"/></find><return offset=\"0\" max=\"1\"/></search>"
                            "</query>",
                    &q));
  // The way down to the first item: the handle's object is the query element, its items are
  // handles themselves, and the object of each is a record whose kind says which alternative it
  // holds. The casts are unchecked, so they must match the type that was parsed.
  const JexXmppAdvancedSearchQueryChoiceRecord* choice =
      (const JexXmppAdvancedSearchQueryChoiceRecord*)
          ((const JexXmppAdvancedSearchQueryElement*)q.object)
              ->items.begin->object;
  ASSERT_EQ(choice->kind, JEX_XMPPADVANCEDSEARCHQUERYCHOICE_SEARCH);
  const std::string written =
      Written([&](JexString* o) { return JexXmppAdvancedSearchQueryWrite(&q, 0, o); });
  // An omitted compare would have been written as "SE", so "E" also shows that an unknown text
  // isn't treated like a missing attribute.
  EXPECT_NE(written.find("compare=\"E\""), std::string::npos) << written;
  Valid(written, "jexxmppadvancedsearch.xsd");
  JexXmppAdvancedSearchQueryDestruct(&q);
}

// Values are built from the inside out: the part, the choice that wraps it, the vector of choices,
// then the query. Constructors and setters return null on failure, hence the ASSERT around them.
TEST(XmppComponentTest, AdvancedSearchAsTheClientBuildsIt) {
  JexXmppAdvancedSearchGetFieldsType get;
  ASSERT_NE(JexXmppAdvancedSearchGetFieldsTypeConstruct(
                &get, JEX_XMPPADVANCEDSEARCHGETFIELDSTYPEATTRSSEARCHTYPE_Message, Heap()),
            nullptr);
  JexXmppAdvancedSearchQueryChoice c;
  ASSERT_NE(JexXmppAdvancedSearchQueryChoiceConstructGetfields(&c, &get, Heap()), nullptr);
  JexVector<JexSharedPtr> items;
  JexXmppAdvancedSearchQueryChoiceVectorConstructN(&items, 1, &c, Heap());
  JexXmppAdvancedSearchQuery q;
  ASSERT_NE(JexXmppAdvancedSearchQueryConstructWithItems(&q, &items, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppAdvancedSearchQueryWrite(&q, 0, o); }),
            ASQ "<getfields searchtype=\"message\"></getfields></query>");
  // Passing a handle to a constructor doesn't give it away: the test releases the query and each
  // part it was made from. This has to happen here because q, items and c are constructed again
  // for the search below.
  JexXmppAdvancedSearchQueryDestruct(&q);
  JexXmppAdvancedSearchQueryChoiceVectorDestruct(&items);
  JexSharedPtrDestruct(&c);
  JexSharedPtrDestruct(&get);

  // A search whose returned fields are deep copies of the application's.
  JexXmppAdvancedSearchReturnFieldType inner, outer, copy;
  ASSERT_NE(JexXmppAdvancedSearchReturnFieldTypeConstructCStr(&inner, "jid", Heap()), nullptr);
  ASSERT_NE(JexXmppAdvancedSearchReturnFieldTypeConstructCStr(&outer, "owners", Heap()), nullptr);
  ASSERT_NE(JexXmppAdvancedSearchReturnFieldTypeSetMax(&outer, 5), nullptr);
  JexVector<JexSharedPtr> nested;
  JexXmppAdvancedSearchReturnFieldTypeVectorConstructN(&nested, 1, &inner, Heap());
  // The field holds on to the list itself, so the test's own vector can be destructed right after.
  // The same pattern follows for fields and alts.
  ASSERT_NE(JexXmppAdvancedSearchReturnFieldTypeSetReturnfield(&outer, &nested), nullptr);
  JexXmppAdvancedSearchReturnFieldTypeVectorDestruct(&nested);
  // The copy starts as an empty handle, so that the clone is given an initialised target.
  JexSharedPtrConstructDefault(&copy);
  // The clone has to reach through outer and its list down to inner. If it shared the nested
  // field, the rename on the next line would show up as "changed" in the written text.
  ASSERT_NE(JexXmppAdvancedSearchReturnFieldTypeSharedPtrClone(&copy, &outer), nullptr);
  JexXmppAdvancedSearchReturnFieldTypeSetNameCStr(&inner, "changed");  // the copy keeps "jid"
  JexXmppAdvancedSearchReturnType ret;
  ASSERT_NE(JexXmppAdvancedSearchReturnTypeConstruct(&ret, 10, 20, Heap()), nullptr);
  JexVector<JexSharedPtr> fields;
  // The list is made from the copy, not from outer, so the text checked below comes from the
  // clone.
  JexXmppAdvancedSearchReturnFieldTypeVectorConstructN(&fields, 1, &copy, Heap());
  ASSERT_NE(JexXmppAdvancedSearchReturnTypeSetReturnfield(&ret, &fields), nullptr);
  JexXmppAdvancedSearchReturnFieldTypeVectorDestruct(&fields);
  JexXmppAdvancedSearchFieldType cond;
  // The value is given as plain text; the writer turns its "<" into "&lt;".
  ASSERT_NE(JexXmppAdvancedSearchFieldTypeConstructCStr(&cond, "name", "a<b", Heap()), nullptr);
  JexXmppAdvancedSearchFindTypeItem alt;
  ASSERT_NE(JexXmppAdvancedSearchFindTypeItemConstructField(&alt, &cond, Heap()), nullptr);
  JexVector<JexSharedPtr> alts;
  JexXmppAdvancedSearchFindTypeItemVectorConstructN(&alts, 1, &alt, Heap());
  JexXmppAdvancedSearchFindType find;
  ASSERT_NE(JexXmppAdvancedSearchFindTypeConstructWithItems(&find, &alts, Heap()), nullptr);
  JexXmppAdvancedSearchFindTypeItemVectorDestruct(&alts);
  JexXmppAdvancedSearchSearchType search;
  ASSERT_NE(JexXmppAdvancedSearchSearchTypeConstruct(
                &search, &find, &ret, JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_User, Heap()),
            nullptr);
  ASSERT_NE(JexXmppAdvancedSearchQueryChoiceConstructSearch(&c, &search, Heap()), nullptr);
  JexXmppAdvancedSearchQueryChoiceVectorConstructN(&items, 1, &c, Heap());
  ASSERT_NE(JexXmppAdvancedSearchQueryConstructWithItems(&q, &items, Heap()), nullptr);
  const std::string written =
      Written([&](JexString* o) { return JexXmppAdvancedSearchQueryWrite(&q, 0, o); });
  // A built value differs from a parsed one here: attributes that were never set stay out. The
  // fields have no offset and the condition has no compare, while parsing the same text would fill
  // in offset="0" and compare="SE".
  EXPECT_EQ(written, ASQ "<search searchtype=\"user\"><find><field name=\"name\" value=\"a&lt;b\">"
                         "</field></find><return offset=\"10\" max=\"20\"><returnfield "
                         "name=\"owners\" max=\"5\"><returnfield name=\"jid\"></returnfield>"
                         "</returnfield></return></search></query>");
  Valid(written, "jexxmppadvancedsearch.xsd");
  JexXmppAdvancedSearchQueryChoiceVectorDestruct(&items);
  // One release for each handle still held, copy included, because a clone is a value of its own.
  // The vectors nested, fields and alts are gone already, and items was destructed just above.
  for (JexSharedPtr* h : {&q, &c, &search, &find, &alt, &cond, &ret, &copy, &outer, &inner})
    JexSharedPtrDestruct(h);
}

// Each command is made as its own type and then wrapped in a command choice, since the list can
// only hold choices.
TEST(XmppComponentTest, CameraControlAsTheMembershipBuildsIt) {
  JexXmppFeccNudge nudge;
  JexXmppFeccRelativeZoom rz;
  JexXmppFeccMagnify magnify;
  JexXmppFeccMove move;
  ASSERT_NE(JexXmppFeccNudgeConstructCStr(&nudge, "zoom", -1, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccRelativeZoomConstruct(&rz, 3, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccMagnifyConstruct(&magnify, 1.5, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccMoveConstruct(&move, -0.25, 0.5, Heap()), nullptr);
  JexXmppFeccCommand c1, c2, c3, c4;
  ASSERT_NE(JexXmppFeccCommandConstructNudge(&c1, &nudge, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccCommandConstructRelativeZoom(&c2, &rz, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccCommandConstructMagnify(&c3, &magnify, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccCommandConstructMove(&c4, &move, Heap()), nullptr);
  JexVector<JexSharedPtr> list;
  // The vector is constructed with its first command and the others are pushed behind it. The
  // written order follows the list: nudge, rz, magnify, move.
  JexXmppFeccCommandsCommandVectorConstructN(&list, 1, &c1, Heap());
  for (JexSharedPtr* c : {&c2, &c3, &c4}) JexXmppFeccCommandsCommandVectorPushBack(&list, c);
  JexXmppFeccCommands cmds;
  ASSERT_NE(JexXmppFeccCommandsConstructCStr(&cmds, "cam-1", Heap()), nullptr);
  ASSERT_NE(JexXmppFeccCommandsSetItems(&cmds, &list), nullptr);
  JexXmppFeccCommandsCommandVectorDestruct(&list);
  JexXmppFeccMessage fecc;
  // The occupant address is optional, so the message starts empty and gets it through a setter.
  // The message parsed further down has none, and none is written for it.
  ASSERT_NE(JexXmppFeccMessageConstructDefault(&fecc, Heap()), nullptr);
  ASSERT_NE(JexXmppFeccMessageSetOccCStr(&fecc, "room@muc/me"), nullptr);
  ASSERT_NE(JexXmppFeccMessageSetCommands(&fecc, &cmds), nullptr);
  const std::string written =
      Written([&](JexString* o) { return JexXmppFeccMessageWrite(&fecc, 0, o); });
  EXPECT_EQ(written,
            "<fecc xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\" occ=\"room@muc/me\">"
            "<cmds source=\"cam-1\"><nudge param=\"zoom\" nudges=\"-1\"></nudge><rz zoom=\"3\">"
            "</rz><magnify zoom=\"1.500000\"></magnify><move pan=\"-0.250000\" tilt=\"0.500000\">"
            "</move></cmds></fecc>");
  Valid(written, "jexxmppfecc.xsd");
  for (JexSharedPtr* h : {&fecc, &cmds, &c1, &c2, &c3, &c4, &nudge, &rz, &magnify, &move})
    JexSharedPtrDestruct(h);

  // Parsed values, and unknown commands and children kept in place.
  JexXmppFeccMessage parsed;
  // The numbers are in other notations than the writer uses: "1e-1" is read as 0.1 and written as
  // "0.100000", "-3" comes back as "-3.000000". The k inside move and the later element after cmds
  // are unknown to the types and must reappear at the same places.
  ASSERT_TRUE(Parse(kFecc,
                    "<fecc xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\"><cmds "
                    "source=\"c\"><preset n=\"2\"/><move pan=\"1e-1\" tilt=\"-3\"><k/></move>"
                    "</cmds><later xmlns=\"urn:x\"/></fecc>",
                    &parsed));
  const JexXmppFeccMessageContent* content =
      (const JexXmppFeccMessageContent*)((const JexXmppFeccMessageElement*)parsed.object)
          ->content.object;
  const JexXmppFeccCommandsElement* list2 = (const JexXmppFeccCommandsElement*)content->cmds.object;
  // Checked with ASSERT because the next line indexes the second item.
  ASSERT_EQ(list2->items.end - list2->items.begin, 2);
  const JexXmppFeccCommandsCommandRecord* second =
      (const JexXmppFeccCommandsCommandRecord*)list2->items.begin[1].object;
  // The kind has to be known before the record's move member is read: that member is meaningful
  // for this alternative only.
  ASSERT_EQ(second->kind, JEX_XMPPFECCCOMMANDSCOMMAND_MOVE);
  const JexXmppFeccMoveAttrs* m = (const JexXmppFeccMoveAttrs*)((const JexXmppFeccMoveElement*)
                                                                    second->move.object)
                                      ->attributes.object;
  EXPECT_DOUBLE_EQ(m->pan, 0.1);
  EXPECT_DOUBLE_EQ(m->tilt, -3.0);
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppFeccMessageWrite(&parsed, 0, o); }),
            "<fecc xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd\"><cmds "
            "source=\"c\"><preset n=\"2\"></preset><move pan=\"0.100000\" tilt=\"-3.000000\"><k></k>"
            "</move></cmds><later xmlns=\"urn:x\"></later></fecc>");
  JexXmppFeccMessageDestruct(&parsed);
}

TEST(XmppComponentTest, GreetingAndJingleConditions) {
  JexXmppComponentMessageReply reply;
  // The message is character data, so its "<" comes out as "&lt;". The properties of the greeting
  // below are handled differently: they are XML text and are inserted as markup.
  ASSERT_NE(JexXmppComponentMessageReplyConstructCStr(&reply, "rooms", "[1 < 2]", Heap()), nullptr);
  const std::string replied =
      Written([&](JexString* o) { return JexXmppComponentMessageReplyWrite(&reply, 0, o); });
  EXPECT_EQ(replied,
            "<reply xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppComponentMessage.xsd\"><topic>"
            "rooms</topic><message>[1 &lt; 2]</message></reply>");
  Valid(replied, "jexxmppcomponent.xsd");
  JexXmppComponentMessageReplyDestruct(&reply);

  JexString props;
  JexStringConstructCStr(&props,
                         "<props xmlns=\"http://xml.zelkaclient.invalid/ns/JexProps.xsd\"><prop "
                         "name=\"v\" value=\"1\"></prop></props>",
                         Heap());
  JexXmppHelloHello hello;
  ASSERT_NE(JexXmppHelloConstruct(&hello, &props, "svcs", Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* o) {
              return JexXmppHelloHelloWriteElement(
                  &hello, "hello", "", "http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd",
                  "http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd", 0, o);
            }),
            "<hello xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd\" type=\"svcs\">"
            "<props xmlns=\"http://xml.zelkaclient.invalid/ns/JexProps.xsd\"><prop name=\"v\" "
            "value=\"1\"></prop></props></hello>");
  // Released here because the handle is used again for the failing case.
  JexXmppHelloHelloDestruct(&hello);
  // Properties that are not one well-formed element are refused.
  JexStringAssignCStr(&props, "<props><x></props>");
  // The handle is made empty before the refused attempt. That attempt yields nothing to release,
  // so no destruct of hello follows.
  JexSharedPtrConstructDefault(&hello);
  EXPECT_EQ(JexXmppHelloConstruct(&hello, &props, "svcs", Heap()), nullptr);
  JexStringDestruct(&props);
  JexXmppHelloIdentify identify;
  ASSERT_NE(JexXmppHelloIdentifyConstructDefault(&identify, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* o) {
              return JexXmppHelloIdentifyWriteElement(
                  &identify, "identify", "", "http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd",
                  "http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd", 0, o);
            }),
            "<identify xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppHello.xsd\"></identify>");
  JexXmppHelloIdentifyDestruct(&identify);

  // The default value has no condition chosen and reports the kind NONE; the other one carries the
  // empty element unknown-session.
  JexJingleErrorCondition none, unknown;
  ASSERT_NE(JexJingleErrorConditionConstructDefault(&none, Heap()), nullptr);
  ASSERT_NE(JexJingleErrorConditionConstructUnknownSession(&unknown, JEX_XSD_EMPTY, Heap()),
            nullptr);
  EXPECT_EQ(JexXmppJingleErrorConditionGetKind(&none), JEX_XMPPJINGLEERRORCONDITION_NONE);
  EXPECT_EQ(JexXmppJingleErrorConditionGetKind(&unknown),
            JEX_XMPPJINGLEERRORCONDITION_UNKNOWNSESSION);
  // No element name is passed: the chosen alternative supplies both name and namespace. The result
  // therefore declares urn:xmpp:jingle:errors:1 even though a different namespace is passed in.
  EXPECT_EQ(Written([&](JexString* o) {
              return JexXmppJingleErrorConditionWriteElement(&unknown, "", "", "", kFeccNs, 0, o);
            }),
            "<unknown-session xmlns=\"urn:xmpp:jingle:errors:1\"></unknown-session>");
  JexSharedPtrDestruct(&none);
  JexSharedPtrDestruct(&unknown);
}

TEST(XmppComponentTest, HostMetaAndModule) {
  // The document mixes cases on purpose: an XML declaration, single quotes, a Subject, a link with
  // a child element and a link without rel.
  const char* doc =
      "<?xml version='1.0' encoding='utf-8'?>\n<XRD "
      "xmlns='http://docs.oasis-open.org/ns/xri/xrd-1.0'><Subject>example.net</Subject><Link "
      "rel=\"urn:xmpp:alt-connections:xbosh\" href=\"https://example.net/bosh\"/><Link "
      "rel=\"urn:xmpp:alt-connections:websocket\" href=\"wss://example.net/xmpp-websocket\" "
      "type=\"x\"><Title>WS</Title></Link><Link href=\"https://example.net/only\"/></XRD>";
  JexHostMetaXrdType xrd;
  ASSERT_NE(JexHostMetaXrdParse(&xrd, doc, true, Heap()), nullptr);
  // The link is found by its rel value and its href is returned. The string isn't released here
  // and is read before xrd is destructed.
  const JexString* ws = JexHostMetaXrdFindLink(&xrd, "urn:xmpp:alt-connections:websocket");
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(std::string(ws->text, ws->length), "wss://example.net/xmpp-websocket");
  const JexHostMetaXrdTypeContent* c =
      (const JexHostMetaXrdTypeContent*)((const JexHostMetaXrdTypeElement*)xrd.object)
          ->content.object;
  ASSERT_EQ(c->links.end - c->links.begin, 3);
  // Only Subject counts here. The Title is a child of the second link, not of the document
  // element.
  EXPECT_EQ(c->unparsedElements.end - c->unparsedElements.begin, 1);
  const JexHostMetaLinkTypeAttrs* third =
      (const JexHostMetaLinkTypeAttrs*)((const JexHostMetaLinkTypeElement*)c->links.begin[2]
                                            .object)
          ->attributes.object;
  // The third link has no rel, which shows as a cleared bit in presence, so a missing attribute
  // can be told from one that is there but empty.
  EXPECT_EQ(third->presence & JEX_HOSTMETALINKTYPEATTRIBUTES_REL, 0u);
  JexHostMetaXrdTypeDestruct(&xrd);
  EXPECT_EQ(JexHostMetaXrdParse(&xrd, nullptr, false, Heap()), nullptr);
  // Neither element is closed, so the parse fails; the next line checks that the handle is then
  // left empty.
  EXPECT_EQ(JexHostMetaXrdParse(&xrd, "<XRD><Link>", false, Heap()), nullptr);
  EXPECT_EQ(xrd.object, nullptr);
  // The lambda returns false when the parse failed for lack of memory and true when it went
  // through. Having succeeded, it must release the value itself.
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexHostMetaXrdType h;
    if (JexHostMetaXrdParse(&h, doc, false, a) == nullptr) return false;
    JexHostMetaXrdTypeDestruct(&h);
    return true;
  });

  // Initialising is counted: after two calls the first uninitialise leaves the module running,
  // which the well-formedness check confirms, and the second one balances the count.
  ASSERT_TRUE(JexXmppInitialize());
  ASSERT_TRUE(JexXmppInitialize());
  JexXmppUninitialize();
  EXPECT_TRUE(JexXmlIsWellFormedFragment("<a/>", 4, Heap()));  // still running
  JexXmppUninitialize();
}

// The texts nest conditions, returned fields and records inside each other, so that an allocation
// can fail while several outer levels are only half built.
TEST(XmppComponentTest, ParseUnwindsAtEveryAllocation) {
  const std::string texts[] = {
      ASQ "<search searchtype=\"room\"><find><or><field name=\"a\" value=\"b\"/><and><field "
          "name=\"c\" value=\"d\"/><field name=\"e\" value=\"f\"/></and></or></find><return "
          "offset=\"0\" max=\"1\"><returnfield name=\"r\"><returnfield name=\"s\"/></returnfield>"
          "<orderby><orderbyfield name=\"o\"/></orderby></return></search></query>",
      ASQ "<result count=\"1\"><record><recordfield name=\"a\"><value>v</value></recordfield>"
          "<recordfield name=\"b\"><record><recordfield name=\"c\"/></record></recordfield>"
          "</record></result></query>",
  };
  for (const std::string& text : texts) {
    JexTestForEachAllocationFailure([&](JexAllocator* a) {
      // Calls the schema parser directly in order to hand it the failing allocator. The result is
      // a handle that is itself allocated, so it goes back through the root's destroy function
      // with the same allocator.
      JexSharedPtr* value = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), kQuery.list, a);
      if (value == nullptr) return false;
      kQuery.particle.destroy(value, a);
      return true;
    });
  }
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppFeccRelativePanTilt rpt;
    if (JexXmppFeccRelativePanTiltConstruct(&rpt, 10, -5, a) == nullptr) return false;
    JexXmppFeccCommand c;
    // The wrapper can fail after rpt was made. So rpt is released in both cases, but c only when
    // its construction succeeded.
    bool ok = JexXmppFeccCommandConstructRelativePanTilt(&c, &rpt, a) != nullptr;
    if (ok) JexSharedPtrDestruct(&c);
    JexSharedPtrDestruct(&rpt);
    return ok;
  });
}

}  // namespace

}  // namespace xmppcomponent_test
