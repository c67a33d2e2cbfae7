/*
 * Starts and stops the engine's modules from one ordered table under a shared use count, with the
 * engine's own log categories as the last row. That row works on a second table, which ties each
 * category handle to its name and description. The CPU presets all go through one filler and
 * differ only in the four values passed to it. Apart from this, a replaceable process-wide
 * function receives references that turn out to be the last when a callback gives them up.
 */
#include "jex/client/jexclient.h"

#include <atomic>

#include "jex/client/jexclientcategories.h"

#include "jex/audio/common/jexaudiocommon.h"
#include "jex/client/jexresourcemanager.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/os/jexos.h"
#include "jex/rateshaper/jexratetracker.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jextransport.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"

// The handles begin invalid, the state in which registration fills them; forgetting restores it,
// so a later start can register them again.
JexLogCategory JexClient = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexClientSenderCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexClientReceiverCategory = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexClientBw = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexClientBitRate = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexClientBitRateDebug = JEX_LOGCATEGORY_INVALID;
JexLogCategory JexCodecNegotiation = JEX_LOGCATEGORY_INVALID;

namespace {

const JexClientCategoryRow kCategories[] = {
    {&JexClient, "JexClient", "General client library logging"},
    {&JexClientSenderCategory, "JexClientSender",
     "Codec-independent aspects of media transmission"},
    {&JexClientReceiverCategory, "JexClientReceiver",
     "Codec-independent aspects of media reception"},
    {&JexClientBw, "JexClientBw", "Bandwidth allocation for different connections"},
    {&JexClientBitRate, "JexClientBitRate", "Bit rate setting for individual sources"},
    {&JexClientBitRateDebug, "JexClientBitRateDebug",
     "Debug info about bit rate setting for individual sources"},
    {&JexCodecNegotiation, "JexCodecNegotiation", "Codec negotiation"},
};

// The packet cache has nothing to start; its row keeps the table's shape.
bool PacketCacheInitialize_(void) { return true; }
void PacketCacheUninitialize_(void) {}

// Order matters: a row may rely only on rows above it, because stopping runs from the bottom up.
// The categories are therefore forgotten before any module beneath the engine stops.
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexTransportInitialize, &JexTransportUninitialize, "JexTransport"},
    {&JexRtpInitialize, &JexRtpUninitialize, "JexRtp"},
    {&JexSignalingInitialize, &JexSignalingUninitialize, "JexSignaling"},
    {&JexRateShaperInitialize, &JexRateShaperUninitialize, "JexRateShaper"},
    {&JexMediaPayloadInitialize, &JexMediaPayloadUninitialize, "JexMediaPayload"},
    {&PacketCacheInitialize_, &PacketCacheUninitialize_, "JexPacketCache"},
    {&JexAudioCommonInitialize, &JexAudioCommonUninitialize, "JexAudioCommon"},
    {&JexResourceManagerInitialize, &JexResourceManagerUninitialize, "JexResourceManager"},
    {&JexClientRegisterCategories, &JexClientForgetCategories, "JexClient"},
};
static_assert(JEX_INITTABLE_COUNT(kTable) == 11, "the module table has eleven records");

int32_t g_counter = 0;

// Ten samples 1000 ms apart give a decision window of about 10 s. Writing the thresholds also sets
// the resource manager's names for them, which share the same words.
JexCpuFactors* Fill_(JexCpuFactors* f, uint32_t high, uint32_t low, uint32_t num, uint32_t den) {
  f->samplingPeriod = 1000;
  f->numberOfSamples = 10;
  f->word3 = 20;
  f->silenceDuration = 5000;
  f->upperThreshold = high;
  f->lowerThreshold = low;
  f->word7 = 80;
  f->word8 = 10;
  f->word9 = 5;
  f->cpuReserve = 1.0f;
  f->word11 = 0.8f;
  f->word12 = 1.1f;
  f->pixelRateNumerator = num;
  f->pixelRateDenominator = den;
  return f;
}

std::atomic<JexClientReleaseLastFunction> g_releaseLast{nullptr};

}  // namespace

void JexClientSetReleaseLast(JexClientReleaseLastFunction release) { g_releaseLast.store(release); }

void JexClientReleaseHeld(JexSharedPtr* handle) {
  // Loaded once, so the null test and the call use the same function even if another thread
  // replaces it in between.
  JexClientReleaseLastFunction release = g_releaseLast.load();
  // Testing and releasing are one call; with a separate test, another holder could let go in
  // between and leave this reference the last one unnoticed.
  if (release != nullptr && !JexSharedPtrReleaseUnlessLast(handle)) {
    release(handle);
    // The reference now belongs to the function, which must have taken it from the handle before
    // returning; the handle is reset without a release, so the caller cannot drop it twice.
    JexSharedPtrConstructDefault(handle);
    return;
  }
  JexSharedPtrDestruct(handle);
}

JexCpuFactors* JexCpuFactorsInitDefault(JexCpuFactors* f) { return Fill_(f, 85, 70, 1, 1); }
JexCpuFactors* JexCpuFactorsInitHigh(JexCpuFactors* f) { return Fill_(f, 99, 85, 8, 1); }
JexCpuFactors* JexCpuFactorsInitLow(JexCpuFactors* f) { return Fill_(f, 75, 60, 1, 4); }
JexCpuFactors* JexCpuFactorsInitLowAlt(JexCpuFactors* f) { return Fill_(f, 60, 45, 1, 4); }

JexCpuFactors* JexCpuFactorsCopy(JexCpuFactors* f, const JexCpuFactors* other) {
  *f = *other;
  return f;
}

bool JexClientRegisterCategories(void) {
  return JexClientRegisterCategoryRows(kCategories, "Client");
}

void JexClientForgetCategories(void) { JexClientForgetCategoryRows(kCategories); }

bool JexClientInitialize(void) {
  return JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}

void JexClientUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
}
