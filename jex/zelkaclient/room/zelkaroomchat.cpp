// The room's group chat: sending, and which received messages reach the
// application's message family.
#include <string.h>

#include <string>

#include "jex/client/jexclientroom_impl.h"
#include "jex/client/jexremoteparticipant.h"
#include "jex/os/jexloghash.h"
#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"
#include "jex/zelkaclient/room/zelkaroom.h"
#include "jex/zelkaclient/room/zelkaroom_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevicecalls.h"
#include "jex/zelkaclient/endpoint/zelkaendpointlisteners.h"

namespace {

// Holds a critical section for its scope. In the functions below it covers only reading or writing
// messageListener, and each scope ends before application code is called.
struct ChatHold {
  explicit ChatHold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~ChatHold() { JexCriticalSectionLeave(section); }
  JexCriticalSection* section;
};

// Gives the log calls a string that is not null for %s, also while the room has no id.
const char* IdText(ZelkaRoomImpl* room) { return room->id.text != nullptr ? room->id.text : ""; }

// The caller owns out and must destruct it only after true; on false the senders return at once
// without touching it.
bool ChatText(const char* text, ZelkaRoomImpl* room, JexString* out) {
  return JexStringConstructCStr(out, text, room->allocator) != nullptr;
}

// The participant of a sender id, promoted into out; false when unknown.
bool FindParticipant(ZelkaRoomImpl* room, const char* id, JexSharedVoidPtr* out);

}  // namespace

bool ZelkaRoomTextCanBeSent_(const char* text, const char* api, const char* what) {
  return ZelkaApiTextCanBeSent_(ZelkaRoomGetLogCategory(), text, api, what);
}

// On true, out holds a reference the caller must destruct; on false there is nothing to release. A
// null id is stopped here because the search passes it straight to strcmp.
bool ZelkaRoomFindParticipantById_(const JexSharedVoidPtr* handle, const char* id,
                                   JexSharedVoidPtr* out) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  return room != nullptr && id != nullptr && FindParticipant(room, id, out);
}

namespace {

// Messages and chat states name their sender by the framework's id; a
// participant of a tenant-token login shows the application another form.
bool HasFrameworkId(const JexSharedVoidPtr* participant, const char* id) {
  const ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(participant);
  // A participant whose id was not rewritten needs no second comparison, as FindParticipant has
  // already compared the id it shows.
  if (p == nullptr || !p->idRewritten) return false;
  const JexString* own = JexRemoteParticipantGetId(&p->participant);
  return own != nullptr && own->text != nullptr && strcmp(own->text, id) == 0;
}

// Searches a list of the participants fetched for this call and stops at the first match, by shown
// id or by framework id. The id must not be null. An empty list, or a room already going away,
// gives false with out left unconstructed.
bool FindParticipant(ZelkaRoomImpl* room, const char* id, JexSharedVoidPtr* out) {
  JexVector<JexSharedPtr> all;
  if (JexVectorSharedVoidPtrConstructDefault(&all, room->allocator) == nullptr) return false;
  JexSharedVoidPtr self;
  bool found = false;
  // The participant getter wants a strong handle, but only the room itself is at hand, so its weak
  // self-reference is promoted just for that call. If that fails the list stays empty and the loop
  // finds nothing.
  if (JexSharedVoidPtrConstructFromWeakPtr(&self, &room->self) != nullptr) {
    ZelkaRoomGetParticipants_(&self, &all);
    JexSharedVoidPtrDestruct(&self);
  }
  for (JexSharedPtr* p = all.begin; p != all.end && !found; ++p) {
    if (strcmp(ZelkaParticipantGetId(p), id) == 0 || HasFrameworkId(p, id)) {
      // The copy gives the caller its own reference, which outlives the list destructed below. A
      // failed copy counts as not found, so true means that out must be destructed.
      found = JexSharedVoidPtrConstructCopy(out, p) != nullptr;
    }
  }
  JexVectorSharedVoidPtrDestruct(&all);
  return found;
}

}  // namespace

// Decides from the full framework text whether a message may reach the received handler. The
// whiteboard test comes first, so a whiteboard message is dropped even when its class is listed.
// With a null or empty class list, a body containing "msgClass" is refused.
bool ZelkaRoomChatBodyPasses_(const char* body, bool dropWhiteboard,
                              const JexVector<JexString>* classes) {
  if (body == nullptr) return true;
  if (dropWhiteboard && strstr(body, "messageBody:whiteboard") != nullptr) {
    JEX_LOG_DEBUG(ZelkaRoomGetLogCategory(), "Dropping whiteboard chat message");
    return false;
  }
  // Ordinary chat names no class, so the class list does not apply to it.
  if (strstr(body, "msgClass") == nullptr) return true;
  for (const JexString* c = classes != nullptr ? classes->begin : nullptr;
       c != nullptr && c != classes->end; ++c) {
    // For a listed class "poll" the body must contain "msgClass:poll"; one match is enough.
    std::string wanted = std::string("msgClass:") + (c->text != nullptr ? c->text : "");
    if (strstr(body, wanted.c_str()) != nullptr) return true;
  }
  return false;
}

// The code the endpoint's error listener gets for a chat line not
// delivered (0 is a share refused for the local participant's role).
#define ZELKA_ROOM_CHAT_NOT_DELIVERED 1

// Turns a failed delivery into an error on the endpoint. The text itself stays out of the log,
// which gets only its length, 0 for a null text.
void ZelkaRoomOnMessageNotDelivered_(const JexSharedVoidPtr* handle, const JexString* text) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return;
  JEX_LOG_WARNING(ZelkaRoomGetLogCategory(),
                  "Chat message not delivered, room : %p, room id : %s, message length : %zu",
                  (void*)room, IdText(room), (size_t)(text != nullptr ? text->length : 0));
  JexSharedVoidPtr endpoint;
  // The room refers to its endpoint weakly, so the endpoint may be gone by now; then the warning
  // above is the only trace.
  if (JexSharedVoidPtrConstructFromWeakPtr(&endpoint, &room->endpoint) == nullptr) return;
  if (ZelkaEndpoint* e = ZelkaEndpointGet(&endpoint, "ZelkaRoom"))
    (void)ZelkaEndpointRaiseError(e, ZELKA_ROOM_CHAT_NOT_DELIVERED, "ZelkaEndpointSendChatMessage");
  JexSharedVoidPtrDestruct(&endpoint);
}

// Converts a framework message into the application's form and hands it to one of two handlers,
// picked by kind. Settings and handlers are copied out under their locks first, so neither lock is
// held during the participant search or the callback.
void ZelkaRoomOnMessageReceived_(const JexSharedVoidPtr* handle, int32_t kind,
                                 const JexChatMessage* message) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || message == nullptr) return;
  // Sender types outside 0 to 3 become None, so the application sees only values it knows; a 7,
  // for example, arrives as None.
  int32_t senderType = message->sender.senderType >= 0 && message->sender.senderType <= 3
                           ? message->sender.senderType
                           : ZELKA_CHATMESSAGESENDERTYPE_None;
  JEX_LOG_INFO(
      ZelkaRoomGetLogCategory(),
      "Received message callback, room : %p, room id : %s, message sender type : %d, message type : %d",
      (void*)room, IdText(room), senderType, message->type);
  const char* framework = message->body.text != nullptr ? message->body.text : "";
  bool raw;
  JexVector<JexString> classes;
  if (JexVectorStringConstructDefault(&classes, room->allocator) == nullptr) return;
  {
    // The raw flag and the class list are read under one hold of the state lock, so both belong to
    // the same moment. The copy lets the filter run after the lock is left.
    ZelkaRoomStateLock lock(room);
    raw = room->rawMessages;
    JexVectorStringAssign(&classes, &room->messageClasses);
  }
  // A special message without the raw flag hands out only its body.
  const char* body = framework;
  if (strstr(framework, "SpecialMessage::msgClass") != nullptr && !raw) {
    const char* marker = strstr(framework, "messageBody:");
    // Skips the 12 characters of "messageBody:", so "SpecialMessage::msgClass:poll,messageBody:hi"
    // hands out "hi". Without that marker the whole text is kept. The pointer still refers to the
    // message's own buffer, which is copied into m.body below.
    if (marker != nullptr) body = marker + 12;
  }
  // The filter must see the framework text and not the shortened body, since cutting at the marker
  // can remove the class name it looks for.
  bool passes = ZelkaRoomChatBodyPasses_(framework, room->dropWhiteboardMessages.load(), &classes);
  JexVectorStringDestruct(&classes);
  ZelkaChatMessage m;
  if (ZelkaChatMessageConstructDefault(&m, room->allocator) == nullptr) return;
  JexStringAssign(&m.userId, &message->sender.senderId);
  JexStringAssign(&m.userName, &message->sender.senderName);
  m.senderType = senderType;
  m.id = message->id;
  JexStringAssignCStr(&m.body, body);
  // Types outside 0 to 3 are delivered as Chat; the log line above still shows the number
  // received.
  m.type = message->type >= 0 && message->type <= 3 ? message->type : ZELKA_CHATMESSAGETYPE_Chat;
  m.timestamp = message->timestamp;
  JexSharedVoidPtr participant;
  // An empty sender id skips the search. The participant handle is constructed only when found is
  // true, which is why its release at the end is guarded.
  bool found = !JexStringIsEmpty(&message->sender.senderId) &&
               FindParticipant(room, message->sender.senderId.text, &participant);
  // An unknown sender is logged by hash, not by plain id. This does not end the function, because
  // a kind 1 message is delivered without a participant.
  if (!found && !JexStringIsEmpty(&message->sender.senderId)) {
    JexString hashed;
    JexStringConstructDefault(&hashed, JexMemoryGetAllocator());
    JexLogHashString(message->sender.senderId.text, &hashed);
    JEX_LOG_WARNING(ZelkaRoomGetLogCategory(), "ZelkaParticipant not found for message from %s",
                    hashed.text);
    JexStringDestruct(&hashed);
  }
  ZelkaRoomMessageListener listener;
  {
    // Copying the handlers lets the application run without the listener lock. A change of
    // listener made after this copy takes effect with the next message.
    ChatHold hold(&room->listenerLock);
    listener = room->messageListener;
  }
  // Kind 1 goes to the second handler whatever the filter and the participant search said; all
  // other kinds need both to succeed.
  if (kind == 1) {
    if (listener.second != nullptr) zelkaapi::CallApp(listener.second, handle, &m);
  } else if (passes && found && listener.received != nullptr) {
    // Chat reaches the application only from participants of the room.
    zelkaapi::CallApp(listener.received, handle, &participant, &m);
  }
  if (found) JexSharedVoidPtrDestruct(&participant);
  ZelkaChatMessageDestruct(&m);
}

// Reports a chat state only for a sender found among the participants; a sender without text is
// looked up as "". The state is passed on unchanged, and the participant reference is held until
// the handler has returned.
void ZelkaRoomOnChatState_(const JexSharedVoidPtr* handle, const JexString* from, int32_t state) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr || from == nullptr) return;
  JexSharedVoidPtr participant;
  if (!FindParticipant(room, from->text != nullptr ? from->text : "", &participant)) {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Failed to construct room from handle or get impl");
    return;
  }
  ZelkaRoomMessageListener listener;
  {
    ChatHold hold(&room->listenerLock);
    listener = room->messageListener;
  }
  if (listener.chatState != nullptr) zelkaapi::CallApp(listener.chatState, handle, &participant, state);
  JexSharedVoidPtrDestruct(&participant);
}

// Replaces all four handlers together under the listener lock, so a dispatch never copies a mix of
// old and new ones. Null is allowed for any of them, since dispatch tests a handler before calling
// it.
bool ZelkaRoomRegisterMessageEventListener(const JexSharedVoidPtr* handle,
                                           ZelkaRoomOnMessageReceived received,
                                           ZelkaRoomOnMessageSecond second,
                                           ZelkaRoomOnMessageAcknowledged acknowledged,
                                           ZelkaRoomOnChatState chatState) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  ChatHold hold(&room->listenerLock);
  room->messageListener = ZelkaRoomMessageListener{received, second, acknowledged, chatState};
  return true;
}

// Unregistering stores four null handlers, so it also returns false when the handle has no room.
bool ZelkaRoomUnregisterMessageEventListener(const JexSharedVoidPtr* handle) {
  return ZelkaRoomRegisterMessageEventListener(handle, nullptr, nullptr, nullptr, nullptr);
}

// The text is checked for null and emptiness first, as the later check, the log and the copy all
// use it. True means that the framework call accepted the message.
bool ZelkaRoomSendMessage(const JexSharedVoidPtr* handle, const char* text) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  if (text == nullptr || text[0] == '\0') {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Invalid parameter or empty message");
    return false;
  }
  if (!ZelkaRoomTextCanBeSent_(text, "ZelkaRoomSendMessage", "chat line")) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(),
               "Send message, room : %p, room id : %s, message length : %zu", (void*)room,
               IdText(room), strlen(text));
  JexString body;
  if (!ChatText(text, room, &body)) return false;
  bool ok = JexRoomSendMessage(&room->jexRoom, &body);
  JexStringDestruct(&body);
  return ok;
}

// Works like the group send but is addressed by the participant's id, so both handles must
// resolve.
bool ZelkaRoomSendPrivateMessage(const JexSharedVoidPtr* handle,
                                 const JexSharedVoidPtr* participant, const char* text) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  ZelkaParticipantImpl* p = ZelkaParticipantGetImpl_(participant);
  if (room == nullptr) return false;
  if (p == nullptr || text == nullptr || text[0] == '\0') {
    JEX_LOG_ERROR(ZelkaRoomGetLogCategory(), "Invalid parameter or empty private message");
    return false;
  }
  if (!ZelkaRoomTextCanBeSent_(text, "ZelkaRoomSendPrivateMessage", "chat line")) return false;
  JexString hashed;
  JexStringConstructDefault(&hashed, JexMemoryGetAllocator());
  // The name goes into the log only as a hash, and that string is released before the body is
  // built, so the early return there leaves nothing behind.
  JexLogHashString(p->name.text, &hashed);
  JEX_LOG_INFO(
      ZelkaRoomGetLogCategory(),
      "Send private message, room : %p, room id : %s, participant name : %s, message length : %zu",
      (void*)room, IdText(room), hashed.text, strlen(text));
  JexStringDestruct(&hashed);
  JexString body;
  if (!ChatText(text, room, &body)) return false;
  bool ok = JexRoomSendPrivateMessage(&room->jexRoom, &p->id, &body);
  JexStringDestruct(&body);
  return ok;
}

bool ZelkaRoomSendMessageTypingIndication(const JexSharedVoidPtr* handle, int32_t chatState) {
  ZelkaRoomImpl* room = ZelkaRoomGetImpl_(handle);
  if (room == nullptr) return false;
  JEX_LOG_INFO(ZelkaRoomGetLogCategory(), "Send message typing indication, room : %p, room id : %s",
               (void*)room, IdText(room));
  // States 0 to 4 go through unchanged and anything else is sent as 5: 3 stays 3, while -1 and 9
  // both become 5.
  return JexRoomSendChatState(&room->jexRoom, chatState >= 0 && chatState <= 4 ? chatState : 5);
}
