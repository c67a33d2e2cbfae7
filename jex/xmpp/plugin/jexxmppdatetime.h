// XMPP date-times (the profile of ISO 8601 used by stanzas, delays, history
// and cursors): "YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm)" read into
// and written from a time value, a signed 64-bit count of nanoseconds since
// 1970-01-01T00:00:00 UTC.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPDATETIME_H
#define JEX_XMPP_PLUGIN_JEXXMPPDATETIME_H

#include "jex/os/jextypes.h"

// Reads text (each field exactly its width; a zone is required; nothing may
// follow it) into *time and returns time. Null, *time untouched, for any
// deviation, a field out of range, a year before 1970 or a moment that a
// time value cannot hold.
int64_t* JexXmppDateTimeParse(int64_t* time, const char* text);

// Writes "%04d-%02d-%02dT%02d:%02d:%02dZ" (fraction dropped) of time into
// buffer (32 bytes suffice) and returns what JexSnprintf returns. The one
// writer of this form for every document that carries it. Every time value
// (1677 to 2262) has a text; the empty text and -1 would mean a time before
// 1601-01-01.
int JexXmppDateTimeFormat(int64_t time, char* buffer, JexSizeT size);

#endif
