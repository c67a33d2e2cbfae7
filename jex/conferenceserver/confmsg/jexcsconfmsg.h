// Conference message documents: the "ConfMsgMessage" document (records,
// writers and parser descriptors in jexcsconfmsgparser_gen.h) parsed from
// and written to text.
//
// A message is a copy-on-write value handle: records are shared between
// handles and copied when changed. Writers append to a JexString and return
// false when an append fails (the output then holds a partial document that
// must not be sent). Parses take text from other conference members and
// return null for anything that is no message.
#ifndef JEX_CONFERENCESERVER_CONFMSG_JEXCSCONFMSG_H
#define JEX_CONFERENCESERVER_CONFMSG_JEXCSCONFMSG_H

#include "jex/conferenceserver/confmsg/jexcsconfmsgparser_gen.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexlog.h"
#include "jex/xml/jexxsdhandle.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCsConfMsgGetLogCategory(void);

// The whole document: the root "ConfMsgMessage" declaring the schema
// namespace as its default namespace. shortNames changes nothing (the
// schema has long names only). False when an append fails.
bool JexCsConfMsgParserMessageEncodeRoot(const JexCsConfMsgParserMessage* message, int shortNames,
                                          JexString* output);

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCsConfMsgParserMessageDelete), or null for a null text or allocator,
// a parser that cannot be made, or a text that is no message.
JexCsConfMsgParserMessage* JexCsConfMsgParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void JexCsConfMsgParserMessageDelete(JexCsConfMsgParserMessage* message);

// ---------------------------------------------------------------------------
// ConfMsg messages: far-end camera commands in two generations ("1.0.2" and
// "2.0.0"), VISCA commands, text, block media and media off, as the
// conference client sends and reads them.
//
// A message is a value handle of JexCsConfMsgParserMessage holding exactly
// one MsgType alternative. The constructors build it in the caller's handle
// (release with JexSharedVoidPtrRelease); JexCsConfMsgCreateFromXml returns
// a heap handle (free with JexXsdHandleDelete). Getters hand out pointers
// into the message, valid while it lives. Everything uses the default
// allocator; failures are logged at ERROR under "JexCsConfMsg".

typedef JexCsConfMsgParserMessage JexCsConfMsg;

// What GetMsgType returns.
#define JEX_CSCONFMSG_TYPE_NONE 0
#define JEX_CSCONFMSG_TYPE_CAMERA 1
#define JEX_CSCONFMSG_TYPE_VISCA 2
#define JEX_CSCONFMSG_TYPE_TEXT 3
#define JEX_CSCONFMSG_TYPE_BLOCKMEDIA 4
#define JEX_CSCONFMSG_TYPE_MEDIAOFF 5
#define JEX_CSCONFMSG_TYPE_OTHER 6

// The longest VISCA byte string a message carries (hex text on the wire).
#define JEX_CSCONFMSG_VISCA_MAX_BYTES 256

// Module start and stop (counted); the module keeps its version "1.0.2".
bool JexCsConfMsgInitialize(void);
void JexCsConfMsgUninitialize(void);
const JexString* JexCsConfMsgGetLocalVersion(void);

// Constructors: null (logged, or silently for the refusals noted) when an
// argument is null or a step fails. Directions are pointers, null = no
// movement on that axis; start and nudge need at least one.
// Version "1.0.2"; timeout 0 means 800, above 800 refused silently.
JexCsConfMsg* JexCsConfMsgConstructCameraStart(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                               const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                               const uint32_t* focus, uint32_t timeout);
// Version "2.0.0"; Timeout 0.
JexCsConfMsg* JexCsConfMsgConstructCamera2Nudge(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                                const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                                const uint32_t* focus);
// Version "2.0.0"; any timeout.
JexCsConfMsg* JexCsConfMsgConstructCamera2Start(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                                const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom,
                                                const uint32_t* focus, uint32_t timeout);
JexCsConfMsg* JexCsConfMsgConstructCamera2Stop(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId);
// Version "1.0.2"; an index above 15 is refused silently.
JexCsConfMsg* JexCsConfMsgConstructCameraActivatePreset(JexCsConfMsg* msg, uint32_t messageId,
                                                        const JexString* cameraId, uint32_t presetIndex);
// Broadcast is written only when true.
JexCsConfMsg* JexCsConfMsgConstructText(JexCsConfMsg* msg, uint32_t messageId, const JexString* text, bool broadcast);
// The bytes travel as hex text; more than JEX_CSCONFMSG_VISCA_MAX_BYTES is
// refused (logged).
JexCsConfMsg* JexCsConfMsgConstructVisca(JexCsConfMsg* msg, uint32_t messageId, const JexString* cameraId,
                                         JexCsConfMsgParserViscaType type, const JexDataBuffer* viscaBytes);

// Getters: false (not logged) for null arguments, another alternative or
// (camera getters) another Command; the range checks below log.
int JexCsConfMsgGetMsgType(const JexCsConfMsg* msg);
const JexString* JexCsConfMsgGetVersion(const JexCsConfMsg* msg);
bool JexCsConfMsgGetCameraCommand(const JexCsConfMsg* msg, uint32_t* command);
bool JexCsConfMsgGetCameraId(const JexCsConfMsg* msg, const JexString** cameraId);
// Timeout present and 1..800, at least one direction.
bool JexCsConfMsgGetCameraStart(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                const uint32_t** zoom, const uint32_t** focus, uint32_t* timeout);
// Timeout present (any value), at least one direction.
bool JexCsConfMsgGetCamera2Start(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                 const uint32_t** zoom, const uint32_t** focus, uint32_t* timeout);
bool JexCsConfMsgGetCamera2Nudge(const JexCsConfMsg* msg, const uint32_t** pan, const uint32_t** tilt,
                                 const uint32_t** zoom, const uint32_t** focus);
// Val present and at most 15.
bool JexCsConfMsgGetCameraActivatePreset(const JexCsConfMsg* msg, uint32_t* presetIndex);
// *viscaBytes is constructed with the decoded bytes (the caller destructs
// it); false, logged, when the record is missing or its text is no hex
// byte string of at most JEX_CSCONFMSG_VISCA_MAX_BYTES.
bool JexCsConfMsgGetVisca(const JexCsConfMsg* msg, const JexString** cameraId, JexCsConfMsgParserViscaType* type,
                          JexDataBuffer* viscaBytes);
bool JexCsConfMsgGetText(const JexCsConfMsg* msg, const JexString** text, bool* broadcast);
bool JexCsConfMsgGetMediaOff(const JexCsConfMsg* msg, uint32_t* stream, bool* off, bool* broadcast);

// Constructs out and writes the document; null (nothing to destruct) on failure.
JexString* JexCsConfMsgEncodeToXml(JexString* out, const JexCsConfMsg* msg);
// A heap handle, or null for null text, length 0 or no message.
JexCsConfMsg* JexCsConfMsgCreateFromXml(const char* text, JexSizeT length);

#endif
