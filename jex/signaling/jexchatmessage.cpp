/*
 * Builds, reads and destroys the reference-counted records behind chat and camera-control handles.
 * Both constructors work alike: they empty the caller's handle, allocate the record, build its
 * sender through JexMessageSenderConstruct, then the remaining parts, and last give the record to
 * the handle together with a deleter. Until that last step the record belongs to the constructor,
 * which unwinds through goto labels on failure; afterwards the deleter frees it. The accessors
 * read through the handle without taking a lock and return pointers into the record, so a caller
 * must hold a handle for as long as it uses them.
 */
#include "jex/signaling/jexchatmessage.h"

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

void LogOutOfMemory_(const char* what) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for %s", what);
}

// Runs through the handle, which passes back the allocator it was constructed with. That must be
// the one the record came from, so the constructor gives the same allocator to both. A new owning
// field needs a release here and in the constructor's unwinding labels.
void DeleteChatMessage_(void* object, JexAllocator* allocator) {
  auto* message = static_cast<JexChatMessage*>(object);
  JexStringDestruct(&message->body);
  JexMessageSenderDestruct(&message->sender);
  jexcontainers::FreeOne(allocator, message);
}

const JexChatMessage* Message_(const JexSharedPtr* handle) {
  return static_cast<const JexChatMessage*>(JexSharedPtrGet(handle));
}

}  // namespace

// Each failure jumps to the label that undoes just the parts already built, and the labels fall
// through in reverse order of construction. JexMessageSenderDestruct can't stand in for them:
// hasSenderContact is already true when the contact copy fails, so it would destruct a contact
// that was never built.
JexMessageSender* JexMessageSenderConstruct(JexMessageSender* sender, const char* senderId,
                                            bool fromSelf, const char* senderName,
                                            const JexContact* contact, int32_t senderType,
                                            JexAllocator* allocator) {
  if (JexStringConstructCStr(&sender->senderId, senderId != nullptr ? senderId : "", allocator) == nullptr)
    goto no_id;
  if (JexStringConstructCStr(&sender->senderName, senderName != nullptr ? senderName : "", allocator) ==
      nullptr)
    goto no_name;
  sender->hasSenderContact = contact != nullptr;
  if (contact != nullptr && JexContactConstructCopy(&sender->senderContact, contact) == nullptr)
    goto no_contact;
  sender->fromSelf = fromSelf;
  sender->senderType = senderType;
  return sender;

no_contact:
  JexStringDestruct(&sender->senderName);
no_name:
  JexStringDestruct(&sender->senderId);
no_id:
  LogOutOfMemory_("a message sender");
  return nullptr;
}

// The flag has to be tested because senderContact stays unconstructed memory when no contact was
// given.
void JexMessageSenderDestruct(JexMessageSender* sender) {
  if (sender->hasSenderContact) JexContactDestruct(&sender->senderContact);
  JexStringDestruct(&sender->senderName);
  JexStringDestruct(&sender->senderId);
}

JexSharedPtr* JexChatMessageSharedPtrConstruct(JexSharedPtr* out, const char* senderId, bool fromSelf,
                                               const char* senderName, const JexContact* contact,
                                               int32_t senderType, const char* body, int32_t type,
                                               const int64_t* timestamp, JexAllocator* allocator) {
  // Emptied before anything can fail, so that out is a valid handle on every path.
  JexSharedPtrConstructDefault(out);
  auto* message = jexcontainers::AllocateOne<JexChatMessage>(allocator);
  if (message == nullptr) goto no_message;
  if (JexMessageSenderConstruct(&message->sender, senderId, fromSelf, senderName, contact, senderType,
                                allocator) == nullptr)
    goto no_sender;
  if (JexStringConstructCStr(&message->body, body != nullptr ? body : "", allocator) == nullptr)
    goto no_body;
  message->type = type;
  message->id = 0;
  message->timestamp = timestamp != nullptr ? *timestamp : JexTimeGetCurrentSystemTime();
  // Ownership passes here: on success the handle's deleter is responsible for the record, on
  // failure it is still ours and the labels below release it.
  if (JexSharedPtrConstruct(out, message, allocator, &DeleteChatMessage_) == nullptr) goto no_handle;
  return out;

// Entered at the label matching the failed step. If the body fails, for example, control starts at
// no_body: the sender is destructed and the record freed, but the unbuilt body is left alone.
no_handle:
  JexStringDestruct(&message->body);
no_body:
  JexMessageSenderDestruct(&message->sender);
no_sender:
  jexcontainers::FreeOne(allocator, message);
no_message:
  // Puts out back to empty whatever the failed JexSharedPtrConstruct did to it, so all failures
  // look the same to the caller.
  JexSharedPtrConstructDefault(out);
  LogOutOfMemory_("a chat message");
  return nullptr;
}

// The null id and name become empty strings, so JexChatMessageGetSenderId gives null for such a
// message while JexChatMessageGetSenderName gives a pointer to an empty string.
JexSharedPtr* JexChatMessageSharedPtrConstructService(JexSharedPtr* out, int32_t senderType,
                                                      const char* body, int32_t type,
                                                      const int64_t* timestamp,
                                                      JexAllocator* allocator) {
  return JexChatMessageSharedPtrConstruct(out, nullptr, false, nullptr, nullptr, senderType, body, type,
                                          timestamp, allocator);
}

uint64_t JexChatMessageGetId(const JexSharedPtr* message) { return Message_(message)->id; }

// A plain write into the shared record without a lock, so it must happen before other threads can
// reach the message.
void JexChatMessageSetId(const JexSharedPtr* message, uint64_t id) {
  static_cast<JexChatMessage*>(JexSharedPtrGet(message))->id = id;
}

const JexString* JexChatMessageGetBody(const JexSharedPtr* message) { return &Message_(message)->body; }

const JexString* JexChatMessageGetSenderId(const JexSharedPtr* message) {
  const JexMessageSender* s = &Message_(message)->sender;
  return JexStringIsEmpty(&s->senderId) ? nullptr : &s->senderId;
}

// The result is never null. With senderName empty and a contact whose nickname is "Al" but whose
// handle is empty, the answer is "Al"; without a contact it is the sender id, even an empty one.
const JexString* JexChatMessageGetSenderName(const JexSharedPtr* message) {
  const JexMessageSender* s = &Message_(message)->sender;
  if (!JexStringIsEmpty(&s->senderName)) return &s->senderName;
  if (s->hasSenderContact) return JexContactGetDisplayName(&s->senderContact);
  return &s->senderId;
}

int32_t JexChatMessageGetSenderType(const JexSharedPtr* message) {
  return Message_(message)->sender.senderType;
}

int64_t JexChatMessageGetTimestamp(const JexSharedPtr* message) { return Message_(message)->timestamp; }

int32_t JexChatMessageGetType(const JexSharedPtr* message) { return Message_(message)->type; }

bool JexChatMessageIsFromSelf(const JexSharedPtr* message) { return Message_(message)->sender.fromSelf; }

namespace {

// Counterpart of DeleteChatMessage_ for camera-control records; the parts go in reverse order of
// construction, the record's own memory last.
void DeleteCameraControlMessage_(void* object, JexAllocator* allocator) {
  auto* message = static_cast<JexCameraControlMessage*>(object);
  JexVectorCameraCommandDestruct(&message->commands);
  JexStringDestruct(&message->source);
  JexMessageSenderDestruct(&message->sender);
  jexcontainers::FreeOne(allocator, message);
}

const JexCameraControlMessage* CameraMessage_(const JexSharedPtr* handle) {
  return static_cast<const JexCameraControlMessage*>(JexSharedPtrGet(handle));
}

}  // namespace

JexSharedPtr* JexCameraControlMessageConstruct(JexSharedPtr* out, const char* senderId,
                                               bool fromSelf, const JexContact* contact,
                                               const JexString* source,
                                               const JexVector<JexCameraCommand>* commands,
                                               JexAllocator* allocator) {
  JexSharedPtrConstructDefault(out);
  auto* message = jexcontainers::AllocateOne<JexCameraControlMessage>(allocator);
  if (message == nullptr) goto no_message;
  if (JexMessageSenderConstruct(&message->sender, senderId, fromSelf, nullptr, contact,
                                JEX_MESSAGESENDER_USER, allocator) == nullptr)
    goto no_sender;
  // Either branch leaves a constructed string bound to the allocator, so the deleter can destruct
  // source without knowing whether one was given.
  if ((source != nullptr ? JexStringConstructCStrLen(&message->source, JexStringGetCStr(source),
                                                     JexStringGetLength(source), allocator)
                         : JexStringConstructDefault(&message->source, allocator)) == nullptr)
    goto no_source;
  if ((commands != nullptr
           ? JexVectorCameraCommandConstructRange(&message->commands, commands->begin,
                                                  commands->end, allocator)
           : JexVectorCameraCommandConstructDefault(&message->commands, allocator)) == nullptr)
    goto no_commands;
  if (JexSharedPtrConstruct(out, message, allocator, &DeleteCameraControlMessage_) == nullptr)
    goto no_handle;
  return out;

// Same unwinding as for chat messages: no_commands, for example, skips the unbuilt vector and
// releases source, sender and memory.
no_handle:
  JexVectorCameraCommandDestruct(&message->commands);
no_commands:
  JexStringDestruct(&message->source);
no_source:
  JexMessageSenderDestruct(&message->sender);
no_sender:
  jexcontainers::FreeOne(allocator, message);
no_message:
  JexSharedPtrConstructDefault(out);
  LogOutOfMemory_("a camera-control message");
  return nullptr;
}

const JexVector<JexCameraCommand>* JexCameraControlMessageGetCommands(const JexSharedPtr* message) {
  return &CameraMessage_(message)->commands;
}

const JexString* JexCameraControlMessageGetSource(const JexSharedPtr* message) {
  return &CameraMessage_(message)->source;
}

const JexMessageSender* JexCameraControlMessageGetSender(const JexSharedPtr* message) {
  return &CameraMessage_(message)->sender;
}
