// Two CMCP managers joined by an in-memory connection pair. Every request
// and response is written as a whole CMCP packet (the protocol's envelope
// around the request or response element), kept for xmllint, parsed back
// and handed to the other side, so both ends see only what went over the
// "wire". Deliveries wait in one queue until Pump runs them, in order: a
// delay is a delivery that has not been pumped yet, and a lost request
// comes back as a time-out. Side 0 is the client, side 1 the server.
#ifndef TESTS_CMCP_CMCPPAIR_H
#define TESTS_CMCP_CMCPPAIR_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "jex/cmcp/plugin/jexcmcpmanager.h"
#include "jex/cmcp/plugin/jexcmcpprotocol.h"

namespace cmcptest {

class Pair;

struct MemConnection {
  JexCmcpConnection base;
  Pair* pair;
  int side;
  std::string local, peer, user;
};

// The protocol's envelope around a message text: a whole packet document.
inline std::string Envelope(const std::string& src, const std::string& dst,
                            const std::string& message) {
  JexCmcpProtocol protocol;
  JexCmcpProtocolConstruct(&protocol, JexAllocatorGetDefault());
  JexString a, b, head, tail;
  JexAllocator* al = JexAllocatorGetDefault();
  JexStringConstructCStr(&a, src.c_str(), al);
  JexStringConstructCStr(&b, dst.c_str(), al);
  JexStringConstructDefault(&head, al);
  JexStringConstructDefault(&tail, al);
  EXPECT_TRUE(JexZelkaProtocolBuildEnvelope(JexZelkaProtocolGetStackProtocol(&protocol.zelka), &a,
                                            &b, &head, &tail));
  std::string text = std::string(head.text, head.length) + message +
                     std::string(tail.text, tail.length);
  for (JexString* s : {&a, &b, &head, &tail}) JexStringDestruct(s);
  return text;
}

inline std::string WriteRequest(const JexCmcpCommands* commands, uint32_t id) {
  JexCmcpRequest request;
  JexCmcpRequestConstruct(&request, commands, id, JexAllocatorGetDefault());
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCmcpRequestWrite(&request, "request", nullptr, nullptr, 1, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  JexCmcpRequestDestruct(&request);
  return s;
}

inline std::string WriteResponse(const JexCmcpReplies* replies, uint32_t id) {
  JexCmcpResponse response;
  JexCmcpResponseConstruct(&response, replies, id, JexAllocatorGetDefault());
  JexString out;
  JexStringConstructDefault(&out, JexAllocatorGetDefault());
  EXPECT_TRUE(JexCmcpResponseWrite(&response, "response", nullptr, nullptr, 1, &out));
  std::string s(out.text, out.length);
  JexStringDestruct(&out);
  JexCmcpResponseDestruct(&response);
  return s;
}

// The first request's commands or response's replies of a packet text
// (copied into out); false when the packet holds none.
inline bool ReadPacket(const std::string& text, bool request, JexSharedPtr* out) {
  JexCmcpPacket* packet =
      JexCmcpPacketParseText(text.data(), text.size(), 0, JexAllocatorGetDefault());
  if (packet == nullptr) return false;
  bool found = false;
  JexCmcpPacketElement* e = JexCmcpRecord<JexCmcpPacketElement>(packet);
  for (JexSharedPtr* item = e->items.begin; !found && item != e->items.end; ++item) {
    JexCmcpPacketChoiceRecord* c = JexCmcpRecord<JexCmcpPacketChoiceRecord>(item);
    if (request && c->kind == JEX_CMCPPACKETCHOICEKIND_Request) {
      found = JexSharedPtrConstructCopy(out, JexCmcpRequestGetCommands(&c->request)) != nullptr;
    } else if (!request && c->kind == JEX_CMCPPACKETCHOICEKIND_Response) {
      found = JexSharedPtrConstructCopy(out, JexCmcpResponseGetReplies(&c->response)) != nullptr;
    }
  }
  JexCmcpPacketDelete(packet);
  return found;
}

class Pair {
 public:
  Pair() {
    for (int i = 0; i < 2; ++i) {
      EXPECT_NE(JexCmcpManagerConstruct(&managers[i], JexAllocatorGetDefault()), nullptr);
      MemConnection& c = conns[i];
      c.base.ops = &kOps;
      JexRefCountConstruct(&c.base.ref, &NoDestroy);
      c.pair = this;
      c.side = i;
      c.local = i == 0 ? "cmcp:ep@client;tag=A1" : "cmcp:router@server;tag=B2";
      c.peer = i == 0 ? conns[1].local : conns[0].local;
    }
    conns[0].peer = conns[1].local;
  }
  ~Pair() {
    Pump();
    for (auto& m : managers) JexCmcpManagerDestruct(&m);
  }

  JexCmcpConnection* Connection(int side) { return &conns[side].base; }
  JexCmcpManager* Manager(int side) { return &managers[side]; }

  // Runs queued deliveries (and those they queue) until none is left, or
  // only the given number; returns how many ran.
  int Pump(int limit = 1 << 30) {
    int ran = 0;
    while (!jobs.empty() && ran < limit) {
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      job();
      ++ran;
    }
    return ran;
  }

  // Counts the written documents that contain the text.
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& d : documents) n += d.find(text) != std::string::npos;
    return n;
  }

  JexCmcpManager managers[2];
  MemConnection conns[2];
  std::deque<std::function<void()>> jobs;
  std::vector<std::string> documents;
  int lose[2] = {0, 0};       // requests from this side to lose
  bool refuse[2] = {false, false};  // this side cannot send at all
  uint32_t transaction = 1;

 private:
  static void NoDestroy(JexRefCount*) {}
  static const char* Local(JexCmcpConnection* c) {
    return reinterpret_cast<MemConnection*>(c)->local.c_str();
  }
  static const char* Peer(JexCmcpConnection* c) {
    return reinterpret_cast<MemConnection*>(c)->peer.c_str();
  }
  static const char* User(JexCmcpConnection* c) {
    MemConnection* m = reinterpret_cast<MemConnection*>(c);
    return m->user.empty() ? nullptr : m->user.c_str();
  }
  static bool Send(JexCmcpConnection* c, const JexCmcpCommands* commands,
                   JexCmcpConnectionReplyFunc onReply, void* context) {
    MemConnection* from = reinterpret_cast<MemConnection*>(c);
    Pair* p = from->pair;
    if (p->refuse[from->side]) return false;
    uint32_t id = p->transaction++;
    std::string text = Envelope(from->local, from->peer, WriteRequest(commands, id));
    p->documents.push_back(text);
    if (p->lose[from->side] > 0) {
      --p->lose[from->side];
      p->jobs.push_back([=] { onReply(c, nullptr, nullptr, true, context); });
      return true;
    }
    p->jobs.push_back([=] {
      int to = 1 - from->side;
      JexSharedPtr received, replies;
      ASSERT_TRUE(ReadPacket(text, true, &received));
      bool answered = JexCmcpManagerProcessCommands(&p->managers[to], &p->conns[to].base,
                                                    &received, &replies) != nullptr;
      JexSharedPtrDestruct(&received);
      if (!answered) {
        p->jobs.push_back([=] { onReply(c, nullptr, nullptr, false, context); });
        return;
      }
      std::string answer =
          Envelope(p->conns[to].local, p->conns[to].peer, WriteResponse(&replies, id));
      JexCmcpRepliesDestruct(&replies);
      p->documents.push_back(answer);
      p->jobs.push_back([=] {
        JexSharedPtr back;
        ASSERT_TRUE(ReadPacket(answer, false, &back));
        onReply(c, &back, nullptr, false, context);
        JexSharedPtrDestruct(&back);
      });
    });
    return true;
  }
  static constexpr JexCmcpConnectionOps kOps = {
      .getLocalUri = &Local, .getPeerUri = &Peer, .getUserName = &User, .sendCommands = &Send};
};

}  // namespace cmcptest

#endif
