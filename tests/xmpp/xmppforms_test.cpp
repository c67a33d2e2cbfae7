// Data forms, service discovery, result sets and user search: examples of
// their published descriptions inside stanzas read through the stream reader
// and written back to the same canonical form; parsed values checked member
// by member; built values written as the client builds them; written
// documents valid against the emitted schemas.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/tempfolder.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppresultset_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppforms_test {

namespace {

// Form, discovery, search and result-set elements are taken through parser and writer in both
// directions. Whole stanzas go through RoundTrip, where the stream parser calls Collect; single
// elements go through Parse with a Root that names the element, its type and its namespace.
// Written text is compared exactly, or in xmllint's canonical form where declaration order may
// differ, and some of it is validated against the generated schemas. Several tests change one
// owner of a shared value and check that the others keep theirs. Each constructed handle or vector
// is destructed by its test.
const char kData[] = "jabber:x:data";

// Runs the command and returns all it printed. When popen fails the result is empty, so a
// comparison with a stanza or a search for a word in it fails instead of crashing.
std::string Shell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  // The output is read in blocks until fread returns 0, so its length is not limited by this
  // buffer. append takes the count because the block has no terminator.
  char chunk[4096];
  size_t got;
  while (pipe != nullptr && (got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  if (pipe != nullptr) pclose(pipe);
  return out;
}

std::string Canonical(const std::string& element) {
  static int count = 0;
  std::string path = JexTestTempPath("forms_c14n" + std::to_string(++count) + ".xml");
  // The unnamed stream closes at the end of the statement, so the file is complete on disk before
  // the command reads it.
  std::ofstream(path) << element;
  return Shell("xmllint --c14n " + path + " 2>&1");
}

// xmllint's verdict on a written element against an emitted schema.
std::string Lint(const std::string& element, const char* xsd) {
  // This counter is separate from the one in Canonical; the differing file prefixes keep
  // forms_lint1.xml and forms_c14n1.xml apart.
  static int count = 0;
  std::string path = JexTestTempPath("forms_lint" + std::to_string(++count) + ".xml");
  std::ofstream(path) << element;
  // With --noout the document itself is not echoed, which leaves the verdict. xmllint prints that
  // to standard error, so without the redirection the callers would search an empty text for
  // "validates".
  return Shell(std::string("xmllint --noout --schema " JEX_TEST_GENERATED_DIR "/jex/xmpp/plugin/") +
               xsd + " " + path + " 2>&1");
}

// Called by the stream parser for a finished stanza. The handle is only read here: the stanza is
// written to text at once, so nothing has to be kept once the callback returns.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  std::string n = name;
  ((std::vector<std::string>*)user)->push_back(Written([&](JexString* out) {
    if (n == "message") return JexXmppMessageWriteClient(h, 0, out);
    if (n == "presence") return JexXmppPresenceWriteClient(h, 0, out);
    return JexXmppIqWriteClient(h, 0, out);
  }));
}

// Yields the single stanza as the library writes it, or a text with the count if the parser
// delivered none or several. A mismatch then explains itself in the failed comparison.
std::string RoundTrip(const std::string& stanza) {
  std::vector<std::string> written;
  JexXmppStreamParser p;
  EXPECT_NE(JexXmppStreamParserConstruct(&p, &Collect, &written, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stanza.data(), stanza.size()));
  JexXmppStreamParserDestruct(&p);
  return written.size() == 1 ? written[0] : "(" + std::to_string(written.size()) + " elements)";
}

// Shared by the tests that parse a lone form. The allocation test also uses its list and its
// particle directly, to choose the allocator and to destroy the value.
const Root kForm("x", &JexXmppDataElementTypeRef, kData);

// One form element parsed and written back.
std::string FormAgain(const std::string& text) {
  JexXmppDataElement x;
  // A parse that fails constructs nothing to release, and the returned text cannot be mistaken for
  // a written form.
  if (!Parse(kForm, text, &x)) return "(no parse)";
  std::string out = Written([&](JexString* o) { return JexXmppDataElementWrite(&x, 0, o); });
  JexXmppDataElementDestruct(&x);
  return out;
}

// The handle's object is the element, and the element's content is a handle again, hence the two
// steps. x must hold a parsed element with content. The pointer returned is borrowed: it is valid
// while x lives and must not be destructed.
const JexXmppDataElementContent* FormContent(const JexXmppDataElement* x) {
  return (const JexXmppDataElementContent*)((const JexXmppDataElementElement*)x->object)
      ->content.object;
}
// Takes the same two steps for a field, this time to its attributes. The result belongs to the
// field, which in turn belongs to the form it was read from.
const JexXmppDataFieldAttrs* FieldAttrs(const JexSharedPtr* f) {
  return (const JexXmppDataFieldAttrs*)((const JexXmppDataFieldElement*)f->object)
      ->attributes.object;
}

TEST(XmppFormsTest, ExamplesRoundTrip) {
  // These must already be in the form the writer gives back, apart from what canonical form evens
  // out. Fields therefore carry their type and the children stand in the writer's order.
  const char* stanzas[] = {
      // User search: the fields request and its answer with a form.
      "<iq xmlns=\"jabber:client\" id=\"s1\" to=\"search.example\" type=\"get\"><query "
      "xmlns=\"jabber:iq:search\"></query></iq>",
      "<iq xmlns=\"jabber:client\" from=\"search.example\" id=\"s1\" type=\"result\"><query "
      "xmlns=\"jabber:iq:search\"><instructions>Use the enclosed form to search.</instructions>"
      "<x xmlns=\"jabber:x:data\" type=\"form\"><title>User Directory Search</title>"
      "<instructions>Please provide the following information</instructions><field "
      "type=\"hidden\" var=\"FORM_TYPE\"><value>jabber:iq:search</value></field><field "
      "label=\"Given Name\" type=\"text-single\" var=\"first\"></field><field label=\"Gender\" "
      "type=\"list-single\" var=\"x-gender\"><option label=\"Male\"><value>male</value></option>"
      "<option label=\"Female\"><value>female</value></option></field></x></query></iq>",
      // A search by the fixed fields with paging, and its answer as items.
      "<iq xmlns=\"jabber:client\" id=\"s2\" to=\"search.example\" type=\"set\"><query "
      "xmlns=\"jabber:iq:search\"><last>Capulet</last><set "
      "xmlns=\"http://jabber.org/protocol/rsm\"><index>40</index><max>20</max></set></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"s2\" type=\"result\"><query xmlns=\"jabber:iq:search\"><item "
      "jid=\"juliet@capulet.com\"><first>Juliet</first><last>Capulet</last><nick>JuliC</nick>"
      "<email>juliet@shakespeare.lit</email></item><item jid=\"tybalt@shakespeare.lit\"><first>"
      "Tybalt</first><last>Capulet</last></item><set xmlns=\"http://jabber.org/protocol/rsm\"><count>2"
      "</count><first index=\"0\">juliet@capulet.com</first><last>tybalt@shakespeare.lit</last>"
      "</set></query></iq>",
      // A search result as a table (a field read without a type is a
      // text-single field and is written with its type).
      "<iq xmlns=\"jabber:client\" id=\"s3\" type=\"result\"><query xmlns=\"jabber:iq:search\"><x "
      "xmlns=\"jabber:x:data\" type=\"result\"><field type=\"hidden\" var=\"FORM_TYPE\"><value>"
      "jabber:iq:search</value></field><reported><field label=\"Given Name\" type=\"text-single\" "
      "var=\"first\"></field><field label=\"JID\" type=\"jid-single\" var=\"jid\"></field></reported>"
      "<item><field type=\"text-single\" var=\"first\"><value>Benvolio</value></field><field "
      "type=\"text-single\" var=\"jid\"><value>benvolio@montague.net</value></field></item><item>"
      "<field type=\"text-single\" var=\"first\"><value>Romeo</value></field><field "
      "type=\"text-single\" var=\"jid\"><value>romeo@montague.net</value></field></item></x></query>"
      "</iq>",
      // Discovery with an extension form and with items.
      "<iq xmlns=\"jabber:client\" from=\"room@conference.localhost\" id=\"d1\" type=\"result\">"
      "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"conference\" "
      "name=\"Room\" type=\"text\"></identity><feature var=\"http://jabber.org/protocol/muc\">"
      "</feature><feature var=\"muc_open\"></feature><x xmlns=\"jabber:x:data\" type=\"result\">"
      "<field type=\"hidden\" var=\"FORM_TYPE\"><value>http://jabber.org/protocol/muc#roominfo"
      "</value></field><field label=\"Number of occupants\" type=\"text-single\" "
      "var=\"muc#roominfo_occupants\"><value>1</value></field><field type=\"boolean\" "
      "var=\"muc#roomconfig_allowinvites\"><value>0</value></field></x></query></iq>",
      "<iq xmlns=\"jabber:client\" id=\"d2\" type=\"result\"><query "
      "xmlns=\"http://jabber.org/protocol/disco#items\"><item jid=\"a@conference.localhost\" "
      "name=\"A\"></item><item jid=\"b@conference.localhost\"></item></query></iq>",
      // A form in a message: a room's voice request.
      "<message xmlns=\"jabber:client\" from=\"room@chat.example\" type=\"normal\"><x "
      "xmlns=\"jabber:x:data\" type=\"form\"><title>Voice request</title><field type=\"hidden\" "
      "var=\"FORM_TYPE\"><value>http://jabber.org/protocol/muc#request</value></field><field "
      "label=\"Requested role\" type=\"list-single\" var=\"muc#role\"><value>participant</value>"
      "</field><field label=\"Grant voice?\" type=\"boolean\" var=\"muc#request_allow\"><value>"
      "false</value></field></x></message>",
  };
  // Both sides go through xmllint, which sorts attributes, puts namespace declarations first and
  // writes an empty element as a start and an end tag. What remains is a difference in content or
  // in the order of children.
  for (const char* stanza : stanzas) EXPECT_EQ(Canonical(RoundTrip(stanza)), Canonical(stanza));
}

TEST(XmppFormsTest, FormMembersAndOrder) {
  // The children come in any order and are written title, fields, items;
  // a field without type reads as text-single and is written with it.
  EXPECT_EQ(FormAgain("<x xmlns=\"jabber:x:data\" type=\"result\"><item><field var=\"a\"><value>1"
                      "</value></field></item><field var=\"f\"><desc>d</desc><required/><value>v1"
                      "</value><value>v2</value><option><value>o</value></option></field>"
                      "<title>T</title><instructions>i1</instructions><instructions>i2"
                      "</instructions></x>"),
            "<x xmlns=\"jabber:x:data\" type=\"result\"><title>T</title><instructions>i1"
            "</instructions><instructions>i2</instructions><field type=\"text-single\" var=\"f\">"
            "<desc>d</desc><required></required><value>v1</value><value>v2</value><option><value>o"
            "</value></option></field><item><field type=\"text-single\" var=\"a\"><value>1</value>"
            "</field></item></x>");
  JexXmppDataElement x;
  // Three fields cover the ways a type can arrive: missing, known and unknown. ASSERT stops the
  // test on a failed parse, because the casts below need a constructed element.
  ASSERT_TRUE(Parse(kForm,
                    "<x xmlns=\"jabber:x:data\" type=\"submit\"><field var=\"a\"/><field "
                    "type=\"boolean\" var=\"b\"/><field type=\"nonsense\" var=\"c\"/></x>",
                    &x));
  const JexXmppDataElementContent* c = FormContent(&x);
  // The form's own type sits in the attributes, reached through the element in the same way as
  // FieldAttrs does it for a field.
  EXPECT_EQ(((const JexXmppDataElementAttrs*)((const JexXmppDataElementElement*)x.object)
                 ->attributes.object)
                ->type,
            JEX_XMPPDATAELEMENTATTRSTYPE_Submit);
  // The count has to be certain before the three fields are indexed, so a wrong one ends the test
  // here.
  ASSERT_EQ(c->fields.end - c->fields.begin, 3);
  // Field a had no type attribute, and the default is already filled in by the parser, not just
  // added when the form is written.
  EXPECT_EQ(FieldAttrs(&c->fields.begin[0])->type, JEX_XMPPDATAFIELDATTRSTYPE_TextSingle);
  EXPECT_EQ(FieldAttrs(&c->fields.begin[1])->type, JEX_XMPPDATAFIELDATTRSTYPE_Boolean);
  // An unknown type text from a peer leaves the zero value, never garbage.
  EXPECT_EQ(FieldAttrs(&c->fields.begin[2])->type, 0u);
  // The presence bits tell an absent member from an empty one: this form had no title, so its bit
  // has to be clear.
  EXPECT_EQ(c->presence & JEX_XMPPDATAELEMENTCONTENT_TITLE, 0u);
  JexXmppDataElementDestruct(&x);
  // Unknown children and attributes survive.
  const std::string extra =
      "<x xmlns=\"jabber:x:data\" type=\"form\"><field type=\"text-single\" var=\"f\"><value>1"
      "</value><media "
      "xmlns=\"urn:xmpp:media-element\" height=\"80\"><uri type=\"image/png\">cid:a</uri></media>"
      "</field><page xmlns=\"http://jabber.org/protocol/xdata-layout\" label=\"P\"></page></x>";
  // The unknown media and page elements are kept as markup, and their namespace declaration may
  // come back behind the attributes. Canonical form makes that order irrelevant, while a lost
  // child or attribute would still show.
  EXPECT_EQ(Canonical(FormAgain(extra)), Canonical(extra));
}

TEST(XmppFormsTest, BuiltFormsAsTheClientBuildsThem) {
  JexXmppDataElement x;
  // The type is the one thing a form needs at construction; title, fields and reported are left
  // out of the output until they are set.
  ASSERT_NE(JexXmppDataElementConstruct(&x, JEX_XMPPDATAELEMENTATTRSTYPE_Form, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppDataElementWrite(&x, 0, o); }),
            "<x xmlns=\"jabber:x:data\" type=\"form\"></x>");
  JexXmppDataElement shared;
  // The copy shares its content with x. The setter below must therefore give x a content of its
  // own before changing it, or the title would appear in both.
  JexXmppDataElementConstructCopy(&shared, &x);
  ASSERT_NE(JexXmppDataElementSetTitleCStr(&x, "Search"), nullptr);
  // The other owner keeps the form without the title.
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppDataElementWrite(&shared, 0, o); }),
            "<x xmlns=\"jabber:x:data\" type=\"form\"></x>");
  JexXmppDataElementDestruct(&shared);

  // A constructed field starts without a type, unlike a parsed one, which gets text-single. That
  // is why the nick field is written below with no type attribute, while the hidden one, where it
  // was set, has it.
  JexXmppDataField field;
  ASSERT_NE(JexXmppDataFieldConstructDefault(&field, Heap()), nullptr);
  JexString var;
  JexStringConstructCStr(&var, "FORM_TYPE", Heap());
  ASSERT_NE(JexXmppDataFieldSetVarString(&field, &var), nullptr);
  JexStringDestruct(&var);
  ASSERT_NE(JexXmppDataFieldSetType(&field, JEX_XMPPDATAFIELDATTRSTYPE_Hidden), nullptr);
  JexVector<JexString> values;
  JexVectorStringConstructDefault(&values, Heap());
  JexVectorStringAddCStr(&values, "jabber:iq:search", false);
  ASSERT_NE(JexXmppDataFieldSetValues(&field, &values), nullptr);
  // The values stay with the field after the vector is gone, as the written FORM_TYPE value shows.
  JexVectorStringDestruct(&values);
  JexXmppDataField nick;
  ASSERT_NE(JexXmppDataFieldConstructDefault(&nick, Heap()), nullptr);
  ASSERT_NE(JexXmppDataFieldSetVarCStr(&nick, "nick"), nullptr);
  ASSERT_NE(JexXmppDataFieldSetLabelCStr(&nick, "Nick & name"), nullptr);
  // The required element has only one legal content, the empty text. Setting that text is what
  // makes the element appear; a field that never had it set is written without one.
  ASSERT_NE(JexXmppDataFieldSetRequiredCStr(&nick, ""), nullptr);
  JexVector<JexSharedPtr> fields;
  // One field is placed by the constructor and the second is appended, which fixes the order seen
  // in the output: FORM_TYPE, then nick.
  JexXmppDataFieldVectorConstructN(&fields, 1, &field, Heap());
  JexXmppDataFieldVectorPushBack(&fields, &nick);
  ASSERT_NE(JexXmppDataElementSetFields(&x, &fields), nullptr);
  JexXmppDataItem item;
  // The same field vector is used for the form and for the reported item, so both list the two
  // fields. It can be destructed below since each of them holds the fields on its own.
  ASSERT_NE(JexXmppDataItemConstruct(&item, &fields, Heap()), nullptr);
  ASSERT_NE(JexXmppDataElementSetReported(&x, &item), nullptr);
  JexXmppDataItemDestruct(&item);
  JexXmppDataFieldVectorDestruct(&fields);
  JexXmppDataFieldDestruct(&field);
  JexXmppDataFieldDestruct(&nick);
  const std::string written =
      Written([&](JexString* o) { return JexXmppDataElementWrite(&x, 0, o); });
  // Everything the form was built from is already destructed, so this text comes from what the
  // form itself owns or shares.
  EXPECT_EQ(written,
            "<x xmlns=\"jabber:x:data\" type=\"form\"><title>Search</title><field type=\"hidden\" "
            "var=\"FORM_TYPE\"><value>jabber:iq:search</value></field><field label=\"Nick &amp; "
            "name\" var=\"nick\"><required></required></field><reported><field type=\"hidden\" "
            "var=\"FORM_TYPE\"><value>jabber:iq:search</value></field><field label=\"Nick &amp; "
            "name\" var=\"nick\"><required></required></field></reported></x>");
  // The leading space belongs to the search: xmllint says "file validates" on success and "file
  // fails to validate" otherwise, and the second must not match.
  EXPECT_NE(Lint(written, "jexxmppdataforms.xsd").find(" validates"), std::string::npos);
  JexXmppDataElementDestruct(&x);
}

TEST(XmppFormsTest, DiscoveryAsTheClientBuildsIt) {
  JexXmppDiscoInfoQuery q;
  ASSERT_NE(JexXmppDiscoQueryConstructDefault(&q, Heap()), nullptr);
  // Without content the writer produces the bare element, which is the request a client sends.
  // Identities and features appear only once a content has been set.
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppDiscoInfoQueryWrite(&q, 0, o); }),
            "<query xmlns=\"http://jabber.org/protocol/disco#info\"></query>");
  JexXmppDiscoInfoIdentity id;
  ASSERT_NE(JexXmppDiscoInfoIdentityConstructCStr(&id, "conference", "text", Heap()), nullptr);
  JexXmppDiscoInfoIdentity named;
  // named begins as a copy of id and then gets a name. The expected text holds one identity
  // without a name and one with it, so the setter must not reach through to id.
  JexXmppDiscoInfoIdentityConstructCopy(&named, &id);
  ASSERT_NE(JexXmppDiscoInfoIdentitySetNameCStr(&named, "Rooms"), nullptr);
  JexXmppDiscoInfoFeature f1, f2;
  ASSERT_NE(JexXmppDiscoInfoFeatureConstructCStr(&f1, "urn:xmpp:ping", Heap()), nullptr);
  ASSERT_NE(JexXmppDiscoInfoFeatureConstructCStr(&f2, "jabber:iq:search", Heap()), nullptr);
  JexVector<JexSharedPtr> ids, features, extensions;
  JexXmppDiscoInfoIdentityVectorConstructN(&ids, 1, &id, Heap());
  JexXmppDiscoInfoIdentityVectorPushBack(&ids, &named);
  JexXmppDiscoInfoFeatureVectorConstructN(&features, 1, &f1, Heap());
  JexXmppDiscoInfoFeatureVectorPushBack(&features, &f2);
  JexSharedPtr content;
  // Identities and features travel together in one content object, while the forms are set on the
  // query separately as extensions.
  ASSERT_NE(JexXmppDiscoInfoContentConstruct(&content, &ids, &features, Heap()), nullptr);
  ASSERT_NE(JexXmppDiscoInfoQuerySetContent(&q, &content), nullptr);
  JexXmppDataElement x;
  JexXmppDataElementConstruct(&x, JEX_XMPPDATAELEMENTATTRSTYPE_Result, Heap());
  JexXmppDiscoInfoExtension ext;
  // A form is wrapped in an extension before it can go into the list. The list itself uses the
  // vector functions of the form element.
  ASSERT_NE(JexXmppDiscoInfoExtensionConstruct(&ext, &x, Heap()), nullptr);
  JexXmppDataElementVectorConstructN(&extensions, 1, &ext, Heap());
  ASSERT_NE(JexXmppDiscoInfoQuerySetExtensions(&q, &extensions), nullptr);
  const std::string written =
      Written([&](JexString* o) { return JexXmppDiscoInfoQueryWrite(&q, 0, o); });
  EXPECT_EQ(written,
            "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity "
            "category=\"conference\" type=\"text\"></identity><identity category=\"conference\" "
            "name=\"Rooms\" type=\"text\"></identity><feature var=\"urn:xmpp:ping\"></feature>"
            "<feature var=\"jabber:iq:search\"></feature><x xmlns=\"jabber:x:data\" "
            "type=\"result\"></x></query>");
  EXPECT_NE(Lint(written, "jexxmppdisco.xsd").find(" validates"), std::string::npos);
  // The loop works for handles of different types because each of them is a JexSharedPtr. A vector
  // is another type and has its own destructor, which is why the three vectors follow separately.
  for (JexSharedPtr* h : {&content, &ext, &x, &id, &named, &f1, &f2}) JexSharedPtrDestruct(h);
  JexXmppDataElementVectorDestruct(&extensions);
  JexXmppDiscoInfoIdentityVectorDestruct(&ids);
  JexXmppDiscoInfoFeatureVectorDestruct(&features);
  JexXmppDiscoInfoQueryDestruct(&q);
}

TEST(XmppFormsTest, DiscoveryRunsInAnyOrderKeepEveryElement) {
  // Features before, between and after identities and forms: every one is
  // kept, and they are written identities, features, forms.
  const Root root("query", &JexXmppDiscoInfoQueryTypeRef, "http://jabber.org/protocol/disco#info");
  JexXmppDiscoInfoQuery q;
  ASSERT_TRUE(Parse(root,
                    "<query xmlns=\"http://jabber.org/protocol/disco#info\"><feature var=\"a\"/>"
                    "<x xmlns=\"jabber:x:data\" type=\"result\"/><feature var=\"b\"/><identity "
                    "category=\"c\" type=\"t\"/><feature var=\"c\"/><identity category=\"d\" "
                    "type=\"u\"/><x xmlns=\"jabber:x:data\" type=\"form\"/></query>",
                    &q));
  // Seven children arrive mixed and are written grouped by kind, with the received order kept
  // inside each group: features a, b, c, and the result form before the form of type form.
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppDiscoInfoQueryWrite(&q, 0, o); }),
            "<query xmlns=\"http://jabber.org/protocol/disco#info\"><identity category=\"c\" "
            "type=\"t\"></identity><identity category=\"d\" type=\"u\"></identity><feature "
            "var=\"a\"></feature><feature var=\"b\"></feature><feature var=\"c\"></feature><x "
            "xmlns=\"jabber:x:data\" type=\"result\"></x><x xmlns=\"jabber:x:data\" "
            "type=\"form\"></x></query>");
  JexXmppDiscoInfoQueryDestruct(&q);
}

TEST(XmppFormsTest, SearchAndResultSetAsTheClientBuildsThem) {
  // A query without any choice is valid and asks the service for its fields, so it has to be
  // written as a bare element.
  JexXmppSearchQuery empty;
  ASSERT_NE(JexXmppSearchQueryConstructDefault(&empty, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppSearchQueryWrite(&empty, 0, o); }),
            "<query xmlns=\"jabber:iq:search\"></query>");
  JexXmppSearchQueryDestruct(&empty);

  JexXmppSearchQueryChoice choice;
  ASSERT_NE(JexXmppSearchQueryChoiceConstructFields(&choice, Heap()), nullptr);
  JexXmppSearchQuery q, other;
  // Both queries are built from the one choice while it is still empty, so all three share its
  // content at this point.
  ASSERT_NE(JexXmppSearchQueryConstructWithChoice(&q, &choice, Heap()), nullptr);
  ASSERT_NE(JexXmppSearchQueryConstructWithChoice(&other, &choice, Heap()), nullptr);
  // Setting a field through the shared choice copies it first: the queries
  // built from it keep what they had.
  ASSERT_NE(JexXmppSearchQueryChoiceSetLast(&choice, "Capulet"), nullptr);
  // This text needs escaping: it is written as Jul&lt;i> further down, where only the opening
  // bracket is replaced.
  ASSERT_NE(JexXmppSearchQueryChoiceSetNick(&choice, "Jul<i>"), nullptr);
  // other was built before the fields were set and must still be empty; a setter that wrote into
  // the shared content would make Capulet appear here.
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppSearchQueryWrite(&other, 0, o); }),
            "<query xmlns=\"jabber:iq:search\"></query>");
  JexXmppSearchQueryDestruct(&other);
  JexXmppSearchQueryDestruct(&q);
  // q held the choice as it was before the setters ran, so it is destructed and built again to
  // pick up last and nick. Constructing over the old one without destructing it would leak its
  // content.
  ASSERT_NE(JexXmppSearchQueryConstructWithChoice(&q, &choice, Heap()), nullptr);
  JexXmppResultSetManagementSet set;
  ASSERT_NE(JexXmppResultSetManagementSetConstructDefault(&set, Heap()), nullptr);
  // Neither max nor index has been set, and neither may be written as 0; the numbers are optional
  // and appear only after their setters ran.
  EXPECT_EQ(
      Written([&](JexString* o) { return JexXmppResultSetManagementSetWrite(&set, 0, o); }),
      "<set xmlns=\"http://jabber.org/protocol/rsm\"></set>");
  // The setters run max first, yet index is written first: the writer fixes the order of the
  // elements, not the order of the calls.
  ASSERT_NE(JexXmppResultSetManagementSetSetMax(&set, 20), nullptr);
  ASSERT_NE(JexXmppResultSetManagementSetSetIndex(&set, 40), nullptr);
  ASSERT_NE(JexXmppSearchQuerySetSet(&q, &set), nullptr);
  const std::string written =
      Written([&](JexString* o) { return JexXmppSearchQueryWrite(&q, 0, o); });
  EXPECT_EQ(written,
            "<query xmlns=\"jabber:iq:search\"><last>Capulet</last><nick>Jul&lt;i></nick><set "
            "xmlns=\"http://jabber.org/protocol/rsm\"><index>40</index><max>20</max></set>"
            "</query>");
  // The schema check covers the nested result set as well, which belongs to another namespace than
  // the query around it.
  EXPECT_NE(Lint(written, "jexxmppsearch.xsd").find(" validates"), std::string::npos);
  JexXmppResultSetManagementSetDestruct(&set);
  JexXmppSearchQueryDestruct(&q);
  JexSharedPtrDestruct(&choice);

  // A choice holding result items takes no fields.
  const Root root("query", &JexXmppSearchQueryTypeRef, "jabber:iq:search");
  JexXmppSearchQuery items;
  ASSERT_TRUE(Parse(root,
                    "<query xmlns=\"jabber:iq:search\"><item jid=\"a@b\"><email>e</email>"
                    "<first>f</first></item></query>",
                    &items));
  // held starts from the query's own handle and takes no part in the ownership here: items remains
  // responsible, so held is not destructed at the end.
  JexXmppSearchQueryChoice held = ((const JexXmppSearchQueryElement*)items.object)->content;
  // The choice holds either fields or items. The setter answers the wrong kind with null, and the
  // text written next shows that the items were left as they were, with first before email
  // although they were read the other way round.
  EXPECT_EQ(JexXmppSearchQueryChoiceSetFirst(&held, "x"), nullptr);
  EXPECT_EQ(Written([&](JexString* o) { return JexXmppSearchQueryWrite(&items, 0, o); }),
            "<query xmlns=\"jabber:iq:search\"><item jid=\"a@b\"><first>f</first><email>e</email>"
            "</item></query>");
  JexXmppSearchQueryDestruct(&items);

  // A parsed set with only a count.
  const Root rsm("set", &JexXmppResultSetManagementSetTypeRef, "http://jabber.org/protocol/rsm");
  JexXmppResultSetManagementSet counted;
  ASSERT_TRUE(
      Parse(rsm, "<set xmlns=\"http://jabber.org/protocol/rsm\"><count>7</count></set>", &counted));
  const JexXmppResultSetManagementSetContent* c =
      (const JexXmppResultSetManagementSetContent*)((const JexXmppResultSetManagementSetElement*)
                                                        counted.object)
          ->content.object;
  // Equality, and not a test of the one bit, also proves that no other member was marked as
  // present.
  EXPECT_EQ(c->presence, JEX_XMPPRESULTSETMANAGEMENTSETCONTENT_COUNT);
  EXPECT_EQ(c->count, 7);
  JexXmppResultSetManagementSetDestruct(&counted);
}

TEST(XmppFormsTest, ParseUnwindsAtEveryAllocation) {
  // The text touches many paths that allocate: a title, a reported row, an item with a value and
  // an option, and an unknown element that has to be kept as markup. Dropping one of these would
  // leave its unwinding untested.
  const std::string text =
      "<x xmlns=\"jabber:x:data\" type=\"result\"><title>t</title><reported><field var=\"a\">"
      "</field></reported><item><field var=\"a\"><value>1</value><option label=\"l\"><value>o"
      "</value></option></field></item><unknown xmlns=\"urn:u\"><k/></unknown></x>";
  JexTestForEachAllocationFailure([&](JexAllocator* a) {
    // JexXsdParse is called directly, because the allocator under test has to be passed in. The
    // result is a pointer to an allocated value, or null when the parse failed, and in that case
    // there is nothing left for the caller to release.
    JexSharedPtr* value = (JexSharedPtr*)JexXsdParse(text.data(), text.size(), kForm.list, a);
    if (value == nullptr) return false;
    bool ok = value->object != nullptr;
    // The value is given back to the same allocator that made it. The object was looked at one
    // line earlier, as it may not be touched after this.
    kForm.particle.destroy(value, a);
    return ok;
  });
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppSearchQueryChoice choice;
    if (JexXmppSearchQueryChoiceConstructFields(&choice, a) == nullptr) return false;
    JexXmppSearchQuery q;
    // The && keeps the order: q is constructed only after the field could be set, so ok is true
    // exactly when q exists.
    bool ok = JexXmppSearchQueryChoiceSetFirst(&choice, "f") != nullptr &&
              JexXmppSearchQueryConstructWithChoice(&q, &choice, a) != nullptr;
    // A failed step leaves q unconstructed, and destructing it then would read uninitialised
    // memory. The choice, in contrast, exists on both paths and is always destructed below.
    if (ok) JexXmppSearchQueryDestruct(&q);
    JexSharedPtrDestruct(&choice);
    return ok;
  });
}

}  // namespace

}  // namespace xmppforms_test
