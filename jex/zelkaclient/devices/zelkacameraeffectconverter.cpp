// The camera effect's frame converter: sizes.
#include "jex/zelkaclient/devices/zelkacameraeffectconverter.h"

uint32_t ZelkaCameraEffectConverterAlignedWidth(uint32_t width) {
  return (uint32_t)(((uint64_t)width + 7) / 8 * 8 > UINT32_MAX ? 0 : ((uint64_t)width + 7) / 8 * 8);
}

uint64_t ZelkaCameraEffectConverterBufferSize(uint32_t width, uint32_t height) {
  uint64_t w = ZelkaCameraEffectConverterAlignedWidth(width);
  if (w == 0 || height == 0) return 0;
  // W is a multiple of 8, so W x h x 3 / 2 is exact; it covers the
  // read-back of W x (h + (h + 1) / 2) bytes for odd heights too.
  uint64_t size = w * height * 3 / 2 + w / 2;
  return size > UINT32_MAX ? 0 : size;
}
