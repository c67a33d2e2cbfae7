// Small signalling records handed between the signalling plug-ins: the
// tokens issued to a registering peer.
#ifndef JEX_SIGNALING_JEXSESSIONDIALOG_H
#define JEX_SIGNALING_JEXSESSIONDIALOG_H

#include "jex/utils/jexstring.h"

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
