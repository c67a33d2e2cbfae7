// Test helper for the portal membership's invitation, camera, moderation
// and property-change tests: a real portal service (its session is never
// logged in) with one membership, beside the portal stand-in,, a fake room listener that records what
// reaches the room, and a fake portal seam that keeps every command the
// membership posts so that a test can read it and answer it.
#ifndef TESTS_PORTAL_PORTALMEMBERSHIPFAKES_H
#define TESTS_PORTAL_PORTALMEMBERSHIPFAKES_H

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jextimermanager.h"
#include "jex/portal/jexportalmembershipext.h"
#include "jex/portal/jexportalservice.h"
#include "jex/utils/jexcontainers_gen.h"
#include "portal/portalstandin.h"

// What reached the room.
struct PmxRoomLog {
  struct App {
    // A null sender is logged as "<null>", so a test can tell it from an empty one.
    std::string sender, text;
  };
  std::vector<App> app;
  // The two counters only say how often the callbacks ran. The properties handed to the first are
  // not kept.
  int propertiesChanged = 0;
  int presenterChanged = 0;
  // One inner list per callback, so an empty list of raised hands still adds an entry and a test
  // can see that the hands went down.
  std::vector<std::vector<std::string>> raisedHands;
  std::vector<std::string> rosterChanged;  // "id|camera name|legacy|visca|presets"
  // Each pair holds the callback's value first and its result second.
  std::vector<std::pair<int, int>> favorites;
  std::vector<int> created, deleted;
  std::vector<std::pair<std::string, int>> invites;
  std::vector<std::string> owners;
};

// The room's listener: the table pointer first, then the log. The entries
// may run on the session's worker: they write the log under the lock, and a
// test that waits for them reads it through Locked.
struct PmxRoom {
  // This must stay the first member: the membership is given the address of this field, and
  // PmxRoomOf casts that address back to the whole room.
  const JexRoomMembershipListener* table;
  PmxRoomLog log;
  std::mutex lock;
  template <class F>
  auto Locked(F f) {
    // The plain auto return type makes the result a copy, so a vector returned by f can be read
    // after the lock is released. A pointer or iterator into the log would not have that
    // protection.
    std::lock_guard<std::mutex> hold(lock);
    return f(log);
  }
};

// Valid only for a listener pointer that was taken from the table field of a PmxRoom.
inline PmxRoom* PmxRoomOf(JexRoomMembershipListenerPtr* l) { return (PmxRoom*)l; }

// Builds the table once and shares it among all rooms. It holds no room state, since each entry
// finds its room through the listener pointer it is called with.
inline const JexRoomMembershipListener* PmxRoomTable() {
  static const JexRoomMembershipListener table = [] {
    // The empty braces set the slots not filled in below to null.
    JexRoomMembershipListener t = {};
    t.AppMessage = [](JexRoomMembershipListenerPtr* l, const char* sender, const char* payload,
                      JexSizeT length) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      // The text is built from the given length rather than up to a terminator, so zero bytes
      // inside a payload are kept.
      PmxRoomOf(l)->log.app.push_back({sender != nullptr ? sender : "<null>",
                                       std::string(payload != nullptr ? payload : "", length)});
    };
    t.PropertiesChanged = [](JexRoomMembershipListenerPtr* l, const JexRoomProperties*) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      ++PmxRoomOf(l)->log.propertiesChanged;
    };
    t.PresenterChanged = [](JexRoomMembershipListenerPtr* l) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      ++PmxRoomOf(l)->log.presenterChanged;
    };
    t.RaisedHands = [](JexRoomMembershipListenerPtr* l, const JexVector<JexString>* list) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      std::vector<std::string> ids;
      for (const JexString* s = list->begin; s != list->end; ++s) ids.emplace_back(s->text);
      PmxRoomOf(l)->log.raisedHands.push_back(ids);
    };
    // Logs only the second of the three lists. A member with id 7 and one interactive video source
    // whose control id is cam, with legacy control, no visca support and two presets, gives
    // "7|cam|legacy|-|2".
    t.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                  const JexVector<JexRosterMember>*,
                                  const JexVector<JexRosterMember>* changed,
                                  const JexVector<JexRosterMember>*) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      for (const JexRosterMember* r = changed->begin; r != changed->end; ++r) {
        std::string line = r->id.text;
        for (const JexSource* s = r->sources.begin; s != r->sources.end; ++s) {
          // Other source types add nothing, so a member without interactive video is logged as its
          // bare id, and one with two such sources gets two groups of four fields on the same
          // line.
          if (s->type != JEX_SOURCETYPE_InteractiveVideo) continue;
          line += "|" + std::string(s->remoteControlId.text) + "|" +
                  (s->cameraControl.hasLegacyControl ? "legacy" : "-") + "|" +
                  (s->cameraControl.hasViscaSupport ? "visca" : "-") + "|" +
                  std::to_string(s->cameraControl.presets.end - s->cameraControl.presets.begin);
        }
        PmxRoomOf(l)->log.rosterChanged.push_back(line);
      }
    };
    t.FavoriteResult = [](JexRoomMembershipListenerPtr* l, int32_t value, int32_t result) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      PmxRoomOf(l)->log.favorites.push_back({value, result});
    };
    t.RoomCreated = [](JexRoomMembershipListenerPtr* l, int32_t code) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      PmxRoomOf(l)->log.created.push_back(code);
    };
    t.DeleteResult = [](JexRoomMembershipListenerPtr* l, int32_t code) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      PmxRoomOf(l)->log.deleted.push_back(code);
    };
    t.InviteResult = [](JexRoomMembershipListenerPtr* l, const JexString* handle, int32_t code) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      PmxRoomOf(l)->log.invites.push_back({handle->text, code});
    };
    t.OwnerIdReceived = [](JexRoomMembershipListenerPtr* l, const JexString* owner) {
      std::lock_guard<std::mutex> hold(PmxRoomOf(l)->lock);
      PmxRoomOf(l)->log.owners.push_back(owner->text);
    };
    return t;
  }();
  return &table;
}

// The portal seam of the fixture (one fixture at a time).
struct PmxPosted {
  // Owned by the fixture from the moment Post accepts it until Answer or TearDown destroys it.
  JexPortalSessionCommand* command;
  JexPortalSessionCommandDone done;
  void* userData;
};

class PortalMembershipFixture : public PortalStandInTest {
 protected:
  // The seam entries are plain function pointers and most get no pointer to the fixture, so they
  // reach it through this one static. It is null outside SetUp and TearDown, and two live fixtures
  // would overwrite each other.
  static PortalMembershipFixture*& Current() {
    static PortalMembershipFixture* current = nullptr;
    return current;
  }

  void SetUp() override {
    Current() = this;
    PortalStandInTest::SetUp();
    // Opened before the service is created, so that a failed creation can print the warnings
    // logged on the way.
    JexTestLogCapture log("warning@all");
    service_ = JexPortalServiceCreate("127.0.0.1", 443, nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, &timers_, 0, 0, nullptr, "EP-1", nullptr, false,
                                      nullptr, nullptr, allocator_.Get());
    // A fatal failure here ends SetUp early, yet googletest still runs TearDown, which is why
    // TearDown tests both m_ and service_ for null.
    ASSERT_NE(service_, nullptr) << log.Dump();
    JexStringAssignCStr(&service_->userEntity.entityId, "42");
    session_ = *JexPortalServiceGetSession(service_);
    JexRoomProperties props;
    ASSERT_NE(JexRoomPropertiesConstructDefault(&props, allocator_.Get()), nullptr);
    JexStringAssignCStr(&props.name, "room-9");
    m_ = JexPortalMembershipCreate(&props, service_, allocator_.Get());
    JexRoomPropertiesDestruct(&props);
    ASSERT_NE(m_, nullptr);
    // The same id that Find compares with and CurrentRoom reports, so the three must be changed
    // together.
    JexStringAssignCStr(&m_->roomEntity.entityId, "room-9");
    m_->entityValid = true;
    room_.table = PmxRoomTable();
    m_->listener = &room_.table;
    // Starts from a copy of the seam in force, so entries that are not replaced below keep their
    // own behaviour.
    portal_ = *JexPortalMembershipGetPortal_();
    // Must come before the replacements, or this copy would hold the fakes too.
    servicePortal_ = portal_;
    portal_.post = &Post;
    portal_.incomingCall = &IncomingCall;
    portal_.callCancelled = &CallCancelled;
    portal_.find = &Find;
    portal_.current = &CurrentRoom;
    portal_.localCameraControl = &CameraControl;
    // Hands over the address of the member, so portal_ has to stay alive and in place until
    // TearDown takes it out again.
    JexPortalMembershipSetPortal_(&portal_);
  }

  void TearDown() override {
    // Taken out first, so that the teardown steps below no longer go through the fixture's fakes.
    JexPortalMembershipSetPortal_(nullptr);
    // Commands nobody answered are freed here without calling their done callbacks, while the
    // membership and the session still exist.
    for (PmxPosted& p : posted_) JexPortalSessionCommandDestroy_(p.command);
    posted_.clear();
    if (m_ != nullptr) {
      // Both timers are stopped and the listener is cleared before the release, so that the
      // membership's end is not reported to the room log.
      JexTimerStop(&m_->handRaiseTimer);
      JexTimerStop(&m_->joinTimer);
      m_->listener = nullptr;
      JexPortalMembershipRelease(m_);
    }
    if (service_ != nullptr) {
      JexPortalServiceStop(service_);
      JexPortalServiceRelease(service_);
    }
    // Cleared only after the membership and service are released, because a seam entry that ran
    // during their shutdown would still need the fixture.
    Current() = nullptr;
    PortalStandInTest::TearDown();
  }

  // Takes ownership of the command in both outcomes. A refusal destroys it at once and returns
  // 1010 without calling done; otherwise it is queued and 200 is returned, and done waits for
  // Answer.
  static uint32_t Post(JexPortalSessionImpl*, JexPortalSessionCommand* command,
                       JexPortalSessionCommandDone done, void* userData) {
    PortalMembershipFixture* f = Current();
    if (f->refusePosts_) {
      JexPortalSessionCommandDestroy_(command);
      return 1010;
    }
    // Also written into the command itself, so a test that inspects a queued command sees its
    // callback and user data there. Answer uses the copies kept in PmxPosted.
    command->request.done = done;
    command->request.userData = userData;
    f->posted_.push_back({command, done, userData});
    return 200;
  }
  static JexPortalMembership* Find(JexPortalSessionImpl*, const char* roomId) {
    PortalMembershipFixture* f = Current();
    if (f->m_ == nullptr || strcmp(roomId, f->m_->roomEntity.entityId.text) != 0) return nullptr;
    // The reference is added for the caller, who has to release it. The fixture keeps its own for
    // TearDown.
    JexPortalMembershipAddRef(f->m_);
    return f->m_;
  }
  static JexPortalMembership* CurrentRoom(JexPortalSessionImpl*, JexString* roomId) {
    PortalMembershipFixture* f = Current();
    // The id is an optional output, so a caller that wants only the membership may pass null.
    if (roomId != nullptr) JexStringAssignCStr(roomId, "room-9");
    JexPortalMembershipAddRef(f->m_);
    return f->m_;
  }
  // Turns one call into one line: the camera id, the sender or "-" when it is null, then each
  // command in order. A null sender and a single command of an unlisted type on cam give "cam from
  // - other".
  static bool CameraControl(JexPortalMembership*, const char* sender, const JexString* cameraId,
                            const JexVector<JexCameraCommand>* commands) {
    PortalMembershipFixture* f = Current();
    std::string line = std::string(cameraId->text) + " from " + (sender != nullptr ? sender : "-");
    for (const JexCameraCommand* c = commands->begin; c != commands->end; ++c) {
      switch (c->type) {
        case JEX_CAMERACOMMANDTYPE_Nudge:
          line += " " + std::string(c->nudge.axis.text) + std::to_string(c->nudge.steps);
          break;
        case JEX_CAMERACOMMANDTYPE_RelativePanTilt:
          line += " pt(" + std::to_string(c->relativePanTilt.pan) + "," +
                  std::to_string(c->relativePanTilt.tilt) + "," +
                  std::to_string(c->relativePanTilt.timeout) + ")";
          break;
        case JEX_CAMERACOMMANDTYPE_RelativeZoom:
          line += " z(" + std::to_string(c->relativeZoom.zoom) + "," +
                  std::to_string(c->relativeZoom.timeout) + ")";
          break;
        default:
          line += " other";
      }
    }
    f->cameraCommands_.push_back(line);
    // The line is recorded even when this is false, so a test can check both the commands and how
    // the membership deals with a missing listener.
    return f->hasCameraListener_;
  }

  static void IncomingCall(JexPortalMembership* m, const JexContact* inviter, const char* text) {
    Current()->calls_.push_back(Str(m->roomId) + " " + Str(inviter->name) + ": " + text);
  }
  static void CallCancelled(JexPortalMembership* m, const JexRoomProperties* room,
                            const char* text) {
    Current()->calls_.push_back("cancelled " + Str(m->roomId) + " " + Str(room->webLink) + ": " +
                                text);
  }

  // Answers the oldest posted command with result (the command is freed).
  void Answer(uint32_t result) {
    // The assertion returns from Answer alone, so the calling test goes on after this failure.
    ASSERT_FALSE(posted_.empty());
    // The entry is copied out and removed before done runs, because done may post again and change
    // the vector. With A and B queued, a C posted by A's callback lands behind B, and the next
    // Answer takes B.
    PmxPosted p = posted_.front();
    posted_.erase(posted_.begin());
    if (p.done != nullptr) p.done(session_, p.command, result, p.userData);
    // Freed only after done has returned, so the callback can still read the command but must not
    // keep it.
    JexPortalSessionCommandDestroy_(p.command);
  }

  // A participant record in the map.
  JexPortalParticipant* AddParticipant(const char* id, const char* uri, const char* portalId) {
    // Use an id the map does not hold yet: the insert result is not read, and the new record is
    // returned either way.
    JexPortalParticipant* p = JexPortalParticipantCreate(m_, id);
    JexStringAssignCStr(&p->uri, uri);
    JexStringAssignCStr(&p->participantId, portalId);
    JexVoidPtr value = p;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
    JexUnorderedMapStringInsert(&r, &m_->participants, &p->id, &value);
    return p;
  }

  // Maps a string without text to an empty one, since building a std::string from null is
  // undefined.
  static std::string Str(const JexString& s) { return s.text != nullptr ? s.text : ""; }

  JexPortalService* service_ = nullptr;
  // Borrowed from the service and never released here, so it must not be used once the service is
  // gone.
  JexPortalSessionImpl* session_ = nullptr;
  JexPortalMembership* m_ = nullptr;
  PmxRoom room_;
  JexPortalMembershipPortal portal_;
  JexPortalMembershipPortal servicePortal_;  // the portal's own seam
  // Incoming and cancelled calls share this list in the order they came; cancelled ones start with
  // "cancelled ".
  std::vector<std::string> calls_;
  std::vector<PmxPosted> posted_;
  std::vector<std::string> cameraCommands_;
  // Set it before the action under test, since Post reads it at each call.
  bool refusePosts_ = false;
  bool hasCameraListener_ = true;
};

#endif  // TESTS_PORTAL_PORTALMEMBERSHIPFAKES_H
