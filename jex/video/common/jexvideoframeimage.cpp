/*
 * Builds video frames from still pictures given as data URI text, a JPEG file or a BMP file. Each
 * constructor first makes f an empty handle, then brings the picture into memory from the caller's
 * allocator and wraps it in a one-plane frame. Once the frame is built it owns that buffer and
 * returns it through Release_; until then the constructor has to free it on failure. JPEG bytes go
 * into the frame as they are, with a parser supplying size and metadata, while BMP rows are copied
 * into reverse order.
 */
#include "jex/video/common/jexvideoframeimage.h"

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "jex/utils/jexbase64.h"
#include "jex/utils/jexmediaframe.h"
#include "jex/video/common/jexjpeginfo.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/video/common/jexvideoframeproperties.h"

namespace {

const char kPrefix[] = "data:image/jpeg;base64,";
// Leaves out the terminating zero, giving 23, so that the comparison matches a prefix and the
// base64 text starts right after it.
constexpr JexSizeT kPrefixLength = sizeof kPrefix - 1;

// The allocator travels as the frame's release context, so it must outlive every frame built here.
void Release_(void* data, JexSizeT size, void* context) {
  JexAllocatorDeallocate((JexAllocator*)context, data, size);
}

// The "JPEG" frame over buffer (bufferSize bytes, the picture's n), taking
// the buffer; on failure the caller still owns it.
JexVideoFrame* JpegFrame_(JexVideoFrame* f, uint8_t* buffer, JexSizeT bufferSize, JexSizeT n,
                          const JexJpegInfo* info, JexAllocator* allocator) {
  JexSizeT w = JexJpegInfoGetWidth(info), h = JexJpegInfoGetHeight(info);
  // The fifth value is the row size, as in the BMP constructor; compressed data has no rows of
  // fixed size, hence 0. The plane covers the n picture bytes, while the frame records bufferSize,
  // the amount to deallocate.
  JexVideoPlane plane = {buffer, n, w, h, 0, 1, 0};
  return JexVideoFrameConstructWithExternalBuffer(f, JexVideoFourcc("JPEG"), buffer, bufferSize,
                                                  allocator, Release_, w, h, &plane, 1, nullptr,
                                                  allocator);
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t DaysFromCivil_(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
  // 135080 - 719468 gives 0.
  y -= m <= 2;
  // Rounds down for negative years too: -1 belongs to era -1, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

// Nanoseconds since 1970 of the calendar fields; INT64_MAX when they name
// no time the operating system's file time can hold.
JexTime Nanoseconds_(const JexGregorianTime& t) {
  if (t.year < 1601 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 ||
      t.minute > 59 || t.second > 59 || t.millisecond > 999)
    return INT64_MAX;
  int64_t seconds = DaysFromCivil_(t.year, t.month, t.day) * 86400 + t.hour * 3600 +
                    t.minute * 60 + t.second;
  // Beyond 2262 the count leaves 64 bits.
  if (seconds > INT64_MAX / 1000000000 - 1 || seconds < INT64_MIN / 1000000000 + 1)
    return INT64_MAX;
  // The range test stops a second short of the 64-bit limit, leaving room for the milliseconds
  // added here. It also turns dates before late 1677 into INT64_MAX, though their year passes the
  // 1601 check.
  return seconds * 1000000000 + (int64_t)t.millisecond * 1000000 + t.nanosecond;
}

}  // namespace

extern "C" {

JexVideoFrame* JexVideoFrameConstructFromDataUri(JexVideoFrame* f, const JexString* uri,
                                                 JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  const JexSizeT length = JexStringGetLength(uri);
  const char* text = JexStringGetCStr(uri);
  // The length is tested first because the subtraction below needs at least a whole prefix.
  if (length < kPrefixLength || strncasecmp(text, kPrefix, kPrefixLength) != 0) return nullptr;
  const JexSizeT size = (length - kPrefixLength) / 4 * 3 + 1;
  // The JPEG parser takes its length as int32_t.
  if (size - 1 > INT32_MAX) return nullptr;
  uint8_t* buffer = (uint8_t*)JexAllocatorAllocate(allocator, size);
  if (buffer == nullptr) return nullptr;
  JexSizeT n = 0;
  JexJpegInfo info;
  // Kept apart from ok: an info that was constructed but reports a bad status still has to be
  // destructed.
  bool haveInfo = false;
  bool ok = JexBase64Decode(text + kPrefixLength, buffer, &n) && n > 0;
  if (ok) {
    haveInfo = JexJpegInfoConstruct(&info, buffer, (int32_t)n) != nullptr;
    ok = haveInfo && JexJpegInfoGetStatus(&info) == 0 &&
         JpegFrame_(f, buffer, size, n, &info, allocator) != nullptr;
  }
  if (haveInfo) JexJpegInfoDestruct(&info);
  // A successful JpegFrame_ has taken the buffer, so only the failure path frees it, with the
  // allocated size and not n.
  if (!ok) JexAllocatorDeallocate(allocator, buffer, size);
  return ok ? f : nullptr;
}

JexVideoFrame* JexVideoFrameConstructFromJpegFile(JexVideoFrame* f, JexMediaFormat fourcc,
                                                  JexFile* file, JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  if (fourcc != JexVideoFourcc("JPEG")) return nullptr;
  // Remembers whether this call opened the file, since only then may it close it.
  const bool opened = !JexFileIsOpen(file);
  if (opened && !JexFileOpen(file, JEX_FILEMODE_ReadBinary)) return nullptr;
  int64_t length = JexFileGetSize(file);
  uint8_t* buffer = nullptr;
  JexJpegInfo info;
  // Refuses an empty file, a negative size and anything the parser's int32_t length cannot hold.
  bool haveInfo = false, ok = length >= 1 && length <= (int64_t)UINT32_MAX && length <= INT32_MAX;
  if (ok) {
    buffer = (uint8_t*)JexAllocatorAllocate(allocator, (JexSizeT)length);
    // A file that was already open may stand at any position. Its old position is not restored
    // afterwards.
    ok = buffer != nullptr && JexFileSetPosition(file, 0) &&
         JexFileRead(file, buffer, (JexSizeT)length) == (JexSizeT)length;
  }
  if (ok) {
    haveInfo = JexJpegInfoConstruct(&info, buffer, (int32_t)length) != nullptr;
    ok = haveInfo && JexJpegInfoGetStatus(&info) == 0;
  }
  // Tells who owns the buffer: this function while false, the frame once true.
  bool built = false;
  if (ok) {
    built = JpegFrame_(f, buffer, (JexSizeT)length, (JexSizeT)length, &info, allocator) != nullptr;
    ok = built && JexVideoFrameSetMirrored(f, JexJpegInfoIsMirrored(&info)) &&
         JexVideoFrameSetRotation(f, (uint32_t)JexJpegInfoGetRotation(&info));
  }
  if (ok && JexJpegInfoHasDateTime(&info)) {
    JexGregorianTime t;
    // A date that Nanoseconds_ refuses is still passed on, as INT64_MAX. A date or location that
    // is announced but cannot be read fails the whole construction.
    ok = JexJpegInfoGetTime(&info, &t) && JexMediaFrameSetTimes(f, 0, Nanoseconds_(t));
  }
  if (ok && JexJpegInfoHasLocation(&info)) {
    JexJpegLocation where;
    ok = JexJpegInfoGetLocation(&info, &where);
    if (ok) {
      JexMediaFrameLocation location = {where.latitude, where.longitude, where.altitude};
      ok = JexMediaFrameSetLocation(f, &location);
    }
  }
  if (haveInfo) JexJpegInfoDestruct(&info);
  if (opened) JexFileClose(file);
  if (!ok) {
    // Destructing the frame already runs Release_, so deallocating the buffer here as well would
    // free it twice.
    if (built) {
      JexVideoFrameDestruct(f);  // gives the buffer back
      JexSharedPtrConstructDefault(f);
    } else if (buffer != nullptr) {
      JexAllocatorDeallocate(allocator, buffer, (JexSizeT)length);
    }
    return nullptr;
  }
  return f;
}

JexVideoFrame* JexVideoFrameConstructFromBmpFile(JexVideoFrame* f, const char* path,
                                                 JexAllocator* allocator) {
  JexSharedPtrConstructDefault(f);
  JexFile file;
  if (JexFileConstructCStr(&file, path, JEX_FILEMODE_ReadBinary, allocator) == nullptr)
    return nullptr;
  // The 14-byte file header and the 40-byte info header of a BMP.
  uint8_t h[54];
  uint8_t *raw = nullptr, *rows = nullptr;
  JexSizeT imageSize = 0;
  // Puts little-endian fields together byte by byte, so host byte order and alignment do not
  // matter.
  auto u32 = [&](int at) {
    return (uint32_t)h[at] | (uint32_t)h[at + 1] << 8 | (uint32_t)h[at + 2] << 16 |
           (uint32_t)h[at + 3] << 24;
  };
  bool ok = JexFileRead(&file, h, sizeof h) == sizeof h && h[0] == 'B' && h[1] == 'M';
  uint32_t fileSize = 0, dataOffset = 0, width = 0, height = 0, image = 0;
  if (ok) {
    fileSize = u32(2);
    dataOffset = u32(10);
    width = u32(18);
    height = u32(22);
    image = u32(34);
    uint32_t bits = (uint32_t)h[28] | (uint32_t)h[29] << 8;
    // Negative (top-down) heights and sizes whose rows overflow are refused.
    ok = bits == 24 && u32(30) == 0 && width != 0 && height != 0 && width <= 0x7FFFFFFF / 3 &&
         height <= 0x7FFFFFFF;
    // Uncompressed bitmaps may leave the image size at 0; it is then taken as everything after the
    // data offset.
    if (ok && image == 0) {
      ok = fileSize > dataOffset;
      image = fileSize - dataOffset;
    }
  }
  // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, stored as 16.
  const uint64_t rowSize = ((uint64_t)width * 3 + 3) / 4 * 4;
  if (ok) {
    // The limits on width and height keep this product below 2^62, so it cannot wrap and match by
    // accident.
    ok = (uint64_t)image == rowSize * height;
    imageSize = image;
  }
  if (ok) {
    raw = (uint8_t*)JexAllocatorAllocate(allocator, imageSize);
    rows = raw != nullptr ? (uint8_t*)JexAllocatorAllocate(allocator, imageSize) : nullptr;
    ok = rows != nullptr && JexFileSetPosition(&file, dataOffset) &&
         JexFileRead(&file, raw, imageSize) == imageSize;
  }
  if (ok) {
    // The file stores the bottom row first: with height 3, output row 0 comes from file row 2.
    for (uint32_t r = 0; r < height; ++r)
      memcpy(rows + (uint64_t)r * rowSize, raw + (uint64_t)(height - 1 - r) * rowSize, rowSize);
    JexVideoPlane plane = {rows, imageSize, width, height, (JexSizeT)rowSize, 1, 0};
    ok = JexVideoFrameConstructWithExternalBuffer(f, JexVideoFourcc("24BG"), rows, imageSize,
                                                  allocator, Release_, width, height, &plane, 1,
                                                  nullptr, allocator) != nullptr;
  }
  // The frame uses only the reordered copy, so the file's bytes are freed on success and failure
  // alike.
  if (raw != nullptr) JexAllocatorDeallocate(allocator, raw, imageSize);
  if (!ok && rows != nullptr) JexAllocatorDeallocate(allocator, rows, imageSize);
  JexFileDestruct(&file);
  return ok ? f : nullptr;
}
}
