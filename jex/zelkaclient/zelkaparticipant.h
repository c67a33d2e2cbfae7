// A participant of a conference room as the application sees it: one
// framework participant (jex/client) with its identity and flags.
//
// The room builds a participant when the framework reports it added and
// keeps it in its participants map until the framework reports it
// removed; the framework participant's user data is the address of the
// participant's weak self while it is in the room. The application holds
// strong handles, copies of the one the room reported.
#ifndef JEX_ZELKACLIENT_ZELKAPARTICIPANT_H
#define JEX_ZELKACLIENT_ZELKAPARTICIPANT_H

#include <atomic>

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"

struct ZelkaParticipantImpl {
  uint8_t constructed;
  JexWeakVoidPtr self;       // the framework participant's user data points here
  JexSharedPtr participant;  // the framework participant (strong)
  JexWeakVoidPtr room;       // the room it belongs to
  JexString id;
  JexString name;
  bool isLocal;
  std::atomic<void*> userData;
  std::atomic<int32_t> selectionOrder;  // -1 while not selected
  JexAllocator* allocator;
};

// The record behind a handle; null for a null handle or one not constructed.
ZelkaParticipantImpl* ZelkaParticipantGetImpl_(const JexSharedVoidPtr* participant);
// A participant of the framework participant in the room; null (handle
// empty, nothing kept) on failure.
JexSharedVoidPtr* ZelkaParticipantConstructFromRoom_(JexSharedVoidPtr* handle,
                                                     const JexSharedPtr* participant,
                                                     const JexSharedVoidPtr* room,
                                                     JexAllocator* allocator);

// Accessors ("" and false for a null handle).
const char* ZelkaParticipantGetId(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetName(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsLocal(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsHidden(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsRecording(const JexSharedVoidPtr* participant);
bool ZelkaParticipantIsSelectable(const JexSharedVoidPtr* participant);
// 0 none, 1 recorder, 2 gateway, 3 bot.
int32_t ZelkaParticipantGetApplicationType(const JexSharedVoidPtr* participant);
int32_t ZelkaParticipantGetClearanceType(const JexSharedVoidPtr* participant);
const char* ZelkaParticipantGetUserId(const JexSharedVoidPtr* participant);
// False only for a bot (it sends and receives no media).
bool ZelkaParticipantIsMediaParticipant_(const JexSharedVoidPtr* participant);
// The bot's data text ("" for none).
const char* ZelkaParticipantGetBotData_(const JexSharedVoidPtr* participant);
void* ZelkaParticipantGetUserData(const JexSharedVoidPtr* participant);
void ZelkaParticipantSetUserData(const JexSharedVoidPtr* participant, void* userData);
void ZelkaParticipantSetSelectionOrder_(const JexSharedVoidPtr* participant, int32_t order);
// The participant behind a framework participant, promoted into out; false
// when it has none (left the room, or never announced).
bool ZelkaParticipantFromFramework_(const JexSharedPtr* participant, JexSharedVoidPtr* out);

#endif
