// vCards (vcard-temp) and the token-authentication query and answer: the
// card Prosody hands back read through the stream reader, built cards
// written in the order of their kinds, unknown children kept, the written
// documents valid against the emitted schemas, slixmpp reading what we
// write, and a parse under every allocation failure.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "jex/xmpp/plugin/jexxmpptokenauth_gen.h"
#include "jex/xmpp/plugin/jexxmppvcard.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppvcard_test {

namespace {

// Parses vCards and token-authentication stanzas from text, writes them back and compares the
// result byte for byte, since the writer's child order and escaping are part of what is checked.
// ReadStanza takes whole iqs through the stream parser with Collect as its callback, while
// ParseCard and WriteCard handle a bare card. BuiltCard makes cards from members instead of text.
// Outside judges come in through child processes: xmllint for the schemas and slixmpp for the
// meaning.
const char kVCardNs[] = "vcard-temp";
const char kTokenNs[] = "erlang-solutions.com:xmpp:token-auth:0";

// The answer of Prosody 0.12 (mod_vcard_legacy) to a vCard request after
// slixmpp published Alice's card: compound members hold their children in
// Prosody's order, not the card's.
const char kProsodyCard[] =
    "<iq xmlns=\"jabber:client\" type=\"result\" to=\"alice@localhost/desk\" id=\"v1\">"
    "<vCard xmlns=\"vcard-temp\"><FN>Alice Liddell</FN><N><FAMILY>Liddell</FAMILY><GIVEN>Alice"
    "</GIVEN><MIDDLE /><PREFIX /><SUFFIX /></N><NICKNAME>alice</NICKNAME><BDAY>1852-05-04</BDAY>"
    "<URL>http://example.org/~alice</URL><NOTE>Curious &amp; &lt;curiouser&gt;</NOTE><TEL>"
    "<NUMBER>+44 1865 276150</NUMBER><HOME /></TEL><EMAIL><USERID>alice@localhost</USERID>"
    "<INTERNET /></EMAIL><ADR><POBOX /><EXTADD /><STREET>St Aldates</STREET><LOCALITY>Oxford"
    "</LOCALITY><REGION /><PCODE>OX1 1DP</PCODE><CTRY>UK</CTRY><WORK /></ADR><ORG><ORGNAME>"
    "Christ Church</ORGNAME></ORG></vCard></iq>";

// The same card as we write it: every compound member in the card's order.
const char kProsodyCardWritten[] =
    "<iq xmlns=\"jabber:client\" id=\"v1\" to=\"alice@localhost/desk\" type=\"result\">"
    "<vCard xmlns=\"vcard-temp\"><FN>Alice Liddell</FN><N><FAMILY>Liddell</FAMILY><GIVEN>Alice"
    "</GIVEN><MIDDLE></MIDDLE><PREFIX></PREFIX><SUFFIX></SUFFIX></N><NICKNAME>alice</NICKNAME>"
    "<BDAY>1852-05-04</BDAY><URL>http://example.org/~alice</URL><NOTE>Curious &amp; "
    "&lt;curiouser></NOTE><TEL><HOME></HOME><NUMBER>+44 1865 276150</NUMBER></TEL><EMAIL>"
    "<INTERNET></INTERNET><USERID>alice@localhost</USERID></EMAIL><ADR><WORK></WORK><POBOX>"
    "</POBOX><EXTADD></EXTADD><STREET>St Aldates</STREET><LOCALITY>Oxford</LOCALITY><REGION>"
    "</REGION><PCODE>OX1 1DP</PCODE><CTRY>UK</CTRY></ADR><ORG><ORGNAME>Christ Church</ORGNAME>"
    "</ORG></vCard></iq>";

// Collect adds one entry to both vectors for each iq, so the same index in either refers to the
// same stanza.
struct Stanzas {
  std::vector<std::string> written;
  std::vector<uint32_t> payloadKinds;  // of the first payload of each iq
};

// The parser's callback; user is the Stanzas that ReadStanza passed in. Stanzas other than iq are
// dropped, so tests that count entries count iqs.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Stanzas* s = (Stanzas*)user;
  if (std::string(name) != "iq") return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  // An iq without payload is recorded as kind 0, which keeps the two vectors in step.
  s->payloadKinds.push_back(e->items.begin == e->items.end ? 0 : JexXmppIqPayloadGetKind(e->items.begin));
  // The stanza is written out at once, inside the callback, so nothing needs to hold on to the
  // handle h after it returns.
  s->written.push_back(Written([&](JexString* out) { return JexXmppIqWriteClient(h, 0, out); }));
}

// The text may hold several stanzas one after another, without a stream header around them; they
// come back in the order fed.
Stanzas ReadStanza(const std::string& text) {
  Stanzas s;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &s, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, text.data(), text.size()));
  // The parser was given the address of s, so it is taken down before s is returned.
  JexXmppStreamParserDestruct(&p);
  return s;
}

// Returns what the command printed and drops its exit status, so callers must judge by the text.
// If the pipe can't be opened the result is empty, which a search for "validates" then fails on.
std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

// xmllint's verdict on a document against one of the emitted schemas.
std::string Validate(const std::string& document, const char* xsd) {
  // Numbers the files, vcard_doc1.xml, vcard_doc2.xml and so on, so that repeated calls in one run
  // don't overwrite each other's document.
  static int count = 0;
  std::string path = JexTestTempPath("vcard_doc" + std::to_string(++count) + ".xml");
  // The unnamed stream is closed at the end of this statement, so the document is fully written
  // before xmllint opens it.
  std::ofstream(path) << document;
  // xmllint reports its verdict on stderr, hence the redirect; without it the pipe would carry
  // nothing to search.
  return Shell(std::string("xmllint --noout --schema " JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/") +
               xsd + " " + path + " 2>&1");
}

std::string WriteCard(const JexXmppVCard* card) {
  return Written([&](JexString* out) {
    return JexXmppVCardWrite(card, "vCard", "", kVCardNs, "jabber:client", 0, out);
  });
}

// The default option lets children come in any order, as they do in Prosody's cards. The caller
// gets a handle it must destruct; on a failed parse its object is null.
JexXmppVCard ParseCard(const std::string& text, uint32_t options = JEX_XSDPARSER_FLAG_ANY_ORDER) {
  JexString s;
  JexStringConstructCStrLen(&s, text.data(), text.size(), Heap());
  JexXmppVCard* parsed = JexXmppVCardParse(&s, options, Heap());
  JexStringDestruct(&s);
  JexXmppVCard card;
  // Gives the handle a defined empty state first, so the failure path returns a null object and
  // not uninitialised memory.
  JexSharedPtrConstructDefault(&card);
  if (parsed != nullptr) {
    // The parser returns a handle allocated on the heap. Assigning it takes a share of the
    // element, so the card stays alive when the parsed handle is freed on the next line.
    JexXmppVCardAssign(&card, parsed);
    JexXmppVCardFree(parsed, Heap());
  }
  return card;
}

// Returns null past the last member, so tests can probe the end. The card must have parsed, as
// card->object is read without a check, and the pointer lives no longer than the card.
const JexXmppVCardMemberRecord* Member(const JexXmppVCard* card, size_t i) {
  const JexXmppVCardElement* e = (const JexXmppVCardElement*)card->object;
  return i < JexVectorGetSize(&e->items) ? (const JexXmppVCardMemberRecord*)e->items.begin[i].object : nullptr;
}

// Goes by the stored length and not by a terminator, so a zero byte inside the text would show up
// in a comparison.
std::string Str(const JexString& s) { return std::string(s.text, s.length); }

TEST(XmppVCardTest, ProsodyCardReadAndWrittenInOrder) {
  Stanzas s = ReadStanza(kProsodyCard);
  ASSERT_EQ(s.written.size(), 1u);
  EXPECT_EQ(s.payloadKinds[0], JEX_XMPPIQPAYLOAD_VCARD);
  // Besides the order inside TEL, EMAIL and ADR, the written form differs in details: iq
  // attributes come as id, to, type, an empty element becomes a start and an end tag, and > in
  // text is left as it is while & and < are escaped.
  EXPECT_EQ(s.written[0], kProsodyCardWritten);
  // Our form reads back to itself.
  Stanzas again = ReadStanza(s.written[0]);
  ASSERT_EQ(again.written.size(), 1u);
  EXPECT_EQ(again.written[0], kProsodyCardWritten);
}

// Member order and child order are treated differently. The two TELs and two EMAILs stay where
// they stood among the other members and are not grouped by kind, but the children inside a member
// are rearranged on writing.
TEST(XmppVCardTest, MembersKeepDocumentOrderAndFields) {
  JexXmppVCard card = ParseCard(
      "<vCard xmlns='vcard-temp'><TEL><NUMBER>1</NUMBER><WORK/></TEL><FN>A</FN>"
      "<EMAIL><USERID>a@b</USERID></EMAIL><TEL><CELL/><NUMBER>2</NUMBER></TEL>"
      "<EMAIL><PREF/><USERID>c@d</USERID></EMAIL><X-ODD xmlns='urn:example:x'>k</X-ODD>"
      "<PHOTO><BINVAL>iVBO Rw0K\n</BINVAL><TYPE>image/png</TYPE></PHOTO>"
      "<CLASS><PRIVATE/></CLASS><ADR><INTL/><HOME/><CTRY>NZ</CTRY></ADR>"
      "<LABEL><LINE>a</LINE><DOM/><LINE>b</LINE></LABEL><GEO><LON>2</LON><LAT>1</LAT></GEO>"
      "<KEY><CRED>k</CRED></KEY><SORT-STRING>Liddell</SORT-STRING></vCard>");
  ASSERT_NE(card.object, nullptr);
  // The thirteen members in document order. X-ODD, from a foreign namespace, is kept as UNPARSED
  // in its place instead of being dropped.
  const uint32_t kinds[] = {JEX_XMPPVCARDMEMBER_TEL,      JEX_XMPPVCARDMEMBER_FN,
                            JEX_XMPPVCARDMEMBER_EMAIL,    JEX_XMPPVCARDMEMBER_TEL,
                            JEX_XMPPVCARDMEMBER_EMAIL,    JEX_XMPPVCARDMEMBER_UNPARSED,
                            JEX_XMPPVCARDMEMBER_PHOTO,    JEX_XMPPVCARDMEMBER_CLASS,
                            JEX_XMPPVCARDMEMBER_ADR,      JEX_XMPPVCARDMEMBER_LABEL,
                            JEX_XMPPVCARDMEMBER_GEO,      JEX_XMPPVCARDMEMBER_KEY,
                            JEX_XMPPVCARDMEMBER_SORT_STRING};
  for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
    ASSERT_NE(Member(&card, i), nullptr) << i;
    EXPECT_EQ(Member(&card, i)->kind, kinds[i]) << i;
  }
  // Thirteen members take indexes 0 to 12, so 13 must be past the end; this rules out an extra
  // member.
  EXPECT_EQ(Member(&card, 13), nullptr);
  EXPECT_EQ(Str(Member(&card, 1)->FN), "A");
  // A member record holds a handle to the element, whose content handle leads to the children.
  // Index 3 is the second TEL, the one with CELL.
  const JexXmppTELContent* tel =
      (const JexXmppTELContent*)((const JexXmppTELElement*)Member(&card, 3)->TEL.object)
          ->content.object;
  EXPECT_EQ(Str(tel->NUMBER), "2");
  // NUMBER was read, yet it adds no bit here: it is a required child, and the bits mark optional
  // ones. Testing for equality also shows that WORK from the first TEL did not carry over.
  EXPECT_EQ(tel->presence, JEX_XMPPTELCONTENT_CELL);
  const JexXmppPHOTOContent* photo =
      (const JexXmppPHOTOContent*)((const JexXmppPHOTOElement*)Member(&card, 6)->PHOTO.object)
          ->content.object;
  // The base64 text stays as it came; cleaning it is the sender's business.
  EXPECT_EQ(Str(photo->BINVAL), "iVBO Rw0K\n");
  // Both children are optional in PHOTO, so each has its bit, whichever came first in the text.
  EXPECT_EQ(photo->presence, JEX_XMPPPHOTOCONTENT_TYPE | JEX_XMPPPHOTOCONTENT_BINVAL);
  // Examples of the rearranging: HOME now stands before INTL, TYPE before BINVAL, DOM before the
  // LINEs and LAT before LON. The two LINEs keep their own order, a then b.
  EXPECT_EQ(WriteCard(&card),
            "<vCard xmlns=\"vcard-temp\"><TEL><WORK></WORK><NUMBER>1</NUMBER></TEL><FN>A</FN>"
            "<EMAIL><USERID>a@b</USERID></EMAIL><TEL><CELL></CELL><NUMBER>2</NUMBER></TEL>"
            "<EMAIL><PREF></PREF><USERID>c@d</USERID></EMAIL><X-ODD xmlns=\"urn:example:x\">k"
            "</X-ODD><PHOTO><TYPE>image/png</TYPE><BINVAL>iVBO Rw0K\n</BINVAL></PHOTO><CLASS>"
            "<PRIVATE></PRIVATE></CLASS><ADR><HOME></HOME><INTL></INTL><CTRY>NZ</CTRY></ADR>"
            "<LABEL><DOM></DOM><LINE>a</LINE><LINE>b</LINE></LABEL><GEO><LAT>1</LAT><LON>2</LON>"
            "</GEO><KEY><CRED>k</CRED></KEY><SORT-STRING>Liddell</SORT-STRING></vCard>");
  JexXmppVCardDestruct(&card);
}

TEST(XmppVCardTest, ParseRefusesWhatIsNoCard) {
  JexString text;
  JexStringConstructCStr(&text, "<vCard xmlns='vcard-temp'><FN>x</FN></vCard>", Heap());
  // A null text and a null allocator are both answered with null, though the text itself would
  // parse.
  EXPECT_EQ(JexXmppVCardParse(nullptr, 2, Heap()), nullptr);
  EXPECT_EQ(JexXmppVCardParse(&text, 2, nullptr), nullptr);
  JexStringDestruct(&text);
  // ParseCard uses its any-order default here. That loosens the order of children but not their
  // number: a missing NUMBER and a second FAMILY are still refused.
  const char* bad[] = {
      "<vCard xmlns='vcard-temp'><FN>x</FN>",  // cut short
      "<xCard xmlns='vcard-temp'><vCard/></xCard>",  // not a card
      "<vCard xmlns='vcard-temp'><TEL><HOME/></TEL></vCard>",  // a number is required
      "<vCard xmlns='vcard-temp'><N><FAMILY>a</FAMILY><FAMILY>b</FAMILY></N></vCard>",
      "",
  };
  for (const char* b : bad) {
    JexXmppVCard card = ParseCard(b);
    EXPECT_EQ(card.object, nullptr) << b;
    // On the expected path this destructs a handle whose object is null; if a text did parse, it
    // releases the card.
    JexXmppVCardDestruct(&card);
  }
}

// Builds a card from members made by the given constructors.
std::string BuiltCard(std::vector<std::function<JexSharedPtr*(JexSharedPtr*)>> build = {}) {
  JexVector<JexSharedPtr> items;
  JexXmppVCardMemberVectorConstructN(&items, 0, nullptr, Heap());
  for (auto& b : build) {
    JexSharedPtr item;
    EXPECT_NE(b(&item), nullptr);
    EXPECT_TRUE(JexXmppVCardMemberVectorPushBack(&items, &item));
    // The vector holds its own share after the push, so the local handle can go and the name be
    // used again in the next round.
    JexSharedPtrDestruct(&item);
  }
  JexXmppVCard card;
  JexXmppVCardConstructWithItems(&card, &items, Heap());
  // Released before the card is written, so the text below can only come from what the card itself
  // holds.
  JexXmppVCardMemberVectorDestruct(&items);
  std::string written = WriteCard(&card);
  JexXmppVCardDestruct(&card);
  return written;
}

TEST(XmppVCardTest, BuiltMembersWrittenInTheirOrder) {
  // One HOME element stands in for every flag below, PREF, VOICE, WORK and DOM included. The
  // writer takes the tag from the slot an element was set in, not from the constructor that made
  // it.
  JexSharedPtr flag;
  JexXmppHOMEConstructDefault(&flag, Heap());
  JexXmppTEL tel;
  JexXmppTELConstructCStr(&tel, "+1 555", Heap());
  // Set as PREF, VOICE, HOME but expected as HOME, VOICE, PREF, so the calls' order must not
  // matter.
  JexXmppTELSetPREF(&tel, &flag);
  JexXmppTELSetVOICE(&tel, &flag);
  JexXmppTELSetHOME(&tel, &flag);
  JexXmppTEL bare;
  JexXmppTELConstructCStr(&bare, "7", Heap());
  JexXmppADR adr;
  JexXmppADRConstructDefault(&adr, Heap());
  JexXmppDomOrIntl dom;
  // DOM and INTL are alternatives, so they are set through a choice handle that holds one of them.
  JexXmppDomOrIntlConstructDOM(&dom, &flag, Heap());
  JexXmppADRSetDomOrIntl(&adr, &dom);
  JexXmppADRSetPREF(&adr, &flag);
  JexXmppADRSetWORK(&adr, &flag);
  JexXmppPHOTO photo;
  JexXmppPHOTOConstructDefault(&photo, Heap());
  JexXmppPHOTOSetEXTVALCStr(&photo, "http://example.org/a.png");
  JexXmppORG org;
  JexXmppORGConstructDefault(&org, Heap());
  JexXmppCATEGORIES categories;
  JexXmppCATEGORIESConstructDefault(&categories, Heap());
  JexVector<JexString> words;
  JexVectorStringConstructDefault(&words, Heap());
  JexString word;
  JexStringConstructCStr(&word, "friends", Heap());
  JexVectorStringPushBack(&words, &word);
  // The same string is reused for the second word. "friends" must survive in the vector, so the
  // push has to keep text of its own.
  JexStringAssignCStr(&word, "oxford");
  JexVectorStringPushBack(&words, &word);
  JexStringDestruct(&word);
  JexXmppCATEGORIESSetKEYWORD(&categories, &words);
  JexVectorStringDestruct(&words);

  // No builders at all: an empty member vector still gives a card, with a start and an end tag.
  EXPECT_EQ(BuiltCard(), "<vCard xmlns=\"vcard-temp\"></vCard>");
  // Nine builders but eight elements. The plain JexXmppVCardMemberConstruct makes a member without
  // a kind, and nothing is written for it between CATEGORIES and NOTE. An FN set to empty text is
  // different: it is present, so its tags are written.
  EXPECT_EQ(
      BuiltCard({[&](JexSharedPtr* h) { return JexXmppVCardMemberConstructTEL(h, &tel, Heap()); },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstructTEL(h, &bare, Heap()); },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstructADR(h, &adr, Heap()); },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstructPHOTO(h, &photo, Heap()); },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstructORG(h, &org, Heap()); },
                [&](JexSharedPtr* h) {
                  return JexXmppVCardMemberConstructCATEGORIES(h, &categories, Heap());
                },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstruct(h, Heap()); },
                [&](JexSharedPtr* h) {
                  return JexXmppVCardMemberConstructNOTECStr(h, "a & <b>", Heap());
                },
                [&](JexSharedPtr* h) { return JexXmppVCardMemberConstructFNCStr(h, "", Heap()); }}),
      "<vCard xmlns=\"vcard-temp\"><TEL><HOME></HOME><VOICE></VOICE><PREF></PREF><NUMBER>+1 555"
      "</NUMBER></TEL><TEL><NUMBER>7</NUMBER></TEL><ADR><WORK></WORK><DOM></DOM><PREF></PREF>"
      "</ADR><PHOTO><EXTVAL>http://example.org/a.png</EXTVAL></PHOTO><ORG></ORG><CATEGORIES>"
      "<KEYWORD>friends</KEYWORD><KEYWORD>oxford</KEYWORD></CATEGORIES><NOTE>a &amp; &lt;b>"
      "</NOTE><FN></FN></vCard>");
  // The builders capture these handles by reference and run inside BuiltCard, so the release has
  // to wait until it has returned.
  for (JexSharedPtr* h : {&flag, &tel, &bare, &adr, &dom, &photo, &org, &categories})
    JexSharedPtrDestruct(h);
}

TEST(XmppVCardTest, WrittenCardsAreValid) {
  std::string text = kProsodyCardWritten;
  // Cuts the bare card out of the iq: first everything before "<vCard" goes, then the five
  // characters of "</iq>" at the end.
  text = text.substr(text.find("<vCard"));
  text.resize(text.size() - strlen("</iq>"));
  JexXmppVCard card = ParseCard(text);
  ASSERT_NE(card.object, nullptr);
  std::string written = Written([&](JexString* out) {
    // Written as a document of its own, with an empty string where WriteCard passes jabber:client,
    // because here the card has no iq around it.
    return JexXmppVCardWrite(&card, "vCard", "", kVCardNs, "", 0, out);
  });
  JexXmppVCardDestruct(&card);
  // The second Validate call is evaluated only if the check fails, and puts xmllint's own messages
  // into the report.
  EXPECT_NE(Validate(written, "jexxmppvcard.xsd").find("validates"), std::string::npos)
      << Validate(written, "jexxmppvcard.xsd");
}

// Shows that a separate implementation finds the same values in our text, which a round trip
// through our own reader and writer could not show.
TEST(XmppVCardTest, SlixmppReadsOurCard) {
  Stanzas s = ReadStanza(kProsodyCard);
  ASSERT_EQ(s.written.size(), 1u);
  std::string input = JexTestTempPath("vcard_slixmpp.xml");
  // As a temporary, the stream closes at the semicolon, so the peer finds a finished file. The
  // script below is written the same way.
  std::ofstream(input) << s.written[0];
  std::string script = JexTestTempPath("vcard_slixmpp.py");
  std::ofstream(script)
      << kJexTestResultsPy
      << "import sys\nfrom slixmpp.xmlstream import ET, register_stanza_plugin\n"
         "from slixmpp import Iq\nfrom slixmpp.plugins.xep_0054 import VCardTemp\n"
         "register_stanza_plugin(Iq, VCardTemp)\n"
         "iq = Iq(xml=ET.fromstring(open(sys.argv[1]).read()))\nc = iq['vcard_temp']\n"
         "tel = c['TEL']\nmail = c['EMAIL']\nadr = c['ADR']\n"
         "print('|'.join([c['FN'], c['N']['FAMILY'], c['N']['GIVEN'], "
         "tel['NUMBER'], str(tel['HOME']), mail['USERID'], str(mail['INTERNET']), "
         "adr['LOCALITY'], str(adr['WORK']), c['ORG']['ORGNAME'], c['NOTE']]), file=results)\n";
  JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 " + script + " " + input);
  EXPECT_EQ(run.status, 0) << run.log;
  // The two True values for HOME and INTERNET and the one for WORK come from empty elements
  // written as a start and an end tag, so that spelling still counts as a flag. The note returns
  // unescaped, with its bare > intact.
  EXPECT_EQ(run.results,
            "Alice Liddell|Liddell|Alice|+44 1865 276150|True|alice@localhost|True|Oxford|"
            "True|Christ Church|Curious & <curiouser>\n");
}

TEST(XmppVCardTest, ParseUnderEveryAllocationFailure) {
  // The iq is stripped off as in WrittenCardsAreValid, because JexXmppVCardParse takes the card
  // alone. This is done once, outside the callback, so std::string's memory plays no part in the
  // failures.
  std::string text = std::string(kProsodyCard).substr(std::string(kProsodyCard).find("<vCard"));
  text.resize(text.size() - strlen("</iq>"));
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexString s;
    // The input string uses the failing allocator too, so it can be the part that fails; nothing
    // has been made yet and there is nothing to release.
    if (JexStringConstructCStrLen(&s, text.data(), text.size(), a) == nullptr) return false;
    JexXmppVCard* card = JexXmppVCardParse(&s, JEX_XSDPARSER_FLAG_ANY_ORDER, a);
    // Destructed before the result is looked at, so the early return below leaves no string
    // behind.
    JexStringDestruct(&s);
    if (card == nullptr) return false;
    // Freed with the allocator it was parsed with. False stands for a run that was cut short and
    // true for one that completed.
    JexXmppVCardFree(card, a);
    return true;
  });
}

// Four iqs go through one parser in a single feed, so the test also shows that one stanza's
// payload does not affect the next. Unknown children, x in the query and other in the items, must
// come out again unchanged.
TEST(XmppTokenAuthTest, QueryAndItemsInIqs) {
  const std::string get =
      "<iq xmlns=\"jabber:client\" id=\"t1\" type=\"get\"><query "
      "xmlns=\"erlang-solutions.com:xmpp:token-auth:0\"><x xmlns=\"urn:example\">y</x></query>"
      "</iq>";
  const std::string result =
      "<iq xmlns=\"jabber:client\" id=\"t1\" type=\"result\"><items "
      "xmlns=\"erlang-solutions.com:xmpp:token-auth:0\"><access_token>YWNjZXNz&amp;</access_token>"
      "<refresh_token>cmVmcmVzaA==</refresh_token></items></iq>";
  const std::string refreshOnly =
      "<iq xmlns=\"jabber:client\" id=\"t2\" type=\"result\"><items "
      "xmlns=\"erlang-solutions.com:xmpp:token-auth:0\"><refresh_token>r</refresh_token>"
      "<other>o</other></items></iq>";
  // A query of another namespace is no token request.
  const std::string rosterLike =
      "<iq xmlns=\"jabber:client\" id=\"t3\" type=\"get\"><query "
      "xmlns=\"urn:example:other\"></query></iq>";
  Stanzas s = ReadStanza(get + result + refreshOnly + rosterLike);
  ASSERT_EQ(s.written.size(), 4u);
  EXPECT_EQ(s.payloadKinds[0], JEX_XMPPIQPAYLOAD_TOKENAUTHQUERY);
  EXPECT_EQ(s.payloadKinds[1], JEX_XMPPIQPAYLOAD_TOKENAUTHITEMS);
  EXPECT_EQ(s.payloadKinds[2], JEX_XMPPIQPAYLOAD_TOKENAUTHITEMS);
  // The element is called query as in the first iq, but its namespace differs. The kind depends on
  // both, and the payload is still kept and written back whole.
  EXPECT_EQ(s.payloadKinds[3], JEX_XMPPIQPAYLOAD_UNPARSED);
  EXPECT_EQ(s.written[0], get);
  EXPECT_EQ(s.written[1], result);
  EXPECT_EQ(s.written[2], refreshOnly);
  EXPECT_EQ(s.written[3], rosterLike);
}

TEST(XmppTokenAuthTest, BuiltRequestAndAnswer) {
  JexXmppTokenAuthQuery query;
  ASSERT_NE(JexXmppTokenAuthQueryConstructDefault(&query, Heap()), nullptr);
  JexSharedPtr payload;
  ASSERT_NE(JexXmppIqPayloadConstructTokenAuthQuery(&payload, &query, Heap()), nullptr);
  JexVector<JexSharedPtr> items;
  // Makes a vector of one entry from the payload handle; the test still owns that handle and
  // releases it further down.
  JexXmppIqPayloadVectorConstructN(&items, 1, &payload, Heap());
  JexXmppIq iq;
  JexXmppIqConstructCStr(&iq, "a1", JEX_XMPPIQATTRSTYPE_Get, Heap());
  JexXmppIqSetItems(&iq, &items);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppIqWriteClient(&iq, 0, out); }),
            "<iq xmlns=\"jabber:client\" id=\"a1\" type=\"get\"><query "
            "xmlns=\"erlang-solutions.com:xmpp:token-auth:0\"></query></iq>");
  // The iq has been written by now, so the vector, the payload, the iq and the query each just
  // give up their own share.
  JexXmppIqPayloadVectorDestruct(&items);
  JexSharedPtrDestruct(&payload);
  JexXmppIqDestruct(&iq);
  JexXmppTokenAuthQueryDestruct(&query);

  JexXmppTokenAuthItems answer;
  JexXmppTokenAuthItemsConstructDefault(&answer, Heap());
  std::string empty = Written([&](JexString* out) { return JexXmppTokenAuthItemsWrite(&answer, 0, out); });
  // With neither token set the element is still written, as an empty pair of tags.
  EXPECT_EQ(empty, std::string("<items xmlns=\"") + kTokenNs + "\"></items>");
  JexXmppTokenAuthItemsSetRefreshTokenCStr(&answer, "r<1>");
  std::string one = Written([&](JexString* out) { return JexXmppTokenAuthItemsWrite(&answer, 0, out); });
  // Only < is escaped in the token: "r<1>" becomes "r&lt;1>", which is well-formed XML since > may
  // stand in text.
  EXPECT_EQ(one, std::string("<items xmlns=\"") + kTokenNs +
                     "\"><refresh_token>r&lt;1></refresh_token></items>");
  // Items with a refresh token and no access token must satisfy the schema, so the access token is
  // optional there.
  EXPECT_NE(Validate(one, "jexxmpptokenauth.xsd").find("validates"), std::string::npos)
      << Validate(one, "jexxmpptokenauth.xsd");
  JexXmppTokenAuthItemsDestruct(&answer);
}

}  // namespace

}  // namespace xmppvcard_test
