// Test helper: values that take long to make (the files a tool writes, a
// stream an outside encoder codes, a picture drawn from a random sequence),
// made once per key and process and handed out on every later call. Tests
// and benchmarks include it (it needs the standard library alone).
//
//   static JexTestMadeOnce<std::string, std::vector<uint8_t>> made;
//   const std::vector<uint8_t>* bytes =
//       made.Get(command, [&]() -> std::optional<std::vector<uint8_t>> {
//         if (system(command.c_str()) != 0) return std::nullopt;
//         return JexTestReadBytes(raw);
//       });
//   if (bytes == nullptr) return false;  // the command failed, now or before
//
// The maker runs the first time a key is asked for; a call of the same key
// from another thread meanwhile waits for its value. It runs outside the
// cache's lock, so that makers of other keys run beside it and a maker may
// ask the cache for another key. A maker that gives no value (std::nullopt)
// or leaves by an exception fails every call of its key, without running
// again: the tools of a test machine fail the same way each time. A value
// stays where it is until the process ends, so the pointer handed out stays
// valid; a caller that writes to the data copies it.
#ifndef TESTS_COMMON_MADEONCECACHE_H
#define TESTS_COMMON_MADEONCECACHE_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

template <typename Key, typename Value>
class JexTestMadeOnce {
 public:
  // The value of key, made by make() (a Value, or a std::optional<Value>
  // without one on failure) if it is the first call of key; nullptr where
  // that first call's maker failed.
  template <typename Make>
  const Value* Get(const Key& key, Make&& make) {
    std::unique_lock<std::mutex> hold(lock_);
    auto [at, first] = entries_.try_emplace(key);
    Entry& entry = at->second;  // map entries do not move as others are added
    if (!first) {
      finished_.wait(hold, [&entry] { return entry.finished; });
      return entry.value.get();  // none where the maker failed
    }
    hold.unlock();
    std::unique_ptr<Value> value;
    try {
      // Taken out of the maker's answer rather than moved as an optional:
      // GCC takes the move of an optional that a maker leaves empty for a
      // read of uninitialised memory, and stops a -Werror build.
      std::optional<Value> made = std::forward<Make>(make)();
      if (made) value = std::make_unique<Value>(std::move(*made));
    } catch (...) {
      Finish(entry, nullptr);
      throw;
    }
    return Finish(entry, std::move(value));
  }

 private:
  struct Entry {
    bool finished = false;         // the first call's maker has returned
    std::unique_ptr<Value> value;  // its value; none where it failed
  };

  // Records the first call's outcome and wakes the calls waiting for it.
  const Value* Finish(Entry& entry, std::unique_ptr<Value> value) {
    std::lock_guard<std::mutex> hold(lock_);
    entry.value = std::move(value);
    entry.finished = true;
    finished_.notify_all();
    return entry.value.get();
  }

  std::mutex lock_;
  std::condition_variable finished_;
  std::map<Key, Entry> entries_;
};

#endif  // TESTS_COMMON_MADEONCECACHE_H
