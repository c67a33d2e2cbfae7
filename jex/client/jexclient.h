// The client engine module: starts the framework modules the engine stands
// on, registers the engine's log categories, and offers the CPU-factor
// presets with which the endpoint fills the resource manager's parameters.
#ifndef JEX_CLIENT_JEXCLIENT_H
#define JEX_CLIENT_JEXCLIENT_H

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"

// The CPU factors: fourteen 32-bit words read by the CPU-utilization
// monitor (sampling, thresholds, silence) and by the resource manager
// (high threshold, reserve, encode pixel-rate scaling). Words 4 to 6 carry
// two names each, the monitor's and the resource manager's.
struct JexCpuFactors {
  uint32_t samplingPeriod;   // 1: ms between samples of the monitor's thread
  uint32_t numberOfSamples;  // 2: samples in the decision window, 1..100
  uint32_t word3;            // 3: 20, not read
  union {
    uint32_t silenceDuration;    // 4: ms after a reported change without reports
    uint32_t silenceDurationMs;  //    (the statistics' name)
  };
  union {
    uint32_t upperThreshold;    // 5: percent
    uint32_t cpuHighThreshold;  //    (the resource manager's name)
  };
  union {
    uint32_t lowerThreshold;   // 6: percent
    uint32_t cpuLowThreshold;  //    (the resource manager's name)
  };
  uint32_t word7;            // 7: 80, not read
  uint32_t word8;            // 8: 10, not read
  uint32_t word9;            // 9: 5, not read
  float cpuReserve;          // 10: percent of the CPU kept free (1.0)
  float word11;              // 11: 0.8, not read
  float word12;              // 12: 1.1, not read
  uint32_t pixelRateNumerator;    // 13: scales the encode pixel rate
  uint32_t pixelRateDenominator;  // 14
};
static_assert(sizeof(JexCpuFactors) == 14 * 4, "fourteen words");

// The presets of the endpoint's trade-off profiles (Medium and every
// default, High, Low, LowAlt): the same words but 5, 6, 13 and 14.
JexCpuFactors* JexCpuFactorsInitDefault(JexCpuFactors* factors);
JexCpuFactors* JexCpuFactorsInitHigh(JexCpuFactors* factors);
JexCpuFactors* JexCpuFactorsInitLow(JexCpuFactors* factors);
JexCpuFactors* JexCpuFactorsInitLowAlt(JexCpuFactors* factors);
JexCpuFactors* JexCpuFactorsCopy(JexCpuFactors* factors, const JexCpuFactors* other);

// The engine's categories ("Client" area); JEX_LOGCATEGORY_INVALID while
// the module is not started.
extern JexLogCategory JexClient;
extern JexLogCategory JexClientSenderCategory;  // "JexClientSender"
extern JexLogCategory JexClientReceiverCategory;  // "JexClientReceiver"
extern JexLogCategory JexClientBw;
extern JexLogCategory JexClientBitRate;
extern JexLogCategory JexClientBitRateDebug;
extern JexLogCategory JexCodecNegotiation;

// Counted: the first start runs the module table (runtime core, transport,
// RTP, signalling, rate shaper, media payload, packet cache, audio common,
// resource manager, then the categories); the last stop undoes it in
// reverse and the category handles read invalid again.
bool JexClientInitialize(void);
void JexClientUninitialize(void);

// The last entry of the table on its own: registers the categories whose
// handle is still invalid (true), and forgets them.
bool JexClientRegisterCategories(void);
void JexClientForgetCategories(void);

// A reference one of the engine's callbacks holds for its call (a room
// promoted from its weak self for an event of its media session or its
// membership) may turn out to be the last one when the application lets
// go meanwhile. The object's destruction must not run there, inside its
// own code on its own thread: the layer that owns the objects names the
// function that takes such a last reference and releases it elsewhere (its
// clean-up thread). Null, the default, releases it in place. Any thread;
// the function is kept for the process.
typedef void (*JexClientReleaseLastFunction)(JexSharedPtr* handle);
void JexClientSetReleaseLast(JexClientReleaseLastFunction release);
// Releases a reference held for a callback: in place unless it is the last
// one, which goes to that function (handle left null either way).
void JexClientReleaseHeld(JexSharedPtr* handle);

#endif  // JEX_CLIENT_JEXCLIENT_H
