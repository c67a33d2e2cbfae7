// The EXIF reader of the JPEG header parse and the information record.
#include "jex/video/common/jexjpeginfo.h"

#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/video/common/jexvideocommon.h"

namespace {

// Reads of the TIFF data in its byte order, bounds-checked against the
// stream: a read past the end fails the header parse.
struct Reader_ {
  JexJpegDecoder* d;
  bool big;
  uint8_t At(uint32_t p) {
    // The first failure is kept and the read yields 0, so callers can chain several reads and test
    // the status once afterwards.
    if (p >= d->size) {
      if (d->info.status == JEX_JPEG_OK) d->info.status = JEX_JPEG_END_OF_STREAM;
      return 0;
    }
    return d->data[p];
  }
  uint16_t U16(uint32_t p) {
    uint16_t a = At(p), b = At(p + 1);
    return big ? (uint16_t)(a << 8 | b) : (uint16_t)(b << 8 | a);
  }
  // U16 has already ordered the bytes within each half, so just the two halves are swapped here.
  uint32_t U32(uint32_t p) {
    uint32_t a = U16(p), b = U16(p + 2);
    return big ? a << 16 | b : b << 16 | a;
  }
  // Copies n bytes at an offset from the TIFF header when they lie inside
  // the stream; false (nothing copied) otherwise.
  bool Copy(uint32_t offset, char* out, uint32_t n) {
    // The 64-bit sum keeps a large offset from wrapping round to a valid position. Unlike At, a
    // miss leaves the status alone, so a bad text entry is skipped and the parse goes on.
    uint64_t p = (uint64_t)d->info.exifBase + offset;
    if (p + n > d->size) return false;
    memcpy(out, d->data + p, n);
    return true;
  }
};

// A rational's integer value; false for a zero denominator, whose entry is
// then ignored.
bool Ratio_(Reader_& r, uint32_t p, uint32_t* value) {
  // The division drops the fraction: 7/2 gives 3.
  uint32_t num = r.U32(p), den = r.U32(p + 4);
  if (den == 0) return false;
  *value = num / den;
  return true;
}

// Reads three consecutive rationals: degrees, minutes and seconds. Degrees are cut to a whole
// number while minutes and seconds keep their fractions: 52/1, 30/1, 36/1 gives 52 + 0.5 + 0.01 =
// 52.51.
bool Coordinate_(Reader_& r, uint32_t offset, double* value) {
  uint32_t p = r.d->info.exifBase + offset;
  uint32_t degrees;
  uint32_t mn = r.U32(p + 8), md = r.U32(p + 12), sn = r.U32(p + 16), sd = r.U32(p + 20);
  if (!Ratio_(r, p, &degrees) || md == 0 || sd == 0) return false;
  *value = degrees + mn / (md * 60.0) + sn / (sd * 3600.0);
  return true;
}

// Each accepted entry sets its own bit in gpsFlags: 1 and 2 for latitude sign and value, 4 and 8
// for longitude, 16 and 32 for altitude. An entry of unexpected type or count is ignored.
void GpsEntry_(Reader_& r, uint16_t tag, uint16_t type, uint32_t count, uint32_t field) {
  JexJpegInfo& i = r.d->info;
  uint32_t valueOffset = r.U32(field);
  // A value of up to four bytes sits in the field itself, a longer one at the offset the field
  // holds. Both readings are taken here and each case uses the one that fits its type.
  uint8_t first = r.At(field);
  switch (tag) {
    case 1:
    case 3:
      if (type != 2 || count != 2) return;
      {
        int32_t sign = first == (tag == 1 ? 'N' : 'E')   ? 1
                       : first == (tag == 1 ? 'S' : 'W') ? -1
                                                         : 0;
        (tag == 1 ? i.latitudeSign : i.longitudeSign) = sign;
        // An unknown letter leaves the sign 0 and the bit clear, so no location is reported.
        if (sign != 0) i.gpsFlags |= tag == 1 ? 1u : 4u;
      }
      return;
    case 2:
    case 4:
      if (type != 5 || count != 3) return;
      if (Coordinate_(r, valueOffset, tag == 2 ? &i.latitude : &i.longitude))
        i.gpsFlags |= tag == 2 ? 2u : 8u;
      return;
    case 5:
      if (type != 1 || count != 1) return;
      i.altitudeSign = first == 0 ? 1 : first == 1 ? -1 : 0;
      if (i.altitudeSign != 0) i.gpsFlags |= 16u;
      return;
    case 6: {
      uint32_t metres;
      if (type != 5 || count != 1 || !Ratio_(r, i.exifBase + valueOffset, &metres)) return;
      i.altitude = metres;
      i.gpsFlags |= 32u;
      return;
    }
    case 7: {
      if (type != 5 || count != 3) return;
      uint32_t p = i.exifBase + valueOffset, h, m, s;
      if (!Ratio_(r, p, &h) || !Ratio_(r, p + 8, &m) || !Ratio_(r, p + 16, &s)) return;
      // Fills indexes 10 to 20 behind the date: ten characters and the terminator, exactly the 11
      // bytes allowed. The remainders by 100 hold each number to two digits.
      snprintf(i.dateTimeText + 10, 11, "T%02d:%02d:%02dZ", (int)(h % 100), (int)(m % 100),
               (int)(s % 100));
      i.dateFlags |= 4u;
      return;
    }
    case 29:
      // Copies the ten date characters without their terminator, so a time already written from
      // index 10 on survives whichever entry comes first.
      if (type != 2 || count != 11 || !r.Copy(valueOffset, i.dateTimeText, 10)) return;
      i.dateTimeText[4] = i.dateTimeText[7] = '-';
      i.dateFlags |= 8u;
      return;
    default:
      return;
  }
}

// Walks one directory at p, with remaining bytes available from there. The gps form never descends
// further, so the recursion is at most one level deep.
void Directory_(Reader_& r, uint32_t p, uint32_t remaining, bool gps) {
  JexJpegDecoder* d = r.d;
  uint16_t n = r.U16(p);
  // Testing for 2 first keeps the subtraction from wrapping. A directory whose entries don't all
  // fit is ignored as a whole.
  if (d->info.status != JEX_JPEG_OK || remaining < 2 || remaining - 2 < 12u * n) return;
  p += 2;
  for (uint16_t e = 0; e < n && d->info.status == JEX_JPEG_OK; ++e, p += 12) {
    uint16_t tag = r.U16(p), type = r.U16(p + 2);
    uint32_t count = r.U32(p + 4), value = r.U32(p + 8);
    if (gps) {
      GpsEntry_(r, tag, type, count, p + 8);
      continue;
    }
    JexJpegInfo& i = d->info;
    // A 16-bit value fills the first two bytes of the field, so it is read again with U16: in
    // big-endian data, 6 would appear in value as 0x60000.
    if (tag == 274 && type == 3 && count == 1) {
      static const int32_t kRotation[9] = {0, 0, 0, 180, 180, 90, 90, 270, 270};
      uint16_t o = r.U16(p + 8);
      // Orientation 1, the upright image, counts as none. Of the others, 6 gives rotation 90
      // unmirrored and 5 gives 90 mirrored.
      i.hasOrientation = o >= 2 && o <= 8;
      i.rotation = i.hasOrientation ? kRotation[o] : 0;
      i.mirrored = o == 2 || o == 4 || o == 5 || o == 7;
    } else if (tag == 306 && type == 2 && count == 20) {
      if (r.Copy(value, i.dateTimeText, 20)) {
        // Ends the text after the seconds; a zone offset entry, which has a higher tag number,
        // later puts its sign at this index.
        i.dateTimeText[19] = 0;
        i.dateTimeText[4] = i.dateTimeText[7] = '-';
        i.dateTimeText[10] = 'T';
        i.dateFlags |= 1u;
      }
    } else if (tag == 34853 && type == 4 && count == 1) {
      uint64_t at = (uint64_t)i.exifBase + value;
      if (at + 2 <= d->size) Directory_(r, (uint32_t)at, d->size - (uint32_t)at, true);
    } else if (tag == 36880 && type == 2 && count == 7) {
      if (r.Copy(value, i.dateTimeText + 19, 7)) {
        i.dateTimeText[25] = 0;
        i.dateFlags |= 2u;
      }
    }
  }
}

}  // namespace

void JexJpegExifReadApp1(JexJpegDecoder* d) {
  uint32_t start = d->position;
  if (d->size < 2 || start > d->size - 2) {
    if (d->info.status == JEX_JPEG_OK) d->info.status = JEX_JPEG_END_OF_STREAM;
    d->position = d->size;
    return;
  }
  uint32_t length = (uint32_t)d->data[start] << 8 | d->data[start + 1];
  // The length counts its own two bytes, so the segment ends at start + length, clipped to the
  // data.
  uint32_t end = length > d->size - start ? d->size : start + length;
  auto done = [&] { d->position = end; };
  if (length < 2 || length - 2 < 6) return done();
  JexJpegInfo& i = d->info;
  i.hasExif = false;
  i.exifBase = 0;
  i.bigEndian = i.mirrored = false;
  i.rotation = 0;
  i.latitude = i.longitude = i.altitude = 0;
  i.latitudeSign = i.longitudeSign = i.altitudeSign = 0;
  // The zero fill also terminates a date copied without its time.
  memset(i.dateTimeText, 0, sizeof(i.dateTimeText));
  i.gpsFlags = i.dateFlags = 0;
  uint32_t p = start + 2;
  if (p + 6 > end || memcmp(d->data + p, "Exif\0\0", 6) != 0) return done();
  p += 6;
  // Offsets inside the TIFF data count from here, not from the start of the stream.
  i.exifBase = p;
  Reader_ r{d, false};
  // Both valid marks repeat one byte, so they can be read before the byte order is known.
  uint16_t order = (uint16_t)(r.At(p) << 8 | r.At(p + 1));
  if (order != 0x4949 && order != 0x4D4D) return done();
  r.big = order == 0x4D4D;
  i.bigEndian = r.big;
  if (r.U16(p + 2) != 42) return done();
  uint32_t ifd = r.U32(p + 4);
  // A failed read ends the whole header parse, so the position is not moved on.
  if (d->info.status != JEX_JPEG_OK) return;
  i.hasExif = true;
  // The TIFF header takes 8 bytes, so a smaller directory offset is raised to 8.
  uint64_t at = (uint64_t)p + (ifd > 8 ? ifd : 8);
  if (at < end) Directory_(r, (uint32_t)at, end - (uint32_t)at, false);
  if (d->info.status != JEX_JPEG_OK) return;
  // 63 is all six bits: a location needs each value and its sign.
  i.hasLocation = i.gpsFlags == 63;
  // 12 is GPS time and date, which is UTC; 3 is the local date and time with its zone offset.
  i.hasDateTimeWithZone = ((i.dateFlags & 12u) == 12u) || ((i.dateFlags & 3u) == 3u);
  i.hasDateTime = i.hasDateTimeWithZone || (i.dateFlags & 1u) != 0;
  done();
}

JexJpegInfo* JexJpegInfoConstruct(JexJpegInfo* info, const uint8_t* data, int32_t size) {
  if (info == nullptr) return nullptr;
  JexJpegDecoder d;
  // A negative size stops before the decoder is constructed, which is why the log below avoids
  // d.info.status in that case. On failure the caller's record is left unwritten.
  if (size < 0 || JexJpegDecoderConstruct(&d, data, (uint32_t)size) == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_DEBUG, JexVideoCommonGetLogCategory(), __FILE__, __LINE__,
                 "JexJpegInfoConstruct", "Error retrieving JPEG info: %s",
                 JexJpegStatusToString(size < 0 ? JEX_JPEG_END_OF_STREAM : d.info.status));
    return nullptr;
  }
  *info = d.info;
  return info;
}

void JexJpegInfoDestruct(JexJpegInfo* info) {
  if (info != nullptr) memset(info, 0, sizeof(*info));
}

JexJpegStatus JexJpegInfoGetStatus(const JexJpegInfo* i) {
  return i != nullptr ? i->status : JEX_JPEG_INVALID_DECODER;
}
uint16_t JexJpegInfoGetWidth(const JexJpegInfo* i) { return i != nullptr ? i->width : 0; }
uint16_t JexJpegInfoGetHeight(const JexJpegInfo* i) { return i != nullptr ? i->height : 0; }
int32_t JexJpegInfoGetRotation(const JexJpegInfo* i) { return i != nullptr ? i->rotation : 0; }
bool JexJpegInfoIsMirrored(const JexJpegInfo* i) { return i != nullptr && i->mirrored; }

bool JexJpegInfoGetLocation(const JexJpegInfo* i, JexJpegLocation* location) {
  if (i == nullptr || !i->hasLocation) return false;
  // Magnitude and sign come from separate entries and are joined here: 33.5 with 'S' gives -33.5.
  location->latitude = i->latitude * i->latitudeSign;
  location->longitude = i->longitude * i->longitudeSign;
  location->altitude = i->altitude * i->altitudeSign;
  return true;
}

bool JexJpegInfoGetTime(const JexJpegInfo* i, JexGregorianTime* time) {
  if (i == nullptr || !i->hasDateTimeWithZone) return false;
  // Text that can't be converted yields an all-zero time, and the result is still true.
  if (JexGregorianTimeConstructFromCStr(time, i->dateTimeText) == nullptr)
    memset(time, 0, sizeof(*time));
  return true;
}

// Unlike the getters above, these five need a non-null record.
bool JexJpegInfoHasExif(const JexJpegInfo* i) { return i->hasExif; }
bool JexJpegInfoHasOrientation(const JexJpegInfo* i) { return i->hasOrientation; }
bool JexJpegInfoHasLocation(const JexJpegInfo* i) { return i->hasLocation; }
bool JexJpegInfoHasDateTime(const JexJpegInfo* i) { return i->hasDateTime; }
bool JexJpegInfoHasDateTimeWithZone(const JexJpegInfo* i) { return i->hasDateTimeWithZone; }
