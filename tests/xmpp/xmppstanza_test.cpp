// The stanzas' members under the client's model: an iq's payload set before
// its error, a message's plain children and extensions replaced each in
// their place, the other children kept; shared stanzas copied on write.
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// Owns the handles a test builds; every one is released at the end.
struct Handles {
  JexSharedPtr h[12];
  int n = 0;
  JexSharedPtr* Next() {
    JexSharedPtrConstructDefault(&h[n]);
    return &h[n++];
  }
  ~Handles() {
    for (int i = 0; i < n; ++i) JexSharedPtrDestruct(&h[i]);
  }
};

bool MakeVector(JexVector<JexSharedPtr>* v, const JexSharedPtr* first, size_t n, JexAllocator* a) {
  return JexVectorSharedVoidPtrConstructRange(v, first, first + n, a) != nullptr;
}

// An iq "get" with a ping and an error; then its payload set to a room's
// unique name: the payload comes first, the error stays.
bool IqPayloadReplaced(JexAllocator* a, std::string* before, std::string* after) {
  Handles k;
  JexSharedPtr* iq = k.Next();
  JexSharedPtr* empty = k.Next();
  JexSharedPtr* error = k.Next();
  JexSharedPtr* items[3] = {k.Next(), k.Next(), k.Next()};  // error, ping, unique
  JexSharedPtr* shared = k.Next();
  JexVector<JexSharedPtr> list;
  JexVectorSharedVoidPtrConstructDefault(&list, a);
  bool ok = JexXmppIqConstructCStr(iq, "q1", JEX_XMPPIQATTRSTYPE_Get, a) != nullptr &&
            JexXmppEmptyConstruct(empty, a) != nullptr &&
            JexXmppStanzaErrorConstructDefault(error, a) != nullptr &&
            JexXmppIqPayloadConstructError(items[0], error, a) != nullptr &&
            JexXmppIqPayloadConstructPing(items[1], empty, a) != nullptr &&
            JexXmppIqPayloadConstructUniqueCStr(items[2], "room-7", a) != nullptr &&
            JexVectorSharedVoidPtrPushBack(&list, items[1]) &&
            JexVectorSharedVoidPtrPushBack(&list, items[0]) &&
            JexXmppIqSetItems(iq, &list) != nullptr;
  JexVectorSharedVoidPtrDestruct(&list);
  if (!ok) return false;
  JexSharedPtrAssign(shared, iq);
  JexXmppIqPayload* stored = JexXmppIqSetPayload(iq, items[2]);
  if (stored == nullptr) return false;
  EXPECT_EQ(JexXmppIqPayloadGetKind(stored), JEX_XMPPIQPAYLOAD_UNIQUE);
  JexString out;
  JexStringConstructDefault(&out, a);
  bool written = JexXmppIqWriteClient(shared, 0, &out);
  if (written) before->assign(out.text, out.length);
  JexStringClear(&out);
  written = written && JexXmppIqWriteClient(iq, 0, &out);
  if (written) after->assign(out.text, out.length);
  JexStringDestruct(&out);
  return written;
}

TEST(XmppStanzaTest, IqPayloadSetBeforeError) {
  std::string before, after;
  ASSERT_TRUE(IqPayloadReplaced(Heap(), &before, &after));
  EXPECT_EQ(before,
            "<iq xmlns=\"jabber:client\" id=\"q1\" type=\"get\"><ping xmlns=\"urn:xmpp:ping\">"
            "</ping><error type=\"auth\"></error></iq>");
  EXPECT_EQ(after,
            "<iq xmlns=\"jabber:client\" id=\"q1\" type=\"get\"><unique "
            "xmlns=\"http://jabber.org/protocol/muc#unique\">room-7</unique><error type=\"auth\"></error></iq>");
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    std::string b, c;
    return IqPayloadReplaced(a, &b, &c);
  });
}

TEST(XmppStanzaTest, IqPayloadRefusesErrorAndNone) {
  JexXmppIq iq;
  ASSERT_NE(JexXmppIqConstructCStr(&iq, "q2", JEX_XMPPIQATTRSTYPE_Set, Heap()), nullptr);
  JexXmppIqPayload none, error;
  JexSharedPtr e;
  ASSERT_NE(JexXmppIqPayloadConstruct(&none, Heap()), nullptr);
  ASSERT_NE(JexXmppStanzaErrorConstructDefault(&e, Heap()), nullptr);
  ASSERT_NE(JexXmppIqPayloadConstructError(&error, &e, Heap()), nullptr);
  EXPECT_EQ(JexXmppIqSetPayload(&iq, &none), nullptr);
  EXPECT_EQ(JexXmppIqSetPayload(&iq, &error), nullptr);
  EXPECT_EQ(JexXmppIqSetPayload(nullptr, &error), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppIqWriteClient(&iq, 0, out); }),
            "<iq xmlns=\"jabber:client\" id=\"q2\" type=\"set\"></iq>");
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
  JexVector<JexSharedPtr> first, elements, extensions;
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
  JexVectorSharedVoidPtrDestruct(&first);
  JexVectorSharedVoidPtrDestruct(&elements);
  JexVectorSharedVoidPtrDestruct(&extensions);
  if (!ok) return false;
  JexString out;
  JexStringConstructDefault(&out, a);
  bool written = JexXmppMessageWriteClient(message, 0, &out);
  if (written) text->assign(out.text, out.length);
  JexStringDestruct(&out);
  return written;
}

TEST(XmppStanzaTest, MessageListsReplacedInTheirPlaces) {
  std::string text;
  ASSERT_TRUE(MessageListsReplaced(Heap(), &text));
  EXPECT_EQ(text,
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
  ASSERT_TRUE(MakeVector(&list, &item, 1, Heap()));
  EXPECT_EQ(JexXmppMessageSetElements(&message, &list), nullptr);
  EXPECT_NE(JexXmppMessageSetExtensions(&message, &list), nullptr);
  EXPECT_TRUE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_PHOTO));
  EXPECT_FALSE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_MUCUSER));
  EXPECT_FALSE(JexXmppMessageItemIsElement(JEX_XMPPMESSAGEITEM_NONE));
  JexVectorSharedVoidPtrDestruct(&list);
  JexSharedPtrDestruct(&item);
  JexSharedPtrDestruct(&delay);
  JexXmppMessageDestruct(&message);
}

}  // namespace
