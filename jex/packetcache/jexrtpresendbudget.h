// Retransmission budget of one sent RTP stream: what a sender may resend
// in answer to NACKs over a sliding second, relative to the stream's own
// rate (RFC 4588 asks senders to keep repair traffic from swamping the
// media). Ordinary loss needs a fraction of the stream's rate, so it is
// repaired in full; a NACK storm (hundreds of entries a millisecond) is
// cut at about the stream's rate instead of multiplying it. Where the
// owner gives the stream's target, the resends of a second also keep to
// half of it: when the path's capacity falls, the stream's rate over the
// last second is still the old one, and what the queue's overflow lost
// was then resent at the old rate, seconds of the new capacity ahead of
// every picture.
//
// The newest key picture is the one exception: when the capacity falls the
// encoder starts its smaller size with a key picture, and the queue's
// overflow takes its tail with the old size's pictures. Resent within the
// allowance behind those, or refused, it comes too late or never, and
// every picture after it waits for it until the receiver gives up and asks
// for another. So in a spell of refusals that began while the stream's
// last second carried more than twice its target (the capacity fell under
// it), a packet of the newest key picture that the allowance refuses is
// still resent, up to that picture's own bytes once, and for at most one
// key picture a second: the fall costs one key picture's bytes more, never
// a multiple. A spell at the stream's own rate (a key picture that
// overflowed the queue itself, a storm) keeps to the allowance, and so does
// a key picture larger than the allowance (a call's first, sent at a low
// first target): the resends of a second stay within twice the allowance,
// the whole target.
//
// The window is twenty 50 ms slots of byte sums, kept in the record: no
// allocation, no lock inside (the owner serialises calls, as for the
// packet cache). Times are monotonic ns.
#ifndef JEX_PACKETCACHE_JEXRTPRESENDBUDGET_H
#define JEX_PACKETCACHE_JEXRTPRESENDBUDGET_H

#include "jex/os/jextypes.h"

#define JEX_RTP_RESEND_BUDGET_SLOTS 20
#define JEX_RTP_RESEND_BUDGET_SLOT_NS 50000000LL
// Bytes a second any stream may resend, however slow it is: about a dozen
// full packets.
#define JEX_RTP_RESEND_BUDGET_FLOOR 16000u
// The share of the target (percent) the resends of a second may take, and
// the bytes a second a target leaves at the least: four full packets.
#define JEX_RTP_RESEND_BUDGET_TARGET_PERCENT 50u
#define JEX_RTP_RESEND_BUDGET_TARGET_FLOOR 4800u

// Byte sums of the last second, slot by slot.
struct JexRtpSlidingBytes {
  int64_t interval[JEX_RTP_RESEND_BUDGET_SLOTS];  // time / slot length of the slot's bytes; -1 none
  uint64_t bytes[JEX_RTP_RESEND_BUDGET_SLOTS];
};

struct JexRtpResendBudget {
  JexRtpSlidingBytes sent;     // payload bytes of the stream's own packets
  JexRtpSlidingBytes resent;   // payload bytes resent
  uint32_t percent;            // resends may take this share of the stream's rate (100)
  uint64_t floor;              // bytes a second always allowed (JEX_RTP_RESEND_BUDGET_FLOOR)
  uint32_t target;             // bit/s the stream is to send now; 0: not known (no bound)
  bool spent;                  // the last request was refused
  bool spellAfterFall;         // the spell began while the stream sent over twice its target
  uint64_t refusedSinceSpent;  // requests refused since the budget last ran out
  uint64_t lastSpell;          // requests refused during the spell that ended last
  bool keyOpen;                // the stream's last packet was a key picture's
  bool keyKnown;               // keyFirst and keyLast name the newest key picture
  uint16_t keyFirst;           // its first sequence number
  uint16_t keyLast;            // its newest sequence number so far
  bool keyGranted;             // its resends may go past the allowance
  uint64_t keyBytes;           // its bytes sent
  uint64_t keyLeft;            // its bytes that may still be resent past the allowance
  int64_t keyPastAt;           // when a key picture's resend last went past it; INT64_MIN none
};

extern "C" {

// An empty budget: 100 % of the stream's rate, the default floor.
void JexRtpResendBudgetConstruct(JexRtpResendBudget* budget);
// Counts bytes the stream sent at now (its own packets, not resends).
void JexRtpResendBudgetAddSent(JexRtpResendBudget* budget, uint64_t bytes, int64_t now);
// Counts a packet the stream sent at now, as JexRtpResendBudgetAddSent,
// and follows the newest key picture: a key picture's packet after one of
// another picture starts the next. It may be resent past the allowance
// unless a key picture's resend went past it within the last second.
void JexRtpResendBudgetAddSentPacket(JexRtpResendBudget* budget, uint16_t sequenceNumber,
                                     uint64_t bytes, bool keyPicture, int64_t now);
// The stream's target (bit/s; 0: none known), which bounds the resends
// from the next request on.
void JexRtpResendBudgetSetTarget(JexRtpResendBudget* budget, uint32_t bitsPerSecond);
// Whether bytes may be resent at now: true takes them from the budget
// (and ends a spell of refusals, whose count goes to lastSpell); false
// counts a refusal and leaves the budget as it was.
bool JexRtpResendBudgetTake(JexRtpResendBudget* budget, uint64_t bytes, int64_t now);
// As JexRtpResendBudgetTake for the packet sequenceNumber, except that a
// packet of the newest key picture the allowance refuses after a fall of
// the capacity is taken from what is left of that picture's bytes (true;
// the spell of refusals, if any, goes on). *pastAllowance tells which (may
// be null).
bool JexRtpResendBudgetTakePacket(JexRtpResendBudget* budget, uint16_t sequenceNumber,
                                  uint64_t bytes, int64_t now, bool* pastAllowance);
// The bytes the second ending at now allows in all, and those resent in it.
uint64_t JexRtpResendBudgetGetAllowance(const JexRtpResendBudget* budget, int64_t now);
uint64_t JexRtpResendBudgetGetResent(const JexRtpResendBudget* budget, int64_t now);

}  // extern "C"

#endif
