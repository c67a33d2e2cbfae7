// Test helper: a log sink that records what the log delivers to it while it
// lives, for tests that check the texts a module logs.
//
//   JexTestLogCapture log("error@JexXsdParser");   // the sink's filter
//   ...
//   EXPECT_EQ(log.Messages(), std::vector<std::string>{"..."});
//   EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error deleting"), 1) << log.Dump();
//
// With options, for a module that has not registered its category yet or
// whose records must be told apart from everything else the filter accepts:
//
//   JexTestLogCapture log({.filter = "all@all", .category = "JexMemory",
//                          .onlyCategory = true});
//
// Starts the log module for its lifetime (counted). Thread-safe: records may
// arrive from any thread while the test reads them.
#ifndef TESTS_COMMON_LOGCAPTURE_H
#define TESTS_COMMON_LOGCAPTURE_H

#include <gtest/gtest.h>

#include <pthread.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"

struct JexTestLogCaptureOptions {
  // The sink's filter text, e.g. "debug@JexFile".
  const char* filter = "all@all";
  // Registered (with description and groups) before the filter is set, so
  // that the filter may name it before its module starts.
  const char* category = nullptr;
  const char* description = "test";
  const char* groups = nullptr;
  // Keep only the records of `category`, whatever else the filter accepts.
  bool onlyCategory = false;
  // Keep only the records of the category this returns when the record
  // arrives (for a module that registers and forgets its category).
  JexLogCategory (*onlyCategoryOf)(void) = nullptr;
};

class JexTestLogCapture {
 public:
  struct Line {
    JexLogLevel level;
    std::string category;  // name, "" when not registered
    std::string function;
    std::string message;
  };
  // How Messages() and Take() write a record.
  enum Form {
    kMessage,               // "message"
    kFunctionMessage,       // "function: message"
    kLevelFunctionMessage,  // "LEVEL function: message" (the level's long name)
  };

  explicit JexTestLogCapture(const char* filter) : JexTestLogCapture(Options(filter)) {}
  explicit JexTestLogCapture(const JexTestLogCaptureOptions& options)
      : onlyCategoryOf_(options.onlyCategoryOf) {
    const char* filter = options.filter != nullptr ? options.filter : "";
    JexLogInitialize();
    if (options.category != nullptr) {
      category_ = options.groups != nullptr
                      ? JexLogRegisterCategoryWithGroups(options.category, options.description,
                                                         options.groups)
                      : JexLogRegisterCategory(options.category, options.description);
      EXPECT_NE(category_, JEX_LOGCATEGORY_INVALID) << options.category;
    }
    onlyCategory_ = options.onlyCategory;
    EXPECT_TRUE(!onlyCategory_ || options.category != nullptr) << "onlyCategory without category";
    constructed_ = JexLogSinkConstruct(&sink_, &JexTestLogCapture::Callback_, this,
                                       JexMemoryGetAllocator()) != nullptr;
    EXPECT_TRUE(constructed_) << "log sink for " << filter;
    EXPECT_TRUE(constructed_ && JexLogSinkSetFilter(&sink_, filter, false)) << filter;
    registered_ = constructed_ && JexLogRegisterSink(&sink_);
    EXPECT_TRUE(registered_) << "log sink for " << filter;
  }
  ~JexTestLogCapture() {
    if (registered_) JexLogUnregisterSink(&sink_);
    JexLogSinkDestruct(&sink_);
    JexLogUninitialize();
    // std::mutex never destroys its pthread mutex, so ThreadSanitizer would
    // take a lock built later at this (stack) address, in another case of
    // the same process, for this one and join their lock orders into a
    // cycle that no run can take. Destroying it here ends its history.
    pthread_mutex_destroy(mutex_.native_handle());
  }
  JexTestLogCapture(const JexTestLogCapture&) = delete;
  JexTestLogCapture& operator=(const JexTestLogCapture&) = delete;

  // The category registered from the options (invalid without one).
  JexLogCategory Category() const { return category_; }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Messages(Form form = kMessage) { return Texts_(Lines(), form); }
  // The records so far, forgetting them.
  std::vector<std::string> Take(Form form = kMessage) {
    std::vector<Line> taken;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      taken = std::exchange(lines_, {});
    }
    return Texts_(taken, form);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // How many records at a level carry the text.
  int Count(JexLogLevel level, const std::string& text) {
    int n = 0;
    for (const Line& line : Lines())
      if (line.level == level && line.message.find(text) != std::string::npos) ++n;
    return n;
  }
  // Every record on a line of its own, for failure messages.
  std::string Dump() {
    std::string out;
    for (const Line& line : Lines())
      out += std::to_string(line.level) + " " + line.category + " " + line.function + ": " +
             line.message + "\n";
    return out;
  }

 private:
  static JexTestLogCaptureOptions Options(const char* filter) {
    JexTestLogCaptureOptions options;
    options.filter = filter;
    return options;
  }
  static std::vector<std::string> Texts_(const std::vector<Line>& lines, Form form) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const Line& line : lines) {
      switch (form) {
        case kMessage:
          out.push_back(line.message);
          break;
        case kFunctionMessage:
          out.push_back(line.function + ": " + line.message);
          break;
        case kLevelFunctionMessage: {
          const char* name = JexLogLevelGetName(line.level);
          out.push_back(std::string(name != nullptr ? name : "?") + " " + line.function + ": " +
                        line.message);
          break;
        }
      }
    }
    return out;
  }
  static void Callback_(JexLogSink* sink, const JexLogRecord* record) {
    auto* self = static_cast<JexTestLogCapture*>(sink->userData);
    if (self->onlyCategory_ && record->category != self->category_) return;
    if (self->onlyCategoryOf_ != nullptr && record->category != self->onlyCategoryOf_()) return;
    const char* category = JexLogGetCategoryName(record->category);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({record->level, category != nullptr ? category : "",
                            record->function != nullptr ? record->function : "",
                            record->message != nullptr ? record->message : ""});
  }

  JexLogSink sink_;
  bool constructed_ = false;
  bool registered_ = false;
  JexLogCategory category_ = JEX_LOGCATEGORY_INVALID;
  bool onlyCategory_ = false;
  JexLogCategory (*onlyCategoryOf_)(void) = nullptr;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

#endif
