// Test helper: a program (openssl s_server, s_client, ...) run as a peer
// with its standard input and its merged output as pipes; lines are read
// with a bounded wait, and the program is killed when the helper goes.
// A python3 script (JexTestProcessPeer::Python) reports on descriptor 3
// instead, and its standard output and error go to the test's standard
// error, so that nothing its libraries print can shift a result.
#ifndef TESTS_TRANSPORT_TLS_PROCESSPEER_H
#define TESTS_TRANSPORT_TLS_PROCESSPEER_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/peerprocess.h"

class JexTestProcessPeer {
 public:
  explicit JexTestProcessPeer(const std::vector<std::string>& argv, bool resultsOnFd3 = false) {
    // A peer that has gone turns a write to its input into an error, not a
    // SIGPIPE that ends the whole test program.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      dup2(in[0], 0);
      if (resultsOnFd3) {
        dup2(2, 1);
        JexTestResultsOnFd3(out[1]);
      } else {
        dup2(out[1], 1);
        dup2(out[1], 2);
      }
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  // /usr/bin/python3 running `program` with `arguments` as sys.argv[1:]; it
  // prints its results with print(..., file=results).
  static std::vector<std::string> Python(const std::string& program,
                                         const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", "-u", "-c", kJexTestResultsPy + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }

  JexTestProcessPeer(const JexTestProcessPeer&) = delete;
  JexTestProcessPeer& operator=(const JexTestProcessPeer&) = delete;
  ~JexTestProcessPeer() {
    CloseInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void CloseInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Reads lines until one contains text; the line found, or "" after the
  // time limit or at the end of the output. Everything read is kept.
  std::string WaitForLine(const std::string& text, int milliseconds = 20000) {
    std::string line;
    while (ReadLine(&line, milliseconds)) {
      if (line.find(text) != std::string::npos) return line;
    }
    return "";
  }

  bool ReadLine(std::string* line, int milliseconds = 20000) {
    line->clear();
    for (;;) {
      size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        *line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        all_ += *line + "\n";
        return true;
      }
      pollfd p = {output_, POLLIN, 0};
      if (poll(&p, 1, milliseconds) <= 0) return false;
      char chunk[4096];
      ssize_t n = read(output_, chunk, sizeof(chunk));
      if (n <= 0) return false;
      buffer_.append(chunk, (size_t)n);
    }
  }

  void Write(const std::string& text) {
    if (input_ >= 0 && write(input_, text.data(), text.size()) < 0) CloseInput();
  }

  // Whether the program ended within the time, and its exit status.
  bool WaitForExit(int* status, int milliseconds = 20000) {
    for (int i = 0; i < milliseconds / 10; ++i) {
      if (waitpid(pid_, status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      usleep(10000);
    }
    return false;
  }

  const std::string& Output() const { return all_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  std::string all_;
};

#endif
