// libFuzzer target: arbitrary bytes parsed as a CMCP packet whose requests
// are answered by a manager with join, subscribe and create listeners that
// accept everything (so joins, subscriptions and conferences are made and
// then driven by the commands that follow in the same packet). The peer
// never answers what the objects send; every pending exchange is ended as
// unanswered afterwards, and the manager is destroyed with what it holds.
#include <stddef.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "jex/cmcp/plugin/jexcmcpconference.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/cmcp/plugin/jexcmcpservermember.h"
#include "jex/os/jexmemory.h"

namespace cmcpmanager_fuzz {

namespace {

struct Quiet {
  JexCmcpConnection base;
  std::vector<std::pair<JexCmcpConnectionReplyFunc, void*>> pending;
  static const char* Local(JexCmcpConnection*) { return "cmcp:router@fuzz"; }
  static const char* Peer(JexCmcpConnection*) { return "cmcp:peer@fuzz"; }
  static const char* User(JexCmcpConnection*) { return nullptr; }
  static bool Send(JexCmcpConnection* c, const JexCmcpCommands*, JexCmcpConnectionReplyFunc f,
                   void* context) {
    reinterpret_cast<Quiet*>(c)->pending.emplace_back(f, context);
    return true;
  }
  static void NoDestroy(JexRefCount*) {}
  static constexpr JexCmcpConnectionOps kOps = {
      .getLocalUri = &Local, .getPeerUri = &Peer, .getUserName = &User, .sendCommands = &Send};
};

JexCmcpServerMemberHandler g_handler;
uint32_t OnJoin(JexCmcpJoinListener*, JexCmcpServerMember* m, const char*,
                JexCmcpServerMemberHandler** out) {
  JexCmcpServerMemberAccept(m);
  JexRefCountAddRef(&g_handler.ref);
  *out = &g_handler;
  return 0;
}
uint32_t OnSubscribe(JexCmcpSubscribeListener*, JexCmcpServerSubscriber*, const char*,
                     const char*, const JexSharedPtr*) {
  return 0;
}
uint32_t OnCreate(JexCmcpCreateListener*, JexCmcpCreateParameters*, JexCmcpServerConference*) {
  return 0;
}
void NoDestroy(JexRefCount*) {}

const JexCmcpServerMemberHandlerOps kHandlerOps = {};
const JexCmcpJoinListenerOps kJoinOps = {.onJoin = &OnJoin};
const JexCmcpSubscribeListenerOps kSubscribeOps = {
    .onSubscribe = &OnSubscribe,
};
const JexCmcpCreateListenerOps kCreateOps = {
    .onCreate = &OnCreate,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexCmcpPlugInInitialize();
  if (!started) return 0;
  g_handler.ops = &kHandlerOps;
  JexRefCountConstruct(&g_handler.ref, &NoDestroy);
  JexAllocator* a = JexMemoryGetAllocator();
  JexCmcpPacket* packet = JexCmcpPacketParseText((const char*)data, size, 0, a);
  if (packet == nullptr) return 0;
  JexCmcpManager manager;
  if (JexCmcpManagerConstruct(&manager, a) == nullptr) {
    JexCmcpPacketDelete(packet);
    return 0;
  }
  JexCmcpJoinListener join{&kJoinOps};
  JexCmcpSubscribeListener subscribe{&kSubscribeOps};
  JexCmcpCreateListener create{&kCreateOps};
  JexCmcpManagerSetJoinListener(&manager, &join);
  JexCmcpManagerSetSubscribeListener(&manager, &subscribe);
  JexCmcpManagerSetCreateListener(&manager, &create, nullptr);
  Quiet connection;
  connection.base.ops = &Quiet::kOps;
  JexRefCountConstruct(&connection.base.ref, &Quiet::NoDestroy);
  JexCmcpPacketElement* e = JexCmcpRecord<JexCmcpPacketElement>(packet);
  for (JexSharedPtr* item = e->items.begin; item != e->items.end; ++item) {
    JexCmcpPacketChoiceRecord* c = JexCmcpRecord<JexCmcpPacketChoiceRecord>(item);
    if (c == nullptr || c->kind != JEX_CMCPPACKETCHOICEKIND_Request) continue;
    JexCmcpReplies replies;
    if (JexCmcpManagerProcessCommands(&manager, &connection.base,
                                      JexCmcpRequestGetCommands(&c->request), &replies) != nullptr)
      JexCmcpRepliesDestruct(&replies);
  }
  for (size_t i = 0; i < connection.pending.size(); ++i)  // may grow while it runs
    connection.pending[i].first(&connection.base, nullptr, nullptr, true,
                                connection.pending[i].second);
  JexCmcpManagerDestruct(&manager);
  JexCmcpPacketDelete(packet);
  return 0;
}

}  // namespace cmcpmanager_fuzz
