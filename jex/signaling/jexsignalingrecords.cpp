#include "jex/signaling/jexsignalingrecords.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

struct NameValueOps : JexElementOpsBase {
  using Type = JexNameValue;
  static bool Copy(JexNameValue* to, const JexNameValue* from) {
    return JexNameValueConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexNameValue* to, const JexNameValue* from) {
    return JexNameValueAssign(to, from) != nullptr;
  }
  static void Destruct(JexNameValue* x) { JexNameValueDestruct(x); }
};
using NameValueVector = jexcontainers::Vector<NameValueOps>;

struct RoomMemberOps : JexElementOpsBase {
  using Type = JexRoomMember;
  static bool Copy(JexRoomMember* to, const JexRoomMember* from) {
    return JexRoomMemberConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexRoomMember* to, const JexRoomMember* from) {
    return JexRoomMemberAssign(to, from) != nullptr;
  }
  static void Destruct(JexRoomMember* x) { JexRoomMemberDestruct(x); }
};
using RoomMemberVector = jexcontainers::Vector<RoomMemberOps>;

struct RosterMemberOps : JexElementOpsBase {
  using Type = JexRosterMember;
  static bool Copy(JexRosterMember* to, const JexRosterMember* from) {
    return JexRosterMemberConstructCopy(to, from) != nullptr;
  }
  static bool Assign(JexRosterMember* to, const JexRosterMember* from) {
    return JexRosterMemberAssign(to, from) != nullptr;
  }
  static void Destruct(JexRosterMember* x) { JexRosterMemberDestruct(x); }
};
using RosterMemberVector = jexcontainers::Vector<RosterMemberOps>;

JexString JexRosterMember::* const kRosterStrings[] = {
    &JexRosterMember::id, &JexRosterMember::secondId, &JexRosterMember::name,
    &JexRosterMember::information};

JexString JexRoomMember::* const kMemberStrings[] = {&JexRoomMember::id, &JexRoomMember::secondId,
                                                     &JexRoomMember::name,
                                                     &JexRoomMember::botInformation};

}  // namespace

JexRoomMember* JexRoomMemberAssign(JexRoomMember* to, const JexRoomMember* from) {
  if (to == from) return to;
  for (auto field : kMemberStrings) {
    if (JexStringAssign(&(to->*field), &(from->*field)) == nullptr) return nullptr;
  }
  // The contact is replaced whole, its stored presence included.
  if (to->hasContact) {
    JexContactDestruct(&to->contact);
    to->hasContact = false;
  }
  if (from->hasContact) {
    if (JexContactConstructCopy(&to->contact, &from->contact) == nullptr) return nullptr;
    to->hasContact = true;
  }
  to->local = from->local;
  to->trustKind = from->trustKind;
  to->applicationType = from->applicationType;
  to->clearanceType = from->clearanceType;
  to->participantFlags[0] = from->participantFlags[0];
  to->participantFlags[1] = from->participantFlags[1];
  return to;
}

namespace {

void LogOutOfMemory_(const char* what) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for %s", what);
}

}  // namespace

JexParticipantAttributes* JexParticipantAttributesConstruct(JexParticipantAttributes* attributes) {
  memset(attributes, 0, sizeof *attributes);
  return attributes;
}

JexParticipantAttributes* JexParticipantAttributesConstructCopy(JexParticipantAttributes* attributes,
                                                                const JexParticipantAttributes* other) {
  *attributes = *other;
  return attributes;
}

void JexParticipantAttributesClear(JexParticipantAttributes* attributes) {
  attributes->recordingPresent = 0;
  attributes->hiddenPresent = 0;
  attributes->selectablePresent = 0;
}

bool JexParticipantAttributesIsEmpty(const JexParticipantAttributes* attributes) {
  return !attributes->recordingPresent && !attributes->hiddenPresent && !attributes->selectablePresent;
}

void JexParticipantAttributesMerge(JexParticipantAttributes* attributes,
                                   const JexParticipantAttributes* other) {
  if (other->recordingPresent) {
    attributes->recording = other->recording;
    attributes->recordingPresent = 1;
  }
  if (other->hiddenPresent) {
    attributes->hidden = other->hidden;
    attributes->hiddenPresent = 1;
  }
  if (other->selectablePresent) {
    attributes->selectable = other->selectable;
    attributes->selectablePresent = 1;
  }
}

JexNameValue* JexNameValueConstruct(JexNameValue* pair, const char* name, const char* value,
                                    JexAllocator* allocator) {
  if (JexStringConstructCStr(&pair->name, name != nullptr ? name : "", allocator) == nullptr) {
    LogOutOfMemory_("a name");
    return nullptr;
  }
  if (JexStringConstructCStr(&pair->value, value != nullptr ? value : "", allocator) == nullptr) {
    JexStringDestruct(&pair->name);
    LogOutOfMemory_("a value");
    return nullptr;
  }
  pair->allocator = allocator;
  return pair;
}

JexNameValue* JexNameValueConstructCopy(JexNameValue* pair, const JexNameValue* other) {
  JexAllocator* allocator = other->allocator;
  if (JexStringConstructCStrLen(&pair->name, JexStringGetCStr(&other->name),
                                JexStringGetLength(&other->name), allocator) == nullptr) {
    LogOutOfMemory_("a name");
    return nullptr;
  }
  if (JexStringConstructCStrLen(&pair->value, JexStringGetCStr(&other->value),
                                JexStringGetLength(&other->value), allocator) == nullptr) {
    JexStringDestruct(&pair->name);
    LogOutOfMemory_("a value");
    return nullptr;
  }
  pair->allocator = allocator;
  return pair;
}

JexNameValue* JexNameValueAssign(JexNameValue* pair, const JexNameValue* other) {
  if (pair == other) return pair;
  JexNameValue copy;
  if (JexNameValueConstructCopy(&copy, other) == nullptr) return nullptr;
  // Built aside and swapped in, so that a failure leaves the pair whole.
  JexString name = pair->name;
  JexString value = pair->value;
  pair->name = copy.name;
  pair->value = copy.value;
  copy.name = name;
  copy.value = value;
  JexNameValueDestruct(&copy);
  return pair;
}

void JexNameValueDestruct(JexNameValue* pair) {
  JexStringDestruct(&pair->value);
  JexStringDestruct(&pair->name);
  pair->allocator = nullptr;
}

const JexString* JexNameValueGetValue(const JexNameValue* pair) {
  return pair != nullptr ? &pair->value : nullptr;
}

JexVector<JexNameValue>* JexVectorNameValueConstructDefault(JexVector<JexNameValue>* vector,
                                                            JexAllocator* allocator) {
  return NameValueVector::ConstructDefault(vector, allocator);
}

JexVector<JexNameValue>* JexVectorNameValueAssign(JexVector<JexNameValue>* vector,
                                                  const JexVector<JexNameValue>* other) {
  return NameValueVector::Assign(vector, other);
}

bool JexVectorNameValuePushBack(JexVector<JexNameValue>* vector, const JexNameValue* pair) {
  return NameValueVector::PushBack(vector, pair);
}

void JexVectorNameValueClear(JexVector<JexNameValue>* vector) { NameValueVector::Clear(vector); }

void JexVectorNameValueDestruct(JexVector<JexNameValue>* vector) {
  NameValueVector::Destruct(vector);
}

bool JexVectorNameValueReserve(JexVector<JexNameValue>* vector, JexSizeT capacity) {
  return NameValueVector::Reserve(vector, capacity);
}

bool JexVectorNameValueHasValue(const JexVector<JexNameValue>* vector, const char* name,
                                const char* value) {
  for (const JexNameValue* p = vector->begin; p != vector->end; ++p) {
    if (JexStringEqualCStr(&p->name, name)) return JexStringEqualCStr(&p->value, value);
  }
  return false;
}

JexRoomMember* JexRoomMemberConstruct(JexRoomMember* member, const char* id, int32_t trustKind,
                                      JexAllocator* allocator) {
  if (id == nullptr || id[0] == '\0') {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "A room member needs an id");
    return nullptr;
  }
  for (auto field : kMemberStrings) JexStringConstructDefault(&(member->*field), allocator);
  if (JexStringAssignCStr(&member->id, id) == nullptr) {
    JexStringDestruct(&member->id);
    LogOutOfMemory_("a room member");
    return nullptr;
  }
  member->hasContact = false;
  member->local = false;
  member->trustKind = trustKind;
  member->applicationType = 0;
  member->clearanceType = 0;
  member->participantFlags[0] = member->participantFlags[1] = true;
  return member;
}

JexRoomMember* JexRoomMemberConstructCopy(JexRoomMember* member, const JexRoomMember* other) {
  int built = 0;
  for (; built < 4; ++built) {
    if (JexStringConstructCopy(&(member->*kMemberStrings[built]), &(other->*kMemberStrings[built])) ==
        nullptr)
      goto undo;
  }
  if (other->hasContact && JexContactConstructCopy(&member->contact, &other->contact) == nullptr)
    goto undo;
  member->hasContact = other->hasContact;
  member->local = other->local;
  member->trustKind = other->trustKind;
  member->applicationType = other->applicationType;
  member->clearanceType = other->clearanceType;
  member->participantFlags[0] = other->participantFlags[0];
  member->participantFlags[1] = other->participantFlags[1];
  return member;

undo:
  while (built-- > 0) JexStringDestruct(&(member->*kMemberStrings[built]));
  LogOutOfMemory_("a room member");
  return nullptr;
}

void JexRoomMemberDestruct(JexRoomMember* member) {
  if (member->hasContact) JexContactDestruct(&member->contact);
  for (int i = 4; i-- > 0;) JexStringDestruct(&(member->*kMemberStrings[i]));
}

JexVector<JexRoomMember>* JexVectorRoomMemberConstructN(JexVector<JexRoomMember>* vector, JexSizeT n,
                                                        const JexRoomMember* member,
                                                        JexAllocator* allocator) {
  return RoomMemberVector::ConstructN(vector, n, member, allocator);
}

void JexVectorRoomMemberClear(JexVector<JexRoomMember>* vector) { RoomMemberVector::Clear(vector); }

void JexVectorRoomMemberDestruct(JexVector<JexRoomMember>* vector) {
  RoomMemberVector::Destruct(vector);
}

bool JexVectorRoomMemberReserve(JexVector<JexRoomMember>* vector, JexSizeT capacity) {
  return RoomMemberVector::Reserve(vector, capacity);
}

JexTokenPair* JexTokenPairConstruct(JexTokenPair* pair, JexAllocator* allocator) {
  pair->flags = 0;
  JexStringConstructDefault(&pair->accessToken, allocator);
  JexStringConstructDefault(&pair->refreshToken, allocator);
  return pair;
}

void JexTokenPairDestruct(JexTokenPair* pair) {
  // Tokens are credentials: their text does not outlive the record.
  JexSecurityClearMemory(pair->refreshToken.text, pair->refreshToken.capacity);
  JexSecurityClearMemory(pair->accessToken.text, pair->accessToken.capacity);
  JexStringDestruct(&pair->refreshToken);
  JexStringDestruct(&pair->accessToken);
}

bool JexTokenPairSet(JexTokenPair* pair, const char* accessToken, const char* refreshToken) {
  // The old tokens are wiped first: a longer new token moves the text to new
  // storage and the old buffer would otherwise be freed with a credential in it.
  JexSecurityClearMemory(pair->accessToken.text, pair->accessToken.capacity);
  JexSecurityClearMemory(pair->refreshToken.text, pair->refreshToken.capacity);
  pair->flags &= ~3u;
  if (JexStringAssignCStr(&pair->accessToken, accessToken != nullptr ? accessToken : "") == nullptr ||
      JexStringAssignCStr(&pair->refreshToken, refreshToken != nullptr ? refreshToken : "") == nullptr)
    return false;
  pair->flags |= JEX_TOKENPAIR_PRESENT;
  return true;
}

const JexString* JexTokenPairGetAccessToken(const JexTokenPair* pair) {
  return (pair->flags & JEX_TOKENPAIR_PRESENT) == JEX_TOKENPAIR_PRESENT ? &pair->accessToken : nullptr;
}

const JexString* JexTokenPairGetRefreshToken(const JexTokenPair* pair) {
  return (pair->flags & JEX_TOKENPAIR_PRESENT) == JEX_TOKENPAIR_PRESENT ? &pair->refreshToken : nullptr;
}

JexRosterMember* JexRosterMemberConstruct(JexRosterMember* member, const char* id,
                                          JexAllocator* allocator) {
  if (id == nullptr || id[0] == '\0') {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "A roster member needs an id");
    return nullptr;
  }
  for (auto field : kRosterStrings) JexStringConstructDefault(&(member->*field), allocator);
  if (JexStringAssignCStr(&member->id, id) == nullptr) {
    JexStringDestruct(&member->id);
    LogOutOfMemory_("a roster member");
    return nullptr;
  }
  JexVectorSourceConstructDefault(&member->sources, allocator);
  member->kind = 0;
  member->local = false;
  member->recording = false;
  member->hidden = false;
  member->selectable = true;
  return member;
}

JexRosterMember* JexRosterMemberConstructCopy(JexRosterMember* member,
                                              const JexRosterMember* other) {
  int built = 0;
  for (; built < 4; ++built) {
    if (JexStringConstructCopy(&(member->*kRosterStrings[built]),
                               &(other->*kRosterStrings[built])) == nullptr)
      goto undo;
  }
  if (JexVectorSourceConstructCopy(&member->sources, &other->sources) == nullptr) goto undo;
  member->kind = other->kind;
  member->local = other->local;
  member->recording = other->recording;
  member->hidden = other->hidden;
  member->selectable = other->selectable;
  return member;

undo:
  while (built-- > 0) JexStringDestruct(&(member->*kRosterStrings[built]));
  LogOutOfMemory_("a roster member");
  return nullptr;
}

JexRosterMember* JexRosterMemberAssign(JexRosterMember* member, const JexRosterMember* other) {
  if (member == other) return member;
  if (JexStringAssign(&member->id, &other->id) == nullptr ||
      JexStringAssign(&member->secondId, &other->secondId) == nullptr ||
      JexStringAssign(&member->name, &other->name) == nullptr ||
      JexVectorSourceAssign(&member->sources, &other->sources) == nullptr ||
      JexStringAssign(&member->information, &other->information) == nullptr)
    return nullptr;
  member->kind = other->kind;
  member->local = other->local;
  member->recording = other->recording;
  member->hidden = other->hidden;
  member->selectable = other->selectable;
  return member;
}

void JexRosterMemberDestruct(JexRosterMember* member) {
  JexStringDestruct(&member->information);
  JexVectorSourceDestruct(&member->sources);
  JexStringDestruct(&member->name);
  JexStringDestruct(&member->secondId);
  JexStringDestruct(&member->id);
}

JexVector<JexRosterMember>* JexVectorRosterMemberConstructCopy(
    JexVector<JexRosterMember>* vector, const JexVector<JexRosterMember>* other) {
  return RosterMemberVector::ConstructCopy(vector, other);
}

JexVector<JexRosterMember>* JexVectorRosterMemberConstructDefault(
    JexVector<JexRosterMember>* vector, JexAllocator* allocator) {
  return RosterMemberVector::ConstructDefault(vector, allocator);
}

bool JexVectorRosterMemberPushBack(JexVector<JexRosterMember>* vector,
                                   const JexRosterMember* member) {
  return RosterMemberVector::PushBack(vector, member);
}

void JexVectorRosterMemberClear(JexVector<JexRosterMember>* vector) {
  RosterMemberVector::Clear(vector);
}

void JexVectorRosterMemberDestruct(JexVector<JexRosterMember>* vector) {
  RosterMemberVector::Destruct(vector);
}

JexRosterMember* JexVectorRosterMemberErase(JexVector<JexRosterMember>* vector,
                                            JexRosterMember* position) {
  return RosterMemberVector::Erase(vector, position);
}

bool JexVectorRosterMemberReserve(JexVector<JexRosterMember>* vector, JexSizeT capacity) {
  return RosterMemberVector::Reserve(vector, capacity);
}
