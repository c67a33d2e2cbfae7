#include "jex/signaling/jexsessiondialog.h"

#include <string.h>

JexParticipantAttributes* JexParticipantAttributesConstruct(JexParticipantAttributes* a) {
  memset(a, 0, sizeof *a);
  return a;
}

JexParticipantAttributes* JexParticipantAttributesConstructCopy(
    JexParticipantAttributes* a, const JexParticipantAttributes* other) {
  *a = *other;
  return a;
}

void JexParticipantAttributesClear(JexParticipantAttributes* a) {
  a->recordingPresent = 0;
  a->hiddenPresent = 0;
  a->selectablePresent = 0;
}

bool JexParticipantAttributesIsEmpty(const JexParticipantAttributes* a) {
  return a->recordingPresent == 0 && a->hiddenPresent == 0 && a->selectablePresent == 0;
}

void JexParticipantAttributesMerge(JexParticipantAttributes* a,
                                   const JexParticipantAttributes* other) {
  if (other->recordingPresent != 0) {
    a->recording = other->recording;
    a->recordingPresent = 1;
  }
  if (other->hiddenPresent != 0) {
    a->hidden = other->hidden;
    a->hiddenPresent = 1;
  }
  if (other->selectablePresent != 0) {
    a->selectable = other->selectable;
    a->selectablePresent = 1;
  }
}

JexNameValue* JexNameValueConstruct(JexNameValue* pair, const char* name, const char* value,
                                    JexAllocator* allocator) {
  pair->allocator = allocator;
  if (JexStringConstructCStr(&pair->name, name != nullptr ? name : "", allocator) == nullptr)
    return nullptr;
  if (JexStringConstructCStr(&pair->value, value != nullptr ? value : "", allocator) == nullptr) {
    JexStringDestruct(&pair->name);
    return nullptr;
  }
  return pair;
}

JexNameValue* JexNameValueConstructCopy(JexNameValue* pair, const JexNameValue* other) {
  return JexNameValueConstruct(pair, JexStringGetCStr(&other->name),
                               JexStringGetCStr(&other->value), other->allocator);
}

void JexNameValueDestruct(JexNameValue* pair) {
  JexStringDestruct(&pair->value);
  JexStringDestruct(&pair->name);
  pair->allocator = nullptr;
}

const JexString* JexNameValueGetValue(const JexNameValue* pair) {
  return pair == nullptr ? nullptr : &pair->value;
}

bool JexVectorNameValueHasValue(const JexVector<JexNameValue>* pairs, const char* name,
                                const char* value) {
  for (const JexNameValue* p = pairs->begin; p != pairs->end; ++p)
    if (strcmp(JexStringGetCStr(&p->name), name) == 0)
      return strcmp(JexStringGetCStr(&p->value), value) == 0;
  return false;
}

JexTokenPair* JexTokenPairConstruct(JexTokenPair* pair, JexAllocator* allocator) {
  pair->flags = 0;
  if (JexStringConstructDefault(&pair->accessToken, allocator) == nullptr) return nullptr;
  if (JexStringConstructDefault(&pair->refreshToken, allocator) == nullptr) {
    JexStringDestruct(&pair->accessToken);
    return nullptr;
  }
  return pair;
}

void JexTokenPairDestruct(JexTokenPair* pair) {
  JexStringDestruct(&pair->refreshToken);
  JexStringDestruct(&pair->accessToken);
}

bool JexTokenPairSet(JexTokenPair* pair, const char* accessToken, const char* refreshToken) {
  if (JexStringAssignCStr(&pair->accessToken, accessToken != nullptr ? accessToken : "") ==
          nullptr ||
      JexStringAssignCStr(&pair->refreshToken, refreshToken != nullptr ? refreshToken : "") ==
          nullptr)
    return false;
  pair->flags = (pair->flags & ~3u) | JEX_TOKENPAIR_PRESENT;
  return true;
}

const JexString* JexTokenPairGetAccessToken(const JexTokenPair* pair) {
  return (pair->flags & 3u) == JEX_TOKENPAIR_PRESENT ? &pair->accessToken : nullptr;
}

const JexString* JexTokenPairGetRefreshToken(const JexTokenPair* pair) {
  return (pair->flags & 3u) == JEX_TOKENPAIR_PRESENT ? &pair->refreshToken : nullptr;
}
