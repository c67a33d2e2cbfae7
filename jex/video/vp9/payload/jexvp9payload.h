// The VP9 payload modules. JexVp9Common brings up the "JexVp9Common" log
// category of the VP9 high-level syntax and registers the "profile-id"
// parameter handling of the "preVP9" encoding with the media plug-in
// registry; JexVp9Payload brings up the payload formatting and packet
// tracker categories. Both are counted: only the first start runs the
// table and the last stop undoes it in reverse. Starts and stops run on the
// thread that starts the library's modules.
#ifndef JEX_VIDEO_VP9_PAYLOAD_JEXVP9PAYLOAD_H
#define JEX_VIDEO_VP9_PAYLOAD_JEXVP9PAYLOAD_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"

struct JexMediaCodec;
struct JexString;

extern "C" {

bool JexVp9CommonInitialize(void);
void JexVp9CommonUninitialize(void);
bool JexVp9PayloadInitialize(void);
void JexVp9PayloadUninitialize(void);

// The tables' own entries.
bool JexVp9CommonInitialize_(void);
void JexVp9CommonUninitialize_(void);
bool JexVp9MediaPlugInInitialize_(void);
bool JexVp9PayloadInitialize_(void);
void JexVp9PayloadUninitialize_(void);
bool JexVp9PacketTrackerInitialize_(void);
void JexVp9PacketTrackerUninitialize_(void);

// Category indexes; JEX_LOGCATEGORY_INVALID while stopped.
JexLogCategory JexVp9CommonGetLogCategory(void);
JexLogCategory JexVp9PayloadGetLogCategory(void);
JexLogCategory JexVp9PacketTrackerGetLogCategory(void);

// "profile-id" of "preVP9": byte-wise comparison of the two values, each
// "0" when absent; the description appends "/profile=" and the value.
int32_t JexVp9MediaPlugInCompare(const JexMediaCodec* a, const JexMediaCodec* b);
void JexVp9MediaPlugInDescribe(const JexMediaCodec* codec, JexString* text);
}

#endif
