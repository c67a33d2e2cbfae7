// Test helper: a python3 program run as a peer. Its standard input is a
// pipe; it reports on descriptor 3 (`results`, opened line-buffered before
// the program runs), and its standard output and error go to the test's
// standard error, so that whatever its libraries print there stays in the
// test log and never shifts a result. Lines are read with a bounded wait.
//
//   JexTestPythonPeer peer(R"(print(42, file=results))");
//   std::string line;
//   ASSERT_TRUE(peer.ReadLine(&line));      // waits at most 20 s
//   peer.WriteLine("go");
#ifndef TESTS_TRANSPORT_PYTHONPEER_H
#define TESTS_TRANSPORT_PYTHONPEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/peerprocess.h"

class JexTestPythonPeer {
 public:
  // The arguments become sys.argv[1:].
  explicit JexTestPythonPeer(const std::string& program,
                             const std::vector<std::string>& arguments = {}) {
    // A peer that has gone turns a write to its input into an error, not a
    // SIGPIPE that ends the whole test program.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    const std::string withResults = kJexTestResultsPy + program;
    std::vector<const char*> argv = {"/usr/bin/python3", "-u", "-c", withResults.c_str()};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(2, 1);
      JexTestResultsOnFd3(out[1]);
      execv("/usr/bin/python3", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  JexTestPythonPeer(const JexTestPythonPeer&) = delete;
  JexTestPythonPeer& operator=(const JexTestPythonPeer&) = delete;
  ~JexTestPythonPeer() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      // a bounded wait for the peer's own end, then it is stopped
      for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        usleep(10000);
      }
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool Started() const { return pid_ > 0; }

  // One line without its newline; false after the time limit (a minute by
  // default, against a hang: a starved machine is slow) or at the end.
  bool ReadLine(std::string* line, int milliseconds = 60000) {
    line->clear();
    for (;;) {
      size_t at = pending_.find('\n');
      if (at != std::string::npos) {
        *line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        return true;
      }
      pollfd p = {output_, POLLIN, 0};
      if (poll(&p, 1, milliseconds) <= 0) return false;
      char buffer[256];
      ssize_t n = read(output_, buffer, sizeof(buffer));
      if (n <= 0) return false;
      pending_.append(buffer, (size_t)n);
    }
  }

  bool WriteLine(const std::string& line) {
    std::string text = line + "\n";
    return write(input_, text.data(), text.size()) == (ssize_t)text.size();
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

#endif
