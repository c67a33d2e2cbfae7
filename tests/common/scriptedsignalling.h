// Test stand-in: a scripted signalling service for the client user. It
// fills the service's 16-entry table and its three sub-interfaces, records
// every operation the user calls, answers as the script says, and lets the
// test raise the service's events through the listeners the user handed
// it (login success and failure, logout, connection loss, incoming rooms
// and calls, contacts).
//
//   JexTestScriptedService service;
//   service.loginResult = 0;                   // Login starts
//   JexUserLogin(&user, service.Service());
//   service.LoginResult(0, "alice");           // the service's answer
//   EXPECT_EQ(service.Calls(), (std::vector<std::string>{"SetListener", ..., "Login"}));
//
// The service's count starts at 1 (the test's); RefCount() reads it, so a
// test can check that the user gave back every reference it took. A
// membership the script hands out is a JexTestIdentityMembership, which
// records the display name and features the user gives it.
#ifndef TESTS_COMMON_SCRIPTEDSIGNALLING_H
#define TESTS_COMMON_SCRIPTEDSIGNALLING_H

#include <string.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "jex/client/jexclientuser.h"
#include "jex/scip/plugin/jexscipsessiondialog.h"

// A membership with only the two identity entries (33, 34) set.
struct JexTestIdentityMembership {
  JexRoomMembershipHandle handle;  // first: the table functions get its address
  JexRefCount count;
  JexRoomMembership table{};
  std::string displayName;
  std::vector<std::pair<std::string, std::string>> features;

  JexTestIdentityMembership() {
    JexRefCountConstruct(&count, [](JexRefCount*) {});
    table.SetDisplayName = [](JexRoomMembershipHandle* m, const JexString* name) {
      Of(m)->displayName = JexStringGetCStr(name);
    };
    table.SetLocalFeatures = [](JexRoomMembershipHandle* m, const JexVector<JexNameValue>* f) {
      Of(m)->features.clear();
      for (const JexNameValue* p = f->begin; p != f->end; ++p)
        Of(m)->features.emplace_back(JexStringGetCStr(&p->name), JexStringGetCStr(&p->value));
    };
    handle = {&count, &table};
  }
  static JexTestIdentityMembership* Of(JexRoomMembershipHandle* m) {
    return reinterpret_cast<JexTestIdentityMembership*>(m);
  }
  int32_t RefCount() const { return count.count; }
};

class JexTestScriptedService {
 public:
  // What the next operations answer.
  int32_t loginResult = 0;
  int32_t logoutResult = 0;
  uint8_t connectionState = 7;
  bool queryAuthTypesResult = true;
  bool requestResult = true;  // the roster, search, profile and token requests
  int32_t contactResult = 0;  // what GetContact's relay reports
  JexRoomMembershipHandle* membership = nullptr;  // what 9 and 10 hand out (a reference added)
  JexScipSession* callSession = nullptr;          // what 7 hands out (a reference added)
  // The searches taken (the requests live until their completion is called).
  std::function<void(const JexAdvancedSearchRequest*, int32_t, int32_t)> onSearch;
  std::function<void(const JexSearchRequest*, int32_t, int32_t)> onSearchUsers;

  JexTestScriptedService() {
    JexRefCountConstruct(&count_, [](JexRefCount*) {});
    JexRefCountConstruct(&subCount_, [](JexRefCount*) {});
    service_.head = {&count_, &kServiceTable};
    service_.owner = this;
    connection_.head = {&subCount_, &kConnectionTable};
    connection_.owner = this;
    contacts_.head = {&subCount_, &kContactsTable};
    contacts_.owner = this;
    search_.head = {&subCount_, &kSearchTable};
    search_.owner = this;
  }
  JexTestScriptedService(const JexTestScriptedService&) = delete;
  JexTestScriptedService& operator=(const JexTestScriptedService&) = delete;

  JexUserService* Service() { return &service_.head; }
  int32_t RefCount() const { return count_.count; }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> l(mutex_);
    calls_.clear();
  }
  bool HasListeners() const {
    return connectionListener_ != nullptr || contactListener_ != nullptr ||
           serviceListener_ != nullptr || callListener_ != nullptr || roomListener_ != nullptr;
  }

  // ---- Events the script raises (through the listeners the user set)

  void LoginResult(int32_t code, const char* value) {
    if (connectionListener_ == nullptr) return;  // unbound (a login given up): nobody hears
    JexString v;
    JexStringWrapCStrLen(&v, value, strlen(value), nullptr);
    (*connectionListener_)->LoginResult(connectionListener_, code, &v);
  }
  void LoggedOut(int32_t reason) { (*connectionListener_)->LoggedOut(connectionListener_, reason); }
  // The connection's state while logged in: 0 back, any other lost for now.
  void ConnectionStatus(int32_t status) {
    (*connectionListener_)->ConnectionStatus(connectionListener_, status);
  }
  // The connection dropped: the service reports it as a logout with its reason.
  void ConnectionLost() {
    (*connectionListener_)->ConnectionStatus(connectionListener_, 0);
    LoggedOut(2);
  }
  void AuthTypes(int32_t first, int32_t second) {
    (*connectionListener_)->AuthTypes(connectionListener_, first, second);
  }
  void RecordingProfiles(int32_t code) {
    (*connectionListener_)->RecordingProfiles(connectionListener_, code, nullptr, 0);
  }
  void TokenRefreshed(int32_t code) { (*connectionListener_)->TokenRefreshed(connectionListener_, code); }
  void ContactsChanged(const JexVector<JexContact>* updated, const JexVector<JexString>* removed) {
    (*contactListener_)->ContactsChanged(contactListener_, updated, removed);
  }
  void ServiceEvent3(int32_t first, int32_t second) {
    (*serviceListener_)->Event3(serviceListener_, first, second);
  }
  int32_t IncomingCall(JexScipSession* session) {
    return (*callListener_)->IncomingCall(callListener_, session);
  }
  void IncomingRoom(JexRoomMembershipHandle* m, int32_t a, int32_t b, int32_t c) {
    (*roomListener_)->IncomingRoom(roomListener_, m, a, b, c);
  }
  void InviteCancelled(int32_t a, int32_t b) {
    (*roomListener_)->InviteCancelled(roomListener_, a, b);
  }

 private:
  template <typename Head>
  struct Object {
    Head head;  // first: the tables get its address
    JexTestScriptedService* owner;
  };
  template <typename Head>
  static JexTestScriptedService* Owner(Head* head) {
    return reinterpret_cast<Object<Head>*>(head)->owner;
  }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> l(mutex_);
    calls_.push_back(call);
  }

  static const JexUserConnectionOps kConnectionTable;

  static const JexUserContactsOps kContactsTable;

  static const JexUserSearchOps kSearchTable;

  static const JexUserServiceOps kServiceTable;

  JexRefCount count_;
  JexRefCount subCount_;
  Object<JexUserService> service_;
  Object<JexUserConnection> connection_;
  Object<JexUserContacts> contacts_;
  Object<JexUserSearchObject> search_;
  JexUserConnectionListenerPtr* connectionListener_ = nullptr;
  JexUserContactListenerPtr* contactListener_ = nullptr;
  JexUserServiceListenerPtr* serviceListener_ = nullptr;
  JexUserCallListenerPtr* callListener_ = nullptr;
  JexUserRoomListenerPtr* roomListener_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

inline const JexUserConnectionOps JexTestScriptedService::kConnectionTable = {
    [](JexUserConnection* c, JexUserConnectionListenerPtr* l) {
      Owner(c)->Record(l != nullptr ? "SetListener" : "ClearListener");
      Owner(c)->connectionListener_ = l;
    },
    [](JexUserConnection* c) {
      Owner(c)->Record("Login");
      return Owner(c)->loginResult;
    },
    [](JexUserConnection* c) {
      Owner(c)->Record("Logout");
      return Owner(c)->logoutResult;
    },
    [](JexUserConnection* c, bool flag) {
      Owner(c)->Record(flag ? "InvalidateToken 1" : "InvalidateToken 0");
    },
    [](JexUserConnection* c, void*, bool pause) {
      Owner(c)->Record(pause ? "PauseUpdateNotification 1" : "PauseUpdateNotification 0");
      return Owner(c)->requestResult;
    },
    [](JexUserConnection* c) { return Owner(c)->connectionState; },
    nullptr,
    [](JexUserConnection* c) {
      Owner(c)->Record("QueryAuthTypes");
      return Owner(c)->queryAuthTypesResult;
    },
    [](JexUserConnection* c, const JexString* argument) {
      Owner(c)->Record(std::string("GetPasswordResetUrl ") + JexStringGetCStr(argument));
    },
    [](JexUserConnection* c) {
      Owner(c)->Record("GetRecordingServiceProfiles");
      return Owner(c)->requestResult;
    },
    [](JexUserConnection* c) {
      Owner(c)->Record("RefreshAccessToken");
      return Owner(c)->requestResult;
    }};

inline const JexUserContactsOps JexTestScriptedService::kContactsTable = {
    [](JexUserContacts* c, JexUserContactListenerPtr* l) {
      Owner(c)->Record(l != nullptr ? "SetContactListener" : "ClearContactListener");
      Owner(c)->contactListener_ = l;
    },
    [](JexUserContacts* c, const JexContact* contact) {
      Owner(c)->Record(std::string("AddRosterContact ") + JexStringGetCStr(&contact->id));
      return Owner(c)->requestResult;
    },
    [](JexUserContacts* c, const JexContact* contact) {
      Owner(c)->Record(std::string("RemoveRosterContact ") + JexStringGetCStr(&contact->id));
      return Owner(c)->requestResult;
    },
    nullptr,
    [](JexUserContacts* c, const JexString* id, JexUserContactRelay relay, void* record) {
      Owner(c)->Record(std::string("GetContact ") + JexStringGetCStr(id));
      if (!Owner(c)->requestResult) return false;
      relay(record, nullptr, Owner(c)->contactResult);  // answered at once
      return true;
    },
    [](JexUserContacts* c, const JexContactPresence*) {
      Owner(c)->Record("UpdatePresence");
      return Owner(c)->requestResult;
    },
    [](JexUserContacts* c, const JexContact*) {
      Owner(c)->Record("AllowSubscriber");
      return Owner(c)->requestResult;
    },
    [](JexUserContacts* c, const JexContact*) {
      Owner(c)->Record("BlockSubscriber");
      return Owner(c)->requestResult;
    }};

inline const JexUserSearchOps JexTestScriptedService::kSearchTable = {
    nullptr,
    [](JexUserSearchObject* s, const JexSearchRequest* r, int32_t first, int32_t second) {
      Owner(s)->Record("SearchUsers");
      if (Owner(s)->requestResult && Owner(s)->onSearchUsers)
        Owner(s)->onSearchUsers(r, first, second);
      return Owner(s)->requestResult;
    },
    nullptr,
    [](JexUserSearchObject* s, const JexAdvancedSearchRequest* r, int32_t first, int32_t second) {
      Owner(s)->Record("Search");
      if (Owner(s)->requestResult && Owner(s)->onSearch) Owner(s)->onSearch(r, first, second);
      return Owner(s)->requestResult;
    }};

inline const JexUserServiceOps JexTestScriptedService::kServiceTable = {
    nullptr,
    [](JexUserService* s) { return &Owner(s)->connection_.head; },
    [](JexUserService* s) { return &Owner(s)->contacts_.head; },
    [](JexUserService* s) { return &Owner(s)->search_.head; },
    nullptr,
    nullptr,
    nullptr,
    [](JexUserService* s, const JexString* peer) {
      Owner(s)->Record(std::string("CreateCallSession ") + JexStringGetCStr(peer));
      JexScipSession* session = Owner(s)->callSession;
      if (session != nullptr) JexScipSessionAddReference(session);
      return session;
    },
    nullptr,
    [](JexUserService* s, const JexString* roomId, int32_t createValue, void*, void*) {
      Owner(s)->Record(std::string("CreateMembership ") + JexStringGetCStr(roomId) + " " +
                       std::to_string(createValue));
      JexRoomMembershipAddRef(Owner(s)->membership);
      return Owner(s)->membership;
    },
    [](JexUserService* s, const JexString* room, void*, void*) {
      Owner(s)->Record(std::string("OpenMembership ") + JexStringGetCStr(room));
      JexRoomMembershipAddRef(Owner(s)->membership);
      return Owner(s)->membership;
    },
    nullptr,
    nullptr,
    [](JexUserService* s, JexUserServiceListenerPtr* l) {
      Owner(s)->Record(l != nullptr ? "SetServiceListener" : "ClearServiceListener");
      Owner(s)->serviceListener_ = l;
    },
    [](JexUserService* s, JexUserCallListenerPtr* l) {
      Owner(s)->Record(l != nullptr ? "SetCallListener" : "ClearCallListener");
      Owner(s)->callListener_ = l;
    },
    [](JexUserService* s, JexUserRoomListenerPtr* l) {
      Owner(s)->Record(l != nullptr ? "SetRoomListener" : "ClearRoomListener");
      Owner(s)->roomListener_ = l;
    }};

#endif  // TESTS_COMMON_SCRIPTEDSIGNALLING_H
