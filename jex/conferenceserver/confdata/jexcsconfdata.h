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
#include "jex/os/jexarenaallocator.h"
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

// The recorder table: the camera table's maps (key "%s-%s" of AltId and
// RecorderId), then how many stored recorders have the Recording and the
// WebCasting flag in their status.
struct JexCsConfDataRecorderTable {
  JexCsConfDataMap keyMap;
  JexCsConfDataMap participantIdIndex;
  JexCsConfDataMap focusIdIndex;
  JexAllocator* allocator;
  uint64_t recordingCount;
  uint64_t webcastingCount;
};

// Recorder status words as flags; any other word ORs in every bit from 4 up.
#define JEX_CSCONFDATA_RECORDERSTATUS_ERROR 0x1u
#define JEX_CSCONFDATA_RECORDERSTATUS_RECORDING 0x2u
#define JEX_CSCONFDATA_RECORDERSTATUS_WEBCASTING 0x4u
#define JEX_CSCONFDATA_RECORDERSTATUS_PAUSED 0x8u
#define JEX_CSCONFDATA_RECORDERSTATUS_OTHER 0xFFFFFFF0u

struct JexCsConfDataRecorder {
  JexString AltId;
  JexString participantId;  // ParticipantUri
  JexString focusId;
  JexString focusData;
  JexString RecorderId;
  JexAllocator* allocator;
  JexString name;
  JexString type;
  JexString control;
  JexString source;
  JexString status;
  uint32_t statusFlags;  // the status words, parsed at creation and on each change
  JexCsConfDataRecorderTable* table;
  JexCsConfDataMapNode* keyNode;
  JexCsConfDataMapNode* participantIdNode;
  JexCsConfDataMapNode* focusIdNode;
};

// The router's indications that apply on join, in this order.
typedef enum JexCsConfDataOnJoinKind {
  JEX_CSCONFDATA_VIDEOBLOCKONJOIN = 0,
  JEX_CSCONFDATA_AUDIOBLOCKONJOIN = 1,
  JEX_CSCONFDATA_SHAREBLOCKONJOIN = 2,
  JEX_CSCONFDATA_VIDEOOFFONJOIN = 3,
  JEX_CSCONFDATA_AUDIOOFFONJOIN = 4,
  JEX_CSCONFDATA_ONJOIN_COUNT = 5
} JexCsConfDataOnJoinKind;
#define JEX_CSCONFDATA_ONJOIN_DC 2u  // "don't care": the router is in no heap of that kind

struct JexCsConfDataRouter;

// A router's place in the heap of one OnJoin kind (a max-heap on key).
struct JexCsConfDataRouterHeapNode {
  JexSizeT position;  // its index in the heap vector, kept current
  int64_t key;        // when the indication took effect (time - age)
  JexCsConfDataRouter* router;
  JexAllocator* allocator;
};

// Routers by RouterId, the focusId index (routers with a focusId only) and
// one heap of node pointers per OnJoin kind. The heaps are maintained for
// "which router most recently set this indication"; nothing queries them yet.
struct JexCsConfDataRouterTable {
  JexCsConfDataMap routerIdMap;
  JexCsConfDataMap focusIdIndex;
  JexVector<JexVoidPtr> heaps[JEX_CSCONFDATA_ONJOIN_COUNT];
  JexAllocator* allocator;
};

struct JexCsConfDataRouterOnJoin {
  JexCsConfDataParserOnJoinType indication;  // Active 0, Cleared 1, DC 2
  int64_t age;    // the item's Age, 0 when absent or negative
  int64_t time;   // monotonic nanoseconds when set
  int64_t since;  // time - age: the heap key
};

struct JexCsConfDataRouter {
  JexString RouterId;
  JexString focusId;
  JexString focusData;
  JexAllocator* allocator;
  JexCsConfDataRouterOnJoin onJoin[JEX_CSCONFDATA_ONJOIN_COUNT];
  JexCsConfDataRouterTable* table;
  JexCsConfDataMapNode* routerIdNode;
  JexCsConfDataMapNode* focusIdNode;
  JexCsConfDataRouterHeapNode* heapNodes[JEX_CSCONFDATA_ONJOIN_COUNT];
};

// Participants by AltId, EndpointId, ParticipantUri (direct participants:
// empty focusId) and the focusId index (indirect participants).
struct JexCsConfDataParticipantTable {
  JexCsConfDataMap altIdMap;
  JexCsConfDataMap endpointIdMap;
  JexCsConfDataMap participantUriMap;
  JexCsConfDataMap focusIdIndex;
  JexAllocator* allocator;
  // The four maps' nodes, cut from chunks of the allocator and kept for
  // the next entry when one is unfiled; the chunks go back when the table
  // is emptied.
  JexArenaAllocator nodes;
};

// A participant and the texts of its six strings are one block: the strings
// wrap their texts there (an empty one owns nothing).
struct JexCsConfDataParticipant {
  JexString AltId;
  JexString EndpointId;
  JexString participantId;  // ParticipantUri
  JexString UserId;         // empty when absent
  JexCsConfDataClientType ClientType;
  JexString focusId;
  JexString focusData;
  JexAllocator* allocator;
  JexSizeT size;  // bytes of the block: the entry, then its texts
  JexCsConfDataClearance Clearance;
  JexCsConfDataJob Job;
  bool VideoBlocked;
  bool AudioBlocked;
  bool ShareBlocked;
  JexCsConfDataParticipantTable* table;
  JexCsConfDataMapNode* altIdNode;
  JexCsConfDataMapNode* endpointIdNode;
  JexCsConfDataMapNode* participantUriNode;
  JexCsConfDataMapNode* focusIdNode;
};

struct JexCsConfData {
  JexCsConfDataCameraTable cameras;
  JexCsConfDataRecorderTable recorders;
  JexCsConfDataRouterTable routers;
  JexCsConfDataParticipantTable participants;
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

// The recorder table (destructed by JexCsConfDataCameraDataDestruct: its
// first members are the camera table's).
JexCsConfDataRecorderTable* JexCsConfDataRecorderDataConstruct(JexCsConfDataRecorderTable* table,
                                                               JexAllocator* allocator);
void JexCsConfDataRecorderDataClear(JexCsConfDataRecorderTable* table);
bool JexCsConfDataRecorderDataRecvdNotify(JexCsConfDataRecorderTable* table, const JexCsConfDataMessage* message,
                                          const JexString* focusId, const JexString* focusData,
                                          JexCsConfDataMessage* resultMessage, bool* changed);
bool JexCsConfDataRecorderDataAddWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                const JexString* participantUri, const JexString* focusId,
                                                const JexString* focusData, const JexString* recorderId,
                                                const JexString* recorderName, const JexString* recorderType,
                                                const JexString* recorderControl, const JexString* recorderSource,
                                                const JexString* recorderStatus, JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataRecorderDataChangeWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                   const JexString* recorderId, const JexString* recorderName,
                                                   const JexString* recorderType, const JexString* recorderControl,
                                                   const JexString* recorderSource, const JexString* recorderStatus,
                                                   const JexString* participantId, const JexString* focusId,
                                                   JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataRecorderDataRemoveWithResultList(JexCsConfDataRecorderTable* table, const JexString* altId,
                                                   const JexString* recorderId, const JexString* participantId,
                                                   const JexString* focusId, JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataRecorderDataClearWithResultList(JexCsConfDataRecorderTable* table, const JexString* participantId,
                                                  const JexString* focusId, JexVector<JexSharedPtr>* resultList);
// 0 for null or empty; otherwise the OR of each space-separated word's flag
// (a word that begins one of the names counts as it; any other word
// 0xFFFFFFF0).
uint32_t JexCsConfDataRecorderStatusFromString(const JexString* text);

// The router table.
JexCsConfDataRouterTable* JexCsConfDataRouterDataConstruct(JexCsConfDataRouterTable* table, JexAllocator* allocator);
void JexCsConfDataRouterDataDestruct(JexCsConfDataRouterTable* table);
void JexCsConfDataRouterDataClear(JexCsConfDataRouterTable* table);
bool JexCsConfDataRouterDataRecvdNotify(JexCsConfDataRouterTable* table, const JexCsConfDataMessage* message,
                                        const JexString* focusId, const JexString* focusData,
                                        JexCsConfDataMessage* resultMessage, bool* changed);
// indications and ages: five pointers each, in JexCsConfDataOnJoinKind
// order. Add needs all ten; Change takes those given (an age may be null).
bool JexCsConfDataRouterDataAddWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                              const JexString* focusId, const JexString* focusData,
                                              const JexCsConfDataParserOnJoinType* const* indications,
                                              const int64_t* const* ages, JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataRouterDataChangeWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                                 const JexCsConfDataParserOnJoinType* const* indications,
                                                 const int64_t* const* ages, const JexString* focusId,
                                                 JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataRouterDataRemoveWithResultList(JexCsConfDataRouterTable* table, const JexString* routerId,
                                                 const JexString* focusId, JexVector<JexSharedPtr>* resultList);
// False without a focusId.
bool JexCsConfDataRouterDataClearWithResultList(JexCsConfDataRouterTable* table, const JexString* focusId,
                                                JexVector<JexSharedPtr>* resultList);
// Re-file the router in that kind's heap after its record changed; false
// when the new node cannot be made (the router is then in no heap of it).
bool JexCsConfDataRouterTableUpdateVideoBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router);
bool JexCsConfDataRouterTableUpdateAudioBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router);
bool JexCsConfDataRouterTableUpdateShareBlockOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router);
bool JexCsConfDataRouterTableUpdateVideoOffOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router);
bool JexCsConfDataRouterTableUpdateAudioOffOnJoin(JexCsConfDataRouterTable* table, JexCsConfDataRouter* router);

// The participant table.
JexCsConfDataParticipantTable* JexCsConfDataParticipantDataConstruct(JexCsConfDataParticipantTable* table,
                                                                     JexAllocator* allocator);
void JexCsConfDataParticipantDataDestruct(JexCsConfDataParticipantTable* table);
void JexCsConfDataParticipantDataClear(JexCsConfDataParticipantTable* table);
bool JexCsConfDataParticipantDataRecvdNotify(JexCsConfDataParticipantTable* table, const JexCsConfDataMessage* message,
                                             const JexString* focusId, const JexString* focusData,
                                             JexCsConfDataMessage* resultMessage, bool* changed);
bool JexCsConfDataParticipantDataAddWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                   const JexString* participantUri, const JexString* focusId,
                                                   const JexString* focusData, const JexString* endpointId,
                                                   const JexString* userId, const JexCsConfDataClientType* clientType,
                                                   const JexCsConfDataClearance* clearance, const JexCsConfDataJob* job,
                                                   const bool* videoBlocked, const bool* audioBlocked,
                                                   const bool* shareBlocked, JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataParticipantDataChangeWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                      const JexCsConfDataClearance* clearance,
                                                      const JexCsConfDataJob* job, const bool* videoBlocked,
                                                      const bool* audioBlocked, const bool* shareBlocked,
                                                      const JexString* participantId, const JexString* focusId,
                                                      bool directOnly, JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataParticipantDataRemoveWithResultList(JexCsConfDataParticipantTable* table, const JexString* altId,
                                                      const JexString* focusId, bool directOnly,
                                                      JexVector<JexSharedPtr>* resultList);
bool JexCsConfDataParticipantDataClearWithResultList(JexCsConfDataParticipantTable* table,
                                                     const JexString* participantId, const JexString* focusId,
                                                     JexVector<JexSharedPtr>* resultList);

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
// A module's version: constructs version from text (heap allocator) and
// reads its four numbers into numbers (null: only checked). False, with
// nothing left, when the text cannot be made or is no dotted version.
bool JexCsConfDataConstructVersion(JexString* version, const char* text, unsigned* numbers);
// The OR of the flags of the space-separated words of text (leading and
// repeated spaces skipped): each word counts as the first name it equals or
// begins, or as other when it matches none. 0 for null or empty text.
uint32_t JexCsConfDataWordFlags(const JexString* text, const char* const* names, const uint32_t* flags,
                                JexSizeT count, uint32_t other);
// Up to four dot-separated decimal numbers; outputs optional (set to 0
// first). False for a null text (outputs untouched), an empty text or a
// leading dot; an empty later part ends the parse successfully.
bool JexCsConfDataParseVersion(const JexString* text, unsigned* first, unsigned* second, unsigned* third,
                               unsigned* fourth);

#endif
