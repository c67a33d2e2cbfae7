// Iq payloads: resource binding as a choice of resource and bound address,
// conference-control commands and replies, the room's unique name, the service's discovery update notice and the
// media conference, read from stanzas and written back; built as the
// client builds them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstream_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "jex/xmpp/plugin/jexxmppupdatedisco_gen.h"
#include "common/failingallocator.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppiqpayload_test {

namespace {

// Results gathered by the parser callbacks Collect and FirstKind, which get a pointer to it as
// their untyped user argument. Both push to the two vectors together, so entry i of either belongs
// to the same stanza.
struct Read {
  std::vector<std::string> written;
  // Number of the stanza's first child, or 0 for a stanza without children.
  std::vector<uint32_t> kinds;
};

// Records an iq as the parser hands it over and passes over other stanza names. A test that counts
// entries after using this callback therefore counts iq stanzas.
void Collect(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Read* r = (Read*)user;
  if (std::string(name) != "iq") return;
  // The object comes as an untyped pointer, so the cast rests on the name check above it.
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  // The emptiness check has to come first: without children, begin points at no item whose kind
  // could be read.
  r->kinds.push_back(e->items.begin == e->items.end ? 0 : JexXmppIqPayloadGetKind(e->items.begin));
  r->written.push_back(Written([&](JexString* out) { return JexXmppIqWriteClient(h, 0, out); }));
}

// Runs the payloads through one parser and compares the rewritten text byte for byte. The rows are
// therefore spelled exactly as the writer spells them: double quotes, the namespace declared first
// and an explicit end tag even for an empty element.
TEST(XmppIqPayloadTest, ReadAndWrittenBack) {
  // The stanza serves as both the input and the expected output. The third row holds a bind with
  // neither resource nor address, which still reads as a bind and is written back empty.
  struct Case {
    std::string stanza;
    uint32_t kind;
  } cases[] = {
      {"<iq xmlns=\"jabber:client\" id=\"b1\" type=\"set\"><bind "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>desk &amp; co</resource></bind></iq>",
       JEX_XMPPIQPAYLOAD_BIND},
      {"<iq xmlns=\"jabber:client\" id=\"b2\" type=\"result\"><bind "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><jid>alice@localhost/desk</jid></bind></iq>",
       JEX_XMPPIQPAYLOAD_BIND},
      {"<iq xmlns=\"jabber:client\" id=\"b3\" type=\"set\"><bind "
       "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"></bind></iq>",
       JEX_XMPPIQPAYLOAD_BIND},
      {"<iq xmlns=\"jabber:client\" id=\"c1\" type=\"set\"><commands "
       "xmlns=\"http://xml.zelkaclient.invalid/ns/JexCmcp.xsd\" version=\"5\"><from>me</from>"
       "</commands></iq>",
       JEX_XMPPIQPAYLOAD_COMMANDS},
      {"<iq xmlns=\"jabber:client\" id=\"c2\" type=\"result\"><replies "
       "xmlns=\"http://xml.zelkaclient.invalid/ns/JexCmcp.xsd\" version=\"5\"><from>router</from>"
       "</replies></iq>",
       JEX_XMPPIQPAYLOAD_REPLIES},
      {"<iq xmlns=\"jabber:client\" id=\"u1\" type=\"result\"><unique "
       "xmlns=\"http://jabber.org/protocol/muc#unique\">6d9423a55f499b29ad20bf7b2bdea4f4b885ead1"
       "</unique></iq>",
       JEX_XMPPIQPAYLOAD_UNIQUE},
      {"<iq xmlns=\"jabber:client\" id=\"d1\" type=\"set\"><UpdateDisco "
       "xmlns=\"http://xml.zelkaclient.invalid/ns/JexXmppUpdateDisco.xsd\"><feature "
       "var=\"x\" xmlns=\"urn:example\"></feature><y></y></UpdateDisco></iq>",
       JEX_XMPPIQPAYLOAD_UPDATEDISCO},
  };
  // The stanzas follow each other with no enclosing stream element, so the parser meets them as
  // top-level elements. One parser reads them in turn, so anything left over from one stanza would
  // show in a later row.
  std::string stream;
  for (const Case& c : cases) stream += c.stanza;
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &Collect, &read, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stream.data(), stream.size()));
  JexXmppStreamParserDestruct(&p);
  // The loop below uses the same index for results and cases. With fewer than the seven expected
  // entries the rows would no longer line up, and with more the index would run past the array, so
  // a mismatch ends the test here.
  ASSERT_EQ(read.written.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < read.written.size(); ++i) {
    EXPECT_EQ(read.kinds[i], cases[i].kind) << cases[i].stanza;
    EXPECT_EQ(read.written[i], cases[i].stanza);
  }
}

// The client's request: a "bind" holding the configured resource, in an
// iq of type "set".
TEST(XmppIqPayloadTest, BuiltBindAndUnique) {
  // The request is put together from the inside out: choice, bind message, payload, item vector,
  // iq. Each object constructed on the way is destructed by this test too, after it has been
  // handed to the next one.
  JexXmppBindChoice choice;
  ASSERT_NE(JexXmppBindChoiceConstructResourceCStr(&choice, "desk", Heap()), nullptr);
  EXPECT_EQ(JexXmppBindChoiceGetKind(&choice), JEX_XMPPBINDCHOICE_RESOURCE);
  JexXmppBindMessage bind;
  ASSERT_NE(JexXmppBindMessageConstructDefault(&bind, Heap()), nullptr);
  ASSERT_NE(JexXmppBindMessageSetChoice(&bind, &choice), nullptr);
  JexXmppIqPayload payloads[2];
  ASSERT_NE(JexXmppIqPayloadConstructBind(&payloads[0], &bind, Heap()), nullptr);
  // An empty name is still a payload of its own kind: it is written as an element without text,
  // not left out.
  ASSERT_NE(JexXmppIqPayloadConstructUniqueCStr(&payloads[1], "", Heap()), nullptr);
  // Pass 0 wraps the bind in an iq of type "set", pass 1 the unique name in one of type "get". The
  // index picks the payload, the type and the expected text together, so the three must stay in
  // step.
  for (int i = 0; i < 2; ++i) {
    JexVector<JexSharedPtr> items;
    JexXmppIqPayloadVectorConstructN(&items, 1, &payloads[i], Heap());
    JexXmppIq iq;
    JexXmppIqConstructCStr(&iq, "1", i == 0 ? JEX_XMPPIQATTRSTYPE_Set : JEX_XMPPIQATTRSTYPE_Get,
                           Heap());
    // The result is not checked here; an item that failed to arrive would show as a missing child
    // in the text compared next.
    JexXmppIqSetItems(&iq, &items);
    EXPECT_EQ(Written([&](JexString* out) { return JexXmppIqWriteClient(&iq, 0, out); }),
              i == 0 ? "<iq xmlns=\"jabber:client\" id=\"1\" type=\"set\"><bind "
                       "xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"><resource>desk</resource></bind>"
                       "</iq>"
                     : "<iq xmlns=\"jabber:client\" id=\"1\" type=\"get\"><unique "
                       "xmlns=\"http://jabber.org/protocol/muc#unique\"></unique></iq>");
    // Released in the reverse order of construction. The bind and the choice live until after the
    // loop, because they were made once before it.
    JexXmppIqDestruct(&iq);
    JexXmppIqPayloadVectorDestruct(&items);
    JexXmppIqPayloadDestruct(&payloads[i]);
  }
  JexXmppBindMessageDestruct(&bind);
  JexXmppBindChoiceDestruct(&choice);
}

}  // namespace

namespace {

// A component's stanzas and handshake declare the component namespace.
TEST(XmppComponentWritersTest, ComponentNamespaceDeclared) {
  // The message is given a recipient and nothing else, and no type attribute appears in the
  // result: a property left at its default is not written.
  JexXmppMessage message;
  ASSERT_NE(JexXmppMessageConstructDefault(&message, Heap()), nullptr);
  JexXmppMessageSetToCStr(&message, "room@muc.example");
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppMessageWriteComponent(&message, 0, out); }),
            "<message xmlns=\"jabber:component:accept\" to=\"room@muc.example\"></message>");
  JexXmppMessageDestruct(&message);
  JexXmppPresence presence;
  // With nothing set, the namespace declaration is the sole attribute left.
  ASSERT_NE(JexXmppPresenceConstructDefault(&presence, Heap()), nullptr);
  EXPECT_EQ(
      Written([&](JexString* out) { return JexXmppPresenceWriteComponent(&presence, 0, out); }),
      "<presence xmlns=\"jabber:component:accept\"></presence>");
  JexXmppPresenceDestruct(&presence);
  JexString digest;
  // The tail "<&>" tests escaping in element text: "<" becomes "&lt;" and "&" becomes "&amp;",
  // while ">" is written as it is.
  JexStringConstructCStr(&digest, "aaee83c26aeeafcbabeabfcbcd50df997e0a2a1e<&>", Heap());
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppHandshakeWrite(&digest, 0, out); }),
            "<handshake xmlns=\"jabber:component:accept\">"
            "aaee83c26aeeafcbabeabfcbcd50df997e0a2a1e&lt;&amp;></handshake>");
  JexStringDestruct(&digest);
  JexXmppStreamsMessage stream;
  // The stream header is written as a complete element with its end tag. The element carries the
  // streams namespace as its default one, without a prefix.
  ASSERT_NE(JexXmppStreamsMessageConstructDefault(&stream, Heap()), nullptr);
  JexXmppStreamsMessageSetIdCStr(&stream, "s-1");
  JexXmppStreamsMessageSetVersionCStr(&stream, "1.0");
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppStreamsMessageWrite(&stream, 0, out); }),
            "<stream xmlns=\"http://etherx.jabber.org/streams\" id=\"s-1\" version=\"1.0\">"
            "</stream>");
  JexXmppStreamsMessageDestruct(&stream);
}

}  // namespace

namespace {

// A stanza missing a required attribute is dropped; the stream goes on.
TEST(XmppIqPayloadTest, MessageCarriesRoomOwnerQuery) {
  // A "query" is told apart by its namespace, here the room owner's. The nested destroy element
  // with its address and reason must come back unchanged as well, since the whole stanza is
  // compared.
  const std::string message =
      "<message xmlns=\"jabber:client\" to=\"room@muc.example\" type=\"normal\"><query "
      "xmlns=\"http://jabber.org/protocol/muc#owner\"><destroy jid=\"alt@muc.example\"><reason>"
      "done</reason></destroy></query></message>";
  std::vector<std::string> written;
  std::vector<uint32_t> kinds;
  JexXmppStreamParser p;
  // The parser takes a plain function pointer, and a lambda converts to one only if it captures
  // nothing. The two vectors therefore reach it through the user pointer, which must stay valid
  // while the parser runs.
  struct Sink {
    std::vector<std::string>* written;
    std::vector<uint32_t>* kinds;
  } sink{&written, &kinds};
  ASSERT_NE(JexXmppStreamParserConstruct(
                &p,
                [](void* user, const char*, const char*, const JexSharedPtr* h) {
                  Sink* s = (Sink*)user;
                  // No name check is made before this cast; it holds because the text fed below
                  // consists of a single message. The next line likewise reads the first item
                  // without an emptiness check, because that message has a child.
                  const JexXmppMessageElement* e = (const JexXmppMessageElement*)h->object;
                  s->kinds->push_back(JexXmppMessageItemGetKind(e->items.begin));
                  s->written->push_back(Written(
                      [&](JexString* out) { return JexXmppMessageWriteClient(h, 0, out); }));
                },
                &sink, Heap()),
            nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, message.data(), message.size()));
  JexXmppStreamParserDestruct(&p);
  // Must stop the test on a mismatch, since the lines below read element 0.
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(kinds[0], JEX_XMPPMESSAGEITEM_MUCOWNERQUERY);
  EXPECT_EQ(written[0], message);
}

// The intact iq comes last, so that reaching it proves the parser recovered from what stands
// before it.
TEST(XmppIqPayloadTest, StanzaWithoutRequiredAttributeDropped) {
  const std::string ok = "<iq xmlns=\"jabber:client\" id=\"p2\" type=\"get\"><ping "
                         "xmlns=\"urn:xmpp:ping\"></ping></iq>";
  // The first iq has no id, and the status inside the presence has no attributes at all.
  const std::string stream =
      "<iq type='get'><ping xmlns='urn:xmpp:ping'/></iq>"
      "<presence><x xmlns='http://jabber.org/protocol/muc#user'><status/></x></presence>" +
      ok;
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &Collect, &read, Heap()), nullptr);
  // Feeding reports success although stanzas were refused: a dropped stanza does not count as a
  // failure of the stream.
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stream.data(), stream.size()));
  JexXmppStreamParserDestruct(&p);
  ASSERT_EQ(read.written.size(), 1u);
  EXPECT_EQ(read.written[0], ok);
}

}  // namespace

namespace {

// The kinds of the stanzas' children are the published selector numbers
// (gaps where a number belongs to another list or to nothing): a message's
// extensions follow its plain children (13 + their own number). Children
// in the stanza's namespace are written back without a declaration.
struct KindCase {
  // Input and expected output at once, as in the round trip test above.
  std::string stanza;
  // Given as a literal number, not through an enum constant, so that renumbering an enum makes the
  // table fail.
  uint32_t kind;
};

// Like Collect, but for the three stanza kinds. A name that is neither "iq" nor "message" is taken
// for a presence, so a test using this callback must feed nothing else.
void FirstKind(void* user, const char* name, const char*, const JexSharedPtr* h) {
  Read* r = (Read*)user;
  std::string n = name;
  // The three element types differ, but their item lists have the same type. Choosing the list's
  // address by name lets one piece of code below read the first child.
  const JexVector<JexSharedPtr>* items =
      n == "iq"        ? &((const JexXmppIqElement*)h->object)->items
      : n == "message" ? &((const JexXmppMessageElement*)h->object)->items
                       : &((const JexXmppPresenceElement*)h->object)->items;
  r->kinds.push_back(items->begin == items->end ? 0 : JexBindingItemGetKind(items->begin));
  // The writer has to be chosen by the same name test as the list above, since each one is made
  // for its own stanza type.
  r->written.push_back(Written([&](JexString* out) {
    return n == "iq"        ? JexXmppIqWriteClient(h, 0, out)
           : n == "message" ? JexXmppMessageWriteClient(h, 0, out)
                            : JexXmppPresenceWriteClient(h, 0, out);
  }));
}

// Ties the numbers to the elements they stand for. Several rows share the local name "query" and
// differ in namespace alone, which gives 8, 9, 13, 25 or, for an unknown namespace, 31. In the
// same way "x" in a presence is 5 or 6.
TEST(XmppIqPayloadTest, KindsAreThePublishedNumbers) {
  const std::string iq = "<iq xmlns=\"jabber:client\" id=\"k\" type=\"get\">";
  const std::string message = "<message xmlns=\"jabber:client\" type=\"chat\">";
  const std::string presence = "<presence xmlns=\"jabber:client\">";
  // The sums for messages show the offset at work: a delay is extension 5, so 13 + 5 = 18, and an
  // unknown element is 13 + 7 = 20, the number that the next test finds named "unparsed". An
  // unknown child is kept and written back in each stanza kind: 31 in an iq, 20 in a message, 10
  // in a presence.
  const KindCase cases[] = {
      {iq + "<error type=\"cancel\">"
            "</error></iq>",
       1},
      {iq + "<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"></bind></iq>", 2},
      {iq + "<query xmlns=\"http://jabber.org/protocol/disco#info\"></query></iq>", 8},
      {iq + "<query xmlns=\"http://jabber.org/protocol/disco#items\"></query></iq>", 9},
      {iq + "<query xmlns=\"jabber:iq:search\"></query></iq>", 13},
      {iq + "<unique xmlns=\"http://jabber.org/protocol/muc#unique\">u</unique></iq>", 23},
      {iq + "<ping xmlns=\"urn:xmpp:ping\"></ping></iq>", 24},
      {iq + "<query xmlns=\"jabber:iq:roster\"></query></iq>", 25},
      {iq + "<session xmlns=\"urn:ietf:params:xml:ns:xmpp-session\"></session></iq>", 26},
      {iq + "<vCard xmlns=\"vcard-temp\"></vCard></iq>", 30},
      {iq + "<query xmlns=\"urn:example:other\"></query></iq>", 31},
      {message + "<body>hi</body>"
                 "</message>",
       2},
      {message + "<composing xmlns=\"http://jabber.org/protocol/chatstates\"></composing>"
                 "</message>",
       7},
      {message + "<delay xmlns=\"urn:xmpp:delay\" stamp=\"2026-01-02T03:04:05Z\"></delay>"
                 "</message>",
       13 + 5},
      {message + "<x xmlns=\"urn:example:other\"></x></message>", 13 + 7},
      {presence + "<show>dnd</show>"
                  "</presence>",
       2},
      {presence + "<priority>-1"
                  "</priority></presence>",
       4},
      {presence + "<x xmlns=\"http://jabber.org/protocol/muc\"></x></presence>", 5},
      {presence + "<x xmlns=\"http://jabber.org/protocol/muc#user\"></x></presence>", 6},
      {presence + "<delay xmlns=\"urn:xmpp:delay\" stamp=\"2026-01-02T03:04:05Z\"></delay>"
                  "</presence>",
       9},
      {presence + "<c xmlns=\"urn:example:caps\"></c></presence>", 10},
  };
  std::string stream;
  for (const KindCase& c : cases) stream += c.stanza;
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &FirstKind, &read, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, stream.data(), stream.size()));
  JexXmppStreamParserDestruct(&p);
  // FirstKind records whatever arrives, so a stanza that the parser dropped would show here as a
  // missing entry before the rows are compared.
  ASSERT_EQ(read.written.size(), sizeof cases / sizeof cases[0]);
  for (size_t i = 0; i < read.written.size(); ++i) {
    EXPECT_EQ(read.kinds[i], cases[i].kind) << cases[i].stanza;
    EXPECT_EQ(read.written[i], cases[i].stanza);
  }
}

// Numbers outside the published ones name no alternative.
TEST(XmppIqPayloadTest, GapsNameNoAlternative) {
  // Zero lies below the first alternative and is also what the callbacks record for a stanza
  // without children, so it must not have a name.
  EXPECT_STREQ(JexXmppIqPayloadKindToString(0), "Unknown enum");
  EXPECT_STREQ(JexXmppIqPayloadKindToString(1), "error");
  EXPECT_STREQ(JexXmppIqPayloadKindToString(3), "commands");
  EXPECT_STREQ(JexXmppIqPayloadKindToString(31), "unparsed");
  // The last iq alternative is 31, so 32 is the first number past the end. For a presence the last
  // is 10, which makes 11 the matching probe below.
  EXPECT_STREQ(JexXmppIqPayloadKindToString(32), "Unknown enum");
  EXPECT_STREQ(JexXmppPresenceChildKindToString(8), "props");
  EXPECT_STREQ(JexXmppPresenceChildKindToString(11), "Unknown enum");
  EXPECT_STREQ(JexXmppIqPayloadKindToString(4), "replies");
  EXPECT_STREQ(JexXmppMessageItemKindToString(20), "unparsed");
  JexXmppIqPayload item;
  // The payload starts without a chosen alternative. Setting the unique name selects it, and the
  // kind becomes 23, the number the table above expects for that element.
  ASSERT_NE(JexXmppIqPayloadConstruct(&item, Heap()), nullptr);
  EXPECT_NE(JexXmppIqPayloadSetUniqueCStr(&item, "room-1"), nullptr);
  EXPECT_EQ(JexXmppIqPayloadGetKind(&item), 23u);
  JexXmppIqPayloadDestruct(&item);
}

}  // namespace

namespace {

// A presence carries the endpoint's component properties as child 8.
bool BuildPropsPresence(JexXmppPresence* presence, JexAllocator* a) {
  // On true the caller owns a constructed presence and must destruct it. On false there is nothing
  // in it to release.
  JexComponentProperties props;
  if (JexComponentPropertiesConstruct(&props, a) == nullptr) return false;
  // Child and items are put into their default state before the next step that can fail. The
  // releases at the end can then run on each later path, whichever step stopped the work.
  JexXmppPresenceChild child;
  JexSharedPtrConstructDefault(&child);
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  // The chain stops at the first failure, so a child is not built from properties without a name,
  // nor a list from a missing child. The range from &child to &child + 1 holds exactly one
  // element.
  bool ok = JexComponentPropertiesSetNameCStr(&props, "Desk 4") != nullptr &&
            JexXmppPresenceChildConstructProps(&child, &props, a) != nullptr &&
            JexVectorSharedVoidPtrConstructRange(&items, &child, &child + 1, a) != nullptr;
  bool built = ok && JexXmppPresenceConstructDefault(presence, a) != nullptr;
  // By now the presence exists, but the caller will be told false and will not destruct it, so it
  // has to be released here.
  if (built && JexXmppPresenceSetItems(presence, &items) == nullptr) {
    JexXmppPresenceDestruct(presence);
    built = false;
  }
  // These run after success too. The presence is written out later by the test, so it must not
  // depend on the locals released here.
  JexVectorSharedVoidPtrDestruct(&items);
  JexSharedPtrDestruct(&child);
  JexComponentPropertiesDestruct(&props);
  return built;
}

TEST(XmppIqPayloadTest, PresenceCarriesComponentProperties) {
  const std::string expected =
      "<presence xmlns=\"jabber:client\"><props "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexProps.xsd\"><name>Desk 4</name></props>"
      "</presence>";
  JexXmppPresence presence;
  // Ends the test on failure, because the presence would then not be constructed and must be
  // neither written nor destructed.
  ASSERT_TRUE(BuildPropsPresence(&presence, Heap()));
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppPresenceWriteClient(&presence, 0, out); }),
            expected);
  JexXmppPresenceDestruct(&presence);
  // The other direction: the text just compared is parsed again. It has to give the same child
  // kind and the same text.
  Read read;
  JexXmppStreamParser p;
  ASSERT_NE(JexXmppStreamParserConstruct(&p, &FirstKind, &read, Heap()), nullptr);
  EXPECT_TRUE(JexXmppStreamParserFeed(&p, expected.data(), expected.size()));
  JexXmppStreamParserDestruct(&p);
  ASSERT_EQ(read.kinds.size(), 1u);
  EXPECT_EQ(read.kinds[0], JEX_XMPPPRESENCECHILD_PROPS);
  // The literal beside the constant fixes the number itself, which the kinds table above does not
  // cover.
  EXPECT_EQ(read.kinds[0], 8u);
  EXPECT_EQ(read.written[0], expected);
  // Repeats the build with the allocator handed in. False reports that the build failed, and then
  // there is nothing to destruct; after true the presence is released here.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppPresence built;
    if (!BuildPropsPresence(&built, a)) return false;
    JexXmppPresenceDestruct(&built);
    return true;
  });
}

}  // namespace

}  // namespace xmppiqpayload_test
