// The first part of every audio and video frame object: what the frame holds,
// where its bytes are and who gives them back.
//
// A media frame owns its property tree and, through its release callback,
// its data buffer. An own buffer comes from a buffer allocator, which is kept
// as the owner and gives the buffer back; an external buffer is released by
// the callback its maker supplied, or never when there is none. The record
// has no lock: it is written by its maker and then only read.
#ifndef JEX_UTILS_JEXMEDIAFRAME_H
#define JEX_UTILS_JEXMEDIAFRAME_H

#include "jex/os/jexproperties.h"
#include "jex/utils/jexmediaformat.h"

// Gives a buffer back; owner is the context stored with it.
typedef void (*JexMediaFrameReleaseFunc)(void* data, JexSizeT size, void* owner);

struct JexMediaFrame {
  int32_t mediaType;               // JEX_MEDIATYPE_Audio (0) or JEX_MEDIATYPE_Video (1)
  JexMediaFormat format;           // four-character code, first character in the low byte
  uint8_t* data;                   // the buffer, or null
  JexSizeT size;                   // bytes of the buffer
  JexMediaFrameReleaseFunc release;  // called once at destruction, or null
  JexProperties properties;        // the frame's properties
  void* owner;                     // handed to release; the buffer allocator of an own buffer
  JexAllocator* allocator;         // builds the properties
};

// An own buffer of size bytes from bufferAllocator (none and no release
// callback when size is 0); properties copied from the given tree, or an
// empty tree from allocator. Null, with nothing left allocated, on failure.
JexMediaFrame* JexMediaFrameConstructWithOwnBuffer(JexMediaFrame* m, int32_t mediaType,
                                                   JexMediaFormat format, JexSizeT size,
                                                   const JexProperties* properties,
                                                   JexAllocator* bufferAllocator,
                                                   JexAllocator* allocator);
// Over a caller buffer, kept with its owner and release callback as given.
// Null on failure; the buffer is then not released.
JexMediaFrame* JexMediaFrameConstructWithExternalBuffer(JexMediaFrame* m, int32_t mediaType,
                                                        JexMediaFormat format, void* data,
                                                        JexSizeT size, void* owner,
                                                        JexMediaFrameReleaseFunc release,
                                                        const JexProperties* properties,
                                                        JexAllocator* allocator);
// Releases the buffer (when a callback is set), then destroys the properties.
void JexMediaFrameDestruct(JexMediaFrame* m);
inline int32_t JexMediaFrameGetType(const JexMediaFrame* m) { return m->mediaType; }
// Whether the buffer is an own buffer, so that its owner is its allocator.
bool JexMediaFrameHasOwnBuffer(const JexMediaFrame* m);

#endif
