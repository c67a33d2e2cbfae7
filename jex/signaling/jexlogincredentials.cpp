/*
 * Construction, default construction and copying all go through JexLoginCredentialsConstruct,
 * which holds the single undo path. Wherever a record gives up a secret, be it a failed
 * construction, an assignment or destruction, Wipe_ runs before the string's memory can be
 * released.
 */
#include "jex/signaling/jexlogincredentials.h"

#include <string.h>

namespace {

// Indexed by the value of JexLoginType, so the order must match the enum: JEX_LOGINTYPE_SAML is 7
// and kNames[7] is "SAML".
const char* const kNames[] = {
    "Guest",    "Password",         "RefreshToken", "AccessToken", "ProvisionToken",
    "Facebook", "GuestWithRoomKey", "SAML",         "CAC",         "ExtData",
    "JWTToken"};

// Overwrites the text in place so that a freed secret leaves no copy behind.
void Wipe_(JexString* s) {
  if (JexStringGetLength(s) == 0) return;
  // Volatile keeps the compiler from dropping these writes as useless just before the memory is
  // freed.
  volatile char* p = const_cast<volatile char*>(JexStringGetCStr(s));
  for (JexSizeT i = 0; i < JexStringGetLength(s); ++i) p[i] = 0;
  JexStringAssignCStr(s, "");
}

}  // namespace

const char* JexLoginTypeGetName(JexLoginType type) {
  // As unsigned, a negative value becomes a huge one, so the single upper bound check rejects both
  // ends.
  unsigned i = (unsigned)type;
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "Unknown";
}

JexLoginCredentials* JexLoginCredentialsConstruct(JexLoginCredentials* c, const char* userName,
                                                  const char* secret, JexLoginType type,
                                                  const char* endpointId, JexAllocator* allocator) {
  c->type = type;
  if (JexStringConstructCStr(&c->userName, userName != nullptr ? userName : "", allocator) ==
      nullptr)
    return nullptr;
  if (JexStringConstructCStr(&c->secret, secret != nullptr ? secret : "", allocator) == nullptr)
    goto undoUser;
  if (JexStringConstructCStr(&c->endpointId, endpointId != nullptr ? endpointId : "", allocator) ==
      nullptr)
    goto undoSecret;
  return c;
// The labels fall through: a failed endpointId releases the secret and then the user name, a
// failed secret just the user name.
undoSecret:
  Wipe_(&c->secret);
  JexStringDestruct(&c->secret);
undoUser:
  JexStringDestruct(&c->userName);
  return nullptr;
}

JexLoginCredentials* JexLoginCredentialsConstructDefault(JexLoginCredentials* c,
                                                         JexAllocator* allocator) {
  return JexLoginCredentialsConstruct(c, nullptr, nullptr, JEX_LOGINTYPE_Guest, nullptr, allocator);
}

JexLoginCredentials* JexLoginCredentialsConstructCopy(JexLoginCredentials* c,
                                                      const JexLoginCredentials* other) {
  return JexLoginCredentialsConstruct(
      c, JexStringGetCStr(&other->userName), JexStringGetCStr(&other->secret), other->type,
      JexStringGetCStr(&other->endpointId), other->userName.allocator);
}

JexLoginCredentials* JexLoginCredentialsAssign(JexLoginCredentials* c,
                                               const JexLoginCredentials* other) {
  // Without this check, assigning a record to itself would wipe the secret and then copy the
  // emptied string.
  if (c == other) return c;
  // Wiped first, because the assignment below may release or reuse the old buffer.
  Wipe_(&c->secret);
  if (JexStringAssign(&c->userName, &other->userName) == nullptr ||
      JexStringAssign(&c->secret, &other->secret) == nullptr ||
      JexStringAssign(&c->endpointId, &other->endpointId) == nullptr)
    return nullptr;
  // Set after the three copies succeed, so a failed call keeps the old type.
  c->type = other->type;
  return c;
}

void JexLoginCredentialsDestruct(JexLoginCredentials* c) {
  JexStringDestruct(&c->endpointId);
  Wipe_(&c->secret);
  JexStringDestruct(&c->secret);
  JexStringDestruct(&c->userName);
}
