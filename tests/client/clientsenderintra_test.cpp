// The sender's intra-request rules: FIR retransmissions, PLI and NACK-caused
// intra requests at most once per two (clamped) round trips.
#include "jex/client/jexclientsenderintra.h"

#include <gtest/gtest.h>

namespace {

const int64_t kMs = 1000000;

enum Kind { kFir, kPli, kNack, kSent };

TEST(ClientSenderIntra, RequestsAreRateLimited) {
  struct Step {
    Kind kind;
    uint16_t sequence;
    int64_t timeMs, rttMs;
    bool accepted;
  } steps[] = {
      {kPli, 0, 0, 100, true},      // nothing known yet
      {kPli, 0, 150, 100, false},   // within 2 x rtt
      {kNack, 0, 199, 100, false},  // a stale NACK cannot force another keyframe
      {kNack, 0, 201, 100, true},
      {kFir, 7, 210, 100, true},    // a FIR with a new sequence number goes at once
      {kFir, 7, 400, 100, false},   // its retransmission
      {kFir, 8, 400, 100, true},
      {kPli, 0, 450, 10, false},    // 10 ms counts as 50 ms: 50 ms since the FIR
      {kPli, 0, 501, 10, false},    // however short the round trip, 200 ms between two
      {kPli, 0, 601, 10, true},
      {kSent, 0, 2000, 0, true},    // an intra slice left the queue
      {kPli, 0, 3000, 3000, false}, // 3 s counts as 1 s
      {kNack, 0, 4001, 3000, true},
      {kFir, 8, 4002, 100, false},  // same sequence within 2 x rtt of the last intra
      {kFir, 8, 4202, 100, true},   // same sequence, 2 x rtt later
  };
  JexClientIntraRequestState state;
  JexClientIntraRequestStateReset(&state);
  uint32_t accepted = 0;
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    int64_t now = s.timeMs * kMs, rtt = s.rttMs * kMs;
    bool got = true;
    switch (s.kind) {
      case kFir: got = JexClientIntraRequestAcceptFir(&state, s.sequence, now, rtt); break;
      case kPli: got = JexClientIntraRequestAcceptPli(&state, now, rtt); break;
      case kNack: got = JexClientIntraRequestAcceptNack(&state, now, rtt); break;
      case kSent: JexClientIntraRequestSetSentTime(&state, now); break;
    }
    EXPECT_EQ(got, s.accepted) << "step " << i;
    if (s.kind != kSent && got) ++accepted;
  }
  EXPECT_EQ(state.accepted, accepted);
  EXPECT_EQ(JexClientIntraRequestClampRtt(0), 50 * kMs);
  EXPECT_EQ(JexClientIntraRequestClampRtt(INT64_MAX), 1000 * kMs);
}

// A sender that has measured no round trip yet answers a PLI that comes
// right after its stream's first key picture (a receiver that joined as it
// started), then paces the next ones at 200 ms; once a round trip is known
// it paces at two of them.
TEST(ClientSenderIntra, NoRoundTripYetAnswersAtOnce) {
  struct Step {
    Kind kind;
    int64_t timeMs, rttMs;  // rtt -1: none measured
    bool accepted;
  } steps[] = {
      {kSent, 0, -1, true},     // the stream's first key picture
      {kPli, 150, -1, false},   // within 200 ms of it
      {kPli, 250, -1, true},    // a new receiver's: at once, no 2 s guessed
      {kPli, 400, -1, false},   // a second receiver's within 200 ms
      {kPli, 451, -1, true},
      {kPli, 700, 400, false},  // the round trip known: two of them
      {kPli, 1252, 400, true},
  };
  JexClientIntraRequestState state;
  JexClientIntraRequestStateReset(&state);
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    const Step& s = steps[i];
    const int64_t now = s.timeMs * kMs, rtt = s.rttMs < 0 ? INT64_MAX : s.rttMs * kMs;
    if (s.kind == kSent) {
      JexClientIntraRequestSetSentTime(&state, now);
      continue;
    }
    EXPECT_EQ(JexClientIntraRequestAcceptPliFrom(&state, 0x100u + (uint32_t)i, now, rtt), s.accepted)
        << "step " << i;
  }
  EXPECT_EQ(JexClientIntraRequestInterval(INT64_MAX), 200 * kMs);
  EXPECT_EQ(JexClientIntraRequestInterval(0), 200 * kMs);
  EXPECT_EQ(JexClientIntraRequestInterval(30 * kMs), 200 * kMs);
  EXPECT_EQ(JexClientIntraRequestInterval(300 * kMs), 600 * kMs);
  EXPECT_EQ(JexClientIntraRequestInterval(5000 * kMs), 2000 * kMs);
}

// Requests of several receivers for one loss give one key frame; a
// receiver's own new request and requests after the window still get one.
TEST(ClientSenderIntra, SeveralReceiversShareOneKeyFrame) {
  struct Step {
    const char* what;
    bool fir;
    uint32_t requester;
    uint16_t sequence;
    int64_t timeMs;
    bool accepted;
  } steps[] = {
      {"first receiver's FIR", true, 0xA, 3, 0, true},
      {"second receiver's FIR", true, 0xB, 0, 20, false},
      {"third receiver's PLI", false, 0xC, 0, 40, false},
      {"the first repeats its FIR", true, 0xA, 3, 60, false},
      {"the first asks anew", true, 0xA, 4, 150, true},
      {"a PLI within two round trips", false, 0xB, 0, 200, false},
      {"another's FIR after the window", true, 0xC, 1, 300, true},
      {"a PLI first", false, 0xA, 0, 1000, true},
      {"then two FIRs", true, 0xB, 5, 1030, false},
      {"and another", true, 0xC, 2, 1060, false},
  };
  JexClientIntraRequestState state;
  JexClientIntraRequestStateReset(&state);
  const int64_t rtt = 100 * kMs;
  for (const Step& s : steps) {
    int64_t now = s.timeMs * kMs;
    bool got = s.fir ? JexClientIntraRequestAcceptFirFrom(&state, s.requester, s.sequence, now, rtt)
                     : JexClientIntraRequestAcceptPliFrom(&state, s.requester, now, rtt);
    EXPECT_EQ(got, s.accepted) << s.what << " at " << s.timeMs;
  }
  EXPECT_EQ(state.accepted, 4u);
}

}  // namespace
