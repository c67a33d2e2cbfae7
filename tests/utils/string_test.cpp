/*
 * Tests the byte string and the code point string: construction, assignment, growth, editing,
 * search, hashing, and what remains after a failed allocation. A byte string with capacity 0 owns
 * no block; it points at the shared empty text or at wrapped constant text, and an edit that has
 * to store text must first move it into an owned block. Most tests use a local failing allocator,
 * which counts attempts and can refuse a block, and ask it for problems after the strings are
 * destroyed. Two randomized tests replay the same edits on std::string as the reference.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"

namespace string_test {

namespace {

// Goes by the length instead of the closing zero, so embedded zero bytes take part in the
// comparisons.
std::string Text(const JexString& s) { return std::string(s.text, s.length); }

// The invariants every string keeps, checked against the allocator that
// owns its block.
void ExpectValid(const JexString& s, JexTestFailingAllocator* allocator = nullptr) {
  ASSERT_NE(s.text, nullptr);
  // Capacity 0 means that the string owns no block. With a length it is wrapped text, about which
  // nothing more is checked here; without one it must point at the shared empty text.
  if (s.capacity == 0) {
    if (s.length == 0) {
      EXPECT_EQ(s.text, JexStringGetEmptyText());
    }
  } else {
    EXPECT_LE(s.length, s.capacity);
    EXPECT_EQ(s.text[s.length], 0);
    // The block is one byte larger than the capacity, to hold the closing zero even when the
    // string is full.
    if (allocator != nullptr) {
      EXPECT_EQ(allocator->BlockSize(s.text), s.capacity + 1);
    }
  }
  // The empty text is shared, so a stray write into it would change the other empty strings too.
  EXPECT_EQ(*JexStringGetEmptyText(), 0);
}

// An owned string with the given text and capacity.
void Make(JexString* s, JexAllocator* a, const std::string& text, JexSizeT capacity) {
  // Construction gives a capacity equal to the text length; Reserve then sets the requested
  // capacity, but not less than the length. Tests use this to choose how much spare room an edit
  // finds.
  ASSERT_NE(JexStringConstructCStrLen(s, text.data(), text.size(), a), nullptr);
  ASSERT_TRUE(JexStringReserve(s, capacity));
  ASSERT_EQ(s->capacity, capacity < text.size() ? text.size() : capacity);
}

// A constructed string gets just the capacity its text needs, and a copy gets a block of its own.
// Destruct sets the four fields to null or zero, so the record holds no stale pointer afterwards.
TEST(JexStringConstruct, CopiesWithExactCapacity) {
  JexTestFailingAllocator fa;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"plain", "hello"}, {"one byte", "x"}, {"embedded NUL", std::string("a\0b", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JexString s;
    ASSERT_EQ(JexStringConstructCStrLen(&s, c.text.data(), c.text.size(), fa), &s);
    EXPECT_EQ(Text(s), c.text);
    EXPECT_EQ(s.capacity, c.text.size());
    EXPECT_EQ(s.allocator, fa.Get());
    ExpectValid(s, &fa);
    JexString copy;
    ASSERT_EQ(JexStringConstructCopy(&copy, &s), &copy);
    EXPECT_EQ(Text(copy), c.text);
    EXPECT_NE(copy.text, s.text);
    JexStringDestruct(&copy);
    JexStringDestruct(&s);
    EXPECT_EQ(s.allocator, nullptr);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.capacity, 0u);
  }
  JexString s;
  ASSERT_EQ(JexStringConstructCStr(&s, "abc", fa), &s);
  EXPECT_EQ(Text(s), "abc");
  JexStringDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

// Five ways to arrive at an empty string, none of which may allocate. The substring case starts at
// position 3 of "abc", which equals the length and is therefore still valid.
TEST(JexStringConstruct, EmptyInputOwnsNoStorage) {
  JexTestFailingAllocator fa;
  JexString strings[5];
  ASSERT_NE(JexStringConstructDefault(&strings[0], fa), nullptr);
  ASSERT_NE(JexStringConstructCStrLen(&strings[1], "abc", 0, fa), nullptr);
  ASSERT_NE(JexStringConstructCStr(&strings[2], "", fa), nullptr);
  ASSERT_NE(JexStringConstructFormatted(&strings[3], fa, "%s", ""), nullptr);
  JexString source;
  JexStringConstructCStr(&source, "abc", fa);
  ASSERT_NE(JexStringConstructSubstring(&strings[4], &source, 3, 5, fa), nullptr);
  JexStringDestruct(&source);
  // Asked after the source is destroyed; its construction accounts for the single attempt.
  EXPECT_EQ(fa.AllocationAttempts(), 1u);  // only the source
  for (JexString& s : strings) {
    EXPECT_EQ(s.capacity, 0u);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.text, JexStringGetEmptyText());
    // Clearing an empty string must leave it on the shared text.
    JexStringClear(&s);
    EXPECT_EQ(s.text, JexStringGetEmptyText());
    JexStringDestruct(&s);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// The start may be at most the length, and the count is cut to what remains: (2, 100) gives
// "cdef", (6, 1) gives "" and (7, 0) fails. The same table drives construct, assign and append,
// because they follow the same range rule.
TEST(JexStringConstruct, Substring) {
  JexTestFailingAllocator fa;
  JexString y;
  JexStringConstructCStr(&y, "abcdef", fa);
  struct Case {
    JexSizeT pos, n;
    bool ok;
    const char* expected;
  } cases[] = {{0, 3, true, "abc"},
               {2, 100, true, "cdef"},
               {6, 1, true, ""},
               {7, 0, false, ""},
               {0, JEX_SIZET_NPOS, true, "abcdef"},
               {5, 1, true, "f"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pos);
    JexString x;
    JexString* r = JexStringConstructSubstring(&x, &y, c.pos, c.n, fa);
    EXPECT_EQ(r != nullptr, c.ok);
    // After a failed construct the string is still a valid empty one that holds its allocator, so
    // Destruct can run on it below in either case.
    EXPECT_EQ(Text(x), c.expected);
    EXPECT_EQ(x.allocator, fa.Get());
    ExpectValid(x, &fa);
    JexString a;
    JexStringConstructCStr(&a, "zz", fa);
    EXPECT_EQ(JexStringAssignSubstring(&a, &y, c.pos, c.n) != nullptr, c.ok);
    // Assign and append on a bad range leave the old text, here "zz", untouched.
    EXPECT_EQ(Text(a), c.ok ? c.expected : "zz");
    JexString b;
    JexStringConstructCStr(&b, "zz", fa);
    EXPECT_EQ(JexStringAppendSubstring(&b, &y, c.pos, c.n) != nullptr, c.ok);
    EXPECT_EQ(Text(b), c.ok ? std::string("zz") + c.expected : "zz");
    JexStringDestruct(&x);
    JexStringDestruct(&a);
    JexStringDestruct(&b);
  }
  JexStringDestruct(&y);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexStringConstruct, Formatted) {
  JexTestFailingAllocator fa;
  JexString s;
  // The width 5 with zero padding turns 3.1 into "003.1", and -42 brings its own minus sign after
  // the literal one.
  ASSERT_NE(JexStringConstructFormatted(&s, fa, "%s-%d-%05.1f", "ab", -42, 3.14159), nullptr);
  EXPECT_EQ(Text(s), "ab--42-003.1");
  EXPECT_EQ(s.capacity, s.length);
  JexStringDestruct(&s);
  // A long result must also end up with an exact capacity: 3000 characters plus the two brackets
  // make 3002.
  std::string longText(3000, 'q');
  ASSERT_NE(JexStringConstructFormatted(&s, fa, "<%s>", longText.c_str()), nullptr);
  EXPECT_EQ(Text(s), "<" + longText + ">");
  EXPECT_EQ(s.capacity, longText.size() + 2);
  JexStringDestruct(&s);
  EXPECT_EQ(fa.Problems(), "");
}

// A variable that is set but empty counts as found and gives an empty string. An unset variable or
// a null name returns false without touching the record.
TEST(JexStringConstruct, FromEnvironment) {
  JexTestFailingAllocator fa;
  setenv("JEX_STRING_TEST_SET", "some value", 1);
  setenv("JEX_STRING_TEST_EMPTY", "", 1);
  unsetenv("JEX_STRING_TEST_UNSET");
  JexString s;
  ASSERT_TRUE(JexStringConstructFromEnvironment(&s, "JEX_STRING_TEST_SET", fa));
  EXPECT_EQ(Text(s), "some value");
  JexStringDestruct(&s);
  ASSERT_TRUE(JexStringConstructFromEnvironment(&s, "JEX_STRING_TEST_EMPTY", fa));
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.capacity, 0u);
  JexStringDestruct(&s);
  // Hand-filled in the order allocator, text, length, capacity. The marker text would be lost if a
  // failed lookup initialised the record.
  JexString untouched = {nullptr, (char*)"marker", 6, 0};
  EXPECT_FALSE(JexStringConstructFromEnvironment(&untouched, "JEX_STRING_TEST_UNSET", fa));
  EXPECT_FALSE(JexStringConstructFromEnvironment(&untouched, nullptr, fa));
  EXPECT_STREQ(untouched.text, "marker");
  // The variable exists here, but the copy of its value cannot be allocated. The result is false
  // again, yet this time the string has been initialised as empty, so false alone does not tell
  // the two outcomes apart.
  fa.FailAt(1);
  EXPECT_FALSE(JexStringConstructFromEnvironment(&s, "JEX_STRING_TEST_SET", fa));
  EXPECT_EQ(s.text, JexStringGetEmptyText());
  EXPECT_EQ(fa.Problems(), "");
}

// Every constructor that allocates undoes itself when the allocation fails.
TEST(JexStringConstruct, AllocationFailureLeavesValidEmptyString) {
  // Lives on the framework heap, so its own block does not count among the allocations made to
  // fail below.
  JexString y;
  JexStringConstructCStr(&y, "source text", JexMemoryGetAllocator());
  struct Op {
    // The lambdas capture nothing, which lets them convert to plain function pointers and sit in a
    // table. A null result means that the constructor failed.
    const char* name;
    JexString* (*run)(JexString*, JexAllocator*, const JexString*);
  } ops[] = {
      {"CStr", [](JexString* x, JexAllocator* a,
                  const JexString*) { return JexStringConstructCStr(x, "abc", a); }},
      {"CStrLen", [](JexString* x, JexAllocator* a,
                     const JexString*) { return JexStringConstructCStrLen(x, "abc", 2, a); }},
      {"Copy",
       [](JexString* x, JexAllocator* a, const JexString* y) {
         // The copy constructor takes its allocator from the source, so the test allocator is
         // placed in a shallow copy of y. That copy shares y's block and must not be destroyed.
         JexString w = *y;
         w.allocator = a;
         return JexStringConstructCopy(x, &w);
       }},
      {"Substring", [](JexString* x, JexAllocator* a,
                       const JexString* y) { return JexStringConstructSubstring(x, y, 2, 4, a); }},
      {"Formatted",
       [](JexString* x, JexAllocator* a, const JexString*) {
         return JexStringConstructFormatted(x, a, "%d", 12345);
       }},
      {"FormattedLong",
       [](JexString* x, JexAllocator* a, const JexString*) {
         // Asks for 900 characters, so that a long formatted text meets the same failure handling
         // as a short one.
         return JexStringConstructFormatted(x, a, "%0900d", 1);
       }},
      {"Unicode",
       [](JexString* x, JexAllocator* a, const JexString*) {
         static const JexUnicodeChar u[] = {0x41, 0x20AC, 0x1F600, 0};
         return JexStringConstructUnicodeCStr(x, u, a);
       }},
      {"Utf16",
       [](JexString* x, JexAllocator* a, const JexString*) {
         static const uint16_t w[] = {0x41, 0xD83D, 0xDE00, 0};
         return JexStringConstructUtf16CStr(x, w, a);
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // The lambda reports false when the constructor failed and true when it got through. On
    // failure it first checks that x is an empty string bound to the allocator, then destroys it
    // as a caller would.
    JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* a) {
      JexString x;
      if (op.run(&x, a, &y) == nullptr) {
        EXPECT_EQ(x.allocator, a);
        EXPECT_EQ(x.text, JexStringGetEmptyText());
        EXPECT_EQ(x.length, 0u);
        EXPECT_EQ(x.capacity, 0u);
        JexStringDestruct(&x);
        return false;
      }
      JexStringDestruct(&x);
      return true;
    });
    // One failure point per constructor: formatting and Unicode conversion too must manage with a
    // single allocation.
    EXPECT_EQ(points, 1u);
  }
  JexStringDestruct(&y);
}

TEST(JexStringAssign, TableOverStartStates) {
  // Each assignment runs against an empty string, an owned string with
  // spare room, an owned full string and a wrapped constant text.
  struct Start {
    // A text together with capacity 0 marks the wrapped case, since an owned string with text has
    // a capacity of at least its length.
    const char* name;
    std::string text;
    JexSizeT capacity;  // 0 with text: wrapped constant
  } starts[] = {
      {"empty", "", 0}, {"roomy", "abc", 20}, {"full", "abcd", 4}, {"wrapped", "constant", 0}};
  struct Op {
    const char* name;
    std::string expected;
    JexString* (*run)(JexString*);
  } ops[] = {
      {"CStr", "hello", [](JexString* x) { return JexStringAssignCStr(x, "hello"); }},
      {"CStrLen", "hel", [](JexString* x) { return JexStringAssignCStrLen(x, "hello", 3); }},
      {"Char", "z", [](JexString* x) { return JexStringAssignChar(x, 'z'); }},
      {"EmptyCStr", "", [](JexString* x) { return JexStringAssignCStr(x, ""); }},
      {"Formatted", "7-x",
       [](JexString* x) { return JexStringAssignFormatted(x, "%d-%s", 7, "x"); }},
      {"Long", std::string(50, 'L'),
       [](JexString* x) { return JexStringAssignCStr(x, std::string(50, 'L').c_str()); }},
  };
  for (const Start& start : starts) {
    for (const Op& op : ops) {
      SCOPED_TRACE(std::string(start.name) + " " + op.name);
      JexTestFailingAllocator fa;
      JexString x;
      // Chooses how to build the start state; the order matters, as both the wrapped and the empty
      // row have capacity 0.
      if (start.capacity == 0 && !start.text.empty()) {
        JexStringWrapCStrLen(&x, start.text.c_str(), start.text.size(), fa);
      } else if (start.text.empty()) {
        JexStringConstructDefault(&x, fa);
      } else {
        Make(&x, fa, start.text, start.capacity);
      }
      // Read before the assignment, because the growth rule starts from the capacity the string
      // had. For the empty and the wrapped string that is 0.
      JexSizeT oldCapacity = x.capacity;
      ASSERT_EQ(op.run(&x), &x);
      EXPECT_EQ(Text(x), op.expected);
      ExpectValid(x, &fa);
      // Text that fits keeps the block. Otherwise the new capacity is the larger of twice the old
      // one and the new length: "hello" over a full 4 gives max(8, 5) = 8, and 50 characters over
      // 20 give max(40, 50) = 50.
      if (op.expected.size() <= oldCapacity) {
        EXPECT_EQ(x.capacity, oldCapacity);
      } else {
        EXPECT_EQ(x.capacity, std::max<JexSizeT>(2 * oldCapacity, op.expected.size()));
      }
      JexStringDestruct(&x);
      EXPECT_EQ(fa.Problems(), "");
    }
  }
}

// The source of an assignment may lie inside the string that is being replaced. The ranges overlap
// when "cdef" moves down by two places, so the copy has to cope with overlap.
TEST(JexStringAssign, SelfAndInsideSources) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abcdef", fa);
  EXPECT_EQ(JexStringAssign(&x, &x), &x);
  EXPECT_EQ(Text(x), "abcdef");
  EXPECT_EQ(JexStringAssignCStr(&x, x.text + 2), &x);
  EXPECT_EQ(Text(x), "cdef");
  EXPECT_EQ(JexStringAssignCStrLen(&x, x.text + 1, 2), &x);
  EXPECT_EQ(Text(x), "de");
  JexString y;
  JexStringConstructCStr(&y, "other", fa);
  EXPECT_EQ(JexStringAssign(&x, &y), &x);
  EXPECT_EQ(Text(x), "other");
  // Both arguments read the old text while the new one is produced. The 13 characters do not fit
  // the capacity of 6, and the old block must stay readable until formatting is done.
  EXPECT_EQ(JexStringAssignFormatted(&x, "[%s|%s]", x.text, x.text), &x);
  EXPECT_EQ(Text(x), "[other|other]");
  JexStringDestruct(&x);
  JexStringDestruct(&y);
  EXPECT_EQ(fa.Problems(), "");
}

// A move hands over the block together with its allocator, since a block has to go back to the
// allocator it came from. The target's own block is released first or last, but it must be gone
// afterwards.
TEST(JexStringAssign, MoveAndSwap) {
  JexTestFailingAllocator fa, fb;
  JexString x, y;
  JexStringConstructCStr(&x, "xx", fa);
  JexStringConstructCStr(&y, "yyy", fb);
  char* yText = y.text;
  EXPECT_EQ(JexStringAssignMove(&x, &y), &x);
  EXPECT_EQ(x.text, yText);
  EXPECT_EQ(x.allocator, fb.Get());
  EXPECT_EQ(Text(x), "yyy");
  // The moved-from string stays usable: it is empty and still bound to its own allocator.
  EXPECT_EQ(y.text, JexStringGetEmptyText());
  EXPECT_EQ(y.allocator, fb.Get());
  EXPECT_EQ(y.capacity, 0u);
  EXPECT_EQ(fa.OutstandingBlocks(), 0u);
  // Moving a string onto itself must not release the text it is about to keep.
  EXPECT_EQ(JexStringAssignMove(&x, &x), &x);
  EXPECT_EQ(Text(x), "yyy");
  JexString z;
  JexStringConstructCStr(&z, "zzzz", fa);
  // Swapping exchanges the allocators along with the texts, so each block still returns to its
  // owner when x and z are destroyed.
  EXPECT_TRUE(JexStringSwap(&x, &z));
  EXPECT_EQ(Text(x), "zzzz");
  EXPECT_EQ(x.allocator, fa.Get());
  EXPECT_EQ(Text(z), "yyy");
  EXPECT_EQ(z.allocator, fb.Get());
  JexStringDestruct(&x);
  JexStringDestruct(&y);
  JexStringDestruct(&z);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(fb.Problems(), "");
}

TEST(JexStringAssign, Unicode) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "old", fa);
  // Takes 7 bytes in UTF-8: one for h, two for 0xE9, and four for the surrogate pair, which stands
  // for the single code point 0x1F600.
  static const uint16_t w[] = {'h', 0xE9, 0xD83D, 0xDE00, 0};
  ASSERT_EQ(JexStringAssignUtf16CStr(&x, w), &x);
  EXPECT_EQ(Text(x), "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(x.capacity, 7u);  // exactly what was needed
  static const JexUnicodeChar u[] = {0x20AC, 'a', 0};
  ASSERT_EQ(JexStringAssignUnicodeCStr(&x, u), &x);
  EXPECT_EQ(Text(x),
            "\xE2\x82\xAC"
            "a");
  EXPECT_EQ(x.capacity, 7u);
  // A high surrogate must be followed by a low one; here 'b' follows, so the conversion fails and
  // the string ends up empty.
  static const uint16_t lone[] = {'a', 0xD800, 'b', 0};
  EXPECT_EQ(JexStringAssignUtf16CStr(&x, lone), nullptr);
  EXPECT_EQ(x.length, 0u);
  ExpectValid(x, &fa);
  static const JexUnicodeChar bad[] = {'a', 0x110000, 0};
  // Gives the string a text again, so that emptying it on the next bad input can be seen. 0x110000
  // is one above the highest code point.
  JexStringAssignCStr(&x, "abc");
  EXPECT_EQ(JexStringAssignUnicodeCStr(&x, bad), nullptr);
  EXPECT_EQ(x.length, 0u);
  // Growth failure keeps the old text.
  JexStringAssignCStr(&x, "keep");
  // Ten characters exceed the capacity of 7 and so need a new block. Unlike malformed input, which
  // empties the string, a refused block leaves the old text.
  static const uint16_t longer[] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 0};
  fa.FailAt(1);
  EXPECT_EQ(JexStringAssignUtf16CStr(&x, longer), nullptr);
  EXPECT_EQ(Text(x), "keep");
  fa.NeverFail();
  uint16_t buffer[8];
  JexSizeT needed = 0;
  JexStringAssignCStr(&x, "h\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_TRUE(JexStringGetUtf16(&x, buffer, 8, &needed));
  EXPECT_EQ(needed, 4u);
  // The size of w includes its closing zero, so the terminator in the buffer is compared too,
  // although needed counts just the 4 units before it.
  EXPECT_EQ(memcmp(buffer, w, sizeof w), 0);
  // Without a buffer the call only measures, and still reports success.
  EXPECT_TRUE(JexStringGetUtf16(&x, nullptr, 0, &needed));
  EXPECT_EQ(needed, 4u);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexStringAppend, GrowthRule) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abc", fa);
  // Starting from capacity 3: length 4 gives max(6, 4) = 6, length 6 fits, length 7 gives max(12,
  // 7) = 12, and length 27 gives max(24, 27) = 27. Appending nothing leaves the capacity alone.
  struct Step {
    const char* append;
    JexSizeT capacity;
  } steps[] = {{"d", 6}, {"ef", 6}, {"g", 12}, {"0123456789abcdefghij", 27}, {"", 27}};
  std::string expected = "abc";
  for (const Step& step : steps) {
    ASSERT_EQ(JexStringAppendCStr(&x, step.append), &x);
    expected += step.append;
    EXPECT_EQ(Text(x), expected);
    EXPECT_EQ(x.capacity, step.capacity);
    ExpectValid(x, &fa);
  }
  JexStringDestruct(&x);
  // Single characters from nothing: 1, 2, 4, 8.
  JexStringConstructDefault(&x, fa);
  std::vector<JexSizeT> capacities;
  for (int i = 0; i < 8; ++i) {
    JexStringAppendChar(&x, (char)('a' + i));
    capacities.push_back(x.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<JexSizeT>{1, 2, 4, 4, 8, 8, 8, 8}));
  EXPECT_EQ(Text(x), "abcdefgh");
  // Length 11 no longer fits in 8, and doubling to 16 is more than enough.
  ASSERT_EQ(JexStringAppendCharN(&x, 3, '!'), &x);
  EXPECT_EQ(Text(x), "abcdefgh!!!");
  EXPECT_EQ(x.capacity, 16u);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Covers appending a string's own text both when the block is replaced and when it stays. In the
// first case the source must be copied before the old block goes; in the second the source length
// must be fixed before the string grows.
TEST(JexStringAppend, SelfAndSubstringOfSelf) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abc", fa);
  ASSERT_EQ(JexStringAppend(&x, &x), &x);
  EXPECT_EQ(Text(x), "abcabc");
  ASSERT_TRUE(JexStringReserve(&x, 100));
  ASSERT_EQ(JexStringAppend(&x, &x), &x);  // fits, no growth
  EXPECT_EQ(Text(x), "abcabcabcabc");
  // Reserve(0) shrinks the capacity to the length, 12, so that the six characters appended next
  // force a new block.
  JexStringReserve(&x, 0);
  ASSERT_EQ(JexStringAppendSubstring(&x, &x, 3, 6), &x);  // needs growth
  EXPECT_EQ(Text(x), "abcabcabcabcabcabc");
  // This source also lies inside the string, but 20 characters fit in the capacity of 24 reached
  // by doubling 12.
  ASSERT_EQ(JexStringAppendCStrLen(&x, x.text + 1, 2), &x);
  EXPECT_EQ(Text(x), "abcabcabcabcabcabcbc");
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexStringAppend, FormattedAndSelfArguments) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "ab", fa);
  ASSERT_EQ(JexStringAppendFormatted(&x, "<%s>", x.text), &x);
  EXPECT_EQ(Text(x), "ab<ab>");
  ASSERT_TRUE(JexStringReserve(&x, 64));
  // Output begins exactly where the argument's closing zero stands. Writing straight over it would
  // remove the end of the text being read, yet the result must be one clean repetition.
  ASSERT_EQ(JexStringAppendFormatted(&x, "%s", x.text), &x);  // fits in place
  EXPECT_EQ(Text(x), "ab<ab>ab<ab>");
  EXPECT_EQ(x.capacity, 64u);
  std::string big(700, 'b');
  ASSERT_EQ(JexStringAppendFormatted(&x, "%s", big.c_str()), &x);
  EXPECT_EQ(Text(x), "ab<ab>ab<ab>" + big);
  // Length 12 + 700 = 712 exceeds twice the old capacity, 128, so the length decides.
  EXPECT_EQ(x.capacity, 712u);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Positions up to the length, 10, are valid and 11 fails with the text unchanged. Counts running
// past the end are cut, so replacing 100 characters at 8 affects just the last two.
TEST(JexStringInsertReplaceErase, Table) {
  struct Case {
    const char* name;
    JexString* (*run)(JexString*);
    bool ok;
    const char* expected;
  } cases[] = {
      {"Insert front", [](JexString* x) { return JexStringInsertCStr(x, 0, ">>"); }, true,
       ">>0123456789"},
      {"Insert end", [](JexString* x) { return JexStringInsertCStr(x, 10, "<<"); }, true,
       "0123456789<<"},
      {"Insert past", [](JexString* x) { return JexStringInsertCStr(x, 11, "<<"); }, false,
       "0123456789"},
      {"Insert char", [](JexString* x) { return JexStringInsertChar(x, 5, '-'); }, true,
       "01234-56789"},
      {"Insert formatted", [](JexString* x) { return JexStringInsertFormatted(x, 2, "(%d)", 7); },
       true, "01(7)23456789"},
      {"Insert formatted empty",
       [](JexString* x) { return JexStringInsertFormatted(x, 2, "%s", ""); }, true, "0123456789"},
      {"Replace shrink", [](JexString* x) { return JexStringReplaceCStr(x, 2, 5, "x"); }, true,
       "01x789"},
      {"Replace grow", [](JexString* x) { return JexStringReplaceCStr(x, 2, 1, "xyz"); }, true,
       "01xyz3456789"},
      {"Replace cut at end", [](JexString* x) { return JexStringReplaceCStr(x, 8, 100, "!"); },
       true, "01234567!"},
      {"Replace past", [](JexString* x) { return JexStringReplaceCStr(x, 11, 0, "!"); }, false,
       "0123456789"},
      {"Replace char", [](JexString* x) { return JexStringReplaceChar(x, 0, 10, 'c'); }, true, "c"},
      {"Replace with nothing", [](JexString* x) { return JexStringReplaceCStr(x, 0, 10, ""); },
       true, ""},
      {"Erase middle", [](JexString* x) { return JexStringErase(x, 3, 4); }, true, "012789"},
      {"Erase past end", [](JexString* x) { return JexStringErase(x, 8, 100); }, true, "01234567"},
      {"Erase at length", [](JexString* x) { return JexStringErase(x, 10, 1); }, true,
       "0123456789"},
      {"Erase past", [](JexString* x) { return JexStringErase(x, 11, 1); }, false, "0123456789"},
      {"Clear", [](JexString* x) { return JexStringClear(x); }, true, ""},
  };
  for (const Case& c : cases) {
    // Each edit runs on an owned string and on wrapped constant text. The wrapped one must be
    // copied into a block before it is changed, and both must show the same result.
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
      SCOPED_TRACE(std::string(c.name) + (wrapped ? " wrapped" : " owned"));
      JexTestFailingAllocator fa;
      JexString x;
      if (wrapped) {
        JexStringWrapCStrLen(&x, "0123456789", 10, fa);
      } else {
        JexStringConstructCStr(&x, "0123456789", fa);
      }
      EXPECT_EQ(c.run(&x) != nullptr, c.ok);
      EXPECT_EQ(Text(x), c.expected);
      ExpectValid(x, &fa);
      JexStringDestruct(&x);
      EXPECT_EQ(fa.Problems(), "");
    }
  }
}

TEST(JexStringInsertReplaceErase, FormattedInsertInTheMiddleReallocates) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abcd", fa);
  ASSERT_TRUE(JexStringReserve(&x, 40));
  ASSERT_EQ(JexStringInsertFormatted(&x, 2, "%d", 5), &x);
  EXPECT_EQ(Text(x), "ab5cd");
  // The 5 characters would fit in 40, but a formatted insert in the middle builds the result in a
  // new block, sized by the usual rule as max(2 * 40, 5) = 80.
  EXPECT_EQ(x.capacity, 80u);
  ASSERT_EQ(JexStringInsertFormatted(&x, 5, "%s", "!"), &x);  // at the end: in place
  EXPECT_EQ(x.capacity, 80u);
  EXPECT_EQ(Text(x), "ab5cd!");
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Both pointer forms return the place where the text after the removed part now begins. The range
// is half open: from index 1 up to but not including 3 takes "cd" out of "acdef".
TEST(JexStringInsertReplaceErase, ErasePointers) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abcdef", fa);
  char* p = JexStringEraseAt(&x, x.text + 1);
  EXPECT_EQ(p, x.text + 1);
  EXPECT_EQ(Text(x), "acdef");
  p = JexStringEraseRange(&x, x.text + 1, x.text + 3);
  EXPECT_EQ(p, x.text + 1);
  EXPECT_EQ(Text(x), "aef");
  JexStringDestruct(&x);
  JexStringWrapCStrLen(&x, "wrapped", 7, fa);
  // The pointer passed in refers to the constant text, but the result must point into the block
  // that the edit creates. The capacity is that of the shortened text, 6.
  p = JexStringEraseAt(&x, x.text);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, x.text);
  EXPECT_EQ(Text(x), "rapped");
  EXPECT_EQ(x.capacity, 6u);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Random operations with sources inside the string itself, checked against
// std::string.
TEST(JexStringInsertReplaceErase, InsideSourcesMatchStdString) {
  JexTestFailingAllocator fa;
  // The fixed seed repeats the same sequence on each run, so a reported round can be reproduced.
  std::mt19937 random(12345);
  // Picks from 0 to n, both included, so that positions at the very end and empty ranges occur as
  // well.
  auto pick = [&](JexSizeT n) { return n == 0 ? 0 : (JexSizeT)(random() % (n + 1)); };
  for (int round = 0; round < 3000; ++round) {
    std::string reference;
    JexSizeT length = random() % 12;
    for (JexSizeT i = 0; i < length; ++i) reference += (char)('a' + random() % 26);
    JexString x;
    // Up to nine spare characters, so that some edits fit in the block and others have to grow it.
    Make(&x, fa, reference, reference.size() + random() % 10);
    JexSizeT pos = pick(x.length);
    JexSizeT n = pick(x.length - pos);
    JexSizeT sourcePos = pick(x.length);
    JexSizeT sourceLength = pick(x.length - sourcePos);
    // Copied out now, because the edit may overwrite or release the bytes that s points to.
    std::string source = reference.substr(sourcePos, sourceLength);
    const char* s = x.text + sourcePos;
    int op = random() % 4;
    JexString* r = nullptr;
    // The same operation is applied to the string and to the reference. The ranges were picked
    // within the length, so cutting plays no part here.
    switch (op) {
      case 0:
        r = JexStringReplaceCStrLen(&x, pos, n, s, sourceLength);
        reference.replace(pos, n, source);
        break;
      case 1:
        r = JexStringInsertCStrLen(&x, pos, s, sourceLength);
        reference.insert(pos, source);
        break;
      case 2:
        r = JexStringAppendCStrLen(&x, s, sourceLength);
        reference += source;
        break;
      case 3:
        r = JexStringAssignCStrLen(&x, s, sourceLength);
        reference = source;
        break;
    }
    ASSERT_EQ(r, &x) << "op " << op;
    ASSERT_EQ(Text(x), reference) << "op " << op << " round " << round;
    ExpectValid(x, &fa);
    JexStringDestruct(&x);
  }
  EXPECT_EQ(fa.Problems(), "");
}

// Strings on the framework heap grow their block where it lies when they
// can; text, capacities and inside sources behave exactly as with any other
// allocator.
TEST(JexStringHeap, GrowingInPlaceKeepsTextAndCapacityRule) {
  JexAllocator* heap = JexMemoryGetAllocator();
  std::mt19937 random(777);
  const std::string outside =
      "0123456789abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int round = 0; round < 400; ++round) {
    JexString x;
    JexStringConstructDefault(&x, heap);
    std::string reference;
    for (int step = 0; step < 24; ++step) {
      // Kept for the growth rule checked at the end of the step, as the operation may change it.
      JexSizeT capacity = x.capacity;
      JexSizeT m = random() % 40;
      bool inside = x.length != 0 && random() % 3 == 0;
      // Outside text has 72 characters and m is at most 39, so the divisor stays positive and from
      // + m stays within the text.
      JexSizeT from = inside ? random() % x.length : random() % (outside.size() - m);
      // An inside source is cut so that it does not run past the end of the string.
      if (inside && m > x.length - from) m = x.length - from;
      const char* s = inside ? x.text + from : outside.data() + from;
      std::string source(s, m);
      JexSizeT pos = random() % (x.length + 1);
      JexSizeT n = random() % (x.length - pos + 1);
      int op = random() % 6;
      // Right for append and insert as it stands; the other cases correct it. It must be set
      // before the reference changes.
      JexSizeT newLength = reference.size() + m;
      JexString* r = &x;
      switch (op) {
        case 0:
          r = JexStringAppendCStrLen(&x, s, m);
          reference += source;
          break;
        case 1:
          r = JexStringInsertCStrLen(&x, pos, s, m);
          reference.insert(pos, source);
          break;
        case 2:
          r = JexStringReplaceCStrLen(&x, pos, n, s, m);
          reference.replace(pos, n, source);
          newLength -= n;
          break;
        case 3:
          r = JexStringAppendChar(&x, (char)('a' + step));
          reference += (char)('a' + step);
          newLength = reference.size();
          break;
        case 4:
          r = JexStringAppendCharN(&x, m, '#');
          reference.append(m, '#');
          break;
        case 5: {
          JexSizeT wanted = random() % 80;
          ASSERT_TRUE(JexStringReserve(&x, wanted));
          // Reserve sets the capacity directly, without doubling, so the expected value replaces
          // the one read before the step. The length then fits, and the check below expects
          // exactly this capacity.
          capacity = std::max<JexSizeT>(wanted, reference.size());
          newLength = reference.size();
          break;
        }
      }
      ASSERT_EQ(r, &x) << "op " << op;
      ASSERT_EQ(Text(x), reference) << "op " << op << " round " << round << " step " << step;
      // For example, capacity 10 and length 13 give max(20, 13) = 20, while length 9 leaves the 10
      // alone. Extending a block where it lies must not change these numbers.
      JexSizeT expected = newLength > capacity || (capacity == 0 && newLength != 0)
                              ? std::max<JexSizeT>(2 * capacity, newLength)
                              : capacity;
      EXPECT_EQ(x.capacity, expected) << "op " << op << " round " << round << " step " << step;
      // No test allocator is passed, so the block size is not checked for heap strings.
      ExpectValid(x);
    }
    JexStringDestruct(&x);
  }
}

// A block the heap cannot provide leaves a heap string as it was.
TEST(JexStringHeap, RefusedGrowthLeavesTheStringAsItWas) {
  JexString x;
  JexStringConstructCStr(&x, "abc", JexMemoryGetAllocator());
  ASSERT_EQ(JexStringAppendChar(&x, 'd'), &x);  // owned storage, capacity 6
  JexSizeT capacity = x.capacity;
  char* text = x.text;
  // More than half of the size range, which no heap can provide, yet small enough that adding the
  // length of 4 does not wrap around.
  const JexSizeT huge = ((JexSizeT)-1) / 2 + 7;
  EXPECT_FALSE(JexStringReserve(&x, huge));
  EXPECT_EQ(JexStringAppendCharN(&x, huge, '!'), nullptr);
  EXPECT_FALSE(JexStringResize(&x, huge, nullptr));
  EXPECT_EQ(Text(x), "abcd");
  EXPECT_EQ(x.capacity, capacity);
  // The same pointer must remain: a refused request may neither move nor release the block.
  EXPECT_EQ(x.text, text);
  ExpectValid(x);
  JexStringDestruct(&x);
}

// An operation that needs a new block and cannot get it leaves the string
// exactly as it was.
TEST(JexStringFailure, GrowthFailureLeavesStringUnchanged) {
  // Each operation needs a new block whether "abcd" is owned with capacity 4 or wrapped. That
  // includes Reserve(3) on the owned string, which asks for a block although the length keeps the
  // capacity at 4.
  struct Op {
    const char* name;
    JexString* (*run)(JexString*);
  } ops[] = {
      {"Assign", [](JexString* x) { return JexStringAssignCStr(x, "a much longer text"); }},
      {"Append", [](JexString* x) { return JexStringAppendCStr(x, "more"); }},
      {"AppendSelf", [](JexString* x) { return JexStringAppend(x, x); }},
      {"AppendChar", [](JexString* x) { return JexStringAppendChar(x, '!'); }},
      {"AppendCharN", [](JexString* x) { return JexStringAppendCharN(x, 5, '!'); }},
      {"AppendFormatted", [](JexString* x) { return JexStringAppendFormatted(x, "%d", 123); }},
      {"AssignFormatted",
       [](JexString* x) { return JexStringAssignFormatted(x, "%s", "1234567"); }},
      {"Insert", [](JexString* x) { return JexStringInsertCStr(x, 1, "xyz"); }},
      {"InsertFormatted", [](JexString* x) { return JexStringInsertFormatted(x, 1, "%c", 'q'); }},
      {"Replace", [](JexString* x) { return JexStringReplaceCStr(x, 0, 1, "123456"); }},
      {"Resize",
       [](JexString* x) {
         char fill = '.';
         return JexStringResize(x, 20, &fill) ? x : nullptr;
       }},
      {"Reserve", [](JexString* x) { return JexStringReserve(x, 3) ? x : nullptr; }},
  };
  for (const Op& op : ops) {
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
      SCOPED_TRACE(std::string(op.name) + (wrapped ? " wrapped" : " owned"));
      JexTestFailingAllocator fa;
      JexString x;
      if (wrapped) {
        JexStringWrapCStrLen(&x, "abcd", 4, fa);
      } else {
        JexStringConstructCStr(&x, "abcd", fa);
      }
      // A plain copy of the fields for comparison. It shares the block with x and must not be
      // destroyed as well.
      JexString before = x;
      // Set after construction, so that the next allocation to fail is the one made by the
      // operation.
      fa.FailAt(1);
      EXPECT_EQ(op.run(&x), nullptr);
      // Shows that the operation did ask for a block and did not fail for another reason.
      EXPECT_TRUE(fa.FailureHit());
      EXPECT_EQ(x.text, before.text);
      EXPECT_EQ(x.length, before.length);
      EXPECT_EQ(x.capacity, before.capacity);
      EXPECT_EQ(Text(x), "abcd");
      JexStringDestruct(&x);
      EXPECT_EQ(fa.Problems(), "");
    }
  }
}

TEST(JexStringFailure, CapacityAtTheMaximumSizeFailsWithoutAllocating) {
  JexTestFailingAllocator fa(10);  // blocks of at most 10 bytes: capacity 9
  JexString x;
  ASSERT_NE(JexStringConstructCStr(&x, "123456789", fa), nullptr);
  EXPECT_EQ(x.capacity, 9u);
  JexStringDestruct(&x);
  // Attempts are counted around the call: ten characters need 11 bytes, which is over the limit,
  // and the string must see that without asking the allocator.
  JexSizeT attempts = fa.AllocationAttempts();
  EXPECT_EQ(JexStringConstructCStr(&x, "1234567890", fa), nullptr);
  EXPECT_EQ(x.text, JexStringGetEmptyText());
  EXPECT_EQ(fa.AllocationAttempts(), attempts);
  // Doubling past the maximum fails even when the text itself would fit.
  ASSERT_NE(JexStringConstructCStr(&x, "12345", fa), nullptr);
  attempts = fa.AllocationAttempts();
  // Six characters need just 7 bytes, but doubling the capacity from 5 to 10 asks for 11. The
  // growth does not fall back to a smaller block.
  EXPECT_EQ(JexStringAppendChar(&x, '6'), nullptr);
  EXPECT_EQ(Text(x), "12345");
  EXPECT_EQ(fa.AllocationAttempts(), attempts);
  // Reserve takes the exact number, so it reaches the limit of 9 that doubling from 5 would
  // overshoot.
  EXPECT_TRUE(JexStringReserve(&x, 9));
  EXPECT_FALSE(JexStringReserve(&x, 10));
  EXPECT_EQ(x.capacity, 9u);
  EXPECT_EQ(JexStringAppendCStr(&x, "6789"), &x);
  EXPECT_EQ(JexStringAppendChar(&x, '0'), nullptr);
  EXPECT_EQ(Text(x), "123456789");
  JexStringDestruct(&x);
  // The largest size: no overflow anywhere.
  JexStringConstructCStr(&x, "ab", fa);
  EXPECT_FALSE(JexStringReserve(&x, JEX_SIZET_NPOS));
  // Unchecked, 2 + NPOS would wrap to 1, and 2 + (NPOS - 1) to 0; both would seem to fit the
  // capacity of 2 and lead to a write far past the block.
  EXPECT_EQ(JexStringAppendCharN(&x, JEX_SIZET_NPOS, 'x'), nullptr);
  EXPECT_EQ(JexStringAppendCharN(&x, JEX_SIZET_NPOS - 1, 'x'), nullptr);
  EXPECT_EQ(Text(x), "ab");
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

// Reserve works in both directions, down to the length, whereas clearing or shortening the text
// keeps the block for later use.
TEST(JexStringCapacity, ReserveResizeIncreaseLength) {
  JexTestFailingAllocator fa;
  JexString x;
  JexStringConstructCStr(&x, "abc", fa);
  EXPECT_TRUE(JexStringReserve(&x, 50));
  EXPECT_EQ(x.capacity, 50u);
  EXPECT_TRUE(JexStringReserve(&x, 1));  // shrinks to the length
  EXPECT_EQ(x.capacity, 3u);
  EXPECT_EQ(Text(x), "abc");
  JexStringClear(&x);
  EXPECT_EQ(x.capacity, 3u);
  // With length 0 and a request for 0 nothing is left to store, so the block goes back and the
  // string returns to the shared empty text.
  EXPECT_TRUE(JexStringReserve(&x, 0));  // releases
  EXPECT_EQ(x.capacity, 0u);
  EXPECT_EQ(x.text, JexStringGetEmptyText());
  EXPECT_EQ(fa.OutstandingBlocks(), 0u);
  char fill = '-';
  EXPECT_TRUE(JexStringResize(&x, 4, &fill));
  EXPECT_EQ(Text(x), "----");
  // Shortening cuts the text, and the fill character plays no part in it.
  EXPECT_TRUE(JexStringResize(&x, 2, &fill));
  EXPECT_EQ(Text(x), "--");
  EXPECT_TRUE(JexStringResize(&x, 2, &fill));
  EXPECT_EQ(x.capacity, 4u);
  EXPECT_TRUE(JexStringReserve(&x, 10));
  // Writes straight into the reserved room: 2 + 7 = 9 characters fit in 10. Reserving must come
  // first, and IncreaseLength then has to add the closing zero that these 7 bytes leave out.
  memcpy(x.text + x.length, "written", 7);
  JexStringIncreaseLength(&x, 7);
  EXPECT_EQ(Text(x), "--written");
  ExpectValid(x, &fa);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexStringWrapped, ConstantTextIsNeverFreedOrWritten) {
  JexTestFailingAllocator fa;
  static const char kConstant[] = "constant";
  JexString x;
  JexStringWrapCStrLen(&x, kConstant, 8, fa);
  EXPECT_TRUE(JexStringEqualCStr(&x, "constant"));
  // Clearing cannot put a zero into constant text, so it switches to the shared empty text
  // instead.
  JexStringClear(&x);
  EXPECT_EQ(x.text, JexStringGetEmptyText());
  // The record can be wrapped again without Destruct, because it owns no block at this point.
  JexStringWrapCStrLen(&x, kConstant, 8, fa);
  JexStringAssignCStr(&x, "");
  EXPECT_EQ(x.text, JexStringGetEmptyText());
  JexStringWrapCStrLen(&x, kConstant, 8, fa);
  JexStringDestruct(&x);
  EXPECT_EQ(fa.AllocationAttempts(), 0u);
  JexStringWrapCStrLen(&x, kConstant, 8, fa);
  // The first append copies the constant into a block sized max(2 * 0, 9) = 9; the constant itself
  // is checked below to be unchanged.
  ASSERT_EQ(JexStringAppendChar(&x, '!'), &x);
  EXPECT_EQ(Text(x), "constant!");
  EXPECT_EQ(x.capacity, 9u);
  JexStringDestruct(&x);
  EXPECT_STREQ(kConstant, "constant");
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexStringCompare, OrderAndEquality) {
  // Bytes are compared as unsigned, a text that is the beginning of another sorts before it, and
  // an embedded zero does not end the comparison.
  struct Case {
    std::string a, b;
    int sign;
  } cases[] = {{"ab", "abc", -1},
               {"b", "abc", 1},
               {"", "", 0},
               {"abc", "abc", 0},
               {"", "a", -1},
               {"\x80", "\x7f", 1},  // unsigned bytes
               {std::string("a\0b", 3), std::string("a\0c", 3), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    JexString a, b;
    // Wrapping with a null allocator is enough here, since these strings are only read and own
    // nothing.
    JexStringWrapCStrLen(&a, c.a.c_str(), c.a.size(), nullptr);
    JexStringWrapCStrLen(&b, c.b.c_str(), c.b.size(), nullptr);
    int r = JexStringCompare(&a, &b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(JexStringEqual(&a, &b), c.sign == 0);
    EXPECT_EQ(JexStringEqualCStrLen(&a, c.b.data(), c.b.size()), c.sign == 0);
    // The C string forms would stop at an embedded zero, so they are tried only where b has none.
    if (c.b.find('\0') == std::string::npos) {
      r = JexStringCompareCStr(&a, c.b.c_str());
      EXPECT_EQ((r > 0) - (r < 0), c.sign);
      EXPECT_EQ(JexStringEqualCStr(&a, c.b.c_str()), c.sign == 0);
    }
  }
  JexString x, y;
  JexStringWrapCStrLen(&x, "hello world", 11, nullptr);
  JexStringWrapCStrLen(&y, "world", 5, nullptr);
  EXPECT_TRUE(JexStringEqualSubstring(&x, 6, 5, &y));
  // The count is cut to the five characters that remain after position 6.
  EXPECT_TRUE(JexStringEqualSubstring(&x, 6, 100, &y));
  EXPECT_FALSE(JexStringEqualSubstring(&x, 5, 5, &y));
  EXPECT_TRUE(JexStringEqualSubstringCStr(&x, 0, 5, "hello"));
  // A start past the end counts as an empty range here, whereas constructing a substring from such
  // a position fails.
  EXPECT_TRUE(JexStringEqualSubstringCStr(&x, 50, 5, ""));
}

TEST(JexStringHash, MultipliesBy33OverSignedBytes) {
  // Each byte is added after multiplying by 33: "ab" gives 97 * 33 + 98 = 3299. Bytes from 0x80 up
  // count as negative, so 0xFF adds -1, which wraps to the largest 64-bit value.
  struct Case {
    std::string text;
    uint64_t hash;
  } cases[] = {{"", 0}, {"a", 97}, {"ab", 3299}, {"\xff", UINT64_MAX}, {"\x80", (uint64_t)-128}};
  for (const Case& c : cases) {
    JexString s;
    JexStringWrapCStrLen(&s, c.text.c_str(), c.text.size(), nullptr);
    EXPECT_EQ(JexStringHash(&s), c.hash) << c.text;
  }
  // Against the definition over a longer text, with wrap-around.
  std::string text;
  // The text starts with a zero byte, so the hash has to go by the length.
  for (int i = 0; i < 300; ++i) text += (char)(i * 7);
  uint64_t h = 0;
  // The cast to signed char comes first, so that bytes are sign-extended even where plain char is
  // unsigned.
  for (char c : text) h = h * 33 + (uint64_t)(int64_t)(signed char)c;
  JexString s;
  JexStringWrapCStrLen(&s, text.c_str(), text.size(), nullptr);
  EXPECT_EQ(JexStringHash(&s), h);
}

TEST(JexStringFind, Table) {
  JexString x;
  JexStringWrapCStrLen(&x, "abcabcxx", 8, nullptr);
  JexString empty;
  JexStringWrapCStrLen(&empty, "", 0, nullptr);
  const JexSizeT NPOS = JEX_SIZET_NPOS;
  // The returned record still points at the literal it was given, which outlives the lambda, so
  // there is nothing to destroy.
  auto S = [](const char* s) {
    JexString r;
    JexStringWrapCStrLen(&r, s, strlen(s), nullptr);
    return r;
  };
  JexString bc = S("bc"), zz = S("zz"), none = S(""), xc = S("xc");
  // Calls run while the table is being filled; the loop below just compares. An empty search text
  // matches at the start position up to the length, 8, but not at 9. In the backward searches the
  // position is the highest place where a match may begin, so "bc" from 3 is found at 1, and from
  // 4 at 4.
  struct Case {
    const char* name;
    JexSizeT got, expected;
  } cases[] = {
      {"Find", JexStringFind(&x, &bc), 1},
      {"Find missing", JexStringFind(&x, &zz), NPOS},
      {"Find empty", JexStringFind(&x, &none), 0},
      {"Find empty in empty", JexStringFind(&empty, &none), 0},
      {"FindCStr", JexStringFindCStr(&x, "cx"), 5},
      {"FindCStrLen", JexStringFindCStrLen(&x, "cab!", 3), 2},
      {"FindFrom", JexStringFindFrom(&x, 2, &bc), 4},
      {"FindFrom at match", JexStringFindFrom(&x, 4, &bc), 4},
      {"FindFrom after", JexStringFindFrom(&x, 5, &bc), NPOS},
      {"FindFrom empty at length", JexStringFindFrom(&x, 8, &none), 8},
      {"FindFrom empty past", JexStringFindFrom(&x, 9, &none), NPOS},
      {"FindFrom at length", JexStringFindFrom(&x, 8, &bc), NPOS},
      {"FindChar", JexStringFindChar(&x, 1, 'a'), 3},
      {"FindChar missing", JexStringFindChar(&x, 0, 'q'), NPOS},
      {"FindChar past", JexStringFindChar(&x, 100, 'a'), NPOS},
      {"FindFirstNotOfChar", JexStringFindFirstNotOfChar(&x, 6, 'x'), NPOS},
      {"FindFirstNotOfChar 2", JexStringFindFirstNotOfChar(&x, 0, 'a'), 1},
      {"FindFirstOf", JexStringFindFirstOf(&x, 0, &xc), 2},
      {"FindFirstOf empty set", JexStringFindFirstOf(&x, 0, &none), NPOS},
      {"FindFirstOfCStr", JexStringFindFirstOfCStr(&x, 3, "xb"), 4},
      {"FindLastChar", JexStringFindLastChar(&x, NPOS, 'a'), 3},
      {"FindLastChar from", JexStringFindLastChar(&x, 2, 'a'), 0},
      {"FindLastChar empty", JexStringFindLastChar(&empty, NPOS, 'a'), NPOS},
      {"FindLastNotOfChar", JexStringFindLastNotOfChar(&x, NPOS, 'x'), 5},
      {"FindLastNotOfChar none", JexStringFindLastNotOfChar(&x, 0, 'a'), NPOS},
      {"FindLast", JexStringFindLast(&x, &bc), 4},
      {"FindLast empty", JexStringFindLast(&x, &none), 8},
      {"FindLast missing", JexStringFindLast(&x, &zz), NPOS},
      {"FindLastCStrLen", JexStringFindLastCStrLen(&x, 3, "bc", 2), 1},
      {"FindLastCStrLen at", JexStringFindLastCStrLen(&x, 4, "bc", 2), 4},
      {"FindLastCStrLen empty", JexStringFindLastCStrLen(&x, 3, "", 0), 3},
      {"FindLastCStrLen empty past", JexStringFindLastCStrLen(&x, 30, "", 0), 8},
      {"FindLastCStrLen too long", JexStringFindLastCStrLen(&x, NPOS, "abcabcxxy", 9), NPOS},
      {"FindLastCStrLen whole", JexStringFindLastCStrLen(&x, 0, "abcabcxx", 8), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(JexUnicodeString, ConstructAppendReplaceErase) {
  JexTestFailingAllocator fa;
  JexUnicodeString x;
  JexUnicodeStringConstructDefault(&x, fa);
  // Unlike the byte string, an empty code point string may hold a null text; reading through
  // GetText still yields a terminated one.
  EXPECT_EQ(x.text, nullptr);
  EXPECT_EQ(JexUnicodeStringGetText(&x)[0], 0u);
  ASSERT_EQ(JexUnicodeStringAssignCStr(&x, "h\xC3\xA9\xF0\x9F\x98\x80"), &x);
  EXPECT_EQ(x.length, 3u);
  EXPECT_EQ(x.text[1], 0xE9u);
  EXPECT_EQ(x.text[2], 0x1F600u);
  EXPECT_EQ(x.text[3], 0u);
  // Characters take 4 bytes, and one more of them holds the closing zero.
  EXPECT_EQ(fa.BlockSize(x.text), 4 * x.capacity + 4);
  ASSERT_EQ(JexUnicodeStringAppendChar(&x, 'z'), &x);
  ASSERT_EQ(JexUnicodeStringAppendCharN(&x, 2, 'y'), &x);
  static const JexUnicodeChar ab[] = {'a', 'b', 0};
  ASSERT_EQ(JexUnicodeStringAppendUnicodeCStr(&x, ab), &x);
  ASSERT_EQ(JexUnicodeStringAppend(&x, &x), &x);
  // The steps add up to 3 + 1 + 2 + 2 = 8 characters, doubled by appending the string to itself.
  // The two copies of 'a' therefore stand at 6 and 14.
  EXPECT_EQ(x.length, 16u);
  EXPECT_EQ(x.text[16], 0u);
  EXPECT_EQ(JexUnicodeStringFindChar(&x, 0, 'a'), 6u);
  EXPECT_EQ(JexUnicodeStringFindChar(&x, 7, 'a'), 14u);
  EXPECT_EQ(JexUnicodeStringFindFirstNotOfChar(&x, 0, 'h'), 1u);
  ASSERT_EQ(JexUnicodeStringErase(&x, 8, 100), &x);
  EXPECT_EQ(x.length, 8u);
  EXPECT_EQ(JexUnicodeStringErase(&x, 9, 1), nullptr);
  ASSERT_EQ(JexUnicodeStringReplaceUnicodeCStr(&x, 0, 4, ab), &x);  // h é 😀 z -> a b
  // Eight characters minus the four replaced plus two new ones.
  EXPECT_EQ(x.length, 6u);
  EXPECT_EQ(x.text[0], (JexUnicodeChar)'a');
  EXPECT_EQ(x.text[2], (JexUnicodeChar)'y');
  EXPECT_EQ(JexUnicodeStringReplaceUnicodeCStr(&x, 7, 0, ab), nullptr);
  // The source is the tail "yyab" of the string itself, read while one character at index 1 makes
  // way for it: 6 - 1 + 4 = 9.
  ASSERT_EQ(JexUnicodeStringReplaceUnicodeCStr(&x, 1, 1, x.text + 2), &x);  // source inside
  EXPECT_EQ(x.length, 9u);
  JexUnicodeString copy, sub;
  ASSERT_NE(JexUnicodeStringConstructCopy(&copy, &x), nullptr);
  EXPECT_EQ(memcmp(copy.text, x.text, 4 * (x.length + 1)), 0);
  ASSERT_NE(JexUnicodeStringConstructSubstring(&sub, &x, 2, 3, fa), nullptr);
  EXPECT_EQ(sub.length, 3u);
  EXPECT_EQ(sub.text[0], x.text[2]);
  JexUnicodeString bad;
  // Position 10 is past the length of 9. A failed construct leaves no block behind, so bad can be
  // constructed again without Destruct.
  EXPECT_EQ(JexUnicodeStringConstructSubstring(&bad, &x, 10, 1, fa), nullptr);
  EXPECT_EQ(JexUnicodeStringConstructCStr(&bad, "\xC0\x80", fa), nullptr);  // overlong
  EXPECT_EQ(bad.text, nullptr);
  // With an explicit length a zero byte is an ordinary character, and the result has length 3.
  ASSERT_NE(JexUnicodeStringConstructCStrLen(&bad, "a\0b", 3, fa), nullptr);
  EXPECT_EQ(bad.length, 3u);
  JexUnicodeStringDestruct(&bad);
  EXPECT_EQ(JexUnicodeStringAssign(&sub, &sub), &sub);
  ASSERT_EQ(JexUnicodeStringAssign(&sub, &copy), &sub);
  EXPECT_EQ(sub.length, copy.length);
  JexUnicodeStringDestruct(&copy);
  JexUnicodeStringDestruct(&sub);
  JexUnicodeStringDestruct(&x);
  EXPECT_EQ(x.allocator, nullptr);
  EXPECT_EQ(fa.Problems(), "");
}

TEST(JexUnicodeString, ReserveRule) {
  JexTestFailingAllocator fa;
  JexUnicodeString x;
  static const JexUnicodeChar u[] = {1, 2, 3, 4, 5, 0};
  ASSERT_NE(JexUnicodeStringConstructUnicodeCStrLen(&x, u, 5, fa), nullptr);
  EXPECT_EQ(x.capacity, 5u);
  // Growth is the larger of the request and twice the length, not twice the capacity: 6 gives
  // max(6, 10) = 10, and 11 then gives 11, where doubling the capacity would give 20. A request
  // below the length shrinks the block to the length of 5.
  struct Step {
    JexSizeT n, capacity;
  } steps[] = {{6, 10}, {11, 11}, {3, 5}, {5, 5}, {40, 40}};
  for (const Step& step : steps) {
    ASSERT_TRUE(JexUnicodeStringReserve(&x, step.n));
    EXPECT_EQ(x.capacity, step.capacity) << step.n;
    // The size of u covers its closing zero, so the terminator must survive each new block as
    // well.
    EXPECT_EQ(memcmp(x.text, u, sizeof u), 0);
  }
  // Erasing keeps the block; reserving 0 on the empty string then releases it and sets the text to
  // null.
  JexUnicodeStringErase(&x, 0, 5);
  ASSERT_TRUE(JexUnicodeStringReserve(&x, 0));
  EXPECT_EQ(x.text, nullptr);
  EXPECT_EQ(x.capacity, 0u);
  JexUnicodeStringDestruct(&x);
  // A length above the maximum size fails without asking the allocator.
  JexTestFailingAllocator small(4);
  // Five characters and the zero take 24 bytes against a limit of 4, which must be noticed before
  // an allocation is tried.
  EXPECT_EQ(JexUnicodeStringConstructUnicodeCStrLen(&x, u, 5, small), nullptr);
  EXPECT_EQ(x.text, nullptr);
  EXPECT_EQ(small.AllocationAttempts(), 0u);
  EXPECT_EQ(fa.Problems(), "");
  EXPECT_EQ(small.BadFrees(), "");
}

TEST(JexUnicodeString, AllocationFailureRollsBack) {
  // Fails the constructor's block in one run and the append's in another. Returning false reports
  // a failed run, true one in which both steps succeeded.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexUnicodeString x;
    if (JexUnicodeStringConstructCStr(&x, "abc\xE2\x82\xAC", a) == nullptr) {
      EXPECT_EQ(x.text, nullptr);
      JexUnicodeStringDestruct(&x);
      return false;
    }
    bool ok = JexUnicodeStringAppendCharN(&x, 10, 'x') != nullptr;
    // The text has 4 code points, the last from three bytes. A failed append must leave those 4; a
    // successful one gives 14.
    EXPECT_EQ(x.length, ok ? 14u : 4u);
    JexUnicodeStringDestruct(&x);
    return ok;
  });
}

}  // namespace

}  // namespace string_test
