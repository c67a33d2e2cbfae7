// The bandwidth decision of automatic bandwidth adjustment: a delay-based
// controller. A one-way delay that grows by more than 20 ms means congestion
// and lowers the rate by 5 to 25 percent; a flat delay lets the rate probe
// upwards (at most 10 percent and 200 kbit/s a step) or recover a quarter of
// the way to its long-term average. Decisions are at least 500 ms apart,
// except that a congestion decision may follow a no-congestion one at once.
// No lock of its own: the estimator's lock covers it.
#ifndef JEX_MEDIAPAYLOAD_JEXABAALGORITHM_H
#define JEX_MEDIAPAYLOAD_JEXABAALGORITHM_H

#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jextypes.h"

struct JexAbaAlgorithm {
  uint32_t sampleCount;
  int64_t lastDecisionTime;
  uint8_t lastDecisionNoCongestion;
  int64_t congestionThreshold;      // 20 ms
  int64_t noCongestionUpperBound;   // 10 ms
  int64_t noCongestionLowerBound;   // 10 ms, meaning -10 ms
  int64_t longTermAverage;          // bits/s
  uint32_t probingPercentage;       // 110
  int64_t lastSampleTime;
  JexLogFileWriter writer;          // valid while recording
  uint8_t recording;
};

extern "C" {

// With a file name the samples are recorded to it (a 640,000-byte buffered
// writer); null when that file cannot be opened.
JexAbaAlgorithm* JexAbaAlgorithmConstruct(JexAbaAlgorithm* algorithm, const char* debugFileName,
                                          JexAllocator* allocator);
void JexAbaAlgorithmDestruct(JexAbaAlgorithm* algorithm);
// Forgets the samples; the kind of the last decision stays.
void JexAbaAlgorithmReset(JexAbaAlgorithm* algorithm);
// True when a decision was made; *newRate is meaningful only then. Rates in
// bits/s, times and differences in ns, the loss rate a fraction of 2^32.
bool JexAbaAlgorithmCalculateBandwidth(JexAbaAlgorithm* algorithm, uint32_t measuredRate,
                                       uint32_t oldRate, uint32_t* newRate, const char* role,
                                       int64_t time, uint32_t timestamp,
                                       int64_t averageDelayDifference,
                                       int64_t averageArrivalDifference, uint32_t lossEventRate);

}  // extern "C"

#endif
