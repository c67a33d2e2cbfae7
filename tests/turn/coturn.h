// coturn for the TURN tests: started on a free loopback port in the test's
// own folder with long-term credentials (user "zelka", password "secret",
// realm "zelka.test") and loopback peers allowed, waited for a bounded time
// and stopped with the object.
#ifndef TESTS_TURN_COTURN_H
#define TESTS_TURN_COTURN_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"

// extraArgs are further turnserver options (lifetimes, denied peers, ...).
class Coturn {
 public:
  // The port is chosen free and then handed to the server, so another
  // process may take it in between: a server that exits (it cannot bind)
  // is started again on another port.
  Coturn(JexTestTempFolder& folder, const std::vector<std::string>& extraArgs) {
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) Start_(folder, extraArgs);
  }
  ~Coturn() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
  }
  bool Ready() const { return ready_; }
  uint16_t Port() const { return port_; }

 private:
  void Start_(JexTestTempFolder& folder, const std::vector<std::string>& extraArgs) {
    port_ = jextest::FreeLoopbackPort();
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port_),
                                     "--lt-cred-mech",
                                     "--user=zelka:secret",
                                     "--realm=zelka.test",
                                     "--allow-loopback-peers",
                                     "--no-cli",
                                     "--no-tls",
                                     "--no-dtls",
                                     "--log-file=" + folder / "turn.log",
                                     "--simple-log",
                                     "--no-stdout-log",
                                     "--pidfile=" + folder / "turn.pid",
                                     "--userdb=" + folder / "turn.db"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The server writes to a file of its own, never to the test's output:
    // CTest reads that output until every writer has closed it, so a server
    // left behind by a test that died would hold CTest until its time-out.
    std::string output = folder / "turn.out";
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("turnserver", argv.data());
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {  // gone: the port was taken
        pid_ = -1;
        return;
      }
      if ((ready_ = jextest::LoopbackAccepts(port_))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  pid_t pid_ = -1;
  uint16_t port_ = 0;
  bool ready_ = false;
};

#endif
