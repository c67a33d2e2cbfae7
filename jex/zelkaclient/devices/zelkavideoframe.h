// Video frames as the application sees them, and frames the client makes
// over pictures the application owns.
//
// A ZelkaVideoFrame is an API object handle over a framework frame. Its
// geometry is copied into plain fields when the wrapper is built, so the
// getters never touch the framework frame. A frame handed to a listener
// lives until the listener returns unless the application copies the
// handle; a copy keeps the pixels alive. The wrapper has no lock: only the
// user-data word changes after construction.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOFRAME_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIDEOFRAME_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/zelkaclient/devices/zelkavideoframewrap.h"
#include "zelkaapi_device.h"
#include "zelkaapi_gen.h"

// An RGBA picture of the application: width * height pixels of 4 bytes,
// rows without padding.
struct ZelkaRgbaImage {
  uint32_t width;
  uint32_t height;
  uint8_t* pixels;
};

// A frame of the format "RGBA" over the image's pixels, which it neither
// copies nor releases: they must outlive every holder of the frame. Null
// for an empty or oversized image or when memory runs out.
JexVideoFrame* ZelkaVideoFrameConstructFromRgba(JexVideoFrame* frame, const ZelkaRgbaImage* image,
                                                JexAllocator* allocator);

// One plane of a wrapped frame; all zero for a plane the frame lacks.
struct ZelkaVideoFramePlane {
  uint8_t* data;    // start of the plane's block
  uint32_t offset;  // bytes from data to the first visible sample
  uint32_t size;    // bytes of the block
  uint32_t pitch;   // bytes from row to row
  uint32_t width;   // samples per visible row
  uint32_t height;  // visible rows
};

// The record behind a video frame handle.
struct ZelkaVideoFrame {
  JexAllocator* allocator;
  void* userData;         // the application's word, null at construction
  uint8_t* data;          // the pixel buffer
  uint32_t size;          // bytes of the buffer
  uint32_t width;
  uint32_t height;
  JexString format;       // four-character format as text; empty over an application buffer
  ZelkaVideoFramePlane y;
  ZelkaVideoFramePlane cb;
  ZelkaVideoFramePlane cr;
  // ns on the monotonic clock, resp. since 1970; INT64_MAX when unknown,
  // INT64_MIN for a lent wrapper, whose getters read the frame's own
  JexTime elapsedTime;
  JexTime timestamp;
  JexVideoFrame frame;
};

// Wraps a framework frame: handle gets the only reference to a new wrapper
// that shares frame. Null (handle empty) when memory runs out.
JexSharedVoidPtr* ZelkaVideoFrameConstructFromFrame_(JexSharedVoidPtr* handle,
                                                     const JexVideoFrame* frame,
                                                     JexAllocator* allocator);
// A frame over the application's buffer laid out for the format, stamped
// with the current clocks; release(buffer, size, releaseData) runs when the
// last reference to the pixels goes. Null, with release not called and the
// buffer still the application's, for a null buffer, a zero width or
// height, a format without a plain layout, a buffer smaller than width x
// height in that format, or when memory runs out.
JexSharedVoidPtr* ZelkaVideoFrameConstructFromKnownFormatWithExternalBuffer(
    JexSharedVoidPtr* handle, int32_t format, uint8_t* buffer, uint32_t size,
    ZelkaVideoFrameReleaseCallback release, void* releaseData, uint32_t width, uint32_t height,
    JexAllocator* allocator);

// Sets the frame's "elapsedTime" and "timestamp": 0 stands for now on the
// monotonic clock, resp. the wall clock. True, or false when the properties
// cannot be stored (fields unchanged).
bool ZelkaVideoFrameSetTimeProperties(ZelkaVideoFrame* frame, JexTime elapsedTime,
                                      JexTime timestamp);

// Getters of the fields.
uint32_t ZelkaVideoFrameGetWidth(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetHeight(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetSize(const ZelkaVideoFrame* frame);
uint8_t* ZelkaVideoFrameGetData(const ZelkaVideoFrame* frame);
const JexString* ZelkaVideoFrameGetFormat(const ZelkaVideoFrame* frame);
uint8_t* ZelkaVideoFrameGetDataY(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetOffsetY(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetSizeY(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetPitchY(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetWidthY(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetHeightY(const ZelkaVideoFrame* frame);
uint8_t* ZelkaVideoFrameGetDataCb(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetOffsetCb(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetSizeCb(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetPitchCb(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetWidthCb(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetHeightCb(const ZelkaVideoFrame* frame);
uint8_t* ZelkaVideoFrameGetDataCr(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetOffsetCr(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetSizeCr(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetPitchCr(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetWidthCr(const ZelkaVideoFrame* frame);
uint32_t ZelkaVideoFrameGetHeightCr(const ZelkaVideoFrame* frame);
JexTime ZelkaVideoFrameGetElapsedTime(const ZelkaVideoFrame* frame);
JexTime ZelkaVideoFrameGetTimestamp(const ZelkaVideoFrame* frame);
void* ZelkaVideoFrameGetUserData(const ZelkaVideoFrame* frame);
void ZelkaVideoFrameSetUserData(ZelkaVideoFrame* frame, void* userData);

// The framework frame behind a wrapper (borrowed).
const JexVideoFrame* ZelkaVideoFrameGetFrame_(const ZelkaVideoFrame* frame);
// The frame behind a handle; null (logged under api) for a null or empty
// handle or another object's handle.
ZelkaVideoFrame* ZelkaVideoFrameGet(const JexSharedVoidPtr* handle, const char* api);

// The application's plane records on the heap allocator: a zeroed one, a
// copy of plane (not null), and the release of one (null: nothing).
struct ZelkaVideoPlane;
ZelkaVideoPlane* ZelkaVideoPlaneConstructDefault(void);
ZelkaVideoPlane* ZelkaVideoPlaneConstructCopy(const ZelkaVideoPlane* plane);
void ZelkaVideoPlaneDestruct(ZelkaVideoPlane* plane);

// The media-format table: ZELKA_MEDIAFORMAT value <-> four-character code
// packed little-endian. Codes not in the table give ZELKA_MEDIAFORMAT_NULL;
// values not in the table give "NULL".
int32_t ZelkaMediaFormatFromFourCC(uint32_t fourcc);
uint32_t ZelkaMediaFormatToFourCC(int32_t format);

#endif
