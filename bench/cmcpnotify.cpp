// A notify carrying a participant package of 500 participants, received by
// a member: the packet is parsed, the manager routes its command to the
// member's participant subscription, the member reads the package into
// roster members (with their sources) and delivers the roster event to its
// listener. The reference is libxml2's parse of the
// same text into a tree. Reports microseconds, allocations per document and
// per participant. libxml2 is loaded at run time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "countingallocator.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/os/jexmemory.h"
#include "libxml2tree.h"

namespace {

constexpr int kParticipants = 500;

std::string Packet(uint32_t subscriptionId) {
  std::string s =
      "<packet xmlns=\"" JEX_CMCP_NAMESPACE
      "\" srcUri=\"cmcp:router@example.net\" dstUri=\"cmcp:ep@example.net\" version=\"2\">"
      "<request transactionId=\"9\"><commands version=\"5\"><from>cmcp:router@example.net</from>"
      "<command><dialogId xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><local>"
      "200</local><remote>" +
      std::to_string(subscriptionId) +
      "</remote></dialogId><noti><rsrc>conf-1</rsrc><pkg>participant</pkg><evt>"
      "<content xmlns=\"http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd\" "
      "version=\"72\" status=\"full\">";
  for (int i = 0; i < kParticipants; ++i) {
    std::string n = std::to_string(i);
    s += "<p><uri>user" + n + "@example.net</uri><dt>Participant " + n + " &amp; co</dt><c>p" + n +
         "</c><dur>1</dur><evt>join</evt><src id=\"0\" idStr=\"cam" + n +
         "\" type=\"video\"/><src id=\"1\" idStr=\"mic" + n +
         "\" type=\"audio\"/><pt>None</pt></p>";
  }
  s += "</content></evt><et>dummyEtag</et></noti></command></commands></request></packet>";
  return s;
}

using jexbench::Counting;
using jexbench::g_allocations;

// A connection that sends nothing anywhere and answers nothing; its
// pending replies are ended when the benchmark finishes.
struct QuietConnection {
  JexCmcpConnection base;
  std::vector<std::pair<JexCmcpConnectionReplyFunc, void*>> pending;
  static const char* Local(JexCmcpConnection*) { return "cmcp:ep@example.net"; }
  static const char* Peer(JexCmcpConnection*) { return "cmcp:router@example.net"; }
  static const char* User(JexCmcpConnection*) { return nullptr; }
  static bool Send(JexCmcpConnection* c, const JexCmcpCommands*, JexCmcpConnectionReplyFunc f,
                   void* context) {
    reinterpret_cast<QuietConnection*>(c)->pending.emplace_back(f, context);
    return true;
  }
  static void NoDestroy(JexRefCount*) {}
  static constexpr JexCmcpConnectionOps kOps = {&Local, &Peer, &User, &Send};
};

struct Counter {
  JexCmcpMemberListener base{&kOps};
  size_t members = 0;
  static void Roster(JexCmcpMemberListener* l, JexCmcpMember*,
                     const JexVector<JexRosterMember>* v) {
    reinterpret_cast<Counter*>(l)->members += JexVectorGetSize(v);
  }
  static constexpr JexCmcpMemberListenerOps kOps = {nullptr, nullptr, nullptr, &Roster, nullptr,
                                                    nullptr, nullptr, nullptr, nullptr};
};

bool Process(JexCmcpManager* m, JexCmcpConnection* c, const char* text, JexSizeT length,
             JexAllocator* a) {
  JexCmcpPacket* p = JexCmcpPacketParseText(text, length, 0, a);
  if (p == nullptr) return false;
  JexCmcpPacketElement* e = JexCmcpRecord<JexCmcpPacketElement>(p);
  bool ok = false;
  for (JexSharedPtr* item = e->items.begin; item != e->items.end; ++item) {
    JexCmcpPacketChoiceRecord* choice = JexCmcpRecord<JexCmcpPacketChoiceRecord>(item);
    if (choice->kind != JEX_CMCPPACKETCHOICEKIND_Request) continue;
    JexCmcpReplies replies;
    if (JexCmcpManagerProcessCommands(m, c, JexCmcpRequestGetCommands(&choice->request),
                                      &replies) != nullptr) {
      const JexVector<JexSharedPtr>* list = JexCmcpRepliesGetReplyList(&replies);
      ok = list != nullptr && list->begin != list->end &&
           JexCmcpReplyGetResult(list->begin) == 200;
      JexCmcpRepliesDestruct(&replies);
    }
  }
  JexCmcpPacketDelete(p);
  return ok;
}

void BM_MemberReceivesParticipantNotify(benchmark::State& state) {
  JexCmcpPlugInInitialize();
  JexAllocator* a = Counting();
  JexCmcpManager manager;
  JexCmcpManagerConstruct(&manager, a);
  QuietConnection connection;
  connection.base.ops = &QuietConnection::kOps;
  JexRefCountConstruct(&connection.base.ref, &QuietConnection::NoDestroy);
  Counter counter;
  JexCmcpMember* member =
      JexCmcpManagerCreateMember(&manager, "ep", "conf-1", nullptr, 0, nullptr, &connection.base);
  JexCmcpMemberJoin(member, &counter.base);
  // The peer accepts (its dialog 100), which starts the subscriptions.
  std::string accept =
      "<packet xmlns=\"" JEX_CMCP_NAMESPACE "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">"
      "<request transactionId=\"1\"><commands version=\"5\"><from>r</from><command><dialogId "
      "xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><local>100</local><remote>" +
      std::to_string(member->dialog.localId) +
      "</remote></dialogId><cAcc/></command></commands></request></packet>";
  Process(&manager, &connection.base, accept.data(), accept.size(), a);
  std::string text = Packet(member->subscriptions[0]->dialog.localId);
  uint64_t before = g_allocations;
  for (auto _ : state) {
    size_t members = counter.members;
    if (!Process(&manager, &connection.base, text.data(), text.size(), a) ||
        counter.members != members + kParticipants) {
      state.SkipWithError("the notify did not become a roster of every participant");
      break;
    }
  }
  double all = (double)(g_allocations - before);
  state.counters["allocs/doc"] = benchmark::Counter(all, benchmark::Counter::kAvgIterations);
  state.counters["allocs/participant"] =
      benchmark::Counter(all / kParticipants, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  JexCmcpMemberClose(member);
  for (auto& p : connection.pending) p.first(&connection.base, nullptr, nullptr, true, p.second);
  JexCmcpMemberRelease(member);
  JexCmcpManagerDestruct(&manager);
  JexCmcpPlugInUninitialize();
}
BENCHMARK(BM_MemberReceivesParticipantNotify)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseTree(benchmark::State& state) {
  static const std::string text = Packet(2);
  jexbench::Libxml2ParseTree(state, text.c_str(), text.size(), "notify.xml");
  benchmark::Counter perDoc = state.counters["allocs/doc"];
  state.counters["allocs/participant"] = benchmark::Counter(perDoc.value / kParticipants, perDoc.flags);
}
BENCHMARK(BM_Libxml2ParseTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
