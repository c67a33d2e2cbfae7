// Collects the messages the log delivers to one sink, for tests that check
// the texts a module logs.
#ifndef TESTS_OS_LOGCAPTURE_H
#define TESTS_OS_LOGCAPTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"

// Used as a local in a test: messages are gathered from construction until the object goes out of
// scope.
class JexTestLogCapture {
 public:
  // filter: the sink's filter, e.g. "error@JexThread".
  explicit JexTestLogCapture(const char* filter) {
    JexLogInitialize();
    // The sink gets this object's address as its user data, so the object must stay where it is
    // while registered; the mutex member already rules out copying and moving.
    ok_ = JexLogSinkConstruct(&sink_, &JexTestLogCapture::Callback, this,
                              JexMemoryGetAllocator()) != nullptr &&
          JexLogSinkSetFilter(&sink_, filter, false) && JexLogRegisterSink(&sink_);
    EXPECT_TRUE(ok_) << "log sink for " << filter;
  }
  ~JexTestLogCapture() {
    if (ok_) {
      JexLogUnregisterSink(&sink_);
      JexLogSinkDestruct(&sink_);
    }
    JexLogUninitialize();
  }
  std::vector<std::string> Messages() {
    // Hands out a copy made under the lock, because another thread may log and append at the same
    // moment.
    std::lock_guard<std::mutex> hold(mutex_);
    return messages_;
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    messages_.clear();
  }

 private:
  static void Callback(JexLogSink* sink, const JexLogRecord* record) {
    auto* self = static_cast<JexTestLogCapture*>(sink->userData);
    std::lock_guard<std::mutex> hold(self->mutex_);
    // The text is copied into a string, so the record need not outlive the callback.
    self->messages_.push_back(record->message);
  }
  JexLogSink sink_;
  bool ok_ = false;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

#endif
