// Far-end camera control in a portal conference: the conference data's
// camera list says which remote cameras can be steered (their capabilities
// go onto the owners' camera sources, now or when the owner's roster entry
// arrives); control messages for the endpoint's own cameras become camera
// commands for the service's camera-control listener; the room's nudges of
// a remote camera go out as the conference client's messages.
//
// Axis flags on the wire, both directions: pan 1 right, tilt 0 up, zoom 0 in.
#include <string.h>

#include "jex/portal/jexportalmembershipext.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

// Works in three directions that share the membership's lock and its pendingCameras map. A
// received camera list is matched by owner uri against the participants: known owners get their
// sources updated and reported, and cameras without a fitting source wait in the map until
// JexPortalMembershipSetRemoteControlCapabilities looks them up for a roster entry. Received
// control messages are built into a command list and passed through Dispatch to one named local
// camera or to each controllable one. Outgoing nudges turn signed steps into axis flags and leave
// in the old or the camera-2 form.
JexLogCategory CamCategory() { return JexPortalMembershipExtLogCategory(); }

// Gives log and send calls a string that is not null, for a missing string object as well as for
// one without text.
const char* CamText(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// Old-form camera control flags: a level 1 to 3 instead of bits.
bool IsOldForm(uint32_t flags) { return flags >= 1 && flags <= 3; }

// Visits the keys in the set's order. The root hangs on the left of head, null for an empty set;
// the walk starts at the leftmost node and ends on coming back to head. The callback must not
// insert or erase, nor change what the keys are sorted by.
template <class F>
void ForEachSetNode(JexSet<JexSource>* set, F f) {
  JexSetNode<JexSource>* n = set->head.left;
  if (n == nullptr) return;
  while (n->left != nullptr) n = n->left;
  for (; n != &set->head; n = JexAvlNext(n)) f(&n->key);
}

// A pending record's presets are the conference data's own records, copied.
bool CopyPresets(JexVector<JexSharedPtr>* to, const JexVector<JexSharedPtr>* from) {
  // No presets at all is a success. False means a push failed and the target may hold part of the
  // list, so the caller discards the whole record.
  if (from == nullptr) return true;
  for (const JexSharedPtr* p = from->begin; p != from->end; ++p) {
    if (!JexVectorSharedVoidPtrPushBack(to, p)) return false;
  }
  return true;
}

void SetSources(JexVector<JexSource>* sources, const JexString* cameraId,
                const JexCameraControlCapabilities* capabilities, bool log, uint32_t flags) {
  for (JexSource* s = sources->begin; s != sources->end; ++s) {
    // Only interactive video sources carry camera control; others keep what they have. If a
    // participant has several, each gets the same camera id and capabilities.
    if (s->type != JEX_SOURCETYPE_InteractiveVideo) continue;
    if (log)
      JEX_LOG_INFO(CamCategory(), "Set remote camera capabilities [camera : %s] [camera control : 0x%x]",
                   CamText(cameraId), (unsigned)flags);
    // This id names the camera in later control messages, while the source keeps its own id.
    JexStringAssign(&s->remoteControlId, cameraId);
    JexCameraControlCapabilitiesAssign(&s->cameraControl, capabilities);
  }
}

// Tells whether SetSources would find anything to write to; if not, the camera has to wait as
// pending.
bool HasCameraSource(const JexVector<JexSource>* sources) {
  for (const JexSource* s = sources->begin; s != sources->end; ++s) {
    if (s->type == JEX_SOURCETYPE_InteractiveVideo) return true;
  }
  return false;
}

// The local cameras commanded: a camera id other than "camera" names one;
// "camera" stands for every controllable local camera.
void Dispatch(JexPortalMembership* m, const char* sender, const JexString* cameraId,
              const JexVector<JexCameraCommand>* commands) {
  const JexPortalMembershipPortal* portal = JexPortalMembershipGetPortal_();
  // An empty command list ends here, so a message that gave no commands never reaches the
  // listener.
  if (cameraId == nullptr || commands == nullptr || commands->begin == commands->end) return;
  if (!JexStringEqualCStr(cameraId, "camera")) {
    // A false result is taken to mean that nobody listens for camera control; the message then
    // leaves just a log line.
    if (!portal->localCameraControl(m, sender, cameraId, commands))
      JEX_LOG_DEBUG(CamCategory(), "%s", "No camera-control listener: the message is only logged");
    return;
  }
  // The names are gathered under the lock and the commands delivered after it, so the listener can
  // call back into the membership without meeting a held lock.
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, m->allocator);
  JexCriticalSectionEnter(&m->lock);
  if (m->hasLocalCapabilities && m->localCapabilitiesBuilt) {
    ForEachSetNode(&m->localCapabilities.sources, [&](JexSource* s) {
      // A local camera without any control ability is left out. One that has no remoteControlId is
      // addressed by its source id instead.
      if (JexCameraControlCapabilitiesHasAny(&s->cameraControl))
        JexVectorStringPushBack(&names, s->remoteControlId.length != 0 ? &s->remoteControlId
                                                                       : &s->id);
    });
  }
  JexCriticalSectionLeave(&m->lock);
  for (const JexString* name = names.begin; name != names.end; ++name)
    portal->localCameraControl(m, sender, name, commands);
  JexVectorStringDestruct(&names);
}

bool PushNudge(JexVector<JexCameraCommand>* commands, const char* axis, int32_t steps,
               JexAllocator* a) {
  JexCameraNudge nudge;
  // A nudge that could not be constructed is not destroyed either; the same goes for the command
  // below.
  if (JexCameraNudgeConstruct(&nudge, axis, steps, a) == nullptr) return false;
  JexCameraCommand c;
  bool ok = JexCameraCommandConstructNudge(&c, &nudge, a) != nullptr;
  // The command no longer needs the nudge once it is constructed, so the nudge goes whether or not
  // that worked.
  JexCameraNudgeDestruct(&nudge);
  if (!ok) return false;
  // The vector holds its own element, so the local command is destroyed after a failed push as
  // well as a successful one.
  ok = JexVectorCameraCommandPushBack(commands, &c);
  JexCameraCommandDestruct(&c);
  return ok;
}

// Carries pan and tilt in one command, unlike the nudges, which take one command per axis. Zero
// for both is valid and is what the Stop message sends.
bool PushRelativePanTilt(JexVector<JexCameraCommand>* commands, int32_t pan, int32_t tilt,
                         int64_t timeout, JexAllocator* a) {
  JexCameraRelativePanTilt r;
  JexCameraRelativePanTiltConstruct(&r, pan, tilt, timeout);
  JexCameraCommand c;
  if (JexCameraCommandConstructRelativePanTilt(&c, &r, a) == nullptr) return false;
  const bool ok = JexVectorCameraCommandPushBack(commands, &c);
  JexCameraCommandDestruct(&c);
  return ok;
}

// Zoom travels apart from pan and tilt, so a movement on all axes needs two commands in the list.
bool PushRelativeZoom(JexVector<JexCameraCommand>* commands, int32_t zoom, int64_t timeout,
                      JexAllocator* a) {
  JexCameraRelativeZoom r;
  JexCameraRelativeZoomConstruct(&r, zoom, timeout);
  JexCameraCommand c;
  if (JexCameraCommandConstructRelativeZoom(&c, &r, a) == nullptr) return false;
  const bool ok = JexVectorCameraCommandPushBack(commands, &c);
  JexCameraCommandDestruct(&c);
  return ok;
}

// The nudges of an old-form start or a camera-2 nudge, pan, tilt, zoom.
void NudgeCommands(JexPortalMembership* m, const uint32_t* pan, const uint32_t* tilt,
                   const uint32_t* zoom, JexVector<JexCameraCommand>* commands) {
  // A null pointer means the message did not name the axis, which differs from a flag of 0. Flags
  // pan 1, tilt 0 and zoom 1 become steps +1, +1 and -1. A push that fails loses its own axis and
  // the others still go out.
  if (pan != nullptr) PushNudge(commands, "pan", *pan == 1 ? 1 : -1, m->allocator);
  if (tilt != nullptr) PushNudge(commands, "tilt", *tilt != 0 ? -1 : 1, m->allocator);
  if (zoom != nullptr) PushNudge(commands, "zoom", *zoom != 0 ? -1 : 1, m->allocator);
}

// Works out for the log the same steps NudgeCommands sends, with 0 for an absent axis. The two
// must change together or the log will show something else than the camera does.
int32_t StepOf(const uint32_t* value, bool pan) {
  if (value == nullptr) return 0;
  return pan ? (*value == 1 ? 1 : -1) : (*value != 0 ? -1 : 1);
}

// The nudges of one message as commands, handed to the camera they name.
void DispatchNudges(JexPortalMembership* m, const char* sender, const JexString* cameraId,
                    const uint32_t* pan, const uint32_t* tilt, const uint32_t* zoom) {
  // The list lives only for this call, so a listener that carries out commands later has to copy
  // them.
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, m->allocator);
  NudgeCommands(m, pan, tilt, zoom, &commands);
  Dispatch(m, sender, cameraId, &commands);
  JexVectorCameraCommandDestruct(&commands);
}

}  // namespace

extern "C" {

bool TranslateRemotePresetCapabilitiesFromCsConfDataParserPresetData(
    JexCameraControlCapabilities* capabilities, const JexVector<JexSharedPtr>* presets,
    JexAllocator* allocator) {
  // No preset list counts as success and leaves the capabilities unchanged.
  if (presets == nullptr) return true;
  for (const JexSharedPtr* p = presets->begin; p != presets->end; ++p) {
    auto* record = (const JexCsConfDataParserPresetDataRecord*)p->object;
    if (record == nullptr || record->content.object == nullptr) continue;
    auto* content = (const JexCsConfDataParserPresetDataContentRecord*)record->content.object;
    // A preset needs both index and name. One lacking either is skipped without failing the rest,
    // so three records with one unnamed give two presets.
    if ((content->presence & JEX_CSCONFDATAPARSERPRESETDATACONTENT_INDEX) == 0 ||
        (content->presence & JEX_CSCONFDATAPARSERPRESETDATACONTENT_NAME) == 0)
      continue;
    JexCameraPreset preset;
    bool ok = JexCameraPresetConstruct(&preset, (int32_t)content->Index, &content->Name,
                                       allocator) != nullptr;
    ok = ok && JexVectorCameraPresetPushBack(&capabilities->presets, &preset);
    if (ok || preset.name.allocator != nullptr) JexCameraPresetDestruct(&preset);
    if (!ok) {
      JEX_LOG_ERROR(CamCategory(), "%s", "Failed to push data into vector for preset data.");
      // All or nothing: presets already added are removed, so a false result never leaves a
      // partial list behind.
      JexVectorCameraPresetClear(&capabilities->presets);
      return false;
    }
  }
  return true;
}

// The capabilities of conference-data control flags and presets (into a
// constructed record); false when they cannot be built.
bool JexPortalMembershipCameraCapabilities_(JexCameraControlCapabilities* c, uint32_t flags,
                                            const JexVector<JexSharedPtr>* presets,
                                            JexAllocator* allocator) {
  // Cleared first because the branches below set only some of the fields.
  JexCameraControlCapabilitiesClear(c);
  // Values 1 to 3 are a level and not bits, so they must be sorted out before any bit is tested.
  // Zero is not old form: it takes the other branch and leaves every control off.
  if (IsOldForm(flags)) {
    c->panTiltHasNudge = c->zoomHasNudge = c->hasLegacyControl = true;
    c->hasViscaSupport = (flags & JEX_CSCONFCLIENT_VISCA) != 0;
  } else {
    c->panTiltHasNudge = (flags & JEX_CSCONFCLIENT_PANTILTNUDGE) != 0;
    c->panTiltHasContinuousMove = (flags & JEX_CSCONFCLIENT_PANTILTMOVE) != 0;
    c->zoomHasNudge = (flags & JEX_CSCONFCLIENT_ZOOMNUDGE) != 0;
    c->zoomHasContinuousMove = (flags & JEX_CSCONFCLIENT_ZOOMMOVE) != 0;
    c->hasPhotoCapture = (flags & JEX_CSCONFCLIENT_PHOTOCAPTURE) != 0;
  }
  if (presets != nullptr && presets->begin != presets->end) {
    // Depends on the list not being empty, not on how many records can be read. It stays set even
    // if each of them is skipped for a missing index or name.
    c->hasPresetSupport = true;
    return TranslateRemotePresetCapabilitiesFromCsConfDataParserPresetData(c, presets, allocator);
  }
  return true;
}

void JexPortalMembershipCameraListReceived(JexCsConfClient* client, void* membership, bool full,
                                           const JexVector<JexSharedPtr>* items) {
  (void)client;
  (void)full;
  auto* m = (JexPortalMembership*)membership;
  // An empty list returns before the pending cameras are cleared, so those from an earlier list
  // stay.
  if (m == nullptr || items == nullptr || items->begin == items->end) return;
  const JexSizeT count = (JexSizeT)(items->end - items->begin);
  JexCriticalSectionEnter(&m->lock);
  // The map stores plain pointers, so each record is destroyed before the nodes go; clearing alone
  // would leak them.
  if (m->pendingCameras.size != 0) {
    for (auto* n = JexUnorderedMapBeginNode(&m->pendingCameras);
         n != JexUnorderedMapEndNode(&m->pendingCameras); n = JexUnorderedMapNextNode(n))
      JexPortalPendingCameraDestroy(m, (JexPortalPendingCamera*)n->value);
    JexUnorderedMapStringClear(&m->pendingCameras);
  }
  JexCriticalSectionLeave(&m->lock);
  for (JexSizeT i = 0; i < count; ++i) {
    JexCsConfDataParserItemType type;
    const JexString *altId = nullptr, *cameraId = nullptr, *name = nullptr, *kind = nullptr,
                    *source = nullptr, *owner = nullptr;
    bool hasControl = false, hasStatus = false;
    JexCsConfClientCameraControl control = 0;
    int status = 0;
    const JexVector<JexSharedPtr>* presets = nullptr;
    // An item without a camera id or an owner cannot be matched to anybody. It is skipped alone
    // and the rest of the list is still read.
    if (!JexCsConfClientCameraListGetInfo(items, i, &type, &altId, &cameraId, &name, &kind,
                                          &hasControl, &control, &source, &hasStatus, &status,
                                          &owner, &presets) ||
        cameraId == nullptr || owner == nullptr) {
      JEX_LOG_WARNING(CamCategory(), "Camera list item %zu does not read: skipped", (size_t)i);
      continue;
    }
    // A missing control field counts as 0, which switches off the controls a source had from an
    // earlier list.
    const uint32_t flags = hasControl ? control : 0;
    // Stays unconstructed until the owner is found; report records whether it was constructed, and
    // so whether it must be destroyed.
    JexRosterMember changed;
    bool report = false;
    bool pending = true;
    // Taken anew for each item and released before the listener is called, so participants may
    // come and go between two items.
    JexCriticalSectionEnter(&m->lock);
    JexPortalParticipant* record = nullptr;
    // A walk over all participants that compares each one's uri with the owner and stops at the
    // first match.
    for (auto* n = JexUnorderedMapBeginNode(&m->participants);
         n != JexUnorderedMapEndNode(&m->participants); n = JexUnorderedMapNextNode(n)) {
      auto* p = (JexPortalParticipant*)n->value;
      if (p != nullptr && JexStringEqual(&p->uri, owner)) {
        record = p;
        break;
      }
    }
    if (record != nullptr) {
      JexCameraControlCapabilities caps;
      if (JexCameraControlCapabilitiesConstructDefault(&caps, m->allocator) != nullptr) {
        if (JexPortalMembershipCameraCapabilities_(&caps, flags, presets, m->allocator))
          SetSources(&record->sources, cameraId, &caps, false, flags);
        JexCameraControlCapabilitiesDestruct(&caps);
      }
      // A known owner without an interactive video source is kept pending too, since that source
      // may come with a later roster entry.
      pending = !HasCameraSource(&record->sources);
      if (JexRosterMemberConstruct(&changed, CamText(&record->id), m->allocator) != nullptr) {
        JexStringAssign(&changed.secondId, owner);
        // The report takes the sources under the lock, after SetSources has written to them, so it
        // shows the new camera control.
        JexVectorSourceAssign(&changed.sources, &record->sources);
        report = true;
      }
    }
    if (pending && JexUnorderedMapStringFind(&m->pendingCameras, owner) ==
                       JexUnorderedMapEndNode(&m->pendingCameras)) {
      // The first record for an owner wins.
      auto* c = (JexPortalPendingCamera*)JexAllocatorAllocate(m->allocator, sizeof(JexPortalPendingCamera));
      if (c != nullptr) {
        // Zeroed and then given empty members before anything can fail, so that
        // JexPortalPendingCameraDestroy can take the record at whatever step the chain below
        // stops.
        memset((void*)c, 0, sizeof(*c));
        JexStringConstructDefault(&c->cameraId, m->allocator);
        JexStringConstructDefault(&c->cameraName, m->allocator);
        JexStringConstructDefault(&c->ownerUri, m->allocator);
        JexVectorSharedVoidPtrConstructDefault(&c->presets, m->allocator);
        c->control = flags;
        JexVoidPtr value = c;
        JexUnorderedMapInsertResult<JexString, JexVoidPtr> inserted = {};
        // The chain ends at the first failure. A camera name may be absent, but camera id, owner,
        // presets and a new map node are all required.
        const bool ok = JexStringAssign(&c->cameraId, cameraId) != nullptr &&
                        (name == nullptr || JexStringAssign(&c->cameraName, name) != nullptr) &&
                        JexStringAssign(&c->ownerUri, owner) != nullptr &&
                        CopyPresets(&c->presets, presets) &&
                        JexUnorderedMapStringInsert(&inserted, &m->pendingCameras, owner, &value) !=
                            nullptr &&
                        inserted.inserted;
        // The map owns the record only once it is inserted. Until then it belongs to this
        // function, which must destroy it.
        if (!ok) JexPortalPendingCameraDestroy(m, c);
      }
    }
    JexCriticalSectionLeave(&m->lock);
    // Runs without the lock, so the listener may call the membership. Each changed participant is
    // reported by itself, in a list of one.
    if (report) {
      JexVector<JexRosterMember> list;
      JexVectorRosterMemberConstructDefault(&list, m->allocator);
      if (JexVectorRosterMemberPushBack(&list, &changed)) {
        JexRoomMembershipListenerPtr* l = JexPortalMembershipListener_(m);
        if (l != nullptr && (*l)->ConferenceNotification != nullptr)
          (*l)->ConferenceNotification(l, nullptr, &list, nullptr);
      }
      // The list has its own element, so the local roster member is destroyed separately, also
      // when the push failed.
      JexVectorRosterMemberDestruct(&list);
      JexRosterMemberDestruct(&changed);
    }
  }
}

void JexPortalMembershipSetRemoteControlCapabilities(JexPortalMembership* m,
                                                     JexRosterMember* member) {
  if (m == nullptr || member == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // Pending cameras are keyed by owner uri. The entry's id is tried first, then its secondId,
  // where the camera list's own reports put that uri.
  auto* node = JexUnorderedMapStringFind(&m->pendingCameras, &member->id);
  if (node == JexUnorderedMapEndNode(&m->pendingCameras) && member->secondId.length != 0)
    node = JexUnorderedMapStringFind(&m->pendingCameras, &member->secondId);
  if (node != JexUnorderedMapEndNode(&m->pendingCameras)) {
    // The record is used and left in the map, so a later roster entry of the same owner gets the
    // capabilities again. The lock is held to the end because a new camera list may destroy the
    // record.
    auto* c = (JexPortalPendingCamera*)node->value;
    JexCameraControlCapabilities caps;
    if (JexCameraControlCapabilitiesConstructDefault(&caps, m->allocator) != nullptr) {
      if (JexPortalMembershipCameraCapabilities_(&caps, c->control, &c->presets, m->allocator))
        SetSources(&member->sources, &c->cameraId, &caps, true, c->control);
      JexCameraControlCapabilitiesDestruct(&caps);
    }
  }
  JexCriticalSectionLeave(&m->lock);
}

void JexPortalMembershipCameraDefaultControlStart_(JexCsConfClient* client, void* membership,
                                                   const char* sender, const JexString* cameraId,
                                                   const uint32_t* pan, const uint32_t* tilt,
                                                   const uint32_t* zoom, const uint32_t* focus,
                                                   uint32_t timeout) {
  (void)client;
  (void)focus;
  (void)timeout;
  auto* m = (JexPortalMembership*)membership;
  JEX_LOG_INFO(CamCategory(), "Received FECC Camera control message [sender : %s] [cameraId : %s]",
               sender != nullptr ? sender : "NULL", CamText(cameraId));
  if (m == nullptr) return;
  // An old-form start becomes one nudge per named axis, so neither its timeout nor its focus has
  // an effect.
  DispatchNudges(m, sender, cameraId, pan, tilt, zoom);
}

void JexPortalMembershipCamera2DefaultControlNudge_(JexCsConfClient* client, void* membership,
                                                    const char* sender, const JexString* cameraId,
                                                    const uint32_t* pan, const uint32_t* tilt,
                                                    const uint32_t* zoom, const uint32_t* focus) {
  (void)client;
  (void)focus;
  auto* m = (JexPortalMembership*)membership;
  JEX_LOG_INFO(CamCategory(),
               "Received FECC Camera2 control Nudge message [pan : %d] [tilt : %d] [zoom : %d] "
               "[sender : %s] [cameraId : %s]",
               (int)StepOf(pan, true), (int)StepOf(tilt, false), (int)StepOf(zoom, false),
               sender != nullptr ? sender : "NULL", CamText(cameraId));
  if (m == nullptr) return;
  // Takes the same path as the old-form start; the two handlers differ in their log line.
  DispatchNudges(m, sender, cameraId, pan, tilt, zoom);
}

void JexPortalMembershipCamera2DefaultControlStart_(JexCsConfClient* client, void* membership,
                                                    const char* sender, const JexString* cameraId,
                                                    const uint32_t* pan, const uint32_t* tilt,
                                                    const uint32_t* zoom, const uint32_t* focus,
                                                    uint32_t timeout) {
  (void)client;
  (void)focus;
  auto* m = (JexPortalMembership*)membership;
  const int32_t p = pan != nullptr ? (int32_t)*pan : 0;
  const int32_t t = tilt != nullptr ? (int32_t)*tilt : 0;
  const int32_t z = zoom != nullptr ? (int32_t)*zoom : 0;
  JEX_LOG_INFO(CamCategory(),
               "Received FECC Camera2 control Start message [pan : %d] [tilt : %d] [zoom : %d] "
               "[timeout : %d] [sender : %s] [cameraId : %s]",
               (int)p, (int)t, (int)z, (int)timeout, sender != nullptr ? sender : "NULL",
               CamText(cameraId));
  if (m == nullptr) return;
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, m->allocator);
  if (p != 0 || t != 0) PushRelativePanTilt(&commands, p, t, timeout, m->allocator);
  if (z != 0) PushRelativeZoom(&commands, z, timeout, m->allocator);
  Dispatch(m, sender, cameraId, &commands);
  JexVectorCameraCommandDestruct(&commands);
}

void JexPortalMembershipCamera2DefaultControlStop_(JexCsConfClient* client, void* membership,
                                                   const char* sender, const JexString* cameraId) {
  (void)client;
  auto* m = (JexPortalMembership*)membership;
  JEX_LOG_INFO(CamCategory(), "Received FECC Camera2 control Stop message [sender : %s] [cameraId : %s]",
               sender != nullptr ? sender : "NULL", CamText(cameraId));
  if (m == nullptr) return;
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, m->allocator);
  // Stopping is an explicit command with zero movement, not an empty list, which Dispatch would
  // drop. Both commands are sent because the message does not say which axis was moving.
  PushRelativePanTilt(&commands, 0, 0, 0, m->allocator);
  PushRelativeZoom(&commands, 0, 0, m->allocator);
  Dispatch(m, sender, cameraId, &commands);
  JexVectorCameraCommandDestruct(&commands);
}

bool SendFeccNudgeCommand(JexCsConfClient* client, const JexPortalCameraCommand* command,
                          const JexString* participantId, const JexString* cameraId,
                          bool oldForm) {
  if (client == nullptr || command == nullptr) return false;
  // Names the first axis in the order pan, tilt, zoom, for the checks and the log only. A command
  // with several axes still sends them all.
  const char* axis = command->pan != 0 ? "pan" : command->tilt != 0 ? "tilt"
                     : command->zoom != 0 ? "zoom" : "none";
  // Only type 0 with at least one axis other than zero is accepted; anything else is logged and
  // nothing is sent.
  if (command->type != 0 || strcmp(axis, "none") == 0) {
    JEX_LOG_ERROR(CamCategory(), "Unsupported FECC Nudge command [parameter : %s]",
                  command->type != 0 ? "not a nudge" : axis);
    return false;
  }
  uint32_t pan = 0, tilt = 0, zoom = 0;
  // Null stands for an axis not moved. Pointers are needed because 0 is itself a direction, so a
  // plain number could not say absent.
  const uint32_t *panAxis = nullptr, *tiltAxis = nullptr, *zoomAxis = nullptr;
  if (command->pan != 0) {
    // Only the sign counts: a pan of 5 is sent as 1 and a pan of -5 as 0.
    pan = command->pan > 0 ? 1 : 0;
    panAxis = &pan;
    JEX_LOG_DEBUG(CamCategory(), "Sending command to PAN %s", pan == 1 ? "RIGHT" : "LEFT");
  }
  if (command->tilt != 0) {
    // The flag runs opposite to pan's: a tilt of 3 is sent as 0, up, and a tilt of -3 as 1, down.
    // Zoom below follows the same rule.
    tilt = command->tilt > 0 ? 0 : 1;
    tiltAxis = &tilt;
    JEX_LOG_DEBUG(CamCategory(), "Sending command to TILT %s", tilt == 0 ? "UP" : "DOWN");
  }
  if (command->zoom != 0) {
    zoom = command->zoom > 0 ? 0 : 1;
    zoomAxis = &zoom;
    JEX_LOG_DEBUG(CamCategory(), "Sending command to ZOOM %s", zoom == 0 ? "IN" : "OUT");
  }
  JEX_LOG_INFO(CamCategory(),
               "Sending FECC Nudge command [parameter : %s] [camera : %s] [participantId : %s]",
               axis, CamText(cameraId), CamText(participantId));
  // The caller picks the form, and both take the same axis pointers. They point at locals of this
  // function, so they hold only until it returns.
  const bool sent =
      oldForm ? JexCsConfClientCameraDefaultControlStart(client, CamText(participantId), cameraId,
                                                         panAxis, tiltAxis, zoomAxis, nullptr, 330)
              : JexCsConfClientCamera2DefaultControlNudge(client, CamText(participantId), cameraId,
                                                          panAxis, tiltAxis, zoomAxis, nullptr);
  if (!sent) JEX_LOG_ERROR(CamCategory(), "%s", "Failed to send FECC Nudge start command");
  return sent;
}

}  // extern "C"
