// The shared processor-feature reader: decoding of the identification
// leaves, and this machine's mask against the processor record.
#include <gtest/gtest.h>

#include "common/failingallocator.h"
#include "jex/os/jexcpufeatures.h"
#include "jex/os/jexprocessor_impl.h"

namespace {

// One row of register values with the feature mask expected from them; registers that the decoder
// gets as 0 in every row are left out.
struct DecodeCase {
  const char* what;
  uint32_t leaf1Ecx, leaf1Edx, leaf7Ebx;
  uint64_t xcr0;
  uint32_t expected;
};

// Bits of leaf 1 ECX: the system has enabled XSAVE, and the processor has AVX.
constexpr uint32_t kOsxsave = 1u << 27, kAvx = 1u << 28;

// AVX and AVX2 need the OSXSAVE bit and both the XMM and YMM state bits in XCR0, 2 + 4 = 6; a
// value of 2 lacks YMM. AVX2 does not depend on the AVX bit, as the last row shows.
const DecodeCase kCases[] = {
    {"nothing", 0, 0, 0, 0, 0},
    {"sse2 from edx", 0, 1u << 26, 0, 0, JEX_CPU_SSE2},
    {"sse family from ecx", (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20), 0, 0, 0,
     JEX_CPU_SSE3 | JEX_CPU_SSSE3 | JEX_CPU_SSE41 | JEX_CPU_SSE42},
    {"aes and pclmul", (1u << 25) | (1u << 1), 0, 0, 0, JEX_CPU_AESNI | JEX_CPU_PCLMUL},
    {"sha from leaf 7", 0, 0, 1u << 29, 0, JEX_CPU_SHA},
    {"avx with saved state", kOsxsave | kAvx, 0, 1u << 5, 6, JEX_CPU_AVX | JEX_CPU_AVX2},
    {"avx without osxsave", kAvx, 0, 1u << 5, 6, 0},
    {"avx with xmm state only", kOsxsave | kAvx, 0, 1u << 5, 2, 0},
    {"avx2 without avx bit", kOsxsave, 0, 1u << 5, 7, JEX_CPU_AVX2},
};

TEST(CpuFeatures, DecodesTheIdentificationLeaves) {
  for (const DecodeCase& c : kCases) {
    // The arrays hold EAX, EBX, ECX and EDX in this order, so ECX is at index 2 and the EBX of
    // leaf 7 at index 1.
    uint32_t leaf1[4] = {0, 0, c.leaf1Ecx, c.leaf1Edx};
    uint32_t leaf7[4] = {0, c.leaf7Ebx, 0, 0};
    EXPECT_EQ(JexCpuDecodeFeatures(leaf1, leaf7, c.xcr0), c.expected) << c.what;
  }
}

// The reader and the processor record (read through the provider) agree.
TEST(CpuFeatures, MachineMaskMatchesTheProcessorRecord) {
  JexTestFailingAllocator allocator;
  JexProcessorInfo info;
  ASSERT_TRUE(JexProcessorInfoFill_(&info, JexProcessorGetDefaultProvider_(), allocator));
  uint32_t f = JexCpuReadFeatures();
  EXPECT_EQ((f & JEX_CPU_SSE2) != 0, info.sse2);
  EXPECT_EQ((f & JEX_CPU_SSE3) != 0, info.sse3);
  EXPECT_EQ((f & JEX_CPU_SSSE3) != 0, info.ssse3);
  EXPECT_EQ((f & JEX_CPU_SSE41) != 0, info.sse41);
  EXPECT_EQ((f & JEX_CPU_SSE42) != 0, info.sse42);
  EXPECT_EQ((f & JEX_CPU_AESNI) != 0, info.aes);
  EXPECT_EQ((f & JEX_CPU_PCLMUL) != 0, info.pclmulqdq);
  EXPECT_EQ((f & JEX_CPU_AVX) != 0, info.avx);
  EXPECT_EQ((f & JEX_CPU_AVX2) != 0, info.avx2);
  EXPECT_EQ((f & JEX_CPU_SHA) != 0, info.sha);
  // No bit outside the known features may be set.
  EXPECT_EQ(f & ~JEX_CPU_ALL, 0u);
  JexProcessorInfoRelease_(&info, allocator);
}

}  // namespace
