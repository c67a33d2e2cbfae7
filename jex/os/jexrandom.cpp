// The random module: the 500-byte pool over the process-wide CTR_DRBG and
// the locked default generator.
#include "jex/os/jexrandom.h"

#include <string.h>

#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom_impl.h"
#include "jex/security/jexctrdrbg.h"
#include "jex/security/jexsecurity.h"
#include "jex/utils/jexrandomlcg.h"

namespace {

constexpr JexSizeT kPoolSize = JEX_CTRDRBG_MAX_REQUEST;

// The pool's lock lives as long as the process (a constant-initialized
// mutex, never destroyed) and guards the start count too: a socket thread
// that draws bytes while the last user stops the module sees either the
// started pool or a stopped one, never a lock or a DRBG being torn down.
struct RandomPool {
  uint8_t bytes[kPoolSize];
  JexSizeT position;  // kPoolSize when empty
  std::mutex lock;
  JexCtrDrbg drbg;
  JexRandomDrawFunc drawHook;
  void* drawContext;
};

struct DefaultGenerator {
  JexRandomGenerator generator;  // first member: the generator interface
  std::mutex lock;               // lives as long as the process, as the pool's
  JexRandomLcg lcg;
};

void DefaultGenerate_(JexRandomGenerator* generator, void* buffer, JexSizeT count);
const JexRandomGeneratorOps kDefaultInterface = {.generate = DefaultGenerate_};

RandomPool g_pool;
// The interface is set before anything runs: a draw racing a start reads
// it as it always was.
DefaultGenerator g_default = {.generator = {.interface = &kDefaultInterface}};
int32_t g_count = 0;  // under g_pool.lock
JexLogCategory g_randomCategory = JEX_LOGCATEGORY_INVALID;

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
  std::lock_guard<std::mutex> hold(d->lock);
  JexRandomLcgGetBytes(&d->lcg, buffer, count);
}

// Seeds the default generator's LCG from the pool; with the pool's lock
// held. False (logged) when no bytes could be drawn.
bool SeedDefault_(void) {
  uint8_t seedBytes[8] = {0};
  bool seeded = GetBytesLocked_(seedBytes, sizeof(seedBytes));
  uint64_t seed = 0;
  for (int i = 0; i < 8; ++i) seed |= (uint64_t)seedBytes[i] << (8 * i);
  {
    std::lock_guard<std::mutex> hold(g_default.lock);
    JexRandomLcgConstruct(&g_default.lcg, seed);
  }
  JexSecurityClearMemory(seedBytes, sizeof(seedBytes));
  return seeded;
}

}  // namespace

bool JexRandomInitialize(void) {
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_count > 0) {
      ++g_count;
      return true;
    }
  }
  // Registered on every first start: the log may have been stopped and its
  // tables rebuilt since the last one, and a kept index would be stale.
  // Outside the pool's lock: the log may draw bytes of its own.
  g_randomCategory = JexLogRegisterCategory("JexRandom", "Random bytes and the default generator");
  if (!JexSecurityInitialize()) {
    JEX_LOG_ERROR(g_randomCategory, "JexSecurityInitialize failed");
    return false;
  }
  bool seeded;
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_count > 0) {  // another thread started the module meanwhile
      ++g_count;
      JexSecurityUninitialize();
      return true;
    }
    if (JexCtrDrbgConstruct(&g_pool.drbg, nullptr, 0) == nullptr) {
      JexSecurityUninitialize();
      JEX_LOG_ERROR(g_randomCategory, "JexCtrDrbgConstruct failed");
      return false;
    }
    g_pool.position = kPoolSize;
    seeded = SeedDefault_();
    g_count = 1;
  }
  if (!seeded) JEX_LOG_ERROR(g_randomCategory, "JexRandomGetBytes failed");
  return true;
}

void JexRandomUninitialize(void) {
  {
    std::lock_guard<std::mutex> hold(g_pool.lock);
    if (g_count <= 0) return;
    if (--g_count > 0) return;
    {
      std::lock_guard<std::mutex> holdDefault(g_default.lock);
      JexSecurityClearMemory(&g_default.lcg, sizeof(g_default.lcg));
    }
    JexCtrDrbgDestruct(&g_pool.drbg);
    JexSecurityClearMemory(g_pool.bytes, kPoolSize);
    g_pool.position = kPoolSize;
  }
  JexSecurityUninitialize();
}

bool JexRandomGetBytes(void* buffer, JexSizeT count) {
  if (count == 0) return true;
  if (buffer == nullptr) return false;
  std::lock_guard<std::mutex> hold(g_pool.lock);
  if (g_count <= 0) return false;
  return GetBytesLocked_((uint8_t*)buffer, count);
}

JexRandomGenerator* JexRandomGetDefault(void) { return &g_default.generator; }

void JexRandomSetDrawHook(JexRandomDrawFunc draw, void* context) {
  std::lock_guard<std::mutex> hold(g_pool.lock);
  g_pool.drawHook = draw;
  g_pool.drawContext = context;
  JexSecurityClearMemory(g_pool.bytes, kPoolSize);
  g_pool.position = kPoolSize;
}
