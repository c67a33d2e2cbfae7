// Traffic counters of one remote entity: connections, requests and
// responses in both directions, and two running time trackers (round trips
// of requests sent, application answers to requests received).
#ifndef JEX_PROTOCOLSTACK_JEXTRANSACTIONSTATISTICS_H
#define JEX_PROTOCOLSTACK_JEXTRANSACTIONSTATISTICS_H

#include "jex/os/jextime.h"
#include "jex/os/jextypes.h"

// A running average with its mean deviation, minimum and maximum.
struct JexTimeTracker {
  JexTime average;
  JexTime deviation;
  JexTime minimum;
  JexTime maximum;
  bool hasSample;
};

// Clears every field.
void JexTimeTrackerConstruct(JexTimeTracker* tracker);
// The first sample sets average, minimum and maximum to it and the deviation
// to half of it; later ones move the average and the deviation by an eighth
// of their distance to the sample.
void JexTimeTrackerAddSample(JexTimeTracker* tracker, JexTime sample);

struct JexTransactionStatistics {
  uint32_t connections;
  uint32_t connectionFailures;
  uint32_t requestsSent;
  uint32_t requestsFailed;
  uint32_t responsesReceived;
  uint32_t requestsTimedOut;
  JexTimeTracker roundTrip;
  uint32_t requestsReceived;
  uint32_t responsesSent;
  uint32_t responsesFailed;
  uint32_t requestsIgnored;             // completed by the application without an answer
  uint32_t requestsWithoutAppResponse;  // the application's deadline passed
  JexTimeTracker appResponse;
};

// Zeroes every counter and tracker.
void JexTransactionStatisticsConstruct(JexTransactionStatistics* statistics);

#endif
