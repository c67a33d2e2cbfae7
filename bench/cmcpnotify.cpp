// A notify carrying a participant package of 500 participants, received by
// a member (and a roster of 1,000 that joins and leaves): the packet is parsed, the manager routes its command to the
// member's participant subscription, the member reads the package into
// roster members (with their sources) and delivers the roster event to its
// listener. The reference is libxml2's parse of the
// same text into a tree. Reports microseconds, allocations per document and
// per participant. libxml2 is loaded at run time.
#include <benchmark/benchmark.h>

#include <string.h>

#include <string>
#include <vector>

#include "countingallocator.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcppackages.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"
#include "jex/os/jexmemory.h"
#include "libxml2tree.h"

namespace {

constexpr int kParticipants = 500;
// The large conference: a roster of this many joins, then leaves.
constexpr int kRoster = 1000;

// A notify of the participant package with count entries of the event
// (join or leave), status full or partial.
std::string Packet(uint32_t subscriptionId, int count = kParticipants, const char* status = "full",
                   const char* event = "join") {
  std::string s =
      "<packet xmlns=\"" JEX_CMCP_NAMESPACE
      "\" srcUri=\"cmcp:router@example.net\" dstUri=\"cmcp:ep@example.net\" version=\"2\">"
      "<request transactionId=\"9\"><commands version=\"5\"><from>cmcp:router@example.net</from>"
      "<command><dialogId xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><local>"
      "200</local><remote>" +
      std::to_string(subscriptionId) +
      "</remote></dialogId><noti><rsrc>conf-1</rsrc><pkg>participant</pkg><evt>"
      "<content xmlns=\"http://xml.zelkaclient.invalid/ns/JexParticipantPackage.xsd\" "
      "version=\"72\" status=\"" + status + "\">";
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    s += "<p><uri>user" + n + "@example.net</uri><dt>Participant " + n + " &amp; co</dt><c>p" + n +
         "</c><dur>1</dur><evt>" + event + "</evt><src id=\"0\" idStr=\"cam" + n +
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
  static constexpr JexCmcpConnectionOps kOps = {
      .getLocalUri = &Local, .getPeerUri = &Peer, .getUserName = &User, .sendCommands = &Send};
};

struct Counter {
  JexCmcpMemberListener base{&kOps};
  size_t members = 0;
  size_t joined = 0;
  size_t left = 0;
  static void Roster(JexCmcpMemberListener* l, JexCmcpMember*,
                     const JexVector<JexRosterMember>* v) {
    reinterpret_cast<Counter*>(l)->members += JexVectorGetSize(v);
  }
  static void Change(JexCmcpMemberListener* l, JexCmcpMember*, const JexVector<JexRosterMember>* joined,
                     const JexVector<JexRosterMember>*, const JexVector<JexRosterMember>* left) {
    Counter* c = reinterpret_cast<Counter*>(l);
    c->joined += joined != nullptr ? JexVectorGetSize(joined) : 0;
    c->left += left != nullptr ? JexVectorGetSize(left) : 0;
  }
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onRoster = &Roster,
      .onRosterChange = &Change,
  };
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

// A member of conference conf-1 whose subscriptions the peer accepted,
// on a connection that sends nothing; torn down in reverse.
struct JoinedMember {
  JexAllocator* a = Counting();
  JexCmcpManager manager;
  QuietConnection connection;
  Counter counter;
  JexCmcpMember* member = nullptr;

  JoinedMember() {
    JexCmcpPlugInInitialize();
    JexCmcpManagerConstruct(&manager, a);
    connection.base.ops = &QuietConnection::kOps;
    JexRefCountConstruct(&connection.base.ref, &QuietConnection::NoDestroy);
    member = JexCmcpManagerCreateMember(&manager, "ep", "conf-1", nullptr, 0, nullptr, &connection.base);
    JexCmcpMemberJoin(member, &counter.base);
    // The peer accepts (its dialog 100), which starts the subscriptions.
    std::string accept =
        "<packet xmlns=\"" JEX_CMCP_NAMESPACE "\" srcUri=\"a\" dstUri=\"b\" version=\"2\">"
        "<request transactionId=\"1\"><commands version=\"5\"><from>r</from><command><dialogId "
        "xmlns=\"http://xml.zelkaclient.invalid/ns/JexProtocol.xsd\"><local>100</local><remote>" +
        std::to_string(member->dialog.localId) +
        "</remote></dialogId><cAcc/></command></commands></request></packet>";
    Process(&manager, &connection.base, accept.data(), accept.size(), a);
  }
  ~JoinedMember() {
    JexCmcpMemberClose(member);
    for (auto& p : connection.pending) p.first(&connection.base, nullptr, nullptr, true, p.second);
    JexCmcpMemberRelease(member);
    JexCmcpManagerDestruct(&manager);
    JexCmcpPlugInUninitialize();
  }
  uint32_t Subscription() const { return member->subscriptions[0]->dialog.localId; }
  bool Receive(const std::string& text) {
    return Process(&manager, &connection.base, text.data(), text.size(), a);
  }
};

void BM_MemberReceivesParticipantNotify(benchmark::State& state) {
  JoinedMember m;
  std::string text = Packet(m.Subscription());
  uint64_t before = g_allocations;
  for (auto _ : state) {
    size_t members = m.counter.members;
    if (!m.Receive(text) || m.counter.members != members + kParticipants) {
      state.SkipWithError("the notify did not become a roster of every participant");
      break;
    }
  }
  double all = (double)(g_allocations - before);
  state.counters["allocs/doc"] = benchmark::Counter(all, benchmark::Counter::kAvgIterations);
  state.counters["allocs/participant"] =
      benchmark::Counter(all / kParticipants, benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
}
BENCHMARK(BM_MemberReceivesParticipantNotify)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseTree(benchmark::State& state) {
  static const std::string text = Packet(2);
  jexbench::Libxml2ParseTree(state, text.c_str(), text.size(), "notify.xml");
  benchmark::Counter perDoc = state.counters["allocs/doc"];
  state.counters["allocs/participant"] = benchmark::Counter(perDoc.value / kParticipants, perDoc.flags);
}
BENCHMARK(BM_Libxml2ParseTree)->Unit(benchmark::kMicrosecond);

// The two halves of the notify on their own: the packet parsed (the
// package captured as text), and the captured package read into roster
// members.
void BM_NotifyPacketParse(benchmark::State& state) {
  JexCmcpPlugInInitialize();
  JexAllocator* a = Counting();
  const std::string text = Packet(2);
  for (auto _ : state) {
    JexCmcpPacket* p = JexCmcpPacketParseText(text.data(), text.size(), 0, a);
    if (p == nullptr) {
      state.SkipWithError("the packet did not parse");
      break;
    }
    JexCmcpPacketDelete(p);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  JexCmcpPlugInUninitialize();
}
BENCHMARK(BM_NotifyPacketParse)->Unit(benchmark::kMicrosecond);

void BM_ParticipantPackageRead(benchmark::State& state) {
  JexCmcpPlugInInitialize();
  JexAllocator* a = Counting();
  const std::string packet = Packet(2);
  const size_t begin = packet.find("<content");
  const size_t end = packet.find("</content>") + strlen("</content>");
  const std::string text = packet.substr(begin, end - begin);
  for (auto _ : state) {
    JexCmcpPackageContent content;
    JexCmcpPackageContentConstruct(&content, a);
    bool ok = JexCmcpReadParticipantPackage(text.c_str(), "ep", "cmcp:ep@example.net", &content) &&
              JexVectorGetSize(&content.joined) == (JexSizeT)kParticipants;
    JexCmcpPackageContentDestruct(&content);
    if (!ok) {
      state.SkipWithError("the package did not become a roster of every participant");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
  JexCmcpPlugInUninitialize();
}
BENCHMARK(BM_ParticipantPackageRead)->Unit(benchmark::kMicrosecond);

// The large conference: after the full roster, every iteration a thousand
// participants join (one partial notify) and leave again (another), each
// delivered as a roster change; against libxml2's trees of the same two
// documents.
void BM_RosterOf1000JoinsAndLeaves(benchmark::State& state) {
  JoinedMember m;
  std::string full = Packet(m.Subscription(), 0, "full", "join");
  std::string join = Packet(m.Subscription(), kRoster, "partial", "join");
  std::string leave = Packet(m.Subscription(), kRoster, "partial", "leave");
  if (!m.Receive(full)) {
    state.SkipWithError("the full roster was refused");
    return;
  }
  uint64_t before = g_allocations;
  for (auto _ : state) {
    size_t joined = m.counter.joined, left = m.counter.left;
    if (!m.Receive(join) || !m.Receive(leave) || m.counter.joined != joined + kRoster ||
        m.counter.left != left + kRoster) {
      state.SkipWithError("the notifies did not become a join and a leave of every participant");
      break;
    }
  }
  double all = (double)(g_allocations - before);
  state.counters["allocs/doc"] = benchmark::Counter(all / 2, benchmark::Counter::kAvgIterations);
  state.counters["allocs/participant"] =
      benchmark::Counter(all / (2 * kRoster), benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)(join.size() + leave.size()));
}
BENCHMARK(BM_RosterOf1000JoinsAndLeaves)->Unit(benchmark::kMicrosecond);

void BM_Libxml2ParseRosterOf1000(benchmark::State& state) {
  static const std::string join = Packet(2, kRoster, "partial", "join");
  static const std::string leave = Packet(2, kRoster, "partial", "leave");
  const char* texts[] = {join.c_str(), leave.c_str()};
  const size_t lengths[] = {join.size(), leave.size()};
  jexbench::Libxml2ParseTrees(state, texts, lengths, 2, "roster.xml");
  benchmark::Counter perDoc = state.counters["allocs/doc"];
  state.counters["allocs/participant"] = benchmark::Counter(perDoc.value / kRoster, perDoc.flags);
}
BENCHMARK(BM_Libxml2ParseRosterOf1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
