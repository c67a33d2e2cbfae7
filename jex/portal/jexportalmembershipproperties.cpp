// The portal membership's remaining requests: the local capabilities (and
// the publishing of the local cameras' far-end control), the requests
// forwarded to the CMCP member while media runs (sources shown and hidden,
// audio sources, dynamic video, the room option, the renderer mode, the
// display text), the room properties with their privilege rule, the
// clearances (the moderator role by PIN), participant disconnection,
// favourites, far-end camera commands and the rule that sets the local
// user's own room clearance.
//
// Properties, clearances and capabilities are stored under the membership
// lock; the change sequence, the session posts and completion calls run
// after it is left.
#include <inttypes.h>
#include <stddef.h>
#include <string.h>

#include "jex/conferenceserver/confdata/jexcsconfdatamessage.h"
#include "jex/os/jexlog.h"
#include "jex/portal/jexportalmembership.h"
#include "jex/portal/jexportalservice.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalsessionroomrequests.h"


// The room clearance as its enumeration is named (JEX_ROOMCLEARANCE_*).
typedef JexRoomClearance JEX_ROOMCLEARANCE;

extern "C" {
// The clearances request in full: count clearances asked (only one is
// taken), the clearance, the moderator PIN; relay answers later.
bool JexPortalMembershipSetClearances(JexPortalMembership* m, JexSizeT count, int32_t clearance,
                                      const JexString* pin, JexRoomRoleChangeRelay relay,
                                      void* record);
}

namespace {

JexLogCategory PropLog_() { return JexPortalMembershipGetLogCategory(); }

// The result is null for a handle that is no portal membership, so each entry point tests it
// before it touches the lock or a field.
JexPortalMembership* PropOf_(JexRoomMembershipHandle* h) { return JexPortalMembershipFromHandle(h); }

// The session is reached through two pointers, and it counts as present only when both are
// non-null. Callers can then test the one result and read (*s)->guest or (*s)->userAccountType
// without a second check.
JexPortalSession* PropSession_(JexPortalMembership* m) {
  JexPortalSession* s = JexPortalServiceGetSession(m->service);
  return s != nullptr && *s != nullptr ? s : nullptr;
}

// The value is a snapshot: the lock is left before it is returned, so the state can change before
// the caller acts on it. Code that must have the state agree with other fields reads m->state
// again under the lock, as the local capabilities request does.
uint32_t PropState_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  const uint32_t s = m->state;
  JexCriticalSectionLeave(&m->lock);
  return s;
}

// The CMCP member while media runs, with a reference; null otherwise.
JexCmcpMember* PropMediaMember_(JexPortalMembership* m) {
  // State and pointer are read in one locked section and the reference is taken before the lock is
  // left. Otherwise the member could be released between the reading and its use. The caller owes
  // one JexCmcpMemberRelease for a non-null result.
  JexCriticalSectionEnter(&m->lock);
  JexCmcpMember* member =
      m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED ? m->membership : nullptr;
  if (member != nullptr) JexCmcpMemberAddRef(member);
  JexCriticalSectionLeave(&m->lock);
  return member;
}
// The same as PropMediaMember_ without the test of the state. It serves the settings that also
// apply to a member before media runs, the renderer mode and the display text. A non-null result
// carries a reference that the caller must release.
JexCmcpMember* PropAnyMember_(JexPortalMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  JexCmcpMember* member = m->membership;
  if (member != nullptr) JexCmcpMemberAddRef(member);
  JexCriticalSectionLeave(&m->lock);
  return member;
}

// A request to the member that fails while media runs is a lost connection.
bool PropForwarded_(JexPortalMembership* m, JexCmcpMember* member, bool ok) {
  // This gives back the reference taken by PropMediaMember_, so the caller must not touch the
  // member afterwards. The request itself has already run by then, because ok is evaluated as an
  // argument before this function is entered.
  JexCmcpMemberRelease(member);
  if (!ok) reportConnectionLostOnNetworkFailure(m);
  return ok;
}

// Copies a string field of the membership so that it can be used after the lock is left. The
// output is constructed before anything can fail, so the caller destructs it whatever the result
// is.
bool PropCopy_(JexPortalMembership* m, const JexString* from, JexString* out) {
  JexStringConstructDefault(out, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  const bool ok = JexStringAssign(out, from) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return ok;
}

// The camera-control word the conference data publishes for a camera.
JexCsConfClientCameraControl CameraControlMask_(const JexCameraControlCapabilities* c) {
  // The word starts with the plain camera bit, so it is not empty even for a camera that offers
  // only presets or legacy control, which have no bit of their own here. A camera with nudge for
  // both pan/tilt and zoom yields CAMERA, PANTILTNUDGE and ZOOMNUDGE together.
  JexCsConfClientCameraControl mask = JEX_CSCONFCLIENT_CAMERA;
  if (c->panTiltHasNudge) mask |= JEX_CSCONFCLIENT_PANTILTNUDGE;
  if (c->panTiltHasContinuousMove) mask |= JEX_CSCONFCLIENT_PANTILTMOVE;
  if (c->zoomHasNudge) mask |= JEX_CSCONFCLIENT_ZOOMNUDGE;
  if (c->zoomHasContinuousMove) mask |= JEX_CSCONFCLIENT_ZOOMMOVE;
  if (c->hasPhotoCapture) mask |= JEX_CSCONFCLIENT_PHOTOCAPTURE;
  if (c->hasViscaSupport) mask |= JEX_CSCONFCLIENT_VISCA;
  return mask;
}
// This test is wider than the mask: legacy control and presets count as well. A camera with
// presets alone is therefore still published, with the plain camera bit and its preset list.
bool HasAnyCameraControl_(const JexCameraControlCapabilities* c) {
  return c->panTiltHasNudge || c->zoomHasNudge || c->panTiltHasContinuousMove ||
         c->zoomHasContinuousMove || c->hasPhotoCapture || c->hasLegacyControl ||
         c->hasViscaSupport || c->hasPresetSupport;
}

// Adds one entry to the vector for each preset of the source. A source without preset support is a
// success that adds nothing.
bool TranslateRemotePresetCapabilitiesToCsConfDataParserPresetData(const JexSource* source,
                                                                   JexVector<JexSharedPtr>* out) {
  if (!source->cameraControl.hasPresetSupport) return true;
  const JexVectorCameraPreset* presets = &source->cameraControl.presets;
  for (const JexCameraPreset* p = presets->begin; p != presets->end; ++p) {
    JexCsConfDataParserPresetData preset;
    bool ok = JexCsConfDataParserPresetDataConstructDefault(&preset, source->allocator) != nullptr;
    if (ok) {
      // The steps stop at the first failure. The local preset is destructed whether or not the
      // push succeeded; only a failed construction skips that.
      ok = JexCsConfDataParserPresetDataSetIndex(&preset, (uint32_t)p->index) != nullptr &&
           JexCsConfDataParserPresetDataSetName(&preset, p->name) != nullptr &&
           JexVectorSharedVoidPtrPushBack(out, &preset);
      JexCsConfDataParserPresetDataDestruct(&preset);
    }
    if (!ok) {
      JEX_LOG_ERROR(PropLog_(), "Failed to push data into vector for preset data.");
      // The vector is emptied on failure, so the caller has either the full preset list or none of
      // it, never the first few presets.
      JexVectorSharedVoidPtrClear(out);
      return false;
    }
  }
  return true;
}

// Publishes the far-end control of every local camera that offers any.
void PublishLocalCameras_(JexPortalMembership* m, const JexSessionCapabilities* local) {
  JexVector<JexSource> sources;
  JexVectorSourceConstructDefault(&sources, m->allocator);
  JexSessionCapabilitiesGetSources(local, &sources);
  JexString empty;
  JexStringConstructDefault(&empty, m->allocator);
  for (const JexSource* s = sources.begin; s != sources.end; ++s) {
    // Audio and other source types are passed over, as are cameras without any control, since
    // there is nothing to offer the far end for them.
    if (s->type != JEX_SOURCETYPE_InteractiveVideo || !HasAnyCameraControl_(&s->cameraControl))
      continue;
    const JexCsConfClientCameraControl mask = CameraControlMask_(&s->cameraControl);
    JexVector<JexSharedPtr> presets;
    JexVectorSharedVoidPtrConstructDefault(&presets, m->allocator);
    // The result is not needed: a failed translation leaves the vector empty, and the camera is
    // still published, only without presets.
    TranslateRemotePresetCapabilitiesToCsConfDataParserPresetData(s, &presets);
    JEX_LOG_INFO(PropLog_(),
                 "Publish local camera FECC capability [cameraControl : 0x%x] [source id : %s] "
                 "[source name : %s]",
                 (unsigned)mask, JexStringGetCStr(&s->id), JexStringGetCStr(&s->name));
    // The lock covers the reading of the flag alone and is left before the publish call. While the
    // conference client is not built the camera is skipped, but its preset vector is still freed
    // below.
    JexCriticalSectionEnter(&m->lock);
    const bool built = m->confClientBuilt;
    JexCriticalSectionLeave(&m->lock);
    if (built)
      JexCsConfClientCameraPublish(&m->confClient, true, &s->id, &s->name, &empty, mask, &empty, 1,
                                   &presets);
    JexVectorSharedVoidPtrDestruct(&presets);
  }
  JexStringDestruct(&empty);
  JexVectorSourceDestruct(&sources);
}

// The participant's conference address and the old-form marker of its camera
// named cameraId (under the lock); false for an unknown participant.
bool CameraTarget_(JexPortalMembership* m, const JexString* participantId, const JexString* cameraId,
                   JexString* address, bool* oldForm) {
  auto* node = JexUnorderedMapStringFind(&m->participants, participantId);
  if (node == JexUnorderedMapStringEnd(&m->participants)) return false;
  auto* p = static_cast<JexPortalParticipant*>(node->value);
  *oldForm = false;
  // The camera may be named by its remote control id or by its display name, and the first
  // interactive video source that matches decides. If none matches, the marker stays false and the
  // function still succeeds, because only the participant has to be known.
  for (const JexSource* s = p->sources.begin; s != p->sources.end; ++s)
    if (s->type == JEX_SOURCETYPE_InteractiveVideo &&
        (JexStringEqual(&s->remoteControlId, cameraId) || JexStringEqual(&s->name, cameraId))) {
      *oldForm = s->cameraControl.hasLegacyControl;
      break;
    }
  // A failed copy of the address also gives false, which the caller treats in the same way as an
  // unknown participant.
  return JexStringAssign(address, &p->uri) != nullptr;
}

// No request exists for this command type, so it counts as failed. One such command in a list
// makes the whole list's result false, while its neighbours are still sent.
bool SendFeccMoveCommand() {
  JEX_LOG_INFO(PropLog_(), "Sending FECC Move command : Not Supported.");
  return false;
}
bool SendFeccMagnifyCommand() {
  JEX_LOG_INFO(PropLog_(), "Sending FECC Magnify command : Not Supported.");
  return false;
}

// Only the signs of pan and tilt matter, their size is not sent. If at least one axis is non-zero
// a start request goes out with the timeout; if both are zero the camera is told to stop.
bool SendFeccRelativePanTiltCommand(JexCsConfClient* client, const char* destination,
                                    const JexPortalCameraCommand* c, const JexString* camera,
                                    const JexString* participantId) {
  JEX_LOG_INFO(PropLog_(),
               "Sending FECC RelativePanTilt command [pan : %d] [tilt : %d] [timeout : %u] [camera "
               ": %s] [participantId : %s]",
               c->pan, c->tilt, c->timeout, JexStringGetCStr(camera), JexStringGetCStr(participantId));
  // The two axes are coded in opposite ways: a positive pan becomes 1 and a negative one 0, while
  // a positive tilt becomes 0 and a negative one 1. For example pan -5 with tilt 3 gives pan 0 and
  // tilt 0, and pan 2 with tilt -2 gives 1 and 1.
  uint32_t pan = c->pan >= 1 ? 1u : 0u, tilt = c->tilt >= 1 ? 0u : 1u;
  // A null pointer stands for an axis that does not move. The value 0 cannot do so, since it is a
  // direction itself. With pan 0 and tilt -2, panP is null and tiltP points to 1.
  const uint32_t* panP = c->pan != 0 ? &pan : nullptr;
  const uint32_t* tiltP = c->tilt != 0 ? &tilt : nullptr;
  if (panP != nullptr || tiltP != nullptr) {
    const bool ok = JexCsConfClientCamera2DefaultControlStart(client, destination, camera, panP,
                                                              tiltP, nullptr, nullptr, c->timeout);
    if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC RelativePanTilt start command");
    return ok;
  }
  const bool ok = JexCsConfClientCamera2DefaultControlStop(client, destination, camera);
  if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC RelativePanTilt stop command");
  return ok;
}

bool SendFeccRelativeZoomCommand(JexCsConfClient* client, const char* destination,
                                 const JexPortalCameraCommand* c, const JexString* camera,
                                 const JexString* participantId) {
  JEX_LOG_INFO(PropLog_(),
               "Sending FECC RelativeZoom command [zoom : %d] [timeout : %u] [camera : %s] "
               "[participantId : %s]",
               c->zoom, c->timeout, JexStringGetCStr(camera), JexStringGetCStr(participantId));
  if (c->zoom != 0) {
    // Zoom is coded like tilt, not like pan: zoom 4 is sent as 0 and zoom -4 as 1. The pan and
    // tilt arguments are null, so the start request concerns zoom alone.
    uint32_t zoom = c->zoom >= 1 ? 0u : 1u;
    const bool ok = JexCsConfClientCamera2DefaultControlStart(client, destination, camera, nullptr,
                                                              nullptr, &zoom, nullptr, c->timeout);
    if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC RelativeZoom start command");
    return ok;
  }
  // The stop request names only the camera, no axis, so it is the same request that ends a
  // pan/tilt move.
  const bool ok = JexCsConfClientCamera2DefaultControlStop(client, destination, camera);
  if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC RelativeZoom stop command");
  return ok;
}

bool SendFeccActivatePresetCommand(JexCsConfClient* client, const char* destination,
                                   const JexPortalCameraCommand* c, const JexString* camera,
                                   const JexString* participantId) {
  JEX_LOG_INFO(PropLog_(), "Sending FECC ActivatePreset command index  %d, camera  %s, participantId  %s.",
               (int)c->presetIndex, JexStringGetCStr(camera), JexStringGetCStr(participantId));
  const bool ok = JexCsConfClientCameraActivatePreset(client, destination, camera, c->presetIndex);
  if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC ActivatePreset command.");
  return ok;
}

// The stored completion is taken out and the slot emptied in one locked section, and the relay is
// called after the lock is left. Each stored request is thus answered at most once, and the slot
// is already free if the relay leads to a new request. With nothing stored the call does nothing.
void PropCompleteClearances_(JexPortalMembership* m, int32_t code) {
  JexCriticalSectionEnter(&m->lock);
  JexPortalMembershipRoleCompletion c = m->setClearancesCompletion;
  m->setClearancesCompletion = {};
  JexCriticalSectionLeave(&m->lock);
  if (c.relay == nullptr) return;
  if (JexCallbackGuardEnter(&m->guard)) {
    c.relay(c.record, code);
    JexCallbackGuardLeave(&m->guard);
  } else {
    c.relay(c.record, code);  // the relay frees its record either way
  }
}

// A disconnect request through the membership's portal seam; its answer
// is reported to the room as a moderation result.
uint32_t PropPostDisconnect_(JexPortalMembership* m, JexPortalSessionCommandType kind,
                             const JexString* room, const JexString* participant,
                             const JexString* pin, void* context) {
  // The command belongs to this function until it is posted: if one of the strings cannot be
  // copied it has to be destroyed here. After the post it is not touched again.
  JexPortalSessionCommand* c = JexPortalMembershipNewCommand_(m, kind);
  if (c == nullptr) return 1010u;
  // The kind decides which handler receives the answer. For a request that disconnects everyone
  // the participant is null, and the command's participant field is left as it was constructed.
  const bool one = kind == JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceOneRequest;
  bool ok = JexStringAssign(&c->request.conferenceId, room) != nullptr &&
            JexStringAssign(&c->request.moderatorPin, pin) != nullptr &&
            (participant == nullptr || JexStringAssign(&c->request.participantId, participant) != nullptr);
  (void)context;  // carried by the caller, not by the portal's request
  if (!ok) {
    JexPortalSessionCommandDestroy_(c);
    return 1010u;
  }
  return JexPortalMembershipPostCommand_(
      m, c, one ? &JexPortalMembershipDisconnectOneResult_ : &JexPortalMembershipDisconnectAllResult_);
}

// The change bits of 27.116 (the order the change sequence sends them).
enum {
  // These values are positions in the pendingChanges bit set, not masks. ComputeChanges_ clears
  // the range from kLock to kResumeRecording in a loop, so the numbers must stay without gaps, and
  // a new last entry must also become the end of that loop.
  kLock = 0, kUnlock = 1, kSetPin = 2, kRemovePin = 3, kMuteAll = 4, kUnmuteAll = 5,
  kStopVideoAll = 6, kStartVideoAll = 7, kMuteList = 8, kUnmuteList = 9, kStopVideoList = 10,
  kStartVideoList = 11, kStartRecording = 12, kStopRecording = 13, kPauseRecording = 14,
  kResumeRecording = 15
};

// Under the lock: the changes from the current properties to N.
void ComputeChanges_(JexPortalMembership* m, const JexRoomProperties* n) {
  // This points to the live properties, not to a copy, so writing through it changes what the
  // membership holds at once. That is one reason why the caller must hold the lock.
  JexRoomProperties* cur = &m->roomProperties;
  JexBitSet* bits = &m->pendingChanges;
  // All sixteen bits, 0 to 15, are cleared first, so that afterwards the set describes this
  // request alone.
  for (JexSizeT bit = kLock; bit <= kResumeRecording; ++bit) JexBitSetErase(bits, bit);
  // Both sides must have the field marked as set, so no lock or unlock is sent while the room's
  // present value is unknown. Going from current false to requested true gives kLock, the reverse
  // gives kUnlock, and equal values give neither.
  if (JexRoomPropertiesHasChange(n, JEX_ROOMPROPERTIES_MEMBERSONLY) &&
      JexRoomPropertiesHasChange(cur, JEX_ROOMPROPERTIES_MEMBERSONLY) &&
      n->isMembersOnly != cur->isMembersOnly)
    JexBitSetInsert(bits, n->isMembersOnly ? kLock : kUnlock);
  if (JexRoomPropertiesHasChange(n, JEX_ROOMPROPERTIES_PASSWORDPROTECTED)) {
    // The new PIN text travels as the membership's room PIN.
    if (n->isPasswordProtected && !JexStringIsEmpty(&m->roomPin)) {
      // The current properties are marked as protected already here, before the change is sent. A
      // request for protection while the membership holds no room PIN matches neither branch and
      // adds no change.
      cur->isPasswordProtected = true;
      JexBitSetInsert(&cur->changeMask, JEX_ROOMPROPERTIES_PASSWORDPROTECTED);
      JexBitSetInsert(bits, kSetPin);
    } else if (!n->isPasswordProtected) {
      // The removal is not compared with the current value, so it is recorded even if the room is
      // not marked as protected.
      JexBitSetInsert(bits, kRemovePin);
    }
  }
  // Recording starts or stops only if the wanted value differs from the current one, so a repeated
  // request for the same value adds no change.
  if (JexRoomPropertiesHasChange(n, JEX_ROOMPROPERTIES_LOGGINGENABLED) &&
      n->isLoggingEnabled != cur->isLoggingEnabled)
    JexBitSetInsert(bits, n->isLoggingEnabled ? kStartRecording : kStopRecording);
  // Pause and resume are considered only if the room is recording already, judged by the current
  // properties and not by the new ones. With recording off now and a request for both enabled and
  // paused, only kStartRecording is set.
  if (cur->isLoggingEnabled && JexRoomPropertiesHasChange(n, JEX_ROOMPROPERTIES_LOGGINGPAUSED) &&
      n->isLoggingPaused != cur->isLoggingPaused)
    JexBitSetInsert(bits, n->isLoggingPaused ? kPauseRecording : kResumeRecording);
  const int audio = JEX_SOURCETYPE_InteractiveAudio, video = JEX_SOURCETYPE_InteractiveVideo;
  const JexParticipantProfile* nd = &n->participantProfiles.defaultProfile;
  const JexParticipantProfile* cd = &cur->participantProfiles.defaultProfile;
  // The default profile stands for the whole room. NOTSET means that the request leaves audio
  // alone; of the other values DISABLED mutes all and the rest unmute all. With the current
  // default ENABLED and the new one DISABLED, kMuteAll is set.
  if (nd->sources[audio] != cd->sources[audio] && nd->sources[audio] != JEX_PARTICIPANTPROFILE_NOTSET)
    JexBitSetInsert(bits, nd->sources[audio] == JEX_PARTICIPANTPROFILE_DISABLED ? kMuteAll : kUnmuteAll);
  // The same rule for video, with stop and start in place of mute and unmute.
  if (nd->sources[video] != cd->sources[video] && nd->sources[video] != JEX_PARTICIPANTPROFILE_NOTSET)
    JexBitSetInsert(bits,
                    nd->sources[video] == JEX_PARTICIPANTPROFILE_DISABLED ? kStopVideoAll : kStartVideoAll);
  // The four lists live in the membership because the change sequence runs after this function has
  // returned. They are emptied here so that no user of an earlier request is sent again.
  JexVectorStringClear(&m->muteAudioList);
  JexVectorStringClear(&m->unmuteAudioList);
  JexVectorStringClear(&m->stopVideoList);
  JexVectorStringClear(&m->startVideoList);
  // A change for the whole room makes entries in the same direction needless, so those are left
  // out below, while entries in the other direction stay as exceptions. When all are unmuted, a
  // user with audio ENABLED is skipped, but a user with audio DISABLED still goes on the mute
  // list.
  const bool unmutingAll = JexBitSetContains(bits, kUnmuteAll) && !JexBitSetContains(bits, kMuteAll);
  const bool mutingAll = JexBitSetContains(bits, kMuteAll);
  const bool startingAll = JexBitSetContains(bits, kStartVideoAll) && !JexBitSetContains(bits, kStopVideoAll);
  const bool stoppingAll = JexBitSetContains(bits, kStopVideoAll);
  // The constness is cast away for the node functions of the map; the loop itself only reads the
  // entries.
  auto* profiles = const_cast<JexParticipantProfileMap*>(&n->participantProfiles.profiles);
  for (auto* node = JexUnorderedMapBeginNode(profiles); node != JexUnorderedMapEndNode(profiles);
       node = JexUnorderedMapNextNode(node)) {
    const JexParticipantProfileEntry* e = &node->value;
    // Entries are not compared with the user's present profile: each ENABLED or DISABLED value is
    // listed unless the change for all covers it. NOTSET matches none of the four tests, so one
    // user can appear in an audio list, a video list, both or neither.
    if (e->sources[audio] == JEX_PARTICIPANTPROFILE_ENABLED && !unmutingAll)
      JexVectorStringPushBack(&m->unmuteAudioList, &e->userId);
    if (e->sources[audio] == JEX_PARTICIPANTPROFILE_DISABLED && !mutingAll)
      JexVectorStringPushBack(&m->muteAudioList, &e->userId);
    if (e->sources[video] == JEX_PARTICIPANTPROFILE_ENABLED && !startingAll)
      JexVectorStringPushBack(&m->startVideoList, &e->userId);
    if (e->sources[video] == JEX_PARTICIPANTPROFILE_DISABLED && !stoppingAll)
      JexVectorStringPushBack(&m->stopVideoList, &e->userId);
  }
  // A list bit is set exactly when its list has an entry, so no change is recorded with nobody to
  // apply it to.
  if (!JexVectorIsEmpty(&m->muteAudioList)) JexBitSetInsert(bits, kMuteList);
  if (!JexVectorIsEmpty(&m->unmuteAudioList)) JexBitSetInsert(bits, kUnmuteList);
  if (!JexVectorIsEmpty(&m->stopVideoList)) JexBitSetInsert(bits, kStopVideoList);
  if (!JexVectorIsEmpty(&m->startVideoList)) JexBitSetInsert(bits, kStartVideoList);
}

}  // namespace

extern "C" {

// The capabilities are stored in each state but DEAD. They are also handed to the media session
// during negotiation or running media, and the cameras are published only once media runs. In
// other states storing them is all that happens here.
void JexPortalMembershipRoomMembershipSetLocalCapabilities(JexRoomMembershipHandle* h,
                                                           const JexSessionCapabilities* local) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr) return;
  const uint32_t state = PropState_(m);
  JEX_LOG_INFO(PropLog_(), "Set local capabilities session=0x%p, state = %s", (void*)m,
               JexPortalMembershipStateGetName(state));
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JEX_LOG_ERROR(PropLog_(), "Set local capabilities requested when state is dead");
    return;
  }
  if (local == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  if (!JexPortalMembershipSetCapabilities(m, local))
    JEX_LOG_ERROR(PropLog_(), "JexPortalMembershipCapabilitiesAssign failed");
  JexScipSession* session = nullptr;
  // The state is read again here because it may have moved on since the snapshot taken for the
  // log. The reference keeps the session alive for the call made after the lock is left.
  if (m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_ENABLING_MEDIA_NEGOTIATION_IN_PROCESS ||
      m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED) {
    session = m->session;
    if (session != nullptr) JexScipSessionAddReference(session);
  }
  // Decided in the same locked section as the choice of the session, so both follow from one and
  // the same state.
  const bool publish = m->state == JEX_PORTALMEMBERSHIPSTATE_IN_ROOM_MEDIA_STARTED;
  JexCriticalSectionLeave(&m->lock);
  if (session != nullptr) {
    // The operation table and its entry are both optional: a session without them is skipped, but
    // its reference is still released below.
    if (session->ops != nullptr && session->ops->setLocalCapabilities != nullptr)
      session->ops->setLocalCapabilities(session->self, local);
    JexScipSessionRelease(session);
  }
  if (publish) PublishLocalCameras_(m, local);
}

// False has two meanings: media is not running and nothing was sent, or the request was sent and
// failed. Only the second is reported as a lost connection. The show parameters are accepted but
// have no influence on the request.
bool JexPortalMembershipRoomMembershipRemoteSourceShow(JexRoomMembershipHandle* h,
                                                       const JexSource* source,
                                                       const JexShowParameters*) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || source == nullptr) return false;
  JexCmcpMember* member = PropMediaMember_(m);
  if (member == nullptr) return false;
  return PropForwarded_(m, member, JexCmcpMemberShowSource(member, JexStringGetCStr(&source->id)));
}

bool JexPortalMembershipRoomMembershipRemoteSourceHide(JexRoomMembershipHandle* h,
                                                       const JexSource* source) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || source == nullptr) return false;
  JexCmcpMember* member = PropMediaMember_(m);
  if (member == nullptr) return false;
  return PropForwarded_(m, member, JexCmcpMemberHideSource(member, JexStringGetCStr(&source->id)));
}

// True means accepted, not necessarily sent: without running media the count is only kept in
// deferredMemberValue, where a later call replaces it. Unlike showing or hiding a source, a failed
// send is returned to the caller without reporting a lost connection.
bool JexPortalMembershipRoomMembershipSetMaxAudioSources(JexRoomMembershipHandle* h,
                                                         uint32_t count) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || PropState_(m) == JEX_PORTALMEMBERSHIPSTATE_DEAD) return false;
  JexCmcpMember* member = PropMediaMember_(m);
  if (member == nullptr) {
    // Sent when the member joins.
    JexCriticalSectionEnter(&m->lock);
    m->deferredMemberValue = count;
    JexCriticalSectionLeave(&m->lock);
    return true;
  }
  const bool ok = JexCmcpMemberShowSelectedAudio(member, count);
  JexCmcpMemberRelease(member);
  return ok;
}

// a: the generation; b, c: the window's width and height; d: unused; e:
// the number of generations shown; f: hide the others (generations not
// named are sent as off).
bool JexPortalMembershipRoomMembershipSetDynamicVideo(JexRoomMembershipHandle* h, int32_t a,
                                                      int32_t b, int32_t c, int32_t, int32_t e,
                                                      int32_t f) {
  // The generation and the window size serve the log lines alone and are not passed to the member.
  // Negative sizes are logged as 0, because the cast to size_t would turn them into huge numbers.
  const unsigned gen = (unsigned)a;
  const size_t width = b > 0 ? (size_t)b : 0, height = c > 0 ? (size_t)c : 0;
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr) {
    JEX_LOG_WARNING(PropLog_(),
                    "SetDynamicVideo: invalid (downcast NULL), gen=%u, window=%zux%zu - router NOT "
                    "notified",
                    gen, width, height);
    return false;
  }
  const uint32_t state = PropState_(m);
  if (state == JEX_PORTALMEMBERSHIPSTATE_DEAD) {
    JEX_LOG_WARNING(PropLog_(), "SetDynamicVideo: dropped (DEAD), gen=%u, window=%zux%zu - router NOT notified",
                    gen, width, height);
    return false;
  }
  JexCmcpMember* member = PropMediaMember_(m);
  // Nothing is stored for later in this case. The false result tells the caller that the member
  // has not received the request, so it has to be made again once media runs.
  if (member == nullptr) {
    JEX_LOG_WARNING(PropLog_(),
                    "SetDynamicVideo: deferred (state=%s, membership=%p), gen=%u, window=%zux%zu - "
                    "router NOT notified",
                    JexPortalMembershipStateGetName(state), (void*)m->membership, gen, width, height);
    return false;
  }
  // The count is held between 0 and 96, the size of the array below. A value of 3 yields the ids
  // 0, 1 and 2, 200 is cut to 96, and a negative value becomes 0, for which a null list is passed.
  const size_t count = e > 0 ? (size_t)(e > 96 ? 96 : e) : 0;
  uint32_t ids[96];
  for (size_t i = 0; i < count; ++i) ids[i] = (uint32_t)i;
  const bool ok = JexCmcpMemberShowSelectedGenerations(member, count > 0 ? ids : nullptr, nullptr,
                                                       true, nullptr, count, f != 0);
  JexCmcpMemberRelease(member);
  if (ok) {
    JEX_LOG_INFO(PropLog_(),
                 "SetDynamicVideo: sent, gen=%u, window=%zux%zu, numGen=%zu, hideOthers=%d - router "
                 "notified",
                 gen, width, height, count, (int)(f != 0));
    return true;
  }
  JEX_LOG_ERROR(PropLog_(), "SetDynamicVideo: send-fail, gen=%u, window=%zux%zu - reporting connection lost",
                gen, width, height);
  // The report is made only after a failed send, when the member's reference has been given back
  // and no lock is held here.
  reportConnectionLostOnNetworkFailure(m);
  return false;
}

// The value goes to the member as its self-view policy. It is not stored, so a call made while
// media is not running has no effect, and the missing result does not tell the caller so.
void JexPortalMembershipRoomMembershipSetRoomOption(JexRoomMembershipHandle* h, int32_t value) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr) return;
  JexCmcpMember* member = PropMediaMember_(m);
  if (member == nullptr) return;
  JexCmcpMemberSetSelfViewPolicy(member, (uint32_t)value);
  JexCmcpMemberRelease(member);
}

bool JexPortalMembershipRoomMembershipSetLocalRendererMode(JexRoomMembershipHandle* h,
                                                           int32_t mode) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  // The mode is stored before the member is looked up, so it is kept even if there is no member
  // yet, and the call succeeds in that case too.
  m->memberParameter = (uint32_t)mode;
  JexCriticalSectionLeave(&m->lock);
  JexCmcpMember* member = PropAnyMember_(m);
  if (member != nullptr) {
    // Only mode 2 turns the dynamic view policy on; each other value turns it off.
    JexCmcpMemberSetDynamicViewPolicy(member, mode == 2);
    JexCmcpMemberRelease(member);
  }
  return true;
}

void JexPortalMembershipRoomMembershipSetDisplayName(JexRoomMembershipHandle* h,
                                                     const JexString* name) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || name == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // The name is stored under the lock first and sent to the member, if there is one, afterwards.
  // Without a member the stored name is the whole effect.
  JexStringAssign(&m->displayName, name);
  JexCriticalSectionLeave(&m->lock);
  JexCmcpMember* member = PropAnyMember_(m);
  if (member != nullptr) {
    JexCmcpMemberSetDisplayText(member, JexStringGetCStr(name));
    JexCmcpMemberRelease(member);
  }
}

// The table's camera action: 1 pan left, 2 pan right, 3 tilt up, 4 tilt
// down, 5 zoom in, 6 zoom out, each one nudge step; 0 stops a relative
// move. Anything else is refused.
bool JexPortalMembershipRoomMembershipControlCamera(JexRoomMembershipHandle* h,
                                                    const JexString* participantId,
                                                    const JexString* remoteControlId,
                                                    int32_t action) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || participantId == nullptr || remoteControlId == nullptr) return false;
  // The command starts as all zeros and each case fills in at most one axis, so the other axes of
  // a nudge stay at rest.
  JexPortalCameraCommand command = {};
  switch (action) {
    // With pan and tilt both zero, the relative pan/tilt command takes its stop branch, which is
    // how action 0 ends a move.
    case 0: command.type = JEX_CAMERACOMMANDTYPE_RelativePanTilt; break;
    case 1: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.pan = -1; break;
    case 2: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.pan = 1; break;
    case 3: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.tilt = 1; break;
    case 4: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.tilt = -1; break;
    case 5: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.zoom = 1; break;
    case 6: command.type = JEX_CAMERACOMMANDTYPE_Nudge, command.zoom = -1; break;
    default: return false;
  }
  // A vector laid by hand over the single command on the stack: begin, end and end of capacity. It
  // owns no storage, so it is not destructed, and it must not be used once this function returns.
  JexVector<JexPortalCameraCommand> commands = {m->allocator, &command, &command + 1, &command + 1};
  return JexPortalMembershipControlCamera(m, participantId, remoteControlId, &commands);
}

bool JexPortalMembershipRoomMembershipRequestPhoto(JexRoomMembershipHandle*, const JexString*,
                                                   const JexString*, int32_t) {
  return false;  // the conference data carries no photo request
}

// Sends the commands in their order and returns true only if each of them was sent. An unknown
// participant, an empty list or a conference client that is not built ends the call before
// anything goes out.
bool JexPortalMembershipControlCamera(JexPortalMembership* m, const JexString* participantId,
                                      const JexString* cameraId,
                                      const JexVector<JexPortalCameraCommand>* commands) {
  if (m == nullptr || participantId == nullptr || cameraId == nullptr) return false;
  JexString address;
  JexStringConstructDefault(&address, m->allocator);
  bool oldForm = false;
  // Address, camera form and client flag are copied in one locked section. The loop below then
  // works without the lock and does not depend on the participant's entry staying in the map.
  JexCriticalSectionEnter(&m->lock);
  const bool known = CameraTarget_(m, participantId, cameraId, &address, &oldForm);
  const bool built = m->confClientBuilt;
  JexCriticalSectionLeave(&m->lock);
  if (!known) {
    JEX_LOG_ERROR(PropLog_(), "Control Camera failed as we were unable to locate the participat Id.");
    JexStringDestruct(&address);
    return false;
  }
  if (commands == nullptr || JexVectorIsEmpty(commands)) {
    JEX_LOG_ERROR(PropLog_(), "Control Camera command vector is empty.");
    JexStringDestruct(&address);
    return false;
  }
  if (!built) {
    JexStringDestruct(&address);
    return false;
  }
  JexCsConfClient* client = &m->confClient;
  // An empty address is passed on as a null destination. The nudge command is the exception: it
  // takes the address string itself, together with the marker for the old form.
  const char* destination = JexStringIsEmpty(&address) ? nullptr : JexStringGetCStr(&address);
  bool all = true;
  for (const JexPortalCameraCommand* c = commands->begin; c != commands->end; ++c) {
    bool ok = false;
    switch (c->type) {
      case JEX_CAMERACOMMANDTYPE_Nudge:
        ok = SendFeccNudgeCommand(client, c, &address, cameraId, oldForm);
        break;
      case JEX_CAMERACOMMANDTYPE_Move: ok = SendFeccMoveCommand(); break;
      case JEX_CAMERACOMMANDTYPE_Magnify: ok = SendFeccMagnifyCommand(); break;
      case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
        ok = SendFeccRelativePanTiltCommand(client, destination, c, cameraId, participantId);
        break;
      case JEX_CAMERACOMMANDTYPE_RelativeZoom:
        ok = SendFeccRelativeZoomCommand(client, destination, c, cameraId, participantId);
        break;
      case JEX_CAMERACOMMANDTYPE_ActivatePreset:
        ok = SendFeccActivatePresetCommand(client, destination, c, cameraId, participantId);
        break;
      case JEX_CAMERACOMMANDTYPE_ViscaControl:
        JEX_LOG_INFO(PropLog_(), "Sending FECC ViscaControl command, camera  %s, participantId  %s.",
                     JexStringGetCStr(cameraId), JexStringGetCStr(participantId));
        ok = ZelkaFeccViscaControlCommand(m, destination, cameraId, &c->visca);
        break;
      // A type without a case here leaves ok false, so an unknown command counts as failed.
      default: break;
    }
    // There is no early exit, so a failed command does not hold back the later ones. For a preset,
    // a move and another preset, both presets are tried and the result is false because of the
    // move.
    all = all && ok;
  }
  JexStringDestruct(&address);
  return all;
}

// Uses the conference client directly, without looking at confClientBuilt. The caller must have
// made sure that the client is built, as the loop above does before it starts.
bool ZelkaFeccViscaControlCommand(JexPortalMembership* m, const char* destination,
                                  const JexString* cameraId, const JexDataBuffer* bytes) {
  const bool ok = JexCsConfClientCameraViscaControlCommand(&m->confClient, destination, cameraId, bytes);
  if (!ok) JEX_LOG_ERROR(PropLog_(), "Failed to send FECC ViscaControl command.");
  return ok;
}

// How a refusal is told depends on its cause. A null argument or a DEAD membership gives false
// alone; an unfinished earlier request also calls result with 5, and a missing privilege with 3.
// On true the callback has been stored and the change sequence started.
bool JexPortalMembershipRoomMembershipSetProperties(JexRoomMembershipHandle* h,
                                                    const JexRoomProperties* properties,
                                                    JexRoomPropertiesWriteResult result,
                                                    const JexWeakPtr* room) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || properties == nullptr || PropState_(m) == JEX_PORTALMEMBERSHIPSTATE_DEAD)
    return false;
  JexCriticalSectionEnter(&m->lock);
  // A non-empty set means that the sequence of the previous request is still under way. Starting
  // another one now would overwrite the bits, the user lists and the completion which that
  // sequence still needs.
  const bool pending = !JexBitSetIsEmpty(&m->pendingChanges);
  JexCriticalSectionLeave(&m->lock);
  if (pending) {
    JEX_LOG_WARNING(PropLog_(), "Previous SetRoomProperties still pending");
    if (result != nullptr) result(5, room);
    return false;
  }
  JexString owner, user;
  PropCopy_(m, &m->roomEntity.ownerId, &owner);
  JexStringConstructDefault(&user, m->allocator);
  // Both ids are needed before any privilege is looked at. If the room's owner or the local user's
  // id is unknown the request is refused, even for a moderator.
  const bool haveUser = m->service != nullptr && JexPortalServiceGetUserId(m->service, &user) &&
                        !JexStringIsEmpty(&user);
  bool allowed = false;
  if (!JexStringIsEmpty(&owner) && haveUser) {
    JexPortalSession* s = PropSession_(m);
    JexCriticalSectionEnter(&m->lock);
    // One ground is enough: an own clearance other than None, an accepted moderator PIN, an
    // account type other than 0, or being the owner. The first two are membership fields and are
    // read under the lock.
    allowed = m->ownClearance != JEX_PORTALCLEARANCE_None || m->moderatorPinGiven;
    JexCriticalSectionLeave(&m->lock);
    allowed = allowed || (s != nullptr && (*s)->userAccountType != 0) || JexStringEqual(&user, &owner);
    if (!allowed)
      JEX_LOG_WARNING(PropLog_(),
                      "Doesn't have enough privilege(owner/admin/moderator/operator) to set room "
                      "properties.");
  }
  JexStringDestruct(&user);
  JexStringDestruct(&owner);
  if (!allowed) {
    if (result != nullptr) result(3, room);
    return false;
  }
  JexCriticalSectionEnter(&m->lock);
  // The completion must be in place before the first change is sent, since the sequence may come
  // to its end at any time after that.
  m->setPropertiesCompletion.callback = result;
  m->setPropertiesCompletion.room = room;
  ComputeChanges_(m, properties);
  JexCriticalSectionLeave(&m->lock);
  // Called after the lock is left, because this starts the sending of the recorded changes.
  JexPortalMembershipApplyNextChange(m);
  return true;
}

// All checks come before the first write, so a refused request leaves the stored PIN, the
// clearance and the completion as they were. Where the function returns false, the relay has not
// been called by it.
bool JexPortalMembershipSetClearances(JexPortalMembership* m, JexSizeT count, int32_t clearance,
                                      const JexString* pin, JexRoomRoleChangeRelay relay,
                                      void* record) {
  if (m == nullptr || PropState_(m) == JEX_PORTALMEMBERSHIPSTATE_DEAD) return false;
  JexPortalSession* s = PropSession_(m);
  JexCriticalSectionEnter(&m->lock);
  // A stored relay is the sign of a request in progress. The slot is emptied by
  // PropCompleteClearances_, or below if the question cannot be posted.
  const bool busy = m->setClearancesCompletion.relay != nullptr;
  // The mark may stand anywhere in the entity id, not only at its start; a search result of -1
  // means that it is absent.
  const bool direct = JexStringFindCStr(&m->roomEntity.entityId, "LegacyDirectCall_") != (JexSizeT)-1;
  JexCriticalSectionLeave(&m->lock);
  // The first reason that applies is the one logged, in the order busy, guest, direct call.
  // Without a session the guest test is passed over.
  const char* refusal = nullptr;
  if (busy)
    refusal = "Received another set clearance request while previous setClearances has not completed";
  else if (s != nullptr && (*s)->guest)
    refusal = "Guest user cannot request moderator role";
  else if (direct)
    refusal = "User cannot request moderator role on direct call";
  if (refusal != nullptr) {
    JEX_LOG_WARNING(PropLog_(), "%s", refusal);
    return false;
  }
  if (count != 1) {
    JEX_LOG_WARNING(PropLog_(), "Only one element is expected in clearances vector, %d are provided",
                    (int)count);
    return false;
  }
  // Only asking for the moderator role needs a PIN. Giving the role up goes through with a null or
  // empty one.
  if (clearance == JEX_ROOMCLEARANCE_MODERATOR && (pin == nullptr || JexStringIsEmpty(pin))) {
    JEX_LOG_WARNING(PropLog_(), "No moderator PIN is provided");
    return false;
  }
  if (clearance != JEX_ROOMCLEARANCE_MODERATOR && clearance != JEX_ROOMCLEARANCE_NONMEMBER) {
    JEX_LOG_WARNING(PropLog_(), "clearance (%d) not supported", (int)clearance);
    return false;  // nothing stored, so no completion is left pending
  }
  JexString self;
  JexStringConstructDefault(&self, m->allocator);
  const bool haveSelf = JexPortalMembershipConstructSelfId(m, &self);
  JexCriticalSectionEnter(&m->lock);
  m->setClearancesCompletion.relay = relay;
  m->setClearancesCompletion.record = record;
  // An earlier acceptance of a PIN no longer counts from here on. As SetProperties accepts this
  // flag as a privilege, that ground is gone too until it is set again.
  m->moderatorPinGiven = false;
  // Only a MODERATOR clearance is taken back while the answer is open. An owner or administrator
  // keeps the clearance already recorded.
  if (haveSelf &&
      JexRoomPropertiesGetClearance(&m->roomProperties, &self) == JEX_ROOMCLEARANCE_MODERATOR)
    JexRoomPropertiesSetClearance(&m->roomProperties, &self, JEX_ROOMCLEARANCE_NONMEMBER);
  // A null PIN keeps the one held so far. The stored PIN is also the one that later disconnect
  // requests carry.
  if (pin != nullptr) JexStringAssign(&m->moderatorPin, pin);
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&self);
  if (clearance == JEX_ROOMCLEARANCE_NONMEMBER) {
    // Giving up the role asks the portal nothing here: the request is completed with 0 at once, so
    // the relay runs before this function returns.
    setSelfAsModerator(m, false);
    PropCompleteClearances_(m, 0);
    return true;
  }
  // The first page of lecture-mode participants asked with the PIN tells
  // whether it is valid; its answer completes the request.
  const bool posted = JexPortalMembershipAskLectureModeParticipants_(m, JEX_PORTALMEMBERSHIP_PAGES_CLEARANCE, 0, true);
  // The slot has to be emptied when no answer will come, otherwise each later request would be
  // refused as busy.
  if (!posted) {
    JexCriticalSectionEnter(&m->lock);
    m->setClearancesCompletion = {};
    JexCriticalSectionLeave(&m->lock);
  }
  return posted;
}

// The room asks for one participant's clearance; the moderator PIN is the
// one the membership holds (the room's request carries none).
bool JexPortalMembershipRoomMembershipSetClearances(JexRoomMembershipHandle* h,
                                                    const JexString* participantId, int32_t role,
                                                    JexRoomRoleChangeRelay relay, void* record) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || participantId == nullptr) return false;
  JexString pin;
  // A copy is passed instead of the field, because the callee reads the PIN without the lock and
  // later assigns it to that same field. If no PIN is held, a request for the moderator role is
  // refused there.
  PropCopy_(m, &m->moderatorPin, &pin);
  const bool ok = JexPortalMembershipSetClearances(m, 1, role, &pin, relay, record);
  JexStringDestruct(&pin);
  return ok;
}

bool JexPortalMembershipRoomMembershipDisconnectOne(JexRoomMembershipHandle* h,
                                                    const JexString* participantId,
                                                    void* context) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || participantId == nullptr) return false;
  JexString portalId, room, pin;
  JexStringConstructDefault(&portalId, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  // The room's id for the participant is only the key of the map. The portal knows the participant
  // by the id stored in the entry, so that one is copied for the request.
  auto* node = JexUnorderedMapStringFind(&m->participants, participantId);
  const bool known = node != JexUnorderedMapStringEnd(&m->participants) &&
                     JexStringAssign(&portalId, &static_cast<JexPortalParticipant*>(node->value)->participantId) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  if (!known) {
    JexStringDestruct(&portalId);
    return true;  // nobody to disconnect
  }
  PropCopy_(m, &m->roomEntity.entityId, &room);
  PropCopy_(m, &m->moderatorPin, &pin);
  const uint32_t r = PropPostDisconnect_(m, JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceOneRequest,
                                         &room, &portalId, &pin, context);
  JexStringDestruct(&pin);
  JexStringDestruct(&room);
  JexStringDestruct(&portalId);
  // True says that the request was posted. Its outcome arrives later through the result handler
  // chosen in PropPostDisconnect_.
  return r == JEX_PORTALMEMBERSHIP_RESULT_OK;
}

bool JexPortalMembershipRoomMembershipDisconnectAll(JexRoomMembershipHandle* h,
                                                    const JexVector<JexString>* ids,
                                                    void* context) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr) return false;
  // A null list and an empty one differ: null disconnects everybody with a single request, while
  // an empty list posts nothing and returns true. A list with entries posts one request for each
  // known id and stops at the first failure, with the earlier requests already on their way.
  if (ids != nullptr) {
    for (const JexString* id = ids->begin; id != ids->end; ++id)
      if (!JexPortalMembershipRoomMembershipDisconnectOne(h, id, context)) return false;
    return true;
  }
  JexString room, pin;
  PropCopy_(m, &m->roomEntity.entityId, &room);
  PropCopy_(m, &m->moderatorPin, &pin);
  const uint32_t r = PropPostDisconnect_(m, JEX_PORTALSESSION_COMMANDTYPE_DisconnectConferenceAllRequest,
                                         &room, nullptr, &pin, context);
  JexStringDestruct(&pin);
  JexStringDestruct(&room);
  return r == JEX_PORTALMEMBERSHIP_RESULT_OK;
}

bool JexPortalMembershipRoomMembershipSetFavorite(JexRoomMembershipHandle* h, bool favorite) {
  JexPortalMembership* m = PropOf_(h);
  if (m == nullptr || PropState_(m) == JEX_PORTALMEMBERSHIPSTATE_DEAD) return false;
  JexPortalSession* s = PropSession_(m);
  // Without a session there is no contact list to change, and the call returns true with nothing
  // sent.
  if (s == nullptr) return true;
  JexString room;
  PropCopy_(m, &m->roomEntity.entityId, &room);
  // A favourite room is kept as a contact under its entity id. The return value does not reflect
  // the outcome, which goes to the result handler with the membership as its context.
  if (favorite)
    JexPortalSessionAddContact(s, JexStringGetCStr(&room), &JexPortalMembershipFavoriteResult_, m);
  else
    JexPortalSessionRemoveContact(s, JexStringGetCStr(&room), &JexPortalMembershipFavoriteResult_, m);
  JexStringDestruct(&room);
  return true;
}

// Works out the local user's clearance from three sources in turn: ownership of the room, then
// whether the room belongs to the user's own portal, then the account type. All membership fields
// are read and the result stored in one locked section.
void JexPortalMembershipUpdateRoomClearance(JexPortalMembership* m) {
  if (m == nullptr) return;
  JexString self;
  JexStringConstructDefault(&self, m->allocator);
  if (!JexPortalMembershipConstructSelfId(m, &self)) {
    JEX_LOG_ERROR(PropLog_(), "Failed to ConstructDefault selfId");
    JexStringDestruct(&self);
    return;
  }
  JexPortalSession* s = PropSession_(m);
  // NONMEMBER doubles as the sign that nothing has been decided yet; the later steps test for it.
  JEX_ROOMCLEARANCE clearance = JEX_ROOMCLEARANCE_NONMEMBER;
  JexCriticalSectionEnter(&m->lock);
  if (!JexStringIsEmpty(&m->roomEntity.ownerId)) {
    JexString owner;
    // The owner id is stored without the prefix that the local user's id is compared with, so an
    // ownerId of 42 is compared as User_42.
    if (JexStringConstructCStr(&owner, "User_", m->allocator) == nullptr ||
        JexStringAppend(&owner, &m->roomEntity.ownerId) == nullptr) {
      JexCriticalSectionLeave(&m->lock);
      JEX_LOG_ERROR(PropLog_(), "Failed to ConstructCStr patchedOwnerId");
      JexStringDestruct(&self);
      return;
    }
    if (JexStringEqual(&owner, &self)) clearance = JEX_ROOMCLEARANCE_OWNER;
    JexStringDestruct(&owner);
  }
  if (clearance == JEX_ROOMCLEARANCE_NONMEMBER) {
    bool sameHost = false;
    // The host is what follows the '@'. In room@host the sign is at index 4 and the comparison
    // with the portal address starts at index 5. Without an '@' or without a session, sameHost
    // stays false.
    const JexSizeT at = JexStringFindChar(&m->conferenceAddress, 0, '@');
    if (s != nullptr && at != (JexSizeT)-1 && at < JexStringGetLength(&m->conferenceAddress))
      sameHost = JexStringEqualCStr(&(*s)->portalAddress, JexStringGetCStr(&m->conferenceAddress) + at + 1);
    // The account type counts only for a room with a URL or one on the user's own portal. For
    // other rooms the clearance remains NONMEMBER.
    if ((m->roomEntity.hasRoomUrl && !JexStringIsEmpty(&m->roomEntity.roomUrl)) || sameHost) {
      // A missing session is treated as account type 0, where the moderator flag decides between
      // MODERATOR and MEMBER. Types 1 and 2 give their clearance whatever that flag says, and
      // other types give none.
      switch (s != nullptr ? (*s)->userAccountType : 0) {
        case 0: clearance = m->selfIsModerator ? JEX_ROOMCLEARANCE_MODERATOR : JEX_ROOMCLEARANCE_MEMBER; break;
        case 1: clearance = JEX_ROOMCLEARANCE_MODERATOR; break;
        case 2: clearance = JEX_ROOMCLEARANCE_ADMIN; break;
        default: clearance = JEX_ROOMCLEARANCE_NONMEMBER; break;
      }
    }
  }
  // NONMEMBER is not written, so a clearance recorded earlier stays when no rule applies; this
  // function can replace a clearance but does not take one away.
  if (clearance != JEX_ROOMCLEARANCE_NONMEMBER) {
    JEX_LOG_INFO(PropLog_(), "Set room clearance for userId (%s) to %s", JexStringGetCStr(&self),
                 JexRoomClearanceGetName(clearance));
    JexRoomPropertiesSetClearance(&m->roomProperties, &self, clearance);
  }
  JexCriticalSectionLeave(&m->lock);
  JexStringDestruct(&self);
}

}  // extern "C"
