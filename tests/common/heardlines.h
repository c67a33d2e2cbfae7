// Test helper: what a test's application callbacks heard, one line each,
// from whichever thread the library called them on.
//
//   void OnDisconnected(const JexSharedVoidPtr*, int32_t r) { Hear("disconnected " + ...); }
//   ...
//   EXPECT_EQ(WaitHeard(2), (HeardLines{"success", "disconnected 0"}));
#ifndef TESTS_COMMON_HEARDLINES_H
#define TESTS_COMMON_HEARDLINES_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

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

}  // namespace heardlines

#endif  // TESTS_COMMON_HEARDLINES_H
