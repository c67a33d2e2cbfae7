// The VP9 picture: an I420 video frame whose planes are surrounded by
// replicated borders, with the plane origins, sizes and pitches the kernels
// use directly and the per-frame flags the pool, the reference slots and the
// loop filter keep on it.
//
// Ownership: the pixel buffer belongs to the video frame, which the picture
// holds through an owned handle; handing a decoded picture out means sharing
// that handle, and the codec reuses a picture only while its handle is the
// frame's only user (JexVp9FrameBufferIsExclusive). Everything else the
// picture allocates (the handle, the side array, 16-bit planes) comes from
// its allocator. A picture is used by one encoder or decoder thread at a
// time.
//
// Borders: pictures of the pool carry JEX_VP9_FRAMEBUFFER_LUMA_PADDING luma
// and JEX_VP9_FRAMEBUFFER_CHROMA_PADDING chroma samples on every side. Inter
// prediction clamps a motion vector so that a block starts at most its own
// size plus 5 samples outside the picture, and reads up to 4 samples beyond
// the block for the filter taps; from a reference of up to twice the
// picture's size every such distance doubles in the reference. The worst
// reach is then 2 x (64 + 5) + 4 = 142 luma and 2 x (32 + 3) + 4 = 74 chroma
// samples beyond the reference's edges, which the borders cover; unscaled
// prediction reaches 72 and 38.
//
// Alignment: the pixel storage of a constructed picture starts on a 64-byte
// line, every pitch is a whole number of lines and the left border is
// widened to one (160 luma samples become 192, 80 chroma samples 128), so
// the first visible sample of every row of every plane starts a cache line.
// The right border keeps at least the requested width, the rows above and
// below exactly it; the border extension fills the requested width.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEBUFFER_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9FRAMEBUFFER_H

#include "jex/os/jexallocator.h"
#include "jex/os/jextypes.h"
#include "jex/video/common/jexvideoframe.h"

// Border widths of pool pictures, in samples.
#define JEX_VP9_FRAMEBUFFER_LUMA_PADDING 160
#define JEX_VP9_FRAMEBUFFER_CHROMA_PADDING 80
// Border widths of the quarter-size companions of the motion search, which
// reads at most 24 samples beyond their edges.
#define JEX_VP9_FRAMEBUFFER_COMPANION_LUMA_PADDING 96
#define JEX_VP9_FRAMEBUFFER_COMPANION_CHROMA_PADDING 48
// Bytes of one record of the side array.
#define JEX_VP9_FRAMEBUFFER_SIDE_RECORD_SIZE 36

typedef struct JexVp9FrameBuffer {
  JexAllocator* frameAllocator;  // the video frame's pixel buffer
  JexAllocator* allocator;       // handle, side array, 16-bit planes, heap records
  JexVideoFrame* frame;          // owned handle; null when none
  uint8_t* yBuffer;              // start of each plane's storage (border corner)
  uint8_t* uBuffer;
  uint8_t* vBuffer;
  int16_t* yBuffer16;  // 16-bit planes, only in a picture built with them
  int16_t* uBuffer16;
  int16_t* vBuffer16;
  uint8_t* y;  // first visible sample of each plane
  int16_t* y16;
  uint8_t* u;
  uint8_t* v;
  int16_t* u16;
  int16_t* v16;
  uint32_t width;  // luma samples
  uint32_t height;
  uint32_t lumaPitch;  // bytes per row (samples for 16-bit planes)
  uint32_t chromaPitch;
  int32_t frameTag;       // attached by the decoder when it takes the picture
  uint8_t* sideArray;     // sideCount records of 36 bytes, owned; null when none
  uint32_t sideCount;
  int32_t decodeTag;      // stored by the decoder after decoding
  uint8_t referenceCandidate;  // may become a reference
  uint8_t ownsInt16Planes;
  uint8_t inUse;               // holds a frame being coded or kept
  uint32_t temporalLayer;
  uint32_t temporalLayerCopy;
  struct JexVp9FrameBuffer* companion;  // quarter-size companion (pool operations)
  struct JexVp9FrameBuffer* owner;      // in a companion: the picture it belongs to
  uint8_t companionCurrent;             // the companion holds a current copy
  uint8_t display;                      // to be shown; 1 after a reset
  uint16_t lumaPadding;                 // border widths in samples
  uint16_t chromaPadding;
  uint8_t bordersExtended;  // the borders hold replicated edge samples
  uint8_t validReference;   // stored into a reference slot
  int64_t visibleWidth;     // visible window
  int64_t visibleHeight;
  int64_t visibleX;
  int64_t visibleY;
} JexVp9FrameBuffer;

extern "C" {

// Builds a padded I420 picture of width x height with sideCount side
// records, its visible rows on cache lines. Returns picture, or null with
// nothing allocated.
JexVp9FrameBuffer* JexVp9FrameBufferConstruct(JexVp9FrameBuffer* picture, uint32_t width,
                                              uint32_t height, uint32_t lumaPadding,
                                              uint32_t chromaPadding, uint32_t sideCount,
                                              bool referenceCandidate,
                                              JexAllocator* frameAllocator,
                                              JexAllocator* allocator);
// A picture over an empty frame: no pixels until
// JexVp9FrameBufferSetPlanesFromVideoFrame. Null on failure.
JexVp9FrameBuffer* JexVp9FrameBufferConstructView(JexVp9FrameBuffer* picture, uint32_t width,
                                                  uint32_t height, JexAllocator* frameAllocator,
                                                  JexAllocator* allocator);
// Three owned 16-bit planes and no video frame. Null, nothing held, on
// failure.
JexVp9FrameBuffer* JexVp9FrameBufferConstructInt16(JexVp9FrameBuffer* picture, uint32_t width,
                                                   uint32_t height, uint32_t lumaPadding,
                                                   uint32_t chromaPadding,
                                                   JexAllocator* frameAllocator,
                                                   JexAllocator* allocator);
// Zeroes and resets the record with the given size; allocates nothing.
void JexVp9FrameBufferInitialize(JexVp9FrameBuffer* picture, uint32_t width, uint32_t height);
// Releases what the picture owns and zeroes the record; accepts null.
void JexVp9FrameBufferDestruct(JexVp9FrameBuffer* picture);
// Destructs a heap picture and frees its record through its allocator.
void JexVp9FrameBufferDelete(JexVp9FrameBuffer* picture);
// Clears the in-use, borders-extended and valid-reference flags, sets the
// display flag and marks an attached I420 frame's borders stale.
void JexVp9FrameBufferReset(JexVp9FrameBuffer* picture);
// A heap picture of (width >> 2) x (height >> 2); null on failure.
JexVp9FrameBuffer* JexVp9FrameBufferCreateQuarter(uint32_t width, uint32_t height,
                                                  uint32_t lumaPadding, uint32_t chromaPadding,
                                                  JexAllocator* allocator);
// Replicates the edge samples of all three planes into their borders.
void JexVp9FrameBufferExtendBorders(JexVp9FrameBuffer* picture);
// The same, once: nothing when the borders-extended byte is already set.
void JexVp9PictureExtendBorders(JexVp9FrameBuffer* picture);
// Border extension of one 8-bit plane: left and right always, above and
// below only with their flags.
void JexVp9ExtendPlaneBorders(uint8_t* origin, uint32_t pitch, uint32_t width, uint32_t height,
                              bool top, bool bottom, uint32_t padding);
// Records whether the borders are extended (padding != 0) and mirrors it in
// the frame's "lumaPadding"; false without an I420 frame.
bool JexVp9FrameBufferSetBordersExtended(JexVp9FrameBuffer* picture, uint32_t padding);
// Takes the borders-extended flag from the frame's "lumaPadding"; false when
// there is no I420 frame with that property.
bool JexVp9FrameBufferReadBordersExtended(JexVp9FrameBuffer* picture);
// True when the picture's frame handle is the frame's only user.
bool JexVp9FrameBufferIsExclusive(const JexVp9FrameBuffer* picture);
// Gives a shared frame a new buffer of the same layout and alignment (pixels
// not copied) and reloads the origins; false, picture unchanged, on failure.
bool JexVp9FrameBufferMakeExclusive(JexVp9FrameBuffer* picture);
// Takes size, pitches and origins from frame without attaching it.
void JexVp9FrameBufferSetPlanesFromVideoFrame(JexVp9FrameBuffer* picture,
                                              const JexVideoFrame* frame);
void JexVp9FrameBufferCopyPlanes(JexVp9FrameBuffer* dst, const JexVp9FrameBuffer* src);
void JexVp9FrameBufferSetPlanes(JexVp9FrameBuffer* picture, uint8_t* y, uint8_t* u, uint8_t* v);
// Origins of a packed I420 image without borders at base.
void JexVp9FrameBufferSetPlanesContiguous(JexVp9FrameBuffer* picture, uint8_t* base);
// Sets the frame's "rotation"; false without a frame.
bool JexVp9FrameBufferSetRotation(JexVp9FrameBuffer* picture, uint32_t rotation);
// Crops the attached frame to the window; false, window unchanged, when the
// crop cannot be applied.
bool JexVp9FrameBufferSetVisibleRect(JexVp9FrameBuffer* picture, int64_t width, int64_t height,
                                     int64_t x, int64_t y);
// The window inside margins given in units of two samples; nothing happens
// when it is the current window.
bool JexVp9FrameBufferSetVisibleMargins(JexVp9FrameBuffer* picture, uint32_t top, uint32_t bottom,
                                        uint32_t left, uint32_t right);
// Sets the companion-current flag along the companion chain.
void JexVp9FrameBufferSetCompanionsCurrent(JexVp9FrameBuffer* picture, bool flag);
// out = |a - b| over the output's luma width x height.
void JexVp9FrameBufferAbsDiff(const JexVp9FrameBuffer* a, const JexVp9FrameBuffer* b,
                              JexVp9FrameBuffer* out);
// Replicates the 16-bit chroma planes one sample outward on every side.
void JexVp9FrameBufferExtendInt16ChromaEdges(JexVp9FrameBuffer* picture);
}

#endif
