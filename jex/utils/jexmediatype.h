// Source, protocol source and media type enumerations with their names.
// Lookups by name are ASCII case-insensitive; a lookup of a name by value
// takes a valid value.
#ifndef JEX_UTILS_JEXMEDIATYPE_H
#define JEX_UTILS_JEXMEDIATYPE_H

#include "jex/os/jextypes.h"

typedef enum JexSourceType {
  JEX_SOURCETYPE_InteractiveAudio = 0,
  JEX_SOURCETYPE_NoninteractiveAudio = 1,
  JEX_SOURCETYPE_InteractiveVideo = 2,
  JEX_SOURCETYPE_NoninteractiveVideo = 3,
  JEX_SOURCETYPE_InteractiveOther = 4,
  JEX_SOURCETYPE_NoninteractiveOther = 5
} JexSourceType;
#define JEX_SOURCETYPE_COUNT 6

// The type attribute of a source in the signalling XML.
typedef enum JexProtocolSourceType {
  JEX_PROTOCOLSOURCETYPE_Audio = 0,
  JEX_PROTOCOLSOURCETYPE_StreamingAudio = 1,
  JEX_PROTOCOLSOURCETYPE_Video = 2,
  JEX_PROTOCOLSOURCETYPE_Application = 3,
  JEX_PROTOCOLSOURCETYPE_Other = 4,
  JEX_PROTOCOLSOURCETYPE_Other2 = 5
} JexProtocolSourceType;
#define JEX_PROTOCOLSOURCETYPE_COUNT 6

typedef enum JexMediaType {
  JEX_MEDIATYPE_Audio = 0,
  JEX_MEDIATYPE_Video = 1,
  JEX_MEDIATYPE_Application = 2,
  JEX_MEDIATYPE_Message = 3,
  JEX_MEDIATYPE_Text = 4
} JexMediaType;
#define JEX_MEDIATYPE_COUNT 5

const char* JexSourceTypeGetName(JexSourceType type);
bool JexSourceTypeFromName(const char* name, JexSourceType* type);
// Codes 0 and 1 are audio, 2 and 3 video; anything else gives false. Serves
// source types and protocol source types alike.
bool JexSourceTypeGetMediaType(int typeCode, JexMediaType* mediaType);

const char* JexProtocolSourceTypeGetName(JexProtocolSourceType type);
bool JexProtocolSourceTypeFromName(const char* name, JexProtocolSourceType* type);

const char* JexMediaTypeGetName(JexMediaType type);
bool JexMediaTypeFromName(const char* name, JexMediaType* type);

// The traffic class of a media source (its "content" attribute, 0 to 9): the
// six source type names, then "audio", "streaming audio", "video" and
// "application". A class from a peer may be anything: outside 0 to 9 the
// name is "unknown".
#define JEX_TRAFFICCLASS_COUNT 10
const char* JexTrafficClassGetName(int32_t trafficClass);

#endif
