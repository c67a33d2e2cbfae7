// A JPEG picture's size and what the camera recorded about it (rotation and
// mirroring, GPS position, capture time), read from the headers and the EXIF
// APP1 segment without decoding the image.
#ifndef JEX_VIDEO_COMMON_JEXJPEGINFO_H
#define JEX_VIDEO_COMMON_JEXJPEGINFO_H

#include "jex/os/jexgregoriantime.h"
#include "jex/video/common/jexjpeg_.h"

typedef struct JexJpegLocation {
  double latitude;   // degrees, negative south
  double longitude;  // degrees, negative west
  double altitude;   // metres, negative below sea level
} JexJpegLocation;

// Null (logged with the status text) when the headers do not parse.
JexJpegInfo* JexJpegInfoConstruct(JexJpegInfo* info, const uint8_t* data, int32_t size);
void JexJpegInfoDestruct(JexJpegInfo* info);
JexJpegStatus JexJpegInfoGetStatus(const JexJpegInfo* info);
uint16_t JexJpegInfoGetWidth(const JexJpegInfo* info);
uint16_t JexJpegInfoGetHeight(const JexJpegInfo* info);
int32_t JexJpegInfoGetRotation(const JexJpegInfo* info);
bool JexJpegInfoIsMirrored(const JexJpegInfo* info);
// False unless all six GPS fields were read.
bool JexJpegInfoGetLocation(const JexJpegInfo* info, JexJpegLocation* location);
// False unless the time has a zone; the record is then parsed from the text
// (left zeroed when the text does not parse).
bool JexJpegInfoGetTime(const JexJpegInfo* info, JexGregorianTime* time);
bool JexJpegInfoHasExif(const JexJpegInfo* info);
bool JexJpegInfoHasOrientation(const JexJpegInfo* info);
bool JexJpegInfoHasLocation(const JexJpegInfo* info);
bool JexJpegInfoHasDateTime(const JexJpegInfo* info);
bool JexJpegInfoHasDateTimeWithZone(const JexJpegInfo* info);

#endif  // JEX_VIDEO_COMMON_JEXJPEGINFO_H
