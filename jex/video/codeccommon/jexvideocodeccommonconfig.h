// The video encoders' tuning configuration: rate control, motion search,
// quality tools and the per-layer structure, as two-level copy-on-write
// values (jexvideocodeccommonconfigauto_gen.h) that are built in code,
// changed through their setters and written as XML.
//
// A value is a handle to a type record {content handle, allocator}; its
// members lie in the content record and are read in place. Copying a handle
// shares the records; a setter first makes the records on the path to the
// member private to the handle, so a change never shows through other
// handles. Clone makes a deep copy.
#ifndef JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONCONFIG_H
#define JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONCONFIG_H

#include "jex/os/jexlog.h"
#include "jex/video/codeccommon/jexvideocodeccommonconfigauto_gen.h"

// Where the bindings log an enumeration text that names no value (the
// member then reads as the enumeration's first value): the XSD parser's
// category.
JexLogCategory JexVideoCodecCommonConfigGetLogCategory(void);

// The number of spatial layers of an operating mode; 0 for an empty handle.
uint32_t JexVideoOperatingModeGetNumberSpatialLayers(const JexVideoOperatingMode* mode);

#endif  // JEX_VIDEO_CODECCOMMON_JEXVIDEOCODECCOMMONCONFIG_H
