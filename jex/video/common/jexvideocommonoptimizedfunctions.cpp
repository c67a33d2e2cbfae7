// The video kernels' one dispatch point: the jump table, its fill from the
// shared processor-feature reader, the forcing hook and the catalogue.
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"

#include <string.h>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/common/jexblockmetric_impl.h"
#include "jex/video/common/jexi420torgb_impl.h"
#include "jex/video/common/jexjpeg_impl.h"
#include "jex/video/common/jexpackedyuvtoi420.h"
#include "jex/video/common/jexpackedyuvtoi420_impl.h"
#include "jex/video/common/jexplanar.h"
#include "jex/video/common/jexplanar_impl.h"
#include "jex/video/common/jexresample_impl.h"
#include "jex/video/common/jexrgbtoi420_impl.h"
#include "jex/video/common/jexspatialfilter_impl.h"
#include "jex/video/common/jextemporalfilter_impl.h"

// Decides which form of a video kernel runs on this processor and sends the calls there. The slot
// list gives each switchable kernel its portable form and its processor-specific forms; the fill
// sets the portable one and lets each later form the processor supports replace it. The public
// kernels at the end of the file fetch the table through an accessor that fills it on first use if
// the module start has not. Two hooks force or report the form of one kernel by name, and a second
// list, which also names kernels bound at build time, feeds the catalogue written to the log. The
// table is one plain global without a lock, so refill it or force a variant only while no other
// thread runs kernels.
JexVideoCommonOptimizedFunctions JexVideoCommonOptimizedFunctionsJumpTable;

namespace {

// A common type that lets kernels of different signatures share one list. A function pointer may
// be converted to another function pointer type and back unchanged, but it must have its real type
// again before it is called.
typedef void (*AnyFunc_)(void);

// The processor feature a candidate requires. The numeric order of these values is never compared;
// the order of a slot's candidates decides which form wins.
enum Need_ { kNone_, kSse2_, kSsse3_, kSse41_, kAvx2_ };

struct Candidate_ {
  // Null marks an unused entry and ends the walk over a slot's candidates. The text is also the
  // name by which a variant is forced and reported.
  const char* tag;
  Need_ need;
  AnyFunc_ func;
};

// The 16x16 temporal filter uses all four places, so it has no empty entry to end its walk. That
// is why the loops test the index as well as the tag. A fifth form for any slot needs a larger
// number here.
constexpr int kCandidates_ = 4;

struct Slot_ {
  const char* name;
  // Access goes through functions because the table's members have different pointer types, which
  // one array of slots could not address directly.
  AnyFunc_ (*get)();
  void (*set)(AnyFunc_);
  Candidate_ candidates[kCandidates_];  // portable first, then in the order the fill tries them
  const char* list;
};

// One instance exists per slot, with the member to read fixed at compile time. It reads the global
// as it is and does not trigger the fill, so before the first fill it yields null.
template <typename F, F JexVideoCommonOptimizedFunctions::*M>
AnyFunc_ Get_() {
  return reinterpret_cast<AnyFunc_>(JexVideoCommonOptimizedFunctionsJumpTable.*M);
}
template <typename F, F JexVideoCommonOptimizedFunctions::*M>
void SetSlot_(AnyFunc_ f) {
  // Restores the member's own type, which makes the later call through the table valid.
  JexVideoCommonOptimizedFunctionsJumpTable.*M = reinterpret_cast<F>(f);
}

// Expands to the first three fields of a slot: name, reader and writer. All three come from the
// same token, so the text used for lookups cannot drift from the member it stands for.
#define JEX_SLOT_(type, name)                                                    \
#name, Get_ < type, &JexVideoCommonOptimizedFunctions::name>, SetSlot_ < type, \
      &JexVideoCommonOptimizedFunctions::name>
// The cast hides a wrong signature from the compiler. A kernel listed in a slot must therefore
// really have the function type named in that slot's JEX_SLOT_.
#define JEX_C_(f) \
  { "C", kNone_, reinterpret_cast<AnyFunc_>(f) }
// The need has to cover each instruction set the kernel uses, since it is the sole condition
// checked before the kernel is put into the table.
#define JEX_V_(tag, need, f) \
  { tag, need, reinterpret_cast<AnyFunc_>(f) }

// Within a slot the portable form must come first, because it is installed without a check, and
// the preferred form last, because later supported entries replace earlier ones. Swapping the
// SSE2i and AVX2i entries of a slot would leave an AVX2 processor on SSE2i. A new slot also needs
// a row with the same name and a null binding in kKernels, or the catalogue will not show it.
const Slot_ kSlots[] = {
    {JEX_SLOT_(JexVideoRgbToI420Func, JexABGRToI420_),
     {JEX_C_(JexABGRToI420Portable_), JEX_V_("SSSE3i", kSsse3_, JexABGRToI420Ssse3_),
      JEX_V_("AVX2i", kAvx2_, JexABGRToI420Avx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexARGBToI420_),
     {JEX_C_(JexARGBToI420Portable_), JEX_V_("SSSE3i", kSsse3_, JexARGBToI420Ssse3_),
      JEX_V_("AVX2i", kAvx2_, JexARGBToI420Avx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexBGRAToI420_),
     {JEX_C_(JexBGRAToI420Portable_), JEX_V_("SSSE3i", kSsse3_, JexBGRAToI420Ssse3_),
      JEX_V_("AVX2i", kAvx2_, JexBGRAToI420Avx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexBlockMetricFunc, JexHad4x4_),
     {JEX_C_(JexHad4x4Portable_), JEX_V_("SSE4_1i", kSse41_, JexHad4x4Sse41_)},
     "C SSE4_1i"},
    {JEX_SLOT_(JexBlockMetricFunc, JexHad8x8_),
     {JEX_C_(JexHad8x8Portable_), JEX_V_("SSE4_1i", kSse41_, JexHad8x8Sse41_)},
     "C Neoni SSE4_1i"},
    {JEX_SLOT_(JexVideoI420ToRgbFunc, JexI420ToBGRA_),
     {JEX_C_(JexI420ToBGRAPortable_), JEX_V_("SSE2i", kSse2_, JexI420ToBGRASse2_),
      JEX_V_("AVX2i", kAvx2_, JexI420ToBGRAAvx2_)},
     "C SSE2i,SSE2 AVX2i"},
    {JEX_SLOT_(JexVideoI420ToRgbFunc, JexI420ToUYVY_),
     {JEX_C_(JexI420ToUYVYPortable_), JEX_V_("SSE2i", kSse2_, JexI420ToUYVYSse2_),
      JEX_V_("AVX2i", kAvx2_, JexI420ToUYVYAvx2_)},
     "C SSE2i AVX2i"},
    {JEX_SLOT_(JexVideoI420ToRgbFunc, JexI420ToYUY2_),
     {JEX_C_(JexI420ToYUY2Portable_), JEX_V_("SSE2i", kSse2_, JexI420ToYUY2Sse2_),
      JEX_V_("AVX2i", kAvx2_, JexI420ToYUY2Avx2_)},
     "C SSE2i AVX2i"},
    {JEX_SLOT_(JexJpegIdctFunc, JexJpegDequantizeAndInverseTransform_),
     {JEX_C_(JexJpegDequantizeAndInverseTransformPortable_),
      JEX_V_("SSE4_1i", kSse41_, JexJpegDequantizeAndInverseTransformSse41_)},
     "C SSE4_1i"},
    {JEX_SLOT_(JexLpf3x3Func, JexLpf3x3WholeFrame_),
     {JEX_C_(JexLpf3x3WholeFramePortable_)},
     "C Neon SSE2"},
    {JEX_SLOT_(JexLpfResizeFunc, JexLpfResizeBlk4To1Phase0_),
     {JEX_C_(JexLpfResizeBlk4To1Phase0Portable_),
      JEX_V_("SSSE3i", kSsse3_, JexLpfResizeBlk4To1Phase0Ssse3_)},
     "C Neoni SSSE3i"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexM420ToI420_),
     {JEX_C_(JexM420ToI420Portable_), JEX_V_("SSE2i", kSse2_, JexM420ToI420Sse2_),
      JEX_V_("SSSE3i", kSsse3_, JexM420ToI420Ssse3_)},
     "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
    {JEX_SLOT_(JexVideoPlanarRotationFunc, JexPlanarRotation_),
     {JEX_C_(JexPlanarRotationPortable_)},
     "C Neoni,Neon SSE2"},
    {JEX_SLOT_(JexVideoPlanarUV422To420Func, JexPlanarUV422To420_),
     {JEX_C_(JexPlanarUV422To420Portable_)},
     "C Neon SSE2"},
    {JEX_SLOT_(JexVideoPlanarUVDeinterlaceRotationFunc, JexPlanarUVDeinterlaceRotation_),
     {JEX_C_(JexPlanarUVDeinterlaceRotationPortable_)},
     "C Neoni,Neon SSE2"},
    {JEX_SLOT_(JexVideoPlanarUVDeinterlaceFunc, JexPlanarUVDeinterlace_),
     {JEX_C_(JexPlanarUVDeinterlacePortable_)},
     "C Neoni,Neon SSSE3 SSE2"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexRGBAToI420_),
     {JEX_C_(JexRGBAToI420Portable_), JEX_V_("SSSE3i", kSsse3_, JexRGBAToI420Ssse3_),
      JEX_V_("AVX2i", kAvx2_, JexRGBAToI420Avx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexResampleGeneralFunc, JexResampleGeneralHorizontal_),
     {JEX_C_(JexResampleGeneralHorizontalPortable_),
      JEX_V_("SSSE3i", kSsse3_, JexResampleGeneralHorizontalSsse3_),
      JEX_V_("AVX2i", kAvx2_, JexResampleGeneralHorizontalAvx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexResampleGeneralFunc, JexResampleGeneralVertical4_),
     {JEX_C_(JexResampleGeneralVertical4Portable_),
      JEX_V_("SSSE3i", kSsse3_, JexResampleGeneralVertical4Ssse3_),
      JEX_V_("AVX2i", kAvx2_, JexResampleGeneralVertical4Avx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexResampleGeneralFunc, JexResampleGeneralVertical_),
     {JEX_C_(JexResampleGeneralVerticalPortable_),
      JEX_V_("SSSE3i", kSsse3_, JexResampleGeneralVerticalSsse3_),
      JEX_V_("AVX2i", kAvx2_, JexResampleGeneralVerticalAvx2_)},
     "C SSSE3i AVX2i"},
    {JEX_SLOT_(JexResizeBlockFunc, JexResizeBlk16To1_),
     {JEX_C_(JexResizeBlk16To1Portable_), JEX_V_("SSSE3i", kSsse3_, JexResizeBlk16To1Ssse3_)},
     "C SSSE3i"},
    {JEX_SLOT_(JexResizeBlockFunc, JexResizeBlk16To9_),
     {JEX_C_(JexResizeBlk16To9Portable_)},
     "C Neon SSE2"},
    {JEX_SLOT_(JexBlockMetricFunc, JexSad32x16_),
     {JEX_C_(JexSad32x16Portable_), JEX_V_("SSE2i", kSse2_, JexSad32x16Sse2_), JEX_V_("AVX2i", kAvx2_, JexSad32x16Avx2_)},
     "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {JEX_SLOT_(JexBlockMetricFunc, JexSad32x32_),
     {JEX_C_(JexSad32x32Portable_), JEX_V_("SSE2i", kSse2_, JexSad32x32Sse2_), JEX_V_("AVX2i", kAvx2_, JexSad32x32Avx2_)},
     "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {JEX_SLOT_(JexBlockMetricFunc, JexSad32x64_),
     {JEX_C_(JexSad32x64Portable_), JEX_V_("SSE2i", kSse2_, JexSad32x64Sse2_), JEX_V_("AVX2i", kAvx2_, JexSad32x64Avx2_)},
     "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {JEX_SLOT_(JexBlockMetricFunc, JexSad64x32_),
     {JEX_C_(JexSad64x32Portable_), JEX_V_("SSE2i", kSse2_, JexSad64x32Sse2_), JEX_V_("AVX2i", kAvx2_, JexSad64x32Avx2_)},
     "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {JEX_SLOT_(JexBlockMetricFunc, JexSad64x64_),
     {JEX_C_(JexSad64x64Portable_), JEX_V_("SSE2i", kSse2_, JexSad64x64Sse2_), JEX_V_("AVX2i", kAvx2_, JexSad64x64Avx2_)},
     "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {JEX_SLOT_(JexSharpenFunc, JexSharpen_), {JEX_C_(JexSharpenPortable_)}, "C SSE2"},
    {JEX_SLOT_(JexTFilterFastFunc, JexTFilterProcessYuv420Blk16x16FastFilter_),
     {JEX_C_(JexTFilterProcessYuv420Blk16x16FastFilterPortable_),
      JEX_V_("SSE4_1i", kSse41_, JexTFilterProcessYuv420Blk16x16FastFilterSse41_)},
     "C Neoni SSE4_1i"},
    {JEX_SLOT_(JexTFilterFunc, JexTFilterProcessYuv420Blk16x16_),
     {JEX_C_(JexTFilterProcessYuv420Blk16x16Portable_),
      JEX_V_("SSE2i", kSse2_, JexTFilterProcessYuv420Blk16x16Sse2_),
      JEX_V_("SSE4_1i", kSse41_, JexTFilterProcessYuv420Blk16x16Sse41_),
      JEX_V_("AVX2i", kAvx2_, JexTFilterProcessYuv420Blk16x16Avx2_)},
     "C Neoni,Neon SSE4_1i SSE2i,SSE2 AVX2i"},
    {JEX_SLOT_(JexTFilterPairFunc, JexTFilterProcessYuv420Blk32x16_),
     {JEX_C_(JexTFilterProcessYuv420Blk32x16Portable_),
      JEX_V_("SSE4_1i", kSse41_, JexTFilterProcessYuv420Blk32x16Sse41_),
      JEX_V_("AVX2i", kAvx2_, JexTFilterProcessYuv420Blk32x16Avx2_)},
     "C SSE4_1i AVX2i"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexUYVYToI420_),
     {JEX_C_(JexUYVYToI420Portable_), JEX_V_("SSE2i", kSse2_, JexUYVYToI420Sse2_),
      JEX_V_("SSSE3i", kSsse3_, JexUYVYToI420Ssse3_)},
     "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
    {JEX_SLOT_(JexVideoRgbToI420Func, JexYUY2ToI420_),
     {JEX_C_(JexYUY2ToI420Portable_), JEX_V_("SSE2i", kSse2_, JexYUY2ToI420Sse2_),
      JEX_V_("SSSE3i", kSsse3_, JexYUY2ToI420Ssse3_)},
     "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
};

// Tells whether a candidate may run under the given record. The portable need passes before the
// record is looked at, so each slot has at least one usable form.
bool Has_(const JexVideoCommonProcessorRecord& r, Need_ need) {
  if (need == kNone_) return true;
  // With any other kind the feature flags are ignored, so a fill from such a record gives portable
  // kernels throughout.
  if (r.kind != 1 && r.kind != 2) return false;
  switch (need) {
    case kSse2_:
      return r.sse2 != 0;
    case kSsse3_:
      return r.ssse3 != 0;
    case kSse41_:
      return r.sse41 != 0;
    case kAvx2_:
      return r.avx2 != 0;
    // A need added to the enumeration without a case here is treated as unsupported, so its
    // candidates are never chosen.
    default:
      return false;
  }
}

// A linear search by exact name, used by the hooks and the catalogue; kernel calls do not pass
// through it. The name must not be null, so callers that take one from outside test it first.
const Slot_* FindSlot_(const char* name) {
  for (const Slot_& s : kSlots)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Kernels bound when the library is built: the name, the variant this build
// binds, and the variant list the catalogue prints. Slot kernels are marked
// by a null binding.
struct Kernel_ {
  const char* name;
  const char* built;
  const char* list;
};

// The catalogue prints these rows in this order. The binding and the variant list are plain text
// that nothing here compares with the kernels, so a change to how a kernel is built has to be
// repeated in its row. The list can name forms the slot has no candidate for: JexHad8x8_ prints "C
// Neoni SSE4_1i", while its slot offers C and SSE4_1i.
const Kernel_ kKernels[] = {
    {"Jex24BGToI420_", "C", "C SSE2i"},
    {"JexABGRToI420_", nullptr, "C SSSE3i AVX2i"},
    {"JexARGBToI420General_", "C", "C"},
    {"JexARGBToI420_", nullptr, "C SSSE3i AVX2i"},
    {"JexAbsDiffSum_", "SSE2i", "C SSE2i"},
    {"JexAdd16x16Int16Clip_", "SSE2i", "C Neoni SSE2i"},
    {"JexAdd16x16Int16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexAdd16x16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexAdd2x2Int16_", "C", "C"},
    {"JexAdd2x2Int32_", "C", "C"},
    {"JexAdd32x32Int16_", "SSE2i", "C SSE2i,SSE2"},
    {"JexAdd32x32_", "SSE2i", "C Neoni SSE2i,SSE2"},
    {"JexAdd4x4Int16Clip_", "SSE2i", "C Neoni SSE2i"},
    {"JexAdd4x4Int16_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexAdd4x4_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexAdd64x64Int16_", "SSE2i", "C SSE2i,SSE2"},
    {"JexAdd64x64_", "SSE2i", "C Neoni SSE2i,SSE2"},
    {"JexAdd8x8Int16Clip_", "SSE2i", "C Neoni SSE2i"},
    {"JexAdd8x8Int16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexAdd8x8_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexAddWxHUint8_", "C", "C"},
    {"JexAddWxH_", "C", "C"},
    {"JexAdjustDynamicRange16x16_", "SSE2i", "C Neon SSE2i,SSE2"},
    {"JexAverageThenSad_", "SSE2i", "C Neoni SSE2i"},
    {"JexAverage_", "SSE2i", "C Neoni SSE2i"},
    {"JexBGRAToI420UsingBT709_", "C", "C SSE2i,SSE2"},
    {"JexBGRAToI420_", nullptr, "C SSSE3i AVX2i"},
    {"JexBGRAToI444UsingBT709_", "C", "C"},
    {"JexBGRAToI444_", "C", "C"},
    {"JexBlcCompensate_", "C", "C"},
    {"JexBlcDetectSection_", "C", "C Neoni SSE2i"},
    {"JexCopy16x16Int16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexCopy16x16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexCopy16x32Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy16x32_", "SSE2i", "C SSE2i"},
    {"JexCopy16x8Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy16x8_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexCopy32x16Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy32x16_", "SSE2i", "C SSE2i"},
    {"JexCopy32x32Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy32x32_", "SSE2i", "C SSE2i"},
    {"JexCopy32x64Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy32x64_", "SSE2i", "C SSE2i"},
    {"JexCopy4x4Int16_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopy4x4_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopy4x8Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy4x8_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopy64x32Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy64x32_", "SSE2i", "C SSE2i"},
    {"JexCopy64x64Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy64x64_", "SSE2i", "C SSE2i"},
    {"JexCopy8x16Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy8x16_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopy8x4Int16_", "SSE2i", "C SSE2i"},
    {"JexCopy8x4_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopy8x8Int16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexCopy8x8_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexCopyWxHInt16_", "C", "C"},
    {"JexCopyWxH_", "C", "C"},
    {"JexDiff16x16PitchDst8_", "C", "C Neoni,Neon SSE2i,SSE2"},
    {"JexDiff16x16Uint8WithUint8Int16PitchDst8_", "C", "C Neon SSE2i,SSE2"},
    {"JexDiff16x16Uint8WithUint8Int16_", "C", "C"},
    {"JexDiff16x16_", "SSE2i", "C Neoni SSE2i"},
    {"JexDiff32x32_", "SSE2i", "C Neoni SSE2i"},
    {"JexDiff4x4Int16_", "C", "C"},
    {"JexDiff4x4Uint8WithUint8Int16_", "C", "C Neon SSE2i SSE"},
    {"JexDiff4x4_", "SSE2i", "C Neoni,Neon SSE2i SSE"},
    {"JexDiff8x8PitchDst4_", "C", "C Neoni,Neon SSE2i,SSE2"},
    {"JexDiff8x8Uint8WithUint8Int16PitchDst4_", "C", "C Neon SSE2i,SSE2"},
    {"JexDiff8x8Uint8WithUint8Int16_", "C", "C"},
    {"JexDiff8x8_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexDiffWxH_", "C", "C"},
    {"JexDualSad16x16Uint8WithUint8AndUint8Int16_", "C", "C"},
    {"JexHad4x4_", nullptr, "C SSE4_1i"},
    {"JexHad8x8_", nullptr, "C Neoni SSE4_1i"},
    {"JexI420AlphaArrayBlend_", "C", "C SSE2i"},
    {"JexI420AlphaBlend_", "C", "C SSE2i"},
    {"JexI420Dither_", "C", "C SSE2i"},
    {"JexI420FlipVertical_", "C", "C SSE2i,SSE2"},
    {"JexI420To24BG_", "C", "C"},
    {"JexI420ToABGR_", "SSE2i", "C SSE2i,SSE2"},
    {"JexI420ToARGB_", "SSE2i", "C SSE2i,SSE2"},
    {"JexI420ToBGRAGeneral_", "C", "C"},
    {"JexI420ToBGRAUsingBT709_", "SSE2i", "C SSE2i,SSE2"},
    {"JexI420ToBGRA_", nullptr, "C SSE2i,SSE2 AVX2i"},
    {"JexI420ToRGBA_", "SSE2i", "C SSE2i,SSE2"},
    {"JexI420ToUYVY_", nullptr, "C SSE2i AVX2i"},
    {"JexI420ToYUY2_", nullptr, "C SSE2i AVX2i"},
    {"JexI420toYuv2_", "C", "C"},
    {"JexI444ToBGRAUsingBT709_", "C", "C"},
    {"JexI444ToBGRA_", "C", "C"},
    {"JexImagePadLeftOrRight_", "C", "C SSE2i"},
    {"JexImagePadTopOrBottom_", "C", "C SSE2i"},
    {"JexJpegDequantizeAndInverseTransform_", nullptr, "C SSE4_1i"},
    {"JexJpegDownsampleChroma8x8To4x4_", "C", "C"},
    {"JexJpegDownsampleChroma8x8To8x4_", "C", "C"},
    {"JexLpf3x3WholeFrame_", nullptr, "C Neon SSE2"},
    {"JexLpf3x3_", "SSE2i", "C Neon SSE2i"},
    {"JexLpf5x5VariableStrength_", "SSE2i", "C Neoni SSE2i"},
    {"JexLpfResizeBlk4To1Phase0_", nullptr, "C Neoni SSSE3i"},
    {"JexLpfResizeBlk4To1_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexM420ToI420_", nullptr, "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
    {"JexMemSet16x16Int16_", "C", "C SSE2i"},
    {"JexMemSet16x16_", "C", "C SSE2i"},
    {"JexMemSet16x32Int16_", "C", "C"},
    {"JexMemSet16x32_", "C", "C"},
    {"JexMemSet16x8Int16_", "C", "C"},
    {"JexMemSet16x8_", "C", "C"},
    {"JexMemSet2x2Int16_", "C", "C"},
    {"JexMemSet2x2_", "C", "C"},
    {"JexMemSet32x16Int16_", "C", "C"},
    {"JexMemSet32x16_", "C", "C"},
    {"JexMemSet32x32Int16_", "C", "C"},
    {"JexMemSet32x32_", "C", "C"},
    {"JexMemSet32x64Int16_", "C", "C"},
    {"JexMemSet32x64_", "C", "C"},
    {"JexMemSet4x2_", "C", "C"},
    {"JexMemSet4x4Int16_", "C", "C"},
    {"JexMemSet4x4_", "C", "C"},
    {"JexMemSet4x8Int16_", "C", "C"},
    {"JexMemSet4x8_", "C", "C"},
    {"JexMemSet64x32Int16_", "C", "C"},
    {"JexMemSet64x32_", "C", "C"},
    {"JexMemSet64x64Int16_", "C", "C"},
    {"JexMemSet64x64_", "C", "C"},
    {"JexMemSet8x16Int16_", "C", "C"},
    {"JexMemSet8x16_", "C", "C"},
    {"JexMemSet8x4Int16_", "C", "C"},
    {"JexMemSet8x4_", "C", "C"},
    {"JexMemSet8x8Int16_", "C", "C SSE2i"},
    {"JexMemSet8x8_", "C", "C SSE2i"},
    {"JexMemSetWxHInt16_", "C", "C"},
    {"JexMemSetWxH_", "C", "C SSE2i"},
    {"JexMemZero16x16Int16_", "C", "C SSE2i"},
    {"JexMemZero16x16_", "C", "C SSE2i"},
    {"JexMemZero16x32Int16_", "C", "C SSE2i"},
    {"JexMemZero16x32_", "C", "C SSE2i"},
    {"JexMemZero16x8Int16_", "C", "C SSE2i"},
    {"JexMemZero16x8_", "C", "C SSE2i"},
    {"JexMemZero2x2_", "C", "C"},
    {"JexMemZero32x16Int16_", "C", "C SSE2i"},
    {"JexMemZero32x16_", "C", "C SSE2i"},
    {"JexMemZero32x32Int16_", "C", "C SSE2i"},
    {"JexMemZero32x32_", "C", "C SSE2i"},
    {"JexMemZero32x64Int16_", "C", "C SSE2i"},
    {"JexMemZero32x64_", "C", "C SSE2i"},
    {"JexMemZero4x4Int16_", "C", "C Neoni SSE2i"},
    {"JexMemZero4x4_", "C", "C SSE2i"},
    {"JexMemZero4x8Int16_", "C", "C SSE2i"},
    {"JexMemZero4x8_", "C", "C SSE2i"},
    {"JexMemZero64x32Int16_", "C", "C SSE2i"},
    {"JexMemZero64x32_", "C", "C SSE2i"},
    {"JexMemZero64x64Int16_", "C", "C SSE2i"},
    {"JexMemZero64x64_", "C", "C SSE2i"},
    {"JexMemZero8x16Int16_", "C", "C SSE2i"},
    {"JexMemZero8x16_", "C", "C SSE2i"},
    {"JexMemZero8x4Int16_", "C", "C SSE2i"},
    {"JexMemZero8x4_", "C", "C SSE2i"},
    {"JexMemZero8x8Int16_", "C", "C SSE2i"},
    {"JexMemZero8x8_", "C", "C SSE2i"},
    {"JexMemZeroDual_", "C", "C"},
    {"JexMemZeroWxHInt16Dual_", "C", "C"},
    {"JexMemZeroWxHInt16_", "C", "C"},
    {"JexMemZeroWxH_", "C", "C"},
    {"JexMemZero_", "C", "C SSE2i"},
    {"JexPlanarMirror_", "C", "C Neon"},
    {"JexPlanarRotation_", nullptr, "C Neoni,Neon SSE2"},
    {"JexPlanarUV422To420_", nullptr, "C Neon SSE2"},
    {"JexPlanarUVDeinterlaceMirror_", "C", "C Neon"},
    {"JexPlanarUVDeinterlaceRotation_", nullptr, "C Neoni,Neon SSE2"},
    {"JexPlanarUVDeinterlace_", nullptr, "C Neoni,Neon SSSE3 SSE2"},
    {"JexRGBAToI420_", nullptr, "C SSSE3i AVX2i"},
    {"JexRawToI420_", "C", "C SSE2i"},
    {"JexResampleGeneralHorizontal4_", "C", "C"},
    {"JexResampleGeneralHorizontal_", nullptr, "C SSSE3i AVX2i"},
    {"JexResampleGeneralVertical4_", nullptr, "C SSSE3i AVX2i"},
    {"JexResampleGeneralVertical_", nullptr, "C SSSE3i AVX2i"},
    {"JexResizeBlk16To1_", nullptr, "C SSSE3i"},
    {"JexResizeBlk16To9_", nullptr, "C Neon SSE2"},
    {"JexResizeBlk4To1_", "SSE2i", "C Neoni,Neon SSE2i"},
    {"JexResizeBlk9To4_", "C", "C"},
    {"JexReverseAdjustDynamicRange_", "C", "C SSE2i,SSE2"},
    {"JexSATD16x16Blk_", "C", "C"},
    {"JexSad16x16Uint8WithUint8Int16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexSad16x16_", "SSE2i", "C Neoni,Neon Arm SSE2i,SSE2"},
    {"JexSad16x1_", "C", "C Neoni,Neon"},
    {"JexSad16x1_x16_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexSad16x32_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexSad16x8_", "SSE2i", "C Neoni,Neon Arm SSE2i,SSE2"},
    {"JexSad32x16_", nullptr, "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {"JexSad32x32_", nullptr, "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {"JexSad32x64_", nullptr, "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {"JexSad4x1_", "SSE2i", "C SSE2i"},
    {"JexSad4x4Fast_", "SSE2i", "C Neoni,Neon SSE2i,SSE2 SSE"},
    {"JexSad4x4_", "SSE2i", "C Neoni,Neon Arm SSE2i SSE"},
    {"JexSad4x8_", "SSE2i", "C Neoni,Neon Arm SSE2i SSE"},
    {"JexSad64x32_", nullptr, "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {"JexSad64x64_", nullptr, "C Neoni,Neon AVX2i SSE2i,SSE2"},
    {"JexSad8x16_", "SSE2i", "C Neoni,Neon Arm SSE2i SSE"},
    {"JexSad8x4_", "SSE2i", "C Neoni,Neon Arm SSE2i SSE"},
    {"JexSad8x8_", "SSE2i", "C Neoni,Neon Arm SSE2i SSE"},
    {"JexSadWxH_", "C", "C Neoni,Neon"},
    {"JexSharpen_", nullptr, "C SSE2"},
    {"JexSsd16x16_", "SSE2i", "C Neoni SSE2i,SSE2"},
    {"JexSsd16x32_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd16x8_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd32x16_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd32x32_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd32x64_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd4x4_", "SSE2i", "C Neoni SSE2i SSE"},
    {"JexSsd4x8_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd64x32_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd64x64_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd8x16_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd8x4_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsd8x8_", "SSE2i", "C Neoni SSE2i,SSE2"},
    {"JexSsdWxHInt16_", "SSE2i", "C Neoni SSE2i"},
    {"JexSsdWxH_", "C", "C"},
    {"JexSum4x4Int16_", "C", "C"},
    {"JexTFilterProcessYuv420Blk16x16BkgDetectionOnly_", "SSE2i", "C Neoni SSE2i"},
    {"JexTFilterProcessYuv420Blk16x16FastFilter_", nullptr, "C Neoni SSE4_1i"},
    {"JexTFilterProcessYuv420Blk16x16StrongFilter_", "SSE2i", "C Neoni,Neon SSE2i,SSE2"},
    {"JexTFilterProcessYuv420Blk16x16_", nullptr, "C Neoni,Neon SSE4_1i SSE2i,SSE2 AVX2i"},
    {"JexTFilterProcessYuv420Blk32x16_", nullptr, "C SSE4_1i AVX2i"},
    {"JexUYVYToI420WithRotation_", "C", "C Neon SSE2i,SSE2"},
    {"JexUYVYToI420_", nullptr, "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
    {"JexVideoFrameAverageI420Frames_", "C", "C SSE2i"},
    {"JexYUY2ToI420WithRotation_", "C", "C Neon SSE2i,SSE2"},
    {"JexYUY2ToI420_", nullptr, "C Neon SSSE3i,SSSE3 SSE2i,SSE2"},
    {"JexYuv2ToI420_", "C", "C SSE2i"},
};

// Slots fill once, from this processor, on the first call through one
// unless the module start has filled them already.
inline const JexVideoCommonOptimizedFunctions& Table_() {
  // The language runs the initializer of a local static once, even when several threads arrive
  // together: one fills and the others wait. Later calls pay only for the check that it has run.
  static const bool filled = [] {
    // One member stands for the whole table. It is also the first slot the fill sets, so a fill
    // still running on another thread would already look finished here; the module start has to
    // end before other threads call kernels.
    if (JexVideoCommonOptimizedFunctionsJumpTable.JexABGRToI420_ == nullptr) {
      JexVideoCommonProcessorRecord record = JexVideoCommonReadProcessorRecord();
      JexVideoCommonOptimizedFunctionsJumpTablesInit(&record);
    }
    return true;
  }();
  (void)filled;
  // Returned by reference, so a form forced later is seen by the next call without another fill.
  return JexVideoCommonOptimizedFunctionsJumpTable;
}

}  // namespace

JexVideoCommonProcessorRecord JexVideoCommonReadProcessorRecord(void) {
  uint32_t features = JexCpuReadFeatures();
  JexVideoCommonProcessorRecord record;
  // One of the two kinds for which Has_ looks at the flags; without it the flags below would have
  // no effect.
  record.kind = 2;
  // The comparison turns a masked bit into 0 or 1, so the record does not depend on where the
  // feature bit sits in the mask.
  record.sse2 = (features & JEX_CPU_SSE2) != 0;
  record.ssse3 = (features & JEX_CPU_SSSE3) != 0;
  record.sse41 = (features & JEX_CPU_SSE41) != 0;
  record.avx2 = (features & JEX_CPU_AVX2) != 0;
  return record;
}

// Chooses a form for each slot from the record, which must not be null. It starts over each time,
// so a repeated call also removes forced variants.
void JexVideoCommonOptimizedFunctionsJumpTablesInit(const JexVideoCommonProcessorRecord* record) {
  for (const Slot_& s : kSlots) {
    // Installed without a condition, so a slot never stays null or keeps an earlier choice when
    // the processor supports none of the other forms.
    s.set(s.candidates[0].func);
    // Each supported entry overwrites the one before, and an unsupported entry does not end the
    // walk. With SSE2 and SSE4.1 but no AVX2, the 16x16 temporal filter goes from C to SSE2i to
    // SSE4_1i and stays there; with SSE2 alone it stops at SSE2i.
    for (int n = 1; n < kCandidates_ && s.candidates[n].tag != nullptr; ++n)
      if (Has_(*record, s.candidates[n].need)) s.set(s.candidates[n].func);
  }
}

// Writes one line per kernel, telling build-time bindings from slots. For a slot it names the form
// held at that moment, so a forced variant shows up here too.
void JexVideoCommonOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category) {
  static const char kFile[] = "jex/video/common/jexvideocommonoptimizedfunctionsauto_";
  static const char kFunction[] = "JexVideoCommonOptimizedFunctionsJumpTablesGetInfo";
  // Leaves early because the walk below formats a line for each of a long list of kernels and
  // searches the slots by name.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, category)) return;
  JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s",
               "*** JexVideoCommonOptimizedFunctions:");
  for (const Kernel_& k : kKernels) {
    // A binding in the row means that the kernel has no slot, so its text is printed without
    // consulting the table.
    if (k.built != nullptr) {
      JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction,
                   "%s: %s (direct call) [%s]", k.name, k.built, k.list);
      continue;
    }
    const Slot_* s = FindSlot_(k.name);
    if (s == nullptr) continue;
    // Read without going through Table_(). Before the first fill this is null, no candidate
    // matches it, and the kernel's line is left out.
    AnyFunc_ held = s->get();
    for (int n = 0; n < kCandidates_ && s->candidates[n].tag != nullptr; ++n) {
      // The table holds only the function, so the tag is recovered by comparing addresses. If two
      // entries of a slot shared a function, the earlier tag would be printed.
      if (s->candidates[n].func != held) continue;
      JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction,
                   "%s: %s (function pointer)  [%s]", k.name, s->candidates[n].tag, k.list);
      break;
    }
  }
}

// Puts one named form into a kernel's slot, or with a null kernel or tag returns the whole table
// to the processor's own choice. False means that the kernel has no slot, the tag is not among its
// candidates or the processor lacks the feature; the slot then keeps its form. The choice lasts
// until the next force of that kernel or the next fill.
bool JexVideoCommonForceVariant_(const char* kernel, const char* tag) {
  JexVideoCommonProcessorRecord record = JexVideoCommonReadProcessorRecord();
  if (kernel == nullptr || tag == nullptr) {
    JexVideoCommonOptimizedFunctionsJumpTablesInit(&record);
    return true;
  }
  // Kernels bound at build time are not found here, so forcing JexCopyWxH_, for example, gives
  // false even with the tag "C".
  const Slot_* s = FindSlot_(kernel);
  if (s == nullptr) return false;
  for (int n = 0; n < kCandidates_ && s->candidates[n].tag != nullptr; ++n) {
    // Compares with the candidates' tags, not the printed variant list: for JexI420ToBGRA_ the tag
    // "SSE2i" matches, while "SSE2" appears in its list but gives false.
    if (strcmp(s->candidates[n].tag, tag) != 0) continue;
    // Tests the real processor even for a forced form, because a kernel using instructions the
    // processor lacks would crash on its first call.
    if (!Has_(record, s->candidates[n].need)) return false;
    (void)Table_();
    // The table has to be filled before this store. Otherwise a first fill coming later would
    // overwrite the forced form, and forcing JexABGRToI420_ would make the table look filled while
    // the other slots were still null.
    s->set(s->candidates[n].func);
    return true;
  }
  return false;
}

// Gives the tag of the form a call would use now, for instance "C" after that form was forced.
// Null means a null name or a kernel without a slot. The text is a literal, so the caller neither
// frees it nor has to copy it.
const char* JexVideoCommonGetVariant_(const char* kernel) {
  const Slot_* s = kernel != nullptr ? FindSlot_(kernel) : nullptr;
  if (s == nullptr) return nullptr;
  (void)Table_();
  // Read after the accessor has run, so asking before any kernel call still reports the
  // processor's choice instead of an empty slot.
  AnyFunc_ held = s->get();
  for (int n = 0; n < kCandidates_ && s->candidates[n].tag != nullptr; ++n)
    if (s->candidates[n].func == held) return s->candidates[n].tag;
  return nullptr;
}

// Names the parameters that JEX_RGBTOI420_ARGS declares, in the order the slot's function type
// expects. Several are of like kind, so a swapped pair could compile and still write to the wrong
// plane.
#define JEX_RGBTOI420_PASS_ \
  dstY, strideY, dstU, strideU, dstV, strideV, src, srcStride, width, height, flip

// The table member shares this function's name, but access through the table selects the stored
// pointer, so the call does not recurse. The other wrappers below rely on the same thing.
void JexABGRToI420_(JEX_RGBTOI420_ARGS) { Table_().JexABGRToI420_(JEX_RGBTOI420_PASS_); }
void JexARGBToI420_(JEX_RGBTOI420_ARGS) { Table_().JexARGBToI420_(JEX_RGBTOI420_PASS_); }
void JexBGRAToI420_(JEX_RGBTOI420_ARGS) { Table_().JexBGRAToI420_(JEX_RGBTOI420_PASS_); }
void JexRGBAToI420_(JEX_RGBTOI420_ARGS) { Table_().JexRGBAToI420_(JEX_RGBTOI420_PASS_); }
// This slot and the two packed-YUV ones after it have SSSE3i as their last candidate, so a
// processor with AVX2 runs that form here as well.
void JexM420ToI420_(JEX_RGBTOI420_ARGS) { Table_().JexM420ToI420_(JEX_RGBTOI420_PASS_); }
void JexUYVYToI420_(JEX_RGBTOI420_ARGS) { Table_().JexUYVYToI420_(JEX_RGBTOI420_PASS_); }
void JexYUY2ToI420_(JEX_RGBTOI420_ARGS) { Table_().JexYUY2ToI420_(JEX_RGBTOI420_PASS_); }

// Leaves out the level, which the three wrappers below declare and pass on separately after these
// arguments.
#define JEX_I420TORGB_PASS_ srcY, strideY, srcU, strideU, srcV, strideV, dst, dstStride, width, height

// The result is whatever the chosen form returns; the wrapper neither checks the arguments nor
// interprets the level.
bool JexI420ToBGRA_(JEX_I420TORGB_ARGS, int32_t level) {
  return Table_().JexI420ToBGRA_(JEX_I420TORGB_PASS_, level);
}
bool JexI420ToUYVY_(JEX_I420TORGB_ARGS, int32_t level) {
  return Table_().JexI420ToUYVY_(JEX_I420TORGB_PASS_, level);
}
bool JexI420ToYUY2_(JEX_I420TORGB_ARGS, int32_t level) {
  return Table_().JexI420ToYUY2_(JEX_I420TORGB_PASS_, level);
}

void JexJpegDequantizeAndInverseTransform_(uint8_t* out, const int16_t* coefficients,
                                           const int16_t* quant) {
  Table_().JexJpegDequantizeAndInverseTransform_(out, coefficients, quant);
}
// The slot holds a single candidate, the portable form, so the feature flags make no difference to
// this kernel. JexSharpen_ is in the same position.
void JexLpf3x3WholeFrame_(JEX_LPF3X3_ARGS) { Table_().JexLpf3x3WholeFrame_(JEX_LPF3X3_PASS); }
void JexSharpen_(JEX_SHARPEN_ARGS) { Table_().JexSharpen_(JEX_SHARPEN_PASS); }
// Unlike JexVideoCommonLpfResize4To1, which calls the portable form directly, this entry follows
// the slot and can run the SSSE3i form.
void JexLpfResizeBlk4To1Phase0_(JEX_LPF_RESIZE_ARGS) {
  Table_().JexLpfResizeBlk4To1Phase0_(JEX_LPF_RESIZE_PASS);
}
void JexResampleGeneralHorizontal_(JEX_RESAMPLE_GENERAL_ARGS) {
  Table_().JexResampleGeneralHorizontal_(JEX_RESAMPLE_GENERAL_PASS);
}
// Has a slot of its own next to the general vertical one, so forcing a variant of either leaves
// the other as it was.
void JexResampleGeneralVertical4_(JEX_RESAMPLE_GENERAL_ARGS) {
  Table_().JexResampleGeneralVertical4_(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResampleGeneralVertical_(JEX_RESAMPLE_GENERAL_ARGS) {
  Table_().JexResampleGeneralVertical_(JEX_RESAMPLE_GENERAL_PASS);
}
void JexResizeBlk16To1_(JEX_RESIZE_BLOCK_ARGS) {
  Table_().JexResizeBlk16To1_(JEX_RESIZE_BLOCK_PASS);
}
// Offers the portable form alone, unlike the 16-to-1 resize above, which moves to SSSE3i where the
// processor allows it.
void JexResizeBlk16To9_(JEX_RESIZE_BLOCK_ARGS) {
  Table_().JexResizeBlk16To9_(JEX_RESIZE_BLOCK_PASS);
}

// The angle goes to the kernel unexamined. This slot and those of the three plane operations below
// hold only a portable form, so forcing any tag but "C" on them gives false.
void JexPlanarRotation_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                        JexSizeT width, JexSizeT height, uint32_t angle) {
  Table_().JexPlanarRotation_(src, srcStride, dst, dstStride, width, height, angle);
}
void JexPlanarUV422To420_(const uint8_t* src, JexSizeT srcStride, uint8_t* dst, JexSizeT dstStride,
                          JexSizeT width, JexSizeT height) {
  Table_().JexPlanarUV422To420_(src, srcStride, dst, dstStride, width, height);
}
void JexPlanarUVDeinterlace_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                             JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                             JexSizeT pairs, JexSizeT rows) {
  Table_().JexPlanarUVDeinterlace_(src, srcStride, first, firstStride, second, secondStride, pairs,
                                   rows);
}
void JexPlanarUVDeinterlaceRotation_(const uint8_t* src, JexSizeT srcStride, uint8_t* first,
                                     JexSizeT firstStride, uint8_t* second, JexSizeT secondStride,
                                     JexSizeT pairs, JexSizeT rows, uint32_t angle) {
  Table_().JexPlanarUVDeinterlaceRotation_(src, srcStride, first, firstStride, second, secondStride,
                                           pairs, rows, angle);
}

// Each metric call pays for the fill check and an indirect call, which counts in loops over many
// blocks. Both Hadamard slots go from C straight to SSE4_1i, so a processor without SSE4.1 runs
// them portably.
uint32_t JexHad4x4_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexHad4x4_(JEX_BLOCKMETRIC_PASS); }
uint32_t JexHad8x8_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexHad8x8_(JEX_BLOCKMETRIC_PASS); }
// The five SAD sizes from here on are separate slots that can be C, SSE2i or AVX2i. Forcing one
// size does not affect the others, so a comparison across sizes has to force each by name.
uint32_t JexSad32x16_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexSad32x16_(JEX_BLOCKMETRIC_PASS); }
uint32_t JexSad32x32_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexSad32x32_(JEX_BLOCKMETRIC_PASS); }
uint32_t JexSad32x64_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexSad32x64_(JEX_BLOCKMETRIC_PASS); }
uint32_t JexSad64x32_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexSad64x32_(JEX_BLOCKMETRIC_PASS); }
uint32_t JexSad64x64_(JEX_BLOCKMETRIC_ARGS) { return Table_().JexSad64x64_(JEX_BLOCKMETRIC_PASS); }
// The only slot with four forms. It is chosen separately from the 32x16 slot, which has no SSE2i
// form: on a processor with SSE2 but not SSE4.1 this one runs SSE2i while the pair runs portably.
uint8_t JexTFilterProcessYuv420Blk16x16_(JEX_TFILTER_ARGS) {
  return Table_().JexTFilterProcessYuv420Blk16x16_(JEX_TFILTER_PASS);
}
uint16_t JexTFilterProcessYuv420Blk32x16_(JEX_TFILTER_PAIR_ARGS) {
  return Table_().JexTFilterProcessYuv420Blk32x16_(JEX_TFILTER_PAIR_PASS);
}
// Has no slot of its own and follows the one of JexTFilterProcessYuv420Blk32x16_, so forcing that
// kernel decides this one too. Forms other than AVX2 have no separate blend here and run the full
// process function instead.
uint16_t JexTFilterBlendYuv420Blk32x16_(JEX_TFILTER_PAIR_ARGS) {
  // Read once, so the comparison and the call below work on the same form.
  const JexTFilterPairFunc f = Table_().JexTFilterProcessYuv420Blk32x16_;
  // The AVX2 form's blend alone leaves out the background decision's counts.
  if (f == &JexTFilterProcessYuv420Blk32x16Avx2_)
    return JexTFilterBlendYuv420Blk32x16Avx2_(JEX_TFILTER_PAIR_PASS);
  return f(JEX_TFILTER_PAIR_PASS);
}
// Independent of the ordinary 16x16 filter's slot: forcing a form there leaves this one unchanged.
// The candidates are C and SSE4_1i, so AVX2 processors use SSE4_1i.
uint8_t JexTFilterProcessYuv420Blk16x16FastFilter_(JEX_TFILTER_FAST_ARGS) {
  return Table_().JexTFilterProcessYuv420Blk16x16FastFilter_(JEX_TFILTER_FAST_PASS);
}

#undef JEX_SLOT_
#undef JEX_C_
#undef JEX_V_
#undef JEX_RGBTOI420_PASS_
#undef JEX_I420TORGB_PASS_
