// Test stand-ins for the local participant: a scripted signalling call, a
// scripted call manager and a scripted conference-control session. Each
// records the operations made on it, answers as the script says, and lets
// the test play the other side through the listeners it was given.
#ifndef TESTS_COMMON_SCRIPTEDCALLMANAGER_H
#define TESTS_COMMON_SCRIPTEDCALLMANAGER_H

#include <string.h>

#include <string>
#include <vector>

#include "jex/client/jexlocalparticipant.h"

namespace scriptedcall {

inline JexAllocator* Alloc() { return JexAllocatorGetDefault(); }

// A counted head whose count starts at 1 (the test's own reference).
template <typename Head, typename Table>
struct Counted {
  // Of casts a head pointer straight to the derived struct, which works only while the head sits
  // at offset 0; a member placed before it or a virtual function would break each cast.
  Head head;  // first: the tables get its address
  JexRefCount count;
  Counted(const Table* table) {
    JexRefCountConstruct(&count, [](JexRefCount*) {});
    // The head points into this very object, so the object must stay at its address; a copy's head
    // would still refer to the first one's count.
    head = {&count, table};
  }
  // Back at 1 once the references taken on the object have been given back.
  int32_t References() const { return count.count; }
};

struct Call : Counted<JexSignallingCall, JexSignallingCallOps> {
  std::string identity = "sip:carol@example.com", address = "192.0.2.7";
  std::string conferenceId;  // empty: not a conference
  bool acceptResult = true, hangUpResult = true;
  JexSessionCapabilities remote;
  std::vector<std::string> calls;

  static Call* Of(JexSignallingCall* c) { return reinterpret_cast<Call*>(c); }
  Call() : Counted(&kTable) {
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 3000000, false, Alloc());
  }
  ~Call() { JexSessionCapabilitiesDestruct(&remote); }

  // Only SetLocalCapabilities, Accept and HangUp are logged; the getters leave no entry, so
  // expected logs need not allow for them.
  static inline const JexSignallingCallOps kTable = {
      .GetRemoteIdentity =
          [](JexSignallingCall* c, JexString* identity, JexString* address) {
            // The parameters hide the members' names: plain identity is the caller's output,
            // Of(c)->identity the scripted text.
            JexStringAssignCStr(identity, Of(c)->identity.c_str());
            JexStringAssignCStr(address, Of(c)->address.c_str());
            return true;
          },
      .GetRemoteCapabilities =
          [](JexSignallingCall* c, JexSessionCapabilities* out) {
            return JexSessionCapabilitiesAssign(out, &Of(c)->remote) != nullptr;
          },
      .SetLocalCapabilities =
          [](JexSignallingCall* c, const JexSessionCapabilities*) {
            Of(c)->calls.push_back("SetLocalCapabilities");
            return true;
          },
      .Accept =
          [](JexSignallingCall* c) {
            Of(c)->calls.push_back("Accept");
            return Of(c)->acceptResult;
          },
      .HangUp =
          [](JexSignallingCall* c) {
            Of(c)->calls.push_back("HangUp");
            return Of(c)->hangUpResult;
          },
      .GetConferenceId =
          [](JexSignallingCall* c, JexString* out) {
            // Without an id the output string is left untouched.
            if (Of(c)->conferenceId.empty()) return false;
            return JexStringAssignCStr(out, Of(c)->conferenceId.c_str()) != nullptr;
          }};
};

struct ConferenceSession : Counted<JexConferenceSession, JexConferenceSessionOps> {
  bool startResult = true, leaveResult = true;
  // Null until Start, and not reset by Leave or Stop; the methods below dereference it unchecked.
  JexClientConferenceListenerPtr* listener = nullptr;
  std::vector<std::string> calls;

  static ConferenceSession* Of(JexConferenceSession* s) {
    return reinterpret_cast<ConferenceSession*>(s);
  }
  ConferenceSession() : Counted(&kTable) {}

  // The conference's side.
  void JoinResult(int32_t v) { (*listener)->JoinResult(listener, v); }
  void LeaveResult(int32_t v) { (*listener)->LeaveResult(listener, v); }
  void Ended(int32_t v) { (*listener)->ConferenceEnded(listener, v); }
  void Roster(const JexVector<JexRoomMember>* m) { (*listener)->Roster(listener, m); }
  void Changes(const JexVector<JexRoomMember>* added, const JexVector<JexRoomMember>* updated,
               const JexVector<JexString>* removed) {
    (*listener)->RosterChanges(listener, added, updated, removed);
  }
  // The array of strings lives only for this call, so a listener that needs the ids later must
  // copy them. An empty list arrives as a count of 0.
  void Selected(const std::vector<std::string>& ids) {
    std::vector<JexString> strings(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
      JexStringWrapCStrLen(&strings[i], ids[i].c_str(), ids[i].size(), nullptr);
    (*listener)->SelectedParticipants(listener, strings.data(), strings.size());
  }

  static inline const JexConferenceSessionOps kTable = {
      .SetMode = [](JexConferenceSession* s,
                    int32_t mode) { Of(s)->calls.push_back("SetMode " + std::to_string(mode)); },
      .SetIdentity =
          [](JexConferenceSession* s, const JexString* identity) {
            Of(s)->calls.push_back(std::string("SetIdentity ") + JexStringGetCStr(identity));
          },
      .SetRole = [](JexConferenceSession* s,
                    uint32_t role) { Of(s)->calls.push_back("SetRole " + std::to_string(role)); },
      .Start =
          [](JexConferenceSession* s, JexClientConferenceListenerPtr* l) {
            Of(s)->calls.push_back("Start");
            // Kept whatever startResult says, so a test can still call the listener after a
            // refused start.
            Of(s)->listener = l;
            return Of(s)->startResult;
          },
      .Leave =
          [](JexConferenceSession* s) {
            Of(s)->calls.push_back("Leave");
            return Of(s)->leaveResult;
          },
      .Stop = [](JexConferenceSession* s) { Of(s)->calls.push_back("Stop"); },
      .Request =
          [](JexConferenceSession* s, int32_t which, const void*) {
            // The log holds the number alone, such as "Request 4"; the argument behind the pointer
            // is ignored.
            Of(s)->calls.push_back("Request " + std::to_string(which));
            return true;
          }};
};

struct Manager : Counted<JexCallManager, JexCallManagerOps> {
  JexLocalParticipantManagerListenerPtr* listener = nullptr;
  // Borrowed from the test; while null, opening a session is logged and then fails with nullptr.
  ConferenceSession* session = nullptr;  // what OpenConferenceSession hands out
  std::vector<std::string> calls;

  static Manager* Of(JexCallManager* m) { return reinterpret_cast<Manager*>(m); }
  Manager() : Counted(&kTable) {}
  // Needs an earlier SetListener, which itself is not logged.
  void Result(bool failed, int32_t value) { (*listener)->Result(listener, failed, value); }

  static inline const JexCallManagerOps kTable = {
      .SetListener = [](JexCallManager* m,
                        JexLocalParticipantManagerListenerPtr* l) { Of(m)->listener = l; },
      .OpenConferenceSession = [](JexCallManager* m, const JexString* id,
                                  JexSignallingCall*) -> JexConferenceSession* {
        Of(m)->calls.push_back(std::string("OpenConferenceSession ") + JexStringGetCStr(id));
        ConferenceSession* s = Of(m)->session;
        if (s == nullptr) return nullptr;
        // The caller gets a reference of its own: a fresh session goes from 1 to 2, and a second
        // open hands out the same session at 3.
        JexRefCountAddRef(&s->count);
        return &s->head;
      },
      .Request =
          [](JexCallManager* m, int32_t which, const void*) {
            Of(m)->calls.push_back("Request " + std::to_string(which));
            return true;
          },
      .UpdateApplied = [](JexCallManager* m) { Of(m)->calls.push_back("UpdateApplied"); }};
};

// Roster entries: id, name, clearance, local flag.
struct Members {
  JexVector<JexRoomMember> v;
  // Keeps the order of ids: {"me", "bob"} gives "Name me" with local true, then "Name bob" with
  // local false.
  Members(const std::vector<std::string>& ids) {
    v = JexVector<JexRoomMember>{Alloc(), nullptr, nullptr, nullptr};
    // The loop writes through v.end without growing the vector, so room for all ids has to exist
    // first.
    JexVectorRoomMemberReserve(&v, ids.size());
    for (const std::string& id : ids) {
      JexRoomMember m;
      JexRoomMemberConstruct(&m, id.c_str(), 0, Alloc());
      JexStringAssignCStr(&m.name, ("Name " + id).c_str());
      m.local = id == "me";
      JexRoomMember* slot = v.end;
      // The slot is raw storage, hence a copy construction rather than an assignment; end moves
      // past it only afterwards, so it bounds the constructed members.
      JexRoomMemberConstructCopy(slot, &m);
      ++v.end;
      JexRoomMemberDestruct(&m);
    }
  }
  ~Members() { JexVectorRoomMemberDestruct(&v); }
};

}  // namespace scriptedcall

#endif  // TESTS_COMMON_SCRIPTEDCALLMANAGER_H
