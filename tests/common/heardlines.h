// Test helper: what a test's application callbacks heard, one line each,
// from whichever thread the library called them on.
//
//   void OnDisconnected(const JexSharedVoidPtr*, int32_t r) { Hear("disconnected " + ...); }
//   ...
//   EXPECT_EQ(WaitHeard(2), (HeardLines{"success", "disconnected 0"}));
#ifndef TESTS_COMMON_HEARDLINES_H
#define TESTS_COMMON_HEARDLINES_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexsharedptr.h"

namespace heardlines {

using HeardLines = std::vector<std::string>;

struct HeardLog {
  std::mutex mutex;
  std::condition_variable changed;
  HeardLines lines;
};
inline HeardLog& Log() {
  static HeardLog log;
  return log;
}

inline void Hear(const std::string& line) {
  HeardLog& log = Log();
  std::lock_guard<std::mutex> l(log.mutex);
  log.lines.push_back(line);
  log.changed.notify_all();
}
inline HeardLines Heard() {
  HeardLog& log = Log();
  std::lock_guard<std::mutex> l(log.mutex);
  return log.lines;
}
// The lines once there are n of them, or after 20 s those there are.
inline HeardLines WaitHeard(size_t n) {
  HeardLog& log = Log();
  std::unique_lock<std::mutex> l(log.mutex);
  log.changed.wait_for(l, std::chrono::seconds(20), [&] { return log.lines.size() >= n; });
  return log.lines;
}
inline void ClearHeard() {
  HeardLog& log = Log();
  std::lock_guard<std::mutex> l(log.mutex);
  log.lines.clear();
}

// The reconnect family's callbacks, heard as "reconnecting ATTEMPT WAIT
// REASON", "reconnected" and "lost REASON".
inline void HearReconnecting(const JexSharedVoidPtr*, uint32_t attempt, uint32_t timeout,
                             int32_t reason) {
  Hear("reconnecting " + std::to_string(attempt) + " " + std::to_string(timeout) + " " +
       std::to_string(reason));
}
inline void HearReconnected(const JexSharedVoidPtr*) { Hear("reconnected"); }
inline void HearConferenceLost(const JexSharedVoidPtr*, int32_t reason) {
  Hear("lost " + std::to_string(reason));
}

}  // namespace heardlines

#endif  // TESTS_COMMON_HEARDLINES_H
