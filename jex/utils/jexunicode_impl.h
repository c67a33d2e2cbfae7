// Private helpers of the Unicode code: a growable array whose storage comes
// from a JexAllocator, and the hand-over of a finished code point sequence
// into a JexUnicodeString.
#ifndef JEX_UTILS_JEXUNICODE_IMPL_H
#define JEX_UTILS_JEXUNICODE_IMPL_H

#include <string.h>

#include <type_traits>

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Plain elements only. Reserve and Push report an allocation failure as
// false; nothing throws.
template <typename T>
class JexUnicodeBuffer_ {
  static_assert(std::is_trivially_copyable_v<T>, "plain elements only");

 public:
  explicit JexUnicodeBuffer_(JexAllocator* allocator) : allocator_(allocator) {}
  ~JexUnicodeBuffer_() {
    if (data_) {
      JexAllocatorDeallocate(allocator_, data_, capacity_ * sizeof(T));
    }
  }
  JexUnicodeBuffer_(const JexUnicodeBuffer_&) = delete;
  JexUnicodeBuffer_& operator=(const JexUnicodeBuffer_&) = delete;

  bool Reserve(JexSizeT n) {
    if (n <= capacity_) {
      return true;
    }
    T* grown = static_cast<T*>(JexAllocatorAllocateArray(allocator_, n, sizeof(T)));
    if (!grown) {
      return false;
    }
    if (size_) {
      memcpy(grown, data_, size_ * sizeof(T));
    }
    if (data_) {
      JexAllocatorDeallocate(allocator_, data_, capacity_ * sizeof(T));
    }
    data_ = grown;
    capacity_ = n;
    return true;
  }
  bool Push(T value) {
    if (size_ == capacity_ && !Reserve(capacity_ < 8 ? 16 : capacity_ * 2)) {
      return false;
    }
    data_[size_++] = value;
    return true;
  }
  // Resizes within the reserved capacity (for in-place compaction).
  void Truncate(JexSizeT n) { size_ = n < size_ ? n : size_; }

  T* Data() { return data_; }
  const T* Data() const { return data_; }
  JexSizeT Size() const { return size_; }
  T& operator[](JexSizeT i) { return data_[i]; }
  const T& operator[](JexSizeT i) const { return data_[i]; }

 private:
  JexAllocator* allocator_;
  T* data_ = nullptr;
  JexSizeT size_ = 0;
  JexSizeT capacity_ = 0;
};

// Replaces the contents of destination by n code points (destination may
// alias the source they were computed from). False, destination unchanged,
// when memory cannot be had.
bool JexUnicodeStringSetCodePoints_(JexUnicodeString* destination, const JexUnicodeChar* codePoints,
                                    JexSizeT n);

// Sets a vector of plain elements to n elements whose values the caller
// then writes through x->begin. Growing follows the vector rules (one block
// of exactly n elements from the vector's allocator, the old block freed
// with its size). False, vector unchanged, when memory cannot be had.
template <typename T>
bool JexUnicodeVectorSetSize_(JexVector<T>* x, JexSizeT n) {
  static_assert(std::is_trivially_copyable_v<T>, "plain elements only");
  JexSizeT capacity = static_cast<JexSizeT>(x->capacityEnd - x->begin);
  if (n > capacity) {
    T* grown = static_cast<T*>(JexAllocatorAllocateArray(x->allocator, n, sizeof(T)));
    if (!grown) {
      return false;
    }
    if (x->begin) {
      JexAllocatorDeallocate(x->allocator, x->begin, capacity * sizeof(T));
    }
    x->begin = grown;
    x->capacityEnd = grown + n;
  }
  x->end = x->begin + n;
  return true;
}

#endif
