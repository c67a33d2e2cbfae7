// Stream-level elements: STARTTLS, SASL, stream errors and the WebSocket
// framing, written as the client sends them and read as servers send them.
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/xmpp/plugin/jexxmppframing_gen.h"
#include "jex/xmpp/plugin/jexxmppsasl_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamerrors_gen.h"
#include "jex/xmpp/plugin/jexxmpptls_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppstreamelements_test {

namespace {

const char kSasl[] = "urn:ietf:params:xml:ns:xmpp-sasl";
const char kTls[] = "urn:ietf:params:xml:ns:xmpp-tls";
const char kStreams[] = "http://etherx.jabber.org/streams";
const char kFraming[] = "urn:ietf:params:xml:ns:xmpp-framing";

template <typename T>
const T* Content(const JexSharedPtr* h) {
  return (const T*)((const JexSharedPtr*)h->object)->object;
}

TEST(XmppStreamElementsTest, StarttlsRequestAndRequired) {
  JexXmppTlsStarttls starttls;
  ASSERT_NE(JexXmppTlsStarttlsConstructDefault(&starttls, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppTlsStarttlsWrite(&starttls, 0, out); }),
            "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"></starttls>");
  JexXmppTlsStarttlsDestruct(&starttls);

  Root root("starttls", &JexXmppTlsStarttlsTypeRef, kTls);
  ASSERT_TRUE(Parse(
      root, "<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>", &starttls));
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppTlsStarttlsWrite(&starttls, 0, out); }),
            "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"><required></required></starttls>");
  JexXmppTlsStarttlsDestruct(&starttls);
}

TEST(XmppStreamElementsTest, SaslAuthAndResponse) {
  JexXmppSaslAuth auth;
  ASSERT_NE(JexXmppSaslAuthConstructCStr(&auth, "", "X-OAUTH2", Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppSaslAuthWrite(&auth, 0, out); }),
            "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" mechanism=\"X-OAUTH2\"></auth>");
  JexXmppSaslAuthDestruct(&auth);
  ASSERT_NE(JexXmppSaslAuthConstructCStr(&auth, "AGFsaWNlAHNlY3JldA==", "PLAIN", Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppSaslAuthWrite(&auth, 0, out); }),
            "<auth xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\" "
            "mechanism=\"PLAIN\">AGFsaWNlAHNlY3JldA==</auth>");
  JexXmppSaslAuthDestruct(&auth);

  JexString response;
  JexStringConstructCStr(&response, "cj1meWtv", Heap());
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppSaslResponseWrite(&response, 0, out); }),
            "<response xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\">cj1meWtv</response>");
  JexStringDestruct(&response);
}

TEST(XmppStreamElementsTest, SaslMechanismsKeepOrderAndUnknownChildren) {
  const std::string received =
      "<mechanisms xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><mechanism>PLAIN</mechanism>"
      "<mechanism>SCRAM-SHA-1</mechanism><hostname xmlns=\"urn:xmpp:domain-based-name:1\">"
      "a.example</hostname></mechanisms>";
  Root root("mechanisms", &JexXmppSaslMechanismsTypeRef, kSasl);
  JexXmppSaslMechanisms mechanisms;
  ASSERT_TRUE(Parse(root, received, &mechanisms));
  auto* content = Content<JexXmppSaslMechanismsContent>(&mechanisms);
  ASSERT_EQ(content->mechanism.end - content->mechanism.begin, 2);
  EXPECT_STREQ(content->mechanism.begin[0].text, "PLAIN");
  EXPECT_STREQ(content->mechanism.begin[1].text, "SCRAM-SHA-1");
  EXPECT_EQ(Written([&](JexString* out) {
              return JexXmppSaslMechanismsWriteElement(&mechanisms, "mechanisms", "", kSasl, kSasl,
                                                       0, out);
            }),
            received);
  JexXmppSaslMechanismsDestruct(&mechanisms);
}

TEST(XmppStreamElementsTest, SaslFailureConditions) {
  Root root("failure", &JexXmppSaslFailureTypeRef, kSasl);
  JexXmppSaslFailure failure;
  ASSERT_TRUE(Parse(root,
                    "<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
                    &failure));
  auto* content = Content<JexXmppSaslFailureContent>(&failure);
  EXPECT_EQ(JexXmppSaslFailureConditionGetKind(&content->condition), 10u);
  EXPECT_EQ(content->presence & JEX_XMPPSASLFAILURECONTENT_TEXT, 0u);
  EXPECT_STREQ(JexXmppSaslFailureConditionGetName(10), "notAuthorized");
  EXPECT_STREQ(JexXmppSaslFailureConditionGetName(0), "Unknown enum");
  EXPECT_STREQ(JexXmppSaslFailureConditionGetName(13), "Unknown enum");
  JexXmppSaslFailureDestruct(&failure);

  const std::string withText =
      "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><account-disabled></account-disabled>"
      "<text xml:lang=\"en\">Call &lt;212&gt; 555-1212</text></failure>";
  ASSERT_TRUE(Parse(root, withText, &failure));
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppSaslFailureWrite(&failure, 0, out); }),
            "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"><account-disabled>"
            "</account-disabled><text xml:lang=\"en\">Call &lt;212> 555-1212</text></failure>");
  JexXmppSaslFailureDestruct(&failure);

  ASSERT_NE(JexXmppSaslFailureConstructDefault(&failure, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppSaslFailureWrite(&failure, 0, out); }),
            "<failure xmlns=\"urn:ietf:params:xml:ns:xmpp-sasl\"></failure>");
  JexXmppSaslFailureDestruct(&failure);
}

std::string StreamError(const JexXmppStreamsError* e) {
  return Written([e](JexString* out) { return JexXmppStreamsErrorWrite(e, 0, out); });
}

TEST(XmppStreamElementsTest, StreamErrorsKnowEveryCondition) {
  Root root("error", &JexXmppStreamsErrorTypeRef, kStreams);
  for (uint32_t kind = 1; kind <= 27; ++kind) {
    std::string element = JexXmppStreamErrorsConditionKindToString(kind);
    std::string text = "<stream:error xmlns:stream=\"http://etherx.jabber.org/streams\"><" +
                       element + " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>";
    JexXmppStreamsError error;
    ASSERT_TRUE(Parse(root, text, &error)) << element;
    auto* content = Content<JexXmppStreamsErrorContent>(&error);
    EXPECT_EQ(JexXmppStreamErrorsConditionGetKind(&content->condition), kind) << element;
    EXPECT_EQ(StreamError(&error), "<error xmlns=\"http://etherx.jabber.org/streams\"><" + element +
                                       " xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"></" +
                                       element + "></error>");
    JexXmppStreamsErrorDestruct(&error);
  }
  EXPECT_STREQ(JexXmppStreamErrorsConditionGetName(26), "notWellFormed");
  EXPECT_STREQ(JexXmppStreamErrorsConditionGetName(27), "unsupportedFeature");
  EXPECT_STREQ(JexXmppStreamErrorsConditionGetName(28), "Unknown enum");
}

TEST(XmppStreamElementsTest, SeeOtherHostAndReplacement) {
  Root root("error", &JexXmppStreamsErrorTypeRef, kStreams);
  JexXmppStreamsError error;
  ASSERT_TRUE(
      Parse(root,
            "<error xmlns='http://etherx.jabber.org/streams'><see-other-host "
            "xmlns='urn:ietf:params:xml:ns:xmpp-streams'>[2001:db8::1]:5222</see-other-host>"
            "<text xmlns='urn:ietf:params:xml:ns:xmpp-streams' xml:lang='fr'>Ailleurs</text>"
            "</error>",
            &error));
  auto* content = Content<JexXmppStreamsErrorContent>(&error);
  EXPECT_EQ(JexXmppStreamErrorsConditionGetKind(&content->condition), 19u);
  EXPECT_EQ(StreamError(&error),
            "<error xmlns=\"http://etherx.jabber.org/streams\"><see-other-host "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\">[2001:db8::1]:5222</see-other-host>"
            "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\" xml:lang=\"fr\">Ailleurs</text>"
            "</error>");
  JexXmppStreamErrorsCondition condition;
  ASSERT_NE(JexXmppStreamErrorsConditionConstructSeeOtherHostCStr(&condition, "h", Heap()),
            nullptr);
  ASSERT_NE(JexXmppStreamErrorsConditionSetResetCStr(&condition, ""), nullptr);
  EXPECT_STREQ(JexXmppStreamErrorsConditionGetName(JexXmppStreamErrorsConditionGetKind(&condition)),
               "reset");
  ASSERT_NE(JexXmppStreamsErrorSetCondition(&error, &condition), nullptr);
  JexXmppStreamErrorsConditionDestruct(&condition);
  EXPECT_EQ(StreamError(&error),
            "<error xmlns=\"http://etherx.jabber.org/streams\"><reset "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"></reset>"
            "<text xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\" xml:lang=\"fr\">Ailleurs</text>"
            "</error>");
  JexXmppStreamsErrorDestruct(&error);

  ASSERT_NE(JexXmppStreamsErrorConstructDefault(&error, Heap()), nullptr);
  EXPECT_EQ(StreamError(&error), "<error xmlns=\"http://etherx.jabber.org/streams\"></error>");
  JexXmppStreamsErrorDestruct(&error);
}

TEST(XmppStreamElementsTest, FramingOpenAndClose) {
  JexXmppFramingOpen open;
  ASSERT_NE(JexXmppFramingOpenConstructDefault(&open, Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppFramingOpenWrite(&open, 0, out); }),
            "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\"></open>");
  ASSERT_NE(JexXmppFramingOpenSetVersionCStr(&open, "1.0"), nullptr);
  ASSERT_NE(JexXmppFramingOpenSetToCStr(&open, "first.example"), nullptr);
  ASSERT_NE(JexXmppFramingOpenSetToCStr(&open, "example.com"), nullptr);
  const std::string written =
      "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" to=\"example.com\" "
      "version=\"1.0\"></open>";
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppFramingOpenWrite(&open, 0, out); }),
            written);
  JexXmppFramingOpenDestruct(&open);

  Root root("open", &JexXmppFramingOpenTypeRef, kFraming);
  ASSERT_TRUE(Parse(root,
                    "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"example.com\" "
                    "id=\"++TR84Sm6A3hnt3Q065SnAbbk3Y=\" version=\"1.0\" xml:lang=\"en\"/>",
                    &open));
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppFramingOpenWrite(&open, 0, out); }),
            "<open xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" from=\"example.com\" "
            "id=\"++TR84Sm6A3hnt3Q065SnAbbk3Y=\" version=\"1.0\" xml:lang=\"en\"></open>");
  JexXmppFramingOpenDestruct(&open);

  JexXmppFramingClose close;
  ASSERT_NE(JexXmppFramingCloseConstructDefault(&close, Heap()), nullptr);
  ASSERT_NE(JexXmppFramingCloseSetToCStr(&close, "b"), nullptr);
  ASSERT_NE(JexXmppFramingCloseSetSeeOtherUriCStr(&close, "wss://other.example/ws"), nullptr);
  ASSERT_NE(JexXmppFramingCloseSetIdCStr(&close, "a"), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return JexXmppFramingCloseWrite(&close, 0, out); }),
            "<close xmlns=\"urn:ietf:params:xml:ns:xmpp-framing\" id=\"a\" "
            "see-other-uri=\"wss://other.example/ws\" to=\"b\"></close>");
  JexXmppFramingCloseDestruct(&close);
}

TEST(XmppStreamElementsTest, ConstructorsUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppSaslAuth auth;
    if (JexXmppSaslAuthConstructCStr(&auth, "AGE=", "PLAIN", a) == nullptr) return false;
    JexXmppSaslAuthDestruct(&auth);
    JexXmppFramingOpen open;
    if (JexXmppFramingOpenConstructDefault(&open, a) == nullptr) return false;
    bool ok = JexXmppFramingOpenSetToCStr(&open, "example.com") != nullptr;
    JexXmppFramingOpenDestruct(&open);
    return ok;
  });
}

}  // namespace

}  // namespace xmppstreamelements_test
