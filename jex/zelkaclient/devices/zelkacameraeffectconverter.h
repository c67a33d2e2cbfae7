// The camera effect's frame converter: turns the effect kit's output, an
// RGBA texture on the effect's OpenGL context, into an I420 picture in
// memory on the graphics processor.
//
// How. One small program draws three passes into one RGBA render target,
// four plane samples packed into each RGBA pixel (BT.601 limited range):
// the Y plane fills the bottom h rows of a W/4 pixel wide target (W the
// frame width rounded up to a multiple of 8), the U and V planes the next
// (h + 1) / 2 rows side by side, each chroma sample the mean of a 2 x 2
// block. One read-back then copies the whole target into the caller's
// buffer: Y at the start, U at W x h and V at W x h + W / 2, all three with
// a stride of W, so each chroma row holds its U row then its V row.
//
// Orientation. The texture holds the picture as OpenGL draws it: its last
// row is the picture's top row. Odd sizes keep their last column and row
// (their chroma takes the edge sample twice).
//
// Threads. Every call runs on the thread that has the context current;
// the converter has no lock.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTCONVERTER_H
#define JEX_ZELKACLIENT_DEVICES_ZELKACAMERAEFFECTCONVERTER_H

#include "jex/os/jexallocator.h"
#include "jex/ui/jexopenglcontext.h"
#include "jex/zelkaclient/devices/zelkacameraeffectwrapper.h"

struct ZelkaCameraEffectConverter {
  JexOpenGlContext* context;
  JexAllocator* allocator;
  uint32_t program;
  uint32_t framebuffer;  // 0 while no target exists
  uint32_t texture;      // the render target; 0 while none exists
  uint32_t vertexArray;
  uint32_t vertexBuffer;
  uint32_t width;   // W and h of the current target; 0 while none exists
  uint32_t height;
  int32_t inTextureLocation;
  int32_t pixelStepLocation;
  int32_t planeCoefLocation;
  int32_t uvTransformLocation;  // maps the quad onto the picture's own pixels
};

// The row width of the converted picture: width rounded up to a multiple
// of 8.
uint32_t ZelkaCameraEffectConverterAlignedWidth(uint32_t width);
// The bytes a buffer needs for a width x height conversion (W x h x 3 / 2 +
// W / 2, in 64-bit integers); 0 for an empty size or one that no 32-bit
// size can hold.
uint64_t ZelkaCameraEffectConverterBufferSize(uint32_t width, uint32_t height);

// Builds the program and the vertex objects on ctx, which is current.
// Null, with "Failed to create program" at ERROR, when the program cannot
// be built (the objects built so far deleted).
ZelkaCameraEffectConverter* ZelkaCameraEffectConverterConstruct(ZelkaCameraEffectConverter* c,
                                                                JexOpenGlContext* ctx,
                                                                JexAllocator* allocator);
// Converts the width x height picture of texture into buffer and describes
// the planes in it. False (logged) for a buffer smaller than
// ZelkaCameraEffectConverterBufferSize, an empty size, or a render target
// that cannot be built (the next conversion builds it again).
bool ZelkaCameraEffectConverterConvert(ZelkaCameraEffectConverter* c, uint32_t texture,
                                       uint32_t width, uint32_t height,
                                       ZelkaCameraEffectBuffer* buffer);
// Deletes every GL object (context current) and zeroes the converter.
void ZelkaCameraEffectConverterDestruct(ZelkaCameraEffectConverter* c);

#endif
