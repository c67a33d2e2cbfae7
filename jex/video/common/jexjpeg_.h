// A small decoder for the JPEG that cameras send: baseline sequential, 8-bit,
// Huffman coded, three components in one interleaved scan, luma 1x1, 2x1 or
// 2x2 and chroma 1x1, decoded straight into I420 planes block by block with
// no heap allocation. Every read is bounds-checked: a damaged or hostile
// stream ends with a status, never a read outside the data. Also the MJPEG
// camera frame rebuilt as a self-contained JPEG file (with the standard
// Huffman tables an MJPEG stream leaves out), and three pixel kernels.
#ifndef JEX_VIDEO_COMMON_JEXJPEG__H
#define JEX_VIDEO_COMMON_JEXJPEG__H

#include "jex/os/jextypes.h"

typedef int32_t JexJpegStatus;
#define JEX_JPEG_OK 0
#define JEX_JPEG_END_OF_STREAM 1
#define JEX_JPEG_TERMINATED_SCAN 2
#define JEX_JPEG_NO_SOI 3
#define JEX_JPEG_UNSUPPORTED_FRAME 4
#define JEX_JPEG_UNSUPPORTED_PRECISION 5
#define JEX_JPEG_UNSUPPORTED_COMPONENTS 6
#define JEX_JPEG_UNSUPPORTED_LUMA_SAMPLING 7
#define JEX_JPEG_UNSUPPORTED_CHROMA_SAMPLING 8
#define JEX_JPEG_INVALID_HEADER 9
#define JEX_JPEG_INVALID_MARKER 10
#define JEX_JPEG_ENTROPY_ERROR 11
#define JEX_JPEG_INVALID_DECODER 12

typedef struct JexJpegInfo {
  uint16_t width;
  uint16_t height;
  bool hasExif;
  uint32_t exifBase;
  bool bigEndian;
  bool mirrored;
  int32_t rotation;
  double latitude;
  int32_t latitudeSign;
  double longitude;
  int32_t longitudeSign;
  double altitude;
  int32_t altitudeSign;
  char dateTimeText[32];
  uint32_t gpsFlags;
  uint32_t dateFlags;
  bool hasOrientation;
  bool hasLocation;
  bool hasDateTime;
  bool hasDateTimeWithZone;
  JexJpegStatus status;
} JexJpegInfo;

typedef struct JexJpegHuffmanTable {
  uint8_t values[256];
  int32_t minCode[16];
  int32_t maxCode[16];  // -1 for a length without codes
  uint8_t valuePointer[16];
} JexJpegHuffmanTable;

typedef struct JexJpegDecoder {
  const uint8_t* data;
  uint32_t size;
  uint32_t position;
  JexJpegHuffmanTable huffmanTables[4];  // DC 0, DC 1, AC 0, AC 1
  int32_t layout;                        // 1 luma 1x1, 2 luma 2x1, 3 luma 1x2, 4 luma 2x2
  uint32_t mcuCounter;
  uint16_t mcusAcross, mcusDown;
  uint8_t mcuWidth, mcuHeight;
  uint16_t height, width;
  uint8_t componentCount;
  uint8_t componentId[3], componentH[3], componentV[3], componentTq[3];
  uint16_t componentWidth[3], componentHeight[3];
  uint8_t scanCount;
  uint8_t scanId[3], scanTd[3], scanTa[3];
  int16_t quantTables[4][64];  // natural order
  int16_t dcPredictors[3];
  uint16_t restartInterval;
  uint8_t bitByte, bitsLeft;
  JexJpegInfo info;
} JexJpegDecoder;

// The whole image into the three planes (chroma at half the size, rounded
// up); false, planes possibly partly written, on any failure or when the
// image is not width x height.
bool JexJpegToI420_(const uint8_t* data, int32_t size, uint8_t* y, JexSizeT yPitch, uint8_t* u,
                    JexSizeT uPitch, uint8_t* v, JexSizeT vPitch, JexSizeT width, JexSizeT height);
const char* JexJpegStatusToString(JexJpegStatus status);

// What JexJpegRawToI420_ made of a picture: decoded into the planes; failed
// (damaged or unreadable, the reason logged once at DEBUG; planes possibly
// partly written); or neither 4:2:0 nor 4:2:2 of width x height, left to
// JexJpegToI420_.
typedef enum JexJpegRawOutcome {
  JEX_JPEG_RAW_DECODED,
  JEX_JPEG_RAW_FAILED,
  JEX_JPEG_RAW_OTHER_LAYOUT,
} JexJpegRawOutcome;
// A 4:2:0 or 4:2:2 picture through libjpeg's raw-data path: libjpeg's SIMD
// entropy decoder and transform write the samples straight into the I420
// planes (chroma at half the size, rounded up; of 4:2:2 chroma the even
// rows), with no upsampling or colour pass. Any pitch works; one that holds the picture's whole 8-pixel
// blocks is written in place, a narrower one through a row of libjpeg's.
// Each thread keeps one decompressor and its per-picture memory from
// picture to picture (released when the thread ends), so that a camera's
// stream takes no heap block once its first picture is decoded; every
// picture still decodes as it would alone.
JexJpegRawOutcome JexJpegRawToI420_(const uint8_t* data, JexSizeT size, uint8_t* y,
                                    JexSizeT yPitch, uint8_t* u, JexSizeT uPitch, uint8_t* v,
                                    JexSizeT vPitch, JexSizeT width, JexSizeT height);
// Parses up to the start of the entropy data; null (status kept in the
// record) on failure.
JexJpegDecoder* JexJpegDecoderConstruct(JexJpegDecoder* d, const uint8_t* data, uint32_t size);
// The next MCU: luma blocks in raster order, then Cb, then Cr, 64 bytes
// each (pitch 8), into a buffer of 6 x 64 bytes.
void JexJpegDecoderDecodeMcu(JexJpegDecoder* d, uint8_t* mcuBuffer);
// The size of the file JexJpegMjpegToJpeg_ makes of a frame; 0 when it is
// no JPEG stream start.
JexSizeT JexJpegMjpegToJpegSize_(const uint8_t* data, JexSizeT length);
bool JexJpegMjpegToJpeg_(uint8_t* out, JexSizeT outSize, const uint8_t* data, JexSizeT length);

// Kernels: dequantise and inverse-transform one 8x8 block (natural order
// in, 64 bytes of pitch 8 out), and the chroma reductions of the decoder.
typedef void (*JexJpegIdctFunc)(uint8_t* out, const int16_t* coefficients, const int16_t* quant);
void JexJpegDequantizeAndInverseTransform_(uint8_t* out, const int16_t* coefficients,
                                           const int16_t* quant);
void JexJpegDownsampleChroma8x8To4x4_(uint8_t* dst, JexSizeT dstPitch, const uint8_t* src,
                                      JexSizeT srcPitch);
void JexJpegDownsampleChroma8x8To8x4_(uint8_t* dst, JexSizeT dstPitch, const uint8_t* src,
                                      JexSizeT srcPitch);

// The EXIF reader of an APP1 segment met by the header parse (positioned
// after the marker); fills the EXIF fields of the decoder's information.
void JexJpegExifReadApp1(JexJpegDecoder* d);

#endif  // JEX_VIDEO_COMMON_JEXJPEG__H
