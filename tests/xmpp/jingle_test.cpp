// Jingle session elements: a whole session-initiate with an RTP description,
// an ICE-UDP transport with its DTLS fingerprint and a bundle group, read
// and written back; a termination with its reason; the view request.
#include "jex/xmpp/plugin/jexjingle_gen.h"

#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// WriteJingle passes this both as the element's own namespace and as its parent's, and the
// expected texts below still carry the xmlns declaration on jingle.
const char kJingle[] = "urn:xmpp:jingle:1";

bool WriteJingle(const JexJingle* h, JexString* out) {
  return JexJingleWrite(h, "jingle", "", kJingle, kJingle, 0, out);
}

// Parses one document and writes it back, so a test can compare text with text. The two failure
// results are in parentheses and so can't be mistaken for written markup: "(no parse)" means the
// parser returned null, "(empty)" that it returned a handle without an object.
std::string RoundTrip(const std::string& text) {
  JexJingle* value =
      (JexJingle*)JexXsdParse(text.data(), text.size(), JexJingleGetRootElement(), Heap());
  if (value == nullptr) return "(no parse)";
  std::string out = value->object == nullptr
                        ? "(empty)"
                        : Written([&](JexString* o) { return WriteJingle(value, o); });
  JexJingleDestruct(value);
  // The parser returns a handle that itself lives on the heap. JexJingleDestruct ends the value in
  // it, and the block that held the handle has to be given back separately, with the size of a
  // JexSharedPtr.
  JexAllocatorDeallocate(Heap(), value, sizeof(JexSharedPtr));
  return out;
}

// This must stay in exactly the form the writer produces: double quotes, start and end tags even
// for empty elements, and attributes in the writer's order, because the test compares the output
// with this same text. The second payload-type has no channels attribute and has to come back
// without one, while isfocus="false" has to be kept although it is false.
const char kInitiate[] =
    "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-initiate\" "
    "initiator=\"romeo@montague.example/dr4hcr0st3lup4c\" sid=\"a73sjjvkla37jfea\">"
    "<content creator=\"initiator\" disposition=\"session\" name=\"voice\" senders=\"both\">"
    "<description xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"audio\"><payload-type "
    "channels=\"2\" clockrate=\"48000\" id=\"111\" name=\"opus\"></payload-type><payload-type "
    "clockrate=\"8000\" id=\"0\" name=\"PCMU\"></payload-type></description>"
    "<transport xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\" pwd=\"asd88fgpdd777uzjYhagZg\" "
    "ufrag=\"8hhy\"><fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-256\" "
    "setup=\"actpass\">02:1A:CC:54</fingerprint><candidate component=\"1\" foundation=\"1\" "
    "generation=\"0\" id=\"el0747fg11\" ip=\"10.0.1.1\" network=\"1\" port=\"8998\" "
    "priority=\"2130706431\" protocol=\"udp\" type=\"host\"></candidate></transport>"
    "<group xmlns=\"urn:xmpp:jingle:apps:grouping:0\" semantics=\"BUNDLE\"><content "
    "name=\"voice\"></content></group><bundle>true</bundle></content>"
    "<conference-info xmlns=\"urn:xmpp:jingle:apps:coin:1\" isfocus=\"false\"></conference-info>"
    "<name>Weekly</name><id xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\">"
    "<name>zelka</name><version>1</version></id><useMidsRids>true</useMidsRids></jingle>";

TEST(JingleTest, SessionInitiateRoundTrips) { EXPECT_EQ(RoundTrip(kInitiate), kInitiate); }

// The input leaves out senders and disposition. Only senders has a default that parsing fills in,
// so it comes back as "both", while disposition stays absent. The single quotes and self-closed
// tags of the input also turn into the writer's double quotes and tag pairs.
TEST(JingleTest, ContentDefaultsWhenParsed) {
  EXPECT_EQ(RoundTrip("<jingle xmlns='urn:xmpp:jingle:1' action='content-add' sid='s'>"
                      "<content creator='responder' name='v'><description "
                      "xmlns='urn:xmpp:jingle:apps:rtp:1' media='video'/><transport "
                      "xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content></jingle>"),
            "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"content-add\" sid=\"s\"><content "
            "creator=\"responder\" name=\"v\" senders=\"both\"><description "
            "xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\"></description><transport "
            "xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"></transport></content></jingle>");
}

// An action text that is not in the table doesn't fail the parse. It becomes value 0, whose name
// is "content-accept", so "session-pause" is written back as that. A missing attribute is treated
// differently: the parse fails. In the last text of the loop the jingle element has both its
// attributes, and the gaps are in the content and description, so a gap further down refuses the
// whole document too.
TEST(JingleTest, UnknownActionReadsAsZero) {
  EXPECT_EQ(RoundTrip("<jingle xmlns='urn:xmpp:jingle:1' action='session-pause' sid='s'/>"),
            "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"content-accept\" sid=\"s\"></jingle>");
  // The last named action has the value 14. The first value past it gives the text "ERROR!" and
  // not a null pointer, so a caller can print the result either way.
  EXPECT_STREQ(JexJingleAttrsActionGetName(15), "ERROR!");
  EXPECT_STREQ(JexJingleAttrsActionGetName(14), "transport-replace");
  // An element without a required attribute is refused, never read with a
  // made-up value.
  for (const char* text : {"<jingle xmlns='urn:xmpp:jingle:1'/>",
                           "<jingle xmlns='urn:xmpp:jingle:1' sid='s'/>",
                           "<jingle xmlns='urn:xmpp:jingle:1' action='session-info'/>",
                           "<jingle xmlns='urn:xmpp:jingle:1' action='session-info' sid='s'>"
                           "<content name='a'><description xmlns='urn:xmpp:jingle:apps:rtp:1'/>"
                           "<transport xmlns='urn:xmpp:jingle:transports:ice-udp:1'/></content>"
                           "</jingle>"})
    EXPECT_EQ(RoundTrip(text), "(no parse)") << text;
}

// The message is built from the inside out: the condition goes into a reason element, and that
// into the jingle, whose constructor takes only the action and the sid.
TEST(JingleTest, TerminateWithSuccess) {
  JexJingle jingle;
  ASSERT_NE(JexJingleConstructCStr(&jingle, JEX_JINGLEATTRSACTION_SessionTerminate, "abc", Heap()),
            nullptr);
  JexJingleReasonCondition condition;
  ASSERT_NE(JexJingleReasonConditionConstructSuccessCStr(&condition, "", Heap()), nullptr);
  JexJingleReasonElement reason;
  ASSERT_NE(JexJingleReasonElementConstruct(&reason, condition, Heap()), nullptr);
  ASSERT_NE(JexJingleSetReason(&jingle, &reason), nullptr);
  // The locals end before the jingle is written, and the reason still appears in the output. The
  // jingle therefore doesn't depend on the caller keeping them.
  JexJingleReasonElementDestruct(&reason);
  JexJingleReasonConditionDestruct(&condition);
  const std::string written = Written([&](JexString* out) { return WriteJingle(&jingle, out); });
  EXPECT_EQ(written,
            "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"abc\"><reason>"
            "<success></success></reason></jingle>");
  // The built value and the parsed one have to agree: reading the text just written must give the
  // same text again.
  EXPECT_EQ(RoundTrip(written), written);
  EXPECT_STREQ(JexJingleReasonConditionGetName(14), "success");
  JexJingleDestruct(&jingle);

  // Here the chosen condition has a child element of its own, sid, and an optional text follows
  // it. Both must stay inside reason, in this order.
  EXPECT_EQ(RoundTrip("<jingle xmlns='urn:xmpp:jingle:1' action='session-terminate' sid='x'>"
                      "<reason><alternative-session><sid>b4</sid></alternative-session>"
                      "<text>moved</text></reason></jingle>"),
            "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-terminate\" sid=\"x\"><reason>"
            "<alternative-session><sid>b4</sid></alternative-session><text>moved</text></reason>"
            "</jingle>");
}

TEST(JingleTest, ViewRequest) {
  JexJingleViewParameters params;
  ASSERT_NE(JexJingleViewParametersConstructDefault(&params, Heap()), nullptr);
  ASSERT_NE(JexJingleViewParametersSetWidth(&params, 1280), nullptr);
  ASSERT_NE(JexJingleViewParametersSetHeight(&params, 720), nullptr);
  JexJingleViewSource source;
  ASSERT_NE(JexJingleViewSourceConstructCStr(&source, "cam-1", Heap()), nullptr);
  ASSERT_NE(JexJingleViewSourceSetEnable(&source, true), nullptr);
  ASSERT_NE(JexJingleViewSourceSetParams(&source, &params), nullptr);
  JexVector<JexSharedPtr> sources;
  // ConstructN takes a count and one value to fill with, so this gives a list with the single
  // source "cam-1".
  ASSERT_NE(JexJingleViewSourceVectorConstructN(&sources, 1, &source, Heap()), nullptr);
  JexJingleView view;
  ASSERT_NE(JexJingleViewConstructDefault(&view, Heap()), nullptr);
  ASSERT_NE(JexJingleViewSetSources(&view, &sources), nullptr);
  JexJingle jingle;
  ASSERT_NE(JexJingleConstructCStr(&jingle, JEX_JINGLEATTRSACTION_SessionInfo, "s1", Heap()),
            nullptr);
  ASSERT_NE(JexJingleSetView(&jingle, &view), nullptr);
  // As with the reason above, the parts are released before the write, here in the reverse order
  // of their construction. The output below still needs all of them, down to the width and height.
  JexJingleViewDestruct(&view);
  JexJingleViewSourceVectorDestruct(&sources);
  JexJingleViewSourceDestruct(&source);
  JexJingleViewParametersDestruct(&params);
  const std::string written = Written([&](JexString* out) { return WriteJingle(&jingle, out); });
  // The view has a namespace of its own and declares it. Its source and params children share that
  // namespace and so are written without a further xmlns.
  EXPECT_EQ(written,
            "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-info\" sid=\"s1\"><view "
            "xmlns=\"http://xml.zelkaclient.invalid/ns/JexJingleSource.xsd\"><source id=\"cam-1\" "
            "enable=\"true\"><params width=\"1280\" height=\"720\"></params></source></view>"
            "</jingle>");
  EXPECT_EQ(RoundTrip(written), written);
  JexJingleDestruct(&jingle);
}

TEST(JingleTest, ConstructorsUnwind) {
  // The lambda runs with an allocator that can fail and returns true only if each step got its
  // memory. A constructor that returns null leaves nothing to destruct, hence the plain return
  // after the first one.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexJingle jingle;
    if (JexJingleConstructCStr(&jingle, JEX_JINGLEATTRSACTION_SessionInfo, "sid", a) == nullptr)
      return false;
    JexJingleConferenceInfo info;
    bool ok = JexJingleConferenceInfoConstructDefault(&info, a) != nullptr;
    // The info is set and destructed only if its constructor succeeded. The chain stops at the
    // first setter that fails, but info and jingle are still destructed after it, so a failed
    // setter has to leave both in a state that can be destructed.
    if (ok) {
      ok = JexJingleConferenceInfoSetIsFocus(&info, false) != nullptr &&
           JexJingleSetConferenceInfo(&jingle, &info) != nullptr &&
           JexJingleSetUseMidsRids(&jingle, true) != nullptr;
      JexJingleConferenceInfoDestruct(&info);
    }
    JexJingleDestruct(&jingle);
    return ok;
  });
}

}  // namespace

namespace {

// A kept unknown child may bear a name that an enclosing element's content
// names: inside the open element it can only be that element's child.
TEST(JingleTest, WildcardTakesNamesOfEnclosingLevels) {
  // The extra children reuse the names reason, content, id and useMidsRids, which also occur
  // directly under jingle. If the parser matched them against the outer level, it would close the
  // id too early or move them out of it. The second text also has a content in a foreign namespace
  // and an id nested in an id.
  const std::string ids[] = {
      "<id xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><name>n</name><version>1"
      "</version><reason>r</reason></id>",
      "<id xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><name>n</name><version>1"
      "</version><content xmlns=\"urn:example\">c</content><reason>r</reason><id>7</id>"
      "<useMidsRids>true</useMidsRids></id>",
  };
  for (const std::string& id : ids) {
    std::string text = "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"session-info\" sid=\"s\">"
                       "<name>Weekly</name>" + id + "</jingle>";
    EXPECT_EQ(RoundTrip(text), text);
  }
}

}  // namespace

namespace {

// A candidate priority that is no positive 64-bit number refuses the
// document instead of wrapping round to the largest value.
TEST(JingleTest, CandidatePriorityOutOfRangeIsRefused) {
  // Only the priority varies. The rest is already in the writer's form, so an accepted document
  // must come back unchanged.
  auto jingle = [](const std::string& priority) {
    return "<jingle xmlns=\"urn:xmpp:jingle:1\" action=\"transport-info\" sid=\"s\"><content "
           "creator=\"initiator\" name=\"v\" senders=\"both\"><description "
           "xmlns=\"urn:xmpp:jingle:apps:rtp:1\" media=\"video\"></description><transport "
           "xmlns=\"urn:xmpp:jingle:transports:ice-udp:1\"><candidate component=\"1\" "
           "foundation=\"1\" generation=\"0\" id=\"c1\" ip=\"10.0.1.1\" network=\"1\" port=\"8998\" "
           "priority=\"" +
           priority + "\" protocol=\"udp\" type=\"host\"></candidate></transport></content></jingle>";
  };
  // The last of these is 2^64 - 1, the largest value an unsigned 64-bit number can hold.
  for (const char* good : {"1", "2130706431", "18446744073709551615"})
    EXPECT_EQ(RoundTrip(jingle(good)), jingle(good)) << good;
  // 18446744073709551616 is one more than the largest value and would wrap to 0. "12x" begins with
  // valid digits, so it catches a reader that stops at the first other character and keeps the 12.
  for (const char* bad : {"-1", "0", "18446744073709551616", "12x", ""})
    EXPECT_EQ(RoundTrip(jingle(bad)), "(no parse)") << bad;
}

}  // namespace
