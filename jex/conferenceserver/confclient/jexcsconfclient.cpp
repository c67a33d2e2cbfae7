/*
 * Connects an application to a conference server over a generic data channel that the owner
 * supplies as callbacks. Incoming payloads arrive with a message id: "ConfData" documents update a
 * local store and report changed tables, "ConfMsg" documents are decoded and routed by type to a
 * control, text or media callback, and other ids are relayed. Outgoing calls take a sequence
 * number, build a message, encode it to XML and pass it to sendGenericData. One lock guards the
 * store and both number counters, and it is released before a callback runs. The module must be
 * initialized first, and a client constructed before use and destructed last.
 */
#include "jex/conferenceserver/confclient/jexcsconfclient.h"

#include <string.h>

#include "jex/transport/tls/jexcsutils.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexutils.h"

namespace {

// Stays invalid until ModuleStart_ registers the category, so logging under the proper category
// depends on the module having been initialized.
JexLogCategory g_category = JEX_LOGCATEGORY_INVALID;
// Passed to the counted init and uninit of kTable; separate from g_starts, which counts runs of
// ModuleStart_ alone.
int32_t g_counter = 0;
int32_t g_starts = 0;

// Records the line and function where the macro stands. Helpers that serve several callers use
// JexLogPrintf directly with a fixed function name instead.
#define CLIENT_LOG(level, ...) \
  JexLogPrintf(JEX_LOGLEVEL_##level, g_category, __FILE__, __LINE__, __func__, __VA_ARGS__)

// Registers the log category on the first start only; a nested start just raises the count, so the
// category is not registered twice.
bool ModuleStart_(void) {
  if (g_starts++ == 0) g_category = JexLogRegisterCategory("JexCsConfClient", "Conference Client");
  return true;
}

// The test keeps the count from going below zero when a stop comes without a start. A negative
// count would make the next start skip the registration, because that requires exactly 0.
void ModuleStop_(void) {
  if (g_starts > 0) --g_starts;
}

// The client engine's module is not started here: the conference server
// sits below it, and the client needs nothing of it (its owner carries the
// documents).
const JexInitTableEntry kTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexCsUtilsInitialize, &JexCsUtilsUninitialize, "JexCsUtils"},
    {&JexCsConfMsgInitialize, &JexCsConfMsgUninitialize, "JexCsConfMsg"},
    {&JexCsConfDataInitialize, &JexCsConfDataUninitialize, "JexCsConfData"},
    {&ModuleStart_, &ModuleStop_, "JexCsConfClient"},
};

// The position in this table is the bit number in a JexCsConfClientCameraControl: "Camera" is 1,
// "Visca" 2, "PanTiltNudge" 4, up to "PhotoCapture" at 256. Reordering the words changes the
// meaning of the bits in both conversions at the end of the file, and the writer also relies on
// the first two places being "Camera" and "Visca".
const char* const kControlWords[] = {"Camera",    "Visca",    "PanTiltNudge",   "PanTiltMove", "PanTiltRubberBand",
                                     "ZoomNudge", "ZoomMove", "ZoomRubberBand", "PhotoCapture"};
const JexSizeT kControlWordCount = sizeof(kControlWords) / sizeof(kControlWords[0]);

// Gives log lines a printable name when the sender is null. Callbacks receive the untouched
// sender, so the application can still tell a null one apart.
const char* Who(const char* sender) { return sender == nullptr ? "ZelkaRouter" : sender; }

JexAllocator* Allocator() { return JexMemoryGetAllocator(); }

// The altId of a participant id: the user part of a SCIP URI's first path
// segment, otherwise the whole id.
bool ConstructAltId(JexString* altId, const JexString* participantId) {
  // Three outcomes: an id that does not parse, is not SCIP or has no path segment is copied whole;
  // a SCIP segment is cut at its first ':' or '@'; a failed copy of that cut part returns false
  // without falling back to the whole id.
  JexUri uri;
  const char* text = JexStringGetCStr(participantId);
  JexSizeT length = JexStringGetLength(participantId);
  if (JexUriConstructStr(&uri, text, Allocator()) != nullptr) {
    // The scheme is compared without regard to case, and the segment count is tested before
    // segment 0 is fetched.
    const char* segment = JexStrCaseCmp(JexStringGetCStr(&uri.scheme), "SCIP") == 0 && JexUriGetPathSegmentCount(&uri) > 0
                              ? JexUriGetPathSegmentCStr(&uri, 0)
                              : nullptr;
    bool made = false;
    if (segment != nullptr) {
      // strcspn counts the characters before the first ':' or '@'. For "alice@host" n is 5 and the
      // altId becomes "alice"; with neither character the whole segment is kept; for "@host" n is
      // 0 and the altId is empty, which the constructor rejects.
      size_t n = strcspn(segment, ":@");
      made = JexStringConstructCStrLen(altId, segment, n, Allocator()) != nullptr;
    }
    // The segment text comes out of uri, so the copy has to be made before this call. Afterwards
    // segment is only compared with null, not read.
    JexUriDestruct(&uri);
    if (segment != nullptr) return made;
  }
  return JexStringConstructCStrLen(altId, text, length, Allocator()) != nullptr;
}

// Returns the counter's value and then advances it, under the lock, so two threads cannot get the
// same number. The counter is unsigned and wraps from 4294967295 to 0. The lock is released before
// the message is built and sent, so messages from different threads may leave in another order
// than their numbers.
uint32_t TakeNumber(JexCsConfClient* client, uint32_t* counter) {
  JexCriticalSectionEnter(&client->lock);
  uint32_t n = (*counter)++;
  JexCriticalSectionLeave(&client->lock);
  return n;
}

// Builds a ConfMsg with the next number, sends it and releases it.
template <typename Build>
bool SendConfMsg(JexCsConfClient* client, const char* destination, Build build, const char* buildFailed,
                 const char* sendFailed) {
  // The number is used up before the build is tried, so a failed build or send leaves a gap in the
  // sequence. Both failure texts are format strings and must hold exactly one %u for this number.
  uint32_t number = TakeNumber(client, &client->confMsgNumber);
  JexCsConfMsg msg;
  // The build callable fills msg and returns null on failure, in which case there is nothing to
  // release. It runs before this function returns, which is why the callers' lambdas may capture
  // their arguments by reference.
  if (build(&msg, number) == nullptr) {
    JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, "SendConfMsg", buildFailed, number);
    return false;
  }
  bool sent = JexCsConfClientConfMsgSend(client, destination, &msg);
  // Sending does not consume the message, so the reference made by the build is dropped here
  // whether or not the send worked.
  JexSharedVoidPtrRelease(&msg);
  if (!sent) JexLogPrintf(JEX_LOGLEVEL_ERROR, g_category, __FILE__, __LINE__, "SendConfMsg", sendFailed, number);
  return sent;
}

}  // namespace

bool JexCsConfClientInitialize(void) {
  // Runs kTable through g_counter, so several users can initialize the module; each call should be
  // paired with one to JexCsConfClientUninitialize.
  JexInitTableInitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
  return true;
}

void JexCsConfClientUninitialize(void) {
  JexInitTableUninitializeCounted(kTable, JEX_INITTABLE_COUNT(kTable), &g_counter);
  g_category = JEX_LOGCATEGORY_INVALID;
}

// Builds the client in memory the caller provides and returns it, or null on failure. The id must
// not be empty and sendGenericData must be set, because the send paths call it without a test; the
// other callbacks may be null and are tested before use. These checks come before the lock exists,
// so they can return directly.
JexCsConfClient* JexCsConfClientConstruct(JexCsConfClient* client, const JexString* participantId,
                                          const JexCsConfClientCallbacks* callbacks, void* userData) {
  if (client == nullptr || participantId == nullptr || callbacks == nullptr || JexStringIsEmpty(participantId) ||
      callbacks->sendGenericData == nullptr) {
    return nullptr;
  }
  JexCriticalSectionConstruct(&client->lock);
  if (JexCsConfDataConstruct(&client->confData) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientConstruct construct failed - ConfDataConstruct failed.");
    // The labels at the end undo the steps in reverse order. Each failure jumps to the label that
    // matches what has been built so far, so a new member needs its own step in that ladder.
    goto undoLock;
  }
  if (JexStringConstructCopy(&client->participantId, participantId) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientConstruct construct failed - JexStringConstructCopy of participantId failed.");
    goto undoStore;
  }
  // When this fails altId was not constructed, so noAltId leaves it alone.
  if (!ConstructAltId(&client->altId, participantId)) goto noAltId;
  if (JexStringIsEmpty(&client->altId)) {
    // An empty altId was constructed nevertheless, and noAltId does not destruct it, so that has
    // to happen here before the jump.
    JexStringDestruct(&client->altId);
    goto noAltId;
  }
  // The callback table is copied, so the caller's struct may go away after this call. Only the
  // pointer userData is kept, so what it points to must stay valid for as long as callbacks can
  // run.
  client->callbacks = *callbacks;
  client->userData = userData;
  // ConfData and ConfMsg messages are numbered independently, each starting at 0.
  client->confDataNumber = 0;
  client->confMsgNumber = 0;
  return client;
noAltId:
  CLIENT_LOG(ERROR, "ConfClientConstruct construct failed - ConstructAltIdFromUriStr failed, Can not get altId from participant id %s",
             JexStringGetCStr(participantId));
  JexStringDestruct(&client->participantId);
undoStore:
  JexCsConfDataDestruct(&client->confData);
undoLock:
  JexCriticalSectionDestruct(&client->lock);
  return nullptr;
}

// Tears down the members but does not free the client's own memory, which belongs to the caller.
// The lock is destructed too, so no other call on this client may be running or follow. Null is
// accepted.
void JexCsConfClientDestruct(JexCsConfClient* client) {
  if (client == nullptr) return;
  JexStringDestruct(&client->altId);
  JexStringDestruct(&client->participantId);
  JexCsConfDataDestruct(&client->confData);
  JexCriticalSectionDestruct(&client->lock);
}

// Empties the store without telling the application: no list callback runs. The message counters
// go on from where they were.
void JexCsConfClientClearConfData(JexCsConfClient* client) {
  if (client == nullptr) return;
  JexCriticalSectionEnter(&client->lock);
  JexCsConfDataClear(&client->confData);
  JexCriticalSectionLeave(&client->lock);
}

// Entry point for everything the owner receives. The id comparison is case-sensitive, so
// "confdata" would count as unknown. A null sender is allowed, while a null id or payload drops
// the data.
void JexCsConfClientGenericDataReceived(JexCsConfClient* client, void* context1, const char* sender,
                                        const char* messageId, const char* payload, void* context2) {
  if (client == nullptr || messageId == nullptr || payload == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientGenericDataReceived invalid parameter.");
    return;
  }
  if (strcmp(messageId, "ConfData") == 0) {
    JexCsConfClientConfDataRecvd(client, sender, payload);
  } else if (strcmp(messageId, "ConfMsg") == 0) {
    JexCsConfClientConfMsgRecvd(client, sender, payload);
  } else if (client->callbacks.genericDataReceived != nullptr) {
    CLIENT_LOG(INFO, "ConfClientGenericDataReceived relaying to app unknown message id: %s", messageId);
    // The two context pointers reach the application only on this path; the ConfData and ConfMsg
    // handlers do not take them.
    client->callbacks.genericDataReceived(client, client->userData, sender, messageId, payload, context1, context2);
  } else {
    CLIENT_LOG(INFO, "ConfClientGenericDataReceived unknown message id: %s", messageId);
  }
}

namespace {

// Describes how one table of a notification is reported: has tells whether it is present and
// whether the list is full, get fetches its items, and callback is a pointer to the member of
// JexCsConfClientCallbacks to call.
struct TableReport {
  bool (*has)(const JexCsConfDataMessage*, bool*);
  bool (*get)(const JexCsConfDataMessage*, const JexVector<JexSharedPtr>**);
  void (*JexCsConfClientCallbacks::*callback)(JexCsConfClient*, void*, bool, const JexVector<JexSharedPtr>*);
  const char* missing;
  const char* calling;
};

// The row order is the order of the callbacks for one notification: cameras, recorders, routers,
// participants. A further table needs only a row here, as the loop in JexCsConfClientConfDataRecvd
// does the rest.
const TableReport kReports[] = {
    {&JexCsConfDataMessageHasCameraTable, &JexCsConfDataMessageGetCameraTable, &JexCsConfClientCallbacks::cameraListChanged,
     "ConfClientConfDataCameraNotifyApp: Update list missing, ignoring.",
     "ConfClientConfDataCameraNotifyApp: Camera list changed, calling app."},
    {&JexCsConfDataMessageHasRecorderTable, &JexCsConfDataMessageGetRecorderTable,
     &JexCsConfClientCallbacks::recorderListChanged, "ConfClientConfDataRecorderNotifyApp: Update list missing, ignoring.",
     "ConfClientConfDataRecorderNotifyApp: Recording list changed, calling app."},
    {&JexCsConfDataMessageHasRouterTable, &JexCsConfDataMessageGetRouterTable, &JexCsConfClientCallbacks::routerListChanged,
     "ConfClientConfDataRouterNotifyApp: Update list missing, ignoring.",
     "ConfClientConfDataRouterNotifyApp: Router list changed, calling app."},
    {&JexCsConfDataMessageHasParticipantTable, &JexCsConfDataMessageGetParticipantTable,
     &JexCsConfClientCallbacks::participantListChanged,
     "ConfClientConfDataParticipantNotifyApp: Update list missing, ignoring.",
     "ConfClientConfDataParticipantNotifyApp: Participant list changed, calling app."},
};

}  // namespace

// Applies a server notification to the store and then reports the tables it changed. The store is
// updated before the first callback, so an application that asks for the camera list from inside
// one sees the new state.
void JexCsConfClientConfDataRecvd(JexCsConfClient* client, const char* sender, const char* payload) {
  if (client == nullptr || payload == nullptr) return;
  if (sender != nullptr) return;  // only the conference server's documents are applied
  JexCsConfDataMessage* received = JexCsConfDataMessageCreateFromXml(payload, strlen(payload));
  if (received == nullptr) {
    CLIENT_LOG(WARNING, "ConfClientConfDataRecvd: Invalid ConfData message received, ignoring.");
    return;
  }
  // Only a Notify may alter the store; a Pub, the type that JexCsConfClientCameraPublish sends, is
  // dropped here.
  if (JexCsConfDataMessageGetMessageType(received) != JEX_CSCONFDATAPARSERMESSAGETYPES_Notify) {
    CLIENT_LOG(WARNING, "ConfClientConfDataRecvd: ConfData message received was not a Notify, ignoring.");
    JexXsdHandleDelete(received);
    return;
  }
  // Collects the outcome of applying the notification. The callbacks are fed from this message
  // rather than from the received document.
  JexCsConfDataMessage result;
  if (JexCsConfDataMessageConstruct(&result, 0, JEX_CSCONFDATAPARSERMESSAGETYPES_Notify) == nullptr) {
    CLIENT_LOG(WARNING, "ConfClientConfDataRecvd: ConfDataMessageConstruct failed, ignoring Notify.");
    JexXsdHandleDelete(received);
    return;
  }
  bool changed = false;
  // The lock covers only the update. It is released before the callbacks, so they may call
  // functions such as JexCsConfClientGetCameraList that take it again, and a slow application does
  // not block other threads.
  JexCriticalSectionEnter(&client->lock);
  bool applied = JexCsConfDataRecvdNotify(&client->confData, received, nullptr, nullptr, &result, &changed);
  JexCriticalSectionLeave(&client->lock);
  // The received document is not needed after the update, so it is deleted before the result is
  // tested and both outcomes share the call. From here on only result has to be released.
  JexXsdHandleDelete(received);
  if (!applied) {
    CLIENT_LOG(WARNING, "ConfClientConfDataRecvd: ConfDataRecvdNotify failed, ignoring Notify.");
    JexSharedVoidPtrRelease(&result);
    return;
  }
  CLIENT_LOG(INFO, "ConfClientConfDataRecvd update notification processed.");
  for (const TableReport& report : kReports) {
    // A notification that changed nothing ends the loop at the first row, so a repeated one causes
    // no callbacks.
    if (!changed) break;
    auto callback = client->callbacks.*report.callback;
    bool full = false;
    // Tables without a callback or absent from the result are skipped silently; only a table that
    // claims to be present but yields no items is logged as missing.
    if (callback == nullptr || !report.has(&result, &full)) continue;
    const JexVector<JexSharedPtr>* items = nullptr;
    if (!report.get(&result, &items)) {
      CLIENT_LOG(WARNING, "%s", report.missing);
      continue;
    }
    CLIENT_LOG(INFO, "%s", report.calling);
    callback(client, client->userData, full, items);
  }
  // The items given to the callbacks were obtained from result, so it is released only after the
  // loop.
  JexSharedVoidPtrRelease(&result);
}

// Decodes one control document and routes it by type. Unlike ConfData, these messages are accepted
// from any sender, since other participants send them as well as the server.
void JexCsConfClientConfMsgRecvd(JexCsConfClient* client, const char* sender, const char* payload) {
  if (client == nullptr || payload == nullptr) return;
  JexCsConfMsg* msg = JexCsConfMsgCreateFromXml(payload, strlen(payload));
  if (msg == nullptr) {
    CLIENT_LOG(WARNING, "ConfClientConfMsgRecvd: Invalid ConfMsg message received, ignoring.");
    return;
  }
  const char* who = Who(sender);
  int type = JexCsConfMsgGetMsgType(msg);
  switch (type) {
    case JEX_CSCONFMSG_TYPE_NONE:
      CLIENT_LOG(WARNING, "ConfClientConfMsgRecvd: Empty ConfMsg received from %s, ignoring.", who);
      break;
    case JEX_CSCONFMSG_TYPE_CAMERA:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: Camera Control ConfMsg received from %s.", who);
      // Start and Stop exist in both camera generations under the same command values, so the
      // version decides which handler decodes them. A version equal to the local one goes to the
      // first handler; any other goes to the camera2 handler.
      if (JexStringEqual(JexCsConfMsgGetVersion(msg), JexCsConfMsgGetLocalVersion())) {
        JexCsConfClientConfMsgRecvdCameraControl(client, sender, msg);
      } else {
        JexCsConfClientConfMsgRecvdCamera2Control(client, sender, msg);
      }
      break;
    case JEX_CSCONFMSG_TYPE_VISCA:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: VISCA Camera Control ConfMsg received from %s.", who);
      JexCsConfClientConfMsgRecvdViscaControl(client, sender, msg);
      break;
    case JEX_CSCONFMSG_TYPE_TEXT:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: Text ConfMsg received from %s.", who);
      JexCsConfClientConfMsgRecvdText(client, sender, msg);
      break;
    case JEX_CSCONFMSG_TYPE_BLOCKMEDIA:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: BlockMedia ConfMsg received from %s, ignoring.", who);
      break;
    case JEX_CSCONFMSG_TYPE_MEDIAOFF:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: MediaOff ConfMsg received from %s.", who);
      JexCsConfClientConfMsgRecvdMediaOff(client, sender, msg);
      break;
    case JEX_CSCONFMSG_TYPE_OTHER:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvd: Other ConfMsg received from %s, ignoring.", who);
      break;
    default:
      CLIENT_LOG(WARNING, "ConfClientConfMsgRecvd: Unknown ConfMsg type (%d) received from %s, ignoring.", type, who);
      break;
  }
  // The handlers pass on pointers fetched from msg, such as the camera id or the text, so it is
  // deleted only after they have returned. Each case must therefore leave by break, not by return.
  JexXsdHandleDelete(msg);
}

namespace {

// Steps 1 and 2 of both camera handlers; false when the message was dropped.
bool CameraHeader(const char* sender, const JexCsConfMsg* msg, const char* invalidType, uint32_t* command,
                  const JexString** cameraId) {
  *command = 0xFFFFFFFFu;
  // The command was preset to 0xFFFFFFFF, so if the getter fails without writing it, the log line
  // has a defined value to print: -1 after the cast to int.
  if (!JexCsConfMsgGetCameraCommand(msg, command)) {
    JexLogPrintf(JEX_LOGLEVEL_WARNING, g_category, __FILE__, __LINE__, "JexCsConfClientConfMsgRecvdCameraControl",
                 invalidType, (int)*command, Who(sender));
    return false;
  }
  // Every camera command needs a camera id, so this is checked once here rather than in each case
  // of the two handlers.
  if (!JexCsConfMsgGetCameraId(msg, cameraId)) {
    JexLogPrintf(JEX_LOGLEVEL_WARNING, g_category, __FILE__, __LINE__, "JexCsConfClientConfMsgRecvdCameraControl",
                 "ConfClientConfMsgRecvdCameraControl: CameraId missing from control message received from %s, ignoring.",
                 Who(sender));
    return false;
  }
  return true;
}

// Shared default case of both camera handlers. It is also reached by commands that are valid in
// one generation but not handled in the other.
void UnknownCommand(uint32_t command, const char* sender) {
  CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdCameraControl: Unknown Camera Control type (%d) received from %s, ignoring.",
             (int)command, Who(sender));
}

}  // namespace

// Handles the commands of a message whose version equals the local one. Each command with a
// callback is checked against null first, so an application can leave out those it does not
// support.
void JexCsConfClientConfMsgRecvdCameraControl(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg) {
  if (client == nullptr || msg == nullptr) return;
  const JexCsConfClientCallbacks& cb = client->callbacks;
  uint32_t command;
  const JexString* cameraId;
  if (!CameraHeader(sender, msg, "ConfClientConfMsgRecvdCameraControl: Invalid camera control message type (%d) received from %s, ignoring.",
                    &command, &cameraId)) {
    return;
  }
  const char* who = Who(sender);
  // These variables are left unset until a getter returns true, so they may be read only in its
  // success branch.
  const uint32_t *pan, *tilt, *zoom, *focus;
  uint32_t timeout, index;
  switch (command) {
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Start:
      // Without a callback the message is dropped before it is logged or decoded. Continue, Stop
      // and ActivatePreset are logged first and only then look for their callback.
      if (cb.cameraDefaultControlStart == nullptr) break;
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Start command from %s.", who);
      if (JexCsConfMsgGetCameraStart(msg, &pan, &tilt, &zoom, &focus, &timeout)) {
        cb.cameraDefaultControlStart(client, client->userData, sender, cameraId, pan, tilt, zoom, focus, timeout);
      } else {
        CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdCameraControl: Camera Start message received from %s missing required data, ignoring.", who);
      }
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Continue:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Continue command from %s.", who);
      // Continue and Stop carry nothing beyond the camera id that CameraHeader already fetched, so
      // no further getter can fail here.
      if (cb.cameraDefaultControlContinue != nullptr) cb.cameraDefaultControlContinue(client, client->userData, sender, cameraId);
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Stop:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Stop command from %s.", who);
      if (cb.cameraDefaultControlStop != nullptr) cb.cameraDefaultControlStop(client, client->userData, sender, cameraId);
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_SelectSource:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received SelectSource command from %s, not currently supported, ignoring.", who);
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_SourceSwitched:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received SourceSwitched command from %s, not currently supported, ignoring.", who);
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_StorePreset:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received StorePreset command from %s, not currently supported, ignoring.", who);
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_ActivatePreset:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received ActivatePreset command from %s.", who);
      if (cb.cameraActivatePreset == nullptr) break;
      if (JexCsConfMsgGetCameraActivatePreset(msg, &index)) {
        cb.cameraActivatePreset(client, client->userData, sender, cameraId, index);
      } else {
        CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdCameraControl: Camera Activate Preset received from %s invalid preset information, ignoring.", who);
      }
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Custom:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Custom command from %s, not currently supported, ignoring.", who);
      break;
    default:
      UnknownCommand(command, sender);
      break;
  }
}

// Counterpart of the handler above for messages of another version. It knows Nudge, Start and Stop
// only; Continue or ActivatePreset sent with such a version ends in the unknown command warning.
void JexCsConfClientConfMsgRecvdCamera2Control(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg) {
  if (client == nullptr || msg == nullptr) return;
  const JexCsConfClientCallbacks& cb = client->callbacks;
  uint32_t command;
  const JexString* cameraId;
  if (!CameraHeader(sender, msg, "ConfClientConfMsgRecvdCameraControl: Invalid camera2 control message type (%d) received from %s, ignoring.",
                    &command, &cameraId)) {
    return;
  }
  const char* who = Who(sender);
  const uint32_t *pan, *tilt, *zoom, *focus;
  uint32_t timeout;
  switch (command) {
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Nudge:
      if (cb.camera2DefaultControlNudge == nullptr) break;
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Nudge command from %s.", who);
      // A nudge has no timeout, unlike Start, so timeout is not set on this path.
      if (JexCsConfMsgGetCamera2Nudge(msg, &pan, &tilt, &zoom, &focus)) {
        cb.camera2DefaultControlNudge(client, client->userData, sender, cameraId, pan, tilt, zoom, focus);
      } else {
        CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdCameraControl: Camera Nudge message received from %s missing required data, ignoring.", who);
      }
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Start:
      if (cb.camera2DefaultControlStart == nullptr) break;
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Start command from %s.", who);
      if (JexCsConfMsgGetCamera2Start(msg, &pan, &tilt, &zoom, &focus, &timeout)) {
        cb.camera2DefaultControlStart(client, client->userData, sender, cameraId, pan, tilt, zoom, focus, timeout);
      } else {
        CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdCameraControl: Camera Start message received from %s missing required data, ignoring.", who);
      }
      break;
    case JEX_CSCONFMSGPARSERCAMERACOMMANDTYPE_Stop:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdCameraControl: Received Stop command from %s.", who);
      if (cb.camera2DefaultControlStop != nullptr) cb.camera2DefaultControlStop(client, client->userData, sender, cameraId);
      break;
    default:
      UnknownCommand(command, sender);
      break;
  }
}

void JexCsConfClientConfMsgRecvdViscaControl(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg) {
  if (client == nullptr || msg == nullptr) return;
  const char* who = Who(sender);
  const JexString* cameraId;
  JexCsConfMsgParserViscaType type;
  JexDataBuffer bytes;
  // On success the getter has filled bytes, which must then be destructed; on failure the early
  // return leaves it alone.
  if (!JexCsConfMsgGetVisca(msg, &cameraId, &type, &bytes)) {
    CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdViscaControl: Invalid Visca control message received from %s, ignoring.", who);
    return;
  }
  const JexCsConfClientCallbacks& cb = client->callbacks;
  switch (type) {
    case JEX_CSCONFMSGPARSERVISCATYPE_Command:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdViscaControl: Received Command from %s.", who);
      if (cb.cameraViscaControlCommand != nullptr) cb.cameraViscaControlCommand(client, client->userData, sender, cameraId, &bytes);
      break;
    case JEX_CSCONFMSGPARSERVISCATYPE_Response:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdViscaControl: Received Response from %s.", who);
      if (cb.cameraViscaControlResponse != nullptr) cb.cameraViscaControlResponse(client, client->userData, sender, cameraId, &bytes);
      break;
    case JEX_CSCONFMSGPARSERVISCATYPE_Custom:
      CLIENT_LOG(INFO, "ConfClientConfMsgRecvdViscaControl: Received Custom VISCA from %s, not currently supported, ignoring.", who);
      break;
    default:
      CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdViscaControl: Unknown VISCA type (%d) received from %s, ignoring.", (int)type, who);
      break;
  }
  // Single place where the bytes are freed, reached from every case, so a return inside the switch
  // would leak them. The callbacks get a pointer to this local buffer and must copy what they want
  // to keep.
  JexDataBufferDestruct(&bytes);
}

// Passes the broadcast flag on with the text, so the application can tell a message to everyone
// from one addressed to this participant.
void JexCsConfClientConfMsgRecvdText(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg) {
  if (client == nullptr || msg == nullptr) return;
  const JexString* text;
  bool broadcast;
  if (!JexCsConfMsgGetText(msg, &text, &broadcast)) {
    CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdText: Invalid Text message received from %s, ignoring.", Who(sender));
    return;
  }
  CLIENT_LOG(INFO, "ConfClientConfMsgRecvdText: Received Text message from %s.", Who(sender));
  if (client->callbacks.textMessageRecvd != nullptr) {
    client->callbacks.textMessageRecvd(client, client->userData, sender, text, broadcast);
  }
}

// Relays the stream number and the on or off state. The message is logged even when the
// application has no callback for it.
void JexCsConfClientConfMsgRecvdMediaOff(JexCsConfClient* client, const char* sender, const JexCsConfMsg* msg) {
  if (client == nullptr || msg == nullptr) return;
  uint32_t stream;
  bool off, broadcast;
  if (!JexCsConfMsgGetMediaOff(msg, &stream, &off, &broadcast)) {
    CLIENT_LOG(WARNING, "ConfClientConfMsgRecvdMediaOff: Invalid Media Off message received from %s, ignoring.", Who(sender));
    return;
  }
  CLIENT_LOG(INFO, "ConfClientConfMsgRecvdMediaOff: Received Media Off message (type=%d, off=%d) from %s.", (int)stream,
             off ? 1 : 0, Who(sender));
  if (client->callbacks.mediaOffRecvd != nullptr) {
    client->callbacks.mediaOffRecvd(client, client->userData, sender, stream, off);
  }
}

// Encodes the message and hands the text to the owner's transport; the result is whatever that
// callback reports. The message stays with the caller, who must release it. A null destination is
// passed on unchanged, which broadcast text relies on.
bool JexCsConfClientConfMsgSend(JexCsConfClient* client, const char* destination, const JexCsConfMsg* message) {
  if (client == nullptr || message == nullptr) return false;
  JexString document;
  if (JexCsConfMsgEncodeToXml(&document, message) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientConfMsgSend: ConfMsgEncodeToXm failed.");
    return false;
  }
  bool sent = client->callbacks.sendGenericData(client, client->userData, destination, "ConfMsg",
                                                JexStringGetCStr(&document));
  // The callback was given a pointer into document, so a transport that sends later has to copy
  // the text before it returns.
  JexStringDestruct(&document);
  return sent;
}

// Camera commands go to one participant, so a null destination is refused before a number is
// taken. The axis pointers are not checked here but passed on to the message constructor as given.
bool JexCsConfClientCameraDefaultControlStart(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                              const uint32_t* zoom, const uint32_t* focus, uint32_t timeout) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr) return false;
  return SendConfMsg(
      client, destination,
      [&](JexCsConfMsg* m, uint32_t n) {
        return JexCsConfMsgConstructCameraStart(m, n, cameraId, pan, tilt, zoom, focus, timeout);
      },
      "ConfClientCameraDefaultControlStart: ConfMsgConstructCameraStart failed for message number %u.",
      "ConfClientCameraDefaultControlStart: ConfClientConfMsgSend failed for message number %u.");
}

// Sends a camera2 movement without a timeout; a receiver handles it in its camera2 handler, as the
// first generation handler has no Nudge case.
bool JexCsConfClientCamera2DefaultControlNudge(JexCsConfClient* client, const char* destination,
                                               const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                               const uint32_t* zoom, const uint32_t* focus) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr) return false;
  return SendConfMsg(
      client, destination,
      [&](JexCsConfMsg* m, uint32_t n) { return JexCsConfMsgConstructCamera2Nudge(m, n, cameraId, pan, tilt, zoom, focus); },
      "ConfClientCamera2DefaultControlNudge: ConfMsgConstructCamera2Nudge failed for message number %u.",
      "ConfClientCamera2DefaultControlNudge: ConfClientConfMsgSend failed for message number %u.");
}

bool JexCsConfClientCamera2DefaultControlStart(JexCsConfClient* client, const char* destination,
                                               const JexString* cameraId, const uint32_t* pan, const uint32_t* tilt,
                                               const uint32_t* zoom, const uint32_t* focus, uint32_t timeout) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr) return false;
  return SendConfMsg(
      client, destination,
      [&](JexCsConfMsg* m, uint32_t n) {
        return JexCsConfMsgConstructCamera2Start(m, n, cameraId, pan, tilt, zoom, focus, timeout);
      },
      "ConfClientCamera2DefaultControlStart: ConfMsgConstructCamera2Start failed for message number %u.",
      "ConfClientCamera2DefaultControlStart: ConfClientConfMsgSend failed for message number %u.");
}

// Needs only the camera id: a stop names no axes, so it ends the movement as a whole on the
// receiving side's callback.
bool JexCsConfClientCamera2DefaultControlStop(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr) return false;
  return SendConfMsg(
      client, destination, [&](JexCsConfMsg* m, uint32_t n) { return JexCsConfMsgConstructCamera2Stop(m, n, cameraId); },
      "ConfClientCamera2DefaultControlStop: ConfMsgConstructCamera2Stop failed for message number %u.",
      "ConfClientCamera2DefaultControlStop: ConfClientConfMsgSend failed for message number %u.");
}

bool JexCsConfClientCameraActivatePreset(JexCsConfClient* client, const char* destination, const JexString* cameraId,
                                         uint32_t presetIndex) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr) return false;
  // Follows the same steps as SendConfMsg, written out here so that the failure line can include
  // the preset index as well as the message number.
  uint32_t number = TakeNumber(client, &client->confMsgNumber);
  JexCsConfMsg msg;
  if (JexCsConfMsgConstructCameraActivatePreset(&msg, number, cameraId, presetIndex) == nullptr) {
    CLIENT_LOG(ERROR, "Construct CsConfMsg for activate preset failed, index  %u, seqNum  %u.", presetIndex, number);
    return false;
  }
  bool sent = JexCsConfClientConfMsgSend(client, destination, &msg);
  JexSharedVoidPtrRelease(&msg);
  if (!sent) CLIENT_LOG(ERROR, "Failed to send CsConfClientConfMsg failed, seqNum  %u.", number);
  return sent;
}

// Sends the bytes marked as Command, so that the receiver calls cameraViscaControlCommand rather
// than the response callback. The bytes are not inspected here.
bool JexCsConfClientCameraViscaControlCommand(JexCsConfClient* client, const char* destination,
                                              const JexString* cameraId, const JexDataBuffer* viscaBytes) {
  if (client == nullptr || destination == nullptr || cameraId == nullptr || viscaBytes == nullptr) return false;
  return SendConfMsg(
      client, destination,
      [&](JexCsConfMsg* m, uint32_t n) {
        return JexCsConfMsgConstructVisca(m, n, cameraId, JEX_CSCONFMSGPARSERVISCATYPE_Command, viscaBytes);
      },
      "ConfClientCameraViscaControlCommand: ConfMsgConstructVisca failed for message number %u.",
      "ConfClientCameraViscaControlCommand: ConfClientConfMsgSend failed for message number %u.");
}

bool JexCsConfClientTextMessageSend(JexCsConfClient* client, const char* destination, const JexString* text) {
  if (client == nullptr || text == nullptr) return false;
  return SendConfMsg(
      client, destination,
      [&](JexCsConfMsg* m, uint32_t n) { return JexCsConfMsgConstructText(m, n, text, destination == nullptr); },
      "ConfClientTextMessageSend: ConfMsgConstructText failed for message number %u.",
      "ConfClientTextMessageSend: ConfClientConfMsgSend failed for message number %u.");
}

// Announces a camera of this participant to the conference server. The local store is not touched;
// it changes only when a Notify is received. Each step that fails frees what the earlier ones
// built, since there is no shared cleanup path until the message exists.
bool JexCsConfClientCameraPublish(JexCsConfClient* client, bool full, const JexString* cameraId,
                                  const JexString* name, const JexString* type, JexCsConfClientCameraControl control,
                                  const JexString* source, int status, const JexVector<JexSharedPtr>* presets) {
  if (client == nullptr || cameraId == nullptr || name == nullptr || type == nullptr || source == nullptr) return false;
  JexString controlText, statusText;
  if (JexCsConfClientCameraControlConstructString(&controlText, control, Allocator()) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfClientCameraControlConstructString failed.");
    return false;
  }
  if (JexCsConfDataCameraStatusConstructString(&statusText, status, Allocator()) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfDataCameraStatusConstructString failed.");
    JexStringDestruct(&controlText);
    return false;
  }
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, Allocator());
  // The entry carries this client's altId and participantId. Both are set at construction and not
  // changed afterwards, so they are read without the lock.
  bool listed = JexCsConfDataMessageCameraListAdd(&items, 0, &client->altId, cameraId, name, type, &controlText, source,
                                                  &statusText, &client->participantId, presets);
  // The two texts serve only to build the entry, so they are freed before the result is looked at
  // and neither outcome leaks them.
  JexStringDestruct(&controlText);
  JexStringDestruct(&statusText);
  if (!listed) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfDataMessageCameraListAdd failed.");
    JexVectorSharedVoidPtrDestruct(&items);
    return false;
  }
  // Taken only once the entry is complete, so the earlier failures use up no number; a failure
  // after this point leaves a gap in the ConfData sequence.
  uint32_t number = TakeNumber(client, &client->confDataNumber);
  CLIENT_LOG(INFO, "ConfClientCameraPublish: Publishing Camera %s using message number %u.", JexStringGetCStr(cameraId),
             number);
  JexCsConfDataMessage msg;
  JexString document;
  // Records whether document was constructed. It lets the failures below share the release of msg
  // and items, while document is used and destructed only when it exists.
  bool encoded = false;
  if (JexCsConfDataMessageConstruct(&msg, number, JEX_CSCONFDATAPARSERMESSAGETYPES_Pub) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfDataMessageConstruct failed to create message number %u.", number);
    JexVectorSharedVoidPtrDestruct(&items);
    return false;
  }
  if (!JexCsConfDataMessageAddCameraTable(&msg, full, &items)) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfDataMessageAddCameraTable failed for message number %u.", number);
  } else if (JexCsConfDataMessageEncodeToXml(&document, &msg) == nullptr) {
    CLIENT_LOG(ERROR, "ConfClientCameraPublish: ConfDataMessageEncodeToXml failed for message number %u.", number);
  } else {
    encoded = true;
  }
  JexSharedVoidPtrRelease(&msg);
  JexVectorSharedVoidPtrDestruct(&items);
  if (!encoded) return false;
  // The null destination addresses the conference server, just as a null sender marks its
  // documents on the way in.
  bool sent = client->callbacks.sendGenericData(client, client->userData, nullptr, "ConfData", JexStringGetCStr(&document));
  JexStringDestruct(&document);
  if (!sent) CLIENT_LOG(ERROR, "ConfClientCameraPublish: sendGenericData callback failed for message number %u.", number);
  return sent;
}

// Fills the list under the lock, so a notification applied on another thread cannot change the
// store halfway through. A null argument returns 0, which looks the same as having no cameras.
JexSizeT JexCsConfClientGetCameraList(JexCsConfClient* client, JexVector<JexSharedPtr>* list) {
  if (client == nullptr || list == nullptr) return 0;
  JexCriticalSectionEnter(&client->lock);
  JexSizeT n = JexCsConfDataCameraDataListAll(&client->confData.cameras, list);
  JexCriticalSectionLeave(&client->lock);
  return n;
}

// Reads one entry of a camera list and converts its control and status texts to values. The four
// pointers for these must not be null; otherwise it returns false and writes nothing.
bool JexCsConfClientCameraListGetInfo(const JexVector<JexSharedPtr>* list, JexSizeT index,
                                      JexCsConfDataParserItemType* itemType, const JexString** altId,
                                      const JexString** cameraId, const JexString** name, const JexString** type,
                                      bool* hasControl, JexCsConfClientCameraControl* control,
                                      const JexString** source, bool* hasStatus, int* status,
                                      const JexString** participantUri, const JexVector<JexSharedPtr>** presets) {
  if (hasControl == nullptr || control == nullptr || hasStatus == nullptr || status == nullptr) return false;
  *hasControl = false;
  *hasStatus = false;
  const JexString *controlText, *statusText;
  // The flags are already false at this point, so a caller that ignores a failed return still sees
  // neither value as present. The two texts are read only after success.
  if (!JexCsConfDataMessageCameraListGetInfo(list, index, itemType, altId, cameraId, name, type, &controlText, source,
                                             &statusText, participantUri, presets)) {
    return false;
  }
  // A missing text leaves control unwritten and hasControl false, so callers must test the flag
  // first. A text that is present but empty still counts as present.
  if (controlText != nullptr) {
    *control = JexCsConfClientCameraControlFromString(controlText);
    *hasControl = true;
  }
  if (statusText != nullptr) {
    *status = JexCsConfDataCameraStatusFromString(statusText);
    *hasStatus = true;
  }
  return true;
}

// Works as the camera version does, except for the control value and the absence of presets.
bool JexCsConfClientRecorderListGetInfo(const JexVector<JexSharedPtr>* list, JexSizeT index,
                                        JexCsConfDataParserItemType* itemType, const JexString** altId,
                                        const JexString** recorderId, const JexString** name, const JexString** type,
                                        bool* hasControl, uint32_t* control, const JexString** source,
                                        bool* hasStatus, uint32_t* status, const JexString** participantUri) {
  if (hasControl == nullptr || control == nullptr || hasStatus == nullptr || status == nullptr) return false;
  *hasControl = false;
  *hasStatus = false;
  const JexString *controlText, *statusText;
  if (!JexCsConfDataMessageRecorderListGetInfo(list, index, itemType, altId, recorderId, name, type, &controlText,
                                               source, &statusText, participantUri)) {
    return false;
  }
  // The control text is not decoded into separate flags: an empty text gives 0, and any other text
  // gives 0xFFFFFFFF, so callers can only tell none from some.
  if (controlText != nullptr) {
    *control = JexStringIsEmpty(controlText) ? 0 : 0xFFFFFFFFu;
    *hasControl = true;
  }
  if (statusText != nullptr) {
    *status = JexCsConfDataRecorderStatusFromString(statusText);
    *hasStatus = true;
  }
  return true;
}

// Reports whether at least one recording and at least one webcast is counted in the store. A null
// client gives false for both, and either output may be null if the caller does not want it.
void JexCsConfClientGetRecordingState(JexCsConfClient* client, bool* recording, bool* webcasting) {
  bool r = false, w = false;
  if (client != nullptr) {
    // Both counts are read in one hold of the lock, so the pair describes the same moment; the
    // outputs are written after it is released.
    JexCriticalSectionEnter(&client->lock);
    r = client->confData.recorders.recordingCount != 0;
    w = client->confData.recorders.webcastingCount != 0;
    JexCriticalSectionLeave(&client->lock);
  }
  if (recording != nullptr) *recording = r;
  if (webcasting != nullptr) *webcasting = w;
}

// Writes the set bits as words in table order. On success the caller owns the string; on failure
// null is returned and nothing is left to destruct.
JexString* JexCsConfClientCameraControlConstructString(JexString* out, JexCsConfClientCameraControl control,
                                                       JexAllocator* allocator) {
  if (out == nullptr || allocator == nullptr || JexStringConstructDefault(out, allocator) == nullptr) return nullptr;
  // No bits give an empty string, not "Unknown", which is why this comes before the loop.
  if (control == 0) return out;
  bool ok = true;
  for (JexSizeT bit = 0; ok && bit < kControlWordCount; ++bit) {
    // By bit 2 "Camera" and "Visca" have had their turn, so an empty string means neither was set,
    // and "Unknown" takes their place in front of the details. For example, 0x4 gives "Unknown"
    // then "PanTiltNudge", 0x5 gives "Camera" then "PanTiltNudge", and 0x200, a bit beyond the
    // table, gives "Unknown" alone.
    if (bit == 2 && JexStringIsEmpty(out)) ok = JexCsConfDataAppendWord(out, "Unknown");
    if (ok && (control & (1u << bit))) ok = JexCsConfDataAppendWord(out, kControlWords[bit]);
  }
  if (!ok) {
    // A failed append may leave some words in the string, so the partial result is destroyed
    // rather than returned.
    JexStringDestruct(out);
    return nullptr;
  }
  return out;
}

JexCsConfClientCameraControl JexCsConfClientCameraControlFromString(const JexString* text) {
  uint32_t flags[kControlWordCount];
  // Gives word i the value 1 << i, the same bit that the writer above tests, so a known word read
  // back sets the bit it was written from.
  for (JexSizeT i = 0; i < kControlWordCount; ++i) flags[i] = 1u << i;
  // The last argument, 0xFFFFFFFC, has every bit set except those of "Camera" (1) and "Visca" (2).
  // It has to be kept in step with the table if a word is ever added to that leading pair.
  return JexCsConfDataWordFlags(text, kControlWords, flags, kControlWordCount, 0xFFFFFFFCu);
}

#undef CLIENT_LOG
