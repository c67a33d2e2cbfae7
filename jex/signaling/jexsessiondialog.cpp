#include "jex/signaling/jexsessiondialog.h"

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
