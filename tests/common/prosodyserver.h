// A Prosody server for one test: its own folder, a client port on
// 127.0.0.1, the modules and settings the test names, users registered
// before it starts; started with a bounded wait for its port and killed
// with the test process however that ends.
//
//   JexTestProsody prosody({.modules = {"roster", "ping"}, .users = {{"alice", "secret"}}});
//   if (!prosody.Up()) GTEST_SKIP() << prosody.Why();
//   ... connect to 127.0.0.1:prosody.Port(), host "localhost" ...
#ifndef TESTS_COMMON_PROSODYSERVER_H
#define TESTS_COMMON_PROSODYSERVER_H

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/loopbackport.h"
#include "common/peerprocess.h"
#include "common/tempfolder.h"

struct JexTestProsodyOptions {
  std::vector<std::string> modules = {"roster", "saslauth", "disco", "ping"};
  std::vector<std::pair<std::string, std::string>> users;  // name, password on "localhost"
  std::string authentication = "internal_hashed";          // SCRAM-SHA-1 and PLAIN
  std::string extra;  // more lines of the global section
  std::string hosts = "VirtualHost \"localhost\"\n";
  // Both set: the client port requires STARTTLS with this key and certificate.
  std::string tlsKey, tlsCertificate;
  // The test's own listeners (component_ports, https_ports, ...): this many
  // more loopback ports are chosen with the client port on each start, and
  // listeners makes the lines that open them (written before extra). The
  // server counts as up once it listens on every one of them, so that a
  // port another process took before Prosody's bind starts it again on
  // other ports rather than leaving the listener closed.
  int morePorts = 0;
  std::function<std::string(const std::vector<uint16_t>& ports)> listeners;

  // The listeners of the kinds named ("component", "http", "https",
  // "c2s_direct_tls"), each on a loopback port of its own chosen on each
  // start, in this order (JexTestProsody::MorePort(i)): their
  // "<kind>_ports" and "<kind>_interfaces" lines.
  void ListenOn(std::vector<std::string> kinds) {
    morePorts = (int)kinds.size();
    listeners = [kinds](const std::vector<uint16_t>& ports) {
      std::string lines;
      for (size_t i = 0; i < kinds.size() && i < ports.size(); ++i)
        lines += kinds[i] + "_ports = { " + std::to_string(ports[i]) + " }\n" + kinds[i] +
                 "_interfaces = { \"127.0.0.1\" }\n";
      return lines;
    };
  }

  // A server whose user alice (password "secret") signs in with PLAIN over
  // the plain client port, with a conference component beside localhost:
  // what a peer script of the test's own signs in to.
  static JexTestProsodyOptions PlainSignIn(std::vector<std::string> modules) {
    JexTestProsodyOptions o;
    o.modules = std::move(modules);
    o.users = {{"alice", "secret"}};
    o.authentication = "internal_plain";
    o.extra = "allow_unencrypted_plain_auth = true\n";
    o.hosts = "VirtualHost \"localhost\"\nComponent \"conference.localhost\" \"muc\"\n";
    return o;
  }
};

class JexTestProsody {
 public:
  // Whether a configuration's lines set the option at their start.
  static bool SetsOption(const std::string& lines, const std::string& option) {
    for (size_t at = lines.find(option); at != std::string::npos; at = lines.find(option, at + 1)) {
      if (at != 0 && lines[at - 1] != '\n') continue;
      size_t next = lines.find_first_not_of(' ', at + option.size());
      if (next != std::string::npos && lines[next] == '=') return true;
    }
    return false;
  }

  explicit JexTestProsody(const JexTestProsodyOptions& o) : folder_("prosody") {
    if (access("/usr/bin/prosody", X_OK) != 0) {
      why_ = "prosody is not installed";
      return;
    }
    for (int attempt = 0; attempt < 3 && !up_; ++attempt) {
      port_ = jextest::FreeLoopbackPort();
      morePorts_.clear();
      for (int k = 0; k < o.morePorts; ++k) morePorts_.push_back(jextest::FreeLoopbackPort());
      const std::string own = o.listeners ? o.listeners(morePorts_) : std::string();
      const std::string dir = folder_.Path();
      mkdir((dir + "/data").c_str(), 0700);
      const std::string conf = folder_ / "prosody.cfg.lua";
      std::ofstream out(conf);
      out << "pidfile = \"" << dir << "/prosody.pid\"\n"
          << "data_path = \"" << dir << "/data\"\n"
          << "run_as_root = true\ndaemonize = false\n"
          << "log = { { levels = { min = \"warn\" }, to = \"file\", filename = \"" << dir
          << "/prosody.log\" } }\nmodules_enabled = {";
      const bool startTls = !o.tlsKey.empty() && !o.tlsCertificate.empty();
      for (const std::string& m : o.modules) out << " \"" << m << "\",";
      if (startTls) out << " \"tls\",";
      out << " }\nmodules_disabled = { \"s2s\"" << (startTls ? "" : ", \"tls\"") << " }\n"
          << "c2s_ports = { " << port_ << " }\nc2s_interfaces = { \"127.0.0.1\" }\n";
      // The listeners a test does not open are off; one the test's own
      // options open is written there alone. Prosody warns of an option set
      // twice, and its warning fails the whole configuration ("bad argument
      // #2 to 'format'") once the file's path is longer than its Lua's short
      // source names (about 60 characters), as a nested temporary folder's is.
      for (const char* listener : {"s2s_ports", "component_ports", "http_ports", "https_ports"})
        if (!SetsOption(own + o.extra, listener)) out << listener << " = {}\n";
      out << "c2s_require_encryption = " << (startTls ? "true" : "false") << "\n"
          << "authentication = \"" << o.authentication << "\"\n"
          << own << o.extra;
      if (startTls)
        out << "ssl = { key = \"" << o.tlsKey << "\", certificate = \"" << o.tlsCertificate
            << "\" }\n";
      out << o.hosts;
      out.close();
      for (const auto& u : o.users) {
        if (system(("prosodyctl --config '" + conf + "' register " + u.first + " localhost '" +
                    u.second + "' >/dev/null 2>&1")
                       .c_str()) != 0) {
          why_ = "prosodyctl could not register " + u.first;
          return;
        }
      }
      pid_ = JexTestForkPeer();
      if (pid_ == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl("/usr/bin/prosody", "prosody", "--config", conf.c_str(), "-F", (char*)nullptr);
        _exit(127);
      }
      // Up once Prosody itself listens on its ports: another process may
      // have taken one meanwhile, and then Prosody runs without it; it is
      // stopped and started again on other ports.
      std::vector<uint16_t> ports = morePorts_;
      ports.insert(ports.begin(), port_);
      int foreign = 0;  // tries that found a port answered by someone else
      for (int i = 0; i < 1000 && !up_ && foreign < 100; ++i) {
        bool all = true, taken = false;
        for (uint16_t p : ports) {
          const bool accepts = jextest::LoopbackAccepts(p);
          const bool own = accepts && jextest::ProcessListensOn(pid_, p);
          all = all && own;
          taken = taken || (accepts && !own);
        }
        up_ = all;
        if (taken) ++foreign;
        if (!up_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!up_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    if (!up_) why_ = "prosody did not open its ports within 10 s";
  }
  ~JexTestProsody() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  JexTestProsody(const JexTestProsody&) = delete;
  JexTestProsody& operator=(const JexTestProsody&) = delete;

  bool Up() const { return up_; }
  const std::string& Why() const { return why_; }
  uint16_t Port() const { return port_; }
  // The i-th of the options' morePorts, as the listeners were given them.
  uint16_t MorePort(size_t i) const { return i < morePorts_.size() ? morePorts_[i] : 0; }
  std::string Log() const {
    std::ifstream in(folder_ / "prosody.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  JexTestTempFolder folder_;
  uint16_t port_ = 0;
  std::vector<uint16_t> morePorts_;
  pid_t pid_ = -1;
  bool up_ = false;
  std::string why_;
};

#endif
