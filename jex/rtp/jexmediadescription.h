// The description of one media line as signalling exchanges it: which media
// connection it is, its kind and RTP profile, its ICE credentials and its
// DTLS parameters. Session capabilities keep one per connection, keyed by
// the connection id. A plain value: copies are deep, no lock.
#ifndef JEX_RTP_JEXMEDIADESCRIPTION_H
#define JEX_RTP_JEXMEDIADESCRIPTION_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Media kinds of a description.
#define JEX_MEDIADESCRIPTION_KIND_Audio 0
#define JEX_MEDIADESCRIPTION_KIND_Video 1
#define JEX_MEDIADESCRIPTION_KIND_Application 2
// RTP profiles.
#define JEX_MEDIADESCRIPTION_PROFILE_Avp 1
#define JEX_MEDIADESCRIPTION_PROFILE_Avpf 2

typedef struct JexMediaDescription {
  uint32_t connectionId;  // keys the session capabilities' connection set
  int32_t mediaKind;      // JEX_MEDIADESCRIPTION_KIND_*
  int32_t profile;        // JEX_MEDIADESCRIPTION_PROFILE_*
  JexString iceUserFragment;  // counts only with hasIceUserFragment
  JexString icePassword;      // counts only with hasIcePassword
  bool hasIceUserFragment;
  bool hasIcePassword;
  int32_t setupRole;  // DTLS setup role 0 to 3; counts only with hasSetupRole
  bool hasSetupRole;
  bool dtls;     // DTLS-SRTP in use
  bool rtcpMux;  // RTP and RTCP share one transport
  bool optional;
  JexAllocator* allocator;
} JexMediaDescription;

// No ICE credentials, no setup role, every flag false. Cannot fail.
JexMediaDescription* JexMediaDescriptionConstruct(JexMediaDescription* description,
                                                  uint32_t connectionId, int32_t mediaKind,
                                                  int32_t profile, JexAllocator* allocator);
// Deep copy with the other's allocator; null (nothing kept) when out of memory.
JexMediaDescription* JexMediaDescriptionConstructCopy(JexMediaDescription* description,
                                                      const JexMediaDescription* other);
// Every field but the allocator; null may leave the description partly
// assigned (still destructible).
JexMediaDescription* JexMediaDescriptionAssign(JexMediaDescription* description,
                                               const JexMediaDescription* other);
void JexMediaDescriptionDestruct(JexMediaDescription* description);
// Every field equal; texts only where their present flag is set.
bool JexMediaDescriptionEqual(const JexMediaDescription* a, const JexMediaDescription* b);

JexVector<JexMediaDescription>* JexVectorMediaDescriptionConstructDefault(
    JexVector<JexMediaDescription>* vector, JexAllocator* allocator);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorMediaDescriptionPushBack(JexVector<JexMediaDescription>* vector,
                                       const JexMediaDescription* description);
void JexVectorMediaDescriptionClear(JexVector<JexMediaDescription>* vector);
void JexVectorMediaDescriptionDestruct(JexVector<JexMediaDescription>* vector);

#endif
