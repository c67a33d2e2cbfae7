// Media codec: one RTP payload format (media type, encoding name, clock
// rate, channels, format parameters, RTCP feedback, and for "red" and "rtx"
// the formats they carry), with its exact equality, negotiation match and
// strict order.
//
// Codec records are shared: every holder keeps a JexSharedPtr handle, and a
// holder that changes a record first makes its handle unique (copy on
// write), so a record reachable through several handles never changes.
// Handles may be copied and released on any thread; one handle shared
// between threads is guarded by its holders. The codec-specific compare and
// print operations come from the media plug-in manager, chosen by the exact
// encoding name at construction.
#ifndef JEX_RTP_JEXMEDIACODEC_H
#define JEX_RTP_JEXMEDIACODEC_H

#include "jex/os/jexsharedptr.h"
#include "jex/rtp/jexmediapluginmanager.h"
#include "jex/rtp/jexrtpcontainers_gen.h"
#include "jex/utils/jexavl.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexmediatype.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexStringPair;

// One RTCP feedback capability of a codec or a connection.
struct JexFeedbackMessage {
  JexString name;                       // type, then blank and subtype: "ccm fir"
  JexVector<JexStringPair> attributes;  // (name, value) pairs
  JexAllocator* allocator;
};

struct JexMediaCodec {
  int32_t mediaType;   // JexMediaType
  JexString name;      // encoding name
  uint32_t clockRate;  // Hz; 0 = not given
  uint32_t channels;
  JexVector<JexFeedbackMessage> feedbackMessages;
  JexMap<JexString, JexString> parameters;  // byte-wise name order
  JexVector<JexSharedPtr>
      associatedCodecs;                 // "red": carried formats; "rtx": the first is retransmitted
  const JexMediaCodecHandler* handler;  // never null
  JexAllocator* allocator;
};

extern "C" {

// ---- Feedback messages
JexFeedbackMessage* JexFeedbackMessageConstruct(JexFeedbackMessage* message, const char* name,
                                                JexAllocator* allocator);
JexFeedbackMessage* JexFeedbackMessageConstructCopy(JexFeedbackMessage* message,
                                                    const JexFeedbackMessage* other);
JexFeedbackMessage* JexFeedbackMessageAssign(JexFeedbackMessage* message,
                                             const JexFeedbackMessage* other);
void JexFeedbackMessageDestruct(JexFeedbackMessage* message);

// ---- Construction (null, nothing held, on failure)
JexSharedPtr* JexMediaCodecConstruct(JexSharedPtr* handle, int32_t mediaType, const char* name,
                                     JexAllocator* allocator);
// Null for a payload type outside the static table.
JexSharedPtr* JexMediaCodecConstructFromPayloadType(JexSharedPtr* handle, int32_t payloadType,
                                                    JexAllocator* allocator);
JexSharedPtr* JexMediaCodecConstructRtx(JexSharedPtr* handle, int32_t mediaType, uint32_t clockRate,
                                        JexAllocator* allocator);
JexSharedPtr* JexMediaCodecConstructUlpfec(JexSharedPtr* handle, int32_t mediaType,
                                           uint32_t clockRate, JexAllocator* allocator);
// Gives the handle a record of its own (copied when shared). False, handle
// unchanged, on allocation failure or for a null handle.
bool JexMediaCodecMakeUnique(JexSharedPtr* handle);
inline JexMediaCodec* JexMediaCodecGet(const JexSharedPtr* handle) {
  return static_cast<JexMediaCodec*>(handle->object);
}

// ---- Parameters (each setter makes the handle unique first)
void JexMediaCodecSetParameter(JexSharedPtr* handle, const JexString* name, const JexString* value);
bool JexMediaCodecSetParameters(JexSharedPtr* handle, const JexVector<JexStringPair>* pairs);
bool JexMediaCodecGetParameters(const JexSharedPtr* handle, JexVector<JexStringPair>* pairs);
const JexString* JexMediaCodecGetParameter(const JexSharedPtr* handle, const char* name);
// False, nothing stored, unless "profile-level-id" is six hex digits.
bool JexMediaCodecGetProfileLevelId(const JexSharedPtr* handle, uint8_t* profileIdc,
                                    uint8_t* profileIop, uint8_t* levelIdc);
// False, nothing changed, for a value outside 0..255.
bool JexMediaCodecSetProfileLevelId(JexSharedPtr* handle, uint32_t profileIdc, uint32_t profileIop,
                                    uint32_t levelIdc);
bool JexMediaCodecSetPacketizationMode(JexSharedPtr* handle, uint32_t mode);

// ---- Comparison
bool JexMediaCodecMatch(const JexSharedPtr* a, const JexSharedPtr* b);
bool JexMediaCodecEqual(const JexSharedPtr* a, const JexSharedPtr* b);
bool JexMediaCodecLess(const JexSharedPtr* a, const JexSharedPtr* b);
// -1 when a orders before b, 1 when after, 0 when equivalent in that order.
int JexMediaCodecOrderCompare(const JexSharedPtr* a, const JexSharedPtr* b);
// The static payload type of a codec without parameters or associated
// codecs, or -1.
int32_t JexMediaCodecGetStaticPayloadType(const JexSharedPtr* handle);

// ---- Text
// "<carried> red" for a red codec that carries formats, else the name.
JexString* JexMediaCodecGetDescription(const JexSharedPtr* handle, JexString* out);
// Appends the log form: name, "/rate/channels" for audio, the handler's
// parameter text, and the carried formats of "red" and "rtx" in brackets.
void JexMediaCodecAppendDescription(const JexSharedPtr* handle, JexString* out);

// ---- Codec lists
bool JexMediaCodecListFindRtx(const JexVector<JexSharedPtr>* list, const JexSharedPtr* codec,
                              JexSharedPtr* out);
bool JexMediaCodecListFindUlpfec(const JexVector<JexSharedPtr>* list, JexSharedPtr* out);
void JexMediaCodecListRemoveDuplicates(JexVector<JexSharedPtr>* list);
void JexMediaCodecListRemoveRtx(JexVector<JexSharedPtr>* list);

}  // extern "C"

#endif
