#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexbidi.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "utils/ucdfields.h"

namespace {

typedef std::vector<JexUnicodeChar> Cps;
using ucdfields::kUcd;

template <typename T>
void FreeVector(JexVector<T>* v) {
  if (v->begin)
    JexAllocatorDeallocate(v->allocator, v->begin, (v->capacityEnd - v->begin) * sizeof(T));
  v->begin = v->end = v->capacityEnd = nullptr;
}

struct Result {
  bool ok = false;
  Cps visual;
  std::vector<uint32_t> order;
  std::vector<uint8_t> levels;
  int32_t paragraphLevel = -1;
};

// Runs the reordering with every output asked for, through a checking
// allocator, or through the given one (the bulk tests use the plain heap).
Result Reorder(const Cps& text, const JexBidiOptions* options, JexAllocator* plain = nullptr) {
  JexTestFailingAllocator checking;
  JexAllocator* allocator = plain ? plain : checking.Get();
  Result r;
  {
    JexUnicodeString logical, visual;
    JexUnicodeStringConstructDefault(&logical, allocator);
    if (!text.empty())
      JexUnicodeStringConstructUnicodeCStrLen(&logical, text.data(), text.size(), allocator);
    JexUnicodeStringConstructDefault(&visual, allocator);
    JexVector<uint32_t> order = {allocator, nullptr, nullptr, nullptr};
    JexVector<uint8_t> levels = {allocator, nullptr, nullptr, nullptr};
    r.ok = JexBidiReorder(&logical, &visual, &order, &r.paragraphLevel, options, &levels);
    r.visual.assign(JexUnicodeStringGetText(&visual),
                    JexUnicodeStringGetText(&visual) + visual.length);
    r.order.assign(order.begin, order.end);
    r.levels.assign(levels.begin, levels.end);
    FreeVector(&order);
    FreeVector(&levels);
    JexUnicodeStringDestruct(&logical);
    JexUnicodeStringDestruct(&visual);
  }
  // The checking allocator has something to report only where it was used.
  if (plain == nullptr) {
    EXPECT_EQ(checking.Problems(), "");
  }
  return r;
}

using ucdfields::Split;
using ucdfields::Words;

// Expected levels: -1 for the characters X9 removes, which carry no level
// and no position in the tests.
std::vector<int> ParseLevels(const std::string& text) {
  std::vector<int> out;
  for (const std::string& w : Words(text)) out.push_back(w == "x" ? -1 : std::stoi(w));
  return out;
}

std::vector<uint32_t> ParseOrder(const std::string& text) {
  std::vector<uint32_t> out;
  for (const std::string& w : Words(text)) out.push_back(static_cast<uint32_t>(std::stoul(w)));
  return out;
}

// Compares levels and order with expectations that skip removed
// characters; returns a description of the first difference.
std::string Compare(const Result& r, const std::vector<int>& levels,
                    const std::vector<uint32_t>& order) {
  if (!r.ok) return "returned false";
  if (r.levels.size() != levels.size() || r.order.size() != levels.size()) return "output size";
  std::ostringstream got;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] >= 0 && r.levels[i] != levels[i]) {
      got << "level of " << i << " is " << int(r.levels[i]) << ", expected " << levels[i];
      return got.str();
    }
  }
  size_t k = 0;
  bool same = true;
  for (uint32_t index : r.order) {
    if (levels[index] < 0) continue;
    same = same && k < order.size() && order[k] == index;
    ++k;
  }
  if (!same || k != order.size()) {
    got << "order";
    for (uint32_t index : r.order) {
      if (levels[index] >= 0) got << ' ' << index;
    }
    return got.str();
  }
  return "";
}

}  // namespace

TEST(Bidi, LatinTextTakesTheQuickPath) {
  Cps text = {'H', 'e', 'l', 'l', 'o', ',', ' ', '1', '2'};
  Result r = Reorder(text, nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.paragraphLevel, 0);
  EXPECT_EQ(r.visual, text);
  EXPECT_EQ(r.order, std::vector<uint32_t>({0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(r.levels, std::vector<uint8_t>(9, 0));
}

TEST(Bidi, HebrewInAnAutoParagraphIsReversed) {
  Cps text = {0x5D0, 0x5D1, 0x5D2};
  Result r = Reorder(text, nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.paragraphLevel, 1);
  EXPECT_EQ(r.visual, Cps({0x5D2, 0x5D1, 0x5D0}));
  EXPECT_EQ(r.order, std::vector<uint32_t>({2, 1, 0}));
  EXPECT_EQ(r.levels, std::vector<uint8_t>(3, 1));
}

TEST(Bidi, DirectionsAndMixedText) {
  // "abc" in a right-to-left paragraph stays in order at level 2.
  JexBidiOptions rtl = {JEX_BIDI_DIRECTION_RTL, 1};
  Result r = Reorder({'a', 'b', 'c'}, &rtl);
  EXPECT_EQ(r.paragraphLevel, 1);
  EXPECT_EQ(r.levels, std::vector<uint8_t>(3, 2));
  EXPECT_EQ(r.order, std::vector<uint32_t>({0, 1, 2}));
  // Hebrew forced left to right; digits after Hebrew stay left to right
  // among themselves.
  JexBidiOptions ltr = {JEX_BIDI_DIRECTION_LTR, 1};
  r = Reorder({'a', ' ', 0x5D0, 0x5D1, ' ', '1', '2'}, &ltr);
  EXPECT_EQ(r.paragraphLevel, 0);
  EXPECT_EQ(r.levels, std::vector<uint8_t>({0, 0, 1, 1, 1, 2, 2}));
  EXPECT_EQ(r.order, std::vector<uint32_t>({0, 1, 5, 6, 4, 3, 2}));
  // Auto with no strong character gives level 0 even with Arabic digits.
  r = Reorder({0x661, 0x662}, nullptr);
  EXPECT_EQ(r.paragraphLevel, 0);
  EXPECT_EQ(r.order, std::vector<uint32_t>({0, 1}));
  // Empty text.
  r = Reorder({}, &rtl);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.paragraphLevel, 1);
  EXPECT_TRUE(r.visual.empty());
}

// Rule L1: trailing white space returns to the paragraph level when the
// line rules are on, and stays at the embedding level otherwise.
TEST(Bidi, LineRuleForTrailingWhiteSpace) {
  Cps text = {'a', 'b', ' ', ' '};
  JexBidiOptions withLine = {JEX_BIDI_DIRECTION_RTL, 1};
  JexBidiOptions withoutLine = {JEX_BIDI_DIRECTION_RTL, 0};
  Result r = Reorder(text, &withLine);
  EXPECT_EQ(r.levels, std::vector<uint8_t>({2, 2, 1, 1}));
  EXPECT_EQ(r.order, std::vector<uint32_t>({3, 2, 0, 1}));
  r = Reorder(text, &withoutLine);
  EXPECT_EQ(r.levels, std::vector<uint8_t>({2, 2, 1, 1}));
  text = {0x5D0, ' ', 'a', 'b', ' '};
  JexBidiOptions autoLine = {JEX_BIDI_DIRECTION_AUTO, 1};
  JexBidiOptions autoNoLine = {JEX_BIDI_DIRECTION_AUTO, 0};
  EXPECT_EQ(Reorder(text, &autoLine).levels, std::vector<uint8_t>({1, 1, 2, 2, 1}));
  EXPECT_EQ(Reorder({'a', 0x202B, 'b', ' '}, &autoLine).levels[3], 0);
  EXPECT_EQ(Reorder({'a', 0x202B, 'b', ' '}, &autoNoLine).levels[3], 1);
}

// Optional outputs may be absent, and the visual string may be the logical
// one.
TEST(Bidi, OptionalOutputsAndInPlace) {
  JexTestFailingAllocator allocator;
  {
    const JexUnicodeChar text[] = {'a', ' ', 0x5D0, 0x5D1};
    JexUnicodeString s;
    ASSERT_TRUE(JexUnicodeStringConstructUnicodeCStrLen(&s, text, 4, allocator));
    EXPECT_TRUE(JexBidiReorder(&s, &s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(Cps(s.text, s.text + s.length), Cps({'a', ' ', 0x5D1, 0x5D0}));
    JexUnicodeStringDestruct(&s);
    const JexUnicodeChar latin[] = {'x', 'y'};
    ASSERT_TRUE(JexUnicodeStringConstructUnicodeCStrLen(&s, latin, 2, allocator));
    EXPECT_TRUE(JexBidiReorder(&s, &s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(Cps(s.text, s.text + s.length), Cps({'x', 'y'}));
    JexUnicodeStringDestruct(&s);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

// Embeddings deeper than the maximum depth, unmatched closers and a long
// text of nested isolates are handled without failure.
TEST(Bidi, OverflowAndUnbalancedControls) {
  Cps text;
  for (int i = 0; i < 200; ++i) text.push_back(i % 2 ? 0x202A : 0x202B);  // LRE, RLE
  text.push_back(0x5D0);
  for (int i = 0; i < 300; ++i) text.push_back(0x202C);  // PDF
  Result r = Reorder(text, nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.levels[200], JEX_BIDI_MAX_DEPTH);  // RLE LRE ... ends at 125, odd
  Cps nested;
  for (int i = 0; i < 5000; ++i)
    nested.push_back(i % 3 == 0 ? 0x2067 : i % 3 == 1 ? 0x2068 : 0x2066);
  nested.push_back('a');
  nested.push_back(0x5D0);
  for (int i = 0; i < 6000; ++i) nested.push_back(0x2069);
  r = Reorder(nested, nullptr);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.order.size(), nested.size());
  std::vector<uint32_t> sorted = r.order;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], i);
}

TEST(Bidi, AllocationFailures) {
  const JexUnicodeChar text[] = {'a',   0x2067, 0x5D0,  '1', 0x2069, ' ',
                                 0x627, 0x661,  0x202B, 'b', 0x202C};
  JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* a) {
    JexUnicodeString logical, visual;
    JexUnicodeStringConstructDefault(&visual, a);
    if (!JexUnicodeStringConstructUnicodeCStrLen(&logical, text, sizeof text / sizeof text[0], a)) {
      JexUnicodeStringDestruct(&visual);
      return false;
    }
    JexVector<uint32_t> order = {a, nullptr, nullptr, nullptr};
    JexVector<uint8_t> levels = {a, nullptr, nullptr, nullptr};
    int32_t level = 0;
    bool ok = JexBidiReorder(&logical, &visual, &order, &level, nullptr, &levels);
    FreeVector(&order);
    FreeVector(&levels);
    JexUnicodeStringDestruct(&logical);
    JexUnicodeStringDestruct(&visual);
    return ok;
  });
  EXPECT_GE(points, 4u);  // the text, the work block, the result and the vectors
}

// Every line of BidiTest.txt that lists the given paragraph direction (bit
// 0 auto, 1 left to right, 2 right to left), with one representative
// character per bidirectional class.
static void RunBidiTestFile(int bit) {
  const std::map<std::string, JexUnicodeChar> representative = {
      {"L", 'a'},      {"R", 0x5D0},    {"AL", 0x627},   {"EN", '1'},     {"ES", '+'},
      {"ET", '$'},     {"AN", 0x661},   {"CS", ','},     {"NSM", 0x300},  {"BN", 0xAD},
      {"B", 0x2029},   {"S", '\t'},     {"WS", ' '},     {"ON", '!'},     {"LRE", 0x202A},
      {"LRO", 0x202D}, {"RLE", 0x202B}, {"RLO", 0x202E}, {"PDF", 0x202C}, {"LRI", 0x2066},
      {"RLI", 0x2067}, {"FSI", 0x2068}, {"PDI", 0x2069}};
  std::ifstream in(std::string(kUcd) + "BidiTest.txt");
  ASSERT_TRUE(in.good()) << "BidiTest.txt (package unicode-data) is missing";
  std::vector<int> levels;
  std::vector<uint32_t> order;
  std::string line;
  long cases = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levels = ParseLevels(line.substr(8));
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      order = ParseOrder(line.substr(9));
      continue;
    }
    if (line[0] == '@') continue;
    std::vector<std::string> f = Split(line, ';');
    ASSERT_EQ(f.size(), 2u) << line;
    Cps text;
    for (const std::string& cls : Words(f[0])) text.push_back(representative.at(cls));
    int bits = std::stoi(f[1]);
    const int directions[] = {JEX_BIDI_DIRECTION_AUTO, JEX_BIDI_DIRECTION_LTR,
                              JEX_BIDI_DIRECTION_RTL};
    if (!(bits & (1 << bit))) continue;
    JexBidiOptions options = {directions[bit], 1};
    std::string diff = Compare(Reorder(text, &options, JexMemoryGetAllocator()), levels, order);
    ++cases;
    if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << line << ": " << diff;
  }
  EXPECT_GT(cases, 100000);
  EXPECT_EQ(failures, 0);
}

TEST(Bidi, BidiTestFileAutoDirection) { RunBidiTestFile(0); }
TEST(Bidi, BidiTestFileLeftToRight) { RunBidiTestFile(1); }
TEST(Bidi, BidiTestFileRightToLeft) { RunBidiTestFile(2); }

// BidiCharacterTest.txt without the lines where the paired-bracket rule N0
// could apply: this implementation leaves N0 out, so a line in which an
// opening bracket is followed by a closing bracket of its pair is skipped.
// Lines whose brackets cannot pair are kept.
TEST(Bidi, BidiCharacterTestFileWithoutBracketPairs) {
  std::map<JexUnicodeChar, std::set<JexUnicodeChar>> openers;  // closing -> its opening brackets
  std::ifstream bracketFile(std::string(kUcd) + "BidiBrackets.txt");
  ASSERT_TRUE(bracketFile.good());
  std::string line;
  while (std::getline(bracketFile, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, ';');
    JexUnicodeChar c = static_cast<JexUnicodeChar>(std::stoul(f[0], nullptr, 16));
    JexUnicodeChar pair = static_cast<JexUnicodeChar>(std::stoul(f[1], nullptr, 16));
    if (f[2].find('c') != std::string::npos) openers[c].insert(pair);
  }
  // Canonically equivalent angle brackets pair with each other.
  openers[0x3009].insert(0x2329);
  openers[0x232A].insert(0x3008);
  std::ifstream in(std::string(kUcd) + "BidiCharacterTest.txt");
  ASSERT_TRUE(in.good());
  long cases = 0, skipped = 0, failures = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, ';');
    ASSERT_EQ(f.size(), 5u) << line;
    Cps text;
    for (const std::string& w : Words(f[0]))
      text.push_back(static_cast<JexUnicodeChar>(std::stoul(w, nullptr, 16)));
    bool mayPair = false;
    std::set<JexUnicodeChar> seen;
    for (JexUnicodeChar c : text) {
      auto closing = openers.find(c);
      if (closing != openers.end()) {
        for (JexUnicodeChar o : closing->second) mayPair = mayPair || seen.count(o) != 0;
      }
      seen.insert(c);
    }
    if (mayPair) {
      ++skipped;
      continue;
    }
    JexBidiOptions options = {std::stoi(f[1]), 1};
    Result r = Reorder(text, &options, JexMemoryGetAllocator());
    std::string diff = Compare(r, ParseLevels(f[3]), ParseOrder(f[4]));
    if (diff.empty() && r.paragraphLevel != std::stoi(f[2])) diff = "paragraph level";
    ++cases;
    if (!diff.empty() && ++failures <= 20) ADD_FAILURE() << line << ": " << diff;
  }
  printf("BidiCharacterTest.txt: %ld lines checked, %ld with bracket pairs skipped\n", cases,
         skipped);
  EXPECT_GT(cases, 150);  // most lines of the file exercise brackets
  EXPECT_EQ(failures, 0);
}
