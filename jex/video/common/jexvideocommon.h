// The video common and video codec common modules (start, stop and log
// categories) and the small operations the video path shares: the build
// description, an allocator with aligned blocks, a plane copy, the quality
// hooks of the codec plug-ins and two identifier-list records.
#ifndef JEX_VIDEO_COMMON_JEXVIDEOCOMMON_H
#define JEX_VIDEO_COMMON_JEXVIDEOCOMMON_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexstring.h"

// Counted starts and stops. JexVideoCommon runs {"JexUtils", "JexLog",
// "JexOs", "JexXml", "JexMediaCommon", "JexVideoCommon"}; its own entry
// registers the "JexVideoCommon" and "JexVideoBuffer" categories and fills
// the kernel jump table from this processor. JexVideoCodecCommon runs
// {"JexUtils", "JexLog", "JexOs", "JexVideoCodecCommon"} and registers
// "JexVideoCodecCommon". Starts and stops must not run concurrently.
bool JexVideoCommonInitialize(void);
void JexVideoCommonUninitialize(void);
bool JexVideoCommonInitialize_(void);
void JexVideoCommonUninitialize_(void);
bool JexVideoCodecCommonInitialize(void);
void JexVideoCodecCommonUninitialize(void);
bool JexVideoCodecCommonInitialize_(void);
void JexVideoCodecCommonUninitialize_(void);
// The categories; -1 while their module is stopped.
JexLogCategory JexVideoCommonGetLogCategory(void);
JexLogCategory JexVideoBufferGetLogCategory(void);
JexLogCategory JexVideoCodecCommonGetLogCategory(void);

// "%d.%d.%d.%d" of the library version, most significant byte first.
JexString* JexVideoCommonAppendVersion(JexString* s);
// "[<version>][<system>][<compiler> <major>][64 bit][<build type>][<date> <time>]".
JexString* JexVideoCommonAppendBuildInfo(JexString* s);

// An allocator whose blocks start at a multiple of the alignment, taken
// from a parent allocator. The 8 bytes before a block hold its distance from
// the start of the parent's block.
typedef struct JexAlignedAllocator {
  JexAllocator base;  // first: the record handed to users
  JexAllocator* parent;
  uint8_t alignment;  // a power of two
} JexAlignedAllocator;
// Only the low 8 bits of the alignment count; 0 there means 16.
JexAlignedAllocator* JexAlignedAllocatorConstruct(JexAlignedAllocator* a, uint32_t alignment,
                                                  JexAllocator* parent);
void JexAlignedAllocatorDestruct(JexAlignedAllocator* a);
void* JexAlignedAllocatorAllocate_(JexAllocator* self, JexSizeT size);
void JexAlignedAllocatorDeallocate_(JexAllocator* self, void* block, JexSizeT size);

// Copies width bytes of each of height rows.
void JexVideoCommonCopyPlane(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                             JexSizeT dstStride, JexSizeT width, JexSizeT height);

// Halves a plane with the co-sited (1 4 6 4 1) low-pass, always in the
// portable form, reading nothing outside the source rectangle; width and
// height are the destination's.
void JexVideoCommonLpfResize4To1(const uint8_t* src, JexSizeT srcStride, uint8_t* dst,
                                 JexSizeT dstStride, JexSizeT width, JexSizeT height);

// The quality the codec plug-ins attach to a decoded frame for its QP (none
// yet: 0), and the coarse quality class of a QP: 4 below 18, 3 up to 22, 2
// up to 32, else 1.
uint32_t JexVideoQualityFromQpVp8_(uint32_t qp);
uint32_t JexVideoQualityFromQpVp9_(uint32_t qp);
uint32_t JexVideoQualityFromQpDefault_(void);
uint32_t JexVideoQualityFromQp(uint32_t qp);

// Identifier lists: up to 128 ids with two flags, and sets of eight lists.
// Counts are read as signed: above 127 a list is empty. Lookups give 255 for
// anything missing or out of range.
typedef struct JexVideoLayerList {
  uint8_t count;
  uint8_t ids[128];
  uint8_t flagA;
  uint8_t flagB;
} JexVideoLayerList;
typedef struct JexVideoLayerListSet {
  uint8_t count;
  JexVideoLayerList lists[8];
} JexVideoLayerListSet;
// Bytes only: no padding.
static_assert(sizeof(JexVideoLayerList) == 131, "packed list");
static_assert(sizeof(JexVideoLayerListSet) == 1 + 8 * 131, "packed set");

JexVideoLayerList* JexVideoLayerListConstructDefault(JexVideoLayerList* l);
JexVideoLayerList* JexVideoLayerListConstructCopy(JexVideoLayerList* l,
                                                  const JexVideoLayerList* other);
JexVideoLayerList* JexVideoLayerListAssign(JexVideoLayerList* l, const JexVideoLayerList* other);
void JexVideoLayerListDestruct(JexVideoLayerList* l);
uint8_t JexVideoLayerListGetCount(const JexVideoLayerList* l);
uint8_t JexVideoLayerListGetFlagA(const JexVideoLayerList* l);
uint8_t JexVideoLayerListGetFlagB(const JexVideoLayerList* l);
uint8_t JexVideoLayerListFind(const JexVideoLayerList* l, uint8_t id);
uint8_t JexVideoLayerListGet(const JexVideoLayerList* l, int32_t index);

JexVideoLayerListSet* JexVideoLayerListSetConstructDefault(JexVideoLayerListSet* s);
JexVideoLayerListSet* JexVideoLayerListSetConstructCopy(JexVideoLayerListSet* s,
                                                        const JexVideoLayerListSet* other);
JexVideoLayerListSet* JexVideoLayerListSetAssign(JexVideoLayerListSet* s,
                                                 const JexVideoLayerListSet* other);
void JexVideoLayerListSetDestruct(JexVideoLayerListSet* s);
uint8_t JexVideoLayerListSetGetCount(const JexVideoLayerListSet* s);
uint8_t JexVideoLayerListSetGetListCount(const JexVideoLayerListSet* s, int32_t list);
uint8_t JexVideoLayerListSetFind(const JexVideoLayerListSet* s, int32_t list, uint8_t id);
uint8_t JexVideoLayerListSetGet(const JexVideoLayerListSet* s, int32_t list, int32_t index);

#endif  // JEX_VIDEO_COMMON_JEXVIDEOCOMMON_H
