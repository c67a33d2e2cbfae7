/*
 * Compares the string helpers with their C or C++ library counterparts where the tests have one,
 * and with tables of expected results elsewhere. Formatting, number parsing and byte search run
 * the same input through both sides. The tokenizer works in place: it writes zeros into the
 * caller's text and keeps the next start in its record, so a helper gives it a writable copy and
 * calls it until it returns null.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jex/utils/jexstr.h"

namespace {

TEST(JexSnprintf, MatchesGlibcIncludingTruncation) {
  // Size 0 writes nothing, size 1 has room for the closing zero alone, and 200 holds each result
  // in full.
  for (JexSizeT size : {0, 1, 2, 5, 16, 200}) {
    SCOPED_TRACE(size);
    char mine[256], theirs[256];
    // Both buffers start with the same filler, so a byte written past the size shows in the
    // comparison.
    memset(mine, 'X', sizeof mine);
    memset(theirs, 'X', sizeof theirs);
    // Braces evaluate the calls from left to right, so later cases overwrite earlier ones in both
    // buffers alike.
    struct Case {
      int mineResult, theirsResult;
    } cases[] = {
        {JexSnprintf(mine, size, "%s|%d|%u", "text", -5, 7u),
         snprintf(theirs, size, "%s|%d|%u", "text", -5, 7u)},
        {JexSnprintf(mine, size, "%.3f %e %g", 3.14159, 1e-7, 2.5e30),
         snprintf(theirs, size, "%.3f %e %g", 3.14159, 1e-7, 2.5e30)},
        {JexSnprintf(mine, size, "%-8s|%08x|%lld", "ab", 0xbeefu, -1234567890123LL),
         snprintf(theirs, size, "%-8s|%08x|%lld", "ab", 0xbeefu, -1234567890123LL)},
        {JexSnprintf(mine, size, "%s", ""), snprintf(theirs, size, "%s", "")},
        {JexSnprintf(mine, size, "%zu%%%c", (size_t)42, 'c'),
         snprintf(theirs, size, "%zu%%%c", (size_t)42, 'c')},
    };
    for (const Case& c : cases) EXPECT_EQ(c.mineResult, c.theirsResult);
    // The buffers (only the last case is left in them) agree byte for byte.
    EXPECT_EQ(memcmp(mine, theirs, sizeof mine), 0);
  }
  EXPECT_EQ(JexSnprintf(nullptr, 0, "%d", 12345), 5);
}

TEST(JexSnprintf, FormattingErrorTerminatesAndReportsMinusOne) {
  // A wide character the C locale cannot encode is an encoding error.
  static const wchar_t kWide[] = {0x100, 0};
  char buffer[16];
  memset(buffer, 'X', sizeof buffer);
  // The two characters formatted before the error must not remain as a partial result.
  EXPECT_EQ(JexSnprintf(buffer, sizeof buffer, "ab%lscd", kWide), -1);
  EXPECT_EQ(buffer[0], 0);
}

// The result is the difference of the first unequal bytes after folding, taken as unsigned: "ab"
// against "abc" gives 0 - 'c', and 0xC4 against 0xE4 gives -32.
TEST(JexStrCaseCmp, FoldsAsciiOnly) {
  struct Case {
    const char *a, *b;
    int expected;
  } cases[] = {{"Hello", "hELLO", 0},
               {"abc", "abd", 'c' - 'd'},
               {"ab", "abc", -'c'},
               {"ZETA", "alpha", 'z' - 'a'},
               {"", "", 0},
               {"[", "a", '[' - 'a'},  // '[' is not folded
               {"\xC4", "\xE4", 0xC4 - 0xE4}};
  for (const Case& c : cases) {
    EXPECT_EQ(JexStrCaseCmp(c.a, c.b), c.expected) << c.a << " " << c.b;
    int glibc = strcasecmp(c.a, c.b);
    // strcasecmp promises a sign and no particular value, so just the signs are compared.
    EXPECT_EQ((c.expected > 0) - (c.expected < 0), (glibc > 0) - (glibc < 0)) << c.a << " " << c.b;
  }
}

// Returns the source length whatever the size, so a result of size or more tells the caller that
// the text was cut. Size 3 keeps "ab" and the zero; size 0 leaves the buffer alone.
TEST(JexStrCopyBounded, CopiesAtMostSizeMinusOne) {
  struct Case {
    JexSizeT size;
    const char* expected;
  } cases[] = {{0, "XXXX"}, {1, ""}, {3, "ab"}, {6, "abcde"}, {100, "abcde"}};
  for (const Case& c : cases) {
    char buffer[8];
    memcpy(buffer, "XXXX", 5);
    EXPECT_EQ(JexStrCopyBounded(buffer, "abcde", c.size), 5u);
    EXPECT_STREQ(buffer, c.expected) << c.size;
  }
}

TEST(JexStrCase, ToLowerAndUpperInPlace) {
  // The characters @ [ ` { are the direct neighbours of the two letter ranges, so a range check
  // that is off by one would change them.
  char text[] = "Mixed CASE 123 \xC4\xE4 [@`{";
  EXPECT_EQ(JexStrToLower(text), text);
  EXPECT_STREQ(text, "mixed case 123 \xC4\xE4 [@`{");
  EXPECT_EQ(JexStrToUpper(text), text);
  EXPECT_STREQ(text, "MIXED CASE 123 \xC4\xE4 [@`{");
}

TEST(JexStrToDouble, MatchesGlibc) {
  const char* inputs[] = {
      "1.5",    "  -2e10x", "1e400", "-1e400", "1e-400", "4.9e-324",
      "abc",    "",         "0x1p3", "inf",    "-nan",   "1e38",
      "3.5e38", "1e-46",    "  +.5", "12e",    "0.1e+2", "1.7976931348623157e308"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    char* mineEnd = nullptr;
    char* theirEnd = nullptr;
    bool range = false;
    // The stale value shows that the call resets errno and reports a range error through its flag
    // instead.
    errno = EINVAL;
    double mine = JexStrToDouble(input, &mineEnd, &range);
    EXPECT_EQ(errno, 0);
    // strtod sets errno on a range error but does not clear it on success.
    errno = 0;
    double theirs = strtod(input, &theirEnd);
    bool theirRange = errno == ERANGE;
    EXPECT_EQ(mineEnd, theirEnd);
    EXPECT_EQ(range, theirRange);
    if (isnan(theirs)) {
      EXPECT_TRUE(isnan(mine));
    } else {
      EXPECT_EQ(memcmp(&mine, &theirs, sizeof mine), 0);
    }

    // Float has narrower limits: 3.5e38 and 1e-46 are out of range here, though both are ordinary
    // doubles.
    float mineFloat = JexStrToFloat(input, &mineEnd, &range);
    errno = 0;
    float theirFloat = strtof(input, &theirEnd);
    theirRange = errno == ERANGE;
    EXPECT_EQ(mineEnd, theirEnd);
    EXPECT_EQ(range, theirRange);
    if (isnan(theirFloat)) {
      EXPECT_TRUE(isnan(mineFloat));
    } else {
      EXPECT_EQ(memcmp(&mineFloat, &theirFloat, sizeof mineFloat), 0);
    }
  }
  EXPECT_EQ(JexStrToDouble("2.25", nullptr, nullptr), 2.25);  // optional outputs
  bool range = false;
  EXPECT_EQ(JexStrToDouble("1e999", nullptr, &range), HUGE_VAL);
  EXPECT_TRUE(range);
}

TEST(JexUnicodeStrLen, CountsToTheZero) {
  static const JexUnicodeChar empty[] = {0};
  static const JexUnicodeChar three[] = {0x1F600, 'a', 0xFFFF, 0, 'b', 0};
  EXPECT_EQ(JexUnicodeStrLen(empty), 0u);
  EXPECT_EQ(JexUnicodeStrLen(three), 3u);
}

TEST(JexMemFind, MatchesStdSearch) {
  // The explicit length keeps the zero byte, which a search for bytes must treat like the others.
  const std::string haystack("abcab\0cabcd", 11);
  const std::string needles[] = {
      "",      "a", "cab", std::string("b\0c", 3),          "abcd",
      "abcde", "d", "x",   std::string("abcab\0cabcd", 11), "abcab\0cabcdz"};
  for (const std::string& needle : needles) {
    SCOPED_TRACE(needle);
    const void* found = JexMemFind(haystack.data(), haystack.size(), needle.data(), needle.size());
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    if (needle.size() > haystack.size() || it == haystack.end()) {
      EXPECT_EQ(found, needle.empty() ? (const void*)haystack.data() : nullptr);
    } else {
      EXPECT_EQ(found, haystack.data() + (it - haystack.begin()));
    }
  }
  EXPECT_EQ(JexMemFind("ab", 2, "abc", 3), nullptr);
}

std::vector<std::string> Tokens(const char* text, const char* delimiters, bool skipEmpty,
                                bool escapes) {
  // The tokenizer writes into its text, so it gets a copy; the + 1 takes the closing zero along.
  std::vector<char> buffer(text, text + strlen(text) + 1);
  JexStrTokenizer tokenizer;
  JexStrTokenizerConstruct(&tokenizer, buffer.data());
  std::vector<std::string> out;
  for (int guard = 0; guard < 100; ++guard) {
    char* token = JexStrTokenize(&tokenizer, delimiters, skipEmpty, escapes);
    if (token == nullptr) break;
    out.push_back(token);
  }
  // Once the last token is out, next is null and a further call returns null again.
  EXPECT_EQ(tokenizer.next, nullptr);
  EXPECT_EQ(JexStrTokenize(&tokenizer, delimiters, skipEmpty, escapes), nullptr);
  return out;
}

TEST(JexStrTokenize, Table) {
  using V = std::vector<std::string>;
  // With escapes on, a backslash is dropped and the character after it taken literally, so an
  // escaped comma does not split and an escaped backslash leaves the comma after it active.
  // Without skipEmpty, "a," ends in an empty token and "" yields one empty token.
  struct Case {
    const char* text;
    const char* delimiters;
    bool skipEmpty, escapes;
    V expected;
  } cases[] = {
      {"a,,b", ",", true, false, V{"a", "b"}},
      {"a,,b", ",", false, false, V{"a", "", "b"}},
      {"a,", ",", false, false, V{"a", ""}},
      {"a,", ",", true, false, V{"a"}},
      {",,", ",", true, false, V{}},
      {"", ",", false, false, V{""}},
      {"", ",", true, false, V{}},
      {"a\\,b,c", ",", false, true, V{"a,b", "c"}},
      {"a\\,b,c", ",", false, false, V{"a\\", "b", "c"}},
      {"x\\\\,y", ",", false, true, V{"x\\", "y"}},
      {"end\\", ",", false, true, V{"end"}},
      {"one two\tthree", " \t", true, false, V{"one", "two", "three"}},
      {"  lead", " ", true, false, V{"lead"}},
      {"  lead", " ", false, false, V{"", "", "lead"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Tokens(c.text, c.delimiters, c.skipEmpty, c.escapes), c.expected)
        << c.text << " skip " << c.skipEmpty << " escapes " << c.escapes;
  }
}

TEST(JexStrTokenize, TokensPointIntoTheText) {
  char text[] = "k=v;x=y";
  JexStrTokenizer tokenizer;
  JexStrTokenizerConstruct(&tokenizer, text);
  // The delimiter at index 3 becomes the zero that ends "k=v", and next points just behind it, at
  // index 4.
  char* first = JexStrTokenize(&tokenizer, ";", true, false);
  EXPECT_EQ(first, text);
  EXPECT_EQ(tokenizer.next, text + 4);
  EXPECT_EQ(text[3], 0);
  EXPECT_STREQ(JexStrTokenize(&tokenizer, ";", true, false), "x=y");
  EXPECT_EQ(tokenizer.next, nullptr);
}

}  // namespace
