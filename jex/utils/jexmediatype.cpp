// Name tables of the source, protocol source and media type enumerations.
#include "jex/utils/jexmediatype.h"

#include "jex/utils/jexstr.h"

namespace {

// Maps the source, protocol source and media type enumerations to names and back through three
// constant tables. The value is the index, so each table must keep the order of its enumeration.
// The three lookups by name share one linear search; a null or unknown name gives -1 there, which
// the callers turn into false with the output left untouched. Traffic classes have no table of
// their own and borrow from the first two.
const char* const kSourceTypeNames[JEX_SOURCETYPE_COUNT] = {
    "interactive audio",     "non-interactive audio", "interactive video",
    "non-interactive video", "interactive other",     "non-interactive other"};

const char* const kProtocolSourceTypeNames[JEX_PROTOCOLSOURCETYPE_COUNT] = {
    "audio", "streaming audio", "video", "application", "other", "other2"};

const char* const kMediaTypeNames[JEX_MEDIATYPE_COUNT] = {"audio", "video", "application",
                                                          "message", "text"};

// Index of the name in the table, or -1.
int FindName(const char* const* names, int count, const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < count; ++i)
    if (JexStrCaseCmp(names[i], name) == 0) return i;
  return -1;
}

}  // namespace

const char* JexSourceTypeGetName(JexSourceType type) { return kSourceTypeNames[type]; }

bool JexSourceTypeFromName(const char* name, JexSourceType* type) {
  int i = FindName(kSourceTypeNames, JEX_SOURCETYPE_COUNT, name);
  if (i < 0) return false;
  *type = (JexSourceType)i;
  return true;
}

bool JexSourceTypeGetMediaType(int typeCode, JexMediaType* mediaType) {
  if (typeCode < 0 || typeCode > 3) return false;
  *mediaType = typeCode < 2 ? JEX_MEDIATYPE_Audio : JEX_MEDIATYPE_Video;
  return true;
}

const char* JexProtocolSourceTypeGetName(JexProtocolSourceType type) {
  return kProtocolSourceTypeNames[type];
}

bool JexProtocolSourceTypeFromName(const char* name, JexProtocolSourceType* type) {
  int i = FindName(kProtocolSourceTypeNames, JEX_PROTOCOLSOURCETYPE_COUNT, name);
  if (i < 0) return false;
  *type = (JexProtocolSourceType)i;
  return true;
}

const char* JexMediaTypeGetName(JexMediaType type) { return kMediaTypeNames[type]; }

const char* JexTrafficClassGetName(int32_t trafficClass) {
  // Both bounds are tested before the class becomes an array index, so -1 and 10 end here.
  if (trafficClass < 0 || trafficClass >= JEX_TRAFFICCLASS_COUNT) return "unknown";
  if (trafficClass < JEX_SOURCETYPE_COUNT) return kSourceTypeNames[trafficClass];
  // The subtraction rebases the class onto the second table: 7 - 6 = 1 is "streaming audio". The
  // highest class, 9, reaches index 3, so "other" and "other2" are not names of a class.
  return kProtocolSourceTypeNames[trafficClass - JEX_SOURCETYPE_COUNT];
}

bool JexMediaTypeFromName(const char* name, JexMediaType* type) {
  int i = FindName(kMediaTypeNames, JEX_MEDIATYPE_COUNT, name);
  if (i < 0) return false;
  *type = (JexMediaType)i;
  return true;
}
