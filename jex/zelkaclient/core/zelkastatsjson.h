// The JSON form of the statistics records and the compression used when
// the document is sent.
//
// Every record becomes an object whose member names are the record's field
// names; texts are strings, unsigned numbers decimal integers, signed ones
// decimal with their sign, doubles "%f", booleans true or false; list fields
// are arrays and nested records nested objects, always present. A media
// format is written as "ZELKA_MEDIAFORMAT_<name>" and left out when its code
// is not a known format.
#ifndef JEX_ZELKACLIENT_CORE_ZELKASTATSJSON_H
#define JEX_ZELKACLIENT_CORE_ZELKASTATSJSON_H

#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// Writes the record whose API name is `record` (for example
// "ZelkaRoomStats") into the empty JSON object `object`. False (logged) for
// an unknown record or when memory runs out; the object may then hold part
// of the members.
bool ZelkaStatsRecordToJson(const char* record, const void* stats, JexJson* object);
// Writes the endpoint's snapshot into `object`, an object built here from
// `allocator`; returns it, or null with nothing left to release.
JexJson* ZelkaEndpointStatsToJson(const ZelkaEndpointStats* stats, JexJson* object,
                                  JexAllocator* allocator);
// The record writers of the nested parts, as the room statistics report
// uses them.
bool ZelkaRoomStatsToJson(const ZelkaRoomStats* stats, JexJson* object);
bool ZelkaUserStatsToJson(const ZelkaUserStats* stats, JexJson* object);
bool ZelkaParticipantStatsToJson(const ZelkaParticipantStats* stats, JexJson* object);

// The text of a media format code ("ZELKA_MEDIAFORMAT_I420"), or null for
// a code that is not a known format.
const char* ZelkaMediaFormatGetName(int32_t format);

// Compresses the JSON text with its terminating NUL (zlib, default level)
// and writes it as standard padded base64 into `out` (constructed here from
// `allocator`). False, with `out` empty, when compression or encoding fails.
bool ZelkaStatsCompress(const char* text, JexString* out, JexAllocator* allocator);

#endif
