// Login credentials: how a user logs in (the kind of login, the user name,
// the password or token, and the endpoint's id).
#ifndef JEX_SIGNALING_JEXLOGINCREDENTIALS_H
#define JEX_SIGNALING_JEXLOGINCREDENTIALS_H

#include "jex/utils/jexstring.h"

typedef enum JexLoginType {
  JEX_LOGINTYPE_Guest = 0,
  JEX_LOGINTYPE_Password = 1,
  JEX_LOGINTYPE_RefreshToken = 2,
  JEX_LOGINTYPE_AccessToken = 3,
  JEX_LOGINTYPE_ProvisionToken = 4,
  JEX_LOGINTYPE_Facebook = 5,
  JEX_LOGINTYPE_GuestWithRoomKey = 6,
  JEX_LOGINTYPE_SAML = 7,
  JEX_LOGINTYPE_CAC = 8,
  JEX_LOGINTYPE_ExtData = 9,
  JEX_LOGINTYPE_JWTToken = 10
} JexLoginType;

// "Guest" ... "JWTToken"; "Unknown" for any other value.
const char* JexLoginTypeGetName(JexLoginType type);

struct JexLoginCredentials {
  JexLoginType type;
  JexString userName;
  JexString secret;  // the password or token the type calls for
  JexString endpointId;
};

// Null texts give empty strings. Null, with nothing to free, on failure.
JexLoginCredentials* JexLoginCredentialsConstruct(JexLoginCredentials* c, const char* userName,
                                                  const char* secret, JexLoginType type,
                                                  const char* endpointId, JexAllocator* allocator);
// Guest, three empty strings.
JexLoginCredentials* JexLoginCredentialsConstructDefault(JexLoginCredentials* c,
                                                         JexAllocator* allocator);
JexLoginCredentials* JexLoginCredentialsConstructCopy(JexLoginCredentials* c,
                                                      const JexLoginCredentials* other);
// Null (the record unchanged as far as it could be kept) when a copy fails.
JexLoginCredentials* JexLoginCredentialsAssign(JexLoginCredentials* c,
                                               const JexLoginCredentials* other);
// The secret is overwritten before its memory is released.
void JexLoginCredentialsDestruct(JexLoginCredentials* c);

#endif
