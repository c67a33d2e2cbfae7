/*
 * Keeps the stream management state of one XMPP connection: a ring of sent stanza texts awaiting
 * an ack, counters for both directions, and whether the stream can be resumed. Sent stanzas count
 * from the moment enabling is requested, received ones only once it is confirmed. Sending adds at
 * the tail of the ring and acks free from its head; on resumption the texts still unacked are
 * handed to the caller. Between calls, acked plus count equals sent modulo 2^32, and the ack
 * arithmetic rests on this. Nothing here takes a lock, so calls on one object must not overlap.
 */
#include "jex/xmpp/plugin/jexxmppstreammanagement.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

JexString* Slot_(JexXmppStreamManagement* sm, JexSizeT i) {
  // Index 0 is the oldest kept stanza and index count the first free slot. In a ring of 8 with
  // head 6, index 3 is slot (6 + 3) % 8 = 1.
  return &sm->unacked[(sm->head + i) % JEX_XMPPSM_MAX_UNACKED];
}

// Lets the oldest kept stanza go.
void DropOldest_(JexXmppStreamManagement* sm) {
  // The length must be read before the string is destroyed. The slot is constructed again at once
  // because every slot, used or free, has to hold a live string for later assignments and for the
  // destructor.
  JexString* s = Slot_(sm, 0);
  sm->bytes -= JexStringGetLength(s);
  JexStringDestruct(s);
  JexStringConstructDefault(s, sm->allocator);
  sm->head = (sm->head + 1) % JEX_XMPPSM_MAX_UNACKED;
  sm->count--;
}

void DropAll_(JexXmppStreamManagement* sm) {
  while (sm->count > 0) DropOldest_(sm);
  sm->head = 0;
}

// The number of stanzas h acks beyond the last ack, or false when it acks
// more than were sent (the counters wrap: the difference is taken mod 2^32).
bool Delta_(const JexXmppStreamManagement* sm, const JexString* h, uint32_t* value,
            uint32_t* delta) {
  if (!JexXmppStreamManagementReadCounter(h, value)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: the handled count \"%.16s\" does not read",
                    JexStringGetCStr(h));
    return false;
  }
  *delta = *value - sm->acked;
  // With acked at 10 after drops, an h of 7 gives a delta of 4294967293, far above count; 10 - 7 =
  // 3 is below 2^31, so h is taken as merely late.
  if (*delta > sm->count && sm->overflowed && sm->acked - *value < 0x80000000u) {
    // Behind the stanzas let go (counted as acked here): nothing more acked.
    *value = sm->acked;
    *delta = 0;
  }
  // Unsigned subtraction carries acks over the wrap: acked 4294967295 and h 1 give a delta of 2.
  if (*delta > sm->count) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: the server acks %u stanzas, %u were sent since its last "
                    "ack",
                    (unsigned)*delta, (unsigned)sm->count);
    return false;
  }
  return true;
}

}  // namespace

JexXmppStreamManagement* JexXmppStreamManagementConstruct(JexXmppStreamManagement* sm,
                                                          JexAllocator* allocator) {
  memset(sm, 0, sizeof *sm);
  sm->allocator = allocator;
  sm->unacked = (JexString*)JexAllocatorAllocateArray(allocator, JEX_XMPPSM_MAX_UNACKED,
                                                      sizeof(JexString));
  // After null the object must not go to the destructor, which walks the array without testing it.
  if (sm->unacked == nullptr) return nullptr;
  for (JexSizeT i = 0; i < JEX_XMPPSM_MAX_UNACKED; ++i)
    JexStringConstructDefault(&sm->unacked[i], allocator);
  JexStringConstructDefault(&sm->id, allocator);
  return sm;
}

void JexXmppStreamManagementDestruct(JexXmppStreamManagement* sm) {
  for (JexSizeT i = 0; i < JEX_XMPPSM_MAX_UNACKED; ++i) JexStringDestruct(&sm->unacked[i]);
  JexAllocatorDeallocateArray(sm->allocator, sm->unacked, JEX_XMPPSM_MAX_UNACKED,
                              sizeof(JexString));
  JexStringDestruct(&sm->id);
}

// Returns to the state after construction but keeps the slot array, so the object can serve
// another stream.
void JexXmppStreamManagementReset(JexXmppStreamManagement* sm) {
  DropAll_(sm);
  JexStringClear(&sm->id);
  sm->enableSent = sm->enabled = sm->resumable = sm->overflowed = sm->requested = false;
  sm->received = sm->sent = sm->acked = 0;
}

bool JexXmppStreamManagementReadCounter(const JexString* text, uint32_t* out) {
  const JexSizeT n = JexStringGetLength(text);
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum, so one range test
  // after the loop will do. Leading zeros count towards the ten.
  if (n == 0 || n > 10) return false;
  const char* s = JexStringGetCStr(text);
  uint64_t v = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (uint64_t)(s[i] - '0');
  }
  if (v > UINT32_MAX) return false;
  *out = (uint32_t)v;
  return true;
}

void JexXmppStreamManagementEnableSent(JexXmppStreamManagement* sm) {
  // This discards any texts still kept, so they must be taken out before enabling is requested on
  // a new stream.
  JexXmppStreamManagementReset(sm);
  sm->enableSent = true;
}

bool JexXmppStreamManagementOnEnabled(JexXmppStreamManagement* sm,
                                      const JexXmppSmEnabledAttrs* a) {
  if (!sm->enableSent || sm->enabled) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: <enabled/> with no <enable/> on its way: ignored");
    return false;
  }
  sm->enabled = true;
  sm->received = 0;
  const bool resume = a != nullptr && (JexStringEqualCStr(&a->resume, "true") ||
                                       JexStringEqualCStr(&a->resume, "1"));
  const JexSizeT idLength = a != nullptr ? JexStringGetLength(&a->id) : 0;
  // An unusable id costs only the resumption; counting and acks go on as enabled.
  if (resume && (idLength == 0 || idLength > JEX_XMPPSM_MAX_ID_LENGTH)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Stream management: a resumable stream with an id of %u bytes (1 to %u "
                    "taken): it is not resumed",
                    (unsigned)idLength, (unsigned)JEX_XMPPSM_MAX_ID_LENGTH);
  } else if (resume) {
    sm->resumable = JexStringAssign(&sm->id, &a->id) != nullptr;
  }
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Stream management enabled%s",
               sm->resumable ? ", the stream resumable" : "");
  return true;
}

void JexXmppStreamManagementOnEnableFailed(JexXmppStreamManagement* sm) {
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Stream management refused by the server");
  JexXmppStreamManagementReset(sm);
}

// True means an ack request is now due. Later stanzas return false until an ack, a take or a reset
// clears the flag, so at most one request is outstanding.
bool JexXmppStreamManagementOnSent(JexXmppStreamManagement* sm, const char* text,
                                   JexSizeT length) {
  if (!sm->enableSent) return false;
  sm->sent++;
  // The test on count ends the loop when a single text exceeds the byte limit: the ring is emptied
  // and that text is still stored.
  while (sm->count > 0 && (sm->count == JEX_XMPPSM_MAX_UNACKED ||
                           sm->bytes + length > JEX_XMPPSM_MAX_UNACKED_BYTES)) {
    if (!sm->overflowed)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Stream management: more than %u stanzas or %u bytes unacked: the oldest "
                      "are let go and the stream will not be resumed",
                      (unsigned)JEX_XMPPSM_MAX_UNACKED, (unsigned)JEX_XMPPSM_MAX_UNACKED_BYTES);
    sm->overflowed = true;
    DropOldest_(sm);
    sm->acked++;  // counted as if acked, so that later acks still line up
  }
  JexString* slot = Slot_(sm, sm->count);
  if (JexStringAssignCStrLen(slot, text, length) == nullptr) {
    // Not kept: a resumption could not send it again.
    sm->overflowed = true;
    // The stanza raised sent but not count, so acked rises instead: sent 7 = acked 5 + count 2.
    sm->acked++;
  } else {
    sm->count++;
    sm->bytes += length;
  }
  if (sm->requested) return false;
  sm->requested = true;
  return true;
}

void JexXmppStreamManagementOnReceived(JexXmppStreamManagement* sm) {
  if (sm->enabled) sm->received++;
}

bool JexXmppStreamManagementOnAck(JexXmppStreamManagement* sm, const JexString* h) {
  uint32_t value, delta;
  if (!Delta_(sm, h, &value, &delta)) return false;
  // Delta_ has made sure that delta is at most count, so the ring cannot run empty here.
  for (uint32_t i = 0; i < delta; ++i) DropOldest_(sm);
  sm->acked = value;
  sm->requested = false;
  return true;
}

bool JexXmppStreamManagementCanResume(const JexXmppStreamManagement* sm) {
  return sm->enabled && sm->resumable && !sm->overflowed;
}

// When this returns false, the text may already hold part of the element.
bool JexXmppStreamManagementAppendResume(const JexXmppStreamManagement* sm, JexString* text) {
  return JexStringAppendFormatted(text, "<resume xmlns=\"urn:xmpp:sm:3\" h=\"%u\" previd=\"",
                                  (unsigned)sm->received) &&
         JexXmlStringAppendEscaped(text, &sm->id) && JexStringAppendCStr(text, "\"/>") != nullptr;
}

bool JexXmppStreamManagementTakeUnacked(JexXmppStreamManagement* sm, const JexString* h,
                                        JexString** texts, JexSizeT* taken) {
  *texts = nullptr;
  *taken = 0;
  uint32_t value, delta;
  if (!Delta_(sm, h, &value, &delta)) return false;
  // The array is allocated before anything is dropped, so running out of memory leaves ring and
  // counters unchanged.
  const JexSizeT left = sm->count - delta;
  JexString* out = nullptr;
  if (left > 0) {
    out = (JexString*)JexAllocatorAllocateArray(sm->allocator, left, sizeof(JexString));
    if (out == nullptr) return false;
  }
  for (uint32_t i = 0; i < delta; ++i) DropOldest_(sm);
  for (JexSizeT i = 0; i < left; ++i) {
    JexStringConstructDefault(&out[i], sm->allocator);
    // The swap moves the text out without copying it and leaves an empty, live string in the slot.
    JexStringSwap(&out[i], Slot_(sm, i));
  }
  sm->count = 0;
  sm->head = 0;
  sm->bytes = 0;
  // The texts handed out no longer count as sent; passing them through OnSent counts them again.
  // With acked 4, sent 9 and h 6, two are dropped, three are handed out and both counters become
  // 6; resending brings sent back to 9.
  sm->acked = sm->sent = value;
  sm->requested = false;
  *texts = out;
  *taken = left;
  return true;
}

// The taken count must be the one returned with the texts, since it sets both how many strings are
// destroyed and the size given back to the allocator.
void JexXmppStreamManagementFreeTaken(JexXmppStreamManagement* sm, JexString* texts,
                                      JexSizeT taken) {
  if (texts == nullptr) return;
  for (JexSizeT i = 0; i < taken; ++i) JexStringDestruct(&texts[i]);
  JexAllocatorDeallocateArray(sm->allocator, texts, taken, sizeof(JexString));
}
