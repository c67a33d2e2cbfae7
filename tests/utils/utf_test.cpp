/*
 * Checks the conversions between UTF-8, UTF-16 and UTF-32 against hand-written cases, against
 * iconv and against a second decoder written out in the test. The buffer converters share one
 * contract: the capacity includes the terminator, the reported length does not, and output that is
 * too small is cut without counting as a failure. Malformed input does count as one and leaves an
 * empty, terminated output. The first tests pin this contract on small inputs, and the later ones
 * run over every scalar value and over millions of byte sequences.
 */
#include <gtest/gtest.h>
#include <iconv.h>
#include <string.h>

#include <string>
#include <vector>

#include "jex/utils/jexutf.h"

namespace {

// Taking int lets bytes such as 0xC0 be listed without a narrowing error where char is signed.
// Zero bytes are kept, since the string is built byte by byte.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Converts with glibc's iconv; false when iconv refuses the input.
bool Iconv(const char* to, const char* from, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == (iconv_t)-1) return false;
  // Four output bytes per input byte is more than the conversions used here need: four bytes of
  // UTF-32 become at most four bytes of UTF-8 or UTF-16.
  std::string buffer(in.size() * 4 + 16, '\0');
  // The interface of iconv takes a non-const pointer to its input although it does not write
  // there.
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = buffer.data();
  size_t dstLeft = buffer.size();
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // Input left over counts as a refusal too, so a partial conversion never reaches the caller.
  if (r == (size_t)-1 || srcLeft != 0) return false;
  // iconv lowers dstLeft by what it wrote, so the difference is the length of the result.
  out->assign(buffer.data(), buffer.size() - dstLeft);
  return true;
}

// Zero is left out because it ends a string in the terminated converters. Without it and the 2048
// surrogates, 1112063 values remain.
std::vector<JexUnicodeChar> AllScalarValues() {
  std::vector<JexUnicodeChar> all;
  for (JexUnicodeChar c = 1; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  }
  return all;
}

}  // namespace

// The values sit on both sides of each border: the surrogate gap from 0xD800 to 0xDFFF and the
// upper end at 0x10FFFF.
TEST(Utf, ScalarValuePredicate) {
  EXPECT_TRUE(JexUnicodeCharIsValid(0));
  EXPECT_TRUE(JexUnicodeCharIsValid(0xD7FF));
  EXPECT_FALSE(JexUnicodeCharIsValid(0xD800));
  EXPECT_FALSE(JexUnicodeCharIsValid(0xDFFF));
  EXPECT_TRUE(JexUnicodeCharIsValid(0xE000));
  EXPECT_TRUE(JexUnicodeCharIsValid(0x10FFFF));
  EXPECT_FALSE(JexUnicodeCharIsValid(0x110000));
  EXPECT_FALSE(JexUnicodeCharIsValid(static_cast<JexUnicodeChar>(-1)));
}

// Malformed UTF-8 is refused by every UTF-8 reader, counted or not.
TEST(Utf, RefusesMalformedUtf8) {
  // The overlong rows sit at the borders: C1 BF would be 0x7F, which fits one byte, E0 9F BF would
  // be 0x7FF, which fits two, and F0 8F BF BF would be 0xFFFF, which fits three. F4 90 80 80 would
  // be 0x110000, the first value out of range.
  const std::string bad[] = {
      Bytes({0xC0, 0x80}),              // overlong NUL
      Bytes({0xC1, 0xBF}),              // overlong
      Bytes({0xE0, 0x80, 0x80}),        // overlong
      Bytes({0xE0, 0x9F, 0xBF}),        // overlong
      Bytes({0xED, 0xA0, 0x80}),        // high surrogate
      Bytes({0xED, 0xBF, 0xBF}),        // low surrogate
      Bytes({0xF0, 0x8F, 0xBF, 0xBF}),  // overlong
      Bytes({0xF4, 0x90, 0x80, 0x80}),  // past U+10FFFF
      Bytes({0xF5, 0x80, 0x80, 0x80}),
      Bytes({0xFF}),
      Bytes({0xFE}),
      Bytes({0x80}),  // lone continuation
      Bytes({0x41, 0xBF, 0x41}),
      Bytes({0xC2}),  // cut sequences
      Bytes({0xE2, 0x82}),
      Bytes({0xF0, 0x9F, 0x98}),
      Bytes({0xE2, 0x41, 0x82}),  // missing continuation
      Bytes({0x61, 0xF0, 0x9F, 0x98, 0x41}),
  };
  for (const std::string& b : bad) {
    SCOPED_TRACE(testing::PrintToString(b));
    // Prefilled with 7, so a zero in the first place proves that the failed call emptied the
    // output. This holds even where good characters came before the bad one.
    JexUnicodeChar cps[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    JexSizeT needed = 99;
    EXPECT_FALSE(JexUtf8DecodeN(b.data(), b.size(), cps, 8, &needed));
    EXPECT_EQ(needed, 0u);
    EXPECT_EQ(cps[0], 0u);
    EXPECT_FALSE(JexUtf8Decode(b.c_str(), cps, 8, &needed));
    EXPECT_FALSE(JexUtf8IsValid(b.data(), b.size()));
    uint16_t units[8] = {7, 7};
    EXPECT_FALSE(JexUtf8ToUtf16(b.c_str(), units, 8, &needed));
    EXPECT_EQ(units[0], 0u);
    JexUnicodeChar one = 5;
    // This function looks at one character and returns the bytes it used, or 0 for a refusal. An
    // input starting with a good "A" therefore succeeds here although the whole text is malformed.
    JexSizeT n = JexUtf8DecodeChar(b.data(), b.size(), &one);
    if (n != 0) {
      // Only the inputs whose malformation comes after a good first char.
      EXPECT_EQ(n, 1u);
      EXPECT_EQ(one, static_cast<JexUnicodeChar>(b[0]));
    }
  }
}

TEST(Utf, DecodesReplacementCharacterAndEmoji) {
  JexUnicodeChar cps[4];
  JexSizeT needed = 0;
  // U+FFFD is an ordinary character in the input, so a decoder that used it internally as its
  // error mark would fail here.
  ASSERT_TRUE(JexUtf8Decode("\xEF\xBF\xBD", cps, 4, &needed));
  EXPECT_EQ(needed, 1u);
  EXPECT_EQ(cps[0], 0xFFFDu);
  EXPECT_EQ(cps[1], 0u);

  const JexUnicodeChar emoji[] = {0x1F600, 0};
  char utf8[8];
  ASSERT_TRUE(JexUtf32ToUtf8(emoji, utf8, sizeof utf8, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(std::string(utf8), Bytes({0xF0, 0x9F, 0x98, 0x80}));
  uint16_t units[4];
  ASSERT_TRUE(JexUtf8ToUtf16(utf8, units, 4, &needed));
  EXPECT_EQ(needed, 2u);
  // 0x1F600 - 0x10000 = 0xF600; its upper ten bits are 0x3D and its lower ten 0x200, which gives
  // 0xD800 + 0x3D and 0xDC00 + 0x200.
  EXPECT_EQ(units[0], 0xD83Du);
  EXPECT_EQ(units[1], 0xDE00u);
  EXPECT_EQ(units[2], 0u);
  char back[8];
  ASSERT_TRUE(JexUtf16ToUtf8(units, back, sizeof back, &needed));
  EXPECT_STREQ(back, utf8);
}

// The text has four code points. In UTF-8 they take 1 + 2 + 4 + 1 = 8 bytes, in UTF-16 1 + 1 + 2 +
// 1 = 5 units.
TEST(Utf, MeasuringWithCapacityZeroWritesNothing) {
  const char* text = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a e-acute U+1F600 z
  JexSizeT needed = 0;
  JexUnicodeChar cp = 0xABCD;
  EXPECT_TRUE(JexUtf8Decode(text, &cp, 0, &needed));
  EXPECT_EQ(needed, 4u);
  // The mark survives, so capacity 0 suppresses even the terminator; that is why a null buffer is
  // allowed in the next call.
  EXPECT_EQ(cp, 0xABCDu);
  EXPECT_TRUE(JexUtf8Decode(text, nullptr, 0, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_TRUE(JexUtf8DecodeN(text, strlen(text), nullptr, 0, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_TRUE(JexUtf8ToUtf16(text, nullptr, 0, &needed));
  EXPECT_EQ(needed, 5u);
  const uint16_t w[] = {0x61, 0xE9, 0xD83D, 0xDE00, 0x7A, 0};
  EXPECT_TRUE(JexUtf16ToUtf8(w, nullptr, 0, &needed));
  EXPECT_EQ(needed, 8u);
  const JexUnicodeChar u[] = {0x61, 0xE9, 0x1F600, 0x7A, 0};
  EXPECT_TRUE(JexUtf32ToUtf8(u, nullptr, 0, &needed));
  EXPECT_EQ(needed, 8u);
  // The needed argument itself is optional.
  EXPECT_TRUE(JexUtf32ToUtf8(u, nullptr, 0, nullptr));
}

// At most capacity - 1 units are stored, then the terminator; multi-unit
// sequences may be cut; needed always tells the full length.
TEST(Utf, TruncatesAtCapacity) {
  // One place always goes to the terminator: capacity 8 stores seven bytes, which just completes
  // the emoji, and only 9 has room for the "z". Capacity 3 cuts the two-byte character after its
  // first byte.
  struct Case {
    JexSizeT capacity;
    std::string stored;
  } cases[] = {{1, ""},
               {2, "a"},
               {3, "a\xC3"},
               {4, "a\xC3\xA9"},
               {5, "a\xC3\xA9\xF0"},
               {8, "a\xC3\xA9\xF0\x9F\x98\x80"},
               {9, "a\xC3\xA9\xF0\x9F\x98\x80z"},
               {20, "a\xC3\xA9\xF0\x9F\x98\x80z"}};
  const JexUnicodeChar u[] = {0x61, 0xE9, 0x1F600, 0x7A, 0};
  const uint16_t w[] = {0x61, 0xE9, 0xD83D, 0xDE00, 0x7A, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    // The filler shows a write past the capacity, and the terminator must be there for c_str() to
    // stop before it.
    std::string out(32, '#');
    JexSizeT needed = 0;
    EXPECT_TRUE(JexUtf32ToUtf8(u, out.data(), c.capacity, &needed));
    EXPECT_EQ(needed, 8u);
    EXPECT_EQ(std::string(out.c_str()), c.stored);
    EXPECT_EQ(out[c.capacity], '#');  // nothing past the capacity
    out.assign(32, '#');
    EXPECT_TRUE(JexUtf16ToUtf8(w, out.data(), c.capacity, &needed));
    EXPECT_EQ(needed, 8u);
    EXPECT_EQ(std::string(out.c_str()), c.stored);
    EXPECT_EQ(out[c.capacity], '#');
  }
  // UTF-16 output cut inside a surrogate pair.
  uint16_t units[8];
  for (int i = 0; i < 8; ++i) units[i] = 0xEEEE;
  JexSizeT needed = 0;
  // Capacity 3 holds "a", the first half of the pair and the terminator; the full length is still
  // reported as 4.
  EXPECT_TRUE(JexUtf8ToUtf16("a\xF0\x9F\x98\x80z", units, 3, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(units[0], 0x61u);
  EXPECT_EQ(units[1], 0xD83Du);
  EXPECT_EQ(units[2], 0u);
  EXPECT_EQ(units[3], 0xEEEEu);
  JexUnicodeChar cps[3] = {9, 9, 9};
  EXPECT_TRUE(JexUtf8Decode("abcd", cps, 2, &needed));
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(cps[0], 0x61u);
  EXPECT_EQ(cps[1], 0u);
  EXPECT_EQ(cps[2], 9u);
}

TEST(Utf, RefusesBadUtf16AndUtf32) {
  // The rows end in 0 because the converter takes no length. They cover a low surrogate without a
  // high one, and a high one followed by the end, by a letter, by another high one, or by 0xE000,
  // the first value after the low range.
  const std::vector<std::vector<uint16_t>> bad16 = {
      {0xDC00, 0},       {0x61, 0xDFFF, 0},           {0xD800, 0},
      {0xD800, 0x61, 0}, {0xD800, 0xD800, 0xDC00, 0}, {0xDBFF, 0xE000, 0}};
  for (const auto& w : bad16) {
    char out[16] = "xxxx";
    JexSizeT needed = 5;
    EXPECT_FALSE(JexUtf16ToUtf8(w.data(), out, sizeof out, &needed));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(needed, 0u);
  }
  // The last two rows have the top bit set and would look negative, and so below the upper limit,
  // in a signed comparison.
  const JexUnicodeChar bad32[][3] = {{0xD800, 0, 0},
                                     {0x61, 0xDFFF, 0},
                                     {0x110000, 0, 0},
                                     {0xFFFFFFFFu, 0, 0},
                                     {0x61, 0x80000000u, 0}};
  for (const auto& u : bad32) {
    char out[16] = "xxxx";
    EXPECT_FALSE(JexUtf32ToUtf8(u, out, sizeof out, nullptr));
    EXPECT_EQ(out[0], 0);
  }
  // A failing conversion with capacity 0 writes nothing.
  EXPECT_FALSE(JexUtf32ToUtf8(bad32[0], nullptr, 0, nullptr));
}

// The return value is the full encoded length whether or not it fits, and 0 for a value that has
// no encoding. The cases are the first and last values of each length.
TEST(Utf, EncodeCharWritesOnlyWhatFits) {
  struct Case {
    JexUnicodeChar c;
    JexSizeT n;
  } cases[] = {{0, 1},        {0x7F, 1},
               {0x80, 2},     {0x7FF, 2},
               {0x800, 3},    {0xD7FF, 3},
               {0xD800, 0},   {0xDFFF, 0},
               {0xE000, 3},   {0xFFFF, 3},
               {0x10000, 4},  {0x10FFFF, 4},
               {0x110000, 0}, {static_cast<JexUnicodeChar>(-1), 0}};
  for (const Case& c : cases) {
    char out[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(JexUtf8EncodeChar(c.c, out, 1), c.n) << std::hex << c.c;
    // With a capacity of 1 the second byte must stay untouched, even for characters that need up
    // to four.
    EXPECT_EQ(out[1], '#');
    if (c.n == 0) {
      EXPECT_EQ(out[0], '#');
    }
  }
  char out[4];
  EXPECT_EQ(JexUtf8EncodeChar(0x20AC, out, 0), 3u);
}

// Every scalar value survives UTF-32 -> UTF-8 -> code points, UTF-8 ->
// UTF-16 -> UTF-8, and the encodings equal glibc's iconv.
TEST(Utf, RoundTripsEveryScalarValueAndMatchesIconv) {
  std::vector<JexUnicodeChar> all = AllScalarValues();
  // The added zero makes the vector a terminated string, which is why the counts below use
  // all.size() - 1.
  all.push_back(0);
  JexSizeT needed = 0;
  // The first call only measures. The buffer then gets one place more for the terminator, and the
  // resize takes it off again so that the bytes compare with those of iconv. The total is 127 +
  // 1920 * 2 + 61440 * 3 + 1048576 * 4 = 4382591 bytes.
  ASSERT_TRUE(JexUtf32ToUtf8(all.data(), nullptr, 0, &needed));
  std::string utf8(needed + 1, '\0');
  ASSERT_TRUE(JexUtf32ToUtf8(all.data(), utf8.data(), utf8.size(), &needed));
  utf8.resize(needed);

  // The values are taken as they lie in memory, so naming them UTF-32LE needs a little-endian host
  // and four-byte elements.
  std::string utf32le(reinterpret_cast<const char*>(all.data()), (all.size() - 1) * 4);
  std::string reference;
  ASSERT_TRUE(Iconv("UTF-8", "UTF-32LE", utf32le, &reference));
  // A plain comparison keeps a mismatch from printing megabytes of text.
  EXPECT_TRUE(utf8 == reference);

  std::vector<JexUnicodeChar> decoded(all.size());
  ASSERT_TRUE(JexUtf8DecodeN(utf8.data(), utf8.size(), decoded.data(), decoded.size(), &needed));
  EXPECT_EQ(needed, all.size() - 1);
  // The vectors have equal size, zero included, so this also checks the terminator the decoder
  // wrote.
  EXPECT_TRUE(decoded == all);
  ASSERT_TRUE(JexUtf8Decode(utf8.c_str(), decoded.data(), decoded.size(), &needed));
  EXPECT_TRUE(decoded == all);

  ASSERT_TRUE(JexUtf8ToUtf16(utf8.c_str(), nullptr, 0, &needed));
  std::vector<uint16_t> utf16(needed + 1);
  ASSERT_TRUE(JexUtf8ToUtf16(utf8.c_str(), utf16.data(), utf16.size(), &needed));
  std::string utf16le(reinterpret_cast<const char*>(utf16.data()), needed * 2);
  // The encoding name fixes the byte order, so iconv puts no byte order mark in front that would
  // upset the comparison.
  ASSERT_TRUE(Iconv("UTF-16LE", "UTF-32LE", utf32le, &reference));
  EXPECT_TRUE(utf16le == reference);

  std::string back(utf8.size() + 1, '\0');
  ASSERT_TRUE(JexUtf16ToUtf8(utf16.data(), back.data(), back.size(), &needed));
  EXPECT_EQ(needed, utf8.size());
  back.resize(needed);
  EXPECT_TRUE(back == utf8);
}

// Every sequence of one to three bytes, and four-byte sequences over the
// interesting continuation bytes: the decoder accepts exactly the shortest
// encodings of scalar values.
TEST(Utf, AcceptsExactlyTheWellFormedSequences) {
  // Returns whether the decoder and the reference agree on taking all n bytes as one character.
  // For 41 80 the decoder uses one byte of two, the reference finds no two-byte lead, and both say
  // no.
  auto check = [](const unsigned char* b, JexSizeT n) {
    JexUnicodeChar c = 0;
    JexSizeT used = JexUtf8DecodeChar(reinterpret_cast<const char*>(b), n, &c);
    bool whole = used == n;
    bool expected = false;
    if (whole) {
      char again[4];
      // Whatever was accepted must encode back to the same bytes, which also proves that the
      // decoded value is right and not just the length.
      expected = JexUtf8EncodeChar(c, again, 4) == n && memcmp(again, b, n) == 0;
      EXPECT_TRUE(expected) << std::hex << c;
    }
    // Reference: the shortest encoding of a scalar value.
    bool reference = false;
    JexUnicodeChar v = 0;
    if (n == 1) {
      reference = b[0] < 0x80;
    } else {
      // Traced for C3 A9: C3 without the mask bits is C0, so the lead fits; v starts as 3 and
      // becomes 3 * 64 + 0x29 = 0xE9.
      int lead = n == 2 ? 0xC0 : n == 3 ? 0xE0 : 0xF0;
      int mask = n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07;
      reference = (b[0] & ~mask) == lead;
      v = b[0] & mask;
      for (JexSizeT i = 1; i < n; ++i) {
        reference = reference && (b[i] & 0xC0) == 0x80;
        v = (v << 6) | (b[i] & 0x3F);
      }
      // The smallest value that needs n bytes; anything below it is overlong.
      JexUnicodeChar minimum = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
      reference = reference && v >= minimum && JexUnicodeCharIsValid(v);
    }
    return whole == reference;
  };
  unsigned char b[4];
  // Disagreements are counted, not reported one by one, as the three nested loops alone make
  // 16843008 checks.
  long mismatches = 0;
  for (int x = 0; x < 256; ++x) {
    b[0] = static_cast<unsigned char>(x);
    mismatches += !check(b, 1);
    for (int y = 0; y < 256; ++y) {
      b[1] = static_cast<unsigned char>(y);
      mismatches += !check(b, 2);
      for (int z = 0; z < 256; ++z) {
        b[2] = static_cast<unsigned char>(z);
        mismatches += !check(b, 3);
      }
    }
  }
  // 0x80 and 0xBF are the ends of the continuation range, with 0x7F and 0xC0 just outside it. The
  // second byte still runs through all 256 values below, because after F0 and F4 it decides
  // whether the value is overlong or too large.
  const int edges[] = {0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int x = 0xF0; x < 0x100; ++x) {
    for (int y = 0; y < 256; ++y) {
      for (int z : edges) {
        for (int w : edges) {
          b[0] = static_cast<unsigned char>(x);
          b[1] = static_cast<unsigned char>(y);
          b[2] = static_cast<unsigned char>(z);
          b[3] = static_cast<unsigned char>(w);
          mismatches += !check(b, 4);
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The counted decoder never reads past its length, and a zero byte inside
// the range is the code point 0.
TEST(Utf, CountedDecodeStaysInsideItsRange) {
  // E2 announces three bytes, and the block ends after two, so a memory checker can catch a read
  // of the third.
  std::vector<char> heap = {'\xE2', '\x82'};  // exactly two bytes: cut sequence
  EXPECT_FALSE(JexUtf8DecodeN(heap.data(), heap.size(), nullptr, 0, nullptr));
  std::vector<char> withZero = {'a', '\0', 'b'};
  JexUnicodeChar cps[4];
  JexSizeT needed = 0;
  ASSERT_TRUE(JexUtf8DecodeN(withZero.data(), withZero.size(), cps, 4, &needed));
  EXPECT_EQ(needed, 3u);
  EXPECT_EQ(cps[1], 0u);
  EXPECT_EQ(cps[2], 0x62u);
  // A null pointer is accepted with length 0, and the output is still terminated.
  EXPECT_TRUE(JexUtf8DecodeN(nullptr, 0, cps, 4, &needed));
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(cps[0], 0u);
}
