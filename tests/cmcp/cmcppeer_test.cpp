// The member against a CMCP server that is not our code: a python3 script
// on xml.etree (tests/cmcp/data/cmcppeer.py) answers the join, accepts,
// answers the subscriptions with a notify and answers the leave. Packets go
// to it framed on its stdin and come back on its stdout; it reports on a
// file of its own. It dies with the test process.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cmcp/cmcppair.h"
#include "cmcp/cmcproster.h"
#include "common/tempfolder.h"
#include "jex/cmcp/plugin/jexcmcpmember.h"
#include "jex/cmcp/plugin/jexcmcpplugin.h"

namespace {

// Owns the child process and one stdio stream for each direction. The talk is in strict turns:
// each Write is followed by one ReadTurn, and a ReadTurn without a Write before it could block for
// ever.
class PythonPeer {
 public:
  PythonPeer(const std::string& report) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Asks the kernel to kill the child when its parent dies. The parent may already have died
      // between fork and this call, in which case no signal would come, so the parent's pid, taken
      // before the fork, is compared afterwards.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must not keep the write end of its own stdin: it would then never see the end of
      // its input, and the destructor's waitpid would hang.
      close(in[1]);
      close(out[0]);
      execl("/usr/bin/python3", "python3", JEX_TEST_DATA_DIR "/cmcppeer.py", report.c_str(),
            (char*)nullptr);
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process.
      _exit(127);
    }
    close(in[0]);
    // With the parent's copy of this write end closed, a dead child shows up as end of file in
    // ReadTurn instead of a read that never returns.
    close(out[1]);
    to_ = fdopen(in[1], "wb");
    from_ = fdopen(out[0], "rb");
  }
  ~PythonPeer() {
    if (to_ != nullptr) fclose(to_);  // the script ends at the end of its input
    if (from_ != nullptr) fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool Ok() const { return to_ != nullptr && from_ != nullptr; }

  // A frame is the byte count in decimal, a newline and then the bytes, so "<a/>" goes out as
  // "4\n<a/>". Without the flush the frame could stay in the stdio buffer while both sides wait
  // for each other.
  void Write(const std::string& text) {
    fprintf(to_, "%zu\n", text.size());
    fwrite(text.data(), 1, text.size(), to_);
    fflush(to_);
  }
  // The packets the peer says in its turn (up to its empty frame).
  std::vector<std::string> ReadTurn() {
    std::vector<std::string> packets;
    for (;;) {
      size_t n = 0;
      // The newline is taken by fgetc, exactly one character, because whitespace in the scanf
      // format would also swallow leading whitespace of the packet. The input "4\n<a/>0\n" gives
      // one packet, "<a/>".
      if (fscanf(from_, "%zu", &n) != 1 || fgetc(from_) != '\n') {
        ADD_FAILURE() << "the python peer stopped talking";
        return packets;
      }
      if (n == 0) return packets;
      std::string text(n, '\0');
      if (fread(&text[0], 1, n, from_) != n) {
        ADD_FAILURE() << "short packet from the python peer";
        return packets;
      }
      packets.push_back(text);
    }
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

// A connection to the python peer; what it answers or asks is queued and
// run by Pump, like the in-memory pair.
struct PeerConnection {
  // Must stay the first field: Of casts the base pointer straight back to the whole struct.
  JexCmcpConnection base;
  PythonPeer* peer;
  JexCmcpManager* manager;
  std::deque<std::function<void()>> jobs;
  std::vector<std::string> documents;
  uint32_t transaction = 1;

  static PeerConnection* Of(JexCmcpConnection* c) { return reinterpret_cast<PeerConnection*>(c); }
  static const char* Local(JexCmcpConnection*) { return "cmcp:ep@client;tag=C3"; }
  static const char* Peer(JexCmcpConnection*) { return "cmcp:py@peer"; }
  static const char* User(JexCmcpConnection*) { return nullptr; }
  static void NoDestroy(JexRefCount*) {}

  // Hands the peer's packets of one turn to the replies waiting and the
  // manager.
  void TakeTurn(uint32_t id, JexCmcpConnectionReplyFunc onReply, void* context) {
    for (const std::string& text : peer->ReadTurn()) {
      documents.push_back(text);
      JexSharedPtr replies, commands;
      if (cmcptest::ReadPacket(text, false, &replies)) {
        jobs.push_back([=, this]() mutable {
          onReply(&base, &replies, nullptr, false, context);
          JexSharedPtrDestruct(&replies);
        });
      } else if (cmcptest::ReadPacket(text, true, &commands)) {
        jobs.push_back([=, this]() mutable {
          JexSharedPtr answer;
          // Handling the commands can call Send, which writes its requests at once. They therefore
          // reach the peer ahead of the response built below, and the expected report has both
          // subscribe lines before the first "reply 200".
          if (JexCmcpManagerProcessCommands(manager, &base, &commands, &answer) != nullptr) {
            std::string response = cmcptest::Envelope(
                Local(&base), Peer(&base), cmcptest::WriteResponse(&answer, transaction++));
            JexCmcpRepliesDestruct(&answer);
            documents.push_back(response);
            peer->Write(response);
            // The response was a Write too, so its turn has to be read. No callback is passed,
            // hence that turn may hold requests but no responses.
            TakeTurn(0, nullptr, nullptr);
          }
          JexSharedPtrDestruct(&commands);
        });
      } else {
        ADD_FAILURE() << "not a packet: " << text;
      }
    }
    (void)id;
  }

  static bool Send(JexCmcpConnection* c, const JexCmcpCommands* commands,
                   JexCmcpConnectionReplyFunc onReply, void* context) {
    PeerConnection* self = Of(c);
    uint32_t id = self->transaction++;
    std::string text = cmcptest::Envelope(Local(c), Peer(c), cmcptest::WriteRequest(commands, id));
    self->documents.push_back(text);
    self->peer->Write(text);
    self->TakeTurn(id, onReply, context);
    return true;
  }
  static constexpr JexCmcpConnectionOps kOps = {
      .getLocalUri = &Local, .getPeerUri = &Peer, .getUserName = &User, .sendCommands = &Send};

  void Pump() {
    while (!jobs.empty()) {
      auto job = std::move(jobs.front());
      // The job leaves the queue before it runs, since it may append others; those run in this
      // same call.
      jobs.pop_front();
      job();
    }
  }
};

// Keeps the callbacks as text in the order they come, for one comparison at the end: a join result
// of 0 becomes "join 0". As in PeerConnection, base has to come first for the cast in Of.
struct Events {
  JexCmcpMemberListener base{&kOps};
  std::vector<std::string> seen;
  static Events* Of(JexCmcpMemberListener* l) { return reinterpret_cast<Events*>(l); }
  static void JoinResult(JexCmcpMemberListener* l, JexCmcpMember*, uint32_t r) {
    Of(l)->seen.push_back("join " + std::to_string(r));
  }
  static void Left(JexCmcpMemberListener* l, JexCmcpMember*, bool clean) {
    Of(l)->seen.push_back(clean ? "left clean" : "left unclean");
  }
  static void Roster(JexCmcpMemberListener* l, JexCmcpMember*,
                     const JexVector<JexRosterMember>* v) {
    Of(l)->seen.push_back("roster " + CmcpRosterIds(v));
  }
  static constexpr JexCmcpMemberListenerOps kOps = {
      .onJoinResult = &JoinResult,
      .onLeft = &Left,
      .onRoster = &Roster,
  };
};

TEST(CmcpPythonPeer, MemberJoinsSubscribesAndLeaves) {
  ASSERT_TRUE(JexCmcpPlugInInitialize());
  JexTestTempFolder temp("cmcppeer");
  std::string report = temp / "report.txt";
  {
    // The inner scope matters: leaving it closes the script's input and waits for its exit, so the
    // report is complete before it is read below.
    PythonPeer peer(report);
    ASSERT_TRUE(peer.Ok());
    JexCmcpManager manager;
    ASSERT_NE(JexCmcpManagerConstruct(&manager, JexAllocatorGetDefault()), nullptr);
    PeerConnection connection;
    connection.base.ops = &PeerConnection::kOps;
    // The connection lives on the stack, so a reference count that falls to zero must free
    // nothing.
    JexRefCountConstruct(&connection.base.ref, &PeerConnection::NoDestroy);
    connection.peer = &peer;
    connection.manager = &manager;
    Events events;
    JexCmcpMember* m = JexCmcpManagerCreateMember(&manager, "ep@client", "c1", nullptr, 0, "s1",
                                                  &connection.base);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(JexCmcpMemberJoin(m, &events.base));
    // Join has only written its request and queued the peer's turn; the accept, the subscriptions
    // and the notify are worked through here, before the state is checked.
    connection.Pump();
    EXPECT_EQ(JexCmcpMemberGetState(m), JEX_CMCPMEMBERSTATE_Accepted);
    ASSERT_TRUE(JexCmcpMemberLeave(m));
    connection.Pump();
    EXPECT_EQ(events.seen, (std::vector<std::string>{"join 0", "roster x", "left clean"}));
    JexCmcpMemberRelease(m);
    JexCmcpManagerDestruct(&manager);
  }
  std::ifstream in(report);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(),
            "command conferenceJoin\n"
            "command subscribe\n"  // both sent while its accept is handled
            "command subscribe\n"
            "reply 200\n"  // our answer to its accept
            "reply 200\n"  // our answer to its notify
            "command unsubscribe\n"
            "command unsubscribe\n"
            "command conferenceLeave\n"
            "done\n");
  JexCmcpPlugInUninitialize();
}

}  // namespace
