// Room property changes: the portal has one request per change, so a
// SetProperties request leaves its changes as pending bits and they are
// sent one at a time in a fixed order (stop recording first, resume
// recording last; the per-participant lists from their last id, unmute
// before mute, start video before stop video). Each answer applies its
// change and sends the next; the first failure, or the end, answers the
// SetProperties request.
#include <string.h>

#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalresult.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

JexLogCategory ChgCategory() { return JexPortalMembershipExtLogCategory(); }

// Gives the log calls a printable text in place of a null string or a string with no buffer, so a
// %s argument built from it is not null.
const char* ChgText(const JexString* s) { return s != nullptr && s->text != nullptr ? s->text : ""; }

// The order in which pending changes go out.
const JexSizeT kOrder[] = {13, 0, 1, 2, 3, 4, 5, 6, 7, 9, 8, 11, 10, 12, 14, 15};

// One row per pending bit: which request carries the change, and which id fields that request
// needs. target decides between roomId and conferenceId, and whether a participant id or a
// recorder id goes along.
struct ChangeRow {
  JexSizeT bit;
  JexPortalSessionCommandType kind;
  enum { kRoom, kConference, kParticipant, kRecording } target;
  int32_t state;  // mute state of the all-participant requests; -1 none
};

// Looked up as kChanges[bit], so row i must hold bit i; a row put in the middle would send the
// wrong request for the rows after it. Bits 4 and 5 (and 6 and 7) share one command type and
// differ in the state column alone, which becomes request.muteState. A new bit also needs a place
// in kOrder, since both the search for the next change and the final clearing walk that array.
const ChangeRow kChanges[] = {
    {0, JEX_PORTALSESSION_COMMANDTYPE_LockRoom, ChangeRow::kRoom, -1},
    {1, JEX_PORTALSESSION_COMMANDTYPE_UnlockRoom, ChangeRow::kRoom, -1},
    {2, JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest, ChangeRow::kRoom, -1},
    {3, JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest, ChangeRow::kRoom, -1},
    {4, JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest, ChangeRow::kConference, 1},
    {5, JEX_PORTALSESSION_COMMANDTYPE_MuteAudioServerAllRequest, ChangeRow::kConference, 0},
    {6, JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest, ChangeRow::kConference, 1},
    {7, JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest, ChangeRow::kConference, 0},
    {8, JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest, ChangeRow::kParticipant, -1},
    {9, JEX_PORTALSESSION_COMMANDTYPE_UnmuteAudioRequest, ChangeRow::kParticipant, -1},
    {10, JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest, ChangeRow::kParticipant, -1},
    {11, JEX_PORTALSESSION_COMMANDTYPE_StartVideoRequest, ChangeRow::kParticipant, -1},
    {12, JEX_PORTALSESSION_COMMANDTYPE_StartRecording, ChangeRow::kConference, -1},
    {13, JEX_PORTALSESSION_COMMANDTYPE_StopRecording, ChangeRow::kRecording, -1},
    {14, JEX_PORTALSESSION_COMMANDTYPE_PauseRecording, ChangeRow::kRecording, -1},
    {15, JEX_PORTALSESSION_COMMANDTYPE_ResumeRecording, ChangeRow::kRecording, -1},
};

// The four per-participant bits have a list of ids behind them; null for another bit tells
// JexPortalMembershipApplyNextChange that the change is a single request.
JexVector<JexString>* ListOf(JexPortalMembership* m, JexSizeT bit) {
  switch (bit) {
    case 8: return &m->muteAudioList;
    case 9: return &m->unmuteAudioList;
    case 10: return &m->stopVideoList;
    case 11: return &m->startVideoList;
    default: return nullptr;
  }
}

// A range test, so it depends on the four recording command types staying in one unbroken run of
// the enum, from StartRecording to ResumeRecording.
bool IsRecording(JexPortalSessionCommandType kind) {
  return kind >= JEX_PORTALSESSION_COMMANDTYPE_StartRecording &&
         kind <= JEX_PORTALSESSION_COMMANDTYPE_ResumeRecording;
}

// A null portalId marks the whole room, which is how the all-participant video request uses it;
// otherwise the participants whose id equals portalId change. It walks the participants map, so
// the caller holds the membership lock.
void SetVideoStopped(JexPortalMembership* m, const JexString* portalId, bool stopped) {
  for (auto* n = JexUnorderedMapBeginNode(&m->participants);
       n != JexUnorderedMapEndNode(&m->participants); n = JexUnorderedMapNextNode(n)) {
    auto* p = (JexPortalParticipant*)n->value;
    if (p != nullptr && (portalId == nullptr || JexStringEqual(&p->participantId, portalId)))
      p->videoStoppedByModerator = stopped;
  }
}

// Writes the flag and records its bit in changeMask together, so that a reader of the mask sees
// the field as set even when the new value is false.
void SetFlag(JexRoomProperties* p, bool JexRoomProperties::*field, int bit, bool value) {
  p->*field = value;
  JexBitSetInsert(&p->changeMask, (JexSizeT)bit);
}

// What an accepted change does to the room (under the lock).
void Apply(JexPortalMembership* m, JexPortalSessionImpl* session,
           const JexPortalSessionCommand* c) {
  // The room's flags change here, after the portal has accepted the request, and not when the
  // request is sent; a refused change therefore leaves them as they were.
  JexRoomProperties* p = &m->roomProperties;
  // The current membership comes back with a reference. Its address is all that is compared, so
  // the reference can be given back before the switch.
  JexPortalMembership* current = JexPortalMembershipCurrent_(session);
  const bool currentConference = current == m;
  if (current != nullptr) JexPortalMembershipRelease(current);
  switch (c->kind) {
    case JEX_PORTALSESSION_COMMANDTYPE_LockRoom:
    case JEX_PORTALSESSION_COMMANDTYPE_UnlockRoom: {
      const bool locked = c->kind == JEX_PORTALSESSION_COMMANDTYPE_LockRoom;
      SetFlag(p, &JexRoomProperties::isMembersOnly, JEX_ROOMPROPERTIES_MEMBERSONLY, locked);
      // The session's copy of the flag describes the room the session is in, so an answer for some
      // other membership leaves it alone.
      if (currentConference && session != nullptr) session->roomIsLocked = locked;
      break;
    }
    case JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest:
    case JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest: {
      const bool pin = c->kind == JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest;
      SetFlag(p, &JexRoomProperties::isPasswordProtected, JEX_ROOMPROPERTIES_PASSWORDPROTECTED,
              pin);
      if (currentConference && session != nullptr) session->roomHasPin = pin;
      break;
    }
    // One command type serves both directions: bit 6 was sent with muteState true and stops the
    // video of the whole room, bit 7 with false and lifts that again.
    case JEX_PORTALSESSION_COMMANDTYPE_MuteVideoServerAllRequest:
      SetVideoStopped(m, nullptr, c->request.muteState);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest:
    case JEX_PORTALSESSION_COMMANDTYPE_StartVideoRequest:
      SetVideoStopped(m, &c->request.participantId,
                      c->kind == JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_StartRecording:
    case JEX_PORTALSESSION_COMMANDTYPE_StopRecording:
      SetFlag(p, &JexRoomProperties::isLoggingEnabled, JEX_ROOMPROPERTIES_LOGGINGENABLED,
              c->kind == JEX_PORTALSESSION_COMMANDTYPE_StartRecording);
      break;
    case JEX_PORTALSESSION_COMMANDTYPE_PauseRecording:
    case JEX_PORTALSESSION_COMMANDTYPE_ResumeRecording:
      SetFlag(p, &JexRoomProperties::isLoggingPaused, JEX_ROOMPROPERTIES_LOGGINGPAUSED,
              c->kind == JEX_PORTALSESSION_COMMANDTYPE_PauseRecording);
      break;
    default:  // the audio mutes change nothing here
      break;
  }
}

// The second half of the send loop: JexPortalMembershipApplyNextChange posts one request and
// returns, and its answer arrives here. Success applies the change and asks for the next one;
// another result ends the chain through JexPortalMembershipFinishChanges. No loop waits in
// between, so the state of the chain lives in pendingChanges and the four lists.
void ChangeAnswered(JexPortalSessionImpl* session, const JexPortalSessionCommand* c,
                    uint32_t result, void* userData) {
  (void)userData;
  // The sender fills roomId for the lock and PIN requests and conferenceId for the others, with
  // the same room id. Whichever is filled leads back to the membership.
  const JexString* key = c->request.roomId.length != 0 ? &c->request.roomId
                                                        : &c->request.conferenceId;
  // The lookup hands over a reference, which keeps the membership alive through the steps below
  // and is given back at the end.
  JexPortalMembership* m = JexPortalMembershipOfAnswer_(session, ChgText(key));
  if (m == nullptr) {
    JEX_LOG_WARNING(ChgCategory(), "No membership for the answer of %s (room %s)",
                    JexPortalSessionCommandTypeGetName(c->kind), ChgText(key));
    return;
  }
  // Stands before the test of the result, so a refused PIN request resets the invitation state as
  // well.
  if (c->kind == JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest ||
      c->kind == JEX_PORTALSESSION_COMMANDTYPE_RemoveRoomPinRequest) {
    JexCriticalSectionEnter(&m->lock);
    m->inviteContentState = 0;  // the invitation texts name the PIN: ask again
    JexCriticalSectionLeave(&m->lock);
  }
  if (result == JEX_PORTALRESULT_OK) {
    JexCriticalSectionEnter(&m->lock);
    Apply(m, session, c);
    JexCriticalSectionLeave(&m->lock);
    // Called after the lock is left, because it enters the lock itself and posts the next request
    // outside it.
    JexPortalMembershipApplyNextChange(m);
  } else {
    JEX_LOG_WARNING(ChgCategory(), "%s answered %u: the remaining changes are dropped",
                    JexPortalSessionCommandTypeGetName(c->kind), (unsigned)result);
    // For a recording request this result also takes the moderator role away from the local user,
    // before the SetProperties caller gets its answer.
    if (IsRecording(c->kind) && result == 1021) setSelfAsModerator(m, false);
    JexPortalMembershipFinishChanges(m, result);
  }
  JexPortalMembershipRelease(m);
}

}  // namespace

extern "C" {

// Folds the portal's result codes into the small set the SetProperties callback takes. For example
// 1002 gives 7, 1021 gives 3 and 1043 gives 4; a code without a case of its own gives 8.
int32_t JexPortalMembershipSetPropertiesResult(uint32_t portalResult) {
  switch (portalResult) {
    case 200:
    case 1013:
      return 0;
    case 1002:
    case 1004:
      return 7;
    case 1006:
    case 1012:
    case 1015:
    case 1019:
    case 1020:
    case 1021:
      return 3;
    case 1018:
      return 5;
    case 1043:
      return 4;
    default:
      return 8;
  }
}

// Sends one request and returns, except that changes with nothing to send are passed over in the
// loop. The request is built under the lock from the room's current data and posted after the lock
// is left. With no bit pending it finishes with OK, so a SetProperties request that changed
// nothing is answered too.
void JexPortalMembershipApplyNextChange(JexPortalMembership* m) {
  for (;;) {
    JexCriticalSectionEnter(&m->lock);
    const ChangeRow* row = nullptr;
    for (JexSizeT bit : kOrder) {
      if (!JexBitSetContains(&m->pendingChanges, bit)) continue;
      row = &kChanges[bit];
      break;
    }
    if (row == nullptr) {
      JexCriticalSectionLeave(&m->lock);
      JexPortalMembershipFinishChanges(m, JEX_PORTALRESULT_OK);
      return;
    }
    // Constructed before the branches and destroyed after the lock, so the paths that skip or fail
    // clean it up in the same place.
    JexString participant;
    JexStringConstructDefault(&participant, m->allocator);
    bool skip = false;
    if (JexVector<JexString>* list = ListOf(m, row->bit)) {
      const JexSizeT count = (JexSizeT)(list->end - list->begin);
      // The bit goes with the last id. With the list A, B, C the first pass sends C and keeps the
      // bit, the next sends B, and the pass that finds A alone clears the bit before sending it.
      if (count < 2) JexBitSetErase(&m->pendingChanges, row->bit);
      if (count == 0) {
        skip = true;
      } else {
        JexString* last = list->end - 1;
        JexPortalParticipant* p = JexPortalMembershipFindParticipant_(m, last);
        // The id is copied before the entry is erased below, since last points into the list.
        if (p == nullptr || JexStringAssign(&participant, &p->participantId) == nullptr) {
          JEX_LOG_WARNING(ChgCategory(), "Participant %s is not in the room: skipped", ChgText(last));
          skip = true;
        }
        // Erased whether or not the participant was found; otherwise an id that has left the room
        // would be picked again on the next pass.
        JexVectorStringErase(list, list->end - 1);
      }
    } else {
      // Cleared before the request goes out, so the answer's call finds the next change and not
      // this one again.
      JexBitSetErase(&m->pendingChanges, row->bit);
    }
    JexPortalSessionCommand* c = skip ? nullptr : JexPortalMembershipNewCommand_(m, row->kind);
    bool ok = c != nullptr;
    if (ok) {
      JexPortalSessionRequestArguments* r = &c->request;
      // The first assignment to ok after the command exists; the later steps use "ok &&", so one
      // failed copy carries through to the end.
      if (m->moderatorPinGiven) ok = JexStringAssign(&r->moderatorPin, &m->moderatorPin) != nullptr;
      const JexString* room = &m->roomEntity.entityId;
      if (row->target == ChangeRow::kRoom)
        ok = ok && JexStringAssign(&r->roomId, room) != nullptr;
      else
        ok = ok && JexStringAssign(&r->conferenceId, room) != nullptr;
      if (row->kind == JEX_PORTALSESSION_COMMANDTYPE_CreateRoomPinRequest)
        ok = ok && JexStringAssign(&r->pin, &m->roomPin) != nullptr;
      if (row->target == ChangeRow::kParticipant)
        ok = ok && JexStringAssign(&r->participantId, &participant) != nullptr;
      // A recording that already runs is addressed by the conference number, in addition to the
      // conference id filled above.
      if (row->target == ChangeRow::kRecording) r->recorderId = m->conferenceNumber;
      // -1 means the request has no mute state; 1 and 0 become true and false.
      if (row->state >= 0) r->muteState = row->state != 0;
      if (row->kind == JEX_PORTALSESSION_COMMANDTYPE_MuteAudioRequest ||
          row->kind == JEX_PORTALSESSION_COMMANDTYPE_StopVideoRequest)
        c->arguments.mute.remoteCanOverride = 0;
    }
    JexCriticalSectionLeave(&m->lock);
    JexStringDestruct(&participant);
    if (skip) continue;  // the next pending change at once
    if (!ok) {
      JexPortalSessionCommandDestroy_(c);
      JexPortalMembershipFinishChanges(m, JEX_PORTALRESULT_MiscellaneousError);
      return;
    }
    // The command is not touched after the post, whatever the result. A failed post brings no
    // answer, so the chain is ended here at once.
    const uint32_t posted = JexPortalMembershipPostCommand_(m, c, &ChangeAnswered);
    if (posted != JEX_PORTALRESULT_OK) JexPortalMembershipFinishChanges(m, posted);
    return;
  }
}

// The one place where a chain ends, for success and failure alike. Clearing the bits stops the
// remaining changes from being sent by a later call, and the stored completion is answered with
// the translated result.
void JexPortalMembershipFinishChanges(JexPortalMembership* m, uint32_t portalResult) {
  JexCriticalSectionEnter(&m->lock);
  for (JexSizeT bit : kOrder) JexBitSetErase(&m->pendingChanges, bit);
  JexPortalMembershipWriteCompletion done = m->setPropertiesCompletion;
  // Emptied before the call, so one SetProperties request gets one answer; a second finish finds
  // no callback and only clears bits.
  m->setPropertiesCompletion = {};
  if (done.callback != nullptr)
    done.callback(JexPortalMembershipSetPropertiesResult(portalResult), done.room);
  JexCriticalSectionLeave(&m->lock);
}

}  // extern "C"
