// The hand-written part of the encoder tuning configuration bindings.
#include "jex/video/codeccommon/jexvideocodeccommonconfig.h"

#include "jex/xml/jexxsdparser.h"

// Supplies the bindings' log category and reads an operating mode's layer count through its two
// record levels.
JexLogCategory JexVideoCodecCommonConfigGetLogCategory(void) {
  return (JexLogCategory)JexXsdParserGetLogCategory();
}

uint32_t JexVideoOperatingModeGetNumberSpatialLayers(const JexVideoOperatingMode* mode) {
  if (mode == nullptr || mode->object == nullptr) return 0;
  const JexVideoOperatingModeContent* content =
      &((const JexVideoOperatingModeRecord*)mode->object)->content;
  // A type record can hold an empty content handle, so both levels are tested.
  if (content->object == nullptr) return 0;
  return ((const JexVideoOperatingModeContentRecord*)content->object)->numberSpatialLayers;
}
