// The VP9 kernels' one dispatch point: the jump table, its fill from the
// processor record, the forcing hook and the catalogue.
#include "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexcpufeatures.h"
#include "jex/video/vp9/codec/common/jexvp9deblock_impl.h"
#include "jex/video/vp9/codec/common/jexvp9interpolate_impl.h"
#include "jex/video/vp9/codec/common/jexvp9intra_impl.h"
#include "jex/video/vp9/codec/common/jexvp9resize_impl.h"

// Zero-initialised, so every slot is null until the first fill, and no kernel may be called
// through it before that. The slots are plain pointers written without a lock: changing one
// affects all callers in the process, so it must not happen while kernels are running.
JexVp9CodecCommonOptimizedFunctions JexVp9CodecCommonOptimizedFunctionsJumpTable;

namespace {

// Common type for holding kernels of different signatures in one table. A pointer kept this way
// may only be compared or cast back to its own type; calling it as AnyFunc_ would be undefined
// behaviour.
typedef void (*AnyFunc_)(void);

// Instruction set that a slot's SIMD form requires.
enum Need_ { kSsse3_, kSse41_ };

// One row per jump table slot. The get and set functions hide the slot's real pointer type, so the
// fill, the lookup and the forcing hook can handle every kernel in the same way. The three forms
// are fixed; what changes at run time is only the jump table behind the accessors.
struct FunctionSlot_ {
  const char* name;
  AnyFunc_ (*get)();
  void (*set)(AnyFunc_);
  Need_ need;
  AnyFunc_ portable;
  AnyFunc_ simd;
  AnyFunc_ avx2;  // a faster form over the SIMD one where the processor has AVX2, or null
};

// The member pointer is a template argument, so each slot gets its own accessor with no
// parameters, and its address fits in the table as an ordinary function pointer.
template <typename F, F JexVp9CodecCommonOptimizedFunctions::*M>
AnyFunc_ Get_() {
  return reinterpret_cast<AnyFunc_>(JexVp9CodecCommonOptimizedFunctionsJumpTable.*M);
}
// The cast accepts any function, so f must really have the slot's type F. The rows of kSlots keep
// to this by passing only their own forms.
template <typename F, F JexVp9CodecCommonOptimizedFunctions::*M>
void SetSlot_(AnyFunc_ f) {
  JexVp9CodecCommonOptimizedFunctionsJumpTable.*M = reinterpret_cast<F>(f);
}

// The member name serves as both the accessor's target and, turned into text, the lookup name, so
// the two cannot drift apart. The casts switch off the compiler's signature check: a new row must
// name the right function type by hand, or calls through the slot are undefined. The last field
// stays null, which marks a slot without an AVX2 form.
#define JEX_SLOT_(type, name, need, portable, simd)                                                \
  {                                                                                                \
#name, Get_ < type, &JexVp9CodecCommonOptimizedFunctions::name>, SetSlot_ < type,              \
        &JexVp9CodecCommonOptimizedFunctions::name>, need, reinterpret_cast < AnyFunc_>(portable), \
        reinterpret_cast < AnyFunc_>(simd), nullptr                                                \
  }
// Fixes the need at SSSE3, the set of the SIMD form in these rows; the AVX2 requirement is tested
// separately in HasAvx2_.
#define JEX_SLOT_AVX2_(type, name, portable, simd, avx2)                              \
  {                                                                                   \
#name, Get_ < type, &JexVp9CodecCommonOptimizedFunctions::name>, SetSlot_ < type, \
        &JexVp9CodecCommonOptimizedFunctions::name>, kSsse3_,                         \
        reinterpret_cast < AnyFunc_>(portable), reinterpret_cast < AnyFunc_>(simd),   \
        reinterpret_cast < AnyFunc_>(avx2)                                            \
  }

// The slots in slot order, each with its portable and SIMD form.
const FunctionSlot_ kSlots[] = {
    JEX_SLOT_(JexVp9DeblockEdgeDual8Func, JexVp9DeblockHorizontalEdgeDual8_, kSse41_,
              JexVp9DeblockHorizontalEdgeDual8Portable_, JexVp9DeblockHorizontalEdgeDual8Sse41_),
    JEX_SLOT_(JexVp9DeblockEdgeFunc, JexVp9DeblockHorizontalEdge_, kSse41_,
              JexVp9DeblockHorizontalEdgePortable_, JexVp9DeblockHorizontalEdgeSse41_),
    JEX_SLOT_(JexVp9DeblockEdgeDual8Func, JexVp9DeblockVerticalEdgeDual8_, kSse41_,
              JexVp9DeblockVerticalEdgeDual8Portable_, JexVp9DeblockVerticalEdgeDual8Sse41_),
    JEX_SLOT_(JexVp9DeblockEdgeFunc, JexVp9DeblockVerticalEdge_, kSse41_,
              JexVp9DeblockVerticalEdgePortable_, JexVp9DeblockVerticalEdgeSse41_),
    JEX_SLOT_(JexVp9HalfPelMultiSadFunc, JexVp9InterpolateHalfPelMultiSad4x4_, kSsse3_,
              JexVp9InterpolateHalfPelMultiSad4x4Portable_,
              JexVp9InterpolateHalfPelMultiSad4x4Ssse3_),
    JEX_SLOT_(JexVp9HalfPelMultiSadFunc, JexVp9InterpolateHalfPelMultiSad8x8_, kSsse3_,
              JexVp9InterpolateHalfPelMultiSad8x8Portable_,
              JexVp9InterpolateHalfPelMultiSad8x8Ssse3_),
    JEX_SLOT_AVX2_(JexVp9InterpolateFunc, JexVp9InterpolateHorizontalAddUint8_,
                   JexVp9InterpolateHorizontalAddUint8Portable_,
                   JexVp9InterpolateHorizontalAddUint8Ssse3_,
                   JexVp9InterpolateHorizontalAddUint8Avx2_),
    JEX_SLOT_(JexVp9InterpolateWithSadFunc, JexVp9InterpolateHorizontalWithSad_, kSsse3_,
              JexVp9InterpolateHorizontalWithSadPortable_,
              JexVp9InterpolateHorizontalWithSadSsse3_),
    JEX_SLOT_AVX2_(JexVp9InterpolateFunc, JexVp9InterpolateHorizontal_,
                   JexVp9InterpolateHorizontalPortable_, JexVp9InterpolateHorizontalSsse3_,
                   JexVp9InterpolateHorizontalAvx2_),
    JEX_SLOT_AVX2_(JexVp9InterpolateFunc, JexVp9InterpolateVerticalAddUint8_,
                   JexVp9InterpolateVerticalAddUint8Portable_,
                   JexVp9InterpolateVerticalAddUint8Ssse3_, JexVp9InterpolateVerticalAddUint8Avx2_),
    JEX_SLOT_(JexVp9InterpolateWithSadFunc, JexVp9InterpolateVerticalWithSad_, kSsse3_,
              JexVp9InterpolateVerticalWithSadPortable_, JexVp9InterpolateVerticalWithSadSsse3_),
    JEX_SLOT_AVX2_(JexVp9InterpolateFunc, JexVp9InterpolateVertical_,
                   JexVp9InterpolateVerticalPortable_, JexVp9InterpolateVerticalSsse3_,
                   JexVp9InterpolateVerticalAvx2_),
    JEX_SLOT_(JexVp9IntraMultiPredSadFunc, JexVp9IntraGetMultiPredSad4x4_, kSsse3_,
              JexVp9IntraGetMultiPredSad4x4Portable_, JexVp9IntraGetMultiPredSad4x4Ssse3_),
    JEX_SLOT_(JexVp9IntraMultiPredWithSadFunc, JexVp9IntraGetMultiPredWithSad4x4_, kSsse3_,
              JexVp9IntraGetMultiPredWithSad4x4Portable_, JexVp9IntraGetMultiPredWithSad4x4Ssse3_),
    JEX_SLOT_(JexVp9IntraPredFunc, JexVp9IntraGetPredD117_, kSsse3_,
              JexVp9IntraGetPredD117Portable_, JexVp9IntraGetPredD117Ssse3_),
    JEX_SLOT_(JexVp9IntraPredFunc, JexVp9IntraGetPredD135_, kSsse3_,
              JexVp9IntraGetPredD135Portable_, JexVp9IntraGetPredD135Ssse3_),
    JEX_SLOT_(JexVp9IntraPredFunc, JexVp9IntraGetPredD153_, kSsse3_,
              JexVp9IntraGetPredD153Portable_, JexVp9IntraGetPredD153Ssse3_),
    JEX_SLOT_(JexVp9IntraPredLeftFunc, JexVp9IntraGetPredD207_, kSsse3_,
              JexVp9IntraGetPredD207Portable_, JexVp9IntraGetPredD207Ssse3_),
    JEX_SLOT_(JexVp9IntraPredAboveFunc, JexVp9IntraGetPredD45_, kSsse3_,
              JexVp9IntraGetPredD45Portable_, JexVp9IntraGetPredD45Ssse3_),
    JEX_SLOT_(JexVp9IntraPred4x4ARFunc, JexVp9IntraGetPredD45_4x4_AR_, kSsse3_,
              JexVp9IntraGetPredD45_4x4_ARPortable_, JexVp9IntraGetPredD45_4x4_ARSsse3_),
    JEX_SLOT_(JexVp9IntraPredAboveFunc, JexVp9IntraGetPredD63_, kSsse3_,
              JexVp9IntraGetPredD63Portable_, JexVp9IntraGetPredD63Ssse3_),
    JEX_SLOT_(JexVp9IntraPred4x4ARFunc, JexVp9IntraGetPredD63_4x4_AR_, kSsse3_,
              JexVp9IntraGetPredD63_4x4_ARPortable_, JexVp9IntraGetPredD63_4x4_ARSsse3_),
    JEX_SLOT_(JexVp9IntraPredFunc, JexVp9IntraGetPredDC_, kSsse3_, JexVp9IntraGetPredDCPortable_,
              JexVp9IntraGetPredDCSsse3_),
    JEX_SLOT_(JexVp9IntraPredFunc, JexVp9IntraGetPredTM_, kSsse3_, JexVp9IntraGetPredTMPortable_,
              JexVp9IntraGetPredTMSsse3_),
    JEX_SLOT_(JexVp9Resize1to2Func, JexVp9ResizeBlockHorizontal1to2_, kSsse3_,
              JexVp9ResizeBlockHorizontal1to2Portable_, JexVp9ResizeBlockHorizontal1to2Ssse3_),
    JEX_SLOT_(JexVp9Resize1to2Func, JexVp9ResizeBlockVertical1to2_, kSsse3_,
              JexVp9ResizeBlockVertical1to2Portable_, JexVp9ResizeBlockVertical1to2Ssse3_),
};

// Every kernel of the folder in byte-wise order of the names: the name, the
// form a direct-call kernel is bound to (null for a slot kernel) and the
// list of the forms it is written in.
// The form this build binds the dequantisation, transform and
// reconstruction kernels to.
#ifdef __SSE2__
const char kSse2Bound_[] = "SSE2i";
#else
// Chosen by the compiler's target macro and not by a processor test, so one binary reports the
// same form on every machine.
const char kSse2Bound_[] = "C";
#endif

// A non-null bound is printed as it stands; null sends the report to the slot with the same name
// to see which form is held. The list is only printed and takes no part in choosing a kernel.
struct Kernel_ {
  const char* name;
  const char* bound;
  const char* list;
};

// Byte-wise order puts the underscore after digits and capitals, so the Dual8 name comes before
// the plain edge name. A null entry must spell its name exactly as the slot does, or the report
// leaves it out without a message.
const Kernel_ kKernels[] = {
    {"JexVp9DeblockHorizontalEdgeDual8_", nullptr, "C Neoni SSE4_1i"},
    {"JexVp9DeblockHorizontalEdge_", nullptr, "C Neoni SSE4_1i"},
    {"JexVp9DeblockVerticalEdgeDual8_", nullptr, "C Neoni SSE4_1i"},
    {"JexVp9DeblockVerticalEdge_", nullptr, "C Neoni SSE4_1i"},
    {"JexVp9InterpolateHalfPelMultiSad4x4_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9InterpolateHalfPelMultiSad8x8_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9InterpolateHorizontalAddUint8_", nullptr, "C Neoni SSSE3i AVX2i"},
    {"JexVp9InterpolateHorizontalWithSad_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9InterpolateHorizontal_", nullptr, "C Neoni SSSE3i AVX2i"},
    {"JexVp9InterpolateVerticalAddUint8_", nullptr, "C Neoni SSSE3i AVX2i"},
    {"JexVp9InterpolateVerticalWithSad_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9InterpolateVertical_", nullptr, "C Neoni SSSE3i AVX2i"},
    {"JexVp9IntraGetMultiPredSad4x4_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetMultiPredWithSad4x4_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD117_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD135_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD153_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD207_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD45_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD45_4x4_AR_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD63_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredD63_4x4_AR_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredDC_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredH_", "C", "C"},
    {"JexVp9IntraGetPredTM_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9IntraGetPredV_", "C", "C"},
    {"JexVp9InvAdst16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdst16x1_", "C", "C"},
    {"JexVp9InvAdst1x16_", "C", "C"},
    {"JexVp9InvAdst1x8_", "C", "C"},
    {"JexVp9InvAdst4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdst8x1_", "C", "C"},
    {"JexVp9InvAdst8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstAdd16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstAdd8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDct16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDct4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDct8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDctAdd16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDctAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvAdstInvDctAdd8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDct16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDct32x32_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDct4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDct8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctAdd16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctAdd32x32_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctAdd8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdst16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdst4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdst8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdstAdd16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdstAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvDctInvAdstAdd8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuant16x16_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuant32x32_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuant4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuant8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuantDct4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuantDct8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuantDctAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvQuantDctAdd8x8_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvWht4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9InvWhtAdd4x4_", kSse2Bound_, "C Neoni SSE2i"},
    {"JexVp9ResizeBlockHorizontal1to2AddUint8_", "C", "C"},
    {"JexVp9ResizeBlockHorizontal1to2_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9ResizeBlockHorizontalAddUint8_", "C", "C"},
    {"JexVp9ResizeBlockHorizontal_", "C", "C"},
    {"JexVp9ResizeBlockVertical1to2AddUint8_", "C", "C"},
    {"JexVp9ResizeBlockVertical1to2_", nullptr, "C Neoni SSSE3i"},
    {"JexVp9ResizeBlockVerticalAddUint8_", "C", "C"},
    {"JexVp9ResizeBlockVertical_", "C", "C"},
};

// These strings are both what the report prints and what the forcing hook accepts, so changing one
// changes the accepted tags too.
const char* Tag_(Need_ need) { return need == kSse41_ ? "SSE4_1i" : "SSSE3i"; }
// Tells whether the SIMD form can run. The architecture is tested first, so on anything but x86
// the flags are not consulted and the slot keeps its portable form.
bool Has_(uint32_t kind, bool ssse3, bool sse41, Need_ need) {
  if (kind != JEX_PROCESSORARCHITECTURE_X86 && kind != JEX_PROCESSORARCHITECTURE_X86_64)
    return false;
  return need == kSse41_ ? sse41 : ssse3;
}

const char kAvx2Tag_[] = "AVX2i";

// The AVX2 forms need the SIMD form's set as well.
bool HasAvx2_(const JexProcessorInfo* info, const FunctionSlot_& s) {
  // The null test comes first, so a slot without an AVX2 form is never filled with null. A record
  // with avx2 set but ssse3 clear also gives false.
  return s.avx2 != nullptr && info->avx2 &&
         Has_(info->architecture, info->ssse3, info->sse41, s.need);
}

// Names the form a slot holds by comparing addresses, so it reports the actual state, forced
// variants included, and not what the processor would allow. Null means the slot holds none of its
// known forms, as before the first fill.
const char* HeldTag_(const FunctionSlot_& s) {
  AnyFunc_ held = s.get();
  if (held == s.portable) return "C";
  if (held == s.simd) return Tag_(s.need);
  // Without the null test, an unfilled slot that has no AVX2 form would match null against null
  // and be reported as AVX2.
  if (s.avx2 != nullptr && held == s.avx2) return kAvx2Tag_;
  return nullptr;
}

// Reads the features of the running processor instead of a caller's record. The architecture is
// passed as x86-64, so the answer rests on the feature bits alone.
bool HasHere_(Need_ need) {
  uint32_t features = JexCpuReadFeatures();
  return Has_(JEX_PROCESSORARCHITECTURE_X86_64, (features & JEX_CPU_SSSE3) != 0,
              (features & JEX_CPU_SSE41) != 0, need);
}

// Linear search by exact name, meant for reports and forcing and not for kernel calls. The name
// must not be null. Direct-call kernels such as JexVp9InvDct4x4_ have no slot and give null.
const FunctionSlot_* FindSlot_(const char* name) {
  for (const FunctionSlot_& s : kSlots)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Refills the whole table from the running processor's features, which undoes every forced
// variant.
void FillHere_() {
  JexProcessorInfo info;
  // Only the four fields set below are read by the fill; the rest of the record stays zero. If the
  // fill comes to depend on another field, it has to be set here too.
  memset(&info, 0, sizeof info);
  uint32_t features = JexCpuReadFeatures();
  info.architecture = JEX_PROCESSORARCHITECTURE_X86_64;
  info.ssse3 = (features & JEX_CPU_SSSE3) != 0;
  info.sse41 = (features & JEX_CPU_SSE41) != 0;
  info.avx2 = (features & JEX_CPU_AVX2) != 0;
  JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(&info);
}

}  // namespace

// Gives every slot the best form the record allows, by writing from the weakest to the strongest
// so that the last write wins. With SSSE3 but neither SSE4.1 nor AVX2, the deblocking slots stay
// portable while the interpolation, intra and resize slots take their SSSE3 forms. The record must
// not be null. A slot never becomes null during a refill, but it does pass through the weaker
// forms on the way.
void JexVp9CodecCommonOptimizedFunctionsJumpTablesInitialize(const JexProcessorInfo* info) {
  for (const FunctionSlot_& s : kSlots) {
    s.set(s.portable);
    if (Has_(info->architecture, info->ssse3, info->sse41, s.need)) s.set(s.simd);
    if (HasAvx2_(info, s)) s.set(s.avx2);
  }
}

// Logs one line per catalogue entry at info level, for example "JexVp9IntraGetPredH_: C (direct
// call) [C]". Slot kernels show the form held at this moment, so the report is useful only after
// the fill.
void JexVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo(JexLogCategory category) {
  static const char kFile[] = "jex/video/vp9/codec/common/jexvp9codeccommonoptimizedfunctionsauto_";
  static const char kFunction[] = "JexVp9CodecCommonOptimizedFunctionsJumpTablesGetInfo";
  // Leaves before any lookup or formatting when nobody would see the lines.
  if (!JexLogIsEnabled(JEX_LOGLEVEL_INFO, category)) return;
  JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s",
               "*** JexVp9CodecCommonOptimizedFunctions:");
  char form[160];
  for (const Kernel_& k : kKernels) {
    if (k.bound != nullptr) {
      // snprintf cuts a line that outgrows the buffer and still terminates it, so a long kernel
      // name can only shorten the report.
      snprintf(form, sizeof form, "%s: %s (direct call)", k.name, k.bound);
      JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s [%s]", form,
                   k.list);
      continue;
    }
    const FunctionSlot_* s = FindSlot_(k.name);
    if (s == nullptr) continue;
    const char* tag = HeldTag_(*s);
    if (tag == nullptr) continue;  // not filled yet
    snprintf(form, sizeof form, "%s: %s (function pointer) ", k.name, tag);
    JexLogPrintf(JEX_LOGLEVEL_INFO, category, kFile, __LINE__, kFunction, "%s [%s]", form, k.list);
  }
}

// Puts one slot on a named form, or with a null kernel returns the whole table to what the
// processor supports. False means the table is unchanged: the kernel has no slot, the tag is null
// or not one of this slot's forms, or the processor lacks the instruction set. A catalogue tag
// such as "Neoni" is refused, since no slot carries that form.
bool JexVp9CodecCommonForceVariant_(const char* kernel, const char* tag) {
  if (kernel == nullptr) {
    FillHere_();
    return true;
  }
  const FunctionSlot_* s = FindSlot_(kernel);
  if (s == nullptr || tag == nullptr) return false;
  // The portable form needs no processor test, so this tag succeeds for every slot.
  if (strcmp(tag, "C") == 0) {
    s->set(s->portable);
    return true;
  }
  if (s->avx2 != nullptr && strcmp(tag, kAvx2Tag_) == 0) {
    // Both the SIMD form's set and AVX2 must be present, the same condition as in the fill, so
    // forcing cannot select a form the fill would have ruled out.
    if (!HasHere_(s->need) || (JexCpuReadFeatures() & JEX_CPU_AVX2) == 0) return false;
    s->set(s->avx2);
    return true;
  }
  // The tag must be the slot's own: "SSE4_1i" on an interpolation slot fails even on a processor
  // that has SSE4.1.
  if (strcmp(tag, Tag_(s->need)) != 0 || !HasHere_(s->need)) return false;
  s->set(s->simd);
  return true;
}

// Returns the tag in the spelling the forcing hook takes, so a caller can note the current form
// and set it again later. Null stands for a null or unknown name, a direct-call kernel or a slot
// not yet filled. The string is static and must not be freed.
const char* JexVp9CodecCommonGetVariant_(const char* kernel) {
  const FunctionSlot_* s = kernel != nullptr ? FindSlot_(kernel) : nullptr;
  if (s == nullptr) return nullptr;
  return HeldTag_(*s);
}

#undef JEX_SLOT_
#undef JEX_SLOT_AVX2_
