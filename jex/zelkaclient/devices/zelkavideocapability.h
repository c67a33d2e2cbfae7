// The video-format vocabulary the local video sources share: the size
// ladder and frame-rate classes from which operating points are picked, the
// step that turns an operating point into the engine's source constraints
// with the sizes and rates the encoder may choose from, the resize of a
// captured frame to an encode size, and preview images as BMP data URIs.
// Plain functions without state; callable on any thread.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOCAPABILITY_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOCAPABILITY_H

#include <stdint.h>

#include "jex/client/jexresourcemanager.h"
#include "jex/devicemanager/jexvideocapability.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/common/jexvideoframetransform.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// A size with its frame interval (ns) and the value the resource manager
// returns with it (JexOperatingPoint's score). Ordered by width, then
// height, then frame rate (a shorter interval is larger).
typedef JexOperatingPoint ZelkaVideoOperatingPoint;

// True when a is smaller than b in that order.
bool ZelkaVideoOperatingPointLess(const ZelkaVideoOperatingPoint* a,
                                  const ZelkaVideoOperatingPoint* b);

// Rates in whole frames per second become their class: r below 4 stays, up
// to 10 is 7, below 23 is 15, else 30.
uint32_t ZelkaVideoCapabilityFrameRateClass(uint32_t rate);

// Snaps a size down to the ladder 320x180, 480x270, 640x360, 960x540,
// 1280x720, 1920x1080, 3840x2160 (portrait sizes swapped): the largest rung
// that fits in both edges, 320x180 for anything smaller.
void ZelkaVideoCapabilitySnapToLadder(uint32_t* width, uint32_t* height);

// One step from the current point towards the target (increase) or
// towards the floor (decrease): a smaller rung first and the rate when no
// smaller rung is left, or a higher rate first and a larger rung when the
// rate cannot rise; bigStep halves (or multiplies) instead of taking the
// next rung or class. The result has even edges.
ZelkaVideoOperatingPoint ZelkaVideoCapabilityCalculateNewOperatingPoint(
    const ZelkaVideoOperatingPoint* current, const ZelkaVideoOperatingPoint* target,
    const ZelkaVideoOperatingPoint* floor, bool decrease, bool bigStep);

// The sizes and rates between minimum and maximum at the aspect ratio,
// largest first: for each height (stepping down by a height step that grows
// with the height) one entry per frame-rate step (one with singleStep, else
// four; always four for the smallest rung) with the interval range
// [interval, j x interval]. smallest receives the smallest rung with four
// times the maximum's interval (left as given when the loop has no rung).
// False when an entry cannot be stored (the entries so far stay).
bool ZelkaVideoCapabilityGenerateCapabilities(JexVector<JexVideoSourceCapability>* list,
                                              uint32_t minWidth, uint32_t minHeight,
                                              const ZelkaVideoOperatingPoint* maximum,
                                              uint32_t aspectWidth, uint32_t aspectHeight,
                                              bool singleStep,
                                              ZelkaVideoOperatingPoint* smallest);

// Fills an engine source constraints record for a source that may send
// anything from minimum to maximum at the aspect ratio: the capability
// list, the interval bounds, the size bounds (both fitted to the aspect
// ratio, and to the capture size when given and smaller), the source class
// value (as its preference), the number of layers, and the forced encoder
// update when forceUpdate. False when memory runs out (record as it was
// apart from fields already stored).
bool ZelkaVideoCapabilityCreateMaxConstraints(JexVideoSourceConstraints* record,
                                              const ZelkaVideoOperatingPoint* minimum,
                                              const ZelkaVideoOperatingPoint* maximum,
                                              const uint32_t* captureSize,
                                              uint32_t aspectWidth, uint32_t aspectHeight,
                                              uint32_t sourceClass, uint32_t layers,
                                              bool singleStep, bool forceUpdate);

// The crop, scale, rotation and mirror that resize a frame of
// sourceWidth x sourceHeight turned by rotation degrees to width x height:
// with preserveAspect the largest picture of the source's aspect inside the
// target, else the source cropped about its centre to the target's aspect.
// Edges are even. False for a zero size.
bool ZelkaVideoFrameResizeTransform_(JexVideoFrameTransform* t, uint32_t sourceWidth,
                                     uint32_t sourceHeight, int32_t rotation, bool mirror,
                                     uint32_t width, uint32_t height, bool preserveAspect);
// Resizes source to width x height in the format into output, upright and
// unmirrored. False (logged) on failure, output empty.
bool ZelkaVideoFrameResizeFrame(const JexVideoFrame* source, JexVideoFrame* output,
                                uint32_t width, uint32_t height, JexMediaFormat format,
                                bool preserveAspect, JexAllocator* bufferAllocator,
                                JexAllocator* allocator);

// The API record of a capturer's capability, one to one: its size and, per
// range, the interval bounds as a time range (shortest first), the step and
// the format codes. out is a constructed record whose ranges are replaced.
// False when memory runs out (out then has no ranges).
bool ZelkaVideoCapabilityFromCapturer(ZelkaVideoCapability* out, const JexVideoCapability* in);
// A capturer's capability list as API records appended to list (built with
// its allocator). False when memory runs out (list as it was).
bool ZelkaVideoCapabilityListFromCapturer(JexVector<ZelkaVideoCapability>* list,
                                          const JexVideoCapability* capabilities,
                                          JexSizeT count);
// Appends a copy of item; false (list as it was) when it cannot be made.
bool ZelkaVideoCapabilityListAppend(JexVector<ZelkaVideoCapability>* list,
                                    const ZelkaVideoCapability* item);
// Destructs every record of a list from ZelkaVideoCapabilityListFromCapturer
// and releases its storage.
void ZelkaVideoCapabilityListDestruct(JexVector<ZelkaVideoCapability>* list);

// The application's capability lists. Allocate: an empty list built with
// the heap allocator, null when memory runs out; Deallocate: the list and
// its records released (null: nothing). AppendArray appends copies of the
// count records; false (logged under api) for a null list or array, a
// negative count, a null record or a copy that cannot be made, the records
// before it kept. Array: a new array of pointers to the list's records
// (count set; released with the element array's free), null (logged under
// api) for a null list or count or when memory runs out.
JexVector<ZelkaVideoCapability>* ZelkaVideoCapabilityListAllocate(void);
void ZelkaVideoCapabilityListDeallocate(JexVector<ZelkaVideoCapability>* list);
bool ZelkaVideoCapabilityListAppendArray(JexVector<ZelkaVideoCapability>* list,
                                         const ZelkaVideoCapability** array, int32_t count,
                                         const char* api);
const ZelkaVideoCapability** ZelkaVideoCapabilityListArray(
    const JexVector<ZelkaVideoCapability>* list, JexSizeT* count, const char* api);

// The frame as "data:image/bmp;base64,..." of a 32-bit top-down BMP. False
// for an empty frame or when memory runs out (output as it was).
bool ZelkaVideoFrameToBase64(const JexVideoFrame* frame, JexString* output,
                             JexAllocator* allocator);

#endif
