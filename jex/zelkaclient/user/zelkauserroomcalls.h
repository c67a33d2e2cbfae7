// What a user asks of the rooms and calls it makes and is invited to: it
// wraps the framework's rooms and calls in them, hands them the
// framework's room and call events, reads a room's id and tells the
// current one that the application went to the background. The room and
// the call, which stand above the user, define these.
#ifndef JEX_ZELKACLIENT_USER_ZELKAUSERROOMCALLS_H
#define JEX_ZELKACLIENT_USER_ZELKAUSERROOMCALLS_H

#include <stdint.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

struct JexRoomUserEvents;
struct ZelkaCallImpl;
struct ZelkaUser;

// ---- Rooms
// A room over a framework room the service opened by itself (an
// invitation); createToken may be null. Returns handle, or null with the
// handle empty and nothing left behind.
JexSharedVoidPtr* ZelkaRoomImplConstructFromJexRoom(JexSharedVoidPtr* handle,
                                                    const JexSharedPtr* jexRoom,
                                                    const JexSharedVoidPtr* user,
                                                    const char* createToken,
                                                    JexAllocator* allocator);
const JexString* ZelkaRoomGetId(const JexSharedVoidPtr* room);  // empty while unknown
bool ZelkaRoomSetType_(const JexSharedVoidPtr* room, int32_t type);
// Tells the room's framework room that the application went to the
// background (or came back); false for a handle that holds no room.
bool ZelkaRoomSetBackground_(const JexSharedVoidPtr* room, bool background);
// The record every framework user that builds rooms carries; installed by
// the first room built on it.
const JexRoomUserEvents* ZelkaRoomFrameworkEvents_(void);

// ---- Calls (jexCall: the framework call's handle)
// Wraps an existing framework call of the user into handle; null (handle
// empty, nothing kept) on failure.
JexSharedVoidPtr* ZelkaCallConstructFromJexCall_(JexSharedVoidPtr* handle,
                                                 const JexSharedVoidPtr* user,
                                                 const JexSharedPtr* jexCall,
                                                 JexAllocator* allocator);
// The framework call's handle of a call (read by the sinks' streams).
const JexSharedPtr* ZelkaCallGetJexCall_(const JexSharedVoidPtr* call);
void ZelkaCallOnInitiatedCallback(const JexSharedPtr* jexCall);
void ZelkaCallOnEndedCallback(const JexSharedPtr* jexCall, int32_t reason);
void ZelkaCallPeerCreatedCallback(const JexSharedPtr* jexCall, const JexSharedPtr* jexParticipant);
void ZelkaCallPeerDestroyedCallback(const JexSharedPtr* jexCall,
                                    const JexSharedPtr* jexParticipant);
// The remote sources of the peer, handed to its participant.
void ZelkaCallPeerSourceCallback_(const JexSharedPtr* jexCall, const JexSharedPtr* source,
                                  int32_t change);  // 0 added, 1 updated, 2 removed
// A local device (a device handle) the endpoint selected or unselected,
// by its type: a camera, microphone, monitor, window share or virtual
// source is listed once and, while the sinks exist, attached to them; a
// local speaker or renderer is listed and gets the peer's microphones or
// cameras. A removal finds the device by its object, undoes that and
// unlists it (a device never given changes nothing). An ended call takes
// no device; a portal call only lists them (its room attaches them).
// Called outside every lock of the endpoint and the user.
void ZelkaCallOnLocalDeviceEvent_(const JexSharedVoidPtr* call, const JexSharedVoidPtr* device,
                                  bool removed);

// ---- The calls' side of a user's events (the call and its portal form)
// A decoder for a remote source: its codec reaches the device of every
// call peer that owns the source (a remote microphone learns its codec).
void ZelkaUserOnDecoderCreated(ZelkaUser* user, const JexSharedPtr* source, void* decoder);
// An encoder for a local source of a call's sinks: logged with its codec.
void ZelkaUserOnEncoderCreated(ZelkaUser* user, const JexSharedPtr* source, void* encoder);
// A ring of a direct call for user: true when it became a call (handed to
// the call listener, or refused as busy); false leaves the room to the
// room listener (no call listener registered).
// The room of the direct call this user placed, answered by the callee
// (the portal session's thread): the ringing dial takes it and enters;
// without one the room is refused.
void ZelkaUserPlacedPortalCallAnswered_(ZelkaUser* user, const JexSharedPtr* jexRoom);
// The callee's side ended that dial unanswered (the portal's reason: 101
// not answered, 102 rejected, 103 busy): the ringing dial ends.
void ZelkaUserPlacedPortalCallEnded_(ZelkaUser* user, int32_t reason);
bool ZelkaUserOfferPortalCall_(ZelkaUser* user, const JexSharedVoidPtr* userHandle,
                               const JexSharedVoidPtr* room);
// The ring was withdrawn: every portal call of the user still ringing on
// its side ends (ParticipantEnded); true when one did.
bool ZelkaUserCancelPortalCalls_(ZelkaUser* user);
// A media failure the application reported: every call of the user ends
// once (ConnectionFailed) and is hung up.
void ZelkaUserEndCallsOnMediaFailure_(ZelkaUser* user);

// ---- The user's registry of calls (kept with its rooms, in
// jex/zelkaclient/room/zelkauserrooms.cpp)
// Registers (id, weak call); false (logged) when the id is taken.
bool ZelkaUserOnCallAdded(ZelkaUser* user, const JexSharedVoidPtr* call, const JexString* id);
// Removes the entry for id when it is this call's.
void ZelkaUserRemoveCall_(ZelkaUser* user, const ZelkaCallImpl* call, const JexString* id);
// Strong copies of every live call, appended.
void ZelkaUserGetCalls_(ZelkaUser* user, JexVector<JexSharedPtr>* out);

#endif
