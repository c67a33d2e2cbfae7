/*
 * Converts between comma-separated decimal text and a vector of 32-bit integers. Parsing collects
 * the items in a work vector and swaps it into the caller's list only once the whole text is
 * accepted, so a refused text leaves the list as it was. Null text or a length of zero or less
 * succeeds and empties the list.
 */
#include "jex/client/jexintegerlist.h"

#include "jex/utils/jexcontainers_impl.h"

namespace {

using IntVector = jexcontainers::Vector<JexPlainElementOps<int32_t>>;

bool IsSpace_(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// One item at text[*pos], not beyond end: white space, sign, digits. The
// value is kept in 64 bits and refused as soon as it leaves the 32-bit
// range, so "4294967297" never wraps to 1.
bool ReadItem_(const char* text, JexSizeT end, JexSizeT* pos, int32_t* out) {
  JexSizeT i = *pos;
  while (i < end && text[i] != '\0' && IsSpace_(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  JexSizeT digits = 0;
  while (i < end && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    // One more than INT32_MAX is let through because the sign is applied later: "-2147483648" is
    // valid, while "2147483648" fails the range check below.
    if (value > (int64_t)INT32_MAX + 1) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = (int32_t)value;
  *pos = i;
  return true;
}

}  // namespace

bool JexVectorInt32ParseList(JexVector<int32_t>* list, const char* text, int64_t length,
                             int32_t minimum, int32_t maximum, bool foldSign) {
  JexVector<int32_t> work = {list->allocator, nullptr, nullptr, nullptr};
  if (text != nullptr && length > 0) {
    JexSizeT end = (JexSizeT)length;
    JexSizeT pos = 0;
    while (pos < end) {
      int32_t n;
      if (!ReadItem_(text, end, &pos, &n)) goto on_error;
      bool atEnd = pos >= end || text[pos] == '\0';
      if (!atEnd && text[pos] != ',') goto on_error;
      // With foldSign and a range of 1 to 10, -5 is tested as 5 but stored as -5. The 64-bit type
      // lets INT32_MIN be negated without overflow.
      int64_t tested = (foldSign && n < 0) ? -(int64_t)n : (int64_t)n;
      if (tested < minimum || tested > maximum) goto on_error;
      if (!IntVector::PushBack(&work, &n)) goto on_error;
      if (atEnd) break;
      ++pos;  // the comma; a comma that is the last byte ends the text
    }
  }
  // After the swap, work holds the list's former elements, and the destruct frees those.
  IntVector::Swap(&work, list);
  IntVector::Destruct(&work);
  return true;
on_error:
  IntVector::Destruct(&work);
  return false;
}

bool JexVectorInt32FormatList(const JexVector<int32_t>* list, JexString* out) {
  // An empty list leaves out untouched, whereas a failed append further down leaves it partly
  // written.
  if (JexVectorIsEmpty(list)) return false;
  if (JexStringAssignCStr(out, "") == nullptr) return false;
  for (const int32_t* p = list->begin; p != list->end; ++p) {
    if (p != list->begin && JexStringAppendChar(out, ',') == nullptr) return false;
    if (JexStringAppendFormatted(out, "%d", *p) == nullptr) return false;
  }
  return true;
}
