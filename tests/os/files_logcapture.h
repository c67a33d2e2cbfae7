// Test helper: a log sink that keeps the records of chosen categories.
#ifndef TESTS_OS_FILES_LOGCAPTURE_H
#define TESTS_OS_FILES_LOGCAPTURE_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"

// Registers a sink with the log for as long as the object lives and copies the records its filter
// lets through into a list that a test reads back. The callback may run on whichever thread logs,
// so the list is touched under the mutex, and readers work on a copy of it. Construction starts
// the log and destruction stops it again.
class FilesLogCapture {
 public:
  struct Line {
    JexLogLevel level;
    std::string category;
    std::string function;
    std::string message;
  };

  // filter: the sink's filter text, for example "debug@JexFile".
  explicit FilesLogCapture(const char* filter) {
    JexLogInitialize();
    JexLogSinkConstruct(&sink_, &Callback_, this, JexMemoryGetAllocator());
    EXPECT_TRUE(JexLogSinkSetFilter(&sink_, filter, false)) << filter;
    JexLogSinkSetFullFormat(&sink_, false);
    JexLogRegisterSink(&sink_);
  }
  ~FilesLogCapture() {
    // Undoes the constructor in reverse: the sink leaves the log before it is destructed, and the
    // log stops last.
    JexLogUnregisterSink(&sink_);
    JexLogSinkDestruct(&sink_);
    JexLogUninitialize();
  }
  FilesLogCapture(const FilesLogCapture&) = delete;
  FilesLogCapture& operator=(const FilesLogCapture&) = delete;

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // How many records at a level carry the text.
  int Count(JexLogLevel level, const std::string& text) {
    int n = 0;
    // Lines() returns a copy, so the lock is not held during the search.
    for (const Line& line : Lines())
      if (line.level == level && line.message.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string Dump() {
    std::string out;
    for (const Line& line : Lines())
      out += std::to_string(line.level) + " " + line.category + " " + line.function + ": " +
             line.message + "\n";
    return out;
  }

 private:
  static void Callback_(JexLogSink* sink, const JexLogRecord* record) {
    FilesLogCapture* self = static_cast<FilesLogCapture*>(sink->userData);
    const char* category = JexLogGetCategoryName(record->category);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The strings are copied so that they outlive the record; null becomes "" because std::string
    // cannot be built from a null pointer.
    self->lines_.push_back({record->level, category != nullptr ? category : "",
                            record->function != nullptr ? record->function : "",
                            record->message != nullptr ? record->message : ""});
  }

  JexLogSink sink_;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

#endif
