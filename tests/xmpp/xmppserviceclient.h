// A client service of the library signed in to a loopback server, and its
// memberships in rooms, each recording what its listener hears as lines
// ("login 0", "join 0", "message TEXT", "added NAME", ...).
//
//   Client alice(&runtime, "alice@localhost", port);
//   ASSERT_TRUE(alice.SignIn("desk"));
//   Occupancy a(&alice, "room@conference.localhost", "Alice");
//   ASSERT_TRUE(a.Join());
#ifndef TESTS_XMPP_XMPPSERVICECLIENT_H
#define TESTS_XMPP_XMPPSERVICECLIENT_H

#include <string>
#include <utility>

#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "xmpp/xmppservicefixture.h"

namespace xmppclient {

// A client service of ours signed in, with its connection's events.
struct Client {
  Client(XmppServiceRuntime* rt, const char* jid, uint16_t port)
      : s(rt->Service(jid, "s3cret", JEX_XMPPSERVICETYPE_Client, port)) {}
  ~Client() {
    if (s == nullptr) return;
    XmppServiceTableOf(s)->Stop(JexXmppServiceGetInterface(s));
    JexXmppServiceRelease(s);
  }
  bool SignIn(const char* resource) {
    if (s == nullptr) return false;
    JexXmppServiceSetResource(s, resource);
    JexUserConnection* c =
        XmppServiceTableOf(s)->generic.GetConnection(JexXmppServiceGetInterface(s));
    c->table->SetListener(c, &login.table);
    return XmppServiceTableOf(s)->Start(JexXmppServiceGetInterface(s)) &&
           events.WaitForPart("login 0");
  }
  struct Login {
    const JexUserConnectionListener* table;
    XmppLines* r;
    static Login* Of(JexUserConnectionListenerPtr* l) { return reinterpret_cast<Login*>(l); }
    static JexUserConnectionListener Make() {
      JexUserConnectionListener t = {};
      t.LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
        Of(l)->r->Add("login " + std::to_string(code));
      };
      return t;
    }
    static inline const JexUserConnectionListener kTable = Make();
  };
  JexXmppService* s;
  XmppLines events;
  Login login{&Login::kTable, &events};
};

// A membership of a client in a room, recording what its listener hears.
struct Occupancy {
  Occupancy(Client* c, const char* room, const char* name) {
    XmppText jid(room);
    m = XmppServiceTableOf(c->s)->generic.OpenMembership(JexXmppServiceGetInterface(c->s), &jid,
                                                         nullptr, nullptr);
    binding.r = &events;
    if (m == nullptr) return;
    m->table->AttachListener(m, &binding.table);
    XmppText display(name);
    m->table->SetDisplayName(m, &display);
  }
  ~Occupancy() {
    if (m == nullptr) return;
    m->table->Terminate(m);
    JexXmppMembershipRelease(m);
  }
  bool Join() { return m != nullptr && m->table->Join(m, nullptr) && events.WaitForPart("join 0"); }
  struct Binding {
    const JexRoomMembershipListener* table = &kTable;
    XmppLines* r;
    static Binding* Of(JexRoomMembershipListenerPtr* l) { return reinterpret_cast<Binding*>(l); }
    static std::string Names(const JexVector<JexRoomMember>* v) {
      std::string out;
      for (const JexRoomMember* x = v->begin; x != v->end; ++x)
        out += std::string(" ") + (x->local ? "self:" : "") + JexStringGetCStr(&x->name);
      return out;
    }
    static JexRoomMembershipListener Make() {
      JexRoomMembershipListener t = {};
      t.JoinResult = [](JexRoomMembershipListenerPtr* l, int32_t code, JexRoomJoinSession*) {
        Of(l)->r->Add("join " + std::to_string(code));
      };
      t.Left = [](JexRoomMembershipListenerPtr* l) { Of(l)->r->Add("left"); };
      t.ParticipantsChanged = [](JexRoomMembershipListenerPtr* l,
                                 const JexVector<JexRoomMember>* added,
                                 const JexVector<JexRoomMember>*,
                                 const JexVector<JexRoomMember>* removed) {
        if (added != nullptr) Of(l)->r->Add("added" + Names(added));
        if (removed != nullptr) Of(l)->r->Add("removed" + Names(removed));
      };
      t.MessageReceived = [](JexRoomMembershipListenerPtr* l, const JexString*, int32_t,
                             const JexChatMessage* message) {
        Of(l)->r->Add(std::string("message ") + JexStringGetCStr(&message->body));
      };
      t.ReflectorAcquired = [](JexRoomMembershipListenerPtr* l, int32_t value) {
        Of(l)->r->Add("route " + std::to_string(value));
      };
      t.MediaEnableFailed = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
        Of(l)->r->Add("media failed " + std::to_string(reason));
      };
      t.MediaStarted = [](JexRoomMembershipListenerPtr* l) { Of(l)->r->Add("media started"); };
      t.MediaStopped = [](JexRoomMembershipListenerPtr* l, int32_t reason) {
        Of(l)->r->Add("media stopped " + std::to_string(reason));
      };
      t.ConferenceNotification = [](JexRoomMembershipListenerPtr* l,
                                    const JexVector<JexRosterMember>* added,
                                    const JexVector<JexRosterMember>* updated,
                                    const JexVector<JexRosterMember>* removed) {
        for (auto [what, v] : {std::pair{"roster added", added}, std::pair{"roster updated", updated},
                               std::pair{"roster removed", removed}}) {
          if (v == nullptr || JexVectorGetSize(v) == 0) continue;
          std::string names;
          for (const JexRosterMember* x = v->begin; x != v->end; ++x)
            names += std::string(" ") + JexStringGetCStr(&x->name);
          Of(l)->r->Add(what + names);
        }
      };
      t.SelectedParticipants = [](JexRoomMembershipListenerPtr* l, const JexString*,
                                  JexSizeT count) {
        Of(l)->r->Add("selected " + std::to_string(count));
      };
      return t;
    }
    static inline const JexRoomMembershipListener kTable = Make();
  };
  JexRoomMembershipHandle* m = nullptr;
  XmppLines events;
  Binding binding;
};

}  // namespace xmppclient

#endif  // TESTS_XMPP_XMPPSERVICECLIENT_H
