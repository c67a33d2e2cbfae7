// Stanza errors and stanza texts: building, writing in the stream's
// namespace, parsing back and writing the same bytes again.
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// The element name is given by the caller, and kClient is the namespace it is written in. As that
// is the surrounding one, the expected texts show no xmlns on the error, while its conditions
// carry their own.
std::string WriteError(const JexXmppStanzaError* e) {
  return Written(
      [e](JexString* out) { return JexXmppStanzaErrorWrite(e, "error", "", "", kClient, 0, out); });
}

TEST(XmppStanzaErrorTest, BuiltErrorWritesInTheStreamNamespace) {
  JexXmppStanzaErrorCondition condition;
  ASSERT_NE(JexXmppStanzaErrorConditionConstructItemNotFoundCStr(&condition, "", Heap()), nullptr);
  JexXmppStanzaError error;
  ASSERT_NE(
      JexXmppStanzaErrorConstruct(&error, condition, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, Heap()),
      nullptr);
  // Released before the error is written, so the comparison below also shows that the error keeps
  // its own hold on the condition.
  JexXmppStanzaErrorConditionDestruct(&condition);
  EXPECT_EQ(WriteError(&error),
            "<error type=\"cancel\"><item-not-found "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></item-not-found></error>");

  JexXmppJingleErrorCondition jingle;
  ASSERT_NE(JexXmppJingleErrorConditionConstructUnknownSessionCStr(&jingle, "", Heap()), nullptr);
  // Adds a second, protocol-specific condition. It does not replace the first: item-not-found
  // stays and unknown-session follows it.
  ASSERT_NE(JexXmppStanzaErrorSetJingleCondition(&error, &jingle), nullptr);
  JexXmppJingleErrorConditionDestruct(&jingle);
  EXPECT_EQ(WriteError(&error),
            "<error type=\"cancel\"><item-not-found "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></item-not-found><unknown-session "
            "xmlns=\"urn:xmpp:jingle:errors:1\"></unknown-session></error>");
  JexXmppStanzaErrorDestruct(&error);
}

TEST(XmppStanzaErrorTest, ReceivedErrorRoundTrips) {
  const std::string received =
      "<error by=\"room@muc.example\" code=\"65535\" type=\"modify\"><redirect "
      "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">xmpp:a@b?x=1&amp;y=2</redirect><text "
      "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"de\">Bitte &lt;hier&gt;</text>"
      "</error>";
  Root root("error", &JexXmppStanzaErrorTypeRef);
  JexXmppStanzaError error;
  ASSERT_TRUE(Parse(root, received, &error));
  // The steps go from the handle to the element, then through its content handle to the content,
  // where the condition and the text are held.
  auto* content = (const JexXmppStanzaErrorContent*)((const JexXmppStanzaErrorElement*)error.object)
                      ->content.object;
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(JexXmppStanzaErrorConditionGetKind(&content->condition),
            JEX_XMPPSTANZAERRORCONDITION_REDIRECT);
  auto* item = (const JexXmppStanzaErrorConditionRecord*)content->condition.object;
  // The parsed value is unescaped: "&amp;" in the input is a plain "&" here, and the writer has to
  // escape it again.
  EXPECT_EQ(std::string(item->redirect.text), "xmpp:a@b?x=1&y=2");
  // Spelled out instead of compared with the input, because the texts differ in one place: the
  // writer escapes "<" but leaves ">" as it is, so "&lt;hier&gt;" comes back as "&lt;hier>".
  EXPECT_EQ(WriteError(&error),
            "<error by=\"room@muc.example\" code=\"65535\" type=\"modify\"><redirect "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\">xmpp:a@b?x=1&amp;y=2</redirect><text "
            "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\" xml:lang=\"de\">Bitte &lt;hier></text>"
            "</error>");
  JexXmppStanzaErrorDestruct(&error);
}

TEST(XmppStanzaErrorTest, EveryConditionParsesToItsNumber) {
  Root root("error", &JexXmppStanzaErrorTypeRef);
  // The numbers run from 1 to 24, as 0 stands for no condition. Each element name comes from the
  // number itself, so a name and a parser entry that disagree show up as a different kind.
  for (uint32_t kind = 1; kind <= 24; ++kind) {
    std::string element = JexXmppStanzaErrorConditionKindToString(kind);
    std::string text = "<error type=\"cancel\"><" + element +
                       " xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>";
    JexXmppStanzaError error;
    ASSERT_TRUE(Parse(root, text, &error)) << element;
    auto* content =
        (const JexXmppStanzaErrorContent*)((const JexXmppStanzaErrorElement*)error.object)
            ->content.object;
    EXPECT_EQ(JexXmppStanzaErrorConditionGetKind(&content->condition), kind) << element;
    // The input used the short empty form; the writer gives a start and an end tag.
    EXPECT_EQ(WriteError(&error), "<error type=\"cancel\"><" + element +
                                      " xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"></" +
                                      element + "></error>");
    JexXmppStanzaErrorDestruct(&error);
  }
}

TEST(XmppStanzaErrorTest, ConditionLogNames) {
  // These names are in camel case and differ from the element names. The valid numbers end at 24,
  // so 0 and 25 test both edges and give the fallback text.
  EXPECT_STREQ(JexXmppStanzaErrorConditionGetName(21), "roomLocked");
  EXPECT_STREQ(JexXmppStanzaErrorConditionGetName(1), "badRequest");
  EXPECT_STREQ(JexXmppStanzaErrorConditionGetName(24), "unexpectedRequest");
  EXPECT_STREQ(JexXmppStanzaErrorConditionGetName(0), "Unknown enum");
  EXPECT_STREQ(JexXmppStanzaErrorConditionGetName(25), "Unknown enum");
}

TEST(XmppStanzaErrorTest, UnknownTypeTextReadsAsZero) {
  Root root("error", &JexXmppStanzaErrorTypeRef);
  JexXmppStanzaError error;
  // An unknown type does not make the parse fail. The attribute reads as the enum's zero value, so
  // a caller cannot tell "later" from a real "auth" by this field.
  ASSERT_TRUE(Parse(root, "<error type=\"later\"><conflict/></error>", &error));
  auto* attrs = (const JexXmppStanzaErrorAttrs*)((const JexXmppStanzaErrorElement*)error.object)
                    ->attributes.object;
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->type, JEX_XMPPSTANZAERRORATTRSTYPE_Auth);
  JexXmppStanzaErrorDestruct(&error);
}

TEST(XmppStanzaErrorTest, TextsKeepTheirLanguageAndEscape) {
  JexXmppBody body;
  ASSERT_NE(JexXmppBodyConstructDefault(&body, Heap()), nullptr);
  // Holds the three characters that the writer must escape in a text: "<", "&" and the double
  // quote.
  ASSERT_NE(JexXmppBodySetTextCStr(&body, "a < b & \"c\""), nullptr);
  ASSERT_NE(JexXmppBodySetLangCStr(&body, "fr"), nullptr);
  std::string written = Written([&](JexString* out) {
    return JexXmppBodyWriteElement(&body, "body", "", "", kClient, 0, out);
  });
  EXPECT_EQ(written, "<body xml:lang=\"fr\">a &lt; b &amp; &quot;c&quot;</body>");
  Root root("body", &JexXmppBodyTypeRef);
  JexXmppBody parsed;
  ASSERT_TRUE(Parse(root, written, &parsed));
  EXPECT_TRUE(JexXmppBodyEqual(&parsed, &parsed));
  // Writing the parsed body must give the first text again. This would fail if an escape were
  // undone twice or not at all, or if the language were lost.
  EXPECT_EQ(Written([&](JexString* out) {
              return JexXmppBodyWriteElement(&parsed, "body", "", "", kClient, 0, out);
            }),
            written);
  JexXmppBodyDestruct(&parsed);
  JexXmppBodyDestruct(&body);

  JexXmppTextLang status;
  ASSERT_NE(JexXmppTextLangConstructCStr(&status, "Away", Heap()), nullptr);
  EXPECT_EQ(Written([&](JexString* out) {
              // The element name is an argument, so the same kind of text can serve as a status.
              // No language was set, and no xml:lang is written.
              return JexXmppStanzaErrorTextWrite(&status, "status", "", "", kClient, 0, out);
            }),
            "<status>Away</status>");
  JexXmppTextLangDestruct(&status);

  JexXmppThread thread;
  ASSERT_NE(JexXmppThreadConstructDefault(&thread, Heap()), nullptr);
  ASSERT_NE(JexXmppThreadSetTextCStr(&thread, "t-1"), nullptr);
  // The parent is written as an attribute, so this covers escaping there, after the element texts
  // above.
  ASSERT_NE(JexXmppThreadSetParentCStr(&thread, "p&1"), nullptr);
  EXPECT_EQ(Written([&](JexString* out) {
              return JexXmppThreadWriteElement(&thread, "thread", "", "", kClient, 0, out);
            }),
            "<thread parent=\"p&amp;1\">t-1</thread>");
  JexXmppThreadDestruct(&thread);
}

TEST(XmppStanzaErrorTest, ShowWritesItsText) {
  auto show = [](JexXmppShow value) {
    return Written([value](JexString* out) {
      return JexXmppShowWrite(value, "show", "", "", kClient, 0, out);
    });
  };
  EXPECT_EQ(show(JEX_XMPPSHOW_Xa), "<show>xa</show>");
  EXPECT_EQ(show(JEX_XMPPSHOW_Away), "<show>away</show>");
  // A number without a text still gives the element, only empty, so the caller gets no failure to
  // react to.
  EXPECT_EQ(show(4), "<show></show>");
}

TEST(XmppStanzaErrorTest, ConstructUnwindsOnAllocationFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexXmppStanzaErrorCondition condition;
    // When a constructor fails there is nothing of its own to destroy, so this path returns at
    // once. The later steps must first release what the earlier ones built.
    if (JexXmppStanzaErrorConditionConstructGoneCStr(&condition, "xmpp:x@y", a) == nullptr)
      return false;
    JexXmppStanzaError error;
    bool ok = JexXmppStanzaErrorConstruct(&error, condition, JEX_XMPPSTANZAERRORATTRSTYPE_Wait,
                                          a) != nullptr;
    // Destroyed before ok is tested, as the condition exists whether or not the error could be
    // built.
    JexXmppStanzaErrorConditionDestruct(&condition);
    if (!ok) return false;
    JexXmppTextLang text;
    if (JexXmppTextLangConstructCStr(&text, "later", a) == nullptr) {
      // The error is the only object still alive at this point; the text was not constructed.
      JexXmppStanzaErrorDestruct(&error);
      return false;
    }
    // The result is kept in ok so that both objects are released before it is returned, also when
    // setting the text failed.
    ok = JexXmppStanzaErrorSetText(&error, &text) != nullptr;
    JexXmppTextLangDestruct(&text);
    JexXmppStanzaErrorDestruct(&error);
    return ok;
  });
}

TEST(XmppStanzaErrorTest, MalformedInputIsRefused) {
  Root root("error", &JexXmppStanzaErrorTypeRef);
  // In turn: no input, a start tag cut off, an end tag that does not match the open element, a
  // root of another name, and an end tag too many after a complete root.
  const char* inputs[] = {"", "<error", "<error type=\"cancel\"><conflict></error>",
                          "<body>x</body>", "<error type=\"cancel\"></error></error>"};
  for (const char* input : inputs) {
    JexXmppStanzaError error;
    // Only an accepted input leaves an error to destroy. The failure is recorded without ending
    // the test, so the remaining inputs are still tried.
    if (Parse(root, input, &error)) {
      JexXmppStanzaErrorDestruct(&error);
      ADD_FAILURE() << "accepted: " << input;
    }
  }
}

}  // namespace
