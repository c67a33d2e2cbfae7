// The pictures of one spatial layer and its eight VP9 reference slots.
//
// A pool owns its pictures (heap records built with the pool's allocators)
// and recycles them: a picture is free when its in-use flag is clear and its
// video frame is not held by anyone else. The caller owns the reference
// slots (eight picture pointers into the pool, a picture possibly in several
// slots) and, after a resolution change, the retired list of pictures that
// slots still hold. Everything here is used by the one thread that codes
// the layer; only the frames' use counts are shared with other threads.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEBUFFERPOOL_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEBUFFERPOOL_H

#include "jex/video/vp9/codec/common/jexvp9framebuffer.h"

#define JEX_VP9_REFERENCE_SLOTS 8
#define JEX_VP9_ACTIVE_REFERENCES 3
// The decoder's pool grows one picture at a time while it holds at most
// this many.
#define JEX_VP9_FRAMEBUFFERPOOL_GROWTH_LIMIT 20

// Status codes the encoder and decoder report.
#define JEX_VP9_STATUS_OK 0
#define JEX_VP9_STATUS_MEMORY_ALLOCATION_ERROR 4
#define JEX_VP9_STATUS_NO_RECON_BUFFER 15
#define JEX_VP9_STATUS_REFERENCE_MISSING 18

typedef struct JexVp9FrameBufferPool {
  JexVp9FrameBuffer** pictures;  // count heap pictures
  uint8_t count;
  uint8_t patternState;  // position in the temporal-layer pattern
  JexAllocator* frameAllocator;
  JexAllocator* allocator;
} JexVp9FrameBufferPool;

extern "C" {

// count + 1 pictures of width x height with pool borders. Null, nothing
// held, on failure.
JexVp9FrameBufferPool* JexVp9FrameBufferPoolConstruct(JexVp9FrameBufferPool* pool, uint32_t count,
                                                      uint32_t width, uint32_t height,
                                                      JexAllocator* frameAllocator,
                                                      JexAllocator* allocator);
void JexVp9FrameBufferPoolDestruct(JexVp9FrameBufferPool* pool);
// A picture for a new frame, or null; without noGrowth the pool may grow.
JexVp9FrameBuffer* JexVp9FrameBufferPoolGetFree(JexVp9FrameBufferPool* pool, bool noGrowth);
// Advances the temporal pattern and takes a free picture without growth;
// null when none is free.
JexVp9FrameBuffer* JexVp9FrameBufferPoolTakeForEncoding(JexVp9FrameBufferPool* pool,
                                                        uint32_t temporalStructure, bool restart,
                                                        bool patternReset);
// Takes a free picture, growing the pool when needed; null when none.
JexVp9FrameBuffer* JexVp9FrameBufferPoolTakeForDecoding(JexVp9FrameBufferPool* pool,
                                                        uint32_t temporalLayer, int32_t frameTag,
                                                        bool display);
void JexVp9FrameBufferPoolResetAllExcept(JexVp9FrameBufferPool* pool, JexVp9FrameBuffer* keep);
// The reference update after coding picture: slots of the mask's set bits
// take it; pictures no slot holds any more are released (and freed when in
// the retired list).
void JexVp9RefreshReferenceSlots(JexVp9FrameBuffer** slots, JexVp9FrameBuffer* picture,
                                 uint32_t refreshMask, JexVp9FrameBuffer** retired,
                                 uint32_t* retiredCount);
// Gathers the three references chosen by the indices (low three bits);
// 0, or 18 when one is missing or not a valid reference.
int32_t JexVp9GetActiveReferences(JexVp9FrameBuffer** active, JexVp9FrameBuffer** slots,
                                  const uint32_t indices[3]);
// Gives every picture a quarter-size companion; 0, or 4 with none made.
int32_t JexVp9FrameBufferPoolCreateCompanions(JexVp9FrameBufferPool* pool);
void JexVp9FrameBufferPoolDeleteCompanions(JexVp9FrameBufferPool* pool);
// Empties the pool for a new resolution: pictures a slot holds move to the
// retired list; the others are freed. A retired picture is always in a
// slot (the refresh frees it when it leaves its last one), so the list
// never holds more than JEX_VP9_REFERENCE_SLOTS pictures: the caller's
// list has room for that many, and no more is ever written into it.
void JexVp9FrameBufferPoolRetire(JexVp9FrameBufferPool* pool, JexVp9FrameBuffer** slots,
                                 JexVp9FrameBuffer** retired, uint32_t* retiredCount);
}

#endif
