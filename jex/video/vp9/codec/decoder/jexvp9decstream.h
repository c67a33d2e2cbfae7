// One VP9 stream of one spatial layer decoded frame by frame: the header
// readers, the saved probability contexts with backward adaptation, the
// eight reference slots, the segment-id map, the previous frame's vectors,
// the picture pool and the loop filter. The spatial-layer decoder drives
// one of these per layer frame; tests use it alone. One thread at a time.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECSTREAM_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECSTREAM_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9codingcontext.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9loopfilter.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/decoder/jexvp9sts.h"

#define JEX_VP9_DECSTREAM_PICTURES 12
// The largest frame decoded: 4096 samples a side, 4096 x 2304 in all.
#define JEX_VP9_DECSTREAM_MAX_SIDE 4096
#define JEX_VP9_DECSTREAM_MAX_AREA (4096u * 2304u)

typedef struct JexVp9DecStream {
  JexAllocator* allocator;
  JexVp9DecFrameHeader header;
  JexVp9DecLayerSize size;
  JexVp9FrameContext contexts[4];
  JexVp9FrameContext probabilities;
  JexVp9Counts* counts;
  JexVp9FrameBuffer* pictures[JEX_VP9_DECSTREAM_PICTURES];  // null: not built
  JexVp9FrameBuffer* slots[8];
  JexVp9FrameBuffer* shown;  // the picture to show after the last call, or null
  JexVp9FrameBuffer* decoded;  // the last picture decoded or shown again, or null
  JexVp9FrameBuffer* held[8];  // pictures the caller still uses: never taken for decoding
  JexVp9PreviousFrameInfo last;
  bool haveLast;
  bool lastWasKey;
  bool lastIntraOnly;
  // Buffers of the current size (blocks of 8x8 per superblock-aligned row).
  uint32_t builtWidth, builtHeight;
  uint32_t stride, rows;
  JexVp9BlockModeInfo* modes;
  JexVp9BlockMotion* motion[2];  // current and previous frame
  uint32_t currentMotion;
  uint8_t* above;                // entropy (3 planes), partition and segment prediction
  uint8_t* segmentIds;           // stride x rows
  bool haveSegmentIds;
  JexVp9LoopFilterInfo loopFilter;
  bool loopFilterBuilt;
} JexVp9DecStream;

extern "C" {

JexVp9DecStream* JexVp9DecStreamConstruct(JexVp9DecStream* stream, JexAllocator* allocator);
void JexVp9DecStreamDestruct(JexVp9DecStream* stream);
// Decodes a frame or a superframe. 0 with shown set to the picture to show
// (null when the data shows nothing), or the status of the first failure.
JexVp9Sts JexVp9DecStreamDecode(JexVp9DecStream* stream, const uint8_t* data, uint32_t size);
}

#endif
