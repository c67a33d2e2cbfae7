// Small signalling records handed between the signalling plug-ins: the
// local participant's attributes, name/value pairs (identities, features)
// and the tokens issued to a registering peer. Plain values; every copy is
// deep and construction returns null after undoing what it built.
#ifndef JEX_SIGNALING_JEXSESSIONDIALOG_H
#define JEX_SIGNALING_JEXSESSIONDIALOG_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Three optional booleans: a value counts only when its present byte is set.
struct JexParticipantAttributes {
  uint8_t recording;
  uint8_t recordingPresent;
  uint8_t hidden;
  uint8_t hiddenPresent;
  uint8_t selectable;
  uint8_t selectablePresent;
};

// All six bytes 0.
JexParticipantAttributes* JexParticipantAttributesConstruct(JexParticipantAttributes* a);
JexParticipantAttributes* JexParticipantAttributesConstructCopy(
    JexParticipantAttributes* a, const JexParticipantAttributes* other);
// Clears the present bytes (the values stay).
void JexParticipantAttributesClear(JexParticipantAttributes* a);
// True when no value is present.
bool JexParticipantAttributesIsEmpty(const JexParticipantAttributes* a);
// Takes each value the other has present; the others stay as they were.
void JexParticipantAttributesMerge(JexParticipantAttributes* a,
                                   const JexParticipantAttributes* other);

// A name and a value, such as a software name and its version.
struct JexNameValue {
  JexString name;
  JexString value;
  JexAllocator* allocator;
};

JexNameValue* JexNameValueConstruct(JexNameValue* pair, const char* name, const char* value,
                                    JexAllocator* allocator);
JexNameValue* JexNameValueConstructCopy(JexNameValue* pair, const JexNameValue* other);
// The allocator member becomes null.
void JexNameValueDestruct(JexNameValue* pair);
// The value, or null for a null pair.
const JexString* JexNameValueGetValue(const JexNameValue* pair);
// The first pair with the name decides: true when its value is the given
// one; false when no pair has the name.
bool JexVectorNameValueHasValue(const JexVector<JexNameValue>* pairs, const char* name,
                                const char* value);

// Tokens issued to a registering peer; the flags value 2 marks them present.
struct JexTokenPair {
  uint32_t flags;
  JexString accessToken;
  JexString refreshToken;
};

#define JEX_TOKENPAIR_PRESENT 2u

// Both tokens empty and absent. Null, with nothing to free, on failure.
JexTokenPair* JexTokenPairConstruct(JexTokenPair* pair, JexAllocator* allocator);
void JexTokenPairDestruct(JexTokenPair* pair);
// Stores both tokens and marks them present; false (the pair unchanged as
// far as it could be kept) when a copy fails.
bool JexTokenPairSet(JexTokenPair* pair, const char* accessToken, const char* refreshToken);
// The token when the pair holds tokens, else null.
const JexString* JexTokenPairGetAccessToken(const JexTokenPair* pair);
const JexString* JexTokenPairGetRefreshToken(const JexTokenPair* pair);

#endif
