// ConfData messages as the rest of the system handles them: a value handle
// of the schema type JexCsConfDataParserMessage with the operations that
// build one for sending, parse a received one, encode it, and add or read
// its camera, recorder, participant and router tables item by item.
//
// A message made by JexCsConfDataMessageConstruct lives in storage the
// caller provides and is released with JexSharedVoidPtrRelease; a parsed
// one is heap-allocated and freed with JexXsdHandleDelete. Every message,
// item and list these operations make uses the process-wide default
// allocator. Item lists are vectors of item handles of one item type; a
// list the caller builds is the caller's (JexVectorSharedVoidPtrDestruct),
// a list a Get*Table returns belongs to the message and lives while the
// message lives unchanged. Pointers handed out by the ListGetInfo readers
// point into the item and live as long as it does.
//
// No locks: a message or list is used by one thread at a time. Failures of
// the add, get and encode operations are logged at ERROR level under the
// "JexCsConfData" category; everything else just returns false or null.
#ifndef JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATAMESSAGE_H
#define JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATAMESSAGE_H

#include "jex/conferenceserver/confdata/jexcsconfdataparser_gen.h"
#include "jex/xml/jexxsdhandle.h"

typedef JexCsConfDataParserMessage JexCsConfDataMessage;

// The participant item's enumerations. On the wire they are the value
// names; any other value is written "Unknown", any other text (also
// "Unknown" and other letter cases) reads back as None.
typedef enum JexCsConfDataClientType : int32_t {
  JEX_CSCONFDATA_CLIENTTYPE_NONE = 0,
  JEX_CSCONFDATA_CLIENTTYPE_GUEST = 1,
  JEX_CSCONFDATA_CLIENTTYPE_RECORDER = 2,
  JEX_CSCONFDATA_CLIENTTYPE_LEGACY = 3,
  JEX_CSCONFDATA_CLIENTTYPE_CONTROL = 4
} JexCsConfDataClientType;
typedef enum JexCsConfDataClearance : int32_t {
  JEX_CSCONFDATA_CLEARANCE_NONE = 0,
  JEX_CSCONFDATA_CLEARANCE_OWNER = 1,
  JEX_CSCONFDATA_CLEARANCE_ADMIN = 2,
  JEX_CSCONFDATA_CLEARANCE_MODERATOR = 3,
  JEX_CSCONFDATA_CLEARANCE_OPERATOR = 4
} JexCsConfDataClearance;
typedef enum JexCsConfDataJob : int32_t { JEX_CSCONFDATA_JOB_NONE = 0, JEX_CSCONFDATA_JOB_LECTURER = 1 } JexCsConfDataJob;

// The version text of every message the system builds.
#define JEX_CSCONFDATA_VERSION "1.0.1.0"

// Releases a heap-allocated value handle of any generated type (the result
// of a schema's create-from-XML) and frees its block. Null is ignored.
void JexXsdHandleDelete(JexXsdHandle* handle);

// ---------------------------------------------------------------------------
// Messages and documents.

// Fills msg with {Version "1.0.1.0", messageId, type} and nothing else; null
// when an allocation fails.
JexCsConfDataMessage* JexCsConfDataMessageConstruct(JexCsConfDataMessage* msg, uint32_t messageId,
                                                    JexCsConfDataParserMessageTypes type);
// A new heap handle (free with JexXsdHandleDelete), or null for a null text,
// a length of 0 or a text that is no message.
JexCsConfDataMessage* JexCsConfDataMessageCreateFromXml(const char* xml, JexSizeT length);
// Constructs out and writes the document into it (long names); null, with
// nothing left to destruct, when that fails.
JexString* JexCsConfDataMessageEncodeToXml(JexString* out, const JexCsConfDataMessage* msg);
// The MessageType, or Other (3) for a null message or an empty handle.
JexCsConfDataParserMessageTypes JexCsConfDataMessageGetMessageType(const JexCsConfDataMessage* msg);

// ---------------------------------------------------------------------------
// Tables. Add gives a message that has none of that table one, {Full = full,
// Updates = copies of the item handles}; false (message unchanged) when it
// already has one or a step fails. Get sets *items to the table's update
// list (null when the list handle is empty); false, logged, without the
// table. Has is true when the message has the table and then sets *full
// (when given); false, not logged, otherwise.
bool JexCsConfDataMessageAddCameraTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items);
bool JexCsConfDataMessageAddRecorderTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items);
bool JexCsConfDataMessageAddParticipantTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items);
// The same, taking the items instead of copying them (items is left empty,
// also when a step after the list fails).
bool JexCsConfDataMessageTakeParticipantTable(JexCsConfDataMessage* msg, bool full, JexVector<JexSharedPtr>* items);
bool JexCsConfDataMessageAddRouterTable(JexCsConfDataMessage* msg, bool full, const JexVector<JexSharedPtr>* items);
bool JexCsConfDataMessageGetCameraTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items);
bool JexCsConfDataMessageGetRecorderTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items);
bool JexCsConfDataMessageGetParticipantTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items);
bool JexCsConfDataMessageGetRouterTable(const JexCsConfDataMessage* msg, const JexVector<JexSharedPtr>** items);
bool JexCsConfDataMessageHasCameraTable(const JexCsConfDataMessage* msg, bool* full);
bool JexCsConfDataMessageHasRecorderTable(const JexCsConfDataMessage* msg, bool* full);
bool JexCsConfDataMessageHasParticipantTable(const JexCsConfDataMessage* msg, bool* full);
bool JexCsConfDataMessageHasRouterTable(const JexCsConfDataMessage* msg, bool* full);

// ---------------------------------------------------------------------------
// Item lists. ListAdd appends one new item (null optional arguments are
// absent members); false, list unchanged, when a required argument is null
// or an allocation fails. ParticipantUri and EndpointId are set only when not
// empty, every other given text even when empty.
bool JexCsConfDataMessageCameraListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                       const JexString* altId, const JexString* cameraId,
                                       const JexString* cameraName, const JexString* cameraType,
                                       const JexString* cameraControl, const JexString* cameraSource,
                                       const JexString* cameraStatus, const JexString* participantUri,
                                       const JexVector<JexSharedPtr>* presets);
bool JexCsConfDataMessageRecorderListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                         const JexString* altId, const JexString* recorderId,
                                         const JexString* recorderName, const JexString* recorderType,
                                         const JexString* recorderControl, const JexString* recorderSource,
                                         const JexString* recorderStatus, const JexString* participantUri);
bool JexCsConfDataMessageParticipantListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                            const JexString* altId, const JexString* endpointId,
                                            const JexString* userId, const JexCsConfDataClientType* clientType,
                                            const JexCsConfDataClearance* clearance, const JexCsConfDataJob* job,
                                            const bool* videoBlocked, const bool* audioBlocked,
                                            const bool* shareBlocked, const JexString* participantUri);
// Appends item i of source itself (one more reference to its record, which
// its setters copy before they change it) when it holds exactly what
// ParticipantListAdd would build from the values ParticipantListGetInfo
// reads from it for an Add: every member present, EndpointId and
// ParticipantUri not empty, the three constant texts spelt as their names,
// nothing unparsed. False, with nothing appended, otherwise or when memory
// runs out.
bool JexCsConfDataMessageParticipantListAddShared(JexVector<JexSharedPtr>* items, const JexVector<JexSharedPtr>* source,
                                                  JexSizeT i);
// The five pairs in the order VideoBlockOnJoin, AudioBlockOnJoin,
// ShareBlockOnJoin, VideoOffOnJoin, AudioOffOnJoin; a pair whose indication
// is given becomes that member, Age 0 when its age is null.
bool JexCsConfDataMessageRouterListAdd(JexVector<JexSharedPtr>* items, JexCsConfDataParserItemType infoType,
                                       const JexString* routerId,
                                       const JexCsConfDataParserOnJoinType* videoBlock, const int64_t* videoBlockAge,
                                       const JexCsConfDataParserOnJoinType* audioBlock, const int64_t* audioBlockAge,
                                       const JexCsConfDataParserOnJoinType* shareBlock, const int64_t* shareBlockAge,
                                       const JexCsConfDataParserOnJoinType* videoOff, const int64_t* videoOffAge,
                                       const JexCsConfDataParserOnJoinType* audioOff, const int64_t* audioOffAge);

// ListGetInfo reads item i: required outputs always, an optional output
// (null = not wanted) gets the member or null when absent. False for a null
// list or required output, or i not below the size.
bool JexCsConfDataMessageCameraListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                           JexCsConfDataParserItemType* infoType, const JexString** altId,
                                           const JexString** cameraId, const JexString** cameraName,
                                           const JexString** cameraType, const JexString** cameraControl,
                                           const JexString** cameraSource, const JexString** cameraStatus,
                                           const JexString** participantUri,
                                           const JexVector<JexSharedPtr>** presets);
bool JexCsConfDataMessageRecorderListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                             JexCsConfDataParserItemType* infoType, const JexString** altId,
                                             const JexString** recorderId, const JexString** recorderName,
                                             const JexString** recorderType, const JexString** recorderControl,
                                             const JexString** recorderSource, const JexString** recorderStatus,
                                             const JexString** participantUri);
// clientType, clearance and job are required and point at constant values
// (None for an unknown text), null when the member is absent.
bool JexCsConfDataMessageParticipantListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                                JexCsConfDataParserItemType* infoType, const JexString** altId,
                                                const JexString** endpointId, const JexString** userId,
                                                const JexCsConfDataClientType** clientType,
                                                const JexCsConfDataClearance** clearance,
                                                const JexCsConfDataJob** job, const bool** videoBlocked,
                                                const bool** audioBlocked, const bool** shareBlocked,
                                                const JexString** participantUri);
// Each OnJoin pair: the indication pointer is null when the member is absent,
// otherwise it points at the Indication and *age (when asked for) receives
// the Age read as a decimal number (0 when the member is absent or the text
// is no number). The Age travels as text, so it is handed out by value.
bool JexCsConfDataMessageRouterListGetInfo(const JexVector<JexSharedPtr>* items, JexSizeT i,
                                           JexCsConfDataParserItemType* infoType, const JexString** routerId,
                                           const JexCsConfDataParserOnJoinType** videoBlock, int64_t* videoBlockAge,
                                           const JexCsConfDataParserOnJoinType** audioBlock, int64_t* audioBlockAge,
                                           const JexCsConfDataParserOnJoinType** shareBlock, int64_t* shareBlockAge,
                                           const JexCsConfDataParserOnJoinType** videoOff, int64_t* videoOffAge,
                                           const JexCsConfDataParserOnJoinType** audioOff, int64_t* audioOffAge);

// Number of items; 0 for null.
JexSizeT JexCsConfDataMessageListGetSize(const JexVector<JexSharedPtr>* items);
// Removes item i (later items move down, its handle is released); false for
// null or i not below the size.
bool JexCsConfDataMessageListErase(JexVector<JexSharedPtr>* items, JexSizeT i);

// The value's name, "Unknown" for any other value.
const char* JexCsConfDataClientTypeGetName(JexCsConfDataClientType value);
const char* JexCsConfDataClearanceGetName(JexCsConfDataClearance value);
const char* JexCsConfDataJobGetName(JexCsConfDataJob value);

#endif
