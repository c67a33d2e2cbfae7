// A participant of a conference room as the application sees it: one
// framework participant (jex/client) with its identity and flags.
//
// The room builds a participant when the framework reports it added and
// keeps it in its participants map until the framework reports it
// removed; the framework participant's user data is the address of the
// participant's weak self while it is in the room. The application holds
// strong handles, copies of the one the room reported.
//
// Remote sources. While the participant is in the room, the engine reports
// its media sources added, updated and removed. Each interactive video
// source becomes a remote camera, each non-interactive video source a
// remote window share, each interactive audio source a remote microphone,
// wrapped in a device handle; the engine source's user data is the
// participant's entry for it while the device exists. Every device added or
// removed (and a camera's control or a microphone's pause changing) is
// reported to the room, which places it in its local renderers and speakers
// and relays it to the endpoint. The local participant's sources get no
// devices. The devices go when the engine removes their source, when the
// participant leaves and when the room's media ends (DisableDevices_).
//
// Locks: creationLock binds a source's user data to its entry (taken per
// received frame, only to copy the device handle); devicesLock guards the
// entry list and is taken inside creationLock where an entry is bound and
// listed, or unbound and unlisted, at once (never the other way round).
// Neither is held while the room or the endpoint is called; the only
// device called under them is one being thrown away unannounced.
#ifndef JEX_ZELKACLIENT_ZELKAPARTICIPANT_H
#define JEX_ZELKACLIENT_ZELKAPARTICIPANT_H

#include <atomic>

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct ZelkaParticipantSource;  // one remote source with its device (zelkaparticipantremote.cpp)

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
  // Remote sources (zelkaparticipantremote.cpp).
  JexWeakVoidPtr endpoint;        // the room's endpoint; promoted for each report
  JexCriticalSection creationLock;  // a source's user data and its entry's device
  JexCriticalSection devicesLock;   // the entry list
  ZelkaParticipantSource* sources;  // under devicesLock; in arrival order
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

// ---- Remote sources
// The engine's reports (source: a JexRemoteSource handle). Adding a source
// of a media kind builds its device and reports it Added; the local
// participant's sources and other kinds only log. True unless the device
// could not be built.
bool ZelkaParticipantAddRemoteSource(const JexSharedVoidPtr* participant,
                                     const JexSharedPtr* source);
// Disables the source's device, reports it Removed and lets it go; a source
// without a device only logs.
bool ZelkaParticipantRemoveRemoteSource(const JexSharedVoidPtr* participant,
                                        const JexSharedPtr* source);
// A microphone's pause ("paused" or "mute") and a camera's control
// capabilities are taken again; a change is reported (Paused, Resumed,
// Controllable, NotControllable).
bool ZelkaParticipantUpdateRemoteSource(const JexSharedVoidPtr* participant,
                                        const JexSharedPtr* source);
// Media of a source arrived (frame: the engine's media frame): handed to
// its device; nothing for a source without one. Allocates nothing.
void ZelkaParticipantAddFrame_(const JexSharedVoidPtr* participant, const JexSharedPtr* source,
                               const JexSharedPtr* frame);
// The decoder made for a source (its codec name), a granted show for it.
void ZelkaParticipantOnDecoderCreated_(const JexSharedVoidPtr* participant,
                                       const JexSharedPtr* source, const char* codecName);
void ZelkaParticipantUpdateShowParams_(const JexSharedVoidPtr* participant,
                                       const JexSharedPtr* source, uint32_t width,
                                       uint32_t height, uint32_t frameRate, uint64_t flags);
// Withdraws every device: disabled, reported Removed (to the endpoint
// directly when the room is gone, so that it never keeps a device of a
// room that no longer exists), released; the sources' user data cleared.
void ZelkaParticipantDisableDevices_(const JexSharedVoidPtr* participant);
// Append device handles of the kind (ZELKA_DEVICETYPE_RemoteCamera,
// RemoteMicrophone, RemoteWindowShare) in arrival order; false when out of
// memory (the copies made stay).
bool ZelkaParticipantGetRemoteCameras_(const JexSharedVoidPtr* participant,
                                       JexVector<JexSharedPtr>* out);
bool ZelkaParticipantGetRemoteMicrophones_(const JexSharedVoidPtr* participant,
                                           JexVector<JexSharedPtr>* out);
bool ZelkaParticipantGetRemoteWindowShares_(const JexSharedVoidPtr* participant,
                                            JexVector<JexSharedPtr>* out);
// The device of a source whose id is sourceId, into out; false when none.
bool ZelkaParticipantFindDeviceBySourceId_(const JexSharedVoidPtr* participant,
                                           const char* sourceId, JexSharedVoidPtr* out);
// The engine source behind a device of this participant, into out; false
// when the device is not one of its.
bool ZelkaParticipantGetSourceOfDevice_(const JexSharedVoidPtr* participant, const void* device,
                                        JexSharedPtr* out);
// 0 or 1 as the engine reports; any other value 2.
uint8_t ZelkaParticipantGetTrust(const JexSharedVoidPtr* participant);
// "" when the participant has none.
const char* ZelkaParticipantGetScipId(const JexSharedVoidPtr* participant);
// Builds and undoes the remote-source part of the record.
bool ZelkaParticipantRemoteConstruct_(ZelkaParticipantImpl* p, const JexSharedVoidPtr* room);
void ZelkaParticipantRemoteDestruct_(ZelkaParticipantImpl* p);

#endif
