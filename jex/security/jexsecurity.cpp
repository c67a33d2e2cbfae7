// JexSecurity module: counted start and stop of the crypto primitives,
// memory clearing, constant-time comparison and the processor probes.
#include "jex/security/jexsecurity.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "jex/os/jexcpufeatures.h"
#include "jex/security/jexaes.h"
#include "jex/security/jexctrdrbg.h"
#include "jex/security/jexhash.h"
#include "jex/security/jexsecurity_impl.h"
#include "jex/security/jexsecuritytesting.h"

namespace {

// The count is atomic so that it can be read from any thread; the start and
// stop sequences themselves are serialised by g_startLock, so two threads
// that start the module at once cannot both run the first start.
std::atomic<int32_t> g_count{0};
std::mutex g_startLock;
std::atomic<uint32_t> g_featureMask{JEX_SECURITY_FEATURE_ALL};
std::atomic<int> g_faultStep{0};

// Runs the start steps; on failure undoes those completed, in reverse.
bool StartSequence_() {
  if (!JexAesInitialize()) return false;
  if (!JexGhashInitialize()) goto on_error_aes;
  if (!JexSha1Initialize()) goto on_error_ghash;
  if (!JexHmacSha1SelfTest() || !JexSha256Initialize()) goto on_error_sha1;
  if (!JexHmacSha256SelfTest() || !JexSecurityOpenProvider()) goto on_error_sha256;
  if (!JexCtrDrbgInitialize()) goto on_error_provider;
  return true;

on_error_provider:
  JexSecurityCloseProvider();
on_error_sha256:
  JexSha256Uninitialize();
on_error_sha1:
  JexSha1Uninitialize();
on_error_ghash:
  JexGhashUninitialize();
on_error_aes:
  JexAesUninitialize();
  return false;
}

void StopSequence_() {
  JexCtrDrbgUninitialize();
  JexSecurityCloseProvider();
  JexSha256Uninitialize();
  JexSha1Uninitialize();
  JexGhashUninitialize();
  JexAesUninitialize();
}

// Zero fill through a pointer the compiler cannot see through.
void* (*volatile const g_zeroFill)(void*, int, size_t) = memset;

}  // namespace

bool JexSecurityInitialize(void) {
  std::lock_guard<std::mutex> lock(g_startLock);
  int32_t count = g_count.load();
  if (count > 0) {
    g_count.store(count + 1);
    return true;
  }
  if (!StartSequence_()) return false;
  g_count.store(1);
  return true;
}

void JexSecurityUninitialize(void) {
  std::lock_guard<std::mutex> lock(g_startLock);
  int32_t count = g_count.load();
  if (count <= 0) return;
  if (count == 1) StopSequence_();
  g_count.store(count - 1);
}

int JexSecurityLoad(void) {
  // A failed start leaves every primitive refusing service; the random
  // module logs it when it starts on top of this one.
  JexSecurityInitialize();
  return 0;
}

int JexSecurityUnload(void) {
  JexSecurityUninitialize();
  return 0;
}

// Start when the library is loaded and stop when it is unloaded.
__attribute__((constructor)) static void JexSecurityLoadAtStart_() { JexSecurityLoad(); }
__attribute__((destructor)) static void JexSecurityUnloadAtExit_() { JexSecurityUnload(); }

void JexSecurityClearMemory(void* pointer, JexSizeT length) {
  if (length == 0 || pointer == nullptr) return;
  g_zeroFill(pointer, 0, length);
}

bool JexSecurityMemoryEqual(const void* first, const void* second, JexSizeT length) {
  const uint8_t* a = (const uint8_t*)first;
  const uint8_t* b = (const uint8_t*)second;
  // Eight bytes a step into one accumulator. The empty statement after
  // each step hides the accumulator from the optimiser, which could
  // otherwise stop at the first difference; it costs no memory access,
  // unlike a volatile accumulator.
  uint64_t accumulator = 0;
  JexSizeT i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, b + i, 8);
    accumulator |= x ^ y;
    __asm__ volatile("" : "+r"(accumulator));
  }
  for (; i < length; ++i) {
    accumulator |= (uint64_t)(a[i] ^ b[i]);
    __asm__ volatile("" : "+r"(accumulator));
  }
  return accumulator == 0;
}

namespace {
// The processor's features, read once; the probes run at every start.
uint32_t Features_() {
  static const uint32_t features = JexCpuReadFeatures();
  return features;
}
}  // namespace

bool JexSecurityHasAesInstructions(void) { return (Features_() & JEX_CPU_AESNI) != 0; }
bool JexSecurityHasCarrylessMultiply(void) { return (Features_() & JEX_CPU_PCLMUL) != 0; }
bool JexSecurityHasSsse3(void) { return (Features_() & JEX_CPU_SSSE3) != 0; }
bool JexSecurityHasSse41(void) { return (Features_() & JEX_CPU_SSE41) != 0; }
bool JexSecurityHasShaInstructions(void) { return (Features_() & JEX_CPU_SHA) != 0; }

uint32_t JexSecurityAllowedFeatures(void) { return g_featureMask.load(); }
bool JexSecurityInjectedFault(int step) { return g_faultStep.load() == step; }

void JexSecuritySetFeatureMask(uint32_t mask) { g_featureMask.store(mask); }
void JexSecuritySetSelfTestFault(int step) { g_faultStep.store(step); }
int32_t JexSecurityGetStartCount(void) { return g_count.load(); }
const char* JexSecurityGetAesVariant(void) {
  return g_jexAes.encryptBlock ? g_jexAes.name : nullptr;
}
const char* JexSecurityGetGhashVariant(void) {
  return g_jexGhash.absorb ? g_jexGhash.name : nullptr;
}
const char* JexSecurityGetSha1Variant(void) { return g_jexSha1.block ? g_jexSha1.name : nullptr; }
const char* JexSecurityGetSha256Variant(void) {
  return g_jexSha256.block ? g_jexSha256.name : nullptr;
}
