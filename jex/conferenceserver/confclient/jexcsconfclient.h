// The conference client: the endpoint's agent for the application-level
// conference messages that travel as generic data inside a conference
// membership. Two kinds, told apart by the generic-data message id:
// "ConfData" (camera, recorder, router and participant tables, applied to
// the client's ConfData store) and "ConfMsg" (far-end camera control,
// VISCA, text, media off).
//
// The client owns no transport and no thread. Its owner (the conference
// membership) builds it in its own storage, hands every received generic
// data item to JexCsConfClientGenericDataReceived, and carries every
// document the client sends through the sendGenericData callback (for
// example as a CMCP member's genericCommand). Everything the client learns
// reaches the owner through the other callbacks, synchronously on the
// thread that delivered the data, never under the client's lock. Pointers
// handed to a callback live only while it runs.
//
// The lock guards the two message counters and the store; it is held only
// around them, never while a document is built, encoded or sent.
#ifndef JEX_CONFERENCESERVER_CONFCLIENT_JEXCSCONFCLIENT_H
#define JEX_CONFERENCESERVER_CONFCLIENT_JEXCSCONFCLIENT_H

#include "jex/conferenceserver/confdata/jexcsconfdata.h"
#include "jex/conferenceserver/confmsg/jexcsconfmsg.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"

struct JexCsConfClient;

// Every callback gets the client and the owner's userData first. Only
// sendGenericData is required; a null entry drops its event.
struct JexCsConfClientCallbacks {
  // destination null = the conference; true when handed over.
  bool (*sendGenericData)(JexCsConfClient* client, void* userData, const char* destination, const char* messageId,
                          const char* document);
  void (*genericDataReceived)(JexCsConfClient* client, void* userData, const char* sender, const char* messageId,
                              const char* payload, void* context1, void* context2);
  void (*cameraListChanged)(JexCsConfClient* client, void* userData, bool full, const JexVector<JexSharedPtr>* items);
  void (*cameraDefaultControlStart)(JexCsConfClient* client, void* userData, const char* sender,
                                    const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                    const uint32_t* zoom, const uint32_t* focus, uint32_t timeout);
  void (*cameraDefaultControlContinue)(JexCsConfClient* client, void* userData, const char* sender,
                                       const JexString* cameraId);
  void (*cameraDefaultControlStop)(JexCsConfClient* client, void* userData, const char* sender,
                                   const JexString* cameraId);
  void (*camera2DefaultControlNudge)(JexCsConfClient* client, void* userData, const char* sender,
                                     const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                     const uint32_t* zoom, const uint32_t* focus);
  void (*camera2DefaultControlStart)(JexCsConfClient* client, void* userData, const char* sender,
                                     const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                     const uint32_t* zoom, const uint32_t* focus, uint32_t timeout);
  void (*camera2DefaultControlStop)(JexCsConfClient* client, void* userData, const char* sender,
                                    const JexString* cameraId);
  void (*cameraActivatePreset)(JexCsConfClient* client, void* userData, const char* sender, const JexString* cameraId,
                               uint32_t presetIndex);
  void (*cameraViscaControlCommand)(JexCsConfClient* client, void* userData, const char* sender,
                                    const JexString* cameraId, const JexDataBuffer* viscaBytes);
  void (*cameraViscaControlResponse)(JexCsConfClient* client, void* userData, const char* sender,
                                     const JexString* cameraId, const JexDataBuffer* viscaBytes);
  void (*recorderListChanged)(JexCsConfClient* client, void* userData, bool full,
                              const JexVector<JexSharedPtr>* items);
  void (*textMessageRecvd)(JexCsConfClient* client, void* userData, const char* sender, const JexString* text,
                           bool broadcast);
  void (*participantListChanged)(JexCsConfClient* client, void* userData, bool full,
                                 const JexVector<JexSharedPtr>* items);
  void (*routerListChanged)(JexCsConfClient* client, void* userData, bool full, const JexVector<JexSharedPtr>* items);
  // stream: Video 0, Audio 1, Share 2.
  void (*mediaOffRecvd)(JexCsConfClient* client, void* userData, const char* sender, uint32_t stream, bool off);
};

struct JexCsConfClient {
  JexCriticalSection lock;  // guards the counters and confData
  JexString participantId;  // the local participant's id; never empty
  JexString altId;          // derived from participantId; never empty
  JexCsConfData confData;
  uint32_t confDataNumber;  // MessageId of the next ConfData message sent
  uint32_t confMsgNumber;   // MessageId of the next ConfMsg message sent
  JexCsConfClientCallbacks callbacks;
  void* userData;
};

// Camera control capabilities and their words.
typedef uint32_t JexCsConfClientCameraControl;
#define JEX_CSCONFCLIENT_CAMERA 0x1u
#define JEX_CSCONFCLIENT_VISCA 0x2u
#define JEX_CSCONFCLIENT_PANTILTNUDGE 0x4u
#define JEX_CSCONFCLIENT_PANTILTMOVE 0x8u
#define JEX_CSCONFCLIENT_PANTILTRUBBERBAND 0x10u
#define JEX_CSCONFCLIENT_ZOOMNUDGE 0x20u
#define JEX_CSCONFCLIENT_ZOOMMOVE 0x40u
#define JEX_CSCONFCLIENT_ZOOMRUBBERBAND 0x80u
#define JEX_CSCONFCLIENT_PHOTOCAPTURE 0x100u

// Module start (JexCsConfMsg and JexCsConfData with it) and stop.
bool JexCsConfClientInitialize(void);
void JexCsConfClientUninitialize(void);

// Null (nothing left) for a null or empty participantId, no
// sendGenericData, or a participantId that yields no altId: the user part
// of a SCIP URI's first path segment, otherwise the whole id.
JexCsConfClient* JexCsConfClientConstruct(JexCsConfClient* client, const JexString* participantId,
                                          const JexCsConfClientCallbacks* callbacks, void* userData);
void JexCsConfClientDestruct(JexCsConfClient* client);
// Empties the store for the next conference; the counters keep counting.
void JexCsConfClientClearConfData(JexCsConfClient* client);

// Receiving. sender null = the conference server.
void JexCsConfClientGenericDataReceived(JexCsConfClient* client, void* context1, const char* sender,
                                        const char* messageId, const char* payload, void* context2);
void JexCsConfClientConfDataRecvd(JexCsConfClient* client, const char* sender, const char* payload);
void JexCsConfClientConfMsgRecvd(JexCsConfClient* client, const char* sender, const char* payload);
void JexCsConfClientConfMsgRecvdCameraControl(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg);
void JexCsConfClientConfMsgRecvdCamera2Control(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg);
void JexCsConfClientConfMsgRecvdViscaControl(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg);
void JexCsConfClientConfMsgRecvdText(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg);
void JexCsConfClientConfMsgRecvdMediaOff(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg);

// Sending ConfMsg messages; each takes the next ConfMsg number even when
// it then fails. False, logged, when the message cannot be built or sent.
bool JexCsConfClientCameraDefaultControlStart(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                              const uint32_t* zoom, const uint32_t* focus, uint32_t timeout);
bool JexCsConfClientCamera2DefaultControlNudge(JexCsConfClient* client, const char* destination,
                                               const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                               const uint32_t* zoom, const uint32_t* focus);
bool JexCsConfClientCamera2DefaultControlStart(JexCsConfClient* client, const char* destination,
                                               const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                               const uint32_t* zoom, const uint32_t* focus, uint32_t timeout);
bool JexCsConfClientCamera2DefaultControlStop(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId);
bool JexCsConfClientCameraActivatePreset(JexCsConfClient* client, const char* destination, const JexString* cameraId,
                                         uint32_t presetIndex);
bool JexCsConfClientCameraViscaControlCommand(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId, const JexDataBuffer* viscaBytes);
// destination null = broadcast (the message then says so).
bool JexCsConfClientTextMessageSend(JexCsConfClient* client, const char* destination, const JexString* text);
bool JexCsConfClientConfMsgSend(JexCsConfClient* client, const char* destination, const JexCsConfMsg* message);

// Publishes the local camera as a ConfData Pub (next ConfData number).
bool JexCsConfClientCameraPublish(JexCsConfClient* client, bool full, const JexString* cameraId,
                                  const JexString* name, const JexString* type, JexCsConfClientCameraControl control,
                                  const JexString* source, int status, const JexVector<JexSharedPtr>* presets);
// Appends every stored camera to list as an Add item; how many.
JexSizeT JexCsConfClientGetCameraList(JexCsConfClient* client, JexVector<JexSharedPtr>* list);
// Reads camera item index with its control and status as numbers (the
// has-flags tell whether the item carried them).
bool JexCsConfClientCameraListGetInfo(const JexVector<JexSharedPtr>* list, JexSizeT index,
                                      JexCsConfDataParserItemType* itemType, const JexString** altId,
                                      const JexString** cameraId, const JexString** name, const JexString** type,
                                      bool* hasControl, JexCsConfClientCameraControl* control,
                                      const JexString** source, bool* hasStatus, int* status,
                                      const JexString** participantUri, const JexVector<JexSharedPtr>** presets);
// The same for recorder items: control is all ones for a non-empty
// RecorderControl and 0 for an empty one; status the recorder flags.
bool JexCsConfClientRecorderListGetInfo(const JexVector<JexSharedPtr>* list, JexSizeT index,
                                        JexCsConfDataParserItemType* itemType, const JexString** altId,
                                        const JexString** recorderId, const JexString** name, const JexString** type,
                                        bool* hasControl, uint32_t* control, const JexString** source,
                                        bool* hasStatus, uint32_t* status, const JexString** participantUri);
// Whether any stored recorder records, respectively webcasts.
void JexCsConfClientGetRecordingState(JexCsConfClient* client, bool* recording, bool* webcasting);

// Control flags and their text ("Unknown" stands for neither Camera nor
// Visca; a word that begins a known word counts as it, any other word sets
// every bit from 2 up).
JexString* JexCsConfClientCameraControlConstructString(JexString* out, JexCsConfClientCameraControl control,
                                                       JexAllocator* allocator);
JexCsConfClientCameraControl JexCsConfClientCameraControlFromString(const JexString* text);

#endif
