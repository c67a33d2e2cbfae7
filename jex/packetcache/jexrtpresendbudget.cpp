/*
 * Grants or refuses retransmissions by comparing the bytes resent in the last second with an
 * allowance made from the bytes sent, a floor and an optional target. Both sums live in ring
 * arrays that age by the times passed in, with no timer. The key picture path lets a refused
 * packet through under narrow conditions and hands the rest to the plain path, which alone starts
 * and ends a spell of refusals.
 */
#include "jex/packetcache/jexrtpresendbudget.h"

namespace {

const int64_t kWindow = JEX_RTP_RESEND_BUDGET_SLOTS * JEX_RTP_RESEND_BUDGET_SLOT_NS;

void SlidingBytesClear(JexRtpSlidingBytes* w) {
  for (int i = 0; i < JEX_RTP_RESEND_BUDGET_SLOTS; ++i) {
    // bytes has to be 0 as well: in the first 950 ms of the clock the -1 passes the window test in
    // SlidingBytesSum.
    w->interval[i] = -1;
    w->bytes[i] = 0;
  }
}

// Old slots are reclaimed on reuse: at 1230 ms the interval is 24 and the slot 4, so bytes left
// from interval 4 are dropped first.
void SlidingBytesAdd(JexRtpSlidingBytes* w, uint64_t bytes, int64_t now) {
  int64_t interval = now / JEX_RTP_RESEND_BUDGET_SLOT_NS;
  int slot = (int)(interval % JEX_RTP_RESEND_BUDGET_SLOTS);
  if (w->interval[slot] != interval) {
    w->interval[slot] = interval;
    w->bytes[slot] = 0;
  }
  w->bytes[slot] += bytes;
}

// The bytes of the slots within the second ending at now.
uint64_t SlidingBytesSum(const JexRtpSlidingBytes* w, int64_t now) {
  int64_t newest = now / JEX_RTP_RESEND_BUDGET_SLOT_NS;
  uint64_t sum = 0;
  for (int i = 0; i < JEX_RTP_RESEND_BUDGET_SLOTS; ++i)
    if (w->interval[i] > newest - JEX_RTP_RESEND_BUDGET_SLOTS && w->interval[i] <= newest)
      sum += w->bytes[i];
  return sum;
}

// Whether the stream's last second carried more than twice its target:
// the capacity fell under what it was sending.
bool Fallen(const JexRtpResendBudget* b, int64_t now) {
  return b->target != 0 && SlidingBytesSum(&b->sent, now) > (uint64_t)b->target / 8 * 2;
}
}  // namespace

extern "C" {

void JexRtpResendBudgetConstruct(JexRtpResendBudget* b) {
  SlidingBytesClear(&b->sent);
  SlidingBytesClear(&b->resent);
  b->percent = 100;
  b->floor = JEX_RTP_RESEND_BUDGET_FLOOR;
  b->target = 0;
  b->spent = false;
  b->spellAfterFall = false;
  b->refusedSinceSpent = 0;
  b->lastSpell = 0;
  b->keyOpen = false;
  b->keyKnown = false;
  b->keyFirst = b->keyLast = 0;
  b->keyGranted = false;
  b->keyBytes = 0;
  b->keyLeft = 0;
  b->keyPastAt = INT64_MIN;
}

void JexRtpResendBudgetAddSent(JexRtpResendBudget* b, uint64_t bytes, int64_t now) {
  SlidingBytesAdd(&b->sent, bytes, now);
}

void JexRtpResendBudgetAddSentPacket(JexRtpResendBudget* b, uint16_t sequenceNumber, uint64_t bytes,
                                     bool keyPicture, int64_t now) {
  JexRtpResendBudgetAddSent(b, bytes, now);
  if (!keyPicture) {
    // The picture's range and remaining bytes stay, so its packets can still be repaired while
    // other pictures follow.
    b->keyOpen = false;
    return;
  }
  if (!b->keyOpen) {
    b->keyOpen = true;
    b->keyKnown = true;
    b->keyFirst = sequenceNumber;
    b->keyBytes = 0;
    b->keyLeft = 0;
    // INT64_MIN is tested first because subtracting it would overflow.
    b->keyGranted = b->keyPastAt == INT64_MIN || now - b->keyPastAt >= kWindow;
  }
  b->keyLast = sequenceNumber;
  b->keyBytes += bytes;
  if (b->keyGranted) b->keyLeft += bytes;
}

void JexRtpResendBudgetSetTarget(JexRtpResendBudget* b, uint32_t bitsPerSecond) {
  b->target = bitsPerSecond;
}

uint64_t JexRtpResendBudgetGetAllowance(const JexRtpResendBudget* b, int64_t now) {
  uint64_t share = SlidingBytesSum(&b->sent, now) * b->percent / 100;
  uint64_t allowance = share > b->floor ? share : b->floor;
  if (b->target != 0) {
    // The target's bound also overrides the floor: 800000 bit/s caps the allowance at 50000 bytes,
    // and 40000 bit/s would give 2500, raised to 4800.
    uint64_t most = (uint64_t)b->target / 8 * JEX_RTP_RESEND_BUDGET_TARGET_PERCENT / 100;
    if (most < JEX_RTP_RESEND_BUDGET_TARGET_FLOOR) most = JEX_RTP_RESEND_BUDGET_TARGET_FLOOR;
    if (allowance > most) allowance = most;
  }
  return allowance;
}

uint64_t JexRtpResendBudgetGetResent(const JexRtpResendBudget* b, int64_t now) {
  return SlidingBytesSum(&b->resent, now);
}

bool JexRtpResendBudgetTakePacket(JexRtpResendBudget* b, uint16_t sequenceNumber, uint64_t bytes,
                                  int64_t now, bool* pastAllowance) {
  if (pastAllowance != nullptr) *pastAllowance = false;
  const uint64_t allowance = JexRtpResendBudgetGetAllowance(b, now);
  bool fits = JexRtpResendBudgetGetResent(b, now) + bytes <= allowance;
  // Unsigned 16-bit distances keep this right across the wrap: for a picture from 65534 to 3,
  // packet 1 lies at distance 3 and the last one at 5.
  bool newestKey = b->keyKnown &&
                   (uint16_t)(sequenceNumber - b->keyFirst) <= (uint16_t)(b->keyLast - b->keyFirst);
  // During a spell the verdict from its start is used, since the sum of the last second shrinks as
  // the sender slows down.
  bool fallen = b->spent ? b->spellAfterFall : Fallen(b, now);
  if (fits || !newestKey || !fallen || b->keyBytes > allowance || bytes > b->keyLeft)
    return JexRtpResendBudgetTake(b, bytes, now);
  b->keyLeft -= bytes;
  b->keyPastAt = now;
  // These bytes count as resent too, so they reduce what later requests may take.
  SlidingBytesAdd(&b->resent, bytes, now);
  if (pastAllowance != nullptr) *pastAllowance = true;
  return true;
}

bool JexRtpResendBudgetTake(JexRtpResendBudget* b, uint64_t bytes, int64_t now) {
  if (JexRtpResendBudgetGetResent(b, now) + bytes > JexRtpResendBudgetGetAllowance(b, now)) {
    if (!b->spent) b->spellAfterFall = Fallen(b, now);
    b->spent = true;
    ++b->refusedSinceSpent;
    return false;
  }
  if (b->spent) {
    b->spent = false;
    b->lastSpell = b->refusedSinceSpent;
    b->refusedSinceSpent = 0;
  }
  SlidingBytesAdd(&b->resent, bytes, now);
  return true;
}

}  // extern "C"
