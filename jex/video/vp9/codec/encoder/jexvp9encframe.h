// The frame-level steps of the VP9 encoder that come after a layer frame
// is coded: which reference slots now hold its picture, what the next
// frame knows of it, and the probabilities a frame context refresh would
// carry over. All run on the thread that encodes, after the workers are
// joined.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFRAME_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCFRAME_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"
#include "jex/video/vp9/codec/common/jexvp9frameheader.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

#define JEX_VP9_REFERENCE_SLOTS 8

// What a layer's next frame knows of the one before it.
typedef struct JexVp9ReferenceState {
  uint8_t frameType;  // 0 key frame, 1 other
  uint8_t showFrame;
  uint8_t intraOnly;
  uint32_t width, height;
} JexVp9ReferenceState;

extern "C" {

// Points every slot whose bit is set in refreshMask at picture; a picture
// that thereby leaves the last slot holding it is reset (its borders no
// longer count as extended). With a mask of 0 the picture itself is reset:
// nothing will predict from it. Slots are null when empty.
void JexVp9UpdateReferenceSlots(JexVp9FrameBuffer* slots[JEX_VP9_REFERENCE_SLOTS],
                                JexVp9FrameBuffer* picture, uint32_t refreshMask);
void JexVp9StoreReferenceState(JexVp9ReferenceState* state, const JexVp9FrameHeader* header,
                               uint32_t width, uint32_t height);
// With the header's refresh_frame_context set, the frame's context goes
// into saved: adapted first towards the frame's branch counts unless the
// frame is error resilient or frame-parallel (coefficients saturating at 24
// symbols, by 112, or 128 after a key frame; in inter frames the other
// probabilities at 20, by 128), with the default partition probabilities
// after an intra frame, as a decoder adapts. Nothing without the refresh.
// lastFrameType is the frame type of the frame before (0 key).
void JexVp9EndFrameProbabilities(JexVp9FrameContext* saved, JexVp9FrameContext* current,
                                 const JexVp9FrameCounts* counts, const JexVp9FrameHeader* header,
                                 uint8_t lastFrameType);
}

#endif
