/*
 * Hands out RTP payload type numbers for a connection and interprets the RTCP feedback messages of
 * a connection description. Numbers come from a manager that has to be reset first: its used table
 * is shared by echoed, static and scanned assignments, so a number is given out once until the
 * next reset. The feedback half writes default messages at the session and codec levels, and
 * answers which key-frame requests, retransmissions and bandwidth feedback the peer takes. Its
 * queries look at both levels, and some treat a description without any feedback as a case of its
 * own.
 */
#include "jex/mediapayload/jexpayloadtypemanager.h"

#include <string.h>

#include "jex/mediapayload/jexaba.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/utils/jexstringpair.h"

namespace {

// The dynamic range 96 to 127 comes first, then the lower numbers, with 0 last. The numbers that
// the reset marks as used (1, 2, 19 and 64 to 95) are absent, which leaves 93 distinct entries.
const uint8_t kOrder[JEX_PAYLOAD_TYPE_ORDER_SIZE] = {
    96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    63,  62,  61,  60,  59,  58,  57,  56,  55,  54,  53,  52,  51,  50,  49,  48,
    47,  46,  45,  44,  43,  42,  41,  40,  39,  38,  37,  36,  35,  30,  29,  27,
    24,  23,  22,  21,  20,  33,  32,  31,  28,  26,  25,  18,  17,  16,  15,  14,
    13,  12,  9,   8,   7,   6,   5,   4,   3,   10,  11,  34,  0};

// "ulpfec" and "rtx" have no static type and take dynamic ones only (the
// low numbers of the order are assigned to audio codecs): from 127 down.
const int32_t kBackwardStart = 31;

JexLogCategory PayloadTypeCategory() { return JexMediaPayloadGetCategory(JEX_MPCAT_MediaPayload); }

// Folds ASCII letters only, so the result does not depend on the locale. The lengths are compared
// first, which keeps the loop inside both texts.
bool StringEqualsIgnoringCase(const JexString* s, const char* text) {
  JexSizeT n = strlen(text);
  if (s->length != n) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    unsigned char a = (unsigned char)s->text[i], b = (unsigned char)text[i];
    if (a >= 'A' && a <= 'Z') a = (unsigned char)(a + 32);
    if (b >= 'A' && b <= 'Z') b = (unsigned char)(b + 32);
    if (a != b) return false;
  }
  return true;
}

// The feedback type word of an entry (before any blank), compared exactly.
bool TypeIs(const JexFeedbackMessage* m, const char* type) {
  // The length test has to come first: it keeps memcmp inside the name, and the character after
  // the word is read only when the name is longer. For "albr", the name "albr x" matches and
  // "albrx" does not.
  JexSizeT n = strlen(type);
  return m->name.length >= n && memcmp(m->name.text, type, n) == 0 &&
         (m->name.length == n || m->name.text[n] == ' ');
}

// A lower rank wins. Types not listed, OldAbafb among them, get 99, so they lose to a listed type
// and never replace one.
int Rank(int32_t type) {
  switch (type) {
    case JEX_ABA_FEEDBACK_Abafb: return 1;
    case JEX_ABA_FEEDBACK_Ccfb: return 2;
    case JEX_ABA_FEEDBACK_TransportCc: return 3;
    case JEX_ABA_FEEDBACK_Remb: return 4;
    case JEX_ABA_FEEDBACK_Albr: return 5;
    default: return 99;
  }
}

// The strict comparison keeps the current type on a tie, so the order in which messages are listed
// does not affect the outcome.
void Consider(int32_t* current, int32_t candidate) {
  if (Rank(candidate) < Rank(*current)) *current = candidate;
}

// A failed parameter skips the push, so the list never receives a message without its app value.
// The local message is destroyed on both outcomes.
bool PushMessage(JexVector<JexFeedbackMessage>* list, const char* name, const char* app,
                 JexAllocator* allocator) {
  JexFeedbackMessage m;
  if (JexFeedbackMessageConstruct(&m, name, allocator) == nullptr) return false;
  bool ok = app == nullptr || JexFeedbackMessageAddParameter(&m, "app", app);
  ok = ok && JexVectorFeedbackMessagePushBack(list, &m);
  JexFeedbackMessageDestruct(&m);
  return ok;
}

// Whole names are compared, so "H264-SVC" needs its own entry beside "H264".
bool IsFeedbackVideoCodec(const JexString* name) {
  static const char* const kNames[] = {"H264-SVC", "H264", "VP8", "preVP9", "VP9"};
  for (const char* n : kNames)
    if (StringEqualsIgnoringCase(name, n)) return true;
  return false;
}

// Only the plain "nack" counts. "nack pli" is a key-frame request and does not match, because the
// whole name is compared.
bool ListsNack(const JexVector<JexFeedbackMessage>* list) {
  for (const JexFeedbackMessage* m = list->begin; m != list->end; ++m)
    if (StringEqualsIgnoringCase(&m->name, "nack")) return true;
  return false;
}

// Whether the description lists any feedback, at the session level or
// with a codec.
bool ListsFeedback(const JexConnection* description) {
  // A list that is present but empty counts as no feedback.
  if (description->feedbackMessagesPresent && !JexVectorIsEmpty(&description->feedbackMessages))
    return true;
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    if (c != nullptr && !JexVectorIsEmpty(&c->feedbackMessages)) return true;
  }
  return false;
}

// A description that lists no feedback anywhere is taken to accept NACK. Once it lists something,
// even just "goog-remb" on one codec, the session list must name "nack" itself for this to be
// true.
bool SessionTakesNack(const JexConnection* description) {
  return (description->feedbackMessagesPresent && ListsNack(&description->feedbackMessages)) ||
         !ListsFeedback(description);
}

}  // namespace

extern "C" {

const char* JexPayloadTypeManagerGetAppName(void) { return "zelkaclient"; }

// Must run before the first assignment. Marking a number as used blocks it for remote echoes and
// static types as well as for the scans. Numbers 64 to 95 would be ambiguous where RTP and RTCP
// share a port: RTCP type 200 reads as the marker bit plus payload type 72.
void JexPayloadTypeManagerReset(JexPayloadTypeManager* manager) {
  memset(manager->used, 0, sizeof manager->used);
  manager->used[1] = manager->used[2] = manager->used[19] = true;
  for (int t = 64; t <= 95; ++t) manager->used[t] = true;
  manager->forwardIndex = 0;
  manager->backwardIndex = kBackwardStart;
}

// Gives the number at a place in the preference order without looking at what a manager has
// already used.
uint32_t JexPayloadTypeManagerGetPreferred(uint32_t position) {
  return position < JEX_PAYLOAD_TYPE_ORDER_SIZE ? kOrder[position] : JEX_PAYLOAD_TYPE_NONE;
}

// Tries the peer's number first, then the codec's static one, then a scan of kOrder. A remoteType
// above 127 skips the echo, and the bound also keeps the index inside the used table.
uint32_t JexPayloadTypeManagerGetPayloadType(JexPayloadTypeManager* m, const JexSharedPtr* codec,
                                             uint32_t remoteType) {
  if (remoteType <= 127) {
    if (!m->used[remoteType]) {
      m->used[remoteType] = true;
      return remoteType;
    }
    JEX_LOG_WARNING(PayloadTypeCategory(), "Could not echo remote payload type");
  }
  // A static number that is already taken is no error; the codec then gets one from the scan.
  int32_t fixed = JexMediaCodecGetStaticPayloadType(codec);
  if (fixed >= 0 && fixed <= 127 && !m->used[fixed]) {
    m->used[fixed] = true;
    return (uint32_t)fixed;
  }
  const JexMediaCodec* c = JexMediaCodecGet(codec);
  bool backward = c != nullptr && (StringEqualsIgnoringCase(&c->name, "ulpfec") ||
                                   StringEqualsIgnoringCase(&c->name, "rtx"));
  if (!backward) {
    // The cursor moves past taken numbers too and never returns, which loses nothing because only
    // a reset frees a number. If 96 was echoed earlier, the first scan skips it and returns 97.
    while (m->forwardIndex < JEX_PAYLOAD_TYPE_ORDER_SIZE) {
      uint32_t t = kOrder[m->forwardIndex++];
      if (!m->used[t]) {
        m->used[t] = true;
        return t;
      }
    }
  } else {
    // On a fresh manager the first such codec gets 127 and the next 126. The scan ends after index
    // 0, which is 96, so these codecs can run out while lower numbers are still free.
    while (m->backwardIndex >= 0) {
      uint32_t t = kOrder[m->backwardIndex--];
      if (!m->used[t]) {
        m->used[t] = true;
        return t;
      }
    }
  }
  JEX_LOG_ERROR(PayloadTypeCategory(), "Exhausted payload types on connection");
  return JEX_PAYLOAD_TYPE_NONE;
}

// Applies to the AVPF profile only and leaves other descriptions untouched. The work is best
// effort: a failed step leaves out some defaults, and the result is true on every path.
bool JexConnectionAddDefaultRtcpFeedback(JexConnection* description, JexAllocator* allocator) {
  if (description->rtpProfile != JEX_RTP_PROFILE_AVPF) return true;
  const char* app = JexPayloadTypeManagerGetAppName();
  JexVector<JexFeedbackMessage> media;
  JexVectorFeedbackMessageConstructDefault(&media, allocator);
  (void)(PushMessage(&media, "abafb", app, allocator) &&
         PushMessage(&media, "albr", app, allocator) &&
         PushMessage(&media, "show", nullptr, allocator));
  // Replaces the session messages already there; the present flag is raised only once the
  // assignment has succeeded.
  if (JexVectorFeedbackMessageAssign(&description->feedbackMessages, &media) != nullptr)
    description->feedbackMessagesPresent = true;
  JexVectorFeedbackMessageDestruct(&media);

  JexVector<JexFeedbackMessage> codecLevel;
  JexVectorFeedbackMessageConstructDefault(&codecLevel, allocator);
  // What the library sends and answers for video: retransmission requests,
  // both key-frame requests and the two bandwidth feedback forms it reads.
  static const char* const kCodecLevel[] = {"nack", "nack pli", "ccm fir", "goog-remb",
                                            "transport-cc"};
  // Stops at the first failure and keeps the messages pushed so far.
  for (const char* name : kCodecLevel)
    if (!PushMessage(&codecLevel, name, nullptr, allocator)) break;
  if (!JexVectorIsEmpty(&description->payloads)) {
    JexVector<JexPayloadEntry> payloads;
    if (JexVectorPayloadEntryConstructCopy(&payloads, &description->payloads) != nullptr) {
      bool changed = false;
      for (JexPayloadEntry* p = payloads.begin; p != payloads.end; ++p) {
        const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
        if (c == nullptr || !IsFeedbackVideoCodec(&c->name)) continue;
        // The codec is held through a shared pointer, so it is made unique before its list is
        // written; otherwise other holders would see the change. It is fetched again below because
        // the object may have been replaced.
        if (!JexMediaCodecMakeUnique(&p->codec)) continue;
        if (JexVectorFeedbackMessageAssign(&JexMediaCodecGet(&p->codec)->feedbackMessages,
                                           &codecLevel) != nullptr)
          changed = true;
      }
      if (changed) (void)JexConnectionSetPayloads(description, &payloads);
      JexVectorPayloadEntryDestruct(&payloads);
    }
  }
  JexVectorFeedbackMessageDestruct(&codecLevel);
  return true;
}

// Collects the kinds from the session and all codecs as bits, so "ccm fir" at one level and "nack
// pli" at another give both. With feedback listed but neither request among it the result is 0;
// with no feedback at all it is FIR.
uint32_t JexConnectionGetKeyFrameRequests(const JexConnection* description) {
  uint32_t kinds = 0;
  auto consider = [&](const JexVector<JexFeedbackMessage>* list) {
    for (const JexFeedbackMessage* m = list->begin; m != list->end; ++m) {
      if (StringEqualsIgnoringCase(&m->name, "nack pli"))
        kinds |= JEX_RTCP_KEY_FRAME_PLI;
      else if (StringEqualsIgnoringCase(&m->name, "ccm fir"))
        kinds |= JEX_RTCP_KEY_FRAME_FIR;
    }
  };
  if (description->feedbackMessagesPresent) consider(&description->feedbackMessages);
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    if (c != nullptr) consider(&c->feedbackMessages);
  }
  return ListsFeedback(description) ? kinds : JEX_RTCP_KEY_FRAME_FIR;
}

bool JexConnectionTakesNack(const JexConnection* description) {
  if (SessionTakesNack(description)) return true;
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    if (c != nullptr && ListsNack(&c->feedbackMessages)) return true;
  }
  return false;
}

// Narrower than JexConnectionTakesNack: a "nack" on another codec does not count. A codec without
// a payload type in the description gets false unless the session already takes NACK.
bool JexConnectionTakesNackForCodec(const JexConnection* description, const JexSharedPtr* codec) {
  if (SessionTakesNack(description)) return true;
  const uint32_t* type = JexConnectionGetCodecPayloadType(description, codec);
  if (type == nullptr) return false;
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    // The first entry with this payload type and a codec decides; later ones are not consulted.
    if (p->payloadType == *type && c != nullptr) return ListsNack(&c->feedbackMessages);
  }
  return false;
}

// OldAbafb serves as the marker for nothing found and is turned into Abafb at the end, so it is
// never returned. With "albr" in the session and "goog-remb" on a codec, ranks 5 and 4, the result
// is Remb.
int32_t JexConnectionGetFeedbackType(const JexConnection* description) {
  int32_t current = JEX_ABA_FEEDBACK_OldAbafb;
  if (description->feedbackMessagesPresent) {
    for (const JexFeedbackMessage* m = description->feedbackMessages.begin;
         m != description->feedbackMessages.end; ++m) {
      if (TypeIs(m, "abafb")) Consider(&current, JEX_ABA_FEEDBACK_Abafb);
      else if (TypeIs(m, "albr")) Consider(&current, JEX_ABA_FEEDBACK_Albr);
      else if (TypeIs(m, "transport-cc")) Consider(&current, JEX_ABA_FEEDBACK_TransportCc);
      else if (TypeIs(m, "goog-remb")) Consider(&current, JEX_ABA_FEEDBACK_Remb);
    }
  }
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    if (c == nullptr) continue;
    for (const JexFeedbackMessage* m = c->feedbackMessages.begin; m != c->feedbackMessages.end;
         ++m) {
      // At the codec level only these two count; "abafb" and "albr" are read from the session list
      // alone.
      if (TypeIs(m, "transport-cc")) Consider(&current, JEX_ABA_FEEDBACK_TransportCc);
      else if (TypeIs(m, "goog-remb")) Consider(&current, JEX_ABA_FEEDBACK_Remb);
    }
  }
  return current == JEX_ABA_FEEDBACK_OldAbafb ? JEX_ABA_FEEDBACK_Abafb : current;
}

// Independent of the ranking above: with "abafb" in the session and "transport-cc" on a codec the
// feedback type is Abafb, yet this returns true.
bool JexConnectionTakesTransportCc(const JexConnection* description) {
  if (description->feedbackMessagesPresent)
    for (const JexFeedbackMessage* m = description->feedbackMessages.begin;
         m != description->feedbackMessages.end; ++m)
      if (TypeIs(m, "transport-cc")) return true;
  for (const JexPayloadEntry* p = description->payloads.begin; p != description->payloads.end;
       ++p) {
    const JexMediaCodec* c = JexMediaCodecGet(&p->codec);
    if (c == nullptr) continue;
    for (const JexFeedbackMessage* m = c->feedbackMessages.begin; m != c->feedbackMessages.end; ++m)
      if (TypeIs(m, "transport-cc")) return true;
  }
  return false;
}

}  // extern "C"
