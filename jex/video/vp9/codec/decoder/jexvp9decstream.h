// One VP9 stream decoded frame by frame into spatial-layer records: the
// header readers, the saved probability contexts with backward adaptation,
// the eight reference slots shared by every layer, the orphan list of
// pictures whose layer changed size while a slot still held them, the
// segment-id map, the previous frame's vectors and the loop filter.
//
// Each layer record (JexVp9DecSLyrData) owns its picture pool, block arrays,
// above contexts and loop-filter words, built for its current frame size by
// JexVp9DecSLyrDataConstruct. The stream decodes into the record `layer`
// points at; the spatial-layer decoder points it at the layer of each call,
// and a stream used alone decodes into its own record. A picture is in use
// from the moment a frame takes it until it leaves its last reference slot
// (at once when the frame refreshes none or fails) or a reset gives it
// back. One thread at a time.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECSTREAM_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECSTREAM_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9framebufferpool.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"

// The largest frame decoded: 4096 samples a side, 4096 x 2304 in all.
#define JEX_VP9_DECSTREAM_MAX_SIDE 4096
#define JEX_VP9_DECSTREAM_MAX_AREA (4096u * 2304u)
// Pictures a layer's pool starts with.
#define JEX_VP9_DECSLYR_PICTURES 3

// One spatial layer: its geometry, picture pool, block arrays and current
// picture.
typedef struct JexVp9DecSLyrData {
  JexAllocator* allocator;         // pixel storage of the pictures
  JexAllocator* workAllocator;     // picture records
  JexAllocator* alignedAllocator;  // block arrays and contexts
  JexVp9DecLayerSize size;         // frame and render size, block geometry of the last header
  uint32_t width, height;              // frame size of the last frame decoded
  uint32_t renderWidth, renderHeight;  // display size
  // Buffers, built for builtWidth x builtHeight (both 0: none).
  uint32_t builtWidth, builtHeight;
  uint32_t stride, rows;  // 8x8 blocks: Sb64Cols x 8 per row, Sb64Rows x 8 rows
  JexVp9FrameBufferPool pool;
  JexVp9BlockModeInfo* modes;
  JexVp9BlockMotion* motion[2];  // alternate frames write the other one
  uint32_t currentMotion;        // the array of the current picture
  uint8_t* above;                // entropy (3 planes), partition and segment prediction
  JexVp9LoopFilterInfo loopFilter;
  bool built;
  JexVp9FrameBuffer* current;      // decoded, shown-existing or concealed; null when none
  JexVp9FrameBuffer* concealment;  // the picture the last concealment left in the pool
  uint32_t temporalLayer;
  uint32_t spatialLayer;
  uint32_t speedMode;
  uint8_t concealed;
  uint8_t filterLevel;
  struct JexVp9DecSLyrData* lower;
  struct JexVp9DecSLyrData* upper;
} JexVp9DecSLyrData;

typedef struct JexVp9DecStream {
  JexAllocator* allocator;
  JexVp9DecFrameHeader header;
  JexVp9FrameContext contexts[4];
  JexVp9FrameContext probabilities;
  JexVp9Counts* counts;
  void* tileScratch;  // the tile walk's working record, kept from frame to frame
  JexVp9FrameBuffer* slots[8];
  JexVp9FrameBuffer* orphans[8];  // pictures of released pools still in a slot
  uint32_t orphanCount;
  JexVp9FrameBuffer* references[3];  // the reference list of the last frame handled
  JexVp9FrameBuffer* shown;    // the picture to show after the last call, or null
  JexVp9FrameBuffer* decoded;  // the last picture decoded or shown again, or null
  JexVp9PreviousFrameInfo last;
  bool haveLast;
  bool lastWasKey;
  bool lastIntraOnly;
  // The segment-id map of earlier frames, shared by every layer.
  uint8_t* segmentIds;
  uint32_t segmentStride, segmentRows;
  const JexVp9BlockMotion* motionSource;  // the last decoded frame's vectors, or null
  uint32_t motionSourceStride;
  JexVp9DecSLyrData* layer;  // the layer decoded into
  JexVp9DecSLyrData ownLayer;
  // Set by the caller before each call: the picture's timestamp, temporal
  // layer and the fast mode. In fast mode a frame of a temporal layer above
  // 0 that refreshes no reference slot gets the reduced luma-only
  // deblocking; every frame some later frame may predict from is filtered
  // fully.
  uint32_t timestamp;
  uint32_t temporalLayer;
  uint32_t speedMode;
  bool reducedDeblocking;  // the last frame decoded was filtered reduced
} JexVp9DecStream;

extern "C" {

// (Re)builds the layer's buffers for layer->size's frame size: a pool of
// three pictures, the block arrays, the above contexts and the loop-filter
// words. Buffers the layer still has are freed first (the caller has moved
// pictures a slot holds away with JexVp9DecSLyrDataRelease). Null, the
// layer left without buffers, on failure.
JexVp9DecSLyrData* JexVp9DecSLyrDataConstruct(JexVp9DecSLyrData* layer, JexAllocator* allocator,
                                              JexAllocator* workAllocator,
                                              JexAllocator* alignedAllocator);
// Releases the layer's buffers; pictures in `slots` go to the orphan list.
void JexVp9DecSLyrDataRelease(JexVp9DecSLyrData* layer, JexVp9FrameBuffer** slots,
                              JexVp9FrameBuffer** orphans, uint32_t* orphanCount);

JexVp9DecStream* JexVp9DecStreamConstruct(JexVp9DecStream* stream, JexAllocator* allocator);
void JexVp9DecStreamDestruct(JexVp9DecStream* stream);
// Decodes a frame or a superframe into stream->layer. 0 with shown set to
// the picture to show (null when the data shows nothing), or the status of
// the first failure, whose picture is back in the pool. A frame shown again
// has display flag 1, also when it was shown before and an earlier output
// still holds it.
JexVp9Sts JexVp9DecStreamDecode(JexVp9DecStream* stream, const uint8_t* data, uint32_t size);
}

#endif
