// Chat messages and their senders: the records in which the XMPP client
// and the portal membership hand conversation text to the room and the API.
//
// A chat message is shared and immutable once handed on (the builder may
// set its id before that) and travels as a JexSharedPtr handle; the last
// release destroys it, so any thread may read it through its own handle.
#ifndef JEX_SIGNALING_JEXCHATMESSAGE_H
#define JEX_SIGNALING_JEXCHATMESSAGE_H

#include "jex/os/jexsharedptr.h"
#include "jex/signaling/jexcontact.h"
#include "jex/utils/jexstring.h"
#include "jex/video/common/jexcameracontrol.h"

// Sender types.
#define JEX_MESSAGESENDER_USER 0
#define JEX_MESSAGESENDER_ROOM 1
#define JEX_MESSAGESENDER_SYSTEM 2
#define JEX_MESSAGESENDER_NONE 3

// Chat message types.
#define JEX_CHATMESSAGE_CHAT 0
#define JEX_CHATMESSAGE_MEDIASTART 1
#define JEX_CHATMESSAGE_MEDIASTOP 2
#define JEX_CHATMESSAGE_PRIVATECHAT 3

typedef struct JexMessageSender {
  JexString senderId;    // empty for service messages
  JexString senderName;  // as the room knows the sender; may be empty
  JexContact senderContact;  // valid only while hasSenderContact is set
  bool hasSenderContact;
  bool fromSelf;  // sent by the local user
  int32_t senderType;
} JexMessageSender;

// Null texts give empty strings; a given contact is copied. Null (nothing
// kept) when out of memory.
JexMessageSender* JexMessageSenderConstruct(JexMessageSender* sender, const char* senderId,
                                            bool fromSelf, const char* senderName,
                                            const JexContact* contact, int32_t senderType,
                                            JexAllocator* allocator);
void JexMessageSenderDestruct(JexMessageSender* sender);

typedef struct JexChatMessage {
  JexMessageSender sender;
  JexString body;
  int32_t type;
  uint64_t id;        // 0 until the builder sets it, at most once
  int64_t timestamp;  // nanoseconds since 1970-01-01 UTC
} JexChatMessage;

// Builds a message behind a new handle; a null time stamp means now. Null
// (out left empty, nothing kept) when out of memory.
JexSharedPtr* JexChatMessageSharedPtrConstruct(JexSharedPtr* out, const char* senderId, bool fromSelf,
                                               const char* senderName, const JexContact* contact,
                                               int32_t senderType, const char* body, int32_t type,
                                               const int64_t* timestamp, JexAllocator* allocator);
// A message without sender id, name or contact.
JexSharedPtr* JexChatMessageSharedPtrConstructService(JexSharedPtr* out, int32_t senderType,
                                                      const char* body, int32_t type,
                                                      const int64_t* timestamp,
                                                      JexAllocator* allocator);

// Accessors on a non-null handle.
uint64_t JexChatMessageGetId(const JexSharedPtr* message);
void JexChatMessageSetId(const JexSharedPtr* message, uint64_t id);
const JexString* JexChatMessageGetBody(const JexSharedPtr* message);
// Null when the sender id is empty.
const JexString* JexChatMessageGetSenderId(const JexSharedPtr* message);
// senderName, else the contact's display name, else senderId.
const JexString* JexChatMessageGetSenderName(const JexSharedPtr* message);
int32_t JexChatMessageGetSenderType(const JexSharedPtr* message);
int64_t JexChatMessageGetTimestamp(const JexSharedPtr* message);
int32_t JexChatMessageGetType(const JexSharedPtr* message);
bool JexChatMessageIsFromSelf(const JexSharedPtr* message);

// Camera-control messages: commands for one of the local cameras with their
// sender, shared and immutable like chat messages.

typedef struct JexCameraControlMessage {
  JexMessageSender sender;  // no sender name, sender type 0
  JexString source;         // the id of the camera source the commands are for
  JexVector<JexCameraCommand> commands;  // in the order received
} JexCameraControlMessage;

// Builds a message behind a new handle with copies of the source id (null
// gives an empty one), the contact and the commands. Null (out left empty,
// nothing kept) when out of memory or when a command cannot be copied.
JexSharedPtr* JexCameraControlMessageConstruct(JexSharedPtr* out, const char* senderId,
                                               bool fromSelf, const JexContact* contact,
                                               const JexString* source,
                                               const JexVector<JexCameraCommand>* commands,
                                               JexAllocator* allocator);
// The commands of a non-null handle.
const JexVector<JexCameraCommand>* JexCameraControlMessageGetCommands(const JexSharedPtr* message);
// The source id of a non-null handle.
const JexString* JexCameraControlMessageGetSource(const JexSharedPtr* message);
// The sender of a non-null handle.
const JexMessageSender* JexCameraControlMessageGetSender(const JexSharedPtr* message);

#endif
