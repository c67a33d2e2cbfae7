// Test allocator: counts allocations and outstanding bytes, fails on a
// chosen allocation, and reports leaks, double frees and size mismatches.
//
//   JexTestFailingAllocator fa;           // never fails
//   JexAllocator* a = fa.Get();           // hand this to constructors
//   fa.FailAt(3);                         // the 3rd allocation from now returns null
//   ...
//   EXPECT_EQ(fa.Problems(), "");         // no leak, no bad free, sizes matched
//
// The rollback loop every constructor test wants:
//
//   JexTestForEachAllocationFailure([](JexAllocator* a) {
//     Thing t;
//     if (!ThingConstruct(&t, a)) return false;   // must have undone everything
//     ThingDestruct(&t);
//     return true;
//   });
//
// runs the body with the 1st, 2nd, ... allocation failing until a run
// succeeds without reaching the failure, and fails the test (gtest) if any
// run leaks, frees badly, or reports success although an allocation failed.
// Memory is scribbled with 0xA5 (not zero-filled): only the heap allocator
// promises zeros. Thread-safe.
#ifndef TESTS_COMMON_FAILINGALLOCATOR_H
#define TESTS_COMMON_FAILINGALLOCATOR_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "jex/os/jexallocator.h"

class JexTestFailingAllocator {
 public:
  explicit JexTestFailingAllocator(JexSizeT maximumSize = (JexSizeT)-1) {
    record_.allocate = &Allocate_;
    record_.deallocate = &Deallocate_;
    record_.maximumSize = maximumSize;
    record_.context = this;
  }
  JexTestFailingAllocator(const JexTestFailingAllocator&) = delete;
  JexTestFailingAllocator& operator=(const JexTestFailingAllocator&) = delete;
  ~JexTestFailingAllocator() {
    for (auto& block : blocks_) free(block.first);
  }

  JexAllocator* Get() { return &record_; }
  operator JexAllocator*() { return &record_; }

  // The n-th allocation counted from now (1 = the next one) returns null;
  // with failAllAfter, every later one does too. 0 disables failing.
  void FailAt(JexSizeT n, bool failAllAfter = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAt_ = n == 0 ? 0 : allocationAttempts_ + n;
    failAllAfter_ = failAllAfter;
    failureHit_ = false;
  }
  void NeverFail() { FailAt(0); }
  void SetMaximumSize(JexSizeT size) { record_.maximumSize = size; }
  void SetFillByte(int fill) { fill_ = fill; }

  // Whether an allocation was refused since the last FailAt.
  bool FailureHit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failureHit_;
  }
  JexSizeT AllocationAttempts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocationAttempts_;
  }
  JexSizeT Allocations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return allocations_;
  }
  JexSizeT Deallocations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deallocations_;
  }
  JexSizeT OutstandingBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_.size();
  }
  JexSizeT OutstandingBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outstandingBytes_;
  }
  JexSizeT PeakBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return peakBytes_;
  }
  // Size of the outstanding block at pointer, 0 when it is not one.
  JexSizeT BlockSize(const void* pointer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = blocks_.find(const_cast<void*>(pointer));
    return it == blocks_.end() ? 0 : it->second;
  }

  // Empty when every block was freed once with its size; otherwise a
  // description of leaks and bad frees.
  std::string Problems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::ostringstream out;
    out << errors_;
    if (!blocks_.empty()) {
      out << blocks_.size() << " block(s) leaked, " << outstandingBytes_ << " bytes:";
      int shown = 0;
      for (auto& block : blocks_) {
        if (shown++ == 8) {
          out << " ...";
          break;
        }
        out << " [" << block.second << " bytes \"" << Preview_(block.first, block.second) << "\"]";
      }
      out << "\n";
    }
    return out.str();
  }
  // Problems() of the deallocation side only (bad pointers, wrong sizes),
  // for tests that knowingly keep blocks.
  std::string BadFrees() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  // Forgets recorded errors (not the blocks).
  void ClearErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.clear();
  }

 private:
  static std::string Preview_(const void* p, JexSizeT size) {
    std::string s;
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (JexSizeT i = 0; i < size && i < 24; ++i)
      s += (c[i] >= 32 && c[i] < 127 && c[i] != '"') ? (char)c[i] : '.';
    return s;
  }
  static void* Allocate_(JexAllocator* allocator, JexSizeT size) {
    JexTestFailingAllocator* self = static_cast<JexTestFailingAllocator*>(allocator->context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    JexSizeT attempt = ++self->allocationAttempts_;
    if (self->failAt_ != 0 &&
        (attempt == self->failAt_ || (self->failAllAfter_ && attempt > self->failAt_))) {
      self->failureHit_ = true;
      return nullptr;
    }
    if (size > allocator->maximumSize) {
      std::ostringstream out;
      out << "allocation of " << size << " bytes above the maximum size " << allocator->maximumSize
          << "\n";
      self->errors_ += out.str();
      return nullptr;
    }
    void* p = malloc(size == 0 ? 1 : size);
    if (p == nullptr) return nullptr;
    memset(p, self->fill_, size == 0 ? 1 : size);
    self->blocks_[p] = size;
    ++self->allocations_;
    self->outstandingBytes_ += size;
    if (self->outstandingBytes_ > self->peakBytes_) self->peakBytes_ = self->outstandingBytes_;
    return p;
  }
  static void Deallocate_(JexAllocator* allocator, void* pointer, JexSizeT size) {
    JexTestFailingAllocator* self = static_cast<JexTestFailingAllocator*>(allocator->context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    if (pointer == nullptr) {
      self->errors_ += "deallocate of a null pointer\n";
      return;
    }
    auto it = self->blocks_.find(pointer);
    if (it == self->blocks_.end()) {
      std::ostringstream out;
      out << "deallocate of " << pointer << " (" << size
          << " bytes) that is not an outstanding block (double free?)\n";
      self->errors_ += out.str();
      return;
    }
    if (it->second != size) {
      std::ostringstream out;
      out << "deallocate of a " << it->second << "-byte block with size " << size << "\n";
      self->errors_ += out.str();
    }
    self->outstandingBytes_ -= it->second;
    self->blocks_.erase(it);
    ++self->deallocations_;
    free(pointer);
  }

  JexAllocator record_;
  mutable std::mutex mutex_;
  std::map<void*, JexSizeT> blocks_;
  std::string errors_;
  JexSizeT allocationAttempts_ = 0;
  JexSizeT allocations_ = 0;
  JexSizeT deallocations_ = 0;
  JexSizeT outstandingBytes_ = 0;
  JexSizeT peakBytes_ = 0;
  JexSizeT failAt_ = 0;
  bool failAllAfter_ = false;
  bool failureHit_ = false;
  int fill_ = 0xA5;
};

// Runs body(allocator) with the 1st, 2nd, 3rd ... allocation failing until
// a run succeeds without reaching the failure. Each run gets a fresh
// allocator. Checks (gtest) that every run leaves no leak or bad free, that
// a run whose allocation failed returned false, and that a run that
// returned false had an allocation fail. Returns how many failure points
// were tried. The body must undo everything it built on success too.
template <typename Body>
JexSizeT JexTestForEachAllocationFailure(Body body, JexSizeT limit = 10000,
                                         bool failAllAfter = false) {
  for (JexSizeT n = 1; n <= limit; ++n) {
    JexTestFailingAllocator allocator;
    allocator.FailAt(n, failAllAfter);
    bool succeeded = body(allocator.Get());
    EXPECT_EQ(allocator.Problems(), "") << "with allocation " << n << " failing";
    if (allocator.FailureHit()) {
      EXPECT_FALSE(succeeded) << "reported success although allocation " << n << " failed";
    } else {
      EXPECT_TRUE(succeeded) << "failed although no allocation failed (failure point " << n << ")";
      return n - 1;
    }
  }
  ADD_FAILURE() << "still allocating after " << limit << " failure points";
  return limit;
}

#endif
