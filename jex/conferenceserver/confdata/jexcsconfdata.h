// Conference data documents: the "ConfDataMessage" document (records,
// writers and parser descriptors in jexcsconfdataparser_gen.h) parsed from
// and written to text.
//
// A message is a copy-on-write value handle: records are shared between
// handles and copied when changed. Writers append to a JexString and return
// false when an append fails (the output then holds a partial document that
// must not be sent). Parses take text from other conference members and
// return null for anything that is no message.
#ifndef JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_H
#define JEX_CONFERENCESERVER_CONFDATA_JEXCSCONFDATA_H

#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/conferenceserver/confdata/jexcsconfdataparser_gen.h"
#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexhashmap.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexCsConfDataGetLogCategory(void);

// The whole document: the root "ConfDataMessage" declaring the schema
// namespace as its default namespace. shortNames changes nothing (the
// schema has long names only). False when an append fails.
bool JexCsConfDataParserMessageEncodeRoot(const JexCsConfDataParserMessage* message, int shortNames,
                                          JexString* output);

// Parses a document of the given length. The result is a new handle
// allocated from the allocator and owned by the caller (dispose of it with
// JexCsConfDataParserMessageDelete), or null for a null text or allocator,
// a parser that cannot be made, or a text that is no message.
JexCsConfDataParserMessage* JexCsConfDataParserMessageCreateFromXml(const char* text,
                                                                    JexSizeT length,
                                                                    JexAllocator* allocator);
// Releases a handle of CreateFromXml and frees its block. Null is ignored.
void JexCsConfDataParserMessageDelete(JexCsConfDataParserMessage* message);

// An empty list of each table's items (a wrapper whose content holds an
// empty vector of item handles), for the table setters and other bindings'
// own list types; null, with nothing left, when out of memory.
JexCsConfDataParserCameraListType* JexCsConfDataParserCameraListTypeConstructDefaultInternal_(
    JexCsConfDataParserCameraListType* h, JexAllocator* allocator);
JexCsConfDataParserRecorderListType* JexCsConfDataParserRecorderListTypeConstructDefaultInternal_(
    JexCsConfDataParserRecorderListType* h, JexAllocator* allocator);
JexCsConfDataParserParticipantListType*
JexCsConfDataParserParticipantListTypeConstructDefaultInternal_(
    JexCsConfDataParserParticipantListType* h, JexAllocator* allocator);
JexCsConfDataParserRouterListType* JexCsConfDataParserRouterListTypeConstructDefaultInternal_(
    JexCsConfDataParserRouterListType* h, JexAllocator* allocator);

// ---------------------------------------------------------------------------
// The ConfData store: the tables the conference server sends in ConfData
// Notify messages. A Notify carries per table either the whole table (Full)
// or an update list of Add, Remove and Change items; the store applies each
// item to its table and collects what really changed into a result message
// of the same shape, which the conference client hands to the application.
//
// A table owns its entries; an entry records the table that holds it and
// the map node of each of the table's maps that indexes it. Strings in an
// entry are its own copies. The store has no lock: its owner serialises
// every call. Everything logs under the "JexCsConfData" category.

typedef JexUnorderedMap<JexString, JexVoidPtr> JexCsConfDataMap;
typedef JexUnorderedMapNode<JexString, JexVoidPtr> JexCsConfDataMapNode;

// Camera status numbers for the CameraStatus text.
typedef enum JexCsConfDataCameraStatus {
  JEX_CSCONFDATA_CAMERASTATUS_NONE = 0,  // empty text
  JEX_CSCONFDATA_CAMERASTATUS_READY = 1,
  JEX_CSCONFDATA_CAMERASTATUS_PRIVACY = 2,
  JEX_CSCONFDATA_CAMERASTATUS_LOCKED = 3,
  JEX_CSCONFDATA_CAMERASTATUS_ERROR = 4,
  JEX_CSCONFDATA_CAMERASTATUS_UNKNOWN = 5
} JexCsConfDataCameraStatus;

struct JexCsConfDataCameraTable {
  JexCsConfDataMap keyMap;              // "%s-%s" of AltId and CameraId -> camera (unique)
  JexCsConfDataMap participantIdIndex;  // ParticipantUri -> camera without focusId (duplicates)
  JexCsConfDataMap focusIdIndex;        // focusId -> camera with focusId (duplicates)
  JexAllocator* allocator;              // allocates the cameras
};

struct JexCsConfDataCamera {
  JexString AltId;          // the owning participant's alternative id
  JexString participantId;  // the item's ParticipantUri
  JexString focusId;        // empty when none
  JexString focusData;      // empty when none; read by nothing in the store
  JexString CameraId;
  JexAllocator* allocator;  // allocated this entry
  JexString name;
  JexString type;
  JexString control;  // capability words separated by single spaces
  JexString source;
  JexString status;
  JexVector<JexSharedPtr> presets;  // copies of the item's preset handles
  JexCsConfDataCameraTable* table;  // null while in no table
  JexCsConfDataMapNode* keyNode;
  JexCsConfDataMapNode* participantIdNode;
  JexCsConfDataMapNode* focusIdNode;
};

struct JexCsConfData {
  JexCsConfDataCameraTable cameras;
};

// Module start and stop (counted); the start registers the category and
// parses the module's version.
bool JexCsConfDataInitialize(void);
void JexCsConfDataUninitialize(void);

// Builds the tables with the default allocator; null (nothing left) on
// failure. Destruct empties and frees every table; Clear empties them
// without logging and leaves them usable.
JexCsConfData* JexCsConfDataConstruct(JexCsConfData* store);
void JexCsConfDataDestruct(JexCsConfData* store);
void JexCsConfDataClear(JexCsConfData* store);

// Applies one received Notify table by table; *changed tells whether a
// table was added to resultMessage (one per kind that changed). focusId and
// focusData are optional. A table that fails is logged and the next one
// still runs; true unless a required argument is null.
bool JexCsConfDataRecvdNotify(JexCsConfData* store, const JexCsConfDataMessage* message,
                              const JexString* focusId, const JexString* focusData,
                              JexCsConfDataMessage* resultMessage, bool* changed);

// The camera table.
JexCsConfDataCameraTable* JexCsConfDataCameraDataConstruct(JexCsConfDataCameraTable* table,
                                                           JexAllocator* allocator);
// Frees the maps; the entries must have been removed (Clear) first.
void JexCsConfDataCameraDataDestruct(JexCsConfDataCameraTable* table);
void JexCsConfDataCameraDataClear(JexCsConfDataCameraTable* table);
bool JexCsConfDataCameraDataRecvdNotify(JexCsConfDataCameraTable* table, const JexCsConfDataMessage* message,
                                        const JexString* focusId, const JexString* focusData,
                                        JexCsConfDataMessage* resultMessage, bool* changed);
bool JexCsConfDataCameraDataAddWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                              const JexString* participantUri, const JexString* focusId,
                                              const JexString* focusData, const JexString* cameraId,
                                              const JexString* cameraName, const JexString* cameraType,
                                              const JexString* cameraControl, const JexString* cameraSource,
                                              const JexString* cameraStatus,
                                              const JexVector<JexSharedPtr>* cameraPresets,
                                              JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataCameraDataChangeWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                                 const JexString* cameraId, const JexString* cameraName,
                                                 const JexString* cameraType, const JexString* cameraControl,
                                                 const JexString* cameraSource, const JexString* cameraStatus,
                                                 const JexString* participantId, const JexString* focusId,
                                                 const JexVector<JexSharedPtr>* cameraPresets,
                                                 JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataCameraDataRemoveWithResultList(JexCsConfDataCameraTable* table, const JexString* altId,
                                                 const JexString* cameraId, const JexString* participantId,
                                                 const JexString* focusId,
                                                 const JexVector<JexSharedPtr>* cameraPresets,
                                                 JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataCameraDataClearWithResultList(JexCsConfDataCameraTable* table, const JexString* participantId,
                                                const JexString* focusId, JexVector<JexSharedPtr>* resultList);
// Appends every stored camera to list as an Add item; returns how many.
JexSizeT JexCsConfDataCameraDataListAll(JexCsConfDataCameraTable* table, JexVector<JexSharedPtr>* list);

// Module-private operations of the camera table.
JexCsConfDataCamera* JexCsConfDataCameraConstruct_(const JexString* altId, const JexString* participantId,
                                                   const JexString* focusId, const JexString* focusData,
                                                   const JexString* cameraId, const JexString* name,
                                                   const JexString* type, const JexString* control,
                                                   const JexString* source, const JexString* status,
                                                   const JexVector<JexSharedPtr>* presets, JexAllocator* allocator);
void JexCsConfDataCameraDestruct_(JexCsConfDataCamera* camera);
bool JexCsConfDataCameraTableInsert_(JexCsConfDataCameraTable* table, JexCsConfDataCamera* camera,
                                     JexCsConfDataCamera** existing);
bool JexCsConfDataCameraTableDetach_(JexCsConfDataCameraTable* table, JexCsConfDataCamera* camera);
JexCsConfDataCamera* JexCsConfDataCameraTableFind_(JexCsConfDataCameraTable* table, const JexString* altId,
                                                   const JexString* cameraId);
// Detach every camera indexed under key and append it to list (most
// recently indexed first); returns how many.
JexSizeT JexCsConfDataCameraTableTakeByParticipantId_(JexCsConfDataCameraTable* table, const JexString* key,
                                                      JexVector<JexVoidPtr>* list);
JexSizeT JexCsConfDataCameraTableTakeByFocusId_(JexCsConfDataCameraTable* table, const JexString* key,
                                                JexVector<JexVoidPtr>* list);

// ---------------------------------------------------------------------------
// Small functions.

// Constructs out from a camera status number (anything outside 0..5 gives
// "Unknown"); null when out or allocator is null or construction fails.
JexString* JexCsConfDataCameraStatusConstructString(JexString* out, int status, JexAllocator* allocator);
// 0 for null or empty, 1..4 for exactly "Ready", "Privacy", "Locked",
// "Error", 5 for any other text.
int JexCsConfDataCameraStatusFromString(const JexString* text);
// Appends one space when s is not empty, then word; false when s or word is
// null or an append fails.
bool JexCsConfDataAppendWord(JexString* s, const char* word);
// Up to four dot-separated decimal numbers; outputs optional (set to 0
// first). False for a null text (outputs untouched), an empty text or a
// leading dot; an empty later part ends the parse successfully.
bool JexCsConfDataParseVersion(const JexString* text, unsigned* first, unsigned* second, unsigned* third,
                               unsigned* fourth);

#endif
