// Media frame: the common base of every unit of media that travels between
// capture, processing, codecs, RTP and rendering. A frame is a block of
// bytes with the function that releases it, the media type and format of
// the bytes, and a property tree for everything else (times, codec MIME
// type, location).
//
// Frames move between threads through JexSharedPtr handles; the handle's
// last release destructs the frame and frees its record. The bytes are
// released exactly once, by the frame's destruction, through the release
// function fixed at construction. A frame is filled before it is handed on
// and only read afterwards; its property tree locks itself.
#ifndef JEX_UTILS_JEXMEDIAFRAME_H
#define JEX_UTILS_JEXMEDIAFRAME_H

#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaformat.h"

// Media types.
#define JEX_MEDIA_TYPE_AUDIO 0
#define JEX_MEDIA_TYPE_VIDEO 1
#define JEX_MEDIA_TYPE_APPLICATION 2

typedef void (*JexMediaFrameRelease)(void* data, JexSizeT size, void* context);

struct JexMediaFrame {
  uint32_t mediaType;     // JEX_MEDIA_TYPE_*
  JexMediaFormat format;  // format code of the bytes
  uint8_t* data;          // null for an empty frame
  JexSizeT size;
  JexMediaFrameRelease release;  // called once at destruction, or null
  JexProperties properties;
  void* releaseContext;     // third argument of release
  JexAllocator* allocator;  // property strings and the record behind a handle
};

struct JexMediaFrameLocation {
  double latitude;
  double longitude;
  double altitude;
};

// The empty module JexMediaCommon, which the audio-common and video-common
// modules start first; its entry for their init tables.
#define JEX_MEDIA_COMMON_INIT_ENTRY \
  { JexMediaCommonInitialize, JexMediaCommonUninitialize, "JexMediaCommon" }

extern "C" {

// Always true; the stop does nothing.
bool JexMediaCommonInitialize(void);
void JexMediaCommonUninitialize(void);

// A frame owning a copy of size bytes from dataAllocator (source copied in
// when given). Null, nothing held, on allocation failure.
JexMediaFrame* JexMediaFrameConstruct(JexMediaFrame* frame, const void* source, JexSizeT size,
                                      JexMediaFormat format, uint32_t mediaType,
                                      const JexProperties* properties, JexAllocator* dataAllocator,
                                      JexAllocator* allocator);
// A frame over the caller's bytes, released through release at destruction.
// Null when the property tree cannot be built; the bytes stay the caller's.
JexMediaFrame* JexMediaFrameConstructWithBuffer(JexMediaFrame* frame, void* data, JexSizeT size,
                                                void* releaseContext, JexMediaFrameRelease release,
                                                JexMediaFormat format, uint32_t mediaType,
                                                const JexProperties* properties,
                                                JexAllocator* allocator);
// The same over the caller's bytes, under the name the video frames use.
JexMediaFrame* JexMediaFrameConstructWithExternalBuffer(JexMediaFrame* frame, void* data,
                                                        JexSizeT size, void* releaseContext,
                                                        JexMediaFrameRelease release,
                                                        JexMediaFormat format, uint32_t mediaType,
                                                        const JexProperties* properties,
                                                        JexAllocator* allocator);
// Whether the bytes are the frame's own copy from a data allocator (which is
// then its release context).
bool JexMediaFrameHasOwnBuffer(const JexMediaFrame* frame);
void JexMediaFrameDestruct(JexMediaFrame* frame);
uint32_t JexMediaFrameGetType(const JexMediaFrame* frame);

// Handles: the frame record comes from allocator. Null, nothing held, on
// failure (with caller bytes left to the caller).
JexSharedPtr* JexMediaFrameHandleConstruct(JexSharedPtr* handle, const void* source, JexSizeT size,
                                           JexMediaFormat format, uint32_t mediaType,
                                           const JexProperties* properties,
                                           JexAllocator* allocator);
JexSharedPtr* JexMediaFrameHandleConstructWithBuffer(JexSharedPtr* handle, void* data,
                                                     JexSizeT size, void* releaseContext,
                                                     JexMediaFrameRelease release,
                                                     JexMediaFormat format, uint32_t mediaType,
                                                     const JexProperties* properties,
                                                     JexAllocator* allocator);

// Properties. Setters restore the keys they touched on failure.
bool JexMediaFrameSetTimes(JexSharedPtr* handle, JexTime elapsedTime, JexTime timestamp);
// INT64_MAX when missing or of another type.
JexTime JexMediaFrameGetElapsedTime(JexSharedPtr* handle);
JexTime JexMediaFrameGetTimestamp(JexSharedPtr* handle);
bool JexMediaFrameSetCodecMimeType(JexSharedPtr* handle, const JexString* value);
bool JexMediaFrameSetCodecMimeTypeCStr(JexSharedPtr* handle, const char* text);
// False when missing or not a string.
bool JexMediaFrameGetCodecMimeType(JexSharedPtr* handle, JexString* out);
bool JexMediaFrameSetLocation(JexSharedPtr* handle, const JexMediaFrameLocation* location);

}  // extern "C"

#endif
