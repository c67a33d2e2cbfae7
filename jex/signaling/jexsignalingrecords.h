// Small signalling records that the signalling plug-ins hand to the
// conference client engine and to each other: the local participant's
// attributes, name/value pairs and the tokens issued to a registering peer.
// Strings are bound to the allocator given at construction; every copy is
// deep; a failed construction returns null with nothing left allocated.
#ifndef JEX_SIGNALING_JEXSIGNALINGRECORDS_H
#define JEX_SIGNALING_JEXSIGNALINGRECORDS_H

#include "jex/os/jexallocator.h"
#include "jex/signaling/jexcontact.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Participant attributes

// Three optional booleans, each a value byte followed by a present byte; a
// value counts only when its present byte is set.
typedef struct JexParticipantAttributes {
  uint8_t recording;
  uint8_t recordingPresent;
  uint8_t hidden;
  uint8_t hiddenPresent;
  uint8_t selectable;
  uint8_t selectablePresent;
} JexParticipantAttributes;

// All six bytes 0.
JexParticipantAttributes* JexParticipantAttributesConstruct(JexParticipantAttributes* attributes);
JexParticipantAttributes* JexParticipantAttributesConstructCopy(JexParticipantAttributes* attributes,
                                                                const JexParticipantAttributes* other);
// Clears the three present bytes; the values stay.
void JexParticipantAttributesClear(JexParticipantAttributes* attributes);
// True when no present byte is set.
bool JexParticipantAttributesIsEmpty(const JexParticipantAttributes* attributes);
// Takes each of the other's present values and marks it present; absent
// ones leave this record's member as it was.
void JexParticipantAttributesMerge(JexParticipantAttributes* attributes,
                                   const JexParticipantAttributes* other);

// Name/value pair

// Identities (a software name and its version) and feature lists.
typedef struct JexNameValue {
  JexString name;
  JexString value;
  JexAllocator* allocator;
} JexNameValue;

// Copies both texts (null gives an empty string); null when out of memory.
JexNameValue* JexNameValueConstruct(JexNameValue* pair, const char* name, const char* value,
                                    JexAllocator* allocator);
JexNameValue* JexNameValueConstructCopy(JexNameValue* pair, const JexNameValue* other);
// Null leaves the pair as it was.
JexNameValue* JexNameValueAssign(JexNameValue* pair, const JexNameValue* other);
// Destructs both strings; the allocator member becomes null.
void JexNameValueDestruct(JexNameValue* pair);
// The value; null for a null pair.
const JexString* JexNameValueGetValue(const JexNameValue* pair);

JexVector<JexNameValue>* JexVectorNameValueConstructDefault(JexVector<JexNameValue>* vector,
                                                            JexAllocator* allocator);
// Same-size storage is reused by assignment, surplus elements destructed,
// missing ones copied; null leaves the vector holding whole elements.
JexVector<JexNameValue>* JexVectorNameValueAssign(JexVector<JexNameValue>* vector,
                                                  const JexVector<JexNameValue>* other);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorNameValuePushBack(JexVector<JexNameValue>* vector, const JexNameValue* pair);
void JexVectorNameValueClear(JexVector<JexNameValue>* vector);
void JexVectorNameValueDestruct(JexVector<JexNameValue>* vector);
// False (old storage kept) when out of memory.
bool JexVectorNameValueReserve(JexVector<JexNameValue>* vector, JexSizeT capacity);
// The first pair named name decides: true when its value equals value;
// false when no pair has the name.
bool JexVectorNameValueHasValue(const JexVector<JexNameValue>* vector, const char* name,
                                const char* value);

// Roster member: conference information for one participant.

typedef struct JexRosterMember {
  JexString id;           // never empty
  JexString secondId;     // the producer's reference when it differs from the id; else empty
  JexString name;
  int32_t kind;           // producers store 0 to 4; 0 when new
  JexString information;  // information text
  JexVector<JexSource> sources;  // empty when new
  bool local;                    // the entry describes the local user
  bool recording;                // the participant's three media flags
  bool hidden;
  bool selectable;  // true when new
} JexRosterMember;

// Null for an empty (or null) id or when out of memory; other texts empty,
// kind 0, no sources, local, recording and hidden false, selectable true.
JexRosterMember* JexRosterMemberConstruct(JexRosterMember* member, const char* id,
                                          JexAllocator* allocator);
// Deep copy; null (nothing kept) when out of memory.
JexRosterMember* JexRosterMemberConstructCopy(JexRosterMember* member, const JexRosterMember* other);
// Assigns the id, second id, name, sources and information text, then the
// kind and the four flags; null when a string or the sources cannot be
// assigned (the member is then partly assigned, still destructible).
JexRosterMember* JexRosterMemberAssign(JexRosterMember* member, const JexRosterMember* other);
void JexRosterMemberDestruct(JexRosterMember* member);

// On a failed element the copies made are destructed, last first, the
// storage freed and null returned.
JexVector<JexRosterMember>* JexVectorRosterMemberConstructCopy(JexVector<JexRosterMember>* vector,
                                                               const JexVector<JexRosterMember>* other);
JexVector<JexRosterMember>* JexVectorRosterMemberConstructDefault(JexVector<JexRosterMember>* vector,
                                                                  JexAllocator* allocator);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorRosterMemberPushBack(JexVector<JexRosterMember>* vector, const JexRosterMember* member);
void JexVectorRosterMemberClear(JexVector<JexRosterMember>* vector);
void JexVectorRosterMemberDestruct(JexVector<JexRosterMember>* vector);
// Later elements are assigned down by one, then the last is destructed;
// returns the element now at the position.
JexRosterMember* JexVectorRosterMemberErase(JexVector<JexRosterMember>* vector,
                                            JexRosterMember* position);
// False (old storage kept) when out of memory.
bool JexVectorRosterMemberReserve(JexVector<JexRosterMember>* vector, JexSizeT capacity);

// Room member: one member of a room roster.

typedef struct JexRoomMember {
  JexString id;             // never empty
  JexString secondId;       // the member's SCIP identifier; empty when none
  JexString name;           // display name; may be empty
  JexString botInformation;  // the member's metadata text
  JexContact contact;       // valid only while hasContact is set
  bool hasContact;
  bool local;                 // the member is the local user
  int32_t trustKind;          // 0, 1 or 2; consumers read any other value as 0
  int32_t applicationType;    // 0 to 3
  int32_t clearanceType;      // 0 to 4
  bool participantFlags[2];   // copied into the remote participant; true when new
} JexRoomMember;

// Null for an empty id or when out of memory.
JexRoomMember* JexRoomMemberConstruct(JexRoomMember* member, const char* id, int32_t trustKind,
                                      JexAllocator* allocator);
// Deep copy; the contact only when the other has one.
JexRoomMember* JexRoomMemberConstructCopy(JexRoomMember* member, const JexRoomMember* other);
// Field by field into a built member; null may leave it partly assigned
// (still destructible).
JexRoomMember* JexRoomMemberAssign(JexRoomMember* member, const JexRoomMember* other);
void JexRoomMemberDestruct(JexRoomMember* member);

// n copies of one member; null (nothing kept) when out of memory.
JexVector<JexRoomMember>* JexVectorRoomMemberConstructN(JexVector<JexRoomMember>* vector, JexSizeT n,
                                                        const JexRoomMember* member,
                                                        JexAllocator* allocator);
void JexVectorRoomMemberClear(JexVector<JexRoomMember>* vector);
void JexVectorRoomMemberDestruct(JexVector<JexRoomMember>* vector);
bool JexVectorRoomMemberReserve(JexVector<JexRoomMember>* vector, JexSizeT capacity);

// Token pair

// The flags' value that marks the tokens as present.
#define JEX_TOKENPAIR_PRESENT 2u

typedef struct JexTokenPair {
  uint32_t flags;  // JEX_TOKENPAIR_PRESENT when the tokens were issued
  JexString accessToken;
  JexString refreshToken;
} JexTokenPair;

// Clears the flags' two low bits; both tokens empty.
JexTokenPair* JexTokenPairConstruct(JexTokenPair* pair, JexAllocator* allocator);
// Wipes the tokens' text before their storage is released.
void JexTokenPairDestruct(JexTokenPair* pair);
// Stores both tokens (null gives an empty one) and marks them present; false,
// with the tokens absent, when a copy fails.
bool JexTokenPairSet(JexTokenPair* pair, const char* accessToken, const char* refreshToken);
// The token when the flags hold JEX_TOKENPAIR_PRESENT, else null.
const JexString* JexTokenPairGetAccessToken(const JexTokenPair* pair);
const JexString* JexTokenPairGetRefreshToken(const JexTokenPair* pair);

#endif
