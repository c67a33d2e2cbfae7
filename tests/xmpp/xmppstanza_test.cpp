// The stanzas' members under the client's model: an iq's payload set before
// its error, a message's plain children and extensions replaced each in
// their place, the other children kept; shared stanzas copied on write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppmucowner_gen.h"
#include "jex/xmpp/plugin/jexxmppsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppstanza_test {

namespace {

// Owns the handles a test builds; every one is released at the end.
struct Handles {
  // The array has a fixed size, so pointers from Next() stay valid while more handles are taken.
  // Next() does not check the bound: a test may take at most 12, and the largest user here,
  // MessageListsReplaced, takes ten.
  JexSharedPtr h[12];
  int n = 0;
  // Each handle is default constructed before it is given out. The destructor can therefore
  // release it even when the constructor meant to fill it failed or was skipped by an earlier
  // failure.
  JexSharedPtr* Next() {
    JexSharedPtrConstructDefault(&h[n]);
    return &h[n++];
  }
  // Runs on each return path of a builder, so the early "return false" lines need no release code
  // of their own. Only the n handles given out are touched; the rest of the array was not
  // constructed.
  ~Handles() {
    for (int i = 0; i < n; ++i) JexSharedPtrDestruct(&h[i]);
  }
};

// Builds the vector from the half-open range [first, first + n), so n must not exceed the handles
// that first points to. Returns false when the construction gives null.
bool MakeVector(JexVector<JexSharedPtr>* v, const JexSharedPtr* first, size_t n, JexAllocator* a) {
  return JexVectorSharedVoidPtrConstructRange(v, first, first + n, a) != nullptr;
}

// An iq "get" with a ping and an error; then its payload set to a room's
// unique name: the payload comes first, the error stays.
bool IqPayloadReplaced(JexAllocator* a, std::string* before, std::string* after) {
  // Declared first, so it is destroyed last, after the locals that follow it.
  Handles k;
  JexSharedPtr* iq = k.Next();
  JexSharedPtr* empty = k.Next();
  JexSharedPtr* error = k.Next();
  // The calls in a braced list run from left to right, so items[0] to items[2] take consecutive
  // handles in the order the indexes are used below.
  JexSharedPtr* items[3] = {k.Next(), k.Next(), k.Next()};  // error, ping, unique
  JexSharedPtr* shared = k.Next();
  JexVector<JexSharedPtr> list;
  // Constructed outside the chain below, so the list can be destroyed whichever step fails.
  JexVectorSharedVoidPtrConstructDefault(&list, a);
  // The chain stops at the first failure, so no constructor is given a handle whose own
  // construction failed. The list gets the ping before the error, and that is the order in which
  // the first text shows them.
  bool ok = JexXmppIqConstructCStr(iq, "q1", JEX_XMPPIQATTRSTYPE_Get, a) != nullptr &&
            JexXmppEmptyConstruct(empty, a) != nullptr &&
            JexXmppStanzaErrorConstructDefault(error, a) != nullptr &&
            JexXmppIqPayloadConstructError(items[0], error, a) != nullptr &&
            JexXmppIqPayloadConstructPing(items[1], empty, a) != nullptr &&
            JexXmppIqPayloadConstructUniqueCStr(items[2], "room-7", a) != nullptr &&
            JexVectorSharedVoidPtrPushBack(&list, items[1]) &&
            JexVectorSharedVoidPtrPushBack(&list, items[0]) &&
            JexXmppIqSetItems(iq, &list) != nullptr;
  // Released before the result is looked at, so success and failure share one release. The iq is
  // still written afterwards, so it must not depend on this list staying alive.
  JexVectorSharedVoidPtrDestruct(&list);
  if (!ok) return false;
  // A second handle to the same iq makes the element shared. The next call must then give iq a
  // copy of its own instead of changing what this handle sees.
  JexSharedPtrAssign(shared, iq);
  // The result points to the stored payload, or is null when the call failed. A null ends the run
  // with false, and k releases what was built.
  JexXmppIqPayload* stored = JexXmppIqSetPayload(iq, items[2]);
  if (stored == nullptr) return false;
  EXPECT_EQ(JexXmppIqPayloadGetKind(stored), JEX_XMPPIQPAYLOAD_UNIQUE);
  JexString out;
  JexStringConstructDefault(&out, a);
  // Written after the change on purpose: an element altered in place would show "unique" here too,
  // and the test's first comparison would fail.
  bool written = JexXmppIqWriteClient(shared, 0, &out);
  if (written) before->assign(out.text, out.length);
  // The same string is used for the second text; without the clear, the new text would follow the
  // old one.
  JexStringClear(&out);
  // Keeps an earlier false, so one failed write is enough to make the whole run fail. The string
  // is destroyed in either case.
  written = written && JexXmppIqWriteClient(iq, 0, &out);
  if (written) after->assign(out.text, out.length);
  JexStringDestruct(&out);
  return written;
}

TEST(XmppStanzaTest, IqPayloadSetBeforeError) {
  std::string before, after;
  // The run on the ordinary heap settles the expected texts. It comes first because the runs under
  // allocation failures below look only at the returned bool.
  ASSERT_TRUE(IqPayloadReplaced(Heap(), &before, &after));
  EXPECT_EQ(before,
            "<iq xmlns=\"jabber:client\" id=\"q1\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\">"
            "</ping><error type=\"auth\"></error></iq>");
  // The ping is gone and "unique" stands in its place ahead of the error. The error was default
  // constructed, and its type is written as "auth".
  EXPECT_EQ(
      after,
      "<iq xmlns=\"jabber:client\" id=\"q1\" type=\"get\"><unique "
      "xmlns=\"http://jabber.org/protocol/muc#unique\">room-7</unique><error type=\"auth\"></error></iq>");
  // The body must return false when a step could not allocate, and must leave nothing allocated
  // behind on any path. That is why the builder checks each result and releases its lists before
  // returning.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string b, c;
    return IqPayloadReplaced(a, &b, &c);
  });
}

TEST(XmppStanzaTest, IqPayloadRefusesErrorAndNone) {
  // These objects are not held by Handles, so the test destroys each of them itself at the end.
  JexXmppIq iq;
  ASSERT_NE(JexXmppIqConstructCStr(&iq, "q2", JEX_XMPPIQATTRSTYPE_Set, Heap()), nullptr);
  JexXmppIqPayload none, error;
  JexSharedPtr e;
  ASSERT_NE(JexXmppIqPayloadConstruct(&none, Heap()), nullptr);
  ASSERT_NE(JexXmppStanzaErrorConstructDefault(&e, Heap()), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructError(&error, &e, Heap()), nullptr);
  // Three refusals, each answered with null: a payload without a kind, an error payload, which
  // this setter does not take, and a missing iq.
  EXPECT_EQ(JexXmppIqSetPayload(&iq, &none), nullptr);
  EXPECT_EQ(JexXmppIqSetPayload(&iq, &error), nullptr);
  EXPECT_EQ(JexXmppIqSetPayload(nullptr, &error), nullptr);
  // Checks that the refused calls left no trace: the iq is still written with no child between its
  // tags.
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppIqWriteClient(&iq, 0, out); }),
            "<iq xmlns=\"jabber:client\" id=\"q2\" type=\"set\"></iq>");
  // Payloads are plain shared handles and are released as such, while the iq has a destruct
  // function of its own.
  JexSharedPtrDestruct(&error);
  JexSharedPtrDestruct(&none);
  JexSharedPtrDestruct(&e);
  JexXmppIqDestruct(&iq);
}

// A message of an error, a delay and "active" (in that order): its plain
// children replaced by "composing" and "active", then its extensions by
// addresses; written plain children, extensions, error.
bool MessageListsReplaced(JexAllocator* a, std::string* text) {
  Handles k;
  JexSharedPtr* message = k.Next();
  JexSharedPtr* empty = k.Next();
  JexSharedPtr* error = k.Next();
  JexSharedPtr* delay = k.Next();
  JexSharedPtr* addresses = k.Next();
  JexSharedPtr* items[5] = {k.Next(), k.Next(), k.Next(), k.Next(), k.Next()};
  // The first vector holds the message's starting children, and the other two hold the
  // replacements for its two kinds of children. They need to be three lists because each setter
  // takes only entries of its own kind.
  JexVector<JexSharedPtr> first, elements, extensions;
  // All three are constructed before the chain starts, since all three are destroyed after it even
  // if it stopped at its first step.
  JexVectorSharedVoidPtrConstructDefault(&first, a);
  JexVectorSharedVoidPtrConstructDefault(&elements, a);
  JexVectorSharedVoidPtrConstructDefault(&extensions, a);
  // items: composing, delay, error, addresses, active
  bool ok = JexXmppMessageConstructDefault(message, a) != nullptr &&
            JexXmppEmptyConstruct(empty, a) != nullptr &&
            JexXmppStanzaErrorConstructDefault(error, a) != nullptr &&
            JexXmppDelayElementConstructCStr(delay, "2026-01-02T03:04:05Z", a) != nullptr &&
            JexXmppAddressesConstructDefault(addresses, a) != nullptr &&
            JexXmppMessageItemConstructComposing(items[0], empty, a) != nullptr &&
            JexXmppMessageItemConstructDelay(items[1], delay, a) != nullptr &&
            JexXmppMessageItemConstructError(items[2], error, a) != nullptr &&
            JexXmppMessageItemConstructAddresses(items[3], addresses, a) != nullptr &&
            JexXmppMessageItemConstructActive(items[4], empty, a) != nullptr &&
            JexVectorSharedVoidPtrPushBack(&first, items[2]) &&
            JexVectorSharedVoidPtrPushBack(&first, items[1]) &&
            JexVectorSharedVoidPtrPushBack(&first, items[4]) &&
            JexXmppMessageSetItems(message, &first) != nullptr &&
            JexVectorSharedVoidPtrPushBack(&elements, items[0]) &&
            JexVectorSharedVoidPtrPushBack(&elements, items[4]) &&
            JexVectorSharedVoidPtrPushBack(&extensions, items[3]) &&
            JexXmppMessageSetElements(message, &elements) != nullptr &&
            JexXmppMessageSetExtensions(message, &extensions) != nullptr;
  // The message is written only after its source lists are gone, which also shows that it does not
  // lean on them.
  JexVectorSharedVoidPtrDestruct(&first);
  JexVectorSharedVoidPtrDestruct(&elements);
  JexVectorSharedVoidPtrDestruct(&extensions);
  if (!ok) return false;
  JexString out;
  JexStringConstructDefault(&out, a);
  // Trace: the children start as error, delay, active. Setting the elements swaps active for
  // composing and active; setting the extensions swaps delay for addresses. The error belongs to
  // neither list, so it stays and is written last.
  bool written = JexXmppMessageWriteClient(message, 0, &out);
  // Copies by length while the buffer is still alive; the string is destroyed on the next line.
  if (written) text->assign(out.text, out.length);
  JexStringDestruct(&out);
  return written;
}

TEST(XmppStanzaTest, MessageListsReplacedInTheirPlaces) {
  std::string text;
  ASSERT_TRUE(MessageListsReplaced(Heap(), &text));
  // The delay must be absent here, and "active" must appear once although it was in both the
  // starting list and the replacement.
  EXPECT_EQ(
      text,
      "<message xmlns=\"jabber:client\"><composing "
      "xmlns=\"http://jabber.org/protocol/chatstates\"></composing><active "
      "xmlns=\"http://jabber.org/protocol/chatstates\"></active><addresses "
      "xmlns=\"http://jabber.org/protocol/address\"></addresses><error type=\"auth\"></error></message>");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string t;
    return MessageListsReplaced(a, &t);
  });
}

TEST(XmppStanzaTest, MessageListRefusesEntriesOfAnotherList) {
  JexXmppMessage message;
  ASSERT_NE(JexXmppMessageConstructDefault(&message, Heap()), nullptr);
  JexSharedPtr delay, item;
  ASSERT_NE(JexXmppDelayElementConstructCStr(&delay, "2026-01-02T03:04:05Z", Heap()), nullptr);
  ASSERT_NE(JexXmppMessageItemConstructDelay(&item, &delay, Heap()), nullptr);
  JexVector<JexSharedPtr> list;
  // A list with one delay, which counts as an extension. The same list is offered to both setters,
  // so only the kind of its entry can explain the different answers.
  ASSERT_TRUE(MakeVector(&list, &item, 1, Heap()));
  EXPECT_EQ(JexXmppMessageSetElements(&message, &list), nullptr);
  EXPECT_NE(JexXmppMessageSetExtensions(&message, &list), nullptr);
  // This predicate tells plain children from the others. A photo is a plain child, the room user
  // element is not, and "none" is not one either, so false alone does not mean that an item is an
  // extension.
  EXPECT_TRUE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_PHOTO));
  EXPECT_FALSE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_MUCUSER));
  EXPECT_FALSE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_NONE));
  JexVectorSharedVoidPtrDestruct(&list);
  JexSharedPtrDestruct(&item);
  JexSharedPtrDestruct(&delay);
  JexXmppMessageDestruct(&message);
}

}  // namespace

namespace {

// What the callback below takes out of the parsed iq. The zeros remain when it stops early, for
// example at another kind of payload, so a form that was not recognised shows as wrong counts.
struct Owner {
  std::vector<std::string> written;
  uint32_t choice = 0;
  size_t values = 0, options = 0, kept = 0;
};

// Parser callback; user is the Owner given when the parser was constructed. It copies out text and
// counts and keeps no handle, so its results can be read after the parser is destroyed.
void CollectOwner(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Owner* o = (Owner*)user;
  if (std::string(name) != "iq") return;
  // Written before the payload is examined, so the text is recorded even when one of the checks
  // below returns early.
  o->written.push_back(Written([&](JexString* out) { return JexXmppIqWriteClient(h, 0, out); }));
  const JexXmppIqElement* iq = (const JexXmppIqElement*)h->object;
  // Looks at the first payload only and does not test for an empty list, so the iq fed to this
  // callback must carry a payload.
  const JexXmppIqPayloadRecord* p = (const JexXmppIqPayloadRecord*)iq->items.begin->object;
  if (p->kind != JEX_XMPPIQPAYLOAD_MUCOWNERQUERY) return;
  // An element's object holds a handle to its attributes and another to its content, so each level
  // down takes two steps: from handle to element, then from its content handle to the content.
  auto* q = (const JexXmppMucOwnerQueryContent*)((const JexXmppMucOwnerQueryElement*)
                                                     p->mucOwnerQuery.object)
                ->content.object;
  auto* c = (const JexXmppMucOwnerChoiceRecord*)q->choice.object;
  o->choice = c->kind;
  // The x handle is followed only when the kind says that the choice is a data form.
  if (c->kind != JEX_XMPPMUCOWNERCHOICE_X) return;
  auto* form = (const JexXmppDataElementContent*)((const JexXmppDataElementElement*)c->x.object)
                   ->content.object;
  // Only the form's first field is counted; the form in the test has just one.
  auto* field =
      (const JexXmppDataFieldContent*)((const JexXmppDataFieldElement*)form->fields.begin->object)
          ->content.object;
  // The lists are begin and end pointers, so their difference is the number of entries.
  o->values = (size_t)(field->values.end - field->values.begin);
  o->options = (size_t)(field->options.end - field->options.begin);
  // Children for which the field has no member of its own are kept in this list; in the test that
  // is the validate element.
  o->kept = (size_t)(field->unparsedElements.end - field->unparsedElements.begin);
}

// A room's configuration form as servers send it (a field's options before
// its value, a validation element, "required" last) reads into a data form
// (owner choice 1) and is written back in the form order.
TEST(XmppStanzaTest, RoomConfigurationFormReadInAnyFieldOrder) {
  // Head and tail are used in both the received and the expected text, so their attributes must
  // stand in the order in which the writer puts them: label, type, var.
  const std::string head =
      "<iq xmlns=\"jabber:client\" id=\"c1\" type=\"result\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#owner\"><x xmlns=\"jabber:x:data\" type=\"form\">"
      "<field label=\"Max\" type=\"list-single\" var=\"muc#roomconfig_maxusers\">";
  const std::string tail = "</field></x></query></iq>";
  const std::string desc = "<desc>Most occupants</desc>";
  const std::string validate =
      "<validate datatype=\"xs:integer\" xmlns=\"http://jabber.org/protocol/xdata-validate\">"
      "</validate>";
  const std::string options =
      "<option label=\"10\"><value>10</value></option><option label=\"20\"><value>20</value>"
      "</option>";
  const std::string value = "<value>20</value>";
  // Spelled with a start and an end tag because the writer gives empty elements that way; the
  // short form would not match the written text.
  const std::string required = "<required></required>";
  const std::string received = head + desc + validate + options + value + required + tail;
  Owner o;
  JexXmppStreamParser p;
  // The parser is given the address of o for its callback, so o is declared before it and outlives
  // it.
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &CollectOwner, &o, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, received.data(), received.size()));
  JexXmppStreamParserDestruct(&p);
  // An assertion that ends the test, because written[0] is read below and would not exist if the
  // iq had been dropped.
  ASSERT_EQ(o.written.size(), 1u);
  EXPECT_EQ(o.choice, 1u);
  EXPECT_EQ(o.values, 1u);
  EXPECT_EQ(o.options, 2u);
  EXPECT_EQ(o.kept, 1u);
  // Received as desc, validate, options, value, required; written as desc, required, value,
  // options, validate. The two options keep their order between themselves, and the validate
  // element, kept unparsed, comes last.
  EXPECT_EQ(o.written[0], head + desc + required + value + options + validate + tail);
}

// The client's submitted configuration: a data form as the owner choice.
bool SubmitForm(JexAllocator* a, std::string* text) {
  Handles k;
  JexSharedPtr* form = k.Next();
  JexSharedPtr* field = k.Next();
  JexSharedPtr* choice = k.Next();
  JexSharedPtr* query = k.Next();
  JexVector<JexString> values;
  // Both vectors are constructed before any step that can fail, so their release further down
  // holds for each outcome.
  JexVectorStringConstructDefault(&values, a);
  JexVector<JexSharedPtr> fields;
  JexVectorSharedVoidPtrConstructDefault(&fields, a);
  JexString one;
  bool ok = JexStringConstructCStr(&one, "1", a) != nullptr;
  ok = ok && JexVectorStringPushBack(&values, &one);
  if (ok || one.text != nullptr) JexStringDestruct(&one);
  // Built from the inside out: values into the field, the field into the list, the list into the
  // form, the form into the choice, the choice into the query. Each setter needs its argument
  // finished, so the order cannot be changed freely.
  ok = ok && JexXmppDataElementConstruct(form, JEX_XMPPDATAELEMENTATTRSTYPE_Submit, a) != nullptr &&
       JexXmppDataFieldConstruct(field, a) != nullptr &&
       JexXmppDataFieldSetVarCStr(field, "muc#roomconfig_persistentroom") != nullptr &&
       JexXmppDataFieldSetValues(field, &values) != nullptr &&
       JexVectorSharedVoidPtrPushBack(&fields, field) &&
       JexXmppDataElementSetFields(form, &fields) != nullptr &&
       JexXmppMucOwnerQueryChoiceConstructX(choice, form, a) != nullptr &&
       JexXmppMucOwnerQueryConstruct(query, a) != nullptr &&
       JexXmppMucOwnerQuerySetChoice(query, choice) != nullptr;
  JexVectorSharedVoidPtrDestruct(&fields);
  JexVectorStringDestruct(&values);
  if (!ok) return false;
  // Reached only when all steps succeeded, so a run with a failed allocation does not report a
  // false mismatch here.
  EXPECT_EQ(JexXmppMucOwnerChoiceGetKind(choice), JEX_XMPPMUCOWNERCHOICE_X);
  JexString out;
  JexStringConstructDefault(&out, a);
  // Writes the query alone, with no iq around it, which is why the expected text starts at the
  // query element.
  bool written = JexXmppMucOwnerQueryWrite(query, 0, &out);
  if (written) text->assign(out.text, out.length);
  JexStringDestruct(&out);
  return written;
}

TEST(XmppStanzaTest, RoomConfigurationSubmittedAsDataForm) {
  std::string text;
  ASSERT_TRUE(SubmitForm(Heap(), &text));
  // No type was set on the field, so it carries only its var; the type "submit" belongs to the
  // form.
  EXPECT_EQ(text,
            "<query xmlns=\"http://jabber.org/protocol/muc#owner\"><x xmlns=\"jabber:x:data\" "
            "type=\"submit\"><field var=\"muc#roomconfig_persistentroom\"><value>1</value>"
            "</field></x></query>");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string t;
    return SubmitForm(a, &t);
  });
}

}  // namespace

namespace {

TEST(XmppStanzaTest, LanguageTypeHasOneValue) {
  // Starts at a value that is not the enum's, so a failed conversion that wrote to its output
  // would be noticed.
  JexXmlNamespaceLangType lang = 7;
  EXPECT_FALSE(JexXmlNamespaceLangTypeFromString(&lang, "de"));
  // The match is case sensitive: "EN" is refused, though "en" is accepted below.
  EXPECT_FALSE(JexXmlNamespaceLangTypeFromString(&lang, "EN"));
  EXPECT_FALSE(JexXmlNamespaceLangTypeFromString(&lang, nullptr));
  EXPECT_EQ(lang, 7u);  // unchanged
  EXPECT_TRUE(JexXmlNamespaceLangTypeFromString(&lang, "en"));
  EXPECT_EQ(lang, JEX_XMLNAMESPACELANGTYPE_En);
  EXPECT_STREQ(JexXmlNamespaceLangTypeToString(0), "en");
  // A number outside the type also gives "en", so the result of this function does not tell
  // whether its input was valid.
  EXPECT_STREQ(JexXmlNamespaceLangTypeToString(9), "en");
}

}  // namespace

namespace {

// A stream child's number within its published group.
TEST(XmppStanzaTest, StreamChildrenNumberedInTheirGroups) {
  // The constructors share one signature, so a table can hold them and one loop can test them all.
  typedef JexXmppStreamsMessageChild* (*Make)(JexXmppStreamsMessageChild*, const JexSharedPtr*,
                                              JexAllocator*);
  struct Case {
    Make make;
    // The child's expected number in each of three groups, 0 meaning that it is not in that group.
    // Abort, for instance, is 0, 2, 0: the second of its group and absent from the other two. No
    // row has more than one number above zero.
    uint32_t tls, sasl, stanza;
  } cases[] = {
      {&JexXmppStreamsMessageChildConstructFeatures, 0, 0, 0},
      {&JexXmppStreamsMessageChildConstructStarttls, 1, 0, 0},
      {&JexXmppStreamsMessageChildConstructProceed, 2, 0, 0},
      {&JexXmppStreamsMessageChildConstructTlsFailure, 3, 0, 0},
      {&JexXmppStreamsMessageChildConstructMechanisms, 0, 1, 0},
      {&JexXmppStreamsMessageChildConstructAbort, 0, 2, 0},
      {&JexXmppStreamsMessageChildConstructAuth, 0, 3, 0},
      {&JexXmppStreamsMessageChildConstructChallenge, 0, 4, 0},
      {&JexXmppStreamsMessageChildConstructResponse, 0, 5, 0},
      {&JexXmppStreamsMessageChildConstructSuccess, 0, 6, 0},
      {&JexXmppStreamsMessageChildConstructSaslFailure, 0, 7, 0},
      {&JexXmppStreamsMessageChildConstructHandshake, 0, 0, 0},
      {&JexXmppStreamsMessageChildConstructMessage, 0, 0, 1},
      {&JexXmppStreamsMessageChildConstructPresence, 0, 0, 2},
      {&JexXmppStreamsMessageChildConstructIq, 0, 0, 3},
      {&JexXmppStreamsMessageChildConstructError, 0, 0, 0},
  };
  // An empty handle is enough as the value: the numbers depend on the child's kind, which the
  // chosen constructor sets.
  JexSharedPtr value;
  JexSharedPtrConstructDefault(&value);
  for (const Case& c : cases) {
    JexXmppStreamsMessageChild child;
    ASSERT_NE(c.make(&child, &value, Heap()), nullptr);
    // Added to the failure messages, as the loop's line number alone would not tell which row
    // failed.
    const char* name =
        JexXmppStreamsMessageChildKindToString(JexXmppStreamsMessageChildGetKind(&child));
    EXPECT_EQ(JexXmppStreamsTlsChoiceGetSelector(&child), c.tls) << name;
    EXPECT_EQ(JexXmppStreamsSaslChoiceGetSelector(&child), c.sasl) << name;
    EXPECT_EQ(JexXmppStreamsStanzaGetSelector(&child), c.stanza) << name;
    JexSharedPtrDestruct(&child);
  }
  // A child that was never given a kind counts as outside the group and gives 0, not an error.
  JexXmppStreamsMessageChild none;
  JexSharedPtrConstructDefault(&none);
  EXPECT_EQ(JexXmppStreamsStanzaGetSelector(&none), 0u);
}

// Every element the reader gives has its attributes record, also one that
// came with no attribute at all, so that the handlers that read a peer's
// records may take it without a check: an element that lacks a required
// attribute drops its stanza instead (the search item without its jid).
struct AttributeRecords {
  // Counts the callback's calls, whatever the stanza's name, so a dropped stanza leaves it at 0.
  int stanzas = 0;
  int checked = 0;
  std::vector<std::string> missing;
  // Reads each element through the stanza error's element type, whatever its real type. This needs
  // the attributes handle to sit at the same place in all the element types passed here. A null
  // pointer or an empty handle is listed as missing too.
  void Check(const char* what, const JexSharedPtr* element) {
    ++checked;
    const auto* e = element != nullptr ? (const JexXmppStanzaErrorElement*)element->object : nullptr;
    if (e == nullptr || e->attributes.object == nullptr) missing.push_back(what);
  }
};

void CollectAttributeRecords(void* user, const char* name, const char*, const JexSharedPtr* h) {
  AttributeRecords* r = (AttributeRecords*)user;
  ++r->stanzas;
  const std::string n = name;
  if (n == "iq") {
    const JexXmppIqElement* iq = (const JexXmppIqElement*)h->object;
    r->Check("iq", h);
    // Walks all payloads, since an error may follow another payload. Only errors and search
    // queries are looked at further.
    for (const JexSharedPtr* it = iq->items.begin; it != iq->items.end; ++it) {
      const JexXmppIqPayloadRecord* p = (const JexXmppIqPayloadRecord*)it->object;
      if (p->kind == JEX_XMPPIQPAYLOAD_ERROR) r->Check("iq error", &p->error);
      if (p->kind != JEX_XMPPIQPAYLOAD_SEARCHQUERY) continue;
      r->Check("search query", &p->searchQuery);
      const auto* q = (const JexXmppSearchQueryContent*)((const JexXmppSearchQueryElement*)
                                                             p->searchQuery.object)->content.object;
      // Each search item counts as one check. A result with a query of two items gives four: the
      // iq, the query and both items.
      for (const JexSharedPtr* i = q->items.begin; i != q->items.end; ++i) r->Check("search item", i);
    }
  } else if (n == "message") {
    const JexXmppMessageElement* m = (const JexXmppMessageElement*)h->object;
    r->Check("message", h);
    for (const JexSharedPtr* it = m->items.begin; it != m->items.end; ++it) {
      const JexXmppMessageItemRecord* i = (const JexXmppMessageItemRecord*)it->object;
      if (i->kind == JEX_XMPPMESSAGEITEM_ERROR) r->Check("message error", &i->error);
    }
  } else if (n == "presence") {
    const JexXmppPresenceElement* p = (const JexXmppPresenceElement*)h->object;
    r->Check("presence", h);
    for (const JexSharedPtr* it = p->items.begin; it != p->items.end; ++it) {
      const JexXmppPresenceChildRecord* c = (const JexXmppPresenceChildRecord*)it->object;
      if (c->kind == JEX_XMPPPRESENCECHILD_ERROR) r->Check("presence error", &c->error);
    }
  }
}

TEST(XmppStanzaTest, ElementsReadWithoutAttributesStillHaveTheirAttributeRecords) {
  struct Row {
    const char* text;
    int stanzas;  // stanzas read (0: dropped)
    int checked;  // records looked at
  };
  const Row rows[] = {
      {"<message xmlns=\"jabber:client\"/>", 1, 1},
      {"<presence xmlns=\"jabber:client\"/>", 1, 1},
      {"<iq xmlns=\"jabber:client\" id=\"a\" type=\"result\"/>", 1, 1},
      {"<iq xmlns=\"jabber:client\" id=\"a\" type=\"result\"><query xmlns=\"jabber:iq:search\"/></iq>",
       1, 2},
      {"<iq xmlns=\"jabber:client\" id=\"a\" type=\"result\"><query xmlns=\"jabber:iq:search\">"
       "<item jid=\"a@b\"/><item jid=\"c@d\"><first>C</first></item></query></iq>",
       1, 4},
      {"<iq xmlns=\"jabber:client\" id=\"a\" type=\"error\"><error type=\"cancel\"/></iq>", 1, 2},
      {"<message xmlns=\"jabber:client\"><error type=\"cancel\"><service-unavailable "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></message>",
       1, 2},
      {"<presence xmlns=\"jabber:client\"><error type=\"auth\"/></presence>", 1, 2},
      // A required attribute missing: the stanza is dropped, not given
      // with a record that lacks it.
      {"<iq xmlns=\"jabber:client\"/>", 0, 0},
      {"<iq xmlns=\"jabber:client\" id=\"a\" type=\"result\"><query xmlns=\"jabber:iq:search\">"
       "<item/></query></iq>",
       0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // New counters and a new parser for each row, so a dropped stanza cannot affect the rows after
    // it.
    AttributeRecords r;
    JexXmppStreamParser p;
    ASSERT_NE(JexXmppStreamParserConstruct(&p, &CollectAttributeRecords, &r, Heap()), nullptr);
    // The return value is not used; a row is judged by what reached the callback.
    JexXmppStreamParserFeed(&p, row.text, strlen(row.text));
    JexXmppStreamParserDestruct(&p);
    EXPECT_EQ(r.stanzas, row.stanzas);
    // Without this count the next check could pass merely because a nested element was not
    // reached.
    EXPECT_EQ(r.checked, row.checked);
    // The streamed part is evaluated only when the expectation fails, so front() is called only on
    // a list that has an entry.
    EXPECT_TRUE(r.missing.empty()) << r.missing.front();
  }
}

}  // namespace

}  // namespace xmppstanza_test
