#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexunicode.h"
#include "utils/ucdfields.h"

namespace {

typedef std::vector<JexUnicodeChar> Cps;
using ucdfields::kUcd;

// A JexUnicodeString that cleans up after itself.
class UString {
 public:
  explicit UString(JexAllocator* allocator, const Cps& cps = {}) {
    if (cps.empty()) {
      JexUnicodeStringConstructDefault(&s_, allocator);
    } else {
      EXPECT_TRUE(JexUnicodeStringConstructUnicodeCStrLen(&s_, cps.data(), cps.size(), allocator));
    }
  }
  ~UString() { JexUnicodeStringDestruct(&s_); }
  JexUnicodeString* operator&() { return &s_; }
  Cps Get() const {
    const JexUnicodeChar* t = JexUnicodeStringGetText(&s_);
    return Cps(t, t + s_.length);
  }
  JexUnicodeString s_;
};

std::string Hex(const Cps& cps) {
  std::ostringstream out;
  for (JexUnicodeChar c : cps) out << std::hex << std::uppercase << c << ' ';
  return out.str();
}

Cps ParseCps(const std::string& field) {
  Cps out;
  for (const std::string& word : ucdfields::Words(field))
    out.push_back(static_cast<JexUnicodeChar>(std::stoul(word, nullptr, 16)));
  return out;
}

using ucdfields::Split;

typedef bool (*Operation)(JexUnicodeString*, const JexUnicodeString*);

Cps Apply(Operation op, const Cps& in) {
  JexTestFailingAllocator allocator;
  Cps result;
  {
    UString source(allocator, in);
    UString destination(allocator);
    EXPECT_TRUE(op(&destination, &source));
    result = destination.Get();
    // The same operation in place gives the same result.
    EXPECT_TRUE(op(&source, &source));
    EXPECT_EQ(source.Get(), result) << "in place, input " << Hex(in);
  }
  EXPECT_EQ(allocator.Problems(), "");
  return result;
}

bool Nfc(JexUnicodeString* d, const JexUnicodeString* s) {
  return JexUnicodeStringNormalizeNfc(d, s);
}
bool Nfd(JexUnicodeString* d, const JexUnicodeString* s) { return JexUnicodeStringDecompose(d, s); }
bool Fold(JexUnicodeString* d, const JexUnicodeString* s) { return JexUnicodeStringFoldCase(d, s); }

}  // namespace

TEST(Unicode, Examples) {
  EXPECT_EQ(Apply(Fold, {0xFF21}), Cps({0x61}));
  EXPECT_EQ(Apply(Fold, {0xDF}), Cps({0x73, 0x73}));
  EXPECT_EQ(Apply(Fold, {0x130}), Cps({0x69, 0x307}));
  EXPECT_EQ(Apply(Fold, {0x345}), Cps({0x3B9}));
  EXPECT_EQ(Apply(Fold, {0xFF76}), Cps({0x30AB}));  // halfwidth katakana ka
  EXPECT_EQ(Apply(Fold, {0x41, 0x1E9E, 0x7A}), Cps({0x61, 0x73, 0x73, 0x7A}));
  EXPECT_EQ(Apply(Nfc, {0x65, 0x301}), Cps({0xE9}));
  EXPECT_EQ(Apply(Nfc, {0x1100, 0x1161, 0x11A8}), Cps({0xAC01}));
  EXPECT_EQ(Apply(Nfc, {0xE9}), Cps({0xE9}));
  EXPECT_EQ(Apply(Nfd, {0xAC01}), Cps({0x1100, 0x1161, 0x11A8}));
  EXPECT_EQ(Apply(Nfd, {0x1E69}), Cps({0x73, 0x323, 0x307}));
  // Canonical ordering: dot below (220) before dot above (230).
  EXPECT_EQ(Apply(Nfd, {0x73, 0x307, 0x323}), Cps({0x73, 0x323, 0x307}));
  EXPECT_EQ(Apply(Nfc, {0x73, 0x307, 0x323}), Cps({0x1E69}));
  EXPECT_EQ(Apply(Nfc, {}), Cps({}));
  EXPECT_STRNE(JexUnicodeGetVersion(), "");
}

TEST(Unicode, MapSpaces) {
  JexTestFailingAllocator allocator;
  {
    Cps in, expected;
    for (JexUnicodeChar c = 0; c < 0x3100; ++c) {
      in.push_back(c + 1);
      bool space = c + 1 == 0xA0 || (c + 1 >= 0x2002 && c + 1 <= 0x200A) || c + 1 == 0x202F ||
                   c + 1 == 0x205F || c + 1 == 0x3000;
      expected.push_back(space ? 0x20 : c + 1);
    }
    UString s(allocator, in);
    EXPECT_TRUE(JexUnicodeStringMapSpaces(&s));
    EXPECT_EQ(s.Get(), expected);
    int spaces = 0;
    for (JexUnicodeChar c = 0; c <= 0x10FFFF; ++c) spaces += JexUnicodeCharIsSpace(c);
    EXPECT_EQ(spaces, 13);

    UString empty(allocator);
    EXPECT_TRUE(JexUnicodeStringMapSpaces(&empty));
    EXPECT_EQ(empty.Get(), Cps());

    // A string wrapping text it does not own gets a copy; the wrapped text
    // stays as it was.
    const JexUnicodeChar constant[] = {0x61, 0x3000, 0x62, 0};
    JexUnicodeString wrapped = {allocator.Get(), const_cast<JexUnicodeChar*>(constant), 3, 0};
    EXPECT_TRUE(JexUnicodeStringMapSpaces(&wrapped));
    EXPECT_EQ(Cps(wrapped.text, wrapped.text + wrapped.length), Cps({0x61, 0x20, 0x62}));
    EXPECT_EQ(constant[1], 0x3000u);
    JexUnicodeStringDestruct(&wrapped);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

// Every line of NormalizationTest.txt: c2 == NFC(c1) == NFC(c2) == NFC(c3),
// c4 == NFC(c4) == NFC(c5), c3 == NFD(c1) == NFD(c2) == NFD(c3),
// c5 == NFD(c4) == NFD(c5); code points not listed in part 1 are unchanged.
TEST(Unicode, NormalizationTestFile) {
  std::string command = std::string("bzcat ") + kUcd + "NormalizationTest.txt.bz2";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  ASSERT_EQ(pclose(pipe), 0) << "could not read the normalization tests (unicode-data, bzip2)";

  JexAllocator* allocator = JexMemoryGetAllocator();
  std::vector<bool> inPart1(0x110000, false);
  std::string part;
  int lines = 0, failures = 0;
  std::istringstream in(text);
  std::string line;
  auto run = [&](Operation op, const Cps& input) {
    UString s(allocator, input);
    UString d(allocator);
    EXPECT_TRUE(op(&d, &s));
    return d.Get();
  };
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '@') {
      part = line.substr(0, 6);
      continue;
    }
    std::vector<std::string> f = Split(line, ';');
    ASSERT_GE(f.size(), 5u);
    Cps c[5];
    for (int i = 0; i < 5; ++i) c[i] = ParseCps(f[i]);
    if (part == "@Part1") inPart1[c[0][0]] = true;
    ++lines;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      ok &= run(Nfc, c[i]) == c[1];
      ok &= run(Nfd, c[i]) == c[2];
    }
    for (int i = 3; i < 5; ++i) {
      ok &= run(Nfc, c[i]) == c[3];
      ok &= run(Nfd, c[i]) == c[4];
    }
    if (!ok && ++failures <= 20) ADD_FAILURE() << line;
  }
  EXPECT_GT(lines, 19000);
  EXPECT_EQ(failures, 0);

  // Code points not listed in part 1 normalize to themselves. They are
  // checked in one string, each between two U+0001, a starter that takes
  // part in no composition, so that neighbours cannot interact.
  Cps unlisted = {1};
  for (JexUnicodeChar c = 2; c <= 0x10FFFF; ++c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || inPart1[c]) continue;
    unlisted.push_back(c);
    unlisted.push_back(1);
  }
  long unchanged = 0;
  for (Operation op : {Nfc, Nfd}) {
    Cps got = run(op, unlisted);
    ASSERT_EQ(got.size(), unlisted.size());
    for (size_t i = 0; i < got.size(); ++i) {
      if (got[i] == unlisted[i]) {
        ++unchanged;
      } else if (++failures <= 20) {
        ADD_FAILURE() << "U+" << std::hex << unlisted[i] << " changes";
      }
    }
  }
  EXPECT_GT(unchanged, 2000000);
  EXPECT_EQ(failures, 0);
}

// Case folding of every code point: CaseFolding.txt statuses C and F, the
// width mappings of UnicodeData.txt (<wide>, <narrow>) first, every other
// code point unchanged.
TEST(Unicode, CaseFoldingFile) {
  std::vector<Cps> fold(0x110000), width(0x110000);
  size_t foldCount = 0, widthCount = 0;
  std::ifstream caseFolding(std::string(kUcd) + "CaseFolding.txt");
  ASSERT_TRUE(caseFolding.good());
  std::string line;
  while (std::getline(caseFolding, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = Split(line, ';');
    std::string status = f[1].substr(1);
    if (status == "C" || status == "F") {
      fold[ParseCps(f[0])[0]] = ParseCps(f[2]);
      ++foldCount;
    }
  }
  EXPECT_GT(foldCount, 1400u);
  std::ifstream unicodeData(std::string(kUcd) + "UnicodeData.txt");
  ASSERT_TRUE(unicodeData.good());
  while (std::getline(unicodeData, line)) {
    std::vector<std::string> f = Split(line, ';');
    const std::string& d = f[5];
    if (d.rfind("<wide> ", 0) == 0 || d.rfind("<narrow> ", 0) == 0) {
      width[ParseCps(f[0])[0]] = ParseCps(d.substr(d.find(' ')));
      ++widthCount;
    }
  }
  EXPECT_EQ(widthCount, 226u);

  Cps all, expected;
  for (JexUnicodeChar c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    all.push_back(c);
    Cps step = width[c].empty() ? Cps{c} : width[c];
    for (JexUnicodeChar s : step) {
      if (!fold[s].empty()) {
        expected.insert(expected.end(), fold[s].begin(), fold[s].end());
      } else {
        expected.push_back(s);
      }
    }
  }
  Cps got = Apply(Fold, all);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "at " << i;
  }
}

// A long run of combining marks in reverse class order is sorted (stably)
// and composed without quadratic work; the result is checked, not timed.
TEST(Unicode, LongRunsOfMarks) {
  Cps in = {0x61};
  for (int i = 0; i < 50000; ++i) {
    in.push_back(0x301);  // class 230
    in.push_back(0x316);  // class 220
  }
  Cps nfd = Apply(Nfd, in);
  ASSERT_EQ(nfd.size(), in.size());
  for (size_t i = 1; i <= 50000; ++i) EXPECT_EQ(nfd[i], 0x316u) << i;
  for (size_t i = 50001; i < nfd.size(); ++i) EXPECT_EQ(nfd[i], 0x301u) << i;
  Cps nfc = Apply(Nfc, in);
  // a + acute composes (nothing of class >= 230 in between); the rest stays.
  ASSERT_EQ(nfc.size(), in.size() - 1);
  EXPECT_EQ(nfc[0], 0xE1u);
  EXPECT_EQ(nfc[1], 0x316u);
}

// Every allocation failure makes the operation return false without a leak
// and leaves the destination a valid string.
TEST(Unicode, AllocationFailures) {
  const Cps input = {0x41, 0xDF, 0x65, 0x301, 0xAC01, 0x1E69, 0xFF21, 0x3000};
  const Operation ops[] = {Nfc, Nfd, Fold};
  for (Operation op : ops) {
    JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexUnicodeString source, destination;
      JexUnicodeStringConstructDefault(&source, a);
      JexUnicodeStringConstructDefault(&destination, a);
      bool ok = true;
      for (JexUnicodeChar c : input) {
        if (!JexUnicodeStringAppendChar(&source, c)) ok = false;
      }
      ok = ok && op(&destination, &source) && op(&source, &source);
      JexUnicodeStringDestruct(&source);
      JexUnicodeStringDestruct(&destination);
      return ok;
    });
    EXPECT_GE(points, 3u);
  }
}

// A result that would need a block above the allocator's maximum size fails
// without asking the allocator for it.
// The limit applies to the block's bytes (four per code point plus the
// terminator), not to the code-point count; a block of exactly the maximum
// size is served.
TEST(Unicode, ReserveMeasuresTheBlockAgainstTheMaximumSize) {
  JexTestFailingAllocator allocator(256);
  {
    UString text(allocator);
    EXPECT_FALSE(JexUnicodeStringReserve(&text, 100));  // 404 bytes
    EXPECT_FALSE(JexUnicodeStringReserve(&text, 64));   // 260 bytes
    EXPECT_TRUE(JexUnicodeStringReserve(&text, 63));    // 256 bytes
    EXPECT_EQ(allocator.BlockSize(JexUnicodeStringGetText(&text)), 256u);
  }
  EXPECT_EQ(allocator.Problems(), "");
}

TEST(Unicode, RespectsTheAllocatorMaximumSize) {
  JexTestFailingAllocator allocator(256);
  {
    UString source(allocator, Cps(40, 0xDF));  // 164 bytes
    UString destination(allocator);
    EXPECT_FALSE(JexUnicodeStringFoldCase(&destination, &source));  // 80 code points
    EXPECT_TRUE(JexUnicodeStringNormalizeNfc(&destination, &source));
    EXPECT_EQ(destination.Get(), Cps(40, 0xDF));
  }
  EXPECT_EQ(allocator.Problems(), "");
}
