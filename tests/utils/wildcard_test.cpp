/*
 * Checks JexWildcardMatch with fixed examples and with 20000 random pairs of pattern and text,
 * each under the flag values 0 to 3. Reference, a table-based matcher, gives the expected answer
 * for each flag value, and fnmatch gives a second one where the question mark is a wildcard.
 */
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "jex/utils/jexwildcard.h"

namespace {

// Straightforward dynamic-programming reference.
bool Reference(const std::string& p, const std::string& t, uint32_t flags) {
  // Case is folded only when both characters are letters; other pairs must be equal. The casts
  // matter because isalpha and tolower are undefined for negative char values.
  auto same = [&](char a, char b) {
    if ((flags & JEX_WILDCARD_CASE_INSENSITIVE) && isalpha((unsigned char)a) &&
        isalpha((unsigned char)b))
      return tolower((unsigned char)a) == tolower((unsigned char)b);
    return a == b;
  };
  // m[i][j] tells whether the first i pattern characters match the first j text characters, so the
  // last cell is the answer.
  std::vector<std::vector<char>> m(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  m[0][0] = 1;
  for (size_t i = 1; i <= p.size(); ++i) {
    // Column 0 is included so that leading stars can match an empty text: for "**" both m[1][0]
    // and m[2][0] become 1.
    for (size_t j = 0; j <= t.size(); ++j) {
      char c = p[i - 1];
      if (c == '*') {
        // A star matches nothing (the cell above) or takes one more character (the cell to the
        // left). For "a*" against "abbc" the row becomes 0 1 1 1 1.
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      } else if (j > 0) {
        bool one = (c == '?' && !(flags & JEX_WILDCARD_QUESTION_LITERAL)) || same(c, t[j - 1]);
        m[i][j] = one && m[i - 1][j - 1];
      }
    }
  }
  return m[p.size()][t.size()];
}

}  // namespace

TEST(Wildcard, Examples) {
  struct Case {
    const char* pattern;
    const char* text;
    uint32_t flags;
    bool match;
  } cases[] = {
      {"a*c", "abbc", 0, true},
      {"a*c", "ac", 0, true},
      {"a*c", "abcd", 0, false},
      {"a?c", "abc", 0, true},
      {"a?c", "abc", JEX_WILDCARD_QUESTION_LITERAL, false},
      {"a?c", "a?c", JEX_WILDCARD_QUESTION_LITERAL, true},
      {"a?c", "ac", 0, false},
      {"*", "", 0, true},
      {"", "", 0, true},
      {"", "a", 0, false},
      {"a**", "abc", 0, true},
      {"**b*", "abc", 0, true},
      {"*.EXAMPLE.com", "host.example.COM", JEX_WILDCARD_CASE_INSENSITIVE, true},
      {"*.EXAMPLE.com", "host.example.COM", 0, false},
      {"*.example.com", "example.com", JEX_WILDCARD_CASE_INSENSITIVE, false},
      {"*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", 0, true},
      {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaac", 0, false},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", JEX_WILDCARD_CASE_INSENSITIVE, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JexWildcardMatch(c.pattern, c.text, c.flags), c.match)
        << c.pattern << " / " << c.text;
  }
  EXPECT_FALSE(JexWildcardMatch(nullptr, "a", 0));
  EXPECT_FALSE(JexWildcardMatch("a", nullptr, 0));
}

// Random patterns and texts over a small alphabet against the reference
// and, where its syntax agrees, glibc's fnmatch.
TEST(Wildcard, MatchesReferenceAndFnmatch) {
  // The fixed seed gives the same pairs on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const char patternChars[] = "abAB*?";
  const char textChars[] = "abAB?";
  for (int round = 0; round < 20000; ++round) {
    std::string p, t;
    size_t pn = random() % 8, tn = random() % 10;
    // The moduli 6 here and 5 below leave out the terminating NUL of the two arrays.
    for (size_t i = 0; i < pn; ++i) p += patternChars[random() % 6];
    for (size_t i = 0; i < tn; ++i) t += textChars[random() % 5];
    for (uint32_t flags = 0; flags < 4; ++flags) {
      bool got = JexWildcardMatch(p.c_str(), t.c_str(), flags);
      ASSERT_EQ(got, Reference(p, t, flags)) << p << " / " << t << " flags " << flags;
      if (!(flags & JEX_WILDCARD_QUESTION_LITERAL)) {
        // The alphabet has no brackets, so fnmatch's bracket expressions play no part, and a
        // result of 0 means a match.
        int fnFlags = FNM_NOESCAPE | ((flags & JEX_WILDCARD_CASE_INSENSITIVE) ? FNM_CASEFOLD : 0);
        ASSERT_EQ(got, fnmatch(p.c_str(), t.c_str(), fnFlags) == 0) << p << " / " << t;
      }
    }
  }
}
