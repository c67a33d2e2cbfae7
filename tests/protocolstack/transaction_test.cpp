// Transactions on their own: state names, the time trackers and the
// default time-outs.
#include "jex/protocolstack/jextransaction.h"

#include <gtest/gtest.h>

#include "jex/protocolstack/jextransactionstatistics.h"

namespace {

TEST(TransactionTest, StateNames) {
  const char* const names[] = {"RequestNew",  "RequestDeferred",       "RequestSent",
                               "ResponseNew", "ResponseWaitingForApp", "ResponseDeferred",
                               "Complete"};
  for (int i = 0; i < 7; ++i)
    EXPECT_STREQ(JexTransactionStateGetName((JexTransactionState)i), names[i]);
  // The values just past the last state and just below the first check both ends of the range:
  // they get a placeholder name instead of a read outside the names.
  EXPECT_STREQ(JexTransactionStateGetName((JexTransactionState)7), "?");
  EXPECT_STREQ(JexTransactionStateGetName((JexTransactionState)-1), "?");
}

// The first sample becomes the average, and half of it the deviation. The second, 200 ms, moves
// the average an eighth of the way: 100 + 100 / 8 = 112.5 ms. It is then 87.5 ms from the new
// average, so the deviation becomes 50 + 37.5 / 8 = 54.6875 ms.
TEST(TransactionTest, TimeTrackerFollowsItsSamples) {
  JexTimeTracker t;
  JexTimeTrackerConstruct(&t);
  EXPECT_FALSE(t.hasSample);
  JexTimeTrackerAddSample(&t, 100000000);
  EXPECT_EQ(t.average, 100000000);
  EXPECT_EQ(t.deviation, 50000000);
  JexTimeTrackerAddSample(&t, 200000000);
  EXPECT_EQ(t.average, 112500000);
  EXPECT_EQ(t.deviation, 54687500);
  EXPECT_EQ(t.minimum, 100000000);
  EXPECT_EQ(t.maximum, 200000000);
  JexTimeTrackerAddSample(&t, 50000000);
  EXPECT_EQ(t.minimum, 50000000);
  EXPECT_EQ(t.maximum, 200000000);
}

TEST(TransactionTest, DefaultTimeouts) {
  JexTransactionTimeouts t;
  JexTransactionTimeoutsConstructDefault(&t);
  EXPECT_EQ(t.requestTimeout, 30 * JEX_TIME_NANOSECONDS_PER_SECOND);
  EXPECT_EQ(t.slowResponseWarning, 5 * JEX_TIME_NANOSECONDS_PER_SECOND);
  // One second below the request time-out, so the application's limit runs out before the
  // requester's.
  EXPECT_EQ(t.appResponseTimeout, 29 * JEX_TIME_NANOSECONDS_PER_SECOND);
  EXPECT_EQ(t.slowAppResponseWarning, 5 * JEX_TIME_NANOSECONDS_PER_SECOND);
}

}  // namespace
