/*
 * Folds each time sample into running values, so no history is stored; zeroed memory is the valid
 * empty state.
 */
#include "jex/protocolstack/jextransactionstatistics.h"

#include <string.h>

void JexTimeTrackerConstruct(JexTimeTracker* tracker) { memset(tracker, 0, sizeof *tracker); }

void JexTimeTrackerAddSample(JexTimeTracker* tracker, JexTime sample) {
  if (!tracker->hasSample) {
    tracker->average = sample;
    tracker->minimum = sample;
    tracker->maximum = sample;
    tracker->deviation = sample / 2;
    tracker->hasSample = true;
    return;
  }
  tracker->average = (sample + 7 * tracker->average) / 8;
  // The distance is taken from the average already moved: with average 80, deviation 30 and sample
  // 160, the average becomes 90, the distance 70 and the deviation 35.
  JexTime distance = tracker->average - sample;
  if (distance < 0) distance = -distance;
  tracker->deviation = (distance + 7 * tracker->deviation) / 8;
  if (sample < tracker->minimum)
    tracker->minimum = sample;
  else if (sample > tracker->maximum)
    tracker->maximum = sample;
}

void JexTransactionStatisticsConstruct(JexTransactionStatistics* statistics) {
  memset(statistics, 0, sizeof *statistics);
}
