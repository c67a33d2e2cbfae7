// The JPEG decoder, the MJPEG-to-JPEG rebuild and the portable kernels.
#include "jex/video/common/jexjpeg_.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexblockmemory.h"
#include "jex/video/common/jexjpeg_impl.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Maps a coefficient's place in the stream to its row-major index: the third one (k = 2) belongs
// at 8, row 1, column 0. Quantization tables and coefficients both go through it, so the transform
// can multiply them index by index.
constexpr uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The typical tables of the standard's annex: luminance DC, chrominance DC,
// luminance AC, chrominance AC, each as 16 counts and the values.
constexpr uint8_t kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables share these values, since either list of counts adds up to 12. A value is the
// number of difference bits that follow the code.
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to 162, the length of the value list. In an AC value the high four bits are
// a run of zero coefficients and the low four the size of the next one; 0x00 ends the block and
// 0xf0 stands for sixteen zeros.
constexpr uint8_t kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
    0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
    0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
    0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
    0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr uint8_t kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
    0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
    0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
    0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Indexed by the numeric status, so the order must follow the values of JexJpegStatus, and a new
// status needs an entry here and a wider range check in JexJpegStatusToString.
const char* const kStatusText[13] = {"Ok",
                                     "Unexpected end of stream",
                                     "Terminated scan",
                                     "Missing start of image marker",
                                     "Unsupported frame type",
                                     "Unsupported component sample precision",
                                     "Unsupported number of frame components",
                                     "Unsupported luma sampling factors",
                                     "Unsupported chroma sampling factors",
                                     "Invalid header data",
                                     "Invalid marker in entropy data",
                                     "Error decoding entropy data",
                                     "Invalid decoder object"};

JexJpegStatus& Status_(JexJpegDecoder* d) { return d->info.status; }

// Past the end this returns 0 and records the condition, unless an earlier error is already set.
// Callers can therefore read several fields in a row and test the status once before they rely on
// them.
uint8_t Byte_(JexJpegDecoder* d) {
  if (d->position >= d->size) {
    if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_END_OF_STREAM;
    return 0;
  }
  return d->data[d->position++];
}

uint16_t Word_(JexJpegDecoder* d) {
  // The high byte is read in a statement of its own because the operands of | have no fixed order
  // of evaluation, and two calls in one expression could swap the bytes.
  uint16_t high = Byte_(d);
  return (uint16_t)(high << 8 | Byte_(d));
}

void Skip_(JexJpegDecoder* d, uint32_t n) {
  // Compares with the bytes that remain instead of adding first, so a large n can't wrap around. A
  // skip past the end stops at the end without an error; the next Byte_ reports it.
  d->position = n > d->size - d->position ? d->size : d->position + n;
}

// The code of the next marker: bytes up to 0xFF skipped, fill bytes too.
uint8_t Marker_(JexJpegDecoder* d) {
  while (Status_(d) == JEX_JPEG_OK && Byte_(d) != 0xFF) {
  }
  // Starting at 0xFF makes the loop read at least one byte. When the data runs out, the returned
  // code means nothing, so callers test the status before they use it.
  uint8_t code = 0xFF;
  while (Status_(d) == JEX_JPEG_OK && code == 0xFF) code = Byte_(d);
  return code;
}

// Canonical codes from the counts, with the lookup bounds per code length.
void BuildTable_(JexJpegHuffmanTable* t, const uint8_t counts[16], const uint8_t* values,
                 uint32_t total) {
  // Clears what the new list doesn't fill, so a shorter table leaves no symbols of the previous
  // one behind. The total must be at most 256; ReadDht_ checks that before calling.
  memset(t->values, 0, sizeof(t->values));
  memcpy(t->values, values, total);
  int32_t code = 0;
  uint32_t index = 0;
  for (int l = 0; l < 16; ++l) {
    if (counts[l] == 0) {
      // A prefix is never negative, so a bound of -1 makes the decoding walks pass over a length
      // that has no codes.
      t->maxCode[l] = -1;
      t->minCode[l] = 0;
      t->valuePointer[l] = 0;
    } else {
      // Fits in a byte: a length with at least one code starts at index 255 at the latest when the
      // total is at most 256.
      t->valuePointer[l] = (uint8_t)index;
      // For the luminance DC counts 0, 1, 5, 1: length 2 holds code 0, the shift makes the next
      // code 2, length 3 holds 2 to 6, and after 7 is shifted length 4 holds 14.
      t->minCode[l] = code;
      code += counts[l];
      index += counts[l];
      t->maxCode[l] = code - 1;
    }
    code <<= 1;
  }
}

void ReadDht_(JexJpegDecoder* d) {
  // The segment length counts its own two bytes. What remains may hold several tables one after
  // another, hence the loop.
  int32_t remaining = (int32_t)Word_(d) - 2;
  while (remaining > 0 && Status_(d) == JEX_JPEG_OK) {
    uint8_t tc = Byte_(d);
    // The high four bits are the class and the low four the table number, so 0x00, 0x01, 0x10 and
    // 0x11 map to 0, 1, 2 and 3. DecodeMcu_ relies on this layout when it adds 2 to an AC table
    // number.
    uint32_t index = (uint32_t)(tc >> 4) * 2 + (tc & 15);
    if (index >= 4 || (tc >> 4) > 1) {
      Status_(d) = JEX_JPEG_INVALID_HEADER;
      return;
    }
    uint8_t counts[16];
    uint32_t total = 0;
    for (uint8_t& c : counts) total += c = Byte_(d);
    // Sixteen counts of up to 255 could add up to 4080, so the sum is checked before the values
    // are read into the 256-byte array.
    if (total > 256) {
      Status_(d) = JEX_JPEG_INVALID_HEADER;
      return;
    }
    uint8_t values[256];
    for (uint32_t i = 0; i < total; ++i) values[i] = Byte_(d);
    // Checked before the build, so a truncated segment leaves the table that was there in place.
    if (Status_(d) != JEX_JPEG_OK) return;
    BuildTable_(&d->huffmanTables[index], counts, values, total);
    // One byte of class and number, sixteen counts, then the values.
    remaining -= 17 + (int32_t)total;
  }
}

void ReadDqt_(JexJpegDecoder* d) {
  int32_t remaining = (int32_t)Word_(d) - 2;
  while (remaining > 0 && Status_(d) == JEX_JPEG_OK) {
    uint8_t pq = Byte_(d);
    if ((pq & 15) > 3) {
      Status_(d) = JEX_JPEG_INVALID_HEADER;
      return;
    }
    int16_t* q = d->quantTables[pq & 15];
    bool wide = (pq >> 4) != 0;
    // Stored in row-major order, the same order DecodeBlock_ gives the coefficients.
    for (int i = 0; i < 64; ++i) q[kZigZag[i]] = (int16_t)(wide ? Word_(d) : Byte_(d));
    // The leading byte plus 64 entries of one or two bytes.
    remaining -= wide ? 129 : 65;
  }
}

void SkipSegment_(JexJpegDecoder* d) {
  uint16_t length = Word_(d);
  // The length includes its own two bytes, so 16 skips 14 more. With 0 or 1 nothing is skipped,
  // and Marker_ searches on from there for the next 0xFF.
  if (length >= 2) Skip_(d, length - 2u);
}

// Handles a segment met before the frame or the scan header.
void Segment_(JexJpegDecoder* d, uint8_t marker) {
  switch (marker) {
    case 0xC4:
      ReadDht_(d);
      break;
    case 0xDB:
      ReadDqt_(d);
      break;
    case 0xDD:
      // The segment's length, read to step over it. The interval that follows is counted in MCUs,
      // and 0 means that no restart markers are expected.
      Word_(d);
      d->restartInterval = Word_(d);
      break;
    case 0xE1:
      JexJpegExifReadApp1(d);
      break;
    default:
      SkipSegment_(d);
      break;
  }
}

// 0xC4, 0xC8 and 0xCC lie in the range of the frame markers but don't start a frame. Without the
// exception for 0xC4, a Huffman table placed before the frame would end the search for it.
bool IsFrame_(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

// Reads up to the first entropy-coded byte: start of image, table segments, frame header, more
// segments, scan header. The decoder depends on the sizes and table numbers set here, and a false
// return leaves the reason in the status.
bool ParseHeaders_(JexJpegDecoder* d) {
  if (Marker_(d) != 0xD8) {
    if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_NO_SOI;
    return false;
  }
  uint8_t m;
  while ((m = Marker_(d)), Status_(d) == JEX_JPEG_OK && !IsFrame_(m)) Segment_(d, m);
  if (Status_(d) != JEX_JPEG_OK) return false;
  // Baseline frames are the one kind accepted; a progressive frame (0xC2), for example, ends here.
  if (m != 0xC0) {
    Status_(d) = JEX_JPEG_UNSUPPORTED_FRAME;
    return false;
  }
  Word_(d);
  if (Byte_(d) != 8) {
    // A truncated header also gets here, because Byte_ then returns 0; the test keeps the
    // end-of-stream status from being replaced.
    if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_UNSUPPORTED_PRECISION;
    return false;
  }
  d->height = Word_(d);
  d->width = Word_(d);
  d->componentCount = Byte_(d);
  if (Status_(d) != JEX_JPEG_OK) return false;
  if (d->componentCount != 3) {
    Status_(d) = JEX_JPEG_UNSUPPORTED_COMPONENTS;
    return false;
  }
  uint8_t hMax = 1, vMax = 1;
  for (int i = 0; i < 3; ++i) {
    d->componentId[i] = Byte_(d);
    uint8_t sampling = Byte_(d);
    d->componentH[i] = sampling >> 4;
    d->componentV[i] = sampling & 15;
    d->componentTq[i] = Byte_(d);
    // Zero sampling factors would give a component no blocks at all, and a table number above 3
    // would index past the four quantization tables.
    if (d->componentTq[i] > 3 || d->componentH[i] == 0 || d->componentV[i] == 0) {
      if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_INVALID_HEADER;
      return false;
    }
    if (d->componentH[i] > hMax) hMax = d->componentH[i];
    if (d->componentV[i] > vMax) vMax = d->componentV[i];
  }
  if (Status_(d) != JEX_JPEG_OK) return false;
  // Needs a loop of its own because the maxima are known once all three components are read. Sizes
  // round up: with a width of 35 and factors 1 of 2, the component is (35 + 1) / 2 = 18 wide.
  for (int i = 0; i < 3; ++i) {
    d->componentWidth[i] = (uint16_t)((d->width * d->componentH[i] + hMax - 1) / hMax);
    d->componentHeight[i] = (uint16_t)((d->height * d->componentV[i] + vMax - 1) / vMax);
  }
  for (int i = 1; i < 3; ++i) {
    if (d->componentH[i] != 1 || d->componentV[i] != 1) {
      Status_(d) = JEX_JPEG_UNSUPPORTED_CHROMA_SAMPLING;
      return false;
    }
  }
  // With both chroma components fixed at 1x1, the luma factors alone decide the layout: 1 is
  // 4:4:4, 2 is 4:2:2, 3 is 4:4:0 and 4 is 4:2:0.
  uint8_t h = d->componentH[0], v = d->componentV[0];
  if (h == 2 && v == 2)
    d->layout = 4;
  else if (h == 2 && v == 1)
    d->layout = 2;
  else if (h == 1 && v == 2)
    d->layout = 3;
  else if (h == 1 && v == 1)
    d->layout = 1;
  else {
    Status_(d) = JEX_JPEG_UNSUPPORTED_LUMA_SAMPLING;
    return false;
  }
  d->mcuWidth = (uint8_t)(8 * h);
  d->mcuHeight = (uint8_t)(8 * v);
  // Rounds up so that a partial MCU at the edge is decoded too: a width of 35 with 16-pixel MCUs
  // needs 3. The luma factors are the largest here, so component 0 has the full picture size.
  d->mcusAcross = (uint16_t)((d->componentWidth[0] + d->mcuWidth - 1) / d->mcuWidth);
  d->mcusDown = (uint16_t)((d->componentHeight[0] + d->mcuHeight - 1) / d->mcuHeight);
  while ((m = Marker_(d)), Status_(d) == JEX_JPEG_OK && m != 0xDA) Segment_(d, m);
  if (Status_(d) != JEX_JPEG_OK) return false;
  Word_(d);
  d->scanCount = Byte_(d);
  // All three components have to be interleaved in one scan; a picture that gives them separate
  // scans is refused.
  if (Status_(d) == JEX_JPEG_OK && d->scanCount != 3) {
    Status_(d) = JEX_JPEG_UNSUPPORTED_COMPONENTS;
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    d->scanId[i] = Byte_(d);
    uint8_t tables = Byte_(d);
    d->scanTd[i] = tables >> 4;
    d->scanTa[i] = tables & 15;
    bool known = false;
    for (int c = 0; c < 3; ++c) known |= d->componentId[c] == d->scanId[i];
    // Checks the DC table number and the component. The AC number may still be as high as 15 at
    // this point; DecodeMcu_ rejects a bad one before it uses it.
    if (Status_(d) == JEX_JPEG_OK && (d->scanTd[i] > 1 || !known)) {
      Status_(d) = JEX_JPEG_INVALID_HEADER;
      return false;
    }
  }
  // The last three bytes of the scan header, the coefficient range and the approximation bits, are
  // read and ignored. After them the position is at the entropy-coded data.
  Byte_(d);
  Byte_(d);
  Byte_(d);
  return Status_(d) == JEX_JPEG_OK;
}

uint32_t Bit_(JexJpegDecoder* d) {
  if (d->bitsLeft == 0) {
    uint8_t b = Byte_(d);
    // In entropy-coded data 0xFF is followed by a stuffed 0x00, which is dropped while the 0xFF
    // itself is kept as data. Another byte there means a marker: 0xDC ends the scan, the rest are
    // errors.
    if (b == 0xFF) {
      uint8_t next = Byte_(d);
      if (next == 0xDC) {
        if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_TERMINATED_SCAN;
      } else if (next != 0x00) {
        if (Status_(d) == JEX_JPEG_OK) Status_(d) = JEX_JPEG_INVALID_MARKER;
      }
    }
    d->bitByte = b;
    d->bitsLeft = 8;
  }
  --d->bitsLeft;
  // Bits are taken from the highest down. A bit comes back even after an error, so callers have to
  // test the status.
  return (d->bitByte >> d->bitsLeft) & 1u;
}

// The next 16 bits without taking them, when the two bytes after the
// current one lie inside the data and neither is 0xFF: then taking up to 16
// bits involves no stuffing, marker or end of data, and Take_ gives the
// same state as as many calls of Bit_.
inline bool Peek16_(const JexJpegDecoder* d, uint32_t* bits) {
  if (d->position > d->size || d->size - d->position < 2) return false;
  uint32_t b0 = d->data[d->position], b1 = d->data[d->position + 1];
  if (b0 == 0xFF || b1 == 0xFF) return false;
  // Bits of the current byte that are already taken still sit above the held ones and must be
  // masked off. With 3 bits held the joined value has 19 bits, and the shift by 3 keeps the first
  // 16.
  uint32_t held = d->bitByte & ((1u << d->bitsLeft) - 1u);
  *bits = ((held << 16 | b0 << 8 | b1) >> d->bitsLeft) & 0xFFFFu;
  return true;
}

// Takes n (1 to 16) bits after a successful Peek16_.
inline void Take_(JexJpegDecoder* d, uint32_t n) {
  if (n <= d->bitsLeft) {
    d->bitsLeft = (uint8_t)(d->bitsLeft - n);
    return;
  }
  // What the current byte can't supply comes from the next one or two. With 3 bits left and n = 5,
  // two bits come from the next byte, which becomes the current one with 6 left.
  n -= d->bitsLeft;
  uint32_t bytes = n <= 8 ? 1 : 2;
  d->bitByte = d->data[d->position + bytes - 1];
  d->position += bytes;
  d->bitsLeft = (uint8_t)(8 * bytes - n);
}

uint32_t Bits_(JexJpegDecoder* d, uint32_t n) {
  uint32_t peeked;
  if (n == 0) return 0;
  if (Peek16_(d, &peeked)) {
    Take_(d, n);
    return peeked >> (16 - n);
  }
  // Near a 0xFF byte or the end of the data the bits come singly, so that stuffing and markers are
  // handled by Bit_. An error shows up in the status, not in the result.
  uint32_t r = 0;
  for (uint32_t i = 0; i < n; ++i) r = r << 1 | Bit_(d);
  return r;
}

uint8_t Symbol_(JexJpegDecoder* d, const JexJpegHuffmanTable* t) {
  uint32_t peeked;
  if (Peek16_(d, &peeked)) {
    // The same walk over the code lengths on bits already at hand; a code
    // of no length is left to the bit-by-bit walk, which reports it.
    for (int l = 0; l < 16; ++l) {
      int32_t code = (int32_t)(peeked >> (15 - l));
      // Testing the upper bound is enough: a prefix above the bounds of all shorter lengths can't
      // be below this length's first code.
      if (code <= t->maxCode[l]) {
        Take_(d, (uint32_t)l + 1);
        uint32_t index = t->valuePointer[l] + (uint32_t)(code - t->minCode[l]);
        return index < 256 ? t->values[index] : 0;
      }
    }
  }
  int32_t code = 0;
  for (int l = 0; l < 16; ++l) {
    code = code * 2 + (int32_t)Bit_(d);
    // Tested after each bit, so that a marker or the end of the data is reported as such and not
    // as a bad code.
    if (Status_(d) != JEX_JPEG_OK) return 0;
    if (code <= t->maxCode[l]) {
      uint32_t index = t->valuePointer[l] + (uint32_t)(code - t->minCode[l]);
      return index < 256 ? t->values[index] : 0;
    }
  }
  // Sixteen bits matched no code, and longer codes don't exist.
  Status_(d) = JEX_JPEG_ENTROPY_ERROR;
  return 0;
}

// The symbols of codes of up to 9 bits by their first 9 bits, one table per
// Huffman table, built from the length bounds for one picture: entry
// (length << 8 | symbol), or 0 when no code of up to 9 bits matches (the
// walk then goes on from length 10). The decoder record keeps only the
// bounds, so the picture decode keeps these on its stack.
constexpr int kLookupBits = 9;
struct Lookups_ {
  // 512 entries for each of the four tables, 4096 bytes in all. The stored length is at least 1,
  // so even symbol 0 gives a nonzero entry (length 2 gives 0x0200) and 0 is free to mean no match.
  uint16_t entries[4][1 << kLookupBits];
};

// The walk over the lengths from `from` on: the symbol index of the first
// length whose bound admits the code's first bits, as the bit-by-bit walk
// finds it; -1 when none up to `to` does.
inline int32_t Walk_(const JexJpegHuffmanTable* t, uint32_t window, int bits, int from, int to,
                     uint32_t* value) {
  for (int l = from; l < to; ++l) {
    // The window is aligned to its top: with 9 bits and l = 2 the shift by 6 leaves the first
    // three. The result l is one less than the code length, which callers add back.
    int32_t code = (int32_t)(window >> (bits - 1 - l));
    if (code > t->maxCode[l]) continue;
    uint32_t index = t->valuePointer[l] + (uint32_t)(code - t->minCode[l]);
    *value = index < 256 ? t->values[index] : 0;
    return l;
  }
  return -1;
}

// Has to run after the headers are parsed, because they may replace the typical tables. With the
// typical luminance DC table, all 64 prefixes that start with 010 get 0x0301: length 3, symbol 1.
void BuildLookups_(Lookups_* lookups, const JexJpegDecoder* d) {
  for (int n = 0; n < 4; ++n)
    for (uint32_t p = 0; p < (1u << kLookupBits); ++p) {
      uint32_t value = 0;
      int32_t l = Walk_(&d->huffmanTables[n], p, kLookupBits, 0, kLookupBits, &value);
      lookups->entries[n][p] = l < 0 ? 0 : (uint16_t)((l + 1) << 8 | value);
    }
}

// A symbol and the s = symbol & 15 bits that follow it, taken together from
// the next 32 bits when the four bytes after the current one lie inside the
// data and none is 0xFF (a code of at most 16 bits and at most 15 more fit
// in 32). False, with nothing taken, otherwise or when no code matches:
// then the bit-by-bit readers decode the symbol and report what they meet.
inline bool SymbolAndBits_(JexJpegDecoder* d, const JexJpegHuffmanTable* t, uint32_t* symbol,
                           uint32_t* bits) {
  if (Status_(d) != JEX_JPEG_OK || d->position > d->size || d->size - d->position < 4)
    return false;
  const uint8_t* p = d->data + d->position;
  uint32_t next = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
  uint32_t inverted = ~next;  // a 0xFF byte becomes a zero byte
  // Nonzero exactly when one of the four inverted bytes is zero, so a single test covers all four.
  if (((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0) return false;
  // Needs 64 bits, since the held bits come on top of a full 32-bit word.
  uint64_t held = d->bitByte & ((1u << d->bitsLeft) - 1u);
  uint32_t window = (uint32_t)((held << 32 | next) >> d->bitsLeft);
  uint32_t value = 0;
  int32_t l = Walk_(t, window, 32, 0, 16, &value);
  if (l >= 0) {
    uint32_t s = value & 15, n = (uint32_t)l + 1;
    *symbol = value;
    *bits = s == 0 ? 0 : (window << n) >> (32 - s);
    // From here n counts the code and its extra bits, at most 31. With 3 bits left and n = 12,
    // nine come from new bytes: two are consumed and 7 bits stay in the second.
    n += s;
    if (n <= d->bitsLeft) {
      d->bitsLeft = (uint8_t)(d->bitsLeft - n);
    } else {
      n -= d->bitsLeft;
      uint32_t bytes = (n + 7) / 8;
      d->bitByte = p[bytes - 1];
      d->position += bytes;
      d->bitsLeft = (uint8_t)(8 * bytes - n);
    }
    return true;
  }
  return false;
}

int32_t Extend_(uint32_t r, uint32_t s) {
  if (s == 0) return 0;
  // Values whose first bit is 0 stand for negative numbers: with s = 3, r = 5 stays 5 and r = 2
  // becomes 2 - 8 + 1 = -5.
  return r < (1u << (s - 1)) ? (int32_t)r - (1 << s) + 1 : (int32_t)r;
}

}  // namespace

const char* JexJpegStatusToString(JexJpegStatus status) {
  return status >= 0 && status <= 12 ? kStatusText[status] : "Unknown error";
}

// Returns d, or null with the reason in its status. The decoder keeps the pointer to the data, so
// the data must outlive it. A null pointer is treated as empty data and ends with the
// end-of-stream status.
JexJpegDecoder* JexJpegDecoderConstruct(JexJpegDecoder* d, const uint8_t* data, uint32_t size) {
  memset(d, 0, sizeof(*d));
  d->data = data;
  d->size = data != nullptr ? size : 0;
  // The typical tables go in before parsing, so that pictures without Huffman segments, as in
  // MJPEG, can be decoded and a segment in the stream can still replace them.
  BuildTable_(&d->huffmanTables[0], kDcLumaCounts, kDcValues, 12);
  BuildTable_(&d->huffmanTables[1], kDcChromaCounts, kDcValues, 12);
  BuildTable_(&d->huffmanTables[2], kAcLumaCounts, kAcLumaValues, 162);
  BuildTable_(&d->huffmanTables[3], kAcChromaCounts, kAcChromaValues, 162);
  if (!ParseHeaders_(d)) return nullptr;
  d->info.width = d->width;
  d->info.height = d->height;
  return d;
}

namespace {

// Where a block's symbols come from. The record's reader: the state stays
// in the decoder record (the block decoder).
struct RecordSource_ {
  JexJpegDecoder* d;
  // Nothing to load or write back, because SymbolAndBits_ works on the record itself. The two
  // exist so that DecodeBlock_ can treat both readers alike.
  void Begin() {}
  void End() {}
  bool Next(const JexJpegHuffmanTable* t, const uint16_t*, uint32_t* symbol, uint32_t* bits) {
    return SymbolAndBits_(d, t, symbol, bits);
  }
};

// The picture decoder's reader: up to 64 bits not yet taken held in a
// register, loaded from the data while no 0xFF byte comes. Held bits are
// the tail of one byte and whole bytes after it, so writing back gives the
// record's reader exactly the state that taking the same bits from it
// would have left; 0xFF bytes and the end of the data are left to it.
struct RegisterSource_ {
  JexJpegDecoder* d;
  uint64_t bits = 0;      // left-aligned
  uint32_t count = 0;     // bits held
  uint32_t position = 0;  // next byte to load

  void Begin() {
    count = d->bitsLeft;
    // Moves the unread low bits of the current byte to the top of the register. The empty case is
    // separate because a shift by 64 is undefined.
    bits = count == 0 ? 0 : (uint64_t)(d->bitByte & ((1u << count) - 1u)) << (64 - count);
    position = d->position;
  }
  void End() {
    // Whole bytes still held are returned by moving the position back, and the rest become the
    // current byte. With 19 bits held, the position goes back by 2 and 3 bits stay. Until the next
    // Begin, this reader's own copy must not be used.
    uint32_t partial = count % 8;
    d->position = position - count / 8;
    d->bitsLeft = (uint8_t)partial;
    if (partial != 0) d->bitByte = (uint8_t)(bits >> (64 - partial));
  }
  void Refill() {
    const uint8_t* data = d->data;
    uint32_t bytes = (64 - count) / 8;  // at least 4: called below 32 bits
    // The fast path loads eight bytes at once even when fewer are wanted, so eight must remain in
    // the data.
    if (position <= d->size && d->size - position >= 8) {
      uint64_t next;
      memcpy(&next, data + position, 8);
      next = __builtin_bswap64(next);
      // Selects the bytes that fit, counted from the first in the stream: 4 bytes give a mask of
      // the upper 32 bits. Eight bytes are handled apart because the shift would be 64.
      uint64_t wanted = bytes == 8 ? ~0ull : ~(~0ull >> (8 * bytes));
      uint64_t inverted = ~next;  // a 0xFF byte becomes a zero byte
      // A borrow from a later 0xFF byte can also flag an earlier 0xFE. This costs just speed,
      // since the byte loop below then loads the same bytes one by one.
      uint64_t ff = (inverted - 0x0101010101010101ull) & ~inverted & 0x8080808080808080ull;
      if ((ff & wanted) == 0) {
        bits |= (next & wanted) >> count;
        count += 8 * bytes;
        position += bytes;
        return;
      }
    }
    // Stops before a 0xFF byte, the end of the data or a byte that no longer fits. Fewer than 31
    // bits may then be held, and Next leaves the symbol to the record's readers.
    while (count <= 56 && position < d->size && data[position] != 0xFF) {
      bits |= (uint64_t)data[position++] << (56 - count);
      count += 8;
    }
  }
  bool Next(const JexJpegHuffmanTable* t, const uint16_t* lookup, uint32_t* symbol,
            uint32_t* extra) {
    // Both tests come before anything is taken, so a false return leaves the held bits untouched
    // and End can hand them over intact.
    if (count < 32) Refill();
    if (count < 31) return false;  // a code and its bits may need 31
    uint32_t value = 0;
    int32_t l;
    uint32_t entry = lookup[bits >> (64 - kLookupBits)];
    if (entry != 0) {
      l = (int32_t)(entry >> 8) - 1;
      value = entry & 0xFF;
    } else {
      // An entry of 0 has already ruled out codes of up to 9 bits, so the walk starts at length
      // 10.
      l = Walk_(t, (uint32_t)(bits >> 32), 32, kLookupBits, 16, &value);
      if (l < 0) return false;
    }
    // With s = 0 the shift below would be 64, which is undefined, hence the separate case. The
    // code and its bits make at most 31, so the count can't drop below zero.
    uint32_t s = value & 15, n = (uint32_t)l + 1;
    *symbol = value;
    *extra = s == 0 ? 0 : (uint32_t)((bits << n) >> (64 - s));
    n += s;
    bits <<= n;
    count -= n;
    return true;
  }
};

// One block's coefficients; false when decoding ends (status set).
template <typename Source>
bool DecodeBlock_(JexJpegDecoder* d, Source* source, uint32_t dcTable, uint32_t acTable,
                  const Lookups_* lookups, int c, int16_t* coefficients) {
  // The lookups are null when the record's reader is used, as it does without them.
  const uint16_t* dcLookup = lookups != nullptr ? lookups->entries[dcTable] : nullptr;
  const uint16_t* acLookup = lookups != nullptr ? lookups->entries[acTable] : nullptr;
  // The record's bit-by-bit readers for what the source leaves, in the
  // order of the checks: a run past the last coefficient (k is the next
  // one) is reported before its bits are read.
  auto slow = [&](const JexJpegHuffmanTable* t, uint32_t k, uint32_t* symbol, uint32_t* extra) {
    // The held bits must be written back first, because Symbol_ and Bits_ read from the record.
    // Begin loads them again after a success; after a failure the record stays as the readers left
    // it.
    source->End();
    *symbol = Symbol_(d, t);
    if (Status_(d) != JEX_JPEG_OK) return false;
    if (k != 0 && (*symbol & 15) != 0 && k + (*symbol >> 4) > 63) {
      Status_(d) = JEX_JPEG_ENTROPY_ERROR;
      return false;
    }
    *extra = Bits_(d, *symbol & 15);
    if (Status_(d) != JEX_JPEG_OK) return false;
    source->Begin();
    return true;
  };
  source->Begin();
  uint32_t size, received;
  if (!source->Next(&d->huffmanTables[dcTable], dcLookup, &size, &received) &&
      !slow(&d->huffmanTables[dcTable], 0, &size, &received))
    return false;
  int32_t diff = Extend_(received, size & 15);
  // A block stores its DC value as a difference from the previous block of the same component. The
  // predictor therefore stays in the decoder from MCU to MCU until a restart clears it.
  d->dcPredictors[c] = (int16_t)(d->dcPredictors[c] + diff);
  coefficients[0] = d->dcPredictors[c];
  for (uint32_t k = 1; k < 64;) {
    uint32_t rs;
    if (!source->Next(&d->huffmanTables[acTable], acLookup, &rs, &received) &&
        !slow(&d->huffmanTables[acTable], k, &rs, &received))
      return false;
    uint32_t run = rs >> 4, bits = rs & 15;
    if (bits == 0) {
      // Size 0 with run 15 skips sixteen zeros; with any other run it ends the block. If the skip
      // takes k past 63, as from 50 to 66, the loop ends without an error.
      if (run != 15) break;
      k += 16;
      continue;
    }
    // The run moves k to the coefficient being set: at k = 1 a run of 3 gives k = 4, which is
    // index 9, row 1, column 1.
    k += run;
    // A damaged run could point past the last coefficient, and kZigZag would then be read out of
    // bounds. The slow path tests this itself, so this covers symbols from Next.
    if (k > 63) {
      source->End();
      Status_(d) = JEX_JPEG_ENTROPY_ERROR;
      return false;
    }
    // Just the nonzero coefficients are written, so the caller must hand in a cleared block.
    coefficients[kZigZag[k]] = (int16_t)Extend_(received, bits);
    ++k;
  }
  source->End();
  return true;
}

template <typename Source>
void DecodeMcu_(JexJpegDecoder* d, uint8_t* mcuBuffer, const Lookups_* lookups) {
  // After an error, further calls do nothing and leave the buffer as it was.
  if (Status_(d) != JEX_JPEG_OK) return;
  // With an interval of 4 the fifth call finds the counter at 4 and reads a marker first. With an
  // interval of 0 the first call also gets here, but it skips the marker and merely resets state
  // that is already zero.
  if (d->mcuCounter == d->restartInterval) {
    if (d->restartInterval != 0) {
      // The restart marker, past fill bytes and stuffed zero bytes.
      uint8_t m = 0;
      for (;;) {
        uint8_t b = Byte_(d);
        if (Status_(d) != JEX_JPEG_OK) return;
        if (b != 0xFF) continue;
        m = Byte_(d);
        while (m == 0xFF && Status_(d) == JEX_JPEG_OK) m = Byte_(d);
        if (m != 0x00) break;
      }
      if (Status_(d) != JEX_JPEG_OK) return;
      if (m < 0xD0 || m > 0xD7) {
        Status_(d) = JEX_JPEG_INVALID_MARKER;
        return;
      }
    }
    // A restart makes the data after it independent of what came before: the DC differences start
    // from 0 again, and the padding bits left in the last byte are dropped.
    d->dcPredictors[0] = d->dcPredictors[1] = d->dcPredictors[2] = 0;
    d->bitsLeft = 0;
    d->mcuCounter = 0;
  }
  ++d->mcuCounter;
  Source source{d};
  uint8_t* out = mcuBuffer;
  // Blocks are written in the order of the scan, which can differ from the order in the frame
  // header, so components are matched by their ids.
  for (int s = 0; s < 3; ++s) {
    int c = -1;
    for (int k = 0; k < 3; ++k)
      if (d->componentId[k] == d->scanId[s]) c = k;
    uint32_t dcTable = d->scanTd[s], acTable = 2u + d->scanTa[s];
    // This is where an AC table number above 1 is caught, before it can index past the four
    // Huffman tables.
    if (c < 0 || dcTable >= 4 || acTable >= 4 || d->componentTq[c] >= 4) {
      Status_(d) = JEX_JPEG_ENTROPY_ERROR;
      return;
    }
    // A 4:2:0 picture has 2 * 2 luma blocks and one of each chroma component, which fills the six
    // blocks of the buffer.
    int blocks = d->componentH[c] * d->componentV[c];
    for (int b = 0; b < blocks; ++b) {
      // A scan that names one component twice could ask for more blocks
      // than the MCU buffer holds.
      if (out + 64 > mcuBuffer + 6 * 64) {
        Status_(d) = JEX_JPEG_ENTROPY_ERROR;
        return;
      }
      alignas(16) int16_t coefficients[64];
      // Sixteen bytes at a time: a string store costs more to start than
      // 128 bytes take.
      for (int i = 0; i < 64; i += 8) memset(coefficients + i, 0, 16);
      if (!DecodeBlock_(d, &source, dcTable, acTable, lookups, c, coefficients)) return;
      JexJpegDequantizeAndInverseTransform_(out, coefficients, d->quantTables[d->componentTq[c]]);
      out += 64;
    }
  }
}

}  // namespace

void JexJpegDecoderDecodeMcu(JexJpegDecoder* d, uint8_t* mcuBuffer) {
  // Decodes the next MCU of a constructed decoder into a buffer that must hold 6 * 64 bytes. The
  // position is kept in the record between calls, and errors are found in the status.
  DecodeMcu_<RecordSource_>(d, mcuBuffer, nullptr);
}

// Decodes a whole picture into three planes the caller provides. MCUs are decoded in stream order,
// left to right and top to bottom, into a small buffer and copied out from there. A failure part
// of the way through leaves the MCUs already copied in the planes.
bool JexJpegToI420_(const uint8_t* data, int32_t size, uint8_t* y, JexSizeT yPitch, uint8_t* u,
                    JexSizeT uPitch, uint8_t* v, JexSizeT vPitch, JexSizeT width, JexSizeT height) {
  JexJpegDecoder d;
  if (size < 0 || JexJpegDecoderConstruct(&d, data, (uint32_t)size) == nullptr) return false;
  auto fail = [&](JexJpegStatus status) {
    JexLogPrintf(JEX_LOGLEVEL_DEBUG, JexVideoCommonGetLogCategory(), __FILE__, __LINE__,
                 "JexJpegToI420_", "Error decoding JPEG image: %s", JexJpegStatusToString(status));
    return false;
  };
  // The picture has to match the requested size exactly, and the luma pitch must cover whole MCUs:
  // a width of 35 in 4:2:0 needs at least 48. Layout 3 has no conversion below.
  if (d.componentWidth[0] != width || d.componentHeight[0] != height ||
      (JexSizeT)d.mcuWidth * d.mcusAcross > yPitch || d.layout == 3)
    return fail(JEX_JPEG_OK);
  uint8_t mcu[6 * 64];
  Lookups_ lookups;
  BuildLookups_(&lookups, &d);
  for (JexSizeT my = 0; my < d.mcusDown; ++my) {
    for (JexSizeT mx = 0; mx < d.mcusAcross; ++mx) {
      DecodeMcu_<RegisterSource_>(&d, mcu, &lookups);
      if (d.info.status != JEX_JPEG_OK) return fail(d.info.status);
      JexSizeT x0 = mx * d.mcuWidth, y0 = my * d.mcuHeight;
      // The part of the MCU that lies inside the picture. With a width of 35 the third MCU starts
      // at 32 and has 3 columns left; copying all 16 would write outside the picture.
      JexSizeT wr = width - x0 < d.mcuWidth ? width - x0 : d.mcuWidth;
      JexSizeT hr = height - y0 < d.mcuHeight ? height - y0 : d.mcuHeight;
      bool full = wr == d.mcuWidth && hr == d.mcuHeight;
      int across = d.layout == 1 ? 1 : 2, down = d.layout == 4 ? 2 : 1;
      // The chroma blocks follow the luma blocks, so with four of those Cb starts at 256 and Cr at
      // 320. This counts on a scan that lists luma, Cb and Cr in that order.
      const uint8_t* cb = mcu + 64 * across * down;
      const uint8_t* cr = cb + 64;
      for (int by = 0; by < down; ++by)
        for (int bx = 0; bx < across; ++bx) {
          const uint8_t* block = mcu + 64 * (by * across + bx);
          uint8_t* dst = y + (y0 + 8 * by) * yPitch + x0 + 8 * bx;
          if (full) {
            JexCopy8x8_(block, 8, dst, (uint32_t)yPitch);
            continue;
          }
          // The comparison keeps the subtraction from going below zero when a block lies wholly
          // outside the picture: with 3 columns left, the second block gets a width of 0 and is
          // skipped.
          JexSizeT bw = wr > (JexSizeT)(8 * bx) ? wr - 8 * bx : 0;
          JexSizeT bh = hr > (JexSizeT)(8 * by) ? hr - 8 * by : 0;
          if (bw > 8) bw = 8;
          if (bh > 8) bh = 8;
          if (bw != 0 && bh != 0) JexCopyWxH_(block, 8, dst, yPitch, bw, bh);
        }
      // Chroma: half the MCU, rounded up at the picture's edge.
      JexSizeT cx = x0 / 2, cy = y0 / 2, cw = (wr + 1) / 2, ch = (hr + 1) / 2;
      uint8_t* du = u + cy * uPitch + cx;
      uint8_t* dv = v + cy * vPitch + cx;
      if (d.layout == 4) {
        if (full) {
          JexCopy8x8_(cb, 8, du, (uint32_t)uPitch);
          JexCopy8x8_(cr, 8, dv, (uint32_t)vPitch);
        } else {
          JexCopyWxH_(cb, 8, du, uPitch, cw, ch);
          JexCopyWxH_(cr, 8, dv, vPitch, cw, ch);
        }
      } else if (d.layout == 2) {
        if (full) {
          // 4:2:2 has chroma for every row, I420 for every second one, so half the rows are
          // dropped. The edge case below does the same by giving the 8-byte rows a pitch of 16.
          JexJpegDownsampleChroma8x8To8x4_(du, uPitch, cb, 8);
          JexJpegDownsampleChroma8x8To8x4_(dv, vPitch, cr, 8);
        } else {
          JexCopyWxH_(cb, 16, du, uPitch, cw, ch);
          JexCopyWxH_(cr, 16, dv, vPitch, cw, ch);
        }
      } else {
        if (full) {
          JexJpegDownsampleChroma8x8To4x4_(du, uPitch, cb, 8);
          JexJpegDownsampleChroma8x8To4x4_(dv, vPitch, cr, 8);
        } else {
          // Takes every second sample of every second row, like the 4x4 kernel used for whole
          // MCUs, but stops at the edge of the picture.
          for (JexSizeT r = 0; r < ch; ++r)
            for (JexSizeT c = 0; c < cw; ++c) {
              du[r * uPitch + c] = cb[16 * r + 2 * c];
              dv[r * vPitch + c] = cr[16 * r + 2 * c];
            }
        }
      }
    }
  }
  return true;
}

// The exact number of bytes JexJpegMjpegToJpeg_ writes, or 0 for data that is null, too short or
// doesn't begin with a start-of-image marker.
JexSizeT JexJpegMjpegToJpegSize_(const uint8_t* data, JexSizeT length) {
  if (data == nullptr || length < 12 || data[0] != 0xFF || data[1] != 0xD8) return 0;
  JexSizeT skip = 2;
  // An APP0 segment right after the start is left out, since the rebuilt header brings its own. A
  // segment length of 16 gives 2 + 2 + 16 = 20 bytes to skip.
  if (data[2] == 0xFF && data[3] == 0xE0) skip = 4 + ((JexSizeT)data[4] << 8 | data[5]);
  // The 440 bytes are the 24-byte head plus four tables with 17 bytes before their values: 2 * (17
  // + 12) + 2 * (17 + 162) = 416. So 1000 bytes with 20 skipped become 1420.
  return length < skip ? 0 : length - skip + 440;
}

bool JexJpegMjpegToJpeg_(uint8_t* out, JexSizeT outSize, const uint8_t* data, JexSizeT length) {
  JexSizeT size = JexJpegMjpegToJpegSize_(data, length);
  // The output size must equal the computed one exactly; a larger buffer is refused too.
  if (size == 0 || outSize != size || out == nullptr) return false;
  // Start of image, a JFIF segment, then the marker and length of one Huffman segment. The length
  // 0x01A2 is 418: the 416 bytes of tables and its own two.
  static const uint8_t kHead[24] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',
                                    'I',  'F',  0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0xFF, 0xC4, 0x01, 0xA2};
  uint8_t* p = out;
  memcpy(p, kHead, sizeof(kHead));
  p += sizeof(kHead);
  auto table = [&](uint8_t id, const uint8_t* counts, const uint8_t* values, JexSizeT n) {
    *p++ = id;
    memcpy(p, counts, 16);
    p += 16;
    memcpy(p, values, n);
    p += n;
  };
  table(0x00, kDcLumaCounts, kDcValues, 12);
  table(0x01, kDcChromaCounts, kDcValues, 12);
  table(0x10, kAcLumaCounts, kAcLumaValues, 162);
  table(0x11, kAcChromaCounts, kAcChromaValues, 162);
  // Recovers the skip from the size: 1000 - (1420 - 440) = 20. The rest of the input, from its
  // first segment on, is copied unchanged behind the tables.
  JexSizeT skip = length - (size - 440);
  memcpy(p, data + skip, length - skip);
  return true;
}

void JexJpegGetTypicalHuffmanTable_(int index, const uint8_t** counts, const uint8_t** values,
                                    JexSizeT* valueCount) {
  // The same order as the decoder's huffmanTables: luminance DC, chrominance DC, luminance AC,
  // chrominance AC. Just the low two bits of the index count. The pointers refer to static data,
  // so the caller has nothing to free.
  static const uint8_t* const kCounts[4] = {kDcLumaCounts, kDcChromaCounts, kAcLumaCounts,
                                            kAcChromaCounts};
  static const uint8_t* const kValues[4] = {kDcValues, kDcValues, kAcLumaValues, kAcChromaValues};
  *counts = kCounts[index & 3];
  *values = kValues[index & 3];
  *valueCount = (index & 3) < 2 ? sizeof(kDcValues) : sizeof(kAcLumaValues);
}

void JexJpegDequantizeAndInverseTransformPortable_(uint8_t* out, const int16_t* coefficients,
                                                   const int16_t* quant) {
  int16_t t[64];
  for (int i = 0; i < 64; ++i) t[i] = (int16_t)(coefficients[i] * quant[i]);
  // One pass over 8 values at stride: even and odd halves of the inverse
  // transform, mirrored outputs.
  auto pass = [](int16_t* v, int stride) {
    // All eight values are read before the first is written, because the pass works in place.
    int32_t t0 = v[0], t1 = v[stride], t2 = v[2 * stride], t3 = v[3 * stride];
    int32_t t4 = v[4 * stride], t5 = v[5 * stride], t6 = v[6 * stride], t7 = v[7 * stride];
    int32_t e0 = JEX_JPEG_C4 * (t0 + t4) + JEX_JPEG_C2 * t2 + JEX_JPEG_C6 * t6;
    int32_t e1 = JEX_JPEG_C4 * (t0 - t4) + JEX_JPEG_C6 * t2 - JEX_JPEG_C2 * t6;
    int32_t e2 = JEX_JPEG_C4 * (t0 - t4) - JEX_JPEG_C6 * t2 + JEX_JPEG_C2 * t6;
    int32_t e3 = JEX_JPEG_C4 * (t0 + t4) - JEX_JPEG_C2 * t2 - JEX_JPEG_C6 * t6;
    int32_t o0 = JEX_JPEG_C1 * t1 + JEX_JPEG_C3 * t3 + JEX_JPEG_C5 * t5 + JEX_JPEG_C7 * t7;
    int32_t o1 = JEX_JPEG_C3 * t1 - JEX_JPEG_C7 * t3 - JEX_JPEG_C1 * t5 - JEX_JPEG_C5 * t7;
    int32_t o2 = JEX_JPEG_C5 * t1 - JEX_JPEG_C1 * t3 + JEX_JPEG_C7 * t5 + JEX_JPEG_C3 * t7;
    int32_t o3 = JEX_JPEG_C7 * t1 - JEX_JPEG_C5 * t3 + JEX_JPEG_C3 * t5 - JEX_JPEG_C1 * t7;
    v[0] = (int16_t)((e0 + o0) >> 9);
    v[7 * stride] = (int16_t)((e0 - o0) >> 9);
    v[stride] = (int16_t)((e1 + o1) >> 9);
    v[6 * stride] = (int16_t)((e1 - o1) >> 9);
    v[2 * stride] = (int16_t)((e2 + o2) >> 9);
    v[5 * stride] = (int16_t)((e2 - o2) >> 9);
    v[3 * stride] = (int16_t)((e3 + o3) >> 9);
    v[4 * stride] = (int16_t)((e3 - o3) >> 9);
  };
  // Rows come first, and columns then work on their results. Each pass drops low bits in its shift
  // by 9, so swapping the two could change the output.
  for (int r = 0; r < 8; ++r) pass(t + 8 * r, 1);
  for (int c = 0; c < 8; ++c) pass(t + c, 8);
  for (int i = 0; i < 64; ++i) {
    int32_t v = t[i];
    // Samples are centred on zero until here; adding 128 moves them to 0..255 with clamping: -130
    // gives 0 and 130 gives 255.
    out[i] = (uint8_t)(v < -128 ? 0 : v + 128 > 255 ? 255 : v + 128);
  }
}

void JexJpegDownsampleChroma8x8To4x4_(uint8_t* dst, JexSizeT dstPitch, const uint8_t* src,
                                      JexSizeT srcPitch) {
  // Keeps the top left sample of each 2x2 group without averaging: columns 0, 2, 4 and 6 of rows
  // 0, 2, 4 and 6.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dst[r * dstPitch + c] = src[2 * r * srcPitch + 2 * c];
}

void JexJpegDownsampleChroma8x8To8x4_(uint8_t* dst, JexSizeT dstPitch, const uint8_t* src,
                                      JexSizeT srcPitch) {
  // Copies rows 0, 2, 4 and 6 at full width, since 4:2:2 chroma already has half the horizontal
  // resolution.
  for (int r = 0; r < 4; ++r) memcpy(dst + r * dstPitch, src + 2 * r * srcPitch, 8);
}
