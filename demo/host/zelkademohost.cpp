// The demo's conference host: rooms, the media route and its conferences.
#include "demo/host/zelkademohost.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/host/zelkademojingle.h"
#include "demo/host/zelkademomoderation.h"
#include "demo/host/zelkademoshowlimit.h"
#include "jex/cmcp/plugin/jexcmcpprotocol.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/signaling/jexsignalingrecords.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/rtp/jexmediacodec.h"

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jexthread.h"
#include "jex/os/jextimermanager.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexlogincredentials.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/transport/jexudptransport.h"
#include "jex/xmpp/plugin/jexjinglesession.h"
#include "jex/xml/jexxsd.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmpproomservice.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"

namespace {

JexLogCategory Log_() {
  static const JexLogCategory category =
      JexLogRegisterCategory("DemoHost", "The demo's conference host");
  return category;
}

JexAllocator* Heap_() { return JexMemoryGetAllocator(); }

std::string S_(const char* text) { return text != nullptr ? text : ""; }

// Appends the sources a session's peer offered to out (none when its
// description cannot be read).
void AppendRemoteSources_(JexJingleSession* session, JexVector<JexSource>* out) {
  JexSessionCapabilities caps;
  JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 0, false, Heap_());
  if (JexJingleSessionGetRemoteCapabilities(session, &caps))
    JexSessionCapabilitiesGetSources(&caps, out);
  JexSessionCapabilitiesDestruct(&caps);
}
std::string S_(const JexString& text) { return JexStringGetCStr(&text); }

const JexXmppRoomOccupant* Occupant_(const JexSharedPtr& member) {
  return JexXmppRoomOccupantGet(&JexXmppRoomServiceMemberGet(&member)->occupant);
}

// One shared handle per entry, released with the vector.
struct Members {
  std::vector<JexSharedPtr> v;
  Members() = default;
  Members(const Members&) = delete;
  Members& operator=(const Members&) = delete;
  ~Members() {
    for (JexSharedPtr& m : v) JexSharedPtrDestruct(&m);
  }
  void Add(const JexSharedPtr* m) {
    JexSharedPtr copy;
    JexSharedPtrConstructCopy(&copy, m);
    v.push_back(copy);
  }
};

struct Room {
  std::string jid;
  Members members;
  std::string conference;  // empty until a start opens it
  // The conference's members, by the participant's full JID, one
  // reference each.
  std::map<std::string, JexCmcpServerMember*> cmcp;
};

}  // namespace

struct ZelkaDemoHost {
  struct Binding {
    JexXmppRoomServiceListener base;
    ZelkaDemoHost* self;
  };
  struct Login {
    const JexUserConnectionListener* table;
    ZelkaDemoHost* self;
  };

  std::string routerJid;
  ZelkaDemoRouter* router = nullptr;
  uint32_t maxOccupants = 16;
  bool withholdConference = false;
  bool answerWrongFingerprint = false;
  uint32_t acceptTogether = 1;  // sessions the acceptor waits for before its first
  std::string tileAccount;
  uint32_t tileWidth = 0, tileHeight = 0;

  bool modules = false;
  JexSocketTimerLoop loop;
  bool loopBuilt = false;
  JexTcpTransport tcp;
  bool tcpBuilt = false;
  JexTimerManager timers;
  bool timersBuilt = false;
  JexUdpTransport udp;
  bool udpBuilt = false;
  bool udpRegistered = false;
  JexXmppService* service = nullptr;
  JexXmppRoomService* rooms = nullptr;
  Binding binding{};
  Login login{};
  struct SessionBinding {
    JexJingleSessionListener base;
    ZelkaDemoHost* self;
  } sessionBinding{};
  std::thread acceptor;
  // The service's own conference-control exchange, which the transcript
  // wraps.
  void* cmcpExchange = nullptr;
  JexXmppCmcpProcessFunc cmcpProcess = nullptr;
  std::mutex transcriptLock;  // guards the two below; taken alone
  std::ofstream transcript;
  uint32_t transcriptCount = 0;
  struct JoinBinding {
    JexCmcpJoinListener base;
    ZelkaDemoHost* self;
  } joinBinding{};

  // Taken before lock, never inside it: an offer makes its participant's
  // leg, and a failed accept removes it, one at a time.
  std::mutex legLock;
  std::mutex lock;  // guards everything below
  std::condition_variable changed;
  int32_t loginCode = -1;  // -1: no answer yet
  bool signedOut = false;
  std::map<std::string, Room*> byJid;
  ZelkaDemoHostStats stats{};
  // Sessions with the router, one per participant's full JID, each with a
  // reference of the host's; those taken wait in toAccept for the
  // acceptor thread, which accepts them after the initiate's answer.
  std::map<std::string, JexJingleSession*> sessions;
  std::deque<JexJingleSession*> toAccept;
  // The session whose offer made the participant's leg, by its full JID:
  // an accept that fails removes the leg only when it is its own (a newer
  // offer of the participant's may have made it meanwhile). Compared
  // only, never dereferenced.
  std::map<std::string, JexJingleSession*> legOffers;
  // Legs the router reported a failed transport of, each with the session
  // that held it then (compared only, never dereferenced): the acceptor
  // thread ends them under the leg lock, so that a failure never takes
  // the leg a newer offer of the participant's has made meanwhile.
  struct Failure {
    std::string leg;
    JexJingleSession* session;
  };
  std::deque<Failure> failures;
  bool stopping = false;
  // Participants of standard stacks (ZelkaDemoJingleIsStandardOffer), which
  // take one track per content: every other sender's audio and video reach
  // each of them on contents of their own, added to its session once both
  // sessions are accepted and removed when the sender leaves. By the
  // participant's full JID; a library client gets every sender on its
  // contents of each kind, named in the conference's roster instead.
  struct Added {
    std::vector<uint32_t> ids;       // the contents' connection ids
    std::vector<std::string> names;  // their router transports
    bool answered = false;           // the participant's side of them is set
  };
  struct StandardLeg {
    JexSessionCapabilities local;  // what the host has the session hold
    std::map<std::string, Added> senders;  // by the sender's full JID
    uint32_t nextId = ZELKA_DEMO_JINGLE_ADDED_ID;
    // Its own transports not connected yet: the contents of the others are
    // offered once they are, so that the stack does not take a re-offer
    // while its first connectivity checks are still under way.
    std::set<std::string> waiting;
  };
  std::map<std::string, StandardLeg*> standard;
  // What the senders of sources without layers (VP8) are asked for: the
  // largest size their receivers show them at (zelkademoshowlimit.h), sent
  // by the forwarder thread, paced per source. layered: by a sender's full
  // JID, whether the router saw its video as VP9 (known only once it has).
  ZelkaDemoShowLimits showLimits;
  bool showsChanged = false;
  std::map<std::string, bool> layered;
  std::thread forwarder;
  static void FreeStandardLeg(StandardLeg* leg) {
    JexSessionCapabilitiesDestruct(&leg->local);
    delete leg;
  }
  // Each participant's Opus packet time: the bound its offer puts on what
  // it receives, the packet time its answer asks it to send (what every
  // other participant takes, ZelkaDemoJinglePacketTime), and for a client
  // of the library its answer, sent again with a new packet time when its
  // receivers change (a content-modify). A standard stack is asked once, in
  // its session-accept: its Jingle library takes no new description
  // mid-call (aiortc's client answers feature-not-implemented, a
  // browser's bad-request). By the participant's full JID, from its offer
  // to its leave.
  struct Timing {
    uint32_t bound = 0;  // the smallest maxptime its offer names; 0: none
    uint32_t asked = ZELKA_DEMO_JINGLE_PACKET_TIME;
    bool standard = false;
    bool told = false;  // that it sends more than a receiver takes was logged
    JexSessionCapabilities* answer = nullptr;  // a library client's, for the asks again
  };
  std::map<std::string, Timing> timings;
  static void FreeTiming(Timing* t) {
    if (t->answer == nullptr) return;
    JexSessionCapabilitiesDestruct(t->answer);
    delete t->answer;
    t->answer = nullptr;
  }
  // Under the lock: the packet time a sender is asked for, so that every
  // other participant takes what it sends.
  uint32_t PacketTimeFor(const std::string& sender) {
    std::vector<uint32_t> bounds;
    for (auto& entry : timings)
      if (entry.first != sender) bounds.push_back(entry.second.bound);
    return ZelkaDemoJinglePacketTime(bounds.data(), bounds.size());
  }
  // The participants' receivers changed (one joined or left): every client
  // of the library whose packet time no longer fits its receivers (or could
  // be the default again) is asked for the new one; a standard stack that
  // sends more than a new receiver takes is told of once.
  void Retime() {
    struct Ask {
      std::string user;
      JexJingleSession* session;
      JexSessionCapabilities answer;
      uint32_t from, to;
    };
    std::vector<Ask*> asks;
    std::vector<std::string> kept;
    {
      std::lock_guard<std::mutex> g(lock);
      for (auto& entry : timings) {
        Timing& t = entry.second;
        auto s = sessions.find(entry.first);
        if (s == sessions.end()) continue;  // its answer is still being made
        const uint32_t want = PacketTimeFor(entry.first);
        if (want == t.asked) continue;
        if (t.standard || t.answer == nullptr) {
          if (want < t.asked && !t.told)
            kept.push_back(entry.first + " sends Opus in " + std::to_string(t.asked) +
                           " ms packets, above what a receiver takes (" + std::to_string(want) +
                           " ms): its stack takes no new description mid-call");
          t.told = t.told || want < t.asked;
          continue;
        }
        Ask* a = new Ask{entry.first, s->second, {}, t.asked, want};
        if (JexSessionCapabilitiesConstructCopy(&a->answer, t.answer) == nullptr) {
          delete a;
          continue;
        }
        if (!ZelkaDemoJingleSetPacketTime(&a->answer, want) ||
            JexSessionCapabilitiesAssign(t.answer, &a->answer) == nullptr) {
          JexSessionCapabilitiesDestruct(&a->answer);
          delete a;
          continue;
        }
        t.asked = want;
        JexJingleSessionAddRef(a->session);
        asks.push_back(a);
      }
    }
    for (const std::string& line : kept) JEX_LOG_WARNING(Log_(), "%s", line.c_str());
    for (Ask* a : asks) {
      fprintf(stderr, "zelka-demo-host: asks %s for Opus in %u ms packets (was %u): what all its "
              "receivers take\n", a->user.c_str(), a->to, a->from);
      JexJingleSessionSetLocalCapabilities(a->session, &a->answer);
      JexJingleSessionRelease(a->session);
      JexSessionCapabilitiesDestruct(&a->answer);
      delete a;
    }
  }

  static ZelkaDemoHost* Of(JexXmppRoomServiceListener* l) {
    return reinterpret_cast<Binding*>(l)->self;
  }

  // Under the lock: the room of a JID, made when asked to.
  Room* FindRoom(const std::string& jid, bool make) {
    auto it = byJid.find(jid);
    if (it != byJid.end()) return it->second;
    if (!make) return nullptr;
    Room* r = new Room;
    r->jid = jid;
    byJid[jid] = r;
    ++stats.rooms;
    return r;
  }
  // Under the lock: the room goes when its last occupant has left.
  void DropIfEmpty(Room* r) {
    if (!r->members.v.empty()) return;
    if (!r->conference.empty())
      JEX_LOG_INFO(Log_(), "Conference %s of %s ends", r->conference.c_str(), r->jid.c_str());
    byJid.erase(r->jid);
    --stats.rooms;
    delete r;
  }
  // Under the lock: copies of the members of a room.
  void CopyMembers(Room* r, Members* out) {
    for (JexSharedPtr& m : r->members.v) out->Add(&m);
  }

  // -- The room-service listener ------------------------------------------------------

  static void JoinRequest(JexXmppRoomServiceListener* l, JexXmppRoomService* s,
                          const JexSharedPtr* occupant, const JexSharedPtr*,
                          const JexXmppRoomPinResponse*) {
    ZelkaDemoHost* h = Of(l);
    const JexXmppRoomOccupant* o = JexXmppRoomOccupantGet(occupant);
    const std::string room = S_(o->roomJid);
    Members others;
    JexSharedPtr member{};
    const char* refused = nullptr;  // why the join is refused; null: accepted
    int32_t reason = 7;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Room* r = h->FindRoom(room, true);
      for (JexSharedPtr& m : r->members.v)
        if (S_(Occupant_(m)->nick) == S_(o->nick) ||
            S_(Occupant_(m)->userFullJid) == S_(o->userFullJid))
          refused = "the name is taken";
      if (refused == nullptr && r->members.v.size() >= h->maxOccupants) {
        refused = "the room is full";
        reason = 3;
      }
      if (refused == nullptr &&
          JexXmppRoomServiceMemberConstruct(&member, occupant, JEX_ROOMCLEARANCE_MEMBER, 0, "",
                                            Heap_()) == nullptr)
        refused = "out of memory";
      if (refused == nullptr) {
        h->CopyMembers(r, &others);
        r->members.Add(&member);
        ++h->stats.occupants;
      } else {
        h->DropIfEmpty(r);
      }
    }
    if (refused != nullptr) {
      JEX_LOG_WARNING(Log_(), "Join of %s to %s as %s refused: %s", S_(o->userFullJid).c_str(),
                      room.c_str(), S_(o->nick).c_str(), refused);
      s->ops->reject(s, occupant, reason);
      return;
    }
    JEX_LOG_INFO(Log_(), "%s joins %s as %s", S_(o->userFullJid).c_str(), room.c_str(),
                 S_(o->nick).c_str());
    s->ops->accept(s, h, &member, nullptr);
    for (JexSharedPtr& m : others.v)
      s->ops->notifyJoined(s, &JexXmppRoomServiceMemberGet(&m)->occupant, &member, 0);
    JexSharedPtrDestruct(&member);
  }

  static int32_t Leave(JexXmppRoomServiceListener* l, const char* room, const char* user) {
    ZelkaDemoHost* h = Of(l);
    Members gone, others;
    JexCmcpServerMember* member = nullptr;
    JexRosterMember entry;
    bool hasEntry = false;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Room* r = h->FindRoom(S_(room), false);
      if (r == nullptr) return 2;
      auto it = r->cmcp.find(S_(user));
      if (it != r->cmcp.end()) {
        member = it->second;
        r->cmcp.erase(it);
        hasEntry = h->Entry(r, S_(user), &entry);
      } else if (h->BySessionAlone(r, S_(user))) {
        hasEntry = h->Entry(r, S_(user), &entry);
      }
      std::vector<JexSharedPtr>& v = r->members.v;
      for (size_t i = 0; i < v.size(); ++i)
        if (S_(Occupant_(v[i])->userFullJid) == S_(user)) {
          gone.v.push_back(v[i]);
          v.erase(v.begin() + (long)i);
          --h->stats.occupants;
          break;
        }
      if (gone.v.empty()) return 2;
      h->CopyMembers(r, &others);
      h->DropIfEmpty(r);
    }
    JEX_LOG_INFO(Log_(), "%s leaves %s", S_(user).c_str(), S_(room).c_str());
    h->CloseLeg(S_(user), true);
    if (hasEntry) h->Announce(S_(room), S_(user), 2, &entry);
    if (member != nullptr) {
      JexCmcpServerMemberLeave(member, 0);
      JexCmcpServerMemberRelease(member);
    }
    if (hasEntry) JexRosterMemberDestruct(&entry);
    for (JexSharedPtr& m : others.v)
      h->rooms->ops->notifyLeft(h->rooms, &JexXmppRoomServiceMemberGet(&m)->occupant, &gone.v[0], 0);
    return 0;
  }

  static void GetOccupants(JexXmppRoomServiceListener* l, void*, const char* user,
                           JexVector<JexSharedPtr>* members, uint8_t* anonymous) {
    ZelkaDemoHost* h = Of(l);
    *anonymous = 0;
    std::lock_guard<std::mutex> g(h->lock);
    // The room the user has just entered: the one that holds it.
    for (auto& entry : h->byJid) {
      bool holds = false;
      for (JexSharedPtr& m : entry.second->members.v)
        if (S_(Occupant_(m)->userFullJid) == S_(user)) holds = true;
      if (!holds) continue;
      for (JexSharedPtr& m : entry.second->members.v) JexXmppPresenceChildVectorPushBack(members, &m);
      return;
    }
  }

  static void Message(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                      const char* body, int32_t, uint8_t) {
    ZelkaDemoHost* h = Of(l);
    Members all;
    std::string nick;
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Room* r = h->FindRoom(S_(room), false);
      if (r == nullptr) return;
      for (JexSharedPtr& m : r->members.v)
        if (S_(Occupant_(m)->userFullJid) == S_(sender)) nick = S_(Occupant_(m)->nick);
      if (nick.empty()) {
        JEX_LOG_WARNING(Log_(), "Message to %s from %s dropped: not an occupant", S_(room).c_str(),
                        S_(sender).c_str());
        return;
      }
      h->CopyMembers(r, &all);
      id = ++h->nextMessageId;
    }
    JexSharedPtr chat;
    if (JexChatMessageSharedPtrConstruct(&chat, sender, false, nick.c_str(), nullptr, 0, body, 0,
                                         nullptr, Heap_()) == nullptr)
      return;
    JexChatMessageSetId(&chat, (int64_t)id);
    const JexSharedPtr* from = nullptr;
    for (JexSharedPtr& m : all.v) {
      const JexSharedPtr* o = &JexXmppRoomServiceMemberGet(&m)->occupant;
      if (S_(Occupant_(m)->userFullJid) == S_(sender)) from = o;
      h->rooms->ops->sendMessage(h->rooms, o, &chat, 1, 0);
    }
    if (from != nullptr) h->rooms->ops->sendMessageAck(h->rooms, from, from, id);
    JexSharedPtrDestruct(&chat);
  }

  // A moderation request to the room (zelkademomoderation.h): the room's
  // occupants are copied under the lock, the commands and the answer sent
  // outside it, each as a message of the room itself (no sender).
  static void AppMessage(JexXmppRoomServiceListener* l, const char* room, const char* sender,
                         const char* id, const char* body) {
    ZelkaDemoHost* h = Of(l);
    Members members;
    std::vector<ZelkaDemoModerationOccupant> occupants;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Room* r = h->FindRoom(S_(room), false);
      if (r != nullptr) h->CopyMembers(r, &members);
    }
    for (JexSharedPtr& m : members.v) {
      const JexXmppRoomOccupant* o = Occupant_(m);
      occupants.push_back({S_(o->userFullJid), S_(o->roomJid) + "/" + S_(o->nick), S_(o->nick)});
    }
    std::string reason;
    const std::vector<ZelkaDemoModerationMessage> out =
        ZelkaDemoModerate(S_(room), S_(sender), occupants, S_(id), S_(body), &reason);
    JEX_LOG_INFO(Log_(), "Moderation request %s from %s to %s: %s", S_(id).c_str(),
                 S_(sender).c_str(), S_(room).c_str(), reason.c_str());
    for (const ZelkaDemoModerationMessage& m : out) {
      JexSharedPtr message;
      bool sent = false;
      if (JexChatMessageSharedPtrConstructService(&message, JEX_MESSAGESENDER_ROOM, m.body.c_str(),
                                                  0, nullptr, Heap_()) != nullptr) {
        for (size_t i = 0; i < occupants.size(); ++i)
          if (occupants[i].fullJid == m.to)
            sent = h->rooms->ops->sendMessage(
                h->rooms, &JexXmppRoomServiceMemberGet(&members.v[i])->occupant, &message, 1, 1);
        JexSharedPtrDestruct(&message);
      }
      if (!sent) JEX_LOG_WARNING(Log_(), "Moderation message to %s not sent", m.to.c_str());
    }
  }

  // An occupant's self-ping: answered while requester is in the room
  // under the nick; a host that restarted knows nobody and says so.
  static int32_t SelfPing(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                          const char* nick) {
    ZelkaDemoHost* h = Of(l);
    std::lock_guard<std::mutex> g(h->lock);
    Room* r = h->FindRoom(S_(room), false);
    if (r != nullptr)
      for (JexSharedPtr& m : r->members.v)
        if (S_(Occupant_(m)->userFullJid) == S_(requester) && S_(Occupant_(m)->nick) == S_(nick))
          return 0;
    return 5;
  }

  static int32_t StartMedia(JexXmppRoomServiceListener* l, const char* room, const char* requester,
                            const JexSharedPtr*) {
    ZelkaDemoHost* h = Of(l);
    JexSharedPtr occupant{};
    std::string conference;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Room* r = h->FindRoom(S_(room), false);
      const JexSharedPtr* found = nullptr;
      if (r != nullptr)
        for (JexSharedPtr& m : r->members.v)
          if (S_(Occupant_(m)->userFullJid) == S_(requester))
            found = &JexXmppRoomServiceMemberGet(&m)->occupant;
      if (found == nullptr) {
        ++h->stats.startsRefused;
        JEX_LOG_WARNING(Log_(), "Media start in %s from %s refused: not an occupant",
                        S_(room).c_str(), S_(requester).c_str());
        return 4;
      }
      if (h->router == nullptr) {
        ++h->stats.startsRefused;
        JEX_LOG_WARNING(Log_(), "Media start in %s from %s refused: no media router",
                        S_(room).c_str(), S_(requester).c_str());
        return 1;
      }
      if (r->conference.empty()) {
        uint8_t bytes[8];
        if (!JexRandomGetBytes(bytes, sizeof bytes)) {
          ++h->stats.startsRefused;
          JEX_LOG_ERROR(Log_(), "Media start in %s refused: no conference id", S_(room).c_str());
          return 1;
        }
        char id[2 * sizeof bytes + 1];
        for (size_t i = 0; i < sizeof bytes; ++i) snprintf(id + 2 * i, 3, "%02x", bytes[i]);
        r->conference = id;
        ++h->stats.conferences;
        JEX_LOG_INFO(Log_(), "Conference %s opens for %s", id, S_(room).c_str());
      }
      conference = r->conference;
      if (h->withholdConference) {
        JEX_LOG_WARNING(Log_(), "Media route for %s in %s withheld", S_(requester).c_str(),
                        S_(room).c_str());
        return 0;
      }
      JexSharedPtrConstructCopy(&occupant, found);
    }
    const bool sent =
        h->rooms->ops->sendConference(h->rooms, &occupant, h->routerJid.c_str(), conference.c_str(),
                                      nullptr);
    JexSharedPtrDestruct(&occupant);
    if (!sent) {
      JEX_LOG_ERROR(Log_(), "Media route for %s in %s not sent", S_(requester).c_str(),
                    S_(room).c_str());
      return 1;
    }
    return 0;
  }

  // -- Conference control ----------------------------------------------------------------

  // One participant's side of the conference: what its server member asks.
  struct Handler {
    JexCmcpServerMemberHandler base;
    ZelkaDemoHost* host;
    std::string user;
    std::string room;
  };
  static Handler* OfHandler(JexCmcpServerMemberHandler* h) { return reinterpret_cast<Handler*>(h); }

  // Under the lock: the roster entry of a participant: its occupant JID as
  // the id, its nick as the name, the sources its session with the router
  // offers. False when it is no occupant of the room.
  bool Entry(Room* r, const std::string& user, JexRosterMember* out) {
    for (JexSharedPtr& m : r->members.v) {
      const JexXmppRoomOccupant* o = Occupant_(m);
      if (S_(o->userFullJid) != user) continue;
      const std::string id = r->jid + "/" + S_(o->nick);
      if (JexRosterMemberConstruct(out, id.c_str(), Heap_()) == nullptr) return false;
      JexStringAssignCStr(&out->name, JexStringGetCStr(&o->nick));
      auto it = sessions.find(user);
      if (it != sessions.end()) AppendRemoteSources_(it->second, &out->sources);
      return true;
    }
    return false;
  }
  // Under the lock: whether a participant takes part by its session with
  // the router alone: an occupant of the room with an accepted session and
  // no conference-control join. A standard client (MUC and Jingle) has no
  // conference control to join with; the others see it all the same.
  bool BySessionAlone(Room* r, const std::string& user) {
    if (r->cmcp.count(user) > 0 || sessions.count(user) == 0) return false;
    for (JexSharedPtr& m : r->members.v)
      if (S_(Occupant_(m)->userFullJid) == user) return true;
    return false;
  }
  // Under the lock: the roster of a room's conference (its conference-
  // control members, then the participants by their session alone),
  // leaving out one participant when skip is given.
  void Roster(Room* r, const std::string& skip, JexVector<JexRosterMember>* out) {
    std::vector<std::string> users;
    for (auto& entry : r->cmcp) users.push_back(entry.first);
    for (auto& entry : sessions)
      if (BySessionAlone(r, entry.first)) users.push_back(entry.first);
    for (const std::string& user : users) {
      if (user == skip) continue;
      JexRosterMember m;
      if (!Entry(r, user, &m)) continue;
      JexVectorRosterMemberPushBack(out, &m);
      JexRosterMemberDestruct(&m);
    }
  }

  // Tells every member of the room but one of a change of one participant
  // (joined, updated or left), then everyone their new selection.
  // known: the participant's entry when it is no longer an occupant.
  void Announce(const std::string& room, const std::string& user, int change,
                const JexRosterMember* known = nullptr) {
    std::vector<std::pair<std::string, JexCmcpServerMember*>> others;
    JexVector<JexRosterMember> one;
    JexVectorRosterMemberConstructDefault(&one, Heap_());
    {
      std::lock_guard<std::mutex> g(lock);
      Room* r = FindRoom(room, false);
      if (r == nullptr) {
        JexVectorRosterMemberDestruct(&one);
        return;
      }
      JexRosterMember m;
      if (known != nullptr) {
        JexVectorRosterMemberPushBack(&one, known);
      } else if (Entry(r, user, &m)) {
        JexVectorRosterMemberPushBack(&one, &m);
        JexRosterMemberDestruct(&m);
      }
      for (auto& entry : r->cmcp) {
        JexCmcpServerMemberAddRef(entry.second);
        others.push_back(entry);
      }
    }
    for (auto& entry : others) {
      if (entry.first != user)
        JexCmcpServerMemberNotifyRosterChange(entry.second, change == 0 ? &one : nullptr,
                                              change == 1 ? &one : nullptr,
                                              change == 2 ? &one : nullptr);
      JexVector<JexRosterMember> selected;
      JexVectorRosterMemberConstructDefault(&selected, Heap_());
      {
        std::lock_guard<std::mutex> g(lock);
        Room* r = FindRoom(room, false);
        if (r != nullptr) Roster(r, entry.first, &selected);
      }
      JexCmcpServerMemberNotifySelectedParticipants(entry.second, selected.begin,
                                                    JexVectorGetSize(&selected));
      JexVectorRosterMemberDestruct(&selected);
      JexCmcpServerMemberRelease(entry.second);
    }
    JexVectorRosterMemberDestruct(&one);
  }

  // A member has ended: it leaves its conference, and the others hear so.
  void MemberGone(Handler* handler, JexCmcpServerMember* member) {
    JexCmcpServerMember* gone = nullptr;
    {
      std::lock_guard<std::mutex> g(lock);
      Room* r = FindRoom(handler->room, false);
      if (r != nullptr) {
        auto it = r->cmcp.find(handler->user);
        if (it != r->cmcp.end() && it->second == member) {
          gone = it->second;
          r->cmcp.erase(it);
        }
      }
    }
    if (gone == nullptr) return;
    JEX_LOG_INFO(Log_(), "%s leaves the conference of %s", handler->user.c_str(),
                 handler->room.c_str());
    Announce(handler->room, handler->user, 2);
    JexCmcpServerMemberRelease(gone);
  }

  static JexCmcpServerMemberHandlerOps MakeHandlerOps() {
    JexCmcpServerMemberHandlerOps ops = {};
    ops.onTerminated = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember* m, uint32_t) {
      OfHandler(h)->host->MemberGone(OfHandler(h), m);
    };
    ops.onLeft = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember* m) {
      OfHandler(h)->host->MemberGone(OfHandler(h), m);
    };
    ops.getRoster = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                       JexVector<JexRosterMember>* roster) {
      Handler* x = OfHandler(h);
      std::lock_guard<std::mutex> g(x->host->lock);
      Room* r = x->host->FindRoom(x->room, false);
      if (r != nullptr) x->host->Roster(r, "", roster);
      return JexVectorGetSize(roster) > 0;
    };
    ops.getSelectedParticipants = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                                     JexVector<JexRosterMember>* selected) {
      Handler* x = OfHandler(h);
      std::lock_guard<std::mutex> g(x->host->lock);
      Room* r = x->host->FindRoom(x->room, false);
      if (r != nullptr) x->host->Roster(r, x->user, selected);
      return JexVectorGetSize(selected) > 0;
    };
    ops.onShow = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*, const JexSharedPtr* show,
                    const JexSharedPtr* params) -> uint32_t {
      return OfHandler(h)->host->Show(OfHandler(h), show, params, true);
    };
    ops.onHide = [](JexCmcpServerMemberHandler* h, JexCmcpServerMember*,
                    const JexSharedPtr* show) -> uint32_t {
      return OfHandler(h)->host->Show(OfHandler(h), show, nullptr, false);
    };
    return ops;
  }
  static inline const JexCmcpServerMemberHandlerOps kHandlerOps = MakeHandlerOps();

  // The payload type a participant's offer gives VP9 (0 when none), and
  // whether it offers the source (any, for a null id).
  static uint32_t Offer(JexJingleSession* session, const char* sourceId, bool* offers) {
    uint32_t vp9 = 0;
    *offers = sourceId == nullptr;
    JexSessionCapabilities caps;
    JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 0, false, Heap_());
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, Heap_());
    JexVector<JexMediaDescription> offered;
    JexVectorMediaDescriptionConstructDefault(&offered, Heap_());
    if (JexJingleSessionGetRemoteCapabilities(session, &caps)) {
      JexSessionCapabilitiesGetSources(&caps, &sources);
      for (const JexSource* s = sources.begin; s != sources.end && !*offers; ++s)
        *offers = strcmp(JexStringGetCStr(&s->id), sourceId) == 0;
      JexSessionCapabilitiesGetConnections(&caps, &offered);
      for (const JexMediaDescription* d = offered.begin; d != offered.end; ++d)
        for (const JexPayloadBinding* b = d->codecs.begin; b != d->codecs.end; ++b) {
          const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
          // "VP9", or "preVP9" as clients name the draft payload format
          // (the same descriptor as far as the router reads it).
          const char* name = codec != nullptr ? JexStringGetCStr(&codec->name) : "";
          if (vp9 == 0 && (strcasecmp(name, "VP9") == 0 || strcasecmp(name, "preVP9") == 0))
            vp9 = b->payloadType;
        }
    }
    JexVectorMediaDescriptionDestruct(&offered);
    JexVectorSourceDestruct(&sources);
    JexSessionCapabilitiesDestruct(&caps);
    return vp9;
  }

  // Under the lock: the participant other than the viewer whose session
  // offers the source, with its VP9 payload type; empty when none.
  std::string SourceOwner(const std::string& viewer, const char* sourceId, uint32_t* vp9) {
    for (auto& entry : sessions) {
      if (entry.first == viewer) continue;
      bool offers = false;
      *vp9 = Offer(entry.second, sourceId, &offers);
      if (offers) return entry.first;
    }
    *vp9 = 0;
    return std::string();
  }

  // Whether a participant (a full JID) is of the tile account.
  bool OfTileAccount(const std::string& user) const {
    const size_t n = tileAccount.size();
    return n > 0 && user.size() > n && user.compare(0, n, tileAccount) == 0 &&
           (user[n] == '_' || user[n] == '@');
  }

  // Once a session is accepted: the tile account's participants get every
  // other participant's VP9 at the tile size, and the new participant's
  // VP9 goes to them at that size.
  void ApplyTiles() {
    if (tileAccount.empty() || router == nullptr) return;
    std::vector<std::pair<std::string, std::string>> pairs;  // viewer, owner
    std::vector<uint32_t> types;
    {
      std::lock_guard<std::mutex> g(lock);
      for (auto& viewer : sessions) {
        if (!OfTileAccount(viewer.first)) continue;
        for (auto& owner : sessions) {
          if (owner.first == viewer.first) continue;
          bool offers = false;
          const uint32_t vp9 = Offer(owner.second, nullptr, &offers);
          if (vp9 == 0 || vp9 > 127) continue;
          pairs.emplace_back(viewer.first, owner.first);
          types.push_back(vp9);
        }
      }
    }
    for (size_t i = 0; i < pairs.size(); ++i) {
      fprintf(stderr, "zelka-demo-host: %s shows the video of %s as a %ux%u tile\n",
              pairs[i].first.c_str(), pairs[i].second.c_str(), tileWidth, tileHeight);
      ZelkaDemoRouterSetLayerLimit(router, pairs[i].first.c_str(), pairs[i].second.c_str(),
                                   "video", (uint8_t)types[i], tileWidth, tileHeight);
    }
  }

  // The size a participant shows a source at, for its VP9 layers: the
  // show's window size; without one (a show without a size, or a hide), the
  // tile of the tile account's participants, else 0 x 0 (every layer).
  void ShownSize(const std::string& user, const JexShowParameters* shown, uint32_t* width,
                 uint32_t* height) const {
    if ((shown->flags & JEX_SHOWPARAMETERS_WindowSize) != 0) {
      *width = (uint32_t)shown->width;
      *height = (uint32_t)shown->height;
    } else if (OfTileAccount(user)) {
      *width = tileWidth;
      *height = tileHeight;
    } else {
      *width = *height = 0;
    }
  }

  // A participant shows (or hides) another's source: the router sends the
  // participant only the VP9 spatial layers the size it shows the source at
  // takes (ShownSize). A show without a size, or a hide, lifts the limit
  // but for a tile account's participant (a hidden source is still
  // forwarded: the sender stops it when no one shows it).
  // 0 (200) once the owner is known, 1 (463) for a source no one offers.
  uint32_t Show(Handler* x, const JexSharedPtr* show, const JexSharedPtr* params, bool on) {
    JexCmcpConferenceShowContent* c = JexCmcpBodyContent<JexCmcpConferenceShowContent>(show);
    if (c == nullptr) return 1;
    const std::string sourceId = JexStringGetCStr(&c->sourceId);
    JexShowParameters shown{};
    if (on && params != nullptr && !JexSharedPtrIsNull(params))
      JexShowParametersFromProtocol(&shown, params, Heap_());
    uint32_t vp9 = 0;
    std::string owner;
    {
      std::lock_guard<std::mutex> g(lock);
      owner = SourceOwner(x->user, sourceId.c_str(), &vp9);
    }
    if (owner.empty()) {
      JEX_LOG_WARNING(Log_(), "%s shows source %s that no participant offers", x->user.c_str(),
                      sourceId.c_str());
      return 1;
    }
    uint32_t width = 0, height = 0;
    ShownSize(x->user, &shown, &width, &height);
    fprintf(stderr, "zelka-demo-host: %s %s source %s of %s at %ux%u (VP9 payload type %u)\n",
            x->user.c_str(), on ? "shows" : "hides", sourceId.c_str(), owner.c_str(), width,
            height, vp9);
    if (router != nullptr && vp9 != 0 && vp9 < 128)
      ZelkaDemoRouterSetLayerLimit(router, x->user.c_str(), owner.c_str(), "video", (uint8_t)vp9,
                                   width, height);
    // A source without layers: the sender itself makes less when every
    // receiver asks for less. The asks are kept for every source; a
    // sender's are sent once the router has told its VP8 from VP9 (the
    // forwarder asks again each second until then).
    const ZelkaDemoShowAsk ask = ZelkaDemoShowAskOf(&shown);
    const bool single = Layered(owner) == 0;
    std::lock_guard<std::mutex> g(lock);
    showLimits.Show(x->user, owner, sourceId, on ? &ask : nullptr);
    if (single) showLimits.Release(owner);
    showsChanged = true;
    changed.notify_all();
    return 0;
  }

  // The payload type a session's offer gives the codec (any letter case);
  // 0 when none.
  static uint32_t PayloadTypeOf(JexJingleSession* session, const char* name) {
    uint32_t type = 0;
    JexSessionCapabilities caps;
    JexSessionCapabilitiesConstruct(&caps, nullptr, nullptr, 0, false, Heap_());
    JexVector<JexMediaDescription> offered;
    JexVectorMediaDescriptionConstructDefault(&offered, Heap_());
    if (JexJingleSessionGetRemoteCapabilities(session, &caps)) {
      JexSessionCapabilitiesGetConnections(&caps, &offered);
      for (const JexMediaDescription* d = offered.begin; type == 0 && d != offered.end; ++d)
        for (const JexPayloadBinding* b = d->codecs.begin; type == 0 && b != d->codecs.end; ++b) {
          const JexMediaCodec* codec = JexMediaCodecGet(&b->codec);
          if (codec != nullptr && strcasecmp(JexStringGetCStr(&codec->name), name) == 0)
            type = b->payloadType;
        }
    }
    JexVectorMediaDescriptionDestruct(&offered);
    JexSessionCapabilitiesDestruct(&caps);
    return type;
  }

  // Whether a sender's video has layers for the router to choose from: 1
  // when the router saw it as VP9, 0 as another codec (or the sender offers
  // no VP9), -1 when that is not known yet (no video packet of it yet).
  int Layered(const std::string& owner) {
    JexJingleSession* session = nullptr;
    {
      std::lock_guard<std::mutex> g(lock);
      auto known = layered.find(owner);
      if (known != layered.end()) return known->second ? 1 : 0;
      auto it = sessions.find(owner);
      if (it == sessions.end()) return -1;
      session = it->second;
      JexJingleSessionAddRef(session);
    }
    const uint32_t vp9 = PayloadTypeOf(session, "VP9");
    const uint32_t pre = PayloadTypeOf(session, "preVP9");
    const uint32_t vp8 = PayloadTypeOf(session, "VP8");
    JexJingleSessionRelease(session);
    int verdict = -1;
    if (vp9 == 0 && pre == 0) {
      verdict = 0;
    } else if (router != nullptr) {
      std::vector<ZelkaDemoRouterStreamReport> reports(64);
      uint32_t n = ZelkaDemoRouterGetStreamReports(router, reports.data(), (uint32_t)reports.size());
      if (n > reports.size()) {
        reports.resize(n + 16);
        n = ZelkaDemoRouterGetStreamReports(router, reports.data(), (uint32_t)reports.size());
      }
      if (n > reports.size()) n = (uint32_t)reports.size();
      for (uint32_t i = 0; i < n && verdict != 1; ++i) {
        const ZelkaDemoRouterStreamReport& r = reports[i];
        if (owner != r.legId || strcmp(r.content, "video") != 0 || r.packets == 0) continue;
        if (r.payloadType == vp9 || r.payloadType == pre) verdict = 1;
        else if (vp8 != 0 && r.payloadType == vp8)
          verdict = 0;
      }
    }
    if (verdict >= 0) {
      std::lock_guard<std::mutex> g(lock);
      if (sessions.count(owner) > 0) layered[owner] = verdict == 1;
    }
    return verdict;
  }

  void Trace(bool request, const char* peer, const JexSharedPtr* h) {
    JexString xml;
    JexStringConstructDefault(&xml, JexMemoryGetAllocator());
    const char* ns = JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd";
    const bool ok =
        request ? JexCmcpCommandsWriteElementInNamespace(h, "commands", nullptr, ns, 1, &xml)
                : JexCmcpRepliesWriteElementInNamespace(h, "replies", nullptr, ns, 1, &xml);
    if (ok) {
      std::lock_guard<std::mutex> g(transcriptLock);
      const char* element = request ? "request" : "response";
      transcript << "  <!-- " << (request ? "from " : "to ") << peer << " -->\n  <" << element
                 << " transactionId=\"" << ++transcriptCount << "\">" << JexStringGetCStr(&xml)
                 << "</" << element << ">\n";
      transcript.flush();
    }
    JexStringDestruct(&xml);
  }

  // The stack's conference-control exchange with the transcript around
  // it: the commands a peer sent, then the replies the service made.
  static bool Traced(void* context, const char* peerJid, const char* localJid,
                     const JexSharedPtr* commands, JexSharedPtr* replies) {
    ZelkaDemoHost* h = static_cast<ZelkaDemoHost*>(context);
    if (commands != nullptr && commands->object != nullptr) h->Trace(true, peerJid, commands);
    const bool answered = h->cmcpProcess(h->cmcpExchange, peerJid, localJid, commands, replies);
    if (answered && replies != nullptr && replies->object != nullptr)
      h->Trace(false, peerJid, replies);
    return answered;
  }

  // A conferenceJoin: taken only from an occupant of the room whose
  // conference it names; accepted at once.
  static uint32_t OnJoin(JexCmcpJoinListener* l, JexCmcpServerMember* member,
                         const char* conferenceId, JexCmcpServerMemberHandler** handler) {
    ZelkaDemoHost* h = reinterpret_cast<JoinBinding*>(l)->self;
    JexCmcpConnection* from = member->dialog.connection;
    const std::string user = from != nullptr ? S_(from->ops->getPeerUri(from)) : std::string();
    std::string room;
    JexCmcpServerMember* replaced = nullptr;
    {
      std::lock_guard<std::mutex> g(h->lock);
      for (auto& entry : h->byJid) {
        Room* r = entry.second;
        if (r->conference.empty() || r->conference != S_(conferenceId)) continue;
        for (JexSharedPtr& m : r->members.v)
          if (S_(Occupant_(m)->userFullJid) == user) room = r->jid;
      }
      if (room.empty()) {
        ++h->stats.joinsRefused;
      } else {
        Room* r = h->FindRoom(room, false);
        auto it = r->cmcp.find(user);
        if (it != r->cmcp.end()) replaced = it->second;
        JexCmcpServerMemberAddRef(member);
        r->cmcp[user] = member;
        ++h->stats.joins;
      }
    }
    if (room.empty()) {
      JEX_LOG_WARNING(Log_(), "Conference join of %s to %s refused: not an occupant of its room",
                      user.c_str(), S_(conferenceId).c_str());
      return 5;  // 403
    }
    if (replaced != nullptr) {
      JexCmcpServerMemberTerminate(replaced);
      JexCmcpServerMemberRelease(replaced);
    }
    Handler* x = new Handler;
    x->base.ops = &kHandlerOps;
    JexRefCountConstruct(&x->base.ref, [](JexRefCount* ref) {
      delete reinterpret_cast<Handler*>(reinterpret_cast<char*>(ref) -
                                        offsetof(JexCmcpServerMemberHandler, ref));
    });
    x->host = h;
    x->user = user;
    x->room = room;
    *handler = &x->base;
    JEX_LOG_INFO(Log_(), "%s joins the conference of %s", user.c_str(), room.c_str());
    JexCmcpServerMemberAccept(member);
    h->Announce(room, user, 0);
    return 0;
  }
  static inline const JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};

  // -- Jingle sessions with the router ----------------------------------------------------

  // Under the lock: whether the JID is an occupant of a room with an open
  // conference.
  bool InConference(const std::string& user) {
    for (auto& entry : byJid) {
      if (entry.second->conference.empty()) continue;
      for (JexSharedPtr& m : entry.second->members.v)
        if (S_(Occupant_(m)->userFullJid) == user) return true;
    }
    return false;
  }

  // Drops a participant's session (terminated unless it has ended) and leg,
  // and the contents that carried its streams to the others; with retime,
  // the others' packet times follow their receivers without it.
  void CloseLeg(const std::string& user, bool terminate, bool retime = true) {
    JexJingleSession* old = nullptr;
    RemoveSender(user);
    bool timed = false;
    {
      std::lock_guard<std::mutex> g(lock);
      auto timing = timings.find(user);
      if (timing != timings.end()) {
        timed = timing->second.bound != 0;
        FreeTiming(&timing->second);
        timings.erase(timing);
      }
      auto it = sessions.find(user);
      if (it != sessions.end()) {
        old = it->second;
        sessions.erase(it);
        --stats.sessions;
      }
      legOffers.erase(user);
      auto st = standard.find(user);
      if (st != standard.end()) {
        FreeStandardLeg(st->second);
        standard.erase(st);
      }
      showLimits.Forget(user);
      layered.erase(user);
      showsChanged = true;
      changed.notify_all();
    }
    if (router != nullptr) ZelkaDemoRouterRemoveLeg(router, user.c_str());
    if (timed && retime) Retime();
    if (old == nullptr) return;
    if (terminate) JexJingleSessionTerminate_(old);
    JexJingleSessionStop(old);
    JexJingleSessionRelease(old);
  }

  // The answer to the offer: every content gets its router transport; the
  // capabilities to accept with are built into local. A code of the
  // incoming-session callback: 0 answered, 3 an offer that cannot be used,
  // 5 the router could not open a transport.
  int32_t Answer(const std::string& user, const JexSessionCapabilities* remote, bool standardStack,
                 JexSessionCapabilities* local, uint32_t packetTime, bool videoFec) {
    // Every other sender's sources, named to this participant in its answer
    // (a standard stack's come on contents of their own).
    JexVector<JexSource> others;
    JexVectorSourceConstructDefault(&others, Heap_());
    if (!standardStack) {
      std::lock_guard<std::mutex> g(lock);
      for (auto& entry : sessions)
        if (entry.first != user) AppendRemoteSources_(entry.second, &others);
    }
    const int32_t result =
        ZelkaDemoJingleAnswerSession(router, user.c_str(), remote, &others, &udp.plugIn, Heap_(),
                                     local, answerWrongFingerprint, packetTime, videoFec);
    JexVectorSourceDestruct(&others);
    return result;
  }

  static int32_t Incoming(void* context, JexJingleSession* session, bool) {
    ZelkaDemoHost* h = static_cast<ZelkaDemoHost*>(context);
    JexString peer;
    JexStringConstructDefault(&peer, Heap_());
    const bool known = JexJingleSessionGetPeer(session, &peer);
    const std::string user = JexStringGetCStr(&peer);
    JexStringDestruct(&peer);
    int32_t result = 0;
    {
      std::lock_guard<std::mutex> g(h->lock);
      if (!known || h->router == nullptr || !h->InConference(user)) result = 1;
      if (result != 0) ++h->stats.sessionsRefused;
    }
    if (result != 0) {
      JEX_LOG_WARNING(Log_(), "Session from %s refused: not in a conference", user.c_str());
      return result;
    }
    // A participant's new session replaces its old one; its leg is this
    // offer's from now on.
    std::lock_guard<std::mutex> legs(h->legLock);
    h->CloseLeg(user, true, false);
    {
      std::lock_guard<std::mutex> g(h->lock);
      h->legOffers[user] = session;
    }
    JexSessionCapabilities remote, local;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap_());
    const bool read = JexJingleSessionGetRemoteCapabilities(session, &remote);
    const bool standardStack = read && ZelkaDemoJingleIsStandardOffer(&remote);
    // Asked for the packet time every other participant takes; its own
    // bound counts for the others from now on. A standard stack's video
    // is answered with FEC only while no client of the library receives
    // it: one that joined a conference of the participant's room (only the
    // library joins over CMCP) or holds a session here; one that comes
    // later cannot change the stack's answer, and the router leaves the
    // FEC out of its leg.
    uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME;
    size_t libraryOthers = 0;
    {
      std::lock_guard<std::mutex> g(h->lock);
      Timing& t = h->timings[user];
      FreeTiming(&t);
      t = Timing();
      t.bound = read ? ZelkaDemoJingleMaxPacketTime(&remote) : 0;
      t.standard = standardStack;
      packetTime = t.asked = h->PacketTimeFor(user);
      std::set<std::string> library;
      for (auto& entry : h->timings)
        if (entry.first != user && !entry.second.standard) library.insert(entry.first);
      for (auto& entry : h->byJid) {
        bool member = false;
        for (JexSharedPtr& m : entry.second->members.v)
          member = member || S_(Occupant_(m)->userFullJid) == user;
        if (!member) continue;
        for (auto& joined : entry.second->cmcp)
          if (joined.first != user) library.insert(joined.first);
      }
      libraryOthers = library.size();
    }
    const bool videoFec = ZelkaDemoJingleVideoFec(standardStack, libraryOthers);
    if (standardStack)
      fprintf(stderr, "zelka-demo-host: answers %s's video %s RED and ulpfec: %zu client(s) of the "
              "library receive it\n", user.c_str(), videoFec ? "with" : "without", libraryOthers);
    result = read ? h->Answer(user, &remote, standardStack, &local, packetTime, videoFec) : 3;
    if (result == 0 && !standardStack) {
      JexSessionCapabilities* kept = new JexSessionCapabilities;
      if (JexSessionCapabilitiesConstructCopy(kept, &local) == nullptr) {
        delete kept;
        kept = nullptr;
      }
      std::lock_guard<std::mutex> g(h->lock);
      auto t = h->timings.find(user);
      if (t != h->timings.end() && t->second.answer == nullptr) {
        t->second.answer = kept;
        kept = nullptr;
      }
      if (kept != nullptr) {
        JexSessionCapabilitiesDestruct(kept);
        delete kept;
      }
    }
    if (result == 0 && standardStack) {
      ZelkaDemoRouterSetPerSender(h->router, user.c_str(), true);
      StandardLeg* leg = new StandardLeg;
      JexSessionCapabilitiesConstructCopy(&leg->local, &local);
      for (const std::string& name : ZelkaDemoJingleContentNames(&remote))
        if (!name.empty()) leg->waiting.insert(name);
      JEX_LOG_INFO(Log_(), "%s offers as a standard stack: each sender on contents of its own",
                   user.c_str());
      std::lock_guard<std::mutex> g(h->lock);
      StandardLeg*& slot = h->standard[user];
      if (slot != nullptr) FreeStandardLeg(slot);  // one the participant's last offer left
      slot = leg;
    }
    JexSessionCapabilitiesDestruct(&remote);
    if (result == 0) {
      JexJingleSessionSetLocalCapabilities(session, &local);
      JexSessionCapabilitiesDestruct(&local);
      JexJingleSessionSetListener(session, &h->sessionBinding.base);
      JexJingleSessionAddRef(session);
      std::lock_guard<std::mutex> g(h->lock);
      h->toAccept.push_back(session);
      h->changed.notify_all();
      return 0;
    }
    if (h->router != nullptr) ZelkaDemoRouterRemoveLeg(h->router, user.c_str());
    std::lock_guard<std::mutex> g(h->lock);
    h->legOffers.erase(user);
    auto t = h->timings.find(user);
    if (t != h->timings.end()) {
      FreeTiming(&t->second);
      h->timings.erase(t);
    }
    ++h->stats.sessionsRefused;
    return result;
  }

  static void ShowEverySource(JexJingleSession* session, const std::string& user) {
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, Heap_());
    AppendRemoteSources_(session, &sources);
    for (const JexSource* s = sources.begin; s != sources.end; ++s) {
      if (!JexJingleSessionShowSource(session, &s->id, nullptr))
        JEX_LOG_WARNING(Log_(), "Source %s of %s not shown", JexStringGetCStr(&s->id),
                        user.c_str());
      else
        JEX_LOG_INFO(Log_(), "Source %s of %s shown", JexStringGetCStr(&s->id), user.c_str());
    }
    JexVectorSourceDestruct(&sources);
  }

  // On the acceptor thread: a leg whose transport failed ends with its
  // session, unless the session has gone since (the participant's newer
  // offer holds the leg of its name now, or it left).
  void EndFailed(const Failure& f) {
    std::lock_guard<std::mutex> legs(legLock);
    bool same = false;
    {
      std::lock_guard<std::mutex> g(lock);
      auto it = sessions.find(f.leg);
      same = it != sessions.end() && it->second == f.session;
    }
    if (!same) {
      JEX_LOG_INFO(Log_(), "The failed transport of %s was its ended session's: nothing more ends",
                   f.leg.c_str());
      return;
    }
    CloseLeg(f.leg, true);
  }

  // The acceptor thread: accepts taken sessions in order, and ends those
  // whose transports failed.
  void Accepting() {
    std::unique_lock<std::mutex> g(lock);
    for (;;) {
      changed.wait(g, [&] {
        return stopping || !failures.empty() || toAccept.size() >= acceptTogether;
      });
      if (stopping) return;
      if (!failures.empty()) {
        const Failure f = failures.front();
        failures.pop_front();
        g.unlock();
        EndFailed(f);
        g.lock();
        continue;
      }
      acceptTogether = 1;
      JexJingleSession* session = toAccept.front();
      toAccept.pop_front();
      g.unlock();
      JexString peer;
      JexStringConstructDefault(&peer, Heap_());
      JexJingleSessionGetPeer(session, &peer);
      const std::string user = JexStringGetCStr(&peer);
      JexStringDestruct(&peer);
      const bool accepted = JexJingleSessionAccept(session);
      g.lock();
      if (accepted) {
        // A session of the participant's recorded here is an older one:
        // its accept was on its way while this one's offer came, so the
        // offer's replacement found nothing to end. This one replaces it
        // now (its leg and timing are this offer's already).
        JexJingleSession* older = nullptr;
        auto it = sessions.find(user);
        if (it != sessions.end()) {
          older = it->second;
          --stats.sessions;
        }
        sessions[user] = session;
        ++stats.sessions;
        ++stats.sessionsAccepted;
        JEX_LOG_INFO(Log_(), "Session with %s accepted", user.c_str());
        g.unlock();
        if (older != nullptr) {
          JEX_LOG_INFO(Log_(), "Older session with %s ended: this one replaces it", user.c_str());
          JexJingleSessionTerminate_(older);
          JexJingleSessionStop(older);
          JexJingleSessionRelease(older);
        }
        // The router forwards every stream to everyone (and dumps it), so
        // every source the participant offers is shown at once: a client
        // sends a source only while it is shown.
        ShowEverySource(session, user);
        ApplyTiles();
        AddSenders(user);
        Retime();
        g.lock();
        // The conference hears of the participant's sources: an update of
        // a conference-control member, a new participant of one that takes
        // part by its session alone.
        std::string room;
        int change = 1;
        for (auto& entry : byJid) {
          if (entry.second->cmcp.count(user) > 0) room = entry.first;
          if (BySessionAlone(entry.second, user)) {
            room = entry.first;
            change = 0;
          }
        }
        if (!room.empty()) {
          if (change == 0)
            JEX_LOG_INFO(Log_(), "%s takes part in the conference of %s by its session alone",
                         user.c_str(), room.c_str());
          g.unlock();
          Announce(room, user, change);
          g.lock();
        }
        continue;
      }
      ++stats.sessionsRefused;
      g.unlock();
      JEX_LOG_WARNING(Log_(), "Session with %s ended before its accept", user.c_str());
      {
        // Its leg goes unless a newer offer of the participant's has made
        // the leg its own since (the participant ended this one and
        // offered again before the accept). With the leg go the offer's
        // packet time, which the others are asked for no longer, and its
        // standard-stack record; an older session of the participant's
        // accepted meanwhile lost its leg to this offer and ends too.
        std::lock_guard<std::mutex> legs(legLock);
        bool own = false, newer = false;
        {
          std::lock_guard<std::mutex> l(lock);
          auto it = legOffers.find(user);
          own = it != legOffers.end() && it->second == session;
          newer = it != legOffers.end() && !own;
        }
        if (newer)
          JEX_LOG_INFO(Log_(), "The leg of %s stays: a newer session of its own holds it",
                       user.c_str());
        if (own) CloseLeg(user, true);
      }
      JexJingleSessionStop(session);
      JexJingleSessionRelease(session);
      g.lock();
    }
  }

  // The forwarder thread: asks the senders of sources without layers for
  // what their receivers show them at, when that changes (paced per source
  // by the show limits, whose held-back changes it sends when due).
  void Forwarding() {
    std::unique_lock<std::mutex> g(lock);
    int64_t next = INT64_MAX;
    for (;;) {
      auto ready = [&] { return stopping || showsChanged; };
      if (next == INT64_MAX)
        changed.wait(g, ready);
      else
        changed.wait_until(g, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)),
                           ready);
      if (stopping) return;
      showsChanged = false;
      const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
      std::vector<ZelkaDemoShowForward> due = showLimits.Due(now, &next);
      std::vector<std::string> unknown;  // senders held whose codec is not known yet
      for (const std::string& owner : showLimits.Held())
        if (layered.count(owner) == 0) unknown.push_back(owner);
      std::vector<JexJingleSession*> to;
      for (const ZelkaDemoShowForward& f : due) {
        auto it = sessions.find(f.owner);
        JexJingleSession* session = it != sessions.end() ? it->second : nullptr;
        if (session != nullptr) JexJingleSessionAddRef(session);
        to.push_back(session);
      }
      g.unlock();
      for (size_t i = 0; i < due.size(); ++i) {
        if (to[i] != nullptr) AskSender(to[i], due[i]);
        if (to[i] != nullptr) JexJingleSessionRelease(to[i]);
      }
      std::vector<int> verdicts;
      for (const std::string& owner : unknown) verdicts.push_back(Layered(owner));
      g.lock();
      bool again = false;
      for (size_t i = 0; i < unknown.size(); ++i) {
        if (verdicts[i] == 0) {
          showLimits.Release(unknown[i]);
          showsChanged = true;
        } else if (verdicts[i] < 0) {
          again = true;
        }
      }
      if (again && now + 1000000000 < next) next = now + 1000000000;
    }
  }

  // Shows the sender its source again with the size (and frame rate) its
  // receivers take; without a size, as it was first shown.
  static void AskSender(JexJingleSession* session, const ZelkaDemoShowForward& f) {
    JexShowParameters params{};
    if (f.pixelRate > 0 && f.windowWidth > 0 && f.windowHeight > 0) {
      // The window with the pixel rate: the sender chooses fewer frames or
      // a smaller size.
      params.flags |= JEX_SHOWPARAMETERS_WindowSize | JEX_SHOWPARAMETERS_PixelRate;
      params.width = f.windowWidth;
      params.height = f.windowHeight;
      params.pixelRate = f.pixelRate;
    } else if (f.width > 0 && f.height > 0) {
      params.flags |= JEX_SHOWPARAMETERS_WindowSize;
      params.width = f.width;
      params.height = f.height;
    }
    if (f.frameRate > 0) {
      params.flags |= JEX_SHOWPARAMETERS_FrameRate;
      params.frameRate = f.frameRate;
    }
    JexString id;
    if (JexStringConstructCStr(&id, f.source.c_str(), Heap_()) == nullptr) return;
    const bool sent =
        JexJingleSessionShowSource(session, &id, params.flags != 0 ? &params : nullptr);
    JexStringDestruct(&id);
    fprintf(stderr, "zelka-demo-host: %s source %s of %s at %ux%u, %u fps, %u pixels/s (%s)%s\n",
            f.limited ? "asks for" : "lifts the limit of", f.source.c_str(), f.owner.c_str(),
            f.width, f.height, f.frameRate, f.pixelRate,
            f.limited ? "what most of its receivers show" : "shown at any size",
            sent ? "" : ": not sent");
  }

  // The full JID of a session's participant; empty when it cannot be read.
  static std::string PeerOf(JexJingleSession* session) {
    JexString peer;
    JexStringConstructDefault(&peer, Heap_());
    JexJingleSessionGetPeer(session, &peer);
    std::string user = JexStringGetCStr(&peer);
    JexStringDestruct(&peer);
    return user;
  }

  static void SessionTerminated(JexJingleSessionListener* l, JexJingleSession* session,
                                JexSessionDialogEndReason reason) {
    ZelkaDemoHost* h = reinterpret_cast<SessionBinding*>(l)->self;
    const std::string user = PeerOf(session);
    JEX_LOG_INFO(Log_(), "Session with %s ended (%s)", user.c_str(),
                 JexSessionDialogEndReasonGetName(reason));
    bool ours = false;
    {
      std::lock_guard<std::mutex> g(h->lock);
      auto it = h->sessions.find(user);
      ours = it != h->sessions.end() && it->second == session;
    }
    if (!ours) return;
    // The leg goes now; the session's own reference is dropped with the
    // next session of the participant, its leave or the host's end. It
    // receives nothing more: the others' packet times no longer wait on it.
    if (h->router != nullptr) ZelkaDemoRouterRemoveLeg(h->router, user.c_str());
    bool timed = false;
    {
      std::lock_guard<std::mutex> g(h->lock);
      auto t = h->timings.find(user);
      if (t != h->timings.end()) {
        timed = t->second.bound != 0;
        FreeTiming(&t->second);
        h->timings.erase(t);
      }
    }
    if (timed) h->Retime();
  }

  // A participant's transport-info: an ICE restart (a lost path) restarts
  // the router's transports of its leg too, their new credentials going
  // back in a transport-info of the host's; trickled candidates join the
  // generation they name. One the host cannot take is refused.
  static bool SessionTransportInfo(JexJingleSessionListener* l, JexJingleSession* session,
                                   const JexVector<JexMediaDescription>* transports) {
    return reinterpret_cast<SessionBinding*>(l)->self->TakeTransports(session, transports, false);
  }
  // A participant's transport-replace (XEP-0166): a new ICE-UDP transport
  // of each content it names, taken as the restart it is and answered with
  // a transport-accept of the router's new transports; one whose every
  // content is not a restart the router can take is answered with a
  // transport-reject, the transports in use staying.
  static bool SessionTransportReplace(JexJingleSessionListener* l, JexJingleSession* session,
                                      const JexVector<JexMediaDescription>* transports) {
    return reinterpret_cast<SessionBinding*>(l)->self->TakeTransports(session, transports, true);
  }
  bool TakeTransports(JexJingleSession* session, const JexVector<JexMediaDescription>* transports,
                      bool replace) {
    const std::string user = PeerOf(session);
    uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME;
    {
      std::lock_guard<std::mutex> g(lock);
      auto it = sessions.find(user);
      if (it == sessions.end() || it->second != session || router == nullptr) {
        if (replace) JexJingleSessionSendTransportReject(session, transports);
        return true;
      }
      auto t = timings.find(user);
      if (t != timings.end()) packetTime = t->second.asked;
    }
    JexSessionCapabilities remote;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap_());
    JexVector<JexMediaDescription> answers;
    JexVectorMediaDescriptionConstructDefault(&answers, Heap_());
    bool ok = JexJingleSessionGetRemoteCapabilities(session, &remote) &&
              ZelkaDemoJingleRestartTransports(router, user.c_str(), &remote, transports,
                                               &udp.plugIn, Heap_(), &answers, packetTime);
    bool taken = ok;
    if (replace) {
      // Every content replaced, or none: the answer is one action.
      ok = ok && JexVectorGetSize(&answers) == JexVectorGetSize(transports);
      ok = ok ? JexJingleSessionSendTransportAccept(session, &answers)
              : (JexJingleSessionSendTransportReject(session, transports), false);
      taken = true;
    } else if (!JexVectorIsEmpty(&answers)) {
      ok = JexJingleSessionSendTransportInfo(session, &answers) && ok;
    }
    if (!JexVectorIsEmpty(&answers) || !ok)
      JEX_LOG_INFO(Log_(), "ICE restart of %s%s: %zu transports %s", user.c_str(),
                   replace ? " (transport-replace)" : "", (size_t)JexVectorGetSize(&answers),
                   ok ? "restarted" : replace ? "rejected" : "not all restarted");
    JexVectorMediaDescriptionDestruct(&answers);
    JexSessionCapabilitiesDestruct(&remote);
    return taken;
  }

  // -- Senders on contents of their own (standard participants) ---------------------------

  // A participant's session is accepted: it gets a content pair per other
  // sender when of a standard stack, and each standard participant gets
  // one for it.
  void AddSenders(const std::string& user) {
    std::vector<std::pair<std::string, std::string>> pairs;  // receiver, sender
    {
      std::lock_guard<std::mutex> g(lock);
      if (sessions.count(user) == 0) return;
      auto ready = [&](const std::string& who) {
        auto leg = standard.find(who);
        return leg != standard.end() && leg->second->waiting.empty();
      };
      for (auto& entry : sessions) {
        if (entry.first == user) continue;
        if (ready(user)) pairs.emplace_back(user, entry.first);
        if (ready(entry.first)) pairs.emplace_back(entry.first, user);
      }
    }
    for (auto& p : pairs) AddSenderTo(p.first, p.second);
  }

  // Adds a content per kind of the sender's streams to the receiver's
  // session (content-add; the receiver's content-accept sets the router's
  // side, SessionUpdateAnswered).
  void AddSenderTo(const std::string& receiver, const std::string& sender) {
    JexJingleSession* rs = nullptr;
    JexJingleSession* ss = nullptr;
    uint32_t first = 0;
    uint32_t packetTime = ZELKA_DEMO_JINGLE_PACKET_TIME;  // what the sender's audio comes in
    {
      std::lock_guard<std::mutex> g(lock);
      auto leg = standard.find(receiver);
      auto r = sessions.find(receiver), s = sessions.find(sender);
      if (leg == standard.end() || r == sessions.end() || s == sessions.end() ||
          leg->second->senders.count(sender) > 0 ||
          leg->second->nextId + 2 > ZELKA_DEMO_JINGLE_ADDED_LAST)
        return;
      rs = r->second;
      ss = s->second;
      JexJingleSessionAddRef(rs);
      JexJingleSessionAddRef(ss);
      first = leg->second->nextId;
      leg->second->nextId += 2;
      auto t = timings.find(sender);
      if (t != timings.end()) packetTime = t->second.asked;
      leg->second->senders[sender] = Added();  // taken while the contents are made
    }
    JexSessionCapabilities theirs, senders;
    JexSessionCapabilitiesConstruct(&theirs, nullptr, nullptr, 0, false, Heap_());
    JexSessionCapabilitiesConstruct(&senders, nullptr, nullptr, 0, false, Heap_());
    JexVector<JexMediaDescription> contents;
    JexVectorMediaDescriptionConstructDefault(&contents, Heap_());
    JexVector<JexSource> sources;
    JexVectorSourceConstructDefault(&sources, Heap_());
    Added added;
    bool ok = JexJingleSessionGetRemoteCapabilities(rs, &theirs) &&
              JexJingleSessionGetRemoteCapabilities(ss, &senders);
    const int32_t kinds[] = {JEX_MEDIADESCRIPTION_KIND_Audio, JEX_MEDIADESCRIPTION_KIND_Video};
    for (size_t k = 0; ok && k < 2; ++k) {
      JexMediaDescription content;
      char name[64];
      const int made = ZelkaDemoJingleSenderContent(router, receiver.c_str(), &theirs,
                                                    sender.c_str(), &senders, kinds[k],
                                                    first + (uint32_t)k, &udp.plugIn, Heap_(),
                                                    &content, &sources, name, sizeof name,
                                                    packetTime);
      if (made < 0) ok = false;
      if (made != 1) continue;
      ok = JexVectorMediaDescriptionPushBack(&contents, &content);
      JexMediaDescriptionDestruct(&content);
      added.ids.push_back(first + (uint32_t)k);
      added.names.push_back(name);
    }
    JexSessionCapabilities wanted;
    bool send = false;
    {
      std::lock_guard<std::mutex> g(lock);
      auto leg = standard.find(receiver);
      auto r = sessions.find(receiver);
      const bool live = leg != standard.end() && r != sessions.end() && r->second == rs &&
                        leg->second->senders.count(sender) > 0;
      if (live && ok && !added.ids.empty()) {
        JexSessionCapabilitiesAddConnections(&leg->second->local, &contents);
        JexSessionCapabilitiesAddSources(&leg->second->local, &sources);
        leg->second->senders[sender] = added;
        send = JexSessionCapabilitiesConstructCopy(&wanted, &leg->second->local) != nullptr;
      } else if (live) {
        leg->second->senders.erase(sender);
      }
    }
    if (send) {
      JEX_LOG_INFO(Log_(), "%s gets the streams of %s on %zu contents of its own",
                   receiver.c_str(), sender.c_str(), added.ids.size());
      JexJingleSessionSetLocalCapabilities(rs, &wanted);
      JexSessionCapabilitiesDestruct(&wanted);
    } else {
      for (const std::string& name : added.names)
        ZelkaDemoRouterRemoveTransport(router, receiver.c_str(), name.c_str());
    }
    JexVectorSourceDestruct(&sources);
    JexVectorMediaDescriptionDestruct(&contents);
    JexSessionCapabilitiesDestruct(&senders);
    JexSessionCapabilitiesDestruct(&theirs);
    JexJingleSessionRelease(ss);
    JexJingleSessionRelease(rs);
  }

  // A sender leaves: the contents that carried it to standard participants
  // go (content-remove), with their router transports.
  void RemoveSender(const std::string& sender) {
    struct Removal {
      std::string receiver;
      JexJingleSession* session;
      JexSessionCapabilities wanted;
      std::vector<std::string> names;
    };
    std::vector<Removal*> removals;
    {
      std::lock_guard<std::mutex> g(lock);
      for (auto& entry : standard) {
        auto it = entry.second->senders.find(sender);
        auto r = sessions.find(entry.first);
        if (it == entry.second->senders.end() || entry.first == sender) continue;
        const Added added = it->second;
        entry.second->senders.erase(it);
        JexVector<JexMediaDescription> connections;
        JexVectorMediaDescriptionConstructDefault(&connections, Heap_());
        JexVector<JexSource> sources;
        JexVectorSourceConstructDefault(&sources, Heap_());
        JexVector<JexMediaDescription> all;
        JexVectorMediaDescriptionConstructDefault(&all, Heap_());
        JexSessionCapabilitiesGetConnections(&entry.second->local, &all);
        for (const JexMediaDescription* d = all.begin; d != all.end; ++d)
          for (uint32_t id : added.ids)
            if (d->connectionId == id) JexVectorMediaDescriptionPushBack(&connections, d);
        JexVector<JexSource> every;
        JexVectorSourceConstructDefault(&every, Heap_());
        JexSessionCapabilitiesGetSources(&entry.second->local, &every);
        for (const JexSource* s = every.begin; s != every.end; ++s) {
          bool carried = false;
          for (const JexSourceStream* t = s->streams.begin; t != s->streams.end; ++t)
            for (uint32_t id : added.ids) carried = carried || (t->hasConnId && t->connId == id);
          if (carried) JexVectorSourcePushBack(&sources, s);
        }
        JexSessionCapabilities gone;
        JexSessionCapabilitiesConstruct(&gone, &sources, &connections, 0, false, Heap_());
        JexSessionCapabilitiesRemove(&entry.second->local, &gone, Heap_());
        JexSessionCapabilitiesDestruct(&gone);
        JexVectorSourceDestruct(&every);
        JexVectorMediaDescriptionDestruct(&all);
        JexVectorSourceDestruct(&sources);
        JexVectorMediaDescriptionDestruct(&connections);
        Removal* x = new Removal{entry.first, nullptr, {}, added.names};
        if (r != sessions.end() &&
            JexSessionCapabilitiesConstructCopy(&x->wanted, &entry.second->local) != nullptr) {
          x->session = r->second;
          JexJingleSessionAddRef(x->session);
        }
        removals.push_back(x);
      }
    }
    for (Removal* x : removals) {
      for (const std::string& name : x->names)
        ZelkaDemoRouterRemoveTransport(router, x->receiver.c_str(), name.c_str());
      if (x->session != nullptr) {
        JEX_LOG_INFO(Log_(), "%s no longer gets the streams of %s", x->receiver.c_str(),
                     sender.c_str());
        JexJingleSessionSetLocalCapabilities(x->session, &x->wanted);
        JexSessionCapabilitiesDestruct(&x->wanted);
        JexJingleSessionRelease(x->session);
      }
      delete x;
    }
  }

  // A standard participant answered a content update: the contents it
  // accepted get its transports on the router; those it rejected go.
  static void SessionUpdateAnswered(JexJingleSessionListener* l, JexJingleSession* session,
                                    bool accepted) {
    ZelkaDemoHost* h = reinterpret_cast<SessionBinding*>(l)->self;
    const std::string user = PeerOf(session);
    std::vector<std::pair<std::string, Added>> pending;
    {
      std::lock_guard<std::mutex> g(h->lock);
      auto leg = h->standard.find(user);
      auto r = h->sessions.find(user);
      if (leg == h->standard.end() || r == h->sessions.end() || r->second != session ||
          h->router == nullptr)
        return;
      for (auto& entry : leg->second->senders)
        if (!entry.second.answered && !entry.second.ids.empty()) pending.push_back(entry);
    }
    if (pending.empty()) return;
    JexSessionCapabilities remote;
    JexSessionCapabilitiesConstruct(&remote, nullptr, nullptr, 0, false, Heap_());
    JexVector<JexMediaDescription> theirs;
    JexVectorMediaDescriptionConstructDefault(&theirs, Heap_());
    if (accepted && JexJingleSessionGetRemoteCapabilities(session, &remote))
      JexSessionCapabilitiesGetConnections(&remote, &theirs);
    for (auto& p : pending) {
      size_t set = 0;
      for (size_t i = 0; i < p.second.ids.size(); ++i)
        for (const JexMediaDescription* d = theirs.begin; d != theirs.end; ++d) {
          ZelkaDemoRouterTransport transport;
          if (d->connectionId != p.second.ids[i] || !ZelkaDemoJingleReadOffer(d, &transport)) continue;
          if (ZelkaDemoRouterSetRemote(h->router, user.c_str(), p.second.names[i].c_str(), &transport))
            ++set;
          else
            JEX_LOG_WARNING(Log_(), "Content %u of %s not set on the router",
                            (unsigned)p.second.ids[i], user.c_str());
        }
      if (set == 0 && !accepted)
        JEX_LOG_WARNING(Log_(), "%s rejected the contents for the streams of %s", user.c_str(),
                        p.first.c_str());
      if (set == 0) continue;
      std::lock_guard<std::mutex> g(h->lock);
      auto leg = h->standard.find(user);
      if (leg == h->standard.end()) continue;
      auto it = leg->second->senders.find(p.first);
      if (it != leg->second->senders.end()) it->second.answered = true;
      JEX_LOG_INFO(Log_(), "%s takes the streams of %s on %zu contents", user.c_str(),
                   p.first.c_str(), set);
    }
    JexVectorMediaDescriptionDestruct(&theirs);
    JexSessionCapabilitiesDestruct(&remote);
  }

  static JexJingleSessionListenerOps MakeSessionOps() {
    JexJingleSessionListenerOps ops = {};
    ops.terminated = &SessionTerminated;
    ops.transportInfo = &SessionTransportInfo;
    ops.transportReplace = &SessionTransportReplace;
    ops.updateAnswered = &SessionUpdateAnswered;
    return ops;
  }
  static inline const JexJingleSessionListenerOps kSessionOps = MakeSessionOps();

  static JexXmppRoomServiceListenerOps MakeOps() {
    JexXmppRoomServiceListenerOps ops = {};
    ops.joinRequest = &JoinRequest;
    ops.leave = &Leave;
    ops.getOccupants = &GetOccupants;
    ops.message = &Message;
    ops.applicationMessage = &AppMessage;
    ops.startMedia = &StartMedia;
    ops.selfPing = &SelfPing;
    return ops;
  }
  static inline const JexXmppRoomServiceListenerOps kOps = MakeOps();

  // -- Sign-in --------------------------------------------------------------------------

  static ZelkaDemoHost* OfLogin(JexUserConnectionListenerPtr* l) {
    return reinterpret_cast<Login*>(l)->self;
  }
  static JexUserConnectionListener MakeLoginTable() {
    JexUserConnectionListener t = {};
    t.LoginResult = [](JexUserConnectionListenerPtr* l, int32_t code, const JexString*) {
      ZelkaDemoHost* h = OfLogin(l);
      std::lock_guard<std::mutex> g(h->lock);
      h->loginCode = code;
      h->changed.notify_all();
    };
    t.LoggedOut = [](JexUserConnectionListenerPtr* l, int32_t reason) {
      ZelkaDemoHost* h = OfLogin(l);
      JEX_LOG_WARNING(Log_(), "The component was signed out (%d)", (int)reason);
      std::lock_guard<std::mutex> g(h->lock);
      h->signedOut = true;
      h->changed.notify_all();
    };
    return t;
  }
  static inline const JexUserConnectionListener kLoginTable = MakeLoginTable();

  uint64_t nextMessageId = 0;
};

namespace {

const JexXmppServiceOps* TableOf_(JexXmppService* s) {
  return reinterpret_cast<const JexXmppServiceOps*>(JexXmppServiceGetInterface(s)->table);
}

bool Usable_(const char* text) { return text != nullptr && *text != '\0'; }

}  // namespace

extern "C" ZelkaDemoHost* ZelkaDemoHostCreate(const ZelkaDemoHostConfig* config) {
  if (config == nullptr || !Usable_(config->serverAddress) || !Usable_(config->serverDomain) ||
      !Usable_(config->domain) || !Usable_(config->secret) || !Usable_(config->routerJid)) {
    JEX_LOG_ERROR(Log_(), "Conference host not made: its configuration is incomplete");
    return nullptr;
  }
  JexAllocator* a = Heap_();
  ZelkaDemoHost* h = new ZelkaDemoHost;
  h->routerJid = config->routerJid;
  h->router = config->router;
  if (config->maxOccupants > 0) h->maxOccupants = config->maxOccupants;
  h->withholdConference = config->withholdConference;
  h->answerWrongFingerprint = config->answerWrongFingerprint;
  if (config->acceptTogether > 1) h->acceptTogether = config->acceptTogether;
  if (config->tileAccount != nullptr) h->tileAccount = config->tileAccount;
  h->tileWidth = config->tileWidth;
  h->tileHeight = config->tileHeight;
  h->binding.base.ops = &ZelkaDemoHost::kOps;
  h->binding.self = h;
  h->login.table = &ZelkaDemoHost::kLoginTable;
  h->login.self = h;

  JexSignalingInitialize();
  JexRandomInitialize();
  JexXmppInitialize();
  h->modules = true;
  h->loopBuilt =
      JexSocketTimerLoopConstruct(&h->loop, "DemoHostSockets", JexThreadGetNormalPriority(), a) !=
      nullptr;
  if (h->loopBuilt) {
    JexSocketEngine* engines[] = {&h->loop.engine};
    h->tcpBuilt = JexTcpTransportConstruct(&h->tcp, engines, 1, a) != nullptr;
  }
  if (h->tcpBuilt) {
    JexSocketEngine* engines[] = {&h->loop.engine};
    h->udpBuilt = JexUdpTransportConstruct(&h->udp, engines, 1, a) != nullptr;
  }
  if (h->udpBuilt)
    h->timersBuilt = JexTimerManagerConstruct(&h->timers, "DemoHostTimer",
                                              JexThreadGetNormalPriority(), 1, a) != nullptr;
  if (!h->timersBuilt) {
    JEX_LOG_ERROR(Log_(), "Conference host not made: no socket loop, transports or timers");
    ZelkaDemoHostDestroy(h);
    return nullptr;
  }
  JexTransportPlugIn** tcp = JexTcpTransportGetPlugIn(&h->tcp);
  JexTransportAddress address, local;
  const size_t length = strlen(config->serverAddress);
  if (JexTransportAddressConstructFromName(&address, tcp, config->serverAddress, length) ==
      nullptr) {
    JEX_LOG_ERROR(Log_(), "Conference host not made: server address %s unusable",
                  config->serverAddress);
    ZelkaDemoHostDestroy(h);
    return nullptr;
  }
  JexTransportAddressConstructFromName(&local, tcp, "0.0.0.0:0", 9);
  JexLoginCredentials credentials;
  JexLoginCredentialsConstruct(&credentials, config->domain, config->secret,
                               JEX_LOGINTYPE_Password, "", a);
  JexXmppServiceServer where = {&address, false, config->serverDomain};
  h->service = JexXmppServiceCreate(&where, &local, &credentials, nullptr, "ZelkaDemoHost",
                                    JEX_XMPPSERVICETYPE_Muc, &h->timers, a);
  JexLoginCredentialsDestruct(&credentials);
  JexTransportAddressDestruct(&local);
  JexTransportAddressDestruct(&address);
  if (h->service == nullptr) {
    JEX_LOG_ERROR(Log_(), "Conference host not made: no XMPP service");
    ZelkaDemoHostDestroy(h);
    return nullptr;
  }
  // Candidates are read and written as addresses of the process's UDP
  // transport; the host lends its own when the process has none.
  JexTransportManager* manager = JexTransportManagerGetDefault();
  if (JexTransportManagerGetTransport(manager, "UDP") == nullptr)
    h->udpRegistered = JexTransportManagerRegisterTransport(manager, &h->udp.plugIn);
  h->sessionBinding.base.ops = &ZelkaDemoHost::kSessionOps;
  h->sessionBinding.self = h;
  h->acceptor = std::thread([h] { h->Accepting(); });
  h->forwarder = std::thread([h] { h->Forwarding(); });
  JexXmppServiceSetIncomingSession(h->service, &ZelkaDemoHost::Incoming, h);
  // Conference control is the service's: its manager answers the joins
  // through the join listener, over the service's own connections.
  h->joinBinding.base.ops = &ZelkaDemoHost::kJoinOps;
  h->joinBinding.self = h;
  TableOf_(h->service)->SetCmcpJoinListener(JexXmppServiceGetInterface(h->service),
                                            &h->joinBinding.base);
  if (config->transcriptPath != nullptr) {
    h->transcript.open(config->transcriptPath, std::ios::trunc);
    h->transcript << "<packet xmlns=\"" JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd\" srcUri=\""
                  << config->domain << "\" dstUri=\"participants\" version=\"5\">\n";
    h->cmcpExchange = h->service->stack.cmcp;
    h->cmcpProcess = h->service->stack.cmcpProcess;
    if (h->cmcpProcess != nullptr)
      JexXmppSignalingStackSetCmcp(&h->service->stack, h, &ZelkaDemoHost::Traced);
  }
  h->rooms = JexXmppServiceGetRoomService(h->service);
  JexUserService* generic = JexXmppServiceGetInterface(h->service);
  TableOf_(h->service)->SetRoomServiceListener(generic, &h->binding.base);
  JexUserConnection* c = TableOf_(h->service)->generic.GetConnection(generic);
  c->table->SetListener(c, &h->login.table);
  const uint32_t bound = config->signInSeconds > 0 ? config->signInSeconds : 10;
  bool in = TableOf_(h->service)->Start(generic);
  if (in) {
    std::unique_lock<std::mutex> g(h->lock);
    in = h->changed.wait_for(g, std::chrono::seconds(bound), [&] { return h->loginCode >= 0; }) &&
         h->loginCode == 0;
  }
  if (!in) {
    JEX_LOG_ERROR(Log_(), "Conference host not made: %s did not accept component %s (%d)",
                  config->serverAddress, config->domain, (int)h->loginCode);
    ZelkaDemoHostDestroy(h);
    return nullptr;
  }
  JEX_LOG_INFO(Log_(), "Conference host %s signed in at %s", config->domain,
               config->serverAddress);
  return h;
}

extern "C" void ZelkaDemoHostDestroy(ZelkaDemoHost* h) {
  if (h == nullptr) return;
  if (h->acceptor.joinable()) {
    {
      std::lock_guard<std::mutex> g(h->lock);
      h->stopping = true;
      h->changed.notify_all();
    }
    h->acceptor.join();
  }
  if (h->forwarder.joinable()) {
    {
      std::lock_guard<std::mutex> g(h->lock);
      h->stopping = true;
      h->changed.notify_all();
    }
    h->forwarder.join();
  }
  if (h->service != nullptr) {
    JexXmppServiceSetIncomingSession(h->service, nullptr, nullptr);
    JexUserService* generic = JexXmppServiceGetInterface(h->service);
    TableOf_(h->service)->SetRoomServiceListener(generic, nullptr);
    // The sessions go before the service that carries them.
    std::vector<JexJingleSession*> ending(h->toAccept.begin(), h->toAccept.end());
    for (auto& entry : h->sessions) ending.push_back(entry.second);
    h->toAccept.clear();
    h->sessions.clear();
    for (JexJingleSession* session : ending) {
      JexJingleSessionStop(session);
      JexJingleSessionRelease(session);
    }
    TableOf_(h->service)->Stop(generic);
    // Conference control goes after the stop has answered what was in
    // flight, and before the connection its peers use.
    std::vector<JexCmcpServerMember*> members;
    for (auto& entry : h->byJid) {
      for (auto& m : entry.second->cmcp) members.push_back(m.second);
      entry.second->cmcp.clear();
    }
    for (JexCmcpServerMember* m : members) {
      JexCmcpServerMemberTerminate(m);
      JexCmcpServerMemberRelease(m);
    }
    TableOf_(h->service)->SetCmcpJoinListener(generic, nullptr);
    if (h->cmcpProcess != nullptr)
      JexXmppSignalingStackSetCmcp(&h->service->stack, h->cmcpExchange, h->cmcpProcess);
    JexUserConnection* c = TableOf_(h->service)->generic.GetConnection(generic);
    c->table->SetListener(c, nullptr);
    JexXmppServiceRelease(h->service);
  }
  for (auto& entry : h->byJid) delete entry.second;
  {
    // The standard stacks' legs of participants still in at the end.
    std::lock_guard<std::mutex> g(h->lock);
    for (auto& entry : h->standard) ZelkaDemoHost::FreeStandardLeg(entry.second);
    h->standard.clear();
    for (auto& entry : h->timings) ZelkaDemoHost::FreeTiming(&entry.second);
    h->timings.clear();
  }
  if (h->transcript.is_open()) h->transcript << "</packet>\n";
  if (h->udpRegistered)
    JexTransportManagerUnregisterTransport(JexTransportManagerGetDefault(), &h->udp.plugIn);
  if (h->timersBuilt) {
    JexTimerManagerStop(&h->timers);
    JexTimerManagerDestruct(&h->timers);
  }
  if (h->udpBuilt) JexUdpTransportDestruct(&h->udp);
  if (h->tcpBuilt) JexTcpTransportDestruct(&h->tcp);
  if (h->loopBuilt) JexSocketTimerLoopDestruct(&h->loop);
  if (h->modules) {
    JexXmppUninitialize();
    JexRandomUninitialize();
    JexSignalingUninitialize();
  }
  delete h;
}

extern "C" void ZelkaDemoHostGetStats(ZelkaDemoHost* h, ZelkaDemoHostStats* out) {
  if (h == nullptr || out == nullptr) return;
  std::lock_guard<std::mutex> g(h->lock);
  *out = h->stats;
}

extern "C" bool ZelkaDemoHostGetConference(ZelkaDemoHost* h, const char* room, char* out,
                                           uint32_t size) {
  if (h == nullptr || out == nullptr) return false;
  std::lock_guard<std::mutex> g(h->lock);
  Room* r = h->FindRoom(S_(room), false);
  if (r == nullptr || r->conference.empty() || r->conference.size() + 1 > size) return false;
  memcpy(out, r->conference.c_str(), r->conference.size() + 1);
  return true;
}

extern "C" bool ZelkaDemoHostSignedIn(ZelkaDemoHost* h) {
  if (h == nullptr) return false;
  std::lock_guard<std::mutex> g(h->lock);
  return h->loginCode == 0 && !h->signedOut;
}

extern "C" void ZelkaDemoHostRouterEvent(ZelkaDemoHost* h, const char* legId,
                                         const char* transportName, ZelkaDemoRouterEvent event) {
  if (h == nullptr) return;
  const std::string leg = S_(legId);
  switch (event) {
    case ZELKA_DEMO_ROUTER_CONNECTED: {
      JEX_LOG_INFO(Log_(), "Media of %s flows on %s", leg.c_str(), S_(transportName).c_str());
      bool ready = false;
      {
        std::lock_guard<std::mutex> g(h->lock);
        auto st = h->standard.find(leg);
        if (st != h->standard.end() && st->second->waiting.erase(S_(transportName)) > 0)
          ready = st->second->waiting.empty();
      }
      // A standard participant's own transports are up: the others' streams
      // come to it now.
      if (ready) h->AddSenders(leg);
      return;
    }
    case ZELKA_DEMO_ROUTER_CLOSED:
      JEX_LOG_INFO(Log_(), "Transport %s of %s closed", S_(transportName).c_str(), leg.c_str());
      return;
    case ZELKA_DEMO_ROUTER_FAILED:
      break;
    default:
      return;
  }
  // The session ends on the host's acceptor thread, under the leg lock
  // that its offers and failed accepts take: a removal by name here could
  // take the leg a newer offer of the participant's is making.
  {
    std::lock_guard<std::mutex> g(h->lock);
    auto it = h->sessions.find(leg);
    if (it == h->sessions.end()) return;
    for (const ZelkaDemoHost::Failure& f : h->failures)
      if (f.leg == leg && f.session == it->second) return;  // its other transport's
    ++h->stats.legsFailed;
    h->failures.push_back({leg, it->second});
    h->changed.notify_all();
  }
  JEX_LOG_WARNING(Log_(), "Transport %s of %s failed: its session ends",
                  S_(transportName).c_str(), leg.c_str());
}
