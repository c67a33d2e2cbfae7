// The random module: the 500-byte pool over the process-wide CTR_DRBG and
// the locked default generator.
#include "jex/os/jexrandom.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrandom_impl.h"
#include "jex/security/jexctrdrbg.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexrandomlcg.h"

namespace {

constexpr JexSizeT kPoolSize = JEX_CTRDRBG_MAX_REQUEST;

struct RandomPool {
  uint8_t bytes[kPoolSize];
  JexSizeT position;  // kPoolSize when empty
  JexCriticalSection lock;
  JexCtrDrbg drbg;
  JexRandomDrawFunc drawHook;
  void* drawContext;
};

struct DefaultGenerator {
  JexRandomGenerator generator;  // first member: the generator interface
  JexCriticalSection lock;
  JexRandomLcg lcg;
};

RandomPool g_pool;
DefaultGenerator g_default;
int32_t g_count = 0;
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;

bool Draw_(uint8_t* out, JexSizeT n) {
  if (g_pool.drawHook != nullptr) return g_pool.drawHook(g_pool.drawContext, out, n);
  return JexCtrDrbgGetBytes(&g_pool.drbg, out, n);
}

// With the pool's lock held.
bool GetBytesLocked_(uint8_t* out, JexSizeT n) {
  while (n > kPoolSize) {
    if (!Draw_(out, kPoolSize)) return false;
    out += kPoolSize;
    n -= kPoolSize;
  }
  if (n == 0) return true;
  if (kPoolSize - g_pool.position < n) {
    if (!Draw_(g_pool.bytes, kPoolSize)) {
      JexSecurityClearMemory(g_pool.bytes, kPoolSize);
      g_pool.position = kPoolSize;
      return false;
    }
    g_pool.position = 0;
  }
  memcpy(out, g_pool.bytes + g_pool.position, n);
  // No pool byte is handed out twice; what was handed out is wiped.
  JexSecurityClearMemory(g_pool.bytes + g_pool.position, n);
  g_pool.position += n;
  return true;
}

void DefaultGenerate_(JexRandomGenerator* generator, void* buffer, JexSizeT count) {
  DefaultGenerator* d = reinterpret_cast<DefaultGenerator*>(generator);
  JexCriticalSectionEnter(&d->lock);
  JexRandomLcgGetBytes(&d->lcg, buffer, count);
  JexCriticalSectionLeave(&d->lock);
}

const JexRandomGeneratorInterface kDefaultInterface = {.generate = DefaultGenerate_};

// Seeds the default generator's LCG from the pool.
void SeedDefault_(void) {
  uint8_t seedBytes[8] = {0};
  JexCriticalSectionEnter(&g_pool.lock);
  bool seeded = GetBytesLocked_(seedBytes, sizeof(seedBytes));
  JexCriticalSectionLeave(&g_pool.lock);
  if (!seeded) JEX_LOG_ERROR(g_category, "JexRandomGetBytes failed");
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed |= (uint64_t)seedBytes[i] << (8 * i);
  JexRandomLcgConstruct(&g_default.lcg, seed);
  JexSecurityClearMemory(seedBytes, sizeof(seedBytes));
}

}  // namespace

bool JexRandomInitialize(void) {
  if (g_count > 0) {
    ++g_count;
    return true;
  }
  // Registered on every first start: the log may have been stopped and its
  // tables rebuilt since the last one, and a kept index would be stale.
  g_category = JexLogRegisterCategory("JexRandom", "Random bytes and the default generator");
  if (!JexSecurityInitialize()) {
    JEX_LOG_ERROR(g_category, "JexSecurityInitialize failed");
    return false;
  }
  if (JexCriticalSectionConstruct(&g_pool.lock) == nullptr) goto on_error_security;
  if (JexCtrDrbgConstruct(&g_pool.drbg, nullptr, 0) == nullptr) {
    JEX_LOG_ERROR(g_category, "JexCtrDrbgConstruct failed");
    goto on_error_poolLock;
  }
  g_pool.position = kPoolSize;
  g_default.generator.interface = &kDefaultInterface;
  if (JexCriticalSectionConstruct(&g_default.lock) == nullptr) goto on_error_drbg;
  SeedDefault_();
  g_count = 1;
  return true;

on_error_drbg:
  JexCtrDrbgDestruct(&g_pool.drbg);
on_error_poolLock:
  JexCriticalSectionDestruct(&g_pool.lock);
on_error_security:
  JexSecurityUninitialize();
  return false;
}

void JexRandomUninitialize(void) {
  if (g_count <= 0) return;
  if (--g_count > 0) return;
  JexCriticalSectionDestruct(&g_default.lock);
  JexSecurityClearMemory(&g_default.lcg, sizeof(g_default.lcg));
  JexCtrDrbgDestruct(&g_pool.drbg);
  JexSecurityClearMemory(g_pool.bytes, kPoolSize);
  g_pool.position = kPoolSize;
  JexCriticalSectionDestruct(&g_pool.lock);
  JexSecurityUninitialize();
}

bool JexRandomGetBytes(void* buffer, JexSizeT count) {
  if (count == 0) return true;
  if (g_count <= 0 || buffer == nullptr) return false;
  JexCriticalSectionEnter(&g_pool.lock);
  bool ok = GetBytesLocked_((uint8_t*)buffer, count);
  JexCriticalSectionLeave(&g_pool.lock);
  return ok;
}

JexRandomGenerator* JexRandomGetDefault(void) { return &g_default.generator; }

void JexRandomSetDrawHook(JexRandomDrawFunc draw, void* context) {
  bool started = g_count > 0;
  if (started) JexCriticalSectionEnter(&g_pool.lock);
  g_pool.drawHook = draw;
  g_pool.drawContext = context;
  JexSecurityClearMemory(g_pool.bytes, kPoolSize);
  g_pool.position = kPoolSize;
  if (started) JexCriticalSectionLeave(&g_pool.lock);
}
