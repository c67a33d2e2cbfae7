// The room's entries of the user's callback record: the owner fills one
// record and points the user's callbacks.roomEvents at it.
//
// Every event entry may be null (skipped); each is called with a strong
// room handle first and the record's userData last, outside every room
// lock. The codec, encoder and decoder events have no room and go through
// the user's own entries.
#ifndef JEX_CLIENT_JEXCLIENTROOMUSER_H
#define JEX_CLIENT_JEXCLIENTROOMUSER_H

#include "jex/client/jexclientroom.h"

// Turns what happens in a room into calls through a plain table of C function pointers, from the
// room's creation through media, participants and messages to its exit. The entries return
// nothing, so a handler can neither refuse an event nor hand an error back to the room. Rooms,
// participants, sources, frames and photos arrive as pointers to const shared handles, while
// senders of chat lines arrive as strings. An entry is found by its place in the struct, so
// inserting or reordering entries breaks positional initialisers and any code built against the
// old layout.
typedef struct JexRoomUserEvents {
  void (*RoomCreated)(const JexSharedPtr* room, int32_t code, void* userData);
  void (*RoomEntered)(const JexSharedPtr* room, void* userData);
  // Success and failure have separate entries: RoomEntered carries no code, and the result arrives
  // only here.
  void (*EnterFailed)(const JexSharedPtr* room, int32_t result, void* userData);
  void (*Event2)(const JexSharedPtr* room, int32_t value, void* userData);
  // The value is one byte wide here but 32 bits in Event2, so one handler cannot serve both
  // entries without a cast, and a call through a cast pointer type is undefined.
  void (*Event3)(const JexSharedPtr* room, uint8_t value, void* userData);
  void (*ConfigurationReceived)(const JexSharedPtr* room, const JexRoomProperties* properties,
                                void* userData);
  void (*RoomExited)(const JexSharedPtr* room, int32_t reason, void* userData);
  void (*MediaReflectorAcquired)(const JexSharedPtr* room, int32_t value, void* userData);
  void (*MediaEnabled)(const JexSharedPtr* room, void* userData);
  void (*MediaEnableFailed)(const JexSharedPtr* room, int32_t reason, void* userData);
  void (*MediaDisabled)(const JexSharedPtr* room, int32_t reason, void* userData);
  void (*WatchdogExpired)(const JexSharedPtr* room, int32_t which, void* userData);  // 0 membership, 1 session
  void (*ShowLocalSource)(const JexSharedPtr* room, const JexSharedPtr* source,
                          const JexShowParameters* parameters, void* userData);
  void (*HideLocalSource)(const JexSharedPtr* room, const JexSharedPtr* source, void* userData);
  void (*ParticipantAdded)(const JexSharedPtr* room, const JexSharedPtr* participant, void* userData);
  void (*ParticipantUpdated)(const JexSharedPtr* room, const JexSharedPtr* participant,
                             void* userData);
  void (*ParticipantRemoved)(const JexSharedPtr* room, const JexSharedPtr* participant,
                             void* userData);
  void (*ParticipantEvent)(const JexSharedPtr* room, const JexSharedPtr* participant, int32_t value,
                           void* userData);
  // diffCount goes with diff; selectedCount is a separate figure with no array beside it and must
  // not be used as a bound for reading diff.
  void (*SelectedParticipantsChanged)(const JexSharedPtr* room, const JexRoomGenerationDiff* diff,
                                      JexSizeT diffCount, JexSizeT selectedCount, void* userData);
  void (*LoudestParticipantChanged)(const JexSharedPtr* room, const JexSharedPtr* participant,
                                    void* userData);
  void (*ParticipantMediaEnabled)(const JexSharedPtr* room, const JexSharedPtr* participant,
                                  void* userData);
  void (*ParticipantMediaDisabled)(const JexSharedPtr* room, const JexSharedPtr* participant,
                                   void* userData);
  void (*ParticipantSourcesChanged)(const JexSharedPtr* room, const JexSharedPtr* participant,
                                    void* userData);
  void (*RemoteSourceAdded)(const JexSharedPtr* room, const JexSharedPtr* participant,
                            const JexSharedPtr* source, void* userData);
  void (*RemoteSourceUpdated)(const JexSharedPtr* room, const JexSharedPtr* participant,
                              const JexSharedPtr* source, void* userData);
  void (*RemoteSourceRemoved)(const JexSharedPtr* room, const JexSharedPtr* participant,
                              const JexSharedPtr* source, void* userData);
  // Unlike the RemoteSource entries, the arguments name no participant, so a handler that needs
  // one has to remember it from RemoteSourceAdded.
  void (*MediaReceived)(const JexSharedPtr* room, const JexSharedPtr* source,
                        const JexSharedPtr* frame, void* userData);
  void (*SubjectChanged)(const JexSharedPtr* room, const JexString* subject, void* userData);
  void (*MessageReceived)(const JexSharedPtr* room, const JexString* from, int32_t kind,
                          const JexChatMessage* message, void* userData);
  // Names the message by its id, whereas MessageNotDelivered carries only the text, so an owner
  // that follows its own lines has to keep both.
  void (*MessageAcknowledged)(const JexSharedPtr* room, const JexString* messageId, int32_t value,
                              void* userData);
  void (*ChatState)(const JexSharedPtr* room, const JexString* from, int32_t state, void* userData);
  void (*CameraControlReceived)(const JexSharedPtr* room, const JexSharedPtr* participant,
                                const JexSharedPtr* message, void* userData);
  // Has the same signature as CameraControlReceived, so the compiler does not notice when the two
  // handlers are swapped.
  void (*Event14)(const JexSharedPtr* room, const JexSharedPtr* participant,
                  const JexSharedPtr* message, void* userData);
  void (*PhotoReceived)(const JexSharedPtr* room, const JexSharedPtr* participant,
                        const JexSharedPtr* photo, void* userData);
  void (*AppMessage)(const JexSharedPtr* room, const JexString* sender, const JexString* payload,
                     void* userData);
  // A chat line the room took (its send answered true) and never
  // delivered: the room was left or lost for good first.
  void (*MessageNotDelivered)(const JexSharedPtr* room, const JexString* text, void* userData);
} JexRoomUserEvents;

#endif  // JEX_CLIENT_JEXCLIENTROOMUSER_H
