// Wildcard matching with one backtracking point.
//
// After a star the matcher tries the rest of the pattern at successive text
// positions. Only the most recent star needs to be retried: whatever an
// earlier star could absorb, the later one can absorb as well, so the match
// runs in at most pattern length x text length steps instead of backtracking
// over every star.
#include "jex/utils/jexwildcard.h"

namespace {

inline unsigned char FoldAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

}  // namespace

bool JexWildcardMatch(const char* pattern, const char* text, uint32_t flags) {
  if (!pattern || !text) {
    return false;
  }
  const bool ignoreCase = (flags & JEX_WILDCARD_CASE_INSENSITIVE) != 0;
  const bool questionIsWild = (flags & JEX_WILDCARD_QUESTION_LITERAL) == 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pattern);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* starPattern = nullptr;  // pattern just after the last star
  const unsigned char* starText = nullptr;     // where that star's run ends now

  for (;;) {
    if (*p == '*') {
      while (*p == '*') {
        ++p;
      }
      if (*p == 0) {
        return true;  // a trailing star takes the rest
      }
      starPattern = p;
      starText = t;
      continue;
    }
    if (*t == 0) {
      return *p == 0;
    }
    bool same;
    if (*p == 0) {
      same = false;
    } else if (*p == '?' && questionIsWild) {
      same = true;
    } else if (ignoreCase) {
      same = FoldAscii(*p) == FoldAscii(*t);
    } else {
      same = *p == *t;
    }
    if (same) {
      ++p;
      ++t;
      continue;
    }
    if (!starPattern) {
      return false;
    }
    // Let the last star take one more character and retry.
    p = starPattern;
    t = ++starText;
  }
}
