// Block memory kernels against a plain element-by-element model: every
// fixed size, the generic forms and the size dispatchers, with guard
// elements around each block that must stay untouched.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "jex/video/common/jexblockmemory.h"

namespace {

// Kernel tables pair a function pointer with its block size, and the two checking templates run
// every entry on randomly filled planes. Before a call the destination plane is copied and the
// expected block is written into that copy with simple loops; afterwards the two whole buffers
// must be equal. One comparison thus covers the block, the row gaps and the guards. The later
// tests follow the same pattern by hand for the size dispatchers, the generic forms and the linear
// clears.
template <typename K>
struct Kernel {
  JexSizeT width, height;
  K kernel;
};

// A block of w by h elements inside a larger random buffer. With w = 4, h = 4 and no extra, the
// pitch is 4 and the buffer has 26 elements; the block takes indices 5 to 20, which leaves five
// guards before it and five after. Gaps between rows exist only when extra is above 0.
template <typename T>
struct Plane {
  JexSizeT pitch, rows;
  std::vector<T> data;
  // Members are initialised in the order they are declared, so pitch and rows must stay above
  // data, whose size is computed from them.
  Plane(JexSizeT w, JexSizeT h, JexSizeT extra, uint32_t seed)
      : pitch(w + extra), rows(h + 2), data(pitch * rows + 2) {
    // A fixed seed gives the same contents on every run, so a failure can be repeated.
    std::mt19937 random(seed);
    for (T& v : data) v = (T)random();
  }
  // Because of the extra element the block starts one past a multiple of the pitch, so kernels
  // also meet pointers that are not aligned to the vector size.
  T* At() { return data.data() + pitch + 1; }  // one guard row above, one guard element before
};

// K cannot be worked out from a bare braced list, which is why callers spell out the vector type.
// ASSERT_EQ returns from the enclosing function on failure, so this helper has to return void, and
// the remaining sizes of that table are then skipped.
template <typename T, typename K>
void CheckCopies(const std::vector<Kernel<K>>& kernels) {
  uint32_t seed = 1;
  for (const auto& k : kernels) {
    // Zero extra tests rows that touch each other, while 3 and 17 give odd distances between rows
    // for the even widths in the tables.
    for (JexSizeT extra : {0u, 3u, 17u}) {
      // Source and destination get different pitches, so mixing them up shows. They also get
      // different seeds; with equal contents a kernel that copied nothing could pass.
      Plane<T> src(k.width, k.height, extra, seed++), dst(k.width, k.height, extra + 5, seed++);
      // The copy must be taken before the kernel runs, since it keeps the random guard values that
      // have to survive.
      Plane<T> expect = dst;
      for (JexSizeT y = 0; y < k.height; ++y)
        for (JexSizeT x = 0; x < k.width; ++x)
          expect.At()[y * expect.pitch + x] = src.At()[y * src.pitch + x];
      k.kernel(src.At(), src.pitch, dst.At(), dst.pitch);
      ASSERT_EQ(dst.data, expect.data) << k.width << "x" << k.height << " extra " << extra;
    }
  }
}

// Serves both fills and clears. The expected block is always built from value, so a table of
// clearing kernels has to be passed with 0.
template <typename T, typename K>
void CheckSets(const std::vector<Kernel<K>>& kernels, T value) {
  uint32_t seed = 7;
  for (const auto& k : kernels) {
    Plane<T> dst(k.width, k.height, 9, seed++);
    Plane<T> expect = dst;
    for (JexSizeT y = 0; y < k.height; ++y)
      for (JexSizeT x = 0; x < k.width; ++x) expect.At()[y * expect.pitch + x] = value;
    // The choice has to be made at compile time: a clearing kernel takes two arguments, and a call
    // with three would not compile. With if constexpr the branch that does not fit K is dropped.
    if constexpr (std::is_invocable_v<K, T*, JexSizeT, T>)
      k.kernel(dst.At(), dst.pitch, value);
    else
      k.kernel(dst.At(), dst.pitch);
    ASSERT_EQ(dst.data, expect.data) << k.width << "x" << k.height;
  }
}

TEST(BlockMemory, FixedCopies) {
  CheckCopies<uint8_t>(std::vector<Kernel<void (*)(const uint8_t*, JexSizeT, uint8_t*, JexSizeT)>>{
      {4, 4, &JexCopy4x4_},
      {4, 8, &JexCopy4x8_},
      {8, 4, &JexCopy8x4_},
      {8, 8, &JexCopy8x8_},
      {8, 16, &JexCopy8x16_},
      {16, 8, &JexCopy16x8_},
      {16, 16, &JexCopy16x16_},
      {16, 32, &JexCopy16x32_},
      {32, 16, &JexCopy32x16_},
      {32, 32, &JexCopy32x32_},
      {32, 64, &JexCopy32x64_},
      {64, 32, &JexCopy64x32_},
      {64, 64, &JexCopy64x64_}});
  // The int16 kernels take their pitch in elements like the byte ones, so the same template serves
  // both; only T and the pointer type change.
  CheckCopies<int16_t>(std::vector<Kernel<void (*)(const int16_t*, JexSizeT, int16_t*, JexSizeT)>>{
      {4, 4, &JexCopy4x4Int16_},
      {4, 8, &JexCopy4x8Int16_},
      {8, 4, &JexCopy8x4Int16_},
      {8, 8, &JexCopy8x8Int16_},
      {8, 16, &JexCopy8x16Int16_},
      {16, 8, &JexCopy16x8Int16_},
      {16, 16, &JexCopy16x16Int16_},
      {16, 32, &JexCopy16x32Int16_},
      {32, 16, &JexCopy32x16Int16_},
      {32, 32, &JexCopy32x32Int16_},
      {32, 64, &JexCopy32x64Int16_},
      {64, 32, &JexCopy64x32Int16_},
      {64, 64, &JexCopy64x64Int16_}});
}

TEST(BlockMemory, FixedFillsAndClears) {
  CheckSets<uint8_t>(
      std::vector<Kernel<void (*)(uint8_t*, JexSizeT, uint8_t)>>{{4, 4, &JexMemSet4x4_},
                                                                 {4, 8, &JexMemSet4x8_},
                                                                 {8, 4, &JexMemSet8x4_},
                                                                 {8, 8, &JexMemSet8x8_},
                                                                 {8, 16, &JexMemSet8x16_},
                                                                 {16, 8, &JexMemSet16x8_},
                                                                 {16, 16, &JexMemSet16x16_},
                                                                 {16, 32, &JexMemSet16x32_},
                                                                 {32, 16, &JexMemSet32x16_},
                                                                 {32, 32, &JexMemSet32x32_},
                                                                 {32, 64, &JexMemSet32x64_},
                                                                 {64, 32, &JexMemSet64x32_},
                                                                 {64, 64, &JexMemSet64x64_},
                                                                 {2, 2, &JexMemSet2x2_},
                                                                 {4, 2, &JexMemSet4x2_}},
      (uint8_t)0x7f);
  // The value -1 has all 16 bits set, so an element of which only one byte was written would
  // almost surely differ from the model.
  CheckSets<int16_t>(
      std::vector<Kernel<void (*)(int16_t*, JexSizeT, int16_t)>>{{4, 4, &JexMemSet4x4Int16_},
                                                                 {4, 8, &JexMemSet4x8Int16_},
                                                                 {8, 4, &JexMemSet8x4Int16_},
                                                                 {8, 8, &JexMemSet8x8Int16_},
                                                                 {8, 16, &JexMemSet8x16Int16_},
                                                                 {16, 8, &JexMemSet16x8Int16_},
                                                                 {16, 16, &JexMemSet16x16Int16_},
                                                                 {16, 32, &JexMemSet16x32Int16_},
                                                                 {32, 16, &JexMemSet32x16Int16_},
                                                                 {32, 32, &JexMemSet32x32Int16_},
                                                                 {32, 64, &JexMemSet32x64Int16_},
                                                                 {64, 32, &JexMemSet64x32Int16_},
                                                                 {64, 64, &JexMemSet64x64Int16_},
                                                                 {2, 2, &JexMemSet2x2Int16_}},
      (int16_t)-1);
  // These kernels have no value parameter, so K differs from that of the fills and they need a
  // table of their own.
  CheckSets<uint8_t>(std::vector<Kernel<void (*)(uint8_t*, JexSizeT)>>{{4, 4, &JexMemZero4x4_},
                                                                       {4, 8, &JexMemZero4x8_},
                                                                       {8, 4, &JexMemZero8x4_},
                                                                       {8, 8, &JexMemZero8x8_},
                                                                       {8, 16, &JexMemZero8x16_},
                                                                       {16, 8, &JexMemZero16x8_},
                                                                       {16, 16, &JexMemZero16x16_},
                                                                       {16, 32, &JexMemZero16x32_},
                                                                       {32, 16, &JexMemZero32x16_},
                                                                       {32, 32, &JexMemZero32x32_},
                                                                       {32, 64, &JexMemZero32x64_},
                                                                       {64, 32, &JexMemZero64x32_},
                                                                       {64, 64, &JexMemZero64x64_},
                                                                       {2, 2, &JexMemZero2x2_}},
                     (uint8_t)0);
  CheckSets<int16_t>(
      std::vector<Kernel<void (*)(int16_t*, JexSizeT)>>{{4, 4, &JexMemZero4x4Int16_},
                                                        {4, 8, &JexMemZero4x8Int16_},
                                                        {8, 4, &JexMemZero8x4Int16_},
                                                        {8, 8, &JexMemZero8x8Int16_},
                                                        {8, 16, &JexMemZero8x16Int16_},
                                                        {16, 8, &JexMemZero16x8Int16_},
                                                        {16, 16, &JexMemZero16x16Int16_},
                                                        {16, 32, &JexMemZero16x32Int16_},
                                                        {32, 16, &JexMemZero32x16Int16_},
                                                        {32, 32, &JexMemZero32x32Int16_},
                                                        {32, 64, &JexMemZero32x64Int16_},
                                                        {64, 32, &JexMemZero64x32Int16_},
                                                        {64, 64, &JexMemZero64x64Int16_}},
      (int16_t)0);
}

// The dispatchers and generic forms on fixed and other shapes.
TEST(BlockMemory, DispatchersCopyEveryShape) {
  // Some shapes have a fixed copy kernel in the tables above, such as 4x8 and 64x64. Others, such
  // as 48x48, 64x16 and 13x7, do not, and must still be copied in full. The shapes 0x5 and 5x0
  // must leave the destination as it was.
  const std::pair<uint32_t, uint32_t> shapes[] = {{4, 8},   {8, 4},  {4, 2}, {48, 48},
                                                  {64, 16}, {4, 16}, {2, 2}, {64, 64},
                                                  {0, 5},   {5, 0},  {13, 7}};
  uint32_t seed = 11;
  for (auto [w, h] : shapes) {
    // Even for an empty shape the planes own memory, because the extra columns and guard rows
    // remain; 5x0 still gets a pitch of 8 and two rows.
    Plane<uint8_t> src(w, h, 3, seed++), dst(w, h, 8, seed++);
    Plane<uint8_t> expect = dst;
    for (JexSizeT y = 0; y < h; ++y)
      memcpy(expect.At() + y * expect.pitch, src.At() + y * src.pitch, w);
    JexCopyBlock(src.At(), (uint32_t)src.pitch, dst.At(), (uint32_t)dst.pitch, w, h);
    ASSERT_EQ(dst.data, expect.data) << w << "x" << h;

    // The source pitch becomes 40, or w when w is larger, and the destination pitch becomes 72 for
    // each listed shape. The comparison comes before the subtraction because w is unsigned: 40 -
    // 48 would wrap to a huge pitch.
    Plane<int16_t> s16(w, h, 40 > w ? 40 - w : 0, seed++), d16(w, h, 72 > w ? 72 - w : 1, seed++);
    Plane<int16_t> e16 = d16;
    // The pitch counts elements but memcpy counts bytes, so only the length is multiplied by the
    // element size.
    for (JexSizeT y = 0; y < h; ++y)
      memcpy(e16.At() + y * e16.pitch, s16.At() + y * s16.pitch, w * sizeof(int16_t));
    JexCopyBlockInt16(s16.At(), (uint32_t)s16.pitch, d16.At(), (uint32_t)d16.pitch, w, h);
    ASSERT_EQ(d16.data, e16.data) << w << "x" << h;
  }
}

TEST(BlockMemory, GenericFillsAndClears) {
  Plane<uint8_t> a(13, 5, 4, 1);
  Plane<uint8_t> ea = a;
  for (JexSizeT y = 0; y < 5; ++y) memset(ea.At() + y * ea.pitch, 0x5a, 13);
  JexMemSetWxH_(a.At(), a.pitch, 13, 5, 0x5a);
  EXPECT_EQ(a.data, ea.data);
  // The model carries on from the fill, so the clear is judged on a block known to be full of 0x5a
  // rather than on fresh random data.
  for (JexSizeT y = 0; y < 5; ++y) memset(ea.At() + y * ea.pitch, 0, 13);
  JexMemZeroWxH_(a.At(), a.pitch, 13, 5);
  EXPECT_EQ(a.data, ea.data);

  // Both planes have the same width and extra, because the dual clear takes a single pitch for its
  // two blocks.
  Plane<int16_t> b(7, 3, 2, 2), c(7, 3, 2, 3);
  Plane<int16_t> eb = b, ec = c;
  // Height 0 comes first, while the planes still hold random data; once they were cleared, an
  // unwanted write of zeros would not show.
  JexMemZeroWxHInt16Dual_(b.At(), c.At(), b.pitch, 7, 0);
  EXPECT_EQ(b.data, eb.data);
  EXPECT_EQ(c.data, ec.data);
  for (JexSizeT y = 0; y < 3; ++y)
    for (JexSizeT x = 0; x < 7; ++x) eb.At()[y * eb.pitch + x] = ec.At()[y * ec.pitch + x] = 0;
  JexMemZeroWxHInt16Dual_(b.At(), c.At(), b.pitch, 7, 3);
  EXPECT_EQ(b.data, eb.data);
  EXPECT_EQ(c.data, ec.data);
  // The two bytes of -300 differ (0xFE and 0xD4), so a fill that repeated one byte would be
  // caught.
  for (JexSizeT y = 0; y < 3; ++y)
    for (JexSizeT x = 0; x < 7; ++x) eb.At()[y * eb.pitch + x] = -300;
  JexMemSetWxHInt16_(b.At(), b.pitch, 7, 3, -300);
  EXPECT_EQ(b.data, eb.data);
  // Clearing after the fill means the zeros must come from this call and not from the dual clear
  // before it.
  JexMemZeroWxHInt16_(b.At(), b.pitch, 7, 3);
  for (JexSizeT y = 0; y < 3; ++y)
    for (JexSizeT x = 0; x < 7; ++x) eb.At()[y * eb.pitch + x] = 0;
  EXPECT_EQ(b.data, eb.data);
}

// Lengths on both sides of 16 and 32 make a kernel that works in vector steps deal with a
// remainder too, and 0 must write nothing at all.
TEST(BlockMemory, ZeroRunsClearExactlyTheirLength) {
  for (JexSizeT n : {0u, 7u, 16u, 33u, 100u}) {
    // One guard sits at each end: for n = 7 there are nine bytes, of which 1 to 7 are cleared
    // while 0 and 8 keep their value. Different guard values tell the two buffers apart in a
    // failure.
    std::vector<uint8_t> a(n + 2, 0xEE), b(n + 2, 0xDD);
    JexMemZero_(a.data() + 1, n);
    JexMemZeroDual_(a.data() + 1, b.data() + 1, n);
    for (JexSizeT i = 0; i < n + 2; ++i) {
      bool inside = i >= 1 && i <= n;
      EXPECT_EQ(a[i], inside ? 0 : 0xEE) << n << " " << i;
      EXPECT_EQ(b[i], inside ? 0 : 0xDD) << n << " " << i;
    }
  }
}

}  // namespace
