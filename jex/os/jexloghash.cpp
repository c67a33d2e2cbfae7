// Keyed hashing of personal values in log records.
#include "jex/os/jexloghash.h"

#include <string.h>

#include <mutex>

#include "jex/os/jexlog_impl.h"
#include "jex/os/jexrandom.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexstring.h"

namespace {

// The hash state lives while the log state does: set up at the first hash
// under the log's build lock, released by the log when it frees its state.
// g_hashLock serialises the uses of the one HMAC state; it is taken after
// the build lock, never before it.
std::mutex g_hashLock;
JexHmacSha1 g_hash;
bool g_hashReady = false;

// 20 random bytes as the HMAC-SHA1 key, wiped from the stack once the hash
// state holds them. Runs under the log's build lock, so the random module's
// start (which registers its category) never waits for it.
bool Attach_() {
  if (!JexRandomInitialize()) return false;
  uint8_t key[20];
  bool ok = JexRandomGetBytes(key, sizeof key);
  if (ok) {
    std::lock_guard<std::mutex> lock(g_hashLock);
    ok = JexHmacSha1Construct(&g_hash, key, sizeof key) != nullptr;
    g_hashReady = ok;
  }
  JexSecurityClearMemory(key, sizeof key);
  if (!ok) JexRandomUninitialize();
  return ok;
}

void Release_() {
  {
    std::lock_guard<std::mutex> lock(g_hashLock);
    if (!g_hashReady) return;
    JexHmacSha1Destruct(&g_hash);
    g_hashReady = false;
  }
  JexRandomUninitialize();
}

bool PrepareHash_() {
  {
    std::lock_guard<std::mutex> lock(g_hashLock);
    if (g_hashReady) return true;
  }
  return JexLogAttach_(Attach_, Release_);
}

}  // namespace

JexString* JexLogHashString(const char* text, JexString* out) {
  if (out == nullptr) return nullptr;
  if (text == nullptr) text = "";
  if (JexLogGetHashMode() != 1) return JexStringAssignCStr(out, text);
  // Never fall back to the clear text while hashing is on.
  if (!PrepareHash_()) return JexStringAssignCStr(out, "(hash unavailable)");
  char hex[41];
  {
    std::lock_guard<std::mutex> lock(g_hashLock);
    if (!g_hashReady) return JexStringAssignCStr(out, "(hash unavailable)");
    uint8_t digest[20];
    bool ok = JexHmacSha1Update(&g_hash, text, strlen(text)) &&
              JexHmacSha1Final(&g_hash, digest, sizeof digest);
    JexHmacSha1Reset(&g_hash);
    if (!ok) return JexStringAssignCStr(out, "(hash unavailable)");
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
      hex[2 * i] = kHex[digest[i] >> 4];
      hex[2 * i + 1] = kHex[digest[i] & 15];
    }
    hex[40] = '\0';
  }
  return JexStringAssignCStr(out, hex);
}
