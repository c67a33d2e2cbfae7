/*
 * Pins down how an RTP connection description is settled. One part covers the payload types a
 * manager hands out while it tracks those already taken; the rest covers the feedback, key frame
 * and NACK answers read from codec-level and media-level messages, and the header extension
 * entries offered or matched. Codec and Description tie C objects to a test's scope, so each
 * construct is paired with a destruct. Tests that use codec feedback put it on the record first,
 * then pass the handles to SetCodecs and query the connection. The payload type manager carries
 * state from call to call, so the order of calls decides the numbers expected.
 */
#include "jex/mediapayload/jexpayloadtypemanager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/mediapayload/jexaba.h"
#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstringpair.h"
#include "jex/utils/jexvectorstring.h"

namespace payloadtypemanager_test {

namespace {

JexAllocator* A() { return JexMemoryGetAllocator(); }

// Holds one reference to a codec record. Hand it on as &h, as the tests do, so that the single
// destructor call matches the single construct call.
struct Codec {
  JexSharedPtr h;
  // EXPECT rather than ASSERT: gtest's fatal assertions return from the function and do not
  // compile in a constructor.
  Codec(const char* name, int32_t type = 1) {
    EXPECT_NE(JexMediaCodecConstruct(&h, type, name, A()), nullptr);
  }
  // The literal in pcmu(0) selects this constructor and not the name one: int is an exact match,
  // while turning 0 into a null const char* needs a conversion.
  explicit Codec(int32_t staticType) {
    EXPECT_NE(JexMediaCodecConstructFromPayloadType(&h, staticType, A()), nullptr);
  }
  ~Codec() { JexSharedPtrDestruct(&h); }
};

TEST(PayloadTypeManager, PreferenceOrder) {
  std::set<uint32_t> seen;
  // The set drops repeats, so a size equal to the length of the order shows that no type is listed
  // twice. A repeat would also make the count in the Exhaustion test fall short.
  for (uint32_t i = 0; i < JEX_PAYLOAD_TYPE_ORDER_SIZE; ++i)
    seen.insert(JexPayloadTypeManagerGetPreferred(i));
  EXPECT_EQ(seen.size(), (size_t)JEX_PAYLOAD_TYPE_ORDER_SIZE);
  EXPECT_EQ(JexPayloadTypeManagerGetPreferred(0), 96u);
  EXPECT_EQ(JexPayloadTypeManagerGetPreferred(61), 30u);
  EXPECT_EQ(JexPayloadTypeManagerGetPreferred(88), 3u);
  EXPECT_EQ(JexPayloadTypeManagerGetPreferred(92), 0u);
}

TEST(PayloadTypeManager, ForwardBackwardEchoAndStatic) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaPayload",
                         .onlyCategory = true});
  JexPayloadTypeManager m;
  // One manager serves the whole test, and each number below depends on the calls before it;
  // moving a line changes the expected values.
  JexPayloadTypeManagerReset(&m);
  Codec vp8("VP8"), ulpfec("ulpfec"), rtx("RTX"), opus("opus", 0), h264("H264"), pcmu(0);
  // 128 does not fit the 7-bit payload type field, which leaves it free to mean that the remote
  // side gave no number.
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &vp8.h, 128), 96u);
  // Retransmission and FEC take dynamic types from the top (3 and 4 belong
  // to GSM and G.723).
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &ulpfec.h, 128), 127u);
  // The upper-case name is still treated as retransmission: it continues downwards from 127
  // instead of taking 97, the next type from the front.
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &rtx.h, 128), 126u);
  // An echoed number is marked as taken without going through the preference order, so 97 stays
  // the next free type from the front.
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &opus.h, 100), 100u);
  // 100 is taken: the warning and the next free type in order.
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &h264.h, 100), 97u);
  // The count covers all calls so far: only the refused 100 warns, while the plain assignments and
  // the successful echo for opus stay silent.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Could not echo remote payload type"), 1);
  // A codec built from a static type gets that very number, although many dynamic types are still
  // free.
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &pcmu.h, 128), 0u);
  // Reserved types are never echoed.
  EXPECT_NE(JexPayloadTypeManagerGetPayloadType(&m, &h264.h, 72), 72u);
}

TEST(PayloadTypeManager, Exhaustion) {
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaPayload",
                         .onlyCategory = true});
  JexPayloadTypeManager m;
  JexPayloadTypeManagerReset(&m);
  Codec vp8("VP8");
  // The same handle is passed every time and still gets a new number, because a call takes a type
  // rather than looking up an earlier answer. The loop ends only when the manager reports none
  // left.
  int handed = 0;
  while (JexPayloadTypeManagerGetPayloadType(&m, &vp8.h, 128) != JEX_PAYLOAD_TYPE_NONE) ++handed;
  EXPECT_EQ(handed, JEX_PAYLOAD_TYPE_ORDER_SIZE);
  // Read before the rtx call below, so the single error belongs to the VP8 call that ended the
  // loop.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Exhausted payload types on connection"), 1);
  Codec rtx("rtx");
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &rtx.h, 128), JEX_PAYLOAD_TYPE_NONE);
}

// Retransmission and FEC types, with and without the remote side's
// numbers: always from 96..127 unless the remote side chose, and then its
// number while it is free.
TEST(PayloadTypeManager, RetransmissionAndFecTakeDynamicTypes) {
  // One row per negotiation. Entry i of remote and of expected belongs to entry i of the codecs
  // array in the loop, so the three must keep the same order and length.
  struct Case {
    const char* name;
    std::vector<uint32_t> remote;  // per codec below; 128 = not given
    std::vector<uint32_t> expected;
  };
  // Codecs in order: VP8, rtx, H264, rtx, ulpfec, opus.
  const Case cases[] = {
      {"no remote description", {128, 128, 128, 128, 128, 128}, {96, 127, 97, 126, 125, 98}},
      {"remote numbers echoed", {100, 101, 102, 103, 104, 111}, {100, 101, 102, 103, 104, 111}},
      {"remote numbers for some", {96, 97, 128, 128, 128, 111}, {96, 97, 98, 127, 126, 111}},
      {"a remote number taken", {96, 96, 128, 128, 128, 128}, {96, 127, 97, 126, 125, 98}},
  };
  // In "a remote number taken", VP8 echoes 96, so the first rtx cannot and takes 127 from the top.
  // 97 is therefore still there for H264, the second rtx gets 126, ulpfec 125 and opus 98. In
  // "remote numbers for some", 96 and 97 are echoed, H264 moves on to 98, and the second rtx
  // starts at 127.
  for (const Case& k : cases) {
    JexTestLogCapture log(
        {.filter = "all@all", .category = "JexMediaPayload", .onlyCategory = true});
    // A new manager for each row, since types taken in one row would shift the numbers of the
    // next.
    JexPayloadTypeManager m;
    JexPayloadTypeManagerReset(&m);
    Codec vp8("VP8"), rtx1("rtx"), h264("H264"), rtx2("RTX"), ulpfec("ulpfec"), opus("opus", 0);
    JexSharedPtr* codecs[] = {&vp8.h, &rtx1.h, &h264.h, &rtx2.h, &ulpfec.h, &opus.h};
    for (size_t i = 0; i < 6; ++i) {
      uint32_t t = JexPayloadTypeManagerGetPayloadType(&m, codecs[i], k.remote[i]);
      EXPECT_EQ(t, k.expected[i]) << k.name << " codec " << i;
      // Leaving out 0, 2 and 5 keeps the two rtx entries and ulpfec. The range is checked only
      // where no remote number was given, as an echoed one is the remote side's choice.
      if (k.remote[i] == 128 && i != 0 && i != 2 && i != 5) {
        EXPECT_GE(t, 96u) << k.name;
        EXPECT_LE(t, 127u) << k.name;
      }
    }
  }
  // The dynamic range used up: no retransmission type from elsewhere.
  JexTestLogCapture log({.filter = "all@all", .category = "JexMediaPayload", .onlyCategory = true});
  JexPayloadTypeManager m;
  JexPayloadTypeManagerReset(&m);
  Codec rtx("rtx");
  // Takes all 32 dynamic types from the top down. The unsigned counter stops at 95, far from
  // wrapping. The lower types have not been touched, so the refusal that follows comes from the
  // range limit and not from a full table.
  for (uint32_t t = 127; t >= 96; --t)
    EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &rtx.h, 128), t);
  EXPECT_EQ(JexPayloadTypeManagerGetPayloadType(&m, &rtx.h, 128), JEX_PAYLOAD_TYPE_NONE);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Exhausted payload types on connection"), 1);
}

// Owns a connection for the length of a test and fills its feedback and codec lists the way a
// parsed description would have them.
struct Description {
  JexConnection c;
  // The default profile 2 is one for which default feedback is offered; DefaultFeedbackOffer
  // passes 1 to get a connection that receives none.
  explicit Description(uint32_t profile = 2) {
    EXPECT_NE(JexConnectionConstruct(&c, 2, 1, profile, A()), nullptr);
  }
  ~Description() { JexConnectionDestruct(&c); }
  // The local message is destructed straight after the push, so the list must not depend on it. A
  // failing ASSERT returns from this helper only; the calling test goes on.
  void AddFeedback(const char* name) {
    JexFeedbackMessage m;
    ASSERT_NE(JexFeedbackMessageConstruct(&m, name, A()), nullptr);
    ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&c.feedbackMessages, &m));
    JexFeedbackMessageDestruct(&m);
    // The push goes directly to the list and bypasses the connection, so the flag that says the
    // list is present has to be set by hand.
    c.feedbackMessagesPresent = true;
  }
  // Replaces the connection's codecs through a temporary vector, which is gone on return. The
  // order given here is the order of c.payloads, which DefaultFeedbackOffer relies on when it
  // reads entries 0 and 1.
  void SetCodecs(std::initializer_list<JexSharedPtr*> codecs) {
    JexVector<JexSharedPtr> v;
    JexVectorSharedVoidPtrConstructDefault(&v, A());
    for (JexSharedPtr* h : codecs) ASSERT_TRUE(JexVectorSharedVoidPtrPushBack(&v, h));
    ASSERT_TRUE(JexConnectionSetCodecs(&c, &v));
    JexVectorSharedVoidPtrDestruct(&v);
  }
};

// Writes into the shared record itself, with no copy on write, so every holder of that record sees
// the message. That differs from JexConnectionAddDefaultRtcpFeedback, which leaves other holders'
// records alone.
void AddCodecFeedback(JexSharedPtr* codec, const char* name) {
  JexFeedbackMessage m;
  ASSERT_NE(JexFeedbackMessageConstruct(&m, name, A()), nullptr);
  ASSERT_TRUE(JexVectorFeedbackMessagePushBack(&JexMediaCodecGet(codec)->feedbackMessages, &m));
  JexFeedbackMessageDestruct(&m);
}

// The ranking shown is abafb over transport-cc, transport-cc over goog-remb, and goog-remb over
// albr. Codec-level and media-level messages compete together.
TEST(FeedbackNegotiation, ChoosesTheBestMechanism) {
  {
    Description d;
    // With nothing to choose from, the answer is a real mechanism and not a "none" value, so a
    // caller cannot tell this case from an offered abafb.
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_Abafb);  // none offered
  }
  {
    Description d;
    Codec vp8("VP8");
    // The weaker mechanism is listed first on purpose: rank decides, not position in the list.
    AddCodecFeedback(&vp8.h, "goog-remb");
    AddCodecFeedback(&vp8.h, "transport-cc");
    d.SetCodecs({&vp8.h});
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_TransportCc);
    // Added after the first query; the next one sees it, so the choice is worked out from the
    // lists on each call.
    d.AddFeedback("abafb");
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_Abafb);
  }
  {
    Description d;
    d.AddFeedback("albr");
    d.AddFeedback("Goog-REMB");  // case matters: ignored
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_Albr);
    d.AddFeedback("goog-remb");
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_Remb);
  }
}

// Whether a description takes transport-wide feedback, whichever mechanism
// the choice above makes: at the media level or with any codec, by its
// name alone (parameters after a space).
TEST(FeedbackNegotiation, TakesTransportWideFeedback) {
  {
    Description d;
    // An empty description does not take transport-wide feedback, unlike generic NACKs, which are
    // assumed when no feedback is listed.
    EXPECT_FALSE(JexConnectionTakesTransportCc(&d.c));
    d.AddFeedback("abafb");
    // One letter longer than the real name, so a plain prefix comparison would wrongly accept it.
    d.AddFeedback("transport-ccx");
    EXPECT_FALSE(JexConnectionTakesTransportCc(&d.c));
    d.AddFeedback("transport-cc");
    EXPECT_TRUE(JexConnectionTakesTransportCc(&d.c));
    EXPECT_EQ(JexConnectionGetFeedbackType(&d.c), JEX_ABA_FEEDBACK_Abafb);
  }
  {
    Description d;
    Codec vp8("VP8"), opus("opus");
    AddCodecFeedback(&vp8.h, "transport-cc extra");
    // The codec with the message comes second, so the search has to go past the first codec.
    d.SetCodecs({&opus.h, &vp8.h});
    EXPECT_TRUE(JexConnectionTakesTransportCc(&d.c));
  }
}

TEST(FeedbackNegotiation, DefaultFeedbackOffer) {
  // Under profile 1 the call succeeds and adds nothing; a true result does not mean that feedback
  // is present.
  Description plain(1);
  EXPECT_TRUE(JexConnectionAddDefaultRtcpFeedback(&plain.c, A()));
  EXPECT_FALSE(plain.c.feedbackMessagesPresent);

  Description d;
  Codec vp9("vp9"), opus("opus", 0);
  JexSharedPtr shared;
  JexSharedPtrConstructCopy(&shared, &vp9.h);  // another holder of the record
  d.SetCodecs({&opus.h, &vp9.h});
  EXPECT_TRUE(JexConnectionAddDefaultRtcpFeedback(&d.c, A()));
  ASSERT_TRUE(d.c.feedbackMessagesPresent);
  ASSERT_EQ(JexVectorGetSize(&d.c.feedbackMessages), 3u);
  EXPECT_STREQ(d.c.feedbackMessages.begin[0].name.text, "abafb");
  EXPECT_STREQ(d.c.feedbackMessages.begin[0].attributes.begin[0].first.text, "app");
  EXPECT_STREQ(d.c.feedbackMessages.begin[1].name.text, "albr");
  EXPECT_STREQ(d.c.feedbackMessages.begin[2].name.text, "show");
  EXPECT_EQ(JexVectorGetSize(&d.c.feedbackMessages.begin[2].attributes), 0u);
  // Looked up after the call and through the description's own handle, because adding feedback
  // gives the description a separate record while the one behind shared stays without messages.
  const JexMediaCodec* video = JexMediaCodecGet(&d.c.payloads.begin[1].codec);
  // Compared index by index, so the order counts too. A subtype such as "nack pli" is kept whole,
  // space included, in the name.
  const char* const offered[] = {"nack", "nack pli", "ccm fir", "goog-remb", "transport-cc"};
  ASSERT_EQ(JexVectorGetSize(&video->feedbackMessages), 5u);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_STREQ(video->feedbackMessages.begin[i].name.text, offered[i]);
  // The library's own offer, echoed back, asks for key frames with PLI.
  EXPECT_EQ(JexConnectionGetKeyFrameRequests(&d.c),
            JEX_RTCP_KEY_FRAME_PLI | JEX_RTCP_KEY_FRAME_FIR);
  EXPECT_EQ(JexVectorGetSize(&JexMediaCodecGet(&d.c.payloads.begin[0].codec)->feedbackMessages),
            0u);
  // Copy on write: the other holder's record is unchanged.
  EXPECT_EQ(JexVectorGetSize(&JexMediaCodecGet(&shared)->feedbackMessages), 0u);
  // The result is a pointer, dereferenced unchecked here, which relies on the codec being one of
  // the description's own entries.
  EXPECT_EQ(*JexConnectionGetCodecPayloadType(&d.c, &d.c.payloads.begin[1].codec), 2u);
  JexSharedPtrDestruct(&shared);
}

// What a description's kept feedback lets the receiver ask key frames with.
TEST(FeedbackNegotiation, KeyFrameRequestsFromTheAnswer) {
  // codecLevel goes on VP8 and mediaLevel on the connection; expected is a bit mask, with 0 for no
  // way to ask.
  struct Case {
    const char* name;
    std::vector<const char*> codecLevel, mediaLevel;
    uint32_t expected;
  };
  const uint32_t pli = JEX_RTCP_KEY_FRAME_PLI, fir = JEX_RTCP_KEY_FRAME_FIR;
  const Case cases[] = {
      {"pli only", {"nack", "nack pli", "goog-remb"}, {}, pli},
      {"fir only", {"nack", "ccm fir"}, {}, fir},
      {"both", {"nack", "nack pli", "ccm fir"}, {}, pli | fir},
      {"none", {"nack", "transport-cc"}, {}, 0},
      {"media level", {}, {"nack pli"}, pli},
      {"read liberally", {"NACK PLI", "CCM FIR"}, {}, pli | fir},
      {"no feedback at all: earlier library peers", {}, {}, fir},
  };
  // An empty list and a list that lacks both requests are different cases: with no feedback at all
  // FIR is assumed, while "nack" and "transport-cc" alone give 0. Letter case is ignored here,
  // although JexConnectionGetFeedbackType passes over "Goog-REMB".
  for (const Case& k : cases) {
    Description d;
    Codec vp8("VP8"), opus("opus", 0);
    for (const char* f : k.codecLevel) AddCodecFeedback(&vp8.h, f);
    for (const char* f : k.mediaLevel) d.AddFeedback(f);
    d.SetCodecs({&opus.h, &vp8.h});
    EXPECT_EQ(JexConnectionGetKeyFrameRequests(&d.c), k.expected) << k.name;
  }
}

// Generic NACKs are taken where the answer kept `nack` itself (a subtype
// such as `nack pli` is another message), or listed no feedback at all;
// for one codec's packets only where it kept it for that codec or for the
// whole session: audio, which the answer lists without it, takes none.
TEST(FeedbackNegotiation, NacksFromTheAnswer) {
  // taken is the answer for the description as a whole, the other three for single codecs. The
  // messages in codecLevel are put on VP8 alone.
  struct Case {
    const char* name;
    std::vector<const char*> codecLevel, mediaLevel;
    bool taken, opusTaken, vp8Taken, unlistedTaken;
  } cases[] = {
      {"kept", {"nack", "nack pli"}, {}, true, false, true, false},
      {"dropped", {"nack pli", "ccm fir", "goog-remb"}, {}, false, false, false, false},
      {"media level", {}, {"nack"}, true, true, true, true},
      {"read liberally", {"NACK"}, {}, true, false, true, false},
      {"no feedback at all: earlier library peers", {}, {}, true, true, true, true},
      {"the library's own: nack for video, bandwidth feedback for all",
       {"nack", "ccm fir"}, {"abafb", "albr", "show"}, true, false, true, false},
  };
  // In "kept", only VP8 lists nack: the description and VP8 say yes, opus and H264 no. A
  // media-level nack covers even the codec that is not listed. In the last row the media-level
  // messages do not include nack, yet their presence rules out the "no feedback at all" reading,
  // so opus takes none.
  for (const Case& k : cases) {
    Description d;
    // h264 is deliberately kept out of SetCodecs, to ask about a codec the description does not
    // have.
    Codec vp8("VP8"), opus("opus", 0), h264("H264");
    for (const char* f : k.codecLevel) AddCodecFeedback(&vp8.h, f);
    for (const char* f : k.mediaLevel) d.AddFeedback(f);
    d.SetCodecs({&opus.h, &vp8.h});
    EXPECT_EQ(JexConnectionTakesNack(&d.c), k.taken) << k.name;
    EXPECT_EQ(JexConnectionTakesNackForCodec(&d.c, &opus.h), k.opusTaken) << k.name;
    EXPECT_EQ(JexConnectionTakesNackForCodec(&d.c, &vp8.h), k.vp8Taken) << k.name;
    EXPECT_EQ(JexConnectionTakesNackForCodec(&d.c, &h264.h), k.unlistedTaken) << k.name;
  }
}

TEST(RtpExtensionEntries, MatchingByDirectionAndWrapper) {
  JexRtpExtensionHeaderDescription e;
  // The mixed case differs from the library's own spelling of the MID URI, so the matches below
  // also show that URIs compare without regard to case.
  ASSERT_NE(JexRtpExtensionHeaderDescriptionConstruct(&e, "URN:IETF:params:rtp-hdrext:SDES:mid",
                                                      3, A()),
            nullptr);
  const char* mid = JexRtpExtensionUriMid();
  // Starts as true so that the check after the loop proves the function clears it for a plain
  // entry.
  bool encrypted = true;
  // Direction 0 matches both ways, 1 neither, 2 only when receiving and 3 only when sending.
  struct Case {
    int32_t direction;
    bool receive, matches;
  } cases[] = {{0, true, true},  {0, false, true}, {1, true, false}, {1, false, false},
               {2, true, true},  {2, false, false}, {3, true, false}, {3, false, true}};
  for (const Case& c : cases) {
    e.direction = c.direction;
    EXPECT_EQ(JexRtpExtensionEntryMatches(&e, mid, c.receive, &encrypted), c.matches)
        << c.direction << " " << c.receive;
  }
  EXPECT_FALSE(encrypted);
  JexRtpExtensionHeaderDescriptionDestruct(&e);

  ASSERT_NE(JexRtpExtensionHeaderDescriptionConstruct(&e, JexRtpExtensionUriEncrypt(), 1, A()),
            nullptr);
  // A wrapper names the element it encrypts in a property. Without one there is nothing to
  // compare, so it matches no URI.
  EXPECT_FALSE(JexRtpExtensionEntryMatches(&e, mid, true, &encrypted));
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&e.properties, mid, "x", A()));
  EXPECT_FALSE(JexRtpExtensionEntryMatches(&e, mid, true, &encrypted));  // value not empty
  // The earlier property with value "x" is still in the list, so the search must carry on past it
  // to this one.
  ASSERT_TRUE(JexVectorStringPairPushBackCStr(&e.properties, mid, "", A()));
  EXPECT_TRUE(JexRtpExtensionEntryMatches(&e, mid, true, &encrypted));
  EXPECT_TRUE(encrypted);
  JexRtpExtensionHeaderDescriptionDestruct(&e);
}

TEST(RtpExtensionEntries, DefaultList) {
  struct Expected {
    const char* uri;
    int32_t id;
  };
  // In list order, which the loop checks by index; the ids do not ascend.
  const Expected plain[] = {{JexRtpExtensionUriTfrc(), 6},
                            {JexRtpExtensionUriAbsSendTime(), 4},
                            {JexRtpExtensionUriSessionSequence(), 7},
                            {JexRtpExtensionUriEnergy(), 8},
                            {JexRtpExtensionUriAudioLevel(), 2},
                            {JexRtpExtensionUriFrameMarking(), 5},
                            {JexRtpExtensionUriMid(), 11},
                            {JexRtpExtensionUriStreamId(), 12},
                            {JexRtpExtensionUriRepairedStreamId(), 13},
                            {JexRtpExtensionUriTransportWideSequence(), 14}};
  Description d;
  JexComponent rtp;
  ASSERT_NE(JexComponentConstruct(&rtp, 0, nullptr, A()), nullptr);
  ASSERT_TRUE(JexVectorComponentPushBack(&d.c.components, &rtp));
  ASSERT_TRUE(JexConnectionAddDefaultRtpExtensions(&d.c, false, A()));
  EXPECT_TRUE(d.c.extensionHeadersPresent);
  ASSERT_EQ(JexVectorGetSize(&d.c.extensionHeaders), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(d.c.extensionHeaders.begin[i].uri.text, plain[i].uri);
    EXPECT_EQ(d.c.extensionHeaders.begin[i].id, plain[i].id);
    EXPECT_EQ(d.c.extensionHeaders.begin[i].direction, 0);
  }
  // With an encrypt description: the wrappers of energy (1) and audio level (3).
  ASSERT_TRUE(JexComponentSetEncryptDescription(&d.c.components.begin[0], "AES_CM", nullptr, 128));
  // The second call gives 12 entries, not 22: the list is built anew instead of being appended to.
  ASSERT_TRUE(JexConnectionAddDefaultRtpExtensions(&d.c, false, A()));
  ASSERT_EQ(JexVectorGetSize(&d.c.extensionHeaders), 12u);
  // Each wrapper directly follows its plain element: energy is at 3 and its wrapper at 4, audio
  // level at 5 and its wrapper at 6. The pointer is good only while the list is left unchanged.
  const JexRtpExtensionHeaderDescription* w = &d.c.extensionHeaders.begin[4];
  EXPECT_STREQ(w->uri.text, JexRtpExtensionUriEncrypt());
  EXPECT_EQ(w->id, 1);
  ASSERT_EQ(JexVectorGetSize(&w->properties), 1u);
  EXPECT_STREQ(w->properties.begin[0].first.text, JexRtpExtensionUriEnergy());
  EXPECT_EQ(d.c.extensionHeaders.begin[6].id, 3);
  bool encrypted = false;
  EXPECT_TRUE(JexRtpExtensionEntryMatches(w, JexRtpExtensionUriEnergy(), false, &encrypted));
  EXPECT_TRUE(encrypted);
  // A description that does not ask for extensions is left alone.
  Description off;
  off.c.extensionHeadersEnabled = false;
  EXPECT_TRUE(JexConnectionAddDefaultRtpExtensions(&off.c, true, A()));
  EXPECT_FALSE(off.c.extensionHeadersPresent);
  JexComponentDestruct(&rtp);
}

// What the engine offers beside the bandwidth elements, for a standard
// receiver: the MID, and on an audio connection the audio level; each at
// its default id, left out where the list names its URI or its id already;
// nothing where the description asks for no extensions.
TEST(RtpExtensionEntries, StandardElementsOffered) {
  // Flattens each entry to "id uri", so that one comparison covers ids, URIs, order and count.
  auto uris = [](const JexConnection* c) {
    std::vector<std::string> out;
    for (const JexRtpExtensionHeaderDescription* e = c->extensionHeaders.begin;
         e != c->extensionHeaders.end; ++e)
      out.push_back(std::to_string(e->id) + " " + e->uri.text);
    return out;
  };
  const std::string level = std::string("2 ") + JexRtpExtensionUriAudioLevel();
  const std::string mid = std::string("11 ") + JexRtpExtensionUriMid();
  // Built directly and not through Description, which fixes the media type, while this test needs
  // both audio and video.
  JexConnection audio, video, taken, off;
  ASSERT_NE(JexConnectionConstruct(&audio, 1, JEX_MEDIATYPE_Audio, 2, A()), nullptr);
  ASSERT_NE(JexConnectionConstruct(&video, 2, JEX_MEDIATYPE_Video, 2, A()), nullptr);
  ASSERT_NE(JexConnectionConstruct(&taken, 3, JEX_MEDIATYPE_Audio, 2, A()), nullptr);
  ASSERT_NE(JexConnectionConstruct(&off, 4, JEX_MEDIATYPE_Audio, 2, A()), nullptr);
  ASSERT_TRUE(JexConnectionAddStandardRtpExtensions(&audio, A()));
  EXPECT_EQ(uris(&audio), (std::vector<std::string>{level, mid}));
  EXPECT_TRUE(audio.extensionHeadersPresent);
  ASSERT_TRUE(JexConnectionAddStandardRtpExtensions(&audio, A()));  // again: nothing more
  EXPECT_EQ(uris(&audio), (std::vector<std::string>{level, mid}));
  ASSERT_TRUE(JexConnectionAddStandardRtpExtensions(&video, A()));
  EXPECT_EQ(uris(&video), (std::vector<std::string>{mid}));
  // Id 2 taken by another element, the MID listed under another id.
  JexRtpExtensionHeaderDescription e;
  // Either clash is enough to drop an element. This entry blocks the audio level by its id 2
  // despite another URI; the next blocks the MID by its URI, although id 11 is free.
  ASSERT_NE(JexRtpExtensionHeaderDescriptionConstruct(&e, "urn:other", 2, A()), nullptr);
  ASSERT_TRUE(JexVectorRtpExtensionHeaderDescriptionPushBack(&taken.extensionHeaders, &e));
  JexRtpExtensionHeaderDescriptionDestruct(&e);
  ASSERT_NE(JexRtpExtensionHeaderDescriptionConstruct(&e, JexRtpExtensionUriMid(), 3, A()),
            nullptr);
  ASSERT_TRUE(JexVectorRtpExtensionHeaderDescriptionPushBack(&taken.extensionHeaders, &e));
  JexRtpExtensionHeaderDescriptionDestruct(&e);
  ASSERT_TRUE(JexConnectionAddStandardRtpExtensions(&taken, A()));
  EXPECT_EQ(uris(&taken),
            (std::vector<std::string>{"2 urn:other", std::string("3 ") + JexRtpExtensionUriMid()}));
  off.extensionHeadersEnabled = false;
  ASSERT_TRUE(JexConnectionAddStandardRtpExtensions(&off, A()));
  EXPECT_FALSE(off.extensionHeadersPresent);
  for (JexConnection* c : {&audio, &video, &taken, &off}) JexConnectionDestruct(c);
}

TEST(RtpExtensionEntries, DefaultListUnwindsOnAllocationFailure) {
  // The callback returns false when a failed allocation cut the run short and true when it got to
  // the end.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexConnection c;
    // Returns without a destruct, so a failed construct has to give back whatever it had already
    // allocated.
    if (JexConnectionConstruct(&c, 1, 0, 2, a) == nullptr) return false;
    bool ok = JexConnectionAddDefaultRtpExtensions(&c, false, a);
    if (ok) EXPECT_EQ(JexVectorGetSize(&c.extensionHeaders), 10u);
    else EXPECT_EQ(JexVectorGetSize(&c.extensionHeaders), 0u);
    JexConnectionDestruct(&c);
    return ok;
  });
}

}  // namespace

}  // namespace payloadtypemanager_test
