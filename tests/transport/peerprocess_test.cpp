// The peer-process fixture of tests/common: a peer dies with the test
// process that started it, even one killed as a time-out kills it, and a
// script's results arrive on their own channel whatever its libraries print.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/peerprocess.h"

namespace {

// In a child that stands in for a test program's supervisor (CTest): it
// adopts orphans, starts a "test process" that starts a long-lived peer,
// kills the test process with SIGKILL and reports how the peer ended:
// 0 when it was killed by SIGKILL, 1 when it lived on, 2 on a set-up fault.
int PeerFateAfterTestProcessKilled() {
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return 2;
  int report[2];
  if (pipe(report) != 0) return 2;
  const pid_t test = fork();
  if (test == 0) {
    const pid_t peer = JexTestForkPeer();
    if (peer == 0) {
      execl("/bin/sleep", "sleep", "60", (char*)nullptr);
      _exit(127);
    }
    if (write(report[1], &peer, sizeof peer) != (ssize_t)sizeof peer) _exit(2);
    pause();
    _exit(0);
  }
  close(report[1]);
  pid_t peer = -1;
  if (test < 0 || read(report[0], &peer, sizeof peer) != (ssize_t)sizeof peer) return 2;
  // Once the peer runs its program its death signal is set.
  const std::string comm = "/proc/" + std::to_string(peer) + "/comm";
  std::string name;
  for (int i = 0; i < 1000 && name != "sleep\n"; ++i) {
    std::ifstream in(comm);
    name.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (name != "sleep\n") usleep(10000);
  }
  if (name != "sleep\n") return 2;
  kill(test, SIGKILL);
  waitpid(test, nullptr, 0);
  // The orphaned peer is this process's child now; a bounded wait for it.
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (waitpid(peer, &status, WNOHANG) == peer)
      return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1;
    usleep(10000);
  }
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  return 1;
}

TEST(PeerProcess, PeerDiesWithAKilledTestProcess) {
  const pid_t supervisor = fork();
  if (supervisor == 0) _exit(PeerFateAfterTestProcessKilled());
  ASSERT_GT(supervisor, 0);
  int status = 0;
  ASSERT_EQ(waitpid(supervisor, &status, 0), supervisor);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the peer outlived the test process; 2: set-up fault";
}

TEST(PeerProcess, ResultsKeepTheirOwnChannel) {
  struct Case {
    const char* name;
    std::string command;
    int status;
    std::string results;
    std::string logHas;
  };
  const std::string py = std::string("/usr/bin/python3 -c \"") + kJexTestResultsPy;
  const Case cases[] = {
      // A library's notice on standard output comes before the answer.
      {"noise first", py + "print('Using slower stringprep'); print('a|b', file=results)\"", 0,
       "a|b\n", "Using slower stringprep"},
      {"stderr too", py + "import sys; print('warn', file=sys.stderr); print(7, file=results)\"", 0,
       "7\n", "warn"},
      {"no result", py + "print('only noise')\"", 0, "", "only noise"},
      {"failure", "echo partial >&3; echo why; exit 3", 3, "partial\n", "why"},
      {"input redirected", "tr a-z A-Z < /dev/null >&3; echo done >&3", 0, "done\n", ""},
      {"missing program", "/nonexistent/peer", 127, "", "nonexistent"},
  };
  for (const Case& c : cases) {
    JexTestPeerRun run = JexTestRunPeer(c.command);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.log;
    EXPECT_EQ(run.results, c.results) << c.name;
    EXPECT_NE(run.log.find(c.logHas), std::string::npos) << c.name << ": " << run.log;
  }
}

TEST(PeerProcess, RunPastItsLimitIsKilled) {
  JexTestPeerRun run = JexTestRunPeer("echo started >&3; exec sleep 60", 1);
  EXPECT_EQ(run.status, -1);
  EXPECT_EQ(run.results, "started\n");
}

}  // namespace
