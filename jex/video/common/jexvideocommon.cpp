// The video common modules and the video path's shared small operations.
#include "jex/video/common/jexvideocommon.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/utils/jexutils.h"
#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexresample_impl.h"
#include "jex/video/common/jexvideocommonoptimizedfunctions.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// Starts and stops the two video modules and holds the small helpers the video path shares. A
// public start walks a counted table whose last row is the module's own entry, the function with
// the trailing underscore; that entry registers log categories and, for the common module, fills
// the kernel jump table. The aligned allocator is a pair: allocation writes a distance in front of
// each block and deallocation reads it back to find the parent's block. The identifier lists are
// plain byte records, and lookups in a set first pick a list through one bounds check and then use
// the single-list lookups.
constexpr JexLogCategory kUnregistered = (JexLogCategory)-1;

JexLogCategory g_videoCommonCategory = kUnregistered;
JexLogCategory g_videoBufferCategory = kUnregistered;
JexLogCategory g_videoCodecCommonCategory = kUnregistered;
// One start count per module, handed to the table walker, so the two modules start and stop
// independently of each other.
int32_t g_videoCommonCount = 0;
int32_t g_videoCodecCommonCount = 0;

// The row order matters: the last entry registers log categories, so the log's row has to stand
// before it.
const JexInitTableEntry kVideoCommonTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexLogInitialize, &JexLogUninitialize, "JexLog"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexMediaCommonInitialize, &JexMediaCommonUninitialize, "JexMediaCommon"},
    {&JexVideoCommonInitialize_, &JexVideoCommonUninitialize_, "JexVideoCommon"},
};

// Nothing in this table fills the kernel jump table. After a codec-only start the first call
// through a kernel slot fills it.
const JexInitTableEntry kVideoCodecCommonTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexLogInitialize, &JexLogUninitialize, "JexLog"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexVideoCodecCommonInitialize_, &JexVideoCodecCommonUninitialize_, "JexVideoCodecCommon"},
};

// Registers only while the index still holds kUnregistered, so running an entry again without a
// stop between keeps the first index.
void Register_(JexLogCategory* index, const char* name, const char* description,
               const char* groups) {
  if (*index == kUnregistered) *index = JexLogRegisterCategoryWithGroups(name, description, groups);
}

}  // namespace

bool JexVideoCommonInitialize(void) {
  return JexInitTableInitializeCounted(kVideoCommonTable,
                                       sizeof(kVideoCommonTable) / sizeof(kVideoCommonTable[0]),
                                       &g_videoCommonCount);
}

void JexVideoCommonUninitialize(void) {
  JexInitTableUninitializeCounted(kVideoCommonTable,
                                  sizeof(kVideoCommonTable) / sizeof(kVideoCommonTable[0]),
                                  &g_videoCommonCount);
}

bool JexVideoCommonInitialize_(void) {
  Register_(&g_videoCommonCategory, "JexVideoCommon", "VideoCommon related log", "Codec,Video");
  Register_(&g_videoBufferCategory, "JexVideoBuffer", "Video buffer related log", "Video");
  // Filling the jump table during the start means that later kernel calls find it ready and skip
  // their own fill.
  JexVideoCommonProcessorRecord record = JexVideoCommonReadProcessorRecord();
  JexVideoCommonOptimizedFunctionsJumpTablesInit(&record);
  return true;
}

// Puts the indices back so that Register_ registers afresh on the next start. The jump table stays
// filled.
void JexVideoCommonUninitialize_(void) {
  g_videoCommonCategory = kUnregistered;
  g_videoBufferCategory = kUnregistered;
}

bool JexVideoCodecCommonInitialize(void) {
  return JexInitTableInitializeCounted(
      kVideoCodecCommonTable, sizeof(kVideoCodecCommonTable) / sizeof(kVideoCodecCommonTable[0]),
      &g_videoCodecCommonCount);
}

void JexVideoCodecCommonUninitialize(void) {
  JexInitTableUninitializeCounted(
      kVideoCodecCommonTable, sizeof(kVideoCodecCommonTable) / sizeof(kVideoCodecCommonTable[0]),
      &g_videoCodecCommonCount);
}

bool JexVideoCodecCommonInitialize_(void) {
  Register_(&g_videoCodecCommonCategory, "JexVideoCodecCommon", "Video codec common related log",
            "Codec,Video");
  return true;
}

void JexVideoCodecCommonUninitialize_(void) { g_videoCodecCommonCategory = kUnregistered; }

JexLogCategory JexVideoCommonGetLogCategory(void) { return g_videoCommonCategory; }
JexLogCategory JexVideoBufferGetLogCategory(void) { return g_videoBufferCategory; }
JexLogCategory JexVideoCodecCommonGetLogCategory(void) { return g_videoCodecCommonCategory; }

JexString* JexVideoCommonAppendVersion(JexString* s) {
  uint32_t v = JexUtilsGetVersion();
  return JexStringAppendFormatted(s, "%d.%d.%d.%d", (int)(v >> 24), (int)((v >> 16) & 0xff),
                                  (int)((v >> 8) & 0xff), (int)(v & 0xff));
}

JexString* JexVideoCommonAppendBuildInfo(JexString* s) {
#ifdef NDEBUG
  const char* build = "Release";
#else
  const char* build = "Debug";
#endif
  // The bracket opened here is closed by the first character of the format below. A failure
  // returns null without taking back what was already appended.
  if (JexStringAppendCStr(s, "[") == nullptr || JexVideoCommonAppendVersion(s) == nullptr)
    return nullptr;
  // The date and time are those of compiling this source file, not of linking the library.
  return JexStringAppendFormatted(s, "][Linux][GCC %d][%d bit][%s][%s %s]", __GNUC__,
                                  (int)(sizeof(void*) * 8), build, __DATE__, __TIME__);
}

JexAlignedAllocator* JexAlignedAllocatorConstruct(JexAlignedAllocator* a, uint32_t alignment,
                                                  JexAllocator* parent) {
  a->base.allocate = &JexAlignedAllocatorAllocate_;
  a->base.deallocate = &JexAlignedAllocatorDeallocate_;
  a->base.maximumSize = (JexSizeT)-1;
  a->base.context = nullptr;
  a->parent = parent;
  uint32_t low = alignment & 0xff;
  // Example: 64 stays 64, while 256 has a low byte of 0 and becomes 16.
  a->alignment = (uint8_t)(low == 0 ? 16 : low);
  return a;
}

// With the parent gone, a later allocation returns null. Give blocks back before this call, since
// deallocation needs the parent.
void JexAlignedAllocatorDestruct(JexAlignedAllocator* a) {
  a->parent = nullptr;
  a->alignment = 108;  // marks a destroyed allocator
}

void* JexAlignedAllocatorAllocate_(JexAllocator* self, JexSizeT size) {
  JexAlignedAllocator* a = (JexAlignedAllocator*)self;
  JexSizeT extra = (JexSizeT)a->alignment + 8;
  // Refuses sizes for which adding the extra bytes would wrap round and ask the parent for too
  // small a block.
  if (a->parent == nullptr || size > (JexSizeT)-1 - extra) return nullptr;
  uint8_t* p = (uint8_t*)JexAllocatorAllocate(a->parent, size + extra);
  if (p == nullptr) return nullptr;
  // Steps past the 8 bytes for the distance and on to the next multiple. With alignment 16 and p =
  // 0x1004, extra is 24 and 0x100c % 16 is 12, so the result is 0x1004 + 12 = 0x1010. The step is
  // at least 9 and at most extra, so both the distance and the block fit.
  uint8_t* result = p + extra - (((uintptr_t)p + 8) % a->alignment);
  uint64_t distance = (uint64_t)(result - p);
  // Copied bytewise because an alignment below 8 can leave this address unsuitable for a direct
  // 64-bit store.
  memcpy(result - 8, &distance, 8);
  return result;
}

// The size must be the one given at allocation: adding the alignment and 8 again rebuilds the size
// the parent was asked for.
void JexAlignedAllocatorDeallocate_(JexAllocator* self, void* block, JexSizeT size) {
  if (block == nullptr) return;
  JexAlignedAllocator* a = (JexAlignedAllocator*)self;
  uint64_t distance;
  memcpy(&distance, (uint8_t*)block - 8, 8);
  JexAllocatorDeallocate(a->parent, (uint8_t*)block - distance, size + a->alignment + 8);
}

void JexVideoCommonCopyPlane(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                             JexSizeT dstStride, JexSizeT width, JexSizeT height) {
  JexCopyWxH_(src, srcStride, dst, dstStride, width, height);
}

void JexVideoCommonLpfResize4To1(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                 JexSizeT dstStride, JexSizeT width, JexSizeT height) {
  // Calls the portable kernel directly instead of its slot, so the processor and a forced variant
  // do not change the output.
  JexLpfResizeBlk4To1Phase0Portable_(src, srcStride, dst, dstStride, width, height, 0, 0);
}

uint32_t JexVideoQualityFromQpVp8_(uint32_t) { return 0; }
uint32_t JexVideoQualityFromQpVp9_(uint32_t) { return 0; }
uint32_t JexVideoQualityFromQpDefault_(void) { return 0; }

uint32_t JexVideoQualityFromQp(uint32_t qp) {
  if (qp < 18) return 4;
  if (qp <= 22) return 3;
  if (qp <= 32) return 2;
  return 1;
}

// The default list is not empty: with the count at 1 and zeroed ids it holds the single id 0, and
// both flags are set.
JexVideoLayerList* JexVideoLayerListConstructDefault(JexVideoLayerList* l) {
  if (l == nullptr) return nullptr;
  memset(l, 0, sizeof(*l));
  l->count = 1;
  l->flagA = 1;
  l->flagB = 1;
  return l;
}

JexVideoLayerList* JexVideoLayerListConstructCopy(JexVideoLayerList* l,
                                                  const JexVideoLayerList* other) {
  if (l != nullptr && other != nullptr) *l = *other;
  return l;
}

JexVideoLayerList* JexVideoLayerListAssign(JexVideoLayerList* l, const JexVideoLayerList* other) {
  return JexVideoLayerListConstructCopy(l, other);
}

void JexVideoLayerListDestruct(JexVideoLayerList*) {}

uint8_t JexVideoLayerListGetCount(const JexVideoLayerList* l) {
  return l != nullptr ? l->count : 0;
}
uint8_t JexVideoLayerListGetFlagA(const JexVideoLayerList* l) {
  return l != nullptr ? l->flagA : 0;
}
uint8_t JexVideoLayerListGetFlagB(const JexVideoLayerList* l) {
  return l != nullptr ? l->flagB : 0;
}

// Gives the position of the first match, so a duplicate id further on is never reported. A count
// byte of 200 reads as -56 and the loop does not run.
uint8_t JexVideoLayerListFind(const JexVideoLayerList* l, uint8_t id) {
  if (l == nullptr) return 255;
  for (int i = 0; i < (int8_t)l->count; ++i)
    if (l->ids[i] == id) return (uint8_t)i;
  return 255;
}

// A stored id of 255 looks the same to the caller as a missing one.
uint8_t JexVideoLayerListGet(const JexVideoLayerList* l, int32_t index) {
  if (l == nullptr || index < 0 || index >= (int8_t)l->count) return 255;
  return l->ids[index];
}

JexVideoLayerListSet* JexVideoLayerListSetConstructDefault(JexVideoLayerListSet* s) {
  if (s == nullptr) return nullptr;
  s->count = 8;
  for (JexVideoLayerList& l : s->lists) JexVideoLayerListConstructDefault(&l);
  return s;
}

JexVideoLayerListSet* JexVideoLayerListSetConstructCopy(JexVideoLayerListSet* s,
                                                        const JexVideoLayerListSet* other) {
  if (s != nullptr && other != nullptr) *s = *other;
  return s;
}

JexVideoLayerListSet* JexVideoLayerListSetAssign(JexVideoLayerListSet* s,
                                                 const JexVideoLayerListSet* other) {
  return JexVideoLayerListSetConstructCopy(s, other);
}

void JexVideoLayerListSetDestruct(JexVideoLayerListSet*) {}

uint8_t JexVideoLayerListSetGetCount(const JexVideoLayerListSet* s) {
  return s != nullptr ? s->count : 0;
}

namespace {
// The list at index i, or null; a count above 8 reaches no further than the
// eight lists there are.
const JexVideoLayerList* ListAt_(const JexVideoLayerListSet* s, int32_t i) {
  // A count of 200 reads as -56 and rejects each index; a count from 9 to 127 passes that test,
  // and the last check then keeps the access inside the array.
  if (s == nullptr || i < 0 || i >= (int8_t)s->count || i >= 8) return nullptr;
  return &s->lists[i];
}
}  // namespace

// Gives the list's count byte as stored, without the signed reading that the lookups apply.
uint8_t JexVideoLayerListSetGetListCount(const JexVideoLayerListSet* s, int32_t list) {
  const JexVideoLayerList* l = ListAt_(s, list);
  return l != nullptr ? l->count : 0;
}

uint8_t JexVideoLayerListSetFind(const JexVideoLayerListSet* s, int32_t list, uint8_t id) {
  const JexVideoLayerList* l = ListAt_(s, list);
  return l != nullptr ? JexVideoLayerListFind(l, id) : 255;
}

uint8_t JexVideoLayerListSetGet(const JexVideoLayerListSet* s, int32_t list, int32_t index) {
  const JexVideoLayerList* l = ListAt_(s, list);
  return l != nullptr ? JexVideoLayerListGet(l, index) : 255;
}
