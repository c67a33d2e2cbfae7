// The room's moderation: requests composed as application messages,
// property changes and clearance requests; the service's commands and the
// results of this client's requests.
#include "jex/zelkaclient/room/zelkaroommoderation.h"

#include <string.h>

#include <atomic>
#include <new>

#include "jex/client/jexclientroom_impl.h"
#include "jex/os/jexmemory.h"
#include "jex/signaling/jexroomproperties.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevices.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"

// A role-change request waiting for its answer: the request id it reports.
struct ZelkaRoomRoleChangeContext {
  // Built in place by ZelkaRoomRequestRoleChange, since the context itself is raw allocator memory
  // that no constructor has run on. Whoever takes the context out of roleChanges destructs this
  // text first and then gives the memory back to the room's allocator.
  JexString requestId;
};

// One per room, reached through room->moderation from its construction to its destruction. The
// public requests write it, and the framework callbacks and incoming messages read it and answer
// the application from it. Callbacks are kept in atomics, so that they can be taken and called
// without the lock.
struct ZelkaRoomModeration {
  // Leaf lock: guards every member below but the atomics; never held while
  // the module calls out.
  JexCriticalSection lock;
  // Used as a stack: Dismiss fills it, and SendNextDismissal takes one handle from the end for
  // each request. While it holds anything, a further Dismiss is refused as busy.
  JexVector<JexSharedPtr> pendingHandDismissals;  // strong participant handles
  // Names the approval being followed, empty when there is none. It links the result of the
  // "unmute" request to the dismissal that must come after it. Only one is kept, so a later
  // approval replaces an earlier one.
  JexString approveRequestId;
  // Last owner id the framework reported, empty until then. Readers get a copy through
  // ZelkaRoomGetOwnerId_, because the text can be replaced at the next report.
  JexString ownerId;
  // Outstanding role-change contexts (each freed by its answer or here).
  JexVector<ZelkaRoomRoleChangeContext*> roleChanges;
  // Non-null means a raised hand is still waiting for its answer, and a second raise is refused.
  // CallHandResponse and ZelkaRoomUnraiseHand empty it.
  std::atomic<ZelkaRoomOnRaiseHandResponse> onRaiseHandResponse;
  // Stored before the clearance request goes out, and emptied again when the framework room
  // refuses that request.
  std::atomic<ZelkaRoomOnRequestRoleChangeResult> onRoleChangeResult;
  // One slot for each kind of property change, chosen by PropertiesSlot. The two PIN slots are
  // emptied when their result arrives, while lock and unlock keep their callback for later
  // results.
  std::atomic<ZelkaRoomOnSetPropertiesResult> onLockResult, onUnlockResult, onSetPinResult,
      onRemovePinResult;
  // These four are read without being emptied, like the lock pair, so a callback stays until the
  // next request of its kind replaces it.
  std::atomic<ZelkaRoomOnSetPropertiesResult> onStartRecordingResult, onStopRecordingResult,
      onPauseRecordingResult, onResumeRecordingResult;
};

namespace {

const char kNoLocal[] = "Local participant information is not available.";
const char kModerationNoRoom[] = "Failed to construct room from handle or get impl";

// Shared by every room of the process. Only the pointer is stored, so the table behind it has to
// outlive any boot request that may still read it. While it is null, both boot functions return
// false.
std::atomic<const ZelkaRoomBootOps*> g_boot{nullptr};

// Holds the moderation lock for a scope, so that early returns and breaks release it too. Copying
// is deleted because a second holder would leave the section a second time.
struct ModerationHold {
  explicit ModerationHold(ZelkaRoomModeration* m) : section(&m->lock) {
    JexCriticalSectionEnter(section);
  }
  ~ModerationHold() { JexCriticalSectionLeave(section); }
  ModerationHold(const ModerationHold&) = delete;
  ModerationHold& operator=(const ModerationHold&) = delete;
  JexCriticalSection* section;
};

// Turns a null string, or one without storage, into "", so that the result can go straight to
// strcmp or to a %s in the log.
const char* ModerationTextOf(const JexString* s) {
  return s != nullptr && s->text != nullptr ? s->text : "";
}
const char* TrueFalse(bool value) { return value ? "True" : "False"; }
const char* ModerationRoomIdOf(const JexSharedVoidPtr* handle) {
  return ModerationTextOf(ZelkaRoomGetId(handle));
}

// A temporary framework string (empty when out of memory).
struct ModerationText {
  // A null text counts as an empty one and is not a failure. When the copy fails, an empty string
  // is built instead, so the destructor has something valid to destruct and callers that do not
  // look at ok still hold a usable value.
  explicit ModerationText(const char* text) {
    ok = JexStringConstructCStr(&value, text != nullptr ? text : "", JexMemoryGetAllocator()) !=
         nullptr;
    if (!ok) JexStringConstructDefault(&value, JexMemoryGetAllocator());
  }
  ~ModerationText() { JexStringDestruct(&value); }
  ModerationText(const ModerationText&) = delete;
  ModerationText& operator=(const ModerationText&) = delete;
  JexString value;
  bool ok;
};

// The room behind a framework room's user data, promoted for the scope.
struct ModerationFrameworkRoom : ZelkaRoomPromoted {
  // A framework callback brings only the framework room. Its user data is the room's weak self,
  // and promoting it keeps the room alive for the callback's scope. A missing framework room is
  // passed on as null, and callers test r.room before using anything.
  explicit ModerationFrameworkRoom(const JexSharedPtr* jexRoom)
      : ZelkaRoomPromoted(jexRoom != nullptr ? JexRoomGetUserData(jexRoom) : nullptr) {}
};

// The framework's JSON objects keep no member order, and the service reads
// the moderation documents in the order of their keys: the object's text is
// written here in the order given, each text escaped by the framework's
// writer (as the one element of an array). ok false once an addition
// failed.
struct JsonObject {
  // Two flags, because they part later: constructed says that there is storage to destruct or
  // wipe, ok says that every addition so far succeeded. A failed append clears ok but leaves
  // constructed set.
  JsonObject() {
    constructed = ok = JexStringConstructCStr(&text, "{", JexMemoryGetAllocator()) != nullptr;
  }
  ~JsonObject() {
    if (constructed) JexStringDestruct(&text);
  }
  JsonObject(const JsonObject&) = delete;
  JsonObject& operator=(const JsonObject&) = delete;
  // A failed Key has already cleared ok, so the early return loses nothing, and all later
  // additions fail in the same way. Callers can therefore add in a row and look only at the final
  // Close.
  void Add(const char* name, const char* value) {
    if (!Key(name)) return;
    ok = Quote(value);
  }
  // Closes the member and copies its text, so the member must be complete before it is added: its
  // own later additions would fail. A member that failed makes this object fail too, so no
  // half-written body is sent.
  void Add(const char* name, JsonObject& member) {
    if (!member.Close() || !Key(name)) {
      ok = false;
      return;
    }
    ok = JexStringAppend(&text, &member.text) != nullptr;
  }
  // Ends the object; true when its text is whole.
  bool Close() {
    // The brace is appended only once. Closing again returns the same answer, which lets an object
    // be closed by the Add of its parent or by Serialize without either knowing about the other.
    if (ok && !closed) ok = JexStringAppendCStr(&text, "}") != nullptr;
    closed = true;
    return ok;
  }
  JexString text;
  bool constructed = false;
  bool ok = false;

 private:
  bool Key(const char* name) {
    // Adding after Close would write behind the final brace, so it counts as a failure and clears
    // ok for the whole object.
    if (!ok || closed) return ok = false;
    // The comma goes before every member but the first. With the members "entity" and "action" the
    // text grows from { to {"entity":"camera" and then to {"entity":"camera","action":"mute".
    if (members++ > 0 && JexStringAppendCStr(&text, ",") == nullptr) return ok = false;
    return ok = Quote(name) && JexStringAppendCStr(&text, ":") != nullptr;
  }
  bool Quote(const char* value) {
    // A one-element array is built so that the framework does the escaping. The value mute is
    // serialized as ["mute"], 8 characters; skipping the first and taking 8 - 2 = 6 leaves "mute"
    // with its quotes. An empty value gives [""], which is the 4 characters the length test asks
    // for at least.
    JexJson array;
    if (JexJsonConstructArray(&array, JexMemoryGetAllocator()) == nullptr) return false;
    JexString literal;
    bool done = false;
    if (JexStringConstructDefault(&literal, JexMemoryGetAllocator()) != nullptr) {
      // ["..."]: the brackets go, the quoted text stays.
      done = JexJsonArrayAppendString(&array, value != nullptr ? value : "") &&
             JexJsonSerialize(&array, &literal) && literal.length >= 4 &&
             JexStringAppendCStrLen(&text, literal.text + 1, literal.length - 2) != nullptr;
      ZelkaStringWipeDestruct(&literal);
    }
    JexJsonDestruct(&array);
    return done;
  }
  int members = 0;
  bool closed = false;
};

// The text is copied into out, so it exists twice afterwards. A caller that must clear its
// contents has to clear out as well as the objects.
bool Serialize(JsonObject& document, JexString* out) {
  return document.Close() && JexStringAssign(out, &document.text) != nullptr;
}

bool Empty(const char* text) { return text == nullptr || text[0] == '\0'; }

// Hands a composed message to the framework room with the request id.
bool SendText(ZelkaRoomImpl* room, const JexString* message, const JexString* requestId) {
  // The framework room is always handed a string object: a missing request id becomes an empty
  // text that lives until the send call returns.
  ModerationText empty("");
  return JexRoomSendApplicationMessage(&room->jexRoom,
                                       requestId != nullptr ? requestId : &empty.value, message);
}

// Composes a "moderation" message (logged at DEBUG) and sends it.
bool SendModeration(ZelkaRoomImpl* room, const char* participantId, const char* entity,
                    const char* action, const char* properties, const JexString* requestId) {
  JexString message;
  if (JexStringConstructDefault(&message, room->allocator) == nullptr) return false;
  // Composing can fail for a missing entity or action, or for want of memory. Nothing is logged or
  // sent in that case, and the message is destructed on both ways out.
  bool ok = ZelkaRoomComposeModerationMessage_(participantId, entity, action, properties, &message);
  if (ok) {
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "composeModerationAppMessage: %s",
                  ModerationTextOf(&message));
    ok = SendText(room, &message, requestId);
  }
  JexStringDestruct(&message);
  return ok;
}

// A "moderationAuthorization" message; the pass code is never logged.
bool SendAuthorization(ZelkaRoomImpl* room, const char* operation, const char* action,
                       const char* passCode, const JexString* requestId) {
  JsonObject document, body;
  // The order of the calls is the order in the text. With a pass code the body reads role, action,
  // authorizationType, authorizationValue; without one it ends after action. The body is filled
  // completely before it is added to the document, since that step closes it.
  body.Add("role", "moderator");
  body.Add("action", action);
  if (passCode != nullptr) {
    body.Add("authorizationType", "passCode");
    body.Add("authorizationValue", passCode);
  }
  document.Add("category", "moderationAuthorization");
  document.Add("body", body);
  // Both texts held the pass code: cleared before their storage goes.
  struct Wipe {
    // Declared after the two objects, so this destructor runs before theirs and clears the texts
    // while the storage still exists. It also covers the early return below. The constructed flag
    // keeps it away from a text that was never built.
    JsonObject* a;
    JsonObject* b;
    ~Wipe() {
      if (a->constructed) ZelkaStringWipe(&a->text);
      if (b->constructed) ZelkaStringWipe(&b->text);
    }
  } wipe{&document, &body};
  JexString message;
  if (JexStringConstructDefault(&message, room->allocator) == nullptr) return false;
  bool ok = Serialize(document, &message);
  if (ok) {
    // Only the presence of a pass code is written, so the composed message is not logged here as
    // SendModeration does with its own.
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "%s: role moderator, action %s%s", operation, action,
                  passCode != nullptr ? ", with pass code" : "");
    ok = SendText(room, &message, requestId);
  }
  // The message held the pass code: cleared before its storage goes.
  ZelkaStringWipeDestruct(&message);
  return ok;
}

// A copy of the local participant's id; false (ERROR) without one.
bool LocalParticipantId(const JexSharedVoidPtr* handle, JexString* out) {
  // The promoted participant is held just long enough to copy its conference id, the id used in
  // requests. The caller gets text of its own that does not depend on the participant staying in
  // the room.
  JexSharedVoidPtr local;
  if (!ZelkaRoomGetLocalParticipant_(handle, &local)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", kNoLocal);
    return false;
  }
  bool ok = JexStringAssignCStr(out, ZelkaParticipantGetConferenceId_(&local)) != nullptr;
  JexSharedVoidPtrDestruct(&local);
  return ok;
}

// The owner of a moderation request's room, or null.
ZelkaRoomModeration* Moderation(ZelkaRoomImpl* room) {
  // Most public requests begin with this test, which covers both a handle without a room and a
  // room whose moderation was not built or is already gone. They return false before touching
  // anything else.
  return room != nullptr ? room->moderation : nullptr;
}

// Takes the last pending dismissal and sends it with requestId; false when
// the list is empty or the send failed.
bool SendNextDismissal(ZelkaRoomImpl* room, const JexString* requestId) {
  ZelkaRoomModeration* m = room->moderation;
  JexSharedVoidPtr participant;
  {
    // The lock covers only the removal from the list. The message is sent after the scope ends,
    // because the send leaves this module.
    ModerationHold hold(m);
    JexVector<JexSharedPtr>* list = &m->pendingHandDismissals;
    if (list->begin == list->end) return false;
    // Moved out of the list: the list's reference becomes ours.
    participant = *(list->end - 1);
    --list->end;
  }
  // The handle now belongs to this function, so it is released whether or not the send succeeds. A
  // participant whose send failed is not put back; callers clear the rest of the list.
  bool ok = SendModeration(room, ZelkaParticipantGetConferenceId_(&participant), "LectureMode",
                           "DismissRaisedHand", "canUnmute", requestId);
  JexSharedVoidPtrDestruct(&participant);
  return ok;
}

// Swaps the list's storage out under the lock and releases the participants after it. Dropping a
// last reference can run the participant's own destruction, which must not happen while the leaf
// lock is held.
void ClearDismissals(ZelkaRoomModeration* m) {
  JexVector<JexSharedPtr> taken;
  {
    ModerationHold hold(m);
    taken = m->pendingHandDismissals;
    // Nulling the three pointers leaves an empty vector that keeps its allocator, so it can be
    // filled again. It also leaves taken as the sole owner of the storage and of the handles in
    // it.
    m->pendingHandDismissals.begin = m->pendingHandDismissals.end =
        m->pendingHandDismissals.capacityEnd = nullptr;
  }
  JexVectorSharedVoidPtrDestruct(&taken);
}

// Queues the participants (strong copies) and sends the first dismissal.
bool Dismiss(const JexSharedVoidPtr* handle, ZelkaRoomImpl* room,
             const JexSharedPtr* first, const JexSharedPtr* last, const JexString* requestId) {
  ZelkaRoomModeration* m = room->moderation;
  // A null range and an empty one are treated alike. This comes before anything is built, so there
  // is nothing to undo.
  if (first == nullptr || first == last) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Participant list in invalid or empty.");
    return false;
  }
  JexString localId;
  if (JexStringConstructDefault(&localId, room->allocator) == nullptr) return false;
  // The id is used only for the log line below, yet the lookup also serves as a condition: without
  // a local participant nothing is queued or sent.
  if (!LocalParticipantId(handle, &localId)) {
    JexStringDestruct(&localId);
    return false;
  }
  bool queued = false;
  bool busy = false;
  {
    ModerationHold hold(m);
    // The test and the filling share one hold, so two callers cannot both find the list empty and
    // mix their participants. The warning is written later, outside the lock.
    if (m->pendingHandDismissals.begin != m->pendingHandDismissals.end) {
      busy = true;
    } else {
      queued = true;
      // Each push takes a strong reference, so the participants stay valid while they wait for
      // their turn, even when the caller's vector is gone. The first failed push ends the loop,
      // and the cleanup at the end releases those already queued.
      for (const JexSharedPtr* p = first; p != last && queued; ++p) {
        queued = JexVectorSharedVoidPtrPushBack(&m->pendingHandDismissals, p);
      }
    }
  }
  if (busy) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Waiting for previous request to complete.");
    JexStringDestruct(&localId);
    return false;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Dismiss raised hand, local participant id : %s",
               ModerationTextOf(&localId));
  JexStringDestruct(&localId);
  // Only the first dismissal goes out here; ZelkaRoomProcessModerationResultMessage sends the
  // others, one for each answer. With A, B and C queued, C is sent now and [A, B] is left. The
  // next answer sends B and the one after it sends A.
  if (queued && SendNextDismissal(room, requestId)) return true;
  ClearDismissals(m);
  return false;
}

// The participant a result names: the one whose id is the given id, else
// the first (in the participants' order) whose id contains it.
bool FindResultParticipant(const JexSharedVoidPtr* handle, ZelkaRoomImpl* room, const char* id,
                           JexSharedVoidPtr* out) {
  // An empty id has to be refused here, because strstr finds an empty text in every id and the
  // first participant would match.
  if (Empty(id)) return false;
  JexVector<JexSharedPtr> all;
  if (JexVectorSharedVoidPtrConstructDefault(&all, room->allocator) == nullptr) return false;
  ZelkaRoomGetParticipants_(handle, &all);
  const JexSharedPtr* exact = nullptr;
  const JexSharedPtr* partial = nullptr;
  // A result names the participant as the request did: by its conference
  // id, which differs from the id shown after a tenant-token rewrite.
  for (const JexSharedPtr* p = all.begin; p != all.end && exact == nullptr; ++p) {
    // Both ids are tried for each participant. An exact match ends the outer loop, while a partial
    // one is remembered and the search goes on: for "p1" among "p12" and "p1", "p12" is noted as
    // partial and "p1" is still chosen.
    for (const char* pid : {ZelkaParticipantGetConferenceId_(p), ZelkaParticipantGetId(p)}) {
      if (pid == nullptr) continue;
      if (strcmp(pid, id) == 0) exact = p;
      if (partial == nullptr && strstr(pid, id) != nullptr) partial = p;
    }
  }
  const JexSharedPtr* found = exact != nullptr ? exact : partial;
  // out is constructed only when true is returned. Callers must therefore destruct it only in that
  // case.
  bool ok = found != nullptr && JexSharedVoidPtrConstructCopy(out, found) != nullptr;
  JexVectorSharedVoidPtrDestruct(&all);
  return ok;
}

// A null on either side means no match. A string object without text compares as an empty one.
bool TextEquals(const JexString* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(ModerationTextOf(a), b) == 0;
}

// ---- Framework callbacks

void OnOwnerId(const JexSharedPtr* jexRoom, const JexString* owner) {
  ModerationFrameworkRoom r(jexRoom);
  if (r.room != nullptr) ZelkaRoomOnOwnerIdReceived_(&r.handle, owner);
}

void OnRaisedHands(const JexSharedPtr* jexRoom, const JexVector<JexString>* list) {
  ModerationFrameworkRoom r(jexRoom);
  if (r.room != nullptr) ZelkaRoomOnRaisedHands_(&r.handle, list);
}

void OnRoleChange(const JexSharedPtr* jexRoom, int32_t code, void* data) {
  // The code is translated before the room is promoted, so the log and the application both work
  // with this module's result values and not with the framework's.
  int32_t result = ZelkaRoomRequestRoleChangeResultFromFramework(code);
  ModerationFrameworkRoom r(jexRoom);
  // A room already gone freed its contexts.
  if (r.room == nullptr) return;
  ZelkaRoomModeration* m = r.room->moderation;
  auto* context = static_cast<ZelkaRoomRoleChangeContext*>(data);
  bool known = false;
  {
    ModerationHold hold(m);
    // The context is compared by address only and is not read until it has been found in the list.
    // Taking it out makes this call its owner, so neither the room's destruction nor the failure
    // path of the request can free it again.
    for (ZelkaRoomRoleChangeContext** c = m->roleChanges.begin; c != m->roleChanges.end; ++c) {
      if (*c != context) continue;
      known = true;
      *c = *(m->roleChanges.end - 1);
      // The last entry was moved into the gap, so removal needs no shifting. The order of the
      // remaining contexts changes, which is harmless because they are looked up by address.
      --m->roleChanges.end;
      break;
    }
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Set clearances result callback, room : %p, room id : %s, result : %s",
               (void*)r.room, ModerationRoomIdOf(&r.handle),
               ZelkaRoomRequestRoleChangeResultToString(result));
  // The callback is read without the lock and called without it, so the application may start
  // another request from inside it.
  ZelkaRoomOnRequestRoleChangeResult f = m->onRoleChangeResult.load();
  ModerationText none("");
  // The application is told even when the context was not in the list, and then gets an empty
  // request id. The context is freed only after this call, because the id passed here is stored in
  // it.
  if (f != nullptr) zelkaapi::CallApp(f, &r.handle, result, known ? &context->requestId : &none.value);
  if (known) {
    JexStringDestruct(&context->requestId);
    JexAllocatorDeallocate(r.room->allocator, context, sizeof *context);
  }
}

// The property-change requests: lock, PIN and recording.
enum PropertiesKind {
  // The values index kPropertiesLog, so a new kind needs its line at the same position there and
  // its own case in PropertiesSlot.
  kLock,
  kUnlock,
  kSetPin,
  kRemovePin,
  kStartRecording,
  kStopRecording,
  kPauseRecording,
  kResumeRecording
};

// All entries must take the same three arguments in the same order (room pointer, room id, result
// name), since one log call in OnPropertiesResult serves every kind.
const char* const kPropertiesLog[] = {
    "Received lock room result callback, room : %p, room id : %s, result : %s",
    "Received unlock room result callback, room : %p, room id : %s, result : %s",
    "Received set room pin result callback, room : %p, room id : %s, result : %s",
    "Received remove room pin result callback, room : %p, room id : %s, result : %s",
    "Received start recording result callback, room : %p, room id : %s, result : %s",
    "Received stop recording result callback, room : %p, room id : %s, result : %s",
    "Received pause recording result callback, room : %p, room id : %s, result : %s",
    "Received resume recording result callback, room : %p, room id : %s, result : %s",
};

// The single place that pairs a kind with its callback. Storing in ChangeProperties and reading in
// OnPropertiesResult both go through it, so they cannot disagree. The default branch stands for
// kResumeRecording.
std::atomic<ZelkaRoomOnSetPropertiesResult>* PropertiesSlot(ZelkaRoomModeration* m,
                                                            PropertiesKind kind) {
  switch (kind) {
    case kLock: return &m->onLockResult;
    case kUnlock: return &m->onUnlockResult;
    case kSetPin: return &m->onSetPinResult;
    case kRemovePin: return &m->onRemovePinResult;
    case kStartRecording: return &m->onStartRecordingResult;
    case kStopRecording: return &m->onStopRecordingResult;
    case kPauseRecording: return &m->onPauseRecordingResult;
    default: return &m->onResumeRecordingResult;
  }
}

// The kind is part of the function's type: each request registers its own instance, which then
// knows its log line and its slot. No context has to be allocated, and the user data stays null.
template <PropertiesKind kind>
void OnPropertiesResult(const JexSharedPtr* jexRoom, int32_t code, void*) {
  int32_t result = ZelkaRoomSetPropertiesResultFromFramework(code);
  ModerationFrameworkRoom r(jexRoom);
  if (r.room == nullptr) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "%s", kModerationNoRoom);
    return;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), kPropertiesLog[kind], (void*)r.room,
               ModerationRoomIdOf(&r.handle), ZelkaRoomSetPropertiesResultToString(result));
  std::atomic<ZelkaRoomOnSetPropertiesResult>* slot = PropertiesSlot(r.room->moderation, kind);
  // The PIN callbacks are called once; lock and unlock stay until replaced.
  ZelkaRoomOnSetPropertiesResult f =
      kind == kSetPin || kind == kRemovePin ? slot->exchange(nullptr) : slot->load();
  // The slot may be empty, either because no callback was given or because a PIN callback was
  // already used up. The result is then only logged.
  if (f != nullptr) zelkaapi::CallApp(f, &r.handle, result);
}

// Builds the change, stores the callback and asks the framework room.
template <PropertiesKind kind>
bool ChangeProperties(ZelkaRoomImpl* room, const char* pin, bool locked,
                      ZelkaRoomOnSetPropertiesResult callback) {
  // Starts as an empty change. The branches below fill in one property and mark it in changeMask,
  // so that a request concerns just the property it names.
  JexRoomProperties change;
  if (JexRoomPropertiesConstructDefault(&change, room->allocator) == nullptr) return false;
  bool ok = true;
  // The conditions depend only on the template argument, so each instance follows one branch. The
  // locked argument matters for kLock and kUnlock alone, and pin for kSetPin alone.
  if (kind == kLock || kind == kUnlock) {
    change.isMembersOnly = locked;
    ok = JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_MEMBERSONLY);
  } else if (kind == kSetPin) {
    // Held only as the derived key; the text is not kept.
    ModerationText text(pin);
    ok = text.ok && JexRoomPropertiesSetPassword(&change, &text.value);
    ZelkaStringWipe(&text.value);
  } else if (kind == kRemovePin) {
    // The password is marked as changed while the change itself carries none, which is how the
    // removal is expressed.
    ok = JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_PASSWORD);
  } else if (kind == kStartRecording || kind == kStopRecording) {
    // Start and stop are the same property with opposite values. Pausing and resuming below use a
    // second property, so a pause does not alter whether recording is enabled.
    change.isLoggingEnabled = kind == kStartRecording;
    ok = JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_LOGGINGENABLED);
  } else {
    change.isLoggingPaused = kind == kPauseRecording;
    ok = JexBitSetInsert(&change.changeMask, JEX_ROOMPROPERTIES_LOGGINGPAUSED);
  }
  if (ok) {
    // Stored before the request is made, because the result may arrive on another thread before
    // JexRoomSetProperties returns and would otherwise find the old callback or none.
    PropertiesSlot(room->moderation, kind)->store(callback);
    ok = JexRoomSetProperties(&room->jexRoom, &change, &OnPropertiesResult<kind>, nullptr);
  }
  JexRoomPropertiesDestruct(&change);
  return ok;
}

// The endpoint behind the room, promoted.
struct ModerationEndpoint {
  explicit ModerationEndpoint(ZelkaRoomImpl* room) {
    // Two outcomes are kept apart: held says that the endpoint's strong reference was gained and
    // must be released, endpoint is the object behind it and can still be null. Users needing the
    // object test endpoint; ZelkaRoomPinParticipant only needs held.
    held = JexSharedVoidPtrConstructFromWeakPtr(&handle, &room->endpoint) != nullptr;
    endpoint = held ? ZelkaEndpointGet(&handle, "ZelkaRoomProcessServerModerationMessage") : nullptr;
  }
  ~ModerationEndpoint() {
    if (held) JexSharedVoidPtrDestruct(&handle);
  }
  ModerationEndpoint(const ModerationEndpoint&) = delete;
  ModerationEndpoint& operator=(const ModerationEndpoint&) = delete;
  JexSharedVoidPtr handle{};
  ZelkaEndpoint* endpoint = nullptr;
  bool held = false;
};

void CallHandResponse(ZelkaRoomModeration* m, const JexSharedVoidPtr* handle, int32_t state) {
  // Taking the callback and emptying the slot is one atomic step, so two messages arriving
  // together cannot both call it. Since the slot is empty before the call, the application may
  // raise the hand again from inside its callback.
  ZelkaRoomOnRaiseHandResponse f = m->onRaiseHandResponse.exchange(nullptr);
  if (f != nullptr) zelkaapi::CallApp(f, handle, state);
}

// A JSON member's text, null when absent or not a string.
const char* MemberText(JexJson* object, const char* name) {
  // A missing object, a missing member and a member of another type all give null, so callers need
  // a single test. The text belongs to the parsed document and has to be used before that document
  // is destructed.
  JexJson* member = object != nullptr ? JexJsonObjectGet(object, name) : nullptr;
  if (member == nullptr || !JexJsonIsString(member)) return nullptr;
  return ModerationTextOf(JexJsonGetString(member));
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

bool ZelkaRoomModerationConstruct_(ZelkaRoomImpl* room) {
  void* memory = JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomModeration));
  if (memory == nullptr) return false;
  // Placement new with empty braces gives the standard C++ members a defined start, with the
  // callback slots at null. The framework members (lock, strings, vectors) still need their own
  // construct calls below.
  auto* m = new (memory) ZelkaRoomModeration{};
  // Counts the members built so far, so that undo releases exactly those. If ownerId fails, step
  // is 2, and both approveRequestId and the lock are destructed. If approveRequestId fails, step
  // is 1 and only the lock is.
  int step = 0;
  if (JexCriticalSectionConstruct(&m->lock) == nullptr) goto undo;
  ++step;
  if (JexStringConstructDefault(&m->approveRequestId, room->allocator) == nullptr) goto undo;
  ++step;
  if (JexStringConstructDefault(&m->ownerId, room->allocator) == nullptr) goto undo;
  ++step;
  JexVectorSharedVoidPtrConstructDefault(&m->pendingHandDismissals, room->allocator);
  m->roleChanges = {room->allocator, nullptr, nullptr, nullptr};
  // Published before the two framework callbacks are registered, so a report that comes in at once
  // already finds the moderation.
  room->moderation = m;
  JexRoomSetOwnerIdReceivedCallback(&room->jexRoom, &OnOwnerId);
  JexRoomSetRaisedHandsCallback(&room->jexRoom, &OnRaisedHands);
  return true;
undo:
  if (step > 1) JexStringDestruct(&m->approveRequestId);
  if (step > 0) JexCriticalSectionDestruct(&m->lock);
  m->~ZelkaRoomModeration();
  JexAllocatorDeallocate(room->allocator, memory, sizeof(ZelkaRoomModeration));
  return false;
}

void ZelkaRoomModerationDestruct_(ZelkaRoomImpl* room) {
  ZelkaRoomModeration* m = room->moderation;
  if (m == nullptr) return;
  // Undone in the reverse order of the construction: first the framework stops reporting, then the
  // pointer is cleared so that further requests return false, and only then are the members
  // released.
  JexRoomSetOwnerIdReceivedCallback(&room->jexRoom, nullptr);
  JexRoomSetRaisedHandsCallback(&room->jexRoom, nullptr);
  room->moderation = nullptr;
  JexVectorSharedVoidPtrDestruct(&m->pendingHandDismissals);
  // Role changes that were never answered still own their request id and memory. The answered ones
  // have left the list in OnRoleChange, so nothing is freed twice.
  for (ZelkaRoomRoleChangeContext** c = m->roleChanges.begin; c != m->roleChanges.end; ++c) {
    JexStringDestruct(&(*c)->requestId);
    JexAllocatorDeallocate(room->allocator, *c, sizeof **c);
  }
  if (m->roleChanges.begin != nullptr) {
    // The allocator is given the size in bytes of the whole capacity and not of the used part,
    // matching what ZelkaRoomRequestRoleChange allocated when it grew the array.
    JexAllocatorDeallocate(room->allocator, m->roleChanges.begin,
                           (JexSizeT)((char*)m->roleChanges.capacityEnd -
                                      (char*)m->roleChanges.begin));
  }
  JexStringDestruct(&m->ownerId);
  JexStringDestruct(&m->approveRequestId);
  JexCriticalSectionDestruct(&m->lock);
  m->~ZelkaRoomModeration();
  JexAllocatorDeallocate(room->allocator, m, sizeof(ZelkaRoomModeration));
}

// ---------------------------------------------------------------------------
// Tables

int32_t ZelkaRoomModerationActionFromText(const char* action) {
  // The position of a name is the value returned, so the order must follow the action enumeration:
  // "StopLecture" at index 3 gives 3. Inserting a name in the middle would shift every action
  // behind it.
  static const char* const kActions[] = {
      "mute",         "unmute",          "StartLecture",      "StopLecture",
      "SetPresenter", "RemovePresenter", "RaiseHand",         "UnraiseHand",
      "DismissRaisedHand", "DismissAllRaisedHands", "SetModeratorPin", "RemoveModeratorPin",
      "DisconnectAll", "DisconnectOne"};
  // A missing action and an unlisted one both become Unknown. The comparison respects case, so
  // "dismissRaisedHand" is not taken for "DismissRaisedHand".
  if (action == nullptr) return ZELKA_ROOMMODERATIONACTION_Unknown;
  for (int32_t i = 0; i < (int32_t)(sizeof kActions / sizeof kActions[0]); ++i) {
    if (strcmp(action, kActions[i]) == 0) return i;
  }
  return ZELKA_ROOMMODERATIONACTION_Unknown;
}

int32_t ZelkaRoomModerationResultFromStatus(const char* status) {
  // Whatever is not recognised counts as Failed, a missing status included, so a new status text
  // from the service is never reported as a success.
  if (status == nullptr) return ZELKA_ROOMMODERATIONRESULT_Failed;
  if (strcmp(status, "ok") == 0) return ZELKA_ROOMMODERATIONRESULT_OK;
  if (strcmp(status, "unauthorized") == 0) return ZELKA_ROOMMODERATIONRESULT_Unauthorized;
  if (strcmp(status, "invalidInput") == 0) return ZELKA_ROOMMODERATIONRESULT_InvalidInput;
  return ZELKA_ROOMMODERATIONRESULT_Failed;
}

int32_t ZelkaRoomRequestRoleChangeResultFromFramework(int32_t code) {
  // The framework has more codes than this enumeration, so these are mapped one by one and the
  // rest fall together: 3 gives Unauthorized, while 2 or 8 gives MiscRemoteError.
  switch (code) {
    case 0: return ZELKA_ROOMREQUESTROLECHANGERESULT_OK;
    case 1: return ZELKA_ROOMREQUESTROLECHANGERESULT_NoResponse;
    case 3: return ZELKA_ROOMREQUESTROLECHANGERESULT_Unauthorized;
    case 7: return ZELKA_ROOMREQUESTROLECHANGERESULT_MiscLocalError;
    default: return ZELKA_ROOMREQUESTROLECHANGERESULT_MiscRemoteError;
  }
}

int32_t ZelkaRoomSetPropertiesResultFromFramework(int32_t code) {
  // Codes 0 to 6 and 8 go through unchanged; any other code becomes MiscLocalError. So 5 stays 5
  // and 8 stays 8, but 9 or -1 is reported as a local error, unlike role changes, whose unknown
  // codes count as remote errors.
  return (code >= 0 && code <= 6) || code == 8 ? code : ZELKA_ROOMSETPROPERTIESRESULT_MiscLocalError;
}

const char* ZelkaRoomSetPropertiesResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMSETPROPERTIESRESULT_OK",           "ZELKA_ROOMSETPROPERTIESRESULT_NoResponse",
      "ZELKA_ROOMSETPROPERTIESRESULT_Conflict",     "ZELKA_ROOMSETPROPERTIESRESULT_Unauthorized",
      "ZELKA_ROOMSETPROPERTIESRESULT_NotOwnerOfRoom", "ZELKA_ROOMSETPROPERTIESRESULT_NotAcceptable",
      "ZELKA_ROOMSETPROPERTIESRESULT_NotAllowed",   "ZELKA_ROOMSETPROPERTIESRESULT_MiscLocalError",
      "ZELKA_ROOMSETPROPERTIESRESULT_MiscRemoteError"};
  // The names stand in the order of their values. A value outside 0 to 8 is shown under the
  // MiscLocalError name, in line with the mapping above, and never reads past the table.
  return result >= 0 && result <= 8 ? kNames[result] : kNames[7];
}

const char* ZelkaRoomRequestRoleChangeResultToString(int32_t result) {
  static const char* const kNames[] = {
      "ZELKA_ROOMREQUESTROLECHANGERESULT_OK", "ZELKA_ROOMREQUESTROLECHANGERESULT_NoResponse",
      "ZELKA_ROOMREQUESTROLECHANGERESULT_Unauthorized",
      "ZELKA_ROOMREQUESTROLECHANGERESULT_MiscLocalError",
      "ZELKA_ROOMREQUESTROLECHANGERESULT_MiscRemoteError"};
  // Here the fallback is the last name, MiscRemoteError, the same choice the role-change mapping
  // makes for codes it does not know.
  return result >= 0 && result <= 4 ? kNames[result] : kNames[4];
}

bool ZelkaRoomComposeModerationMessage_(const char* participantId, const char* entity,
                                        const char* action, const char* properties,
                                        JexString* out) {
  // Entity and action are required, participant and properties are optional and left out when
  // empty. Requests for the whole room use this by passing a null participant. A mute of all
  // cameras gives
  // {"category":"moderation","body":{"entity":"camera","action":"mute","properties":"canUnmute"}}.
  if (out == nullptr || entity == nullptr || action == nullptr) return false;
  JsonObject document, body;
  if (!Empty(participantId)) body.Add("participant", participantId);
  body.Add("entity", entity);
  body.Add("action", action);
  if (!Empty(properties)) body.Add("properties", properties);
  document.Add("category", "moderation");
  document.Add("body", body);
  return Serialize(document, out);
}

// ---------------------------------------------------------------------------
// Hands and lecture mode

bool ZelkaRoomRaiseHand(const JexSharedVoidPtr* handle, ZelkaRoomOnRaiseHandResponse response,
                        const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr) return false;
  // A quick refusal before any work is done. It does not decide by itself, since another thread
  // may raise in between; the exchange further down does.
  if (m->onRaiseHandResponse.load() != nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Hand is already raised, waiting for previous call response");
    return false;
  }
  JexString localId;
  if (JexStringConstructDefault(&localId, room->allocator) == nullptr) return false;
  bool ok = LocalParticipantId(handle, &localId);
  if (ok) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Raise Hand, local participant id : %s",
                 ModerationTextOf(&localId));
    // Stored only when no other raise got in first.
    ZelkaRoomOnRaiseHandResponse none = nullptr;
    ok = m->onRaiseHandResponse.compare_exchange_strong(none, response);
    if (!ok) {
      JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                      "Hand is already raised, waiting for previous call response");
    }
  }
  // The callback is already in its slot when the message goes out, so an answer arriving at once
  // finds it. A raise that lost the exchange sends nothing.
  ok = ok && SendModeration(room, ModerationTextOf(&localId), "LectureMode", "RaiseHand",
                            "canUnmute", requestId);
  JexStringDestruct(&localId);
  return ok;
}

bool ZelkaRoomUnraiseHand(const JexSharedVoidPtr* handle, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr) return false;
  JexString localId;
  if (JexStringConstructDefault(&localId, room->allocator) == nullptr) return false;
  bool ok = LocalParticipantId(handle, &localId);
  if (ok) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Un raise hand, local participant id : %s",
                 ModerationTextOf(&localId));
    // Emptied before the request is sent: the earlier raise is given up, its callback will not be
    // called any more, and a new raise is allowed again.
    m->onRaiseHandResponse.store(nullptr);
    ok = SendModeration(room, ModerationTextOf(&localId), "LectureMode", "UnraiseHand", "canUnmute",
                        requestId);
  }
  JexStringDestruct(&localId);
  return ok;
}

bool ZelkaRoomApproveRaisedHand(const JexSharedVoidPtr* handle,
                                const JexSharedVoidPtr* participant, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr || participant == nullptr) return false;
  const char* id = ZelkaParticipantGetConferenceId_(participant);
  if (id == nullptr) return false;
  JexString approveId;
  // An approval without a request id gets a fixed one. The id is what recognises the results
  // later, and an empty approveRequestId means that no approval is being followed.
  if (JexStringConstructCStr(&approveId,
                             requestId == nullptr || JexStringIsEmpty(requestId)
                                 ? "ApproveRaisedHand"
                                 : ModerationTextOf(requestId),
                             room->allocator) == nullptr) {
    return false;
  }
  bool stored;
  {
    ModerationHold hold(m);
    // Stored before the request is sent, so that the result can be matched however early it comes.
    // If the copy fails nothing is sent, as the dismissal that completes the approval could not be
    // triggered.
    stored = JexStringAssign(&m->approveRequestId, &approveId) != nullptr;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "ZelkaRoomRevokeAudioForParticipant: "
               "Revoke audio for participant, room id : %s, user id : %s, revoke : %s",
               ModerationRoomIdOf(handle), id, TrueFalse(false));
  // Approving a hand is sent as an unmute of that participant's microphone. Lowering the hand is a
  // second request, made by ZelkaRoomProcessModerationResultMessage once this one has succeeded.
  bool ok = stored && SendModeration(room, id, "microphone", "unmute", nullptr, &approveId);
  JexStringDestruct(&approveId);
  return ok;
}

bool ZelkaRoomDismissRaisedHand(const JexSharedVoidPtr* handle,
                                const JexVector<JexSharedPtr>* participants,
                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  // A null vector becomes a null range, which Dismiss refuses in the same way as an empty list.
  return Dismiss(handle, room, participants != nullptr ? participants->begin : nullptr,
                 participants != nullptr ? participants->end : nullptr, requestId);
}

bool ZelkaRoomDismissAllRaisedHands(const JexSharedVoidPtr* handle, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JexString localId;
  if (JexStringConstructDefault(&localId, room->allocator) == nullptr) return false;
  bool ok = LocalParticipantId(handle, &localId);
  if (ok) {
    JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Dismiss all raised hands, local participant id : %s",
                 ModerationTextOf(&localId));
    // A single request for the whole room, made in the local participant's name. The list of
    // pending dismissals is not involved, so this works even while a list is being dismissed one
    // by one.
    ok = SendModeration(room, ModerationTextOf(&localId), "LectureMode", "DismissAllRaisedHands",
                        nullptr, requestId);
  }
  JexStringDestruct(&localId);
  return ok;
}

bool ZelkaRoomStartLectureMode(const JexSharedVoidPtr* handle, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // No participant is named, since the mode concerns the whole room. The test stands first, so
  // room is not dereferenced when the handle has none.
  return Moderation(room) != nullptr &&
         SendModeration(room, nullptr, "LectureMode", "StartLecture", nullptr, requestId);
}

bool ZelkaRoomStopLectureMode(const JexSharedVoidPtr* handle, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return Moderation(room) != nullptr &&
         SendModeration(room, nullptr, "LectureMode", "StopLecture", nullptr, requestId);
}

bool ZelkaRoomSetPresenter(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* participant,
                           const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr || participant == nullptr) return false;
  const char* id = ZelkaParticipantGetConferenceId_(participant);
  // The presenter is named by its conference id, the one the service knows, and not by the id
  // shown to the application.
  return id != nullptr &&
         SendModeration(room, id, "LectureMode", "SetPresenter", nullptr, requestId);
}

bool ZelkaRoomRemovePresenter(const JexSharedVoidPtr* handle, const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  // The framework room names the presenter by its participant id.
  const auto* presenter = static_cast<const JexString*>(JexRoomGetPresenter(&room->jexRoom));
  // Removing needs a presenter that the framework room knows of. Without one there is nobody to
  // name, and no request is sent.
  if (presenter == nullptr) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Designated presenter in NULL");
    return false;
  }
  return SendModeration(room, ModerationTextOf(presenter), "LectureMode", "RemovePresenter",
                        nullptr, requestId);
}

// ---------------------------------------------------------------------------
// Silence and revoke

bool ZelkaRoomRequestAudioSilenceForAll(const JexSharedVoidPtr* handle,
                                        const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Request audio silence for all, room id : %s",
               ModerationRoomIdOf(handle));
  // The "canUnmute" mark is what separates a silence request from a revocation, which sends the
  // same entity and action without it. ZelkaRoomProcessServerModerationMessage reads the same mark
  // in incoming commands to tell a soft mute from a hard one.
  return SendModeration(room, nullptr, "microphone", "mute", "canUnmute", requestId);
}

bool ZelkaRoomRequestAudioSilenceForParticipant(const JexSharedVoidPtr* handle,
                                                const JexString* participantId,
                                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Request audio silence for participant, room id : %s, user id : %s",
               ModerationRoomIdOf(handle), ModerationTextOf(participantId));
  return SendModeration(room, ModerationTextOf(participantId), "microphone", "mute", "canUnmute",
                        requestId);
}

bool ZelkaRoomRequestVideoSilenceForAll(const JexSharedVoidPtr* handle,
                                        const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Request video silence for all, room id : %s",
               ModerationRoomIdOf(handle));
  return SendModeration(room, nullptr, "camera", "mute", "canUnmute", requestId);
}

bool ZelkaRoomRequestVideoSilenceForParticipant(const JexSharedVoidPtr* handle,
                                                const JexString* participantId,
                                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Request video silence for participant, room id : %s, user id : %s",
               ModerationRoomIdOf(handle), ModerationTextOf(participantId));
  return SendModeration(room, ModerationTextOf(participantId), "camera", "mute", "canUnmute",
                        requestId);
}

bool ZelkaRoomRevokeAudioForAll(const JexSharedVoidPtr* handle, bool revoke,
                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Revoke audio for all, room id : %s, revoke : %s",
               ModerationRoomIdOf(handle), TrueFalse(revoke));
  // One function for both directions: revoke true sends "mute", revoke false sends "unmute" and
  // gives the microphone back. The properties stay null in both cases.
  return SendModeration(room, nullptr, "microphone", revoke ? "mute" : "unmute", nullptr,
                        requestId);
}

bool ZelkaRoomRevokeAudioForParticipant(const JexSharedVoidPtr* handle,
                                        const JexString* participantId, bool revoke,
                                        const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Revoke audio for participant, room id : %s, user id : %s, revoke : %s",
               ModerationRoomIdOf(handle), ModerationTextOf(participantId), TrueFalse(revoke));
  return SendModeration(room, ModerationTextOf(participantId), "microphone",
                        revoke ? "mute" : "unmute", nullptr, requestId);
}

bool ZelkaRoomRevokeVideoForAll(const JexSharedVoidPtr* handle, bool revoke,
                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Revoke video for all, room id : %s, revoke : %s",
               ModerationRoomIdOf(handle), TrueFalse(revoke));
  return SendModeration(room, nullptr, "camera", revoke ? "mute" : "unmute", nullptr, requestId);
}

bool ZelkaRoomRevokeVideoForParticipant(const JexSharedVoidPtr* handle,
                                        const JexString* participantId, bool revoke,
                                        const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Revoke video for participant, room id : %s, user id : %s, revoke : %s",
               ModerationRoomIdOf(handle), ModerationTextOf(participantId), TrueFalse(revoke));
  return SendModeration(room, ModerationTextOf(participantId), "camera", revoke ? "mute" : "unmute",
                        nullptr, requestId);
}

// ---------------------------------------------------------------------------
// Roles

bool ZelkaRoomRequestRoleChange(const JexSharedVoidPtr* handle, int32_t newRole,
                                const ZelkaRoleAuthorization* authorization,
                                ZelkaRoomOnRequestRoleChangeResult result,
                                const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Request role change, room : %p, newRole : %d, room id : %s", (void*)room, newRole,
               ModerationRoomIdOf(handle));
  // The pass code goes with the clearance request (an empty text without
  // one); it is never logged.
  JexString userId;
  if (JexStringConstructDefault(&userId, room->allocator) == nullptr) return false;
  bool ok = false;
  if (ZelkaUser* u = ZelkaUserGet(&room->user, "ZelkaRoomRequestRoleChange")) {
    // The user id belongs to the user object and is guarded by its login lock, so a copy is taken
    // under it. The request below then works with the copy and needs no lock.
    JexCriticalSectionEnter(&u->loginLock);
    ok = JexStringAssign(&userId, &u->userId) != nullptr;
    JexCriticalSectionLeave(&u->loginLock);
  }
  auto* context = ok ? static_cast<ZelkaRoomRoleChangeContext*>(
                           JexAllocatorAllocate(room->allocator, sizeof(ZelkaRoomRoleChangeContext)))
                     : nullptr;
  // Only the memory is released when the text could not be built, as there is no string to
  // destruct yet. The null context then takes the common failure path below.
  if (context != nullptr && JexStringConstructCStr(&context->requestId, ModerationTextOf(requestId),
                                                   room->allocator) == nullptr) {
    JexAllocatorDeallocate(room->allocator, context, sizeof *context);
    context = nullptr;
  }
  bool kept = false;
  if (context != nullptr) {
    ModerationHold hold(m);
    JexVector<ZelkaRoomRoleChangeContext*>* v = &m->roleChanges;
    // The array grows by doubling, first to 4 entries and then to 8, 16 and so on. If the larger
    // block cannot be had, the old array stays as it was, and the test further down finds no room
    // for the new entry.
    if (v->end == v->capacityEnd) {
      JexSizeT size = (JexSizeT)(v->end - v->begin);
      JexSizeT capacity = size == 0 ? 4 : size * 2;
      auto* grown = static_cast<ZelkaRoomRoleChangeContext**>(
          JexAllocatorAllocate(room->allocator, capacity * sizeof(void*)));
      if (grown != nullptr) {
        if (size != 0) memcpy(grown, v->begin, size * sizeof(void*));
        if (v->begin != nullptr) {
          JexAllocatorDeallocate(room->allocator, v->begin,
                                 (JexSizeT)((char*)v->capacityEnd - (char*)v->begin));
        }
        v->begin = grown;
        v->end = grown + size;
        v->capacityEnd = grown + capacity;
      }
    }
    if (v->end != v->capacityEnd) {
      *v->end++ = context;
      kept = true;
    }
  }
  // Covers every failure so far: no user id, no context or no place in the list. The context was
  // not published in any of these cases, so this function still owns it.
  if (!kept) {
    if (context != nullptr) {
      JexStringDestruct(&context->requestId);
      JexAllocatorDeallocate(room->allocator, context, sizeof *context);
    }
    JexStringDestruct(&userId);
    return false;
  }
  // Both the context and the callback are in place before the framework is asked, because
  // OnRoleChange may run before JexRoomSetClearances returns.
  m->onRoleChangeResult.store(result);
  // Role 0 asks for moderator clearance, any other value for the one of a non-member. The entry
  // only points at userId, which therefore is destructed after the call.
  const JexRoomClearanceEntry clearance = {
      &userId, newRole == 0 ? JEX_ROOMCLEARANCE_MODERATOR : JEX_ROOMCLEARANCE_NONMEMBER};
  const JexString* passCode =
      authorization != nullptr && authorization->hasPassCode ? &authorization->passCode : nullptr;
  ModerationText noPassCode("");
  ok = JexRoomSetClearances(&room->jexRoom, &clearance, 1,
                            passCode != nullptr ? passCode : &noPassCode.value, &OnRoleChange,
                            context);
  JexStringDestruct(&userId);
  if (ok) return true;
  bool removed = false;
  {
    // The framework refused, but the context may be freed here only if it is still listed. If it
    // is gone, OnRoleChange or the room's destruction has taken it, and its memory must not be
    // touched.
    ModerationHold hold(m);
    for (ZelkaRoomRoleChangeContext** c = m->roleChanges.begin; c != m->roleChanges.end; ++c) {
      if (*c != context) continue;
      *c = *(m->roleChanges.end - 1);
      --m->roleChanges.end;
      removed = true;
      break;
    }
  }
  if (removed) {
    JexStringDestruct(&context->requestId);
    JexAllocatorDeallocate(room->allocator, context, sizeof *context);
  }
  m->onRoleChangeResult.store(nullptr);
  return false;
}

bool ZelkaRoomSetRoleChangeAuthorization(const JexSharedVoidPtr* handle, int32_t role,
                                         const ZelkaRoleAuthorization* authorization,
                                         const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set role change, room id : %s",
               ModerationRoomIdOf(handle));
  if (role == 1) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Invalid role : %d", role);
    return false;
  }
  // Without an authorization, or with one that has no pass code, null is passed on and the message
  // leaves out both authorization members. The pointer refers to the caller's text and is not kept
  // after the call.
  const char* passCode = authorization != nullptr && authorization->hasPassCode
                             ? ModerationTextOf(&authorization->passCode)
                             : nullptr;
  return SendAuthorization(room, "ZelkaRoomSetRoleChangeAuthorization", "SetModeratorPin",
                           passCode, requestId);
}

bool ZelkaRoomRemoveRoleChangeAuthorization(const JexSharedVoidPtr* handle, int32_t role,
                                            const JexString* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Remove role change, room id : %s",
               ModerationRoomIdOf(handle));
  if (role == 1) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "invalid role %d", role);
    return false;
  }
  // Removal names no pass code. It differs from setting one only in the action and in the missing
  // authorization members.
  return SendAuthorization(room, "ZelkaRoomRemoveRoleChangeAuthorization", "RemoveModeratorPin",
                           nullptr, requestId);
}

// ---------------------------------------------------------------------------
// Boot

void ZelkaRoomSetBootOps_(const ZelkaRoomBootOps* operations) { g_boot.store(operations); }

bool ZelkaRoomBootParticipant(const JexSharedVoidPtr* handle, const JexString* first,
                              const JexString* second, const JexString* third) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  // The table is read once into a local, so the tests and the call use the same table even if
  // another one is installed meanwhile. A missing table or entry makes the request return false.
  const ZelkaRoomBootOps* ops = g_boot.load();
  return room != nullptr && ops != nullptr && ops->bootOne != nullptr &&
         ops->bootOne(&room->jexRoom, first, second, third);
}

bool ZelkaRoomBootAllParticipants(const JexSharedVoidPtr* handle, const JexString* first,
                                  const JexString* second) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  const ZelkaRoomBootOps* ops = g_boot.load();
  return room != nullptr && ops != nullptr && ops->bootAll != nullptr &&
         ops->bootAll(&room->jexRoom, 0, first, second);
}

// ---------------------------------------------------------------------------
// Lock and PIN

bool ZelkaRoomLockRoom(const JexSharedVoidPtr* handle, ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Lock room, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kLock>(room, nullptr, true, result);
}

bool ZelkaRoomUnlockRoom(const JexSharedVoidPtr* handle, ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Unlock room, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kUnlock>(room, nullptr, false, result);
}

bool ZelkaRoomSetRoomPIN(const JexSharedVoidPtr* handle, const JexString* pin,
                         ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  // An empty PIN is refused and not taken as a removal; ZelkaRoomRemoveRoomPIN exists for that.
  if (pin == nullptr || JexStringIsEmpty(pin)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "Invalid argument for set room pin.");
    return false;
  }
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Set room pin, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  bool limited = false;
  uint32_t minimum = 0, maximum = 0;
  // The limits are copied under the user's login lock and compared after it, so neither the log
  // nor the request runs while it is held. Without a user or tenant capabilities, limited stays
  // false and any length is accepted.
  if (ZelkaUser* u = ZelkaUserGet(&room->user, "ZelkaRoomSetRoomPIN")) {
    JexCriticalSectionEnter(&u->loginLock);
    if (u->tenantCapabilities != nullptr) {
      limited = true;
      minimum = u->tenantCapabilities->minimumRoomPinLength;
      maximum = u->tenantCapabilities->maximumRoomPinLength;
    }
    JexCriticalSectionLeave(&u->loginLock);
  }
  // Both limits are inclusive. With a minimum of 4 and a maximum of 10, lengths 4 and 10 pass,
  // while 3 and 11 are refused. The warning shows the limits but not the PIN.
  if (limited && (pin->length < minimum || pin->length > maximum)) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "Invalid room pin length as per tenant capability, minumum : %d and "
                    "maximum : %d",
                    (int)minimum, (int)maximum);
    return false;
  }
  return ChangeProperties<kSetPin>(room, ModerationTextOf(pin), false, result);
}

bool ZelkaRoomRemoveRoomPIN(const JexSharedVoidPtr* handle,
                            ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Remove room pin, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kRemovePin>(room, nullptr, false, result);
}

// ---------------------------------------------------------------------------
// Incoming

void ZelkaRoomProcessServerModerationMessage(const JexSharedVoidPtr* handle, const char* entity,
                                             const char* action, const char* properties) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr || entity == nullptr || action == nullptr) return;
  // Keeps the endpoint alive until the command has been carried out and the application told. If
  // it is already gone the command is dropped, since the mutes below act on its devices.
  ModerationEndpoint endpoint(room);
  if (endpoint.endpoint == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Process server moderation message, room id : %s, device : %s, "
               "action : %s",
               ModerationRoomIdOf(handle), entity, action);
  int32_t device;
  if (strcmp(entity, "microphone") == 0) {
    device = ZELKA_ROOMMODERATIONDEVICE_Microphone;
  } else if (strcmp(entity, "camera") == 0) {
    // A lowered hand arrives as a command of its own and concerns no device, so it is answered
    // here and the function ends. The action starts with a small d, unlike "DismissRaisedHand" in
    // requests and results.
    device = ZELKA_ROOMMODERATIONDEVICE_Camera;
  } else if (strcmp(entity, "LectureMode") == 0 && strcmp(action, "dismissRaisedHand") == 0) {
    CallHandResponse(m, handle, ZELKA_ROOMHANDSTATE_Dismissed);
    return;
  } else {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Misformed app message (unsupported device): %s",
                  entity);
    return;
  }
  bool mute;
  if (strcmp(action, "mute") == 0) {
    mute = true;
  } else if (strcmp(action, "unmute") == 0) {
    mute = false;
  } else {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Misformed app message (unsupported action): %s",
                  action);
    return;
  }
  // A mute is hard unless the properties contain "canUnmute" somewhere in their text. Missing
  // properties therefore mean hard.
  const bool hard = properties == nullptr || strstr(properties, "canUnmute") == nullptr;
  ZelkaRoomAnnounceRemoteSinks_(room, true);
  if (device == ZELKA_ROOMMODERATIONDEVICE_Microphone) {
    ZelkaEndpointProcessModerationMicrophoneMute(endpoint.endpoint, &room->remoteSpeaker,
                                                 &room->user, handle, hard, mute);
    // An unmute of the microphone is also the approval of a raised hand. When no raise is waiting
    // the slot is empty and this does nothing, so ordinary unmutes are not affected.
    if (!mute) CallHandResponse(m, handle, ZELKA_ROOMHANDSTATE_Approved);
  } else {
    ZelkaEndpointProcessModerationCameraMute(endpoint.endpoint, &room->remoteRenderer,
                                             &room->user, handle, hard, mute);
  }
  // Told last, after the endpoint has handled the command, so the application's callback comes
  // after the device change was asked for.
  if (ZelkaRoomOnModerationCommand f = room->onModerationCommand.load()) {
    zelkaapi::CallApp(f, handle, device, hard, mute);
  }
}

void ZelkaRoomProcessModerationResultMessage(const JexSharedVoidPtr* handle,
                                             const char* participantId, const char* status,
                                             const char* action, const char* requestId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr) return;
  const char* request = requestId != nullptr ? requestId : "";
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Process moderation result message, room id : %s, participantId : %s, "
               "status : %s, action : %s, requestId : %s",
               ModerationRoomIdOf(handle), participantId != nullptr ? participantId : "NULL",
               status != nullptr ? status : "", action != nullptr ? action : "", request);
  int32_t result = ZelkaRoomModerationResultFromStatus(status);
  JexSharedVoidPtr participant;
  // The participant may have left by now. The result is reported all the same, with a null
  // participant, and the handle is destructed only where found is true.
  const bool found = FindResultParticipant(handle, room, participantId, &participant);
  ModerationText requestText(request);
  const bool dismissal = action != nullptr && strcmp(action, "DismissRaisedHand") == 0;
  if (dismissal) {
    const bool unauthorized = status != nullptr && strcmp(status, "unauthorized") == 0;
    // In lobby mode each answer triggers the next dismissal. When the right is missing, or the
    // room is no longer in that mode, the remaining requests would be pointless and are dropped
    // together.
    if (unauthorized || room->conferenceMode.load() != ZELKA_ROOMCONFERENCEMODE_Lobby) {
      ClearDismissals(m);
    } else {
      bool pending;
      {
        ModerationHold hold(m);
        pending = m->pendingHandDismissals.begin != m->pendingHandDismissals.end;
      }
      // Pending is tested first because SendNextDismissal also returns false for an empty list,
      // which is simply the end of the round. Only a real send failure changes the result the
      // application sees to Failed.
      if (pending && !SendNextDismissal(room, &requestText.value)) {
        ClearDismissals(m);
        result = ZELKA_ROOMMODERATIONRESULT_Failed;
      }
    }
  }
  bool approval;
  {
    ModerationHold hold(m);
    // An empty stored id means that no approval is being followed; without that test, a result
    // that has no request id would match it.
    approval = !JexStringIsEmpty(&m->approveRequestId) && TextEquals(&m->approveRequestId, request);
  }
  if (approval && result == ZELKA_ROOMMODERATIONRESULT_OK && found && action != nullptr &&
      strcmp(action, "unmute") == 0) {
    // Second half of an approval: the unmute succeeded, so the same participant's hand is lowered
    // under the same request id, passed as a range of one. Control then goes on to the callback,
    // so the application hears the "unmute" result.
    Dismiss(handle, room, &participant, &participant + 1, &requestText.value);
  } else if (approval && dismissal) {
    {
      ModerationHold hold(m);
      // The dismissal that belongs to the approval has been answered, which ends the approval. The
      // function returns before the callback, since the application asked for one approval and has
      // already been told of its "unmute" result.
      JexStringClear(&m->approveRequestId);
    }
    if (found) JexSharedVoidPtrDestruct(&participant);
    return;
  }
  if (ZelkaRoomOnModerationResult f = room->onModerationResult.load()) {
    // The participant, when there is one, is lent for the duration of the call and released right
    // after it.
    zelkaapi::CallApp(f, handle, found ? &participant : nullptr, result,
      ZelkaRoomModerationActionFromText(action), request);
  }
  if (found) JexSharedVoidPtrDestruct(&participant);
}

// Accepts the room's own address and plain service names without '@' or '/'. The room's address
// followed by a slash and a nickname belongs to an occupant: it is not equal to the room's, it
// contains both signs, and it is refused. An empty sender is refused as well.
bool ZelkaRoomIsModerationSender_(const char* sender, const char* roomAddress) {
  if (Empty(sender)) return false;
  if (!Empty(roomAddress) && strcmp(sender, roomAddress) == 0) return true;
  return strchr(sender, '@') == nullptr && strchr(sender, '/') == nullptr;
}

bool ZelkaRoomProcessAppMessage_(const JexSharedVoidPtr* handle, const char* sender,
                                 const char* message, JexSizeT length) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || message == nullptr) return false;
  if (!ZelkaRoomIsModerationSender_(sender, ModerationRoomIdOf(handle))) {
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                    "App message from %s dropped: only the room and the service moderate",
                    sender != nullptr ? sender : "NULL");
    return false;
  }
  JexString text;
  // The message is taken by its length and copied, which gives the parser a string of its own. The
  // copy is destructed right after parsing, before the result is examined.
  if (JexStringConstructCStrLen(&text, message, length, room->allocator) == nullptr) return false;
  JexJson document;
  const bool parsed = JexJsonConstruct(&document, ModerationTextOf(&text), room->allocator) !=
                      nullptr;
  JexStringDestruct(&text);
  if (!parsed) return false;
  bool ok = false;
  JexJson* body = JexJsonIsObject(&document) ? JexJsonObjectGet(&document, "body") : nullptr;
  const char* category = JexJsonIsObject(&document) ? MemberText(&document, "category") : nullptr;
  const char* requestId = JexJsonIsObject(&document) ? MemberText(&document, "requestId") : nullptr;
  // The order matters: the body is dereferenced as an object only after it was found to be one. An
  // object test on the document stands before each lookup, so a message that is a bare array or
  // number ends here as well.
  if (category == nullptr || body == nullptr || !JexJsonIsObject(body)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Misformed app message (missing category/body): %s",
                  requestId != nullptr ? requestId : "");
  } else if (strcmp(category, "moderation") == 0) {
    const char* entity = MemberText(body, "entity");
    const char* action = MemberText(body, "action");
    if (entity == nullptr || action == nullptr) {
      JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Misformed app message (missing device/action): %s",
                    requestId != nullptr ? requestId : "");
    } else {
      // The member texts belong to the document, so the handler runs before it is destructed. A
      // missing "properties" is passed as null and makes a mute hard.
      ZelkaRoomProcessServerModerationMessage(handle, entity, action,
                                              MemberText(body, "properties"));
      ok = true;
    }
  } else {
    // Every category other than "moderation" is treated as a result. True then means that the
    // message was handed on, not that the request it answers succeeded.
    ZelkaRoomProcessModerationResultMessage(handle, MemberText(body, "participant"),
                                            MemberText(body, "status"), MemberText(body, "action"),
                                            requestId);
    ok = true;
  }
  JexJsonDestruct(&document);
  return ok;
}

void ZelkaRoomOnOwnerIdReceived_(const JexSharedVoidPtr* handle, const JexString* ownerId) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaRoomModeration* m = Moderation(room);
  if (m == nullptr) return;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Received owner id callback, id : %s",
               ModerationTextOf(ownerId));
  ModerationHold hold(m);
  // A missing owner is stored as an empty text, replacing the one reported before.
  JexStringAssignCStr(&m->ownerId, ModerationTextOf(ownerId));
}

bool ZelkaRoomGetOwnerId_(const JexSharedVoidPtr* handle, JexString* out) {
  ZelkaRoomModeration* m = Moderation(ZelkaRoomGetImpl_(handle));
  if (m == nullptr || out == nullptr) return false;
  ModerationHold hold(m);
  // Copied under the lock, because OnOwnerId may replace the text at any time. Before the first
  // report the copy is empty, and the function still returns true.
  return JexStringAssign(out, &m->ownerId) != nullptr;
}

void ZelkaRoomOnRaisedHands_(const JexSharedVoidPtr* handle, const JexVector<JexString>* ids) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  const JexSizeT count = ids != nullptr ? (JexSizeT)(ids->end - ids->begin) : 0;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Received raised hand participant callback, TotalNumParticipants : %zu",
               (size_t)count);
  JexVector<JexSharedPtr> all, raised;
  if (JexVectorSharedVoidPtrConstructDefault(&all, room->allocator) == nullptr) return;
  if (JexVectorSharedVoidPtrConstructDefault(&raised, room->allocator) == nullptr) {
    JexVectorSharedVoidPtrDestruct(&all);
    return;
  }
  ZelkaRoomGetParticipants_(handle, &all);
  // The result follows the order of the reported ids, not that of the participants. An id without
  // a participant in the room is skipped, so with 3 ids and 2 matches the log says 3 and the
  // application gets 2.
  for (JexSizeT i = 0; i < count; ++i) {
    for (const JexSharedPtr* p = all.begin; p != all.end; ++p) {
      const char* pid = ZelkaParticipantGetConferenceId_(p);
      // A participant that cannot be appended is skipped.
      if (pid != nullptr && strcmp(pid, ModerationTextOf(&ids->begin[i])) == 0) {
        JexVectorSharedVoidPtrPushBack(&raised, p);
      }
    }
  }
  JexVectorSharedVoidPtrDestruct(&all);
  // Called for an empty list too, which is how the application learns that no hand is raised any
  // more. The array is lent for the call only, and its references are released after it.
  if (ZelkaRoomOnHandsRaised f = room->onHandsRaised.load()) {
    zelkaapi::CallApp(f, handle, raised.begin, (int32_t)(raised.end - raised.begin));
  }
  JexVectorSharedVoidPtrDestruct(&raised);
}

// ---------------------------------------------------------------------------
// Recording

bool ZelkaRoomStartRecording(const JexSharedVoidPtr* handle, const char* recordingProfile,
                             ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  const char* shown = recordingProfile != nullptr ? recordingProfile : "default";
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Start recording, room : %p, room id : %s, prefix : %s",
               (void*)room, ModerationRoomIdOf(handle), shown);
  ModerationText profile(recordingProfile);
  // The profile has to be accepted before recording is switched on, so a refused profile starts
  // nothing. A null profile is passed on as null and is only logged as "default".
  if (!profile.ok ||
      !JexRoomSetRecordingProfile(&room->jexRoom,
                                  recordingProfile != nullptr ? &profile.value : nullptr)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(),
                  "Failed to activate the requested recording profile : %s", shown);
    return false;
  }
  return ChangeProperties<kStartRecording>(room, nullptr, false, result);
}

bool ZelkaRoomStopRecording(const JexSharedVoidPtr* handle, ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Stop recording, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kStopRecording>(room, nullptr, false, result);
}

bool ZelkaRoomPauseRecording(const JexSharedVoidPtr* handle,
                             ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Pause recording, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kPauseRecording>(room, nullptr, false, result);
}

bool ZelkaRoomResumeRecording(const JexSharedVoidPtr* handle,
                              ZelkaRoomOnSetPropertiesResult result) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (Moderation(room) == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Resume recording, room : %p, room id : %s", (void*)room,
               ModerationRoomIdOf(handle));
  return ChangeProperties<kResumeRecording>(room, nullptr, false, result);
}

// ---------------------------------------------------------------------------
// Pinning

bool ZelkaRoomPinParticipant(const JexSharedVoidPtr* handle, const JexSharedVoidPtr* participant,
                             bool pin) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || participant == nullptr) return false;
  // Held for the whole function, so that the endpoint cannot go away while the renderers are being
  // used. Pinning sends no message and does not need the room's moderation.
  ModerationEndpoint endpoint(room);
  if (!endpoint.held) return false;
  JexVector<JexSharedPtr> renderers;
  if (JexVectorSharedVoidPtrConstructDefault(&renderers, room->allocator) == nullptr) return false;
  // Works on copies of the renderer handles, so the calls below do not depend on the room's own
  // list staying unchanged.
  ZelkaRoomCopyLocalDevices_(room, ZELKA_ROOMDEVICE_Renderer, &renderers);
  bool any = false;
  for (const JexSharedPtr* r = renderers.begin; r != renderers.end; ++r) {
    auto* renderer = static_cast<ZelkaLocalRenderer*>(JexSharedVoidPtrGet(r));
    // The call stands before "|| any" on purpose: the other way round, the first success would
    // short-circuit and the remaining renderers would never be asked. True means that at least one
    // renderer did it.
    if (renderer != nullptr) any = ZelkaLocalRendererPinParticipant(renderer, participant, pin) || any;
  }
  JexVectorSharedVoidPtrDestruct(&renderers);
  return any;
}
