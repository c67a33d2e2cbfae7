// Peers the tests start (servers, scripts, reference programs): each dies
// with the test process however that ends, a time-out's SIGKILL included,
// and a script reports its results on a channel of its own, so that a
// library's warning on standard output can never shift a result.
//
//   const pid_t pid = JexTestForkPeer();           // fork() for a peer
//   if (pid == 0) { ...; execvp(...); _exit(127); }
//
//   JexTestPeerRun run = JexTestRunPeer("/usr/bin/python3 oracle.py < in.txt");
//   EXPECT_EQ(run.status, 0) << run.log;           // stdout and stderr
//   EXPECT_EQ(run.results, "...");                 // what it wrote to fd 3
//
// A python3 script writes its results to descriptor 3 (kJexTestResultsPy
// opens it as `results`) and keeps standard output for whatever its
// libraries print there.
#ifndef TESTS_COMMON_PEERPROCESS_H
#define TESTS_COMMON_PEERPROCESS_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

// fork() for a child that becomes a peer: the kernel sends it SIGKILL when
// the test process ends (the death signal survives exec), and a child whose
// parent ended before that was set ends at once. Call it from the thread
// that lives as long as the peer should (the test's own thread).
inline pid_t JexTestForkPeer() {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
  }
  return pid;
}

// Whether a peer still runs; one that has ended is reaped and `*pid` set
// to -1, so that nothing signals its process id afterwards (by then the id
// may belong to another process).
inline bool JexTestPeerRunning(pid_t* pid) {
  if (*pid <= 0) return false;
  if (waitpid(*pid, nullptr, WNOHANG) == 0) return true;
  *pid = -1;
  return false;
}

// Stops a peer that has not been reaped: `signal`, then SIGKILL when it has
// not ended within `seconds` (a window manager or X server that is
// starved, or waits on the other, may never act on a SIGTERM), and reaps
// it. Nothing happens for -1, a peer already reaped.
inline void JexTestStopPeer(pid_t pid, int seconds = 10, int signal = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    usleep(10 * 1000);
  }
}

// In a forked child: makes `fd` the child's descriptor 3 and keeps it across
// exec (dup2 onto itself would leave close-on-exec set).
inline void JexTestResultsOnFd3(int fd) {
  if (fd == 3)
    fcntl(3, F_SETFD, 0);
  else
    dup2(fd, 3);
}

// The line a python3 peer starts with: `results` is its result channel
// (descriptor 3, line-buffered); print(..., file=results) reports a result.
inline constexpr char kJexTestResultsPy[] = "import os as _os; results = _os.fdopen(3, 'w', 1)\n";

struct JexTestPeerRun {
  int status = -1;      // the exit status (0: success), -1 when it could not run
  std::string results;  // what the command wrote to descriptor 3
  std::string log;      // its standard output and standard error, merged
};

// Runs a shell command to its end with descriptor 3 as its result channel;
// its standard input is /dev/null unless the command redirects it. A command
// that outlives `seconds` is killed (status -1).
inline JexTestPeerRun JexTestRunPeer(const std::string& command, int seconds = 120) {
  JexTestPeerRun run;
  int results[2], log[2];
  if (pipe2(results, O_CLOEXEC) != 0) return run;
  if (pipe2(log, O_CLOEXEC) != 0) {
    close(results[0]);
    close(results[1]);
    return run;
  }
  const pid_t pid = JexTestForkPeer();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    dup2(log[1], 1);
    dup2(log[1], 2);
    JexTestResultsOnFd3(results[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(results[1]);
  close(log[1]);
  if (pid < 0) {
    close(results[0]);
    close(log[0]);
    return run;
  }
  pollfd p[2] = {{results[0], POLLIN, 0}, {log[0], POLLIN, 0}};
  std::string* into[2] = {&run.results, &run.log};
  int live = 2;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (live > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = left.count() > 0 ? poll(p, 2, (int)left.count()) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timedOut = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = read(p[i].fd, chunk, sizeof chunk);
      if (n > 0) {
        into[i]->append(chunk, (size_t)n);
      } else {
        close(p[i].fd);
        p[i].fd = -1;
        --live;
      }
    }
  }
  for (pollfd& f : p)
    if (f.fd >= 0) close(f.fd);
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = timedOut ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

#endif
