// Jingle payloads: DTLS fingerprints, content groups, RTP header extensions,
// RTCP feedback and source descriptions, built as the translation builds
// them and read from the examples of their published descriptions.
#include <gtest/gtest.h>

#include <string>

#include "common/failingallocator.h"
#include "jex/xmpp/plugin/jexjingledtls_gen.h"
#include "jex/xmpp/plugin/jexjinglertpext_gen.h"
#include "jex/xmpp/plugin/jexjinglesource_gen.h"
#include "xmpp/xmppbindingtest.h"

namespace {

// The transport and RTP namespaces are passed only as the parent's namespace, the others as the
// element's own. As the two differ in each call, the written element has to declare its xmlns.
const char kIceUdp[] = "urn:xmpp:jingle:transports:ice-udp:1";
const char kRtp[] = "urn:xmpp:jingle:apps:rtp:1";
const char kDtls[] = "urn:xmpp:jingle:apps:dtls:0";
const char kGrouping[] = "urn:xmpp:jingle:apps:grouping:0";
const char kHdrExt[] = "urn:xmpp:jingle:apps:rtp:rtp-hdrext:0";
const char kFeedback[] = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";
const char kSrcDesc[] = "urn:xmpp:jingle:apps:rtp:src-desc:1";

// Parses text with a root of the type and writes it back under name in a
// parent of namespace parentNs, declaring ns.
template <typename Write>
std::string RoundTrip(const char* name, const JexXsdTypeRef* type, const char* ns,
                      const std::string& text, Write write) {
  // The root ties the element name and namespace to the type to be parsed, so one helper serves
  // all the payloads here. If Parse fails, h is not destructed; after a successful parse it has to
  // be, once the text has been written.
  Root root(name, type, ns);
  JexSharedPtr h;
  if (!Parse(root, text, &h)) return "(no parse)";
  std::string out = Written([&](JexString* o) { return write(&h, o); });
  JexSharedPtrDestruct(&h);
  return out;
}

// The constructor takes the fingerprint text first, then the hash name and the setup value. The
// text becomes the element's content, the other two its attributes.
TEST(JingleElementsTest, FingerprintUnderATransport) {
  JexJingleDtlsFingerprint fp;
  ASSERT_NE(JexJingleDtlsFingerprintConstructCStr(
                &fp, "02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E", "sha-256",
                JEX_JINGLEDTLSFINGERPRINTATTRSSETUP_Actpass, Heap()),
            nullptr);
  EXPECT_EQ(Written([&](JexString* out) {
              return JexJingleDtlsFingerprintWriteElement(&fp, "fingerprint", "", kDtls, kIceUdp, 0,
                                                          out);
            }),
            "<fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-256\" "
            "setup=\"actpass\">02:1A:CC:54:27:AB:EB:9C:53:3F:3E:4B:65:2E</fingerprint>");
  JexJingleDtlsFingerprintDestruct(&fp);

  // Unknown setup texts (case, blanks) read as the zero value, "active".
  for (const char* setup : {"Active", "ACTPASS", "actpass "}) {
    std::string text = std::string(
                           "<fingerprint xmlns='urn:xmpp:jingle:apps:dtls:0' "
                           "hash='sha-1' setup='") +
                       setup + "'>AB</fingerprint>";
    // Reading doesn't fail on these setups, so the change shows only in the output. "actpass "
    // differs from a known name just by its trailing blank and still comes back as "active", which
    // means that neither case nor blanks are evened out before the lookup.
    EXPECT_EQ(RoundTrip("fingerprint", &JexJingleDtlsFingerprintTypeRef, kDtls, text,
                        [](const JexSharedPtr* h, JexString* out) {
                          return JexJingleDtlsFingerprintWriteElement(h, "fingerprint", "", kDtls,
                                                                      kIceUdp, 0, out);
                        }),
              "<fingerprint xmlns=\"urn:xmpp:jingle:apps:dtls:0\" hash=\"sha-1\" "
              "setup=\"active\">AB</fingerprint>")
        << setup;
  }
}

TEST(JingleElementsTest, GroupWritesItsContentsInOrder) {
  JexVector<JexSharedPtr> contents;
  // With a count of 0 there is no value to copy from, so null is passed for it. The list then
  // grows by PushBack.
  ASSERT_NE(JexJingleGroupingGroupContentElementTypeVectorConstructN(&contents, 0, nullptr, Heap()),
            nullptr);
  for (const char* name : {"voice", "webcam"}) {
    JexJingleGroupingGroupContentElementType c;
    ASSERT_NE(JexJingleGroupingGroupContentElementTypeConstructCStr(&c, name, Heap()), nullptr);
    // PushBack reports success as a bool, unlike the constructors and setters, which return a
    // pointer. The local c is destructed in the same pass, so the list has to keep its element
    // without it.
    ASSERT_TRUE(JexJingleGroupingGroupContentElementTypeVectorPushBack(&contents, &c));
    JexJingleGroupingGroupContentElementTypeDestruct(&c);
  }
  JexJingleGroupingGroup group;
  ASSERT_NE(JexJingleGroupingGroupConstructCStr(&group, "BUNDLE", Heap()), nullptr);
  ASSERT_NE(JexJingleGroupingGroupSetContents(&group, &contents), nullptr);
  JexJingleGroupingGroupContentElementTypeVectorDestruct(&contents);
  const std::string written =
      "<group xmlns=\"urn:xmpp:jingle:apps:grouping:0\" semantics=\"BUNDLE\"><content "
      "name=\"voice\"></content><content name=\"webcam\"></content></group>";
  // The group declares its own namespace because its parent is in the jingle one. Its content
  // children are in the group's namespace and need no declaration.
  EXPECT_EQ(Written([&](JexString* out) {
              return JexJingleGroupingGroupWriteElement(&group, "group", "", kGrouping,
                                                        "urn:xmpp:jingle:1", 0, out);
            }),
            written);
  JexJingleGroupingGroupDestruct(&group);
  // Reading the list back and writing it again shows that the order, voice before webcam, is kept
  // by the parser as well as by the writer.
  EXPECT_EQ(RoundTrip("group", &JexJingleGroupingGroupTypeRef, kGrouping, written,
                      [](const JexSharedPtr* h, JexString* out) {
                        return JexJingleGroupingGroupWriteElement(h, "group", "", kGrouping,
                                                                  "urn:xmpp:jingle:1", 0, out);
                      }),
            written);
}

// The default for senders belongs to parsing, not to construction. A freshly built extension
// writes no senders attribute, but once that text has been read, the value is "both" and is
// written out. The first round trip therefore returns a longer text than it was given.
TEST(JingleElementsTest, HeaderExtensionSendersDefault) {
  JexJingleRtpHdrExtRtpHdrext ext;
  ASSERT_NE(JexJingleRtpHdrExtRtpHdrextConstructCStr(
                &ext, 3, "urn:ietf:params:rtp-hdrext:ssrc-audio-level", Heap()),
            nullptr);
  auto write = [](const JexSharedPtr* h, JexString* out) {
    return JexJingleRtpHdrExtRtpHdrextWriteElement(h, "rtp-hdrext", "", kHdrExt, kRtp, 0, out);
  };
  const std::string first = Written([&](JexString* out) { return write(&ext, out); });
  EXPECT_EQ(first,
            "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"3\" "
            "uri=\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\"></rtp-hdrext>");
  EXPECT_EQ(RoundTrip("rtp-hdrext", &JexJingleRtpHdrExtRtpHdrextTypeRef, kHdrExt, first, write),
            "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"3\" "
            "uri=\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" senders=\"both\"></rtp-hdrext>");

  JexJingleRtpHdrExtParameterElementType parameter;
  ASSERT_NE(JexJingleRtpHdrExtParameterElementTypeConstructCStr(&parameter, "vad", Heap()),
            nullptr);
  ASSERT_NE(JexJingleRtpHdrExtParameterElementTypeSetValueCStr(&parameter, "on"), nullptr);
  JexVector<JexSharedPtr> parameters;
  ASSERT_NE(
      JexJingleRtpHdrExtParameterElementTypeVectorConstructN(&parameters, 1, &parameter, Heap()),
      nullptr);
  // The same extension is now extended after it has already been written once. A set senders value
  // appears in the output, and the parameter list follows as child elements.
  ASSERT_NE(JexJingleRtpHdrExtRtpHdrextSetParameters(&ext, &parameters), nullptr);
  ASSERT_NE(JexJingleRtpHdrExtRtpHdrextSetSenders(
                &ext, JEX_JINGLERTPHDREXTRTPHDREXTATTRSSENDERS_Initiator),
            nullptr);
  JexJingleRtpHdrExtParameterElementTypeVectorDestruct(&parameters);
  JexJingleRtpHdrExtParameterElementTypeDestruct(&parameter);
  EXPECT_EQ(Written([&](JexString* out) { return write(&ext, out); }),
            "<rtp-hdrext xmlns=\"urn:xmpp:jingle:apps:rtp:rtp-hdrext:0\" id=\"3\" "
            "uri=\"urn:ietf:params:rtp-hdrext:ssrc-audio-level\" senders=\"initiator\"><parameter "
            "name=\"vad\" value=\"on\"></parameter></rtp-hdrext>");
  JexJingleRtpHdrExtRtpHdrextDestruct(&ext);

  // The destructed variable is constructed anew, this time with 2^32 - 1, the largest unsigned
  // 32-bit id. Formatted as a signed number it would come out as -1. Only the id is looked for,
  // since the rest of the text was compared above.
  ASSERT_NE(JexJingleRtpHdrExtRtpHdrextConstructCStr(&ext, 4294967295u, "u", Heap()), nullptr);
  EXPECT_NE(Written([&](JexString* out) { return write(&ext, out); }).find("id=\"4294967295\""),
            std::string::npos);
  JexJingleRtpHdrExtRtpHdrextDestruct(&ext);
}

TEST(JingleElementsTest, FeedbackExamplesRoundTrip) {
  auto fb = [](const JexSharedPtr* h, JexString* out) {
    return JexJingleRtpFeedbackRtcpFbWriteElement(h, "rtcp-fb", "", kFeedback, kRtp, 0, out);
  };
  const std::string nack =
      "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"nack\" "
      "subtype=\"pli\"></rtcp-fb>";
  // The input uses the short form with single quotes, so the result is compared with the writer's
  // form of it and not with the input.
  EXPECT_EQ(RoundTrip("rtcp-fb", &JexJingleRtpFeedbackRtcpFbTypeRef, kFeedback,
                      "<rtcp-fb xmlns='urn:xmpp:jingle:apps:rtp:rtcp-fb:0' type='nack' "
                      "subtype='pli'/>",
                      fb),
            nack);
  // This parameter has a name but no value, and the rtcp-fb has no subtype. Neither attribute may
  // be added on the way through.
  const std::string withParameter =
      "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"ccm\"><parameter "
      "name=\"fir\"></parameter></rtcp-fb>";
  EXPECT_EQ(RoundTrip("rtcp-fb", &JexJingleRtpFeedbackRtcpFbTypeRef, kFeedback, withParameter, fb),
            withParameter);

  JexJingleRtpFeedbackRtcpFbTrrInt trr;
  ASSERT_NE(JexJingleRtpFeedbackRtcpFbTrrIntConstructDefault(&trr, Heap()), nullptr);
  // 2^64 - 1 is the upper end of the value's range; a signed conversion in the writer would show
  // it as -1.
  ASSERT_NE(JexJingleRtpFeedbackRtcpFbTrrIntSetValue(&trr, 18446744073709551615ull), nullptr);
  EXPECT_EQ(Written([&](JexString* out) {
              return JexJingleRtpFeedbackRtcpFbTrrIntWriteElement(&trr, "rtcp-fb-trr-int", "",
                                                                  kFeedback, kRtp, 0, out);
            }),
            "<rtcp-fb-trr-int xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" "
            "value=\"18446744073709551615\"></rtcp-fb-trr-int>");
  JexJingleRtpFeedbackRtcpFbTrrIntDestruct(&trr);

  JexJingleRtpFeedbackRtcpFb empty;
  ASSERT_NE(JexJingleRtpFeedbackRtcpFbConstructCStr(&empty, "goog-remb", Heap()), nullptr);
  // An optional attribute is written once it has been set, in contrast to the "ccm" element above,
  // which has no subtype and writes none.
  ASSERT_NE(JexJingleRtpFeedbackRtcpFbSetSubtypeCStr(&empty, ""), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return fb(&empty, out); }),
            "<rtcp-fb xmlns=\"urn:xmpp:jingle:apps:rtp:rtcp-fb:0\" type=\"goog-remb\" "
            "subtype=\"\"></rtcp-fb>");
  JexJingleRtpFeedbackRtcpFbDestruct(&empty);
}

// As the comparison is exact, this has to remain in the writer's own form. The &amp; checks that
// the value is unescaped when read and escaped again when written. The markup inside rc is kept as
// a fragment and comes back with its pan element. The length of this text is also used below to
// check the list of three.
const char kSource[] =
    "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"cam1\" cname=\"a@b/c\" "
    "content=\"video\" signal=\"main\" dyn=\"false\"><ssrc id=\"1234\" rid=\"h\"></ssrc><ssrc "
    "id=\"5678\"></ssrc><ssrc-group semantic=\"FID\"><sref>1234</sref><sref>5678</sref>"
    "</ssrc-group><parameter name=\"msid\" value=\"s &amp; t\"></parameter><rc><pan "
    "min=\"-10\"></pan></rc></source>";

TEST(JingleElementsTest, SourceRoundTripsAndDynDefault) {
  auto write = [](const JexSharedPtr* h, JexString* out) {
    return JexJingleSourceWriteElement(h, "source", "", kSrcDesc, kRtp, 0, out);
  };
  EXPECT_EQ(RoundTrip("source", &JexJingleSourceTypeRef, kSrcDesc, kSource, write), kSource);
  // The missing dyn is read as true and then written. The missing signal has no such default and
  // stays out, and so do the child lists.
  EXPECT_EQ(RoundTrip("source", &JexJingleSourceTypeRef, kSrcDesc,
                      "<source name='n' cname='c' content='audio'/>", write),
            "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"n\" cname=\"c\" "
            "content=\"audio\" dyn=\"true\"></source>");

  // The same element is built by hand from its three required texts. The ssrc and its list are
  // released before the write, so the source must hold what it needs from them.
  JexJingleSource source;
  ASSERT_NE(JexJingleSourceConstructCStr(&source, "n", "c", "audio", Heap()), nullptr);
  JexJingleSsrc ssrc;
  ASSERT_NE(JexJingleSsrcConstructCStr(&ssrc, "42", Heap()), nullptr);
  ASSERT_NE(JexJingleSsrcSetRidCStr(&ssrc, "l"), nullptr);
  JexVector<JexSharedPtr> ssrcs;
  ASSERT_NE(JexJingleSsrcVectorConstructN(&ssrcs, 1, &ssrc, Heap()), nullptr);
  ASSERT_NE(JexJingleSourceSetSsrcs(&source, &ssrcs), nullptr);
  JexJingleSsrcVectorDestruct(&ssrcs);
  JexJingleSsrcDestruct(&ssrc);
  // An explicit false has to reach the output and must not be taken for "not set", because a
  // reader would then fall back to the default of true.
  ASSERT_NE(JexJingleSourceSetDyn(&source, false), nullptr);
  EXPECT_EQ(Written([&](JexString* out) { return write(&source, out); }),
            "<source xmlns=\"urn:xmpp:jingle:apps:rtp:src-desc:1\" name=\"n\" cname=\"c\" "
            "content=\"audio\" dyn=\"false\"><ssrc id=\"42\" rid=\"l\"></ssrc></source>");

  // Markup set by the application that is not a well-formed fragment fails
  // the whole source, not just its rc.
  ASSERT_NE(JexJingleSourceSetRemoteControlCStr(&source, "<pan></source><x>"), nullptr);
  // The setter has accepted the malformed markup without checking it, so the error only comes up
  // here, when the source is written. Copied as it is, that text would close the source element
  // early and leave x open. The output string is destructed after the failed write just as after a
  // good one.
  JexString out;
  JexStringConstructDefault(&out, Heap());
  EXPECT_FALSE(write(&source, &out));
  JexStringDestruct(&out);
  JexJingleSourceDestruct(&source);
}

TEST(JingleElementsTest, FailedWriteOfOneSourceFailsTheList) {
  Root root("source", &JexJingleSourceTypeRef, kSrcDesc);
  JexJingleSource source;
  ASSERT_TRUE(Parse(root, kSource, &source));
  JexVector<JexSharedPtr> sources;
  // The count of 3 fills the list with the same parsed source three times, so the expected output
  // is three equal elements in a row.
  ASSERT_NE(JexJingleSourceVectorConstructN(&sources, 3, &source, Heap()), nullptr);
  JexJingleSourceDestruct(&source);
  // Output storage that runs out at every possible point: every cut write
  // reports failure, and only the whole list reports success.
  size_t fullLength = 0;
  // Each pass lets a later allocation fail, starting with the first. The loop ends at the first
  // pass whose write succeeds, which is when the write needs fewer allocations than the failing
  // number.
  for (size_t fail = 1;; ++fail) {
    JexTestFailingAllocator fa;
    fa.FailAt(fail, true);
    JexString out;
    JexStringConstructDefault(&out, fa.Get());
    bool ok = JexJingleSourceVectorWriteElements(&sources, "source", "", kSrcDesc, kRtp, 0, &out);
    // The length has to be read before the string is destructed. It counts only if the write
    // reported success.
    size_t length = out.length;
    JexStringDestruct(&out);
    if (ok) {
      fullLength = length;
      break;
    }
    // Keeps the test from running forever if the write never succeeds: it is given up when 1000
    // tries have failed.
    ASSERT_LT(fail, 1000u);
  }
  // The elements follow each other with nothing between them, so the total is exactly three times
  // one element. A write that lost part of its output and still reported success would end the
  // loop with a smaller length and fail here.
  EXPECT_EQ(fullLength, 3 * std::string(kSource).size());
  JexJingleSourceVectorDestruct(&sources);
}

TEST(JingleElementsTest, ConstructorsUnwind) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexJingleSource source;
    if (JexJingleSourceConstructCStr(&source, "n", "c", "video", a) == nullptr) return false;
    // The second setter is skipped if the first one fails. The source is destructed before ok is
    // tested, so the failing and the good path release the same things.
    bool ok = JexJingleSourceSetSignalCStr(&source, "s") != nullptr &&
              JexJingleSourceSetDyn(&source, true) != nullptr;
    JexJingleSourceDestruct(&source);
    if (!ok) return false;
    JexJingleDtlsFingerprint fp;
    // The fingerprint is reached only after the whole source part has succeeded, so its
    // allocations are the last ones to be made to fail. By then the source is already gone, and a
    // failure here has nothing else to release.
    if (JexJingleDtlsFingerprintConstructCStr(&fp, "AB", "sha-256", 1, a) == nullptr) return false;
    JexJingleDtlsFingerprintDestruct(&fp);
    return true;
  });
}

}  // namespace
