// Test helper: the portal stand-in, a python3 program (http.server and ssl,
// independent of our XML and HTTP code) for JexTestPythonPeer. Its program
// comes with a test CA (ca.crt), a server certificate signed by it for
// 127.0.0.1 and "portal.test", and an unrelated CA (other.crt), with their
// keys, in the given folder: the openssl tool makes them once per test
// process (JexTestFilesMadeOnce), since they do not change from case to
// case and making them took five processes a case. It serves plain HTTP
// and TLS on free loopback ports and prints "PORTS <plain> <tls>".
//
// For every request it reports "REQ <method> <path>", "H <name>: <value>"
// per header, "BODY <base64 of the body>", "ACTION <ok|mismatch|none>" (the
// SOAPAction header against the body's first element in the Body: the
// action must equal that element's name without "Request", first letter in
// lower case, or "get" before it) and "END". The answer is found by the request's SOAPAction
// (or, without one, its path) in a table the test fills with input lines
//   "SET <key> <status> <base64 body>"   an answer (status 302 sends Location: <body>)
//   "SET <key> silent"                   no answer; the connection closes after 3 s
//   "SET <key> reset"                    the connection closes at once, no answer
//   "SET <key> resetonce <status> <b64>" reset the first time, then that answer
//   "SET close 1" (or 0)                 every answer says "Connection: close"
//                                        and the connection closes after it
// and "stop" ends it. Unknown keys get 404 with an empty body. "CONNS"
// reports "CONNS <n>", the connections accepted so far (both ports). It
// keeps connections alive (HTTP/1.1) unless told otherwise.
#ifndef TESTS_PORTAL_PORTALSTANDIN_H
#define TESTS_PORTAL_PORTALSTANDIN_H

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "common/failingallocator.h"
#include "common/loopbackport.h"
#include "common/madeonce.h"
#include "common/tempfolder.h"
#include "conferenceserver/emcpmanager.h"
#include "jex/conferenceserver/epclient/jexcsepclient.h"
#include "jex/transport/tls/jexcstlstransport.h"
#include "jex/http/jexweb.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextimermanager.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jextransportmanager.h"
#include "jex/utils/jexbase64.h"
#include "transport/pythonpeer.h"

// The stand-in's certificates, put in folder (made by the first stand-in of
// the process, copied for the later ones; see the top of this file).
inline void JexTestPortalStandInCertificates(const std::string& folder) {
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
  // A failure shows as the stand-in's own when it loads the files.
  JexTestFilesMadeOnce(
      "portal-standin",
      "{ openssl req -x509" + ec + " -days 1 -subj '/CN=Test ca' -keyout ca.key -out ca.crt &&"
      " openssl req -x509" + ec + " -days 1 -subj '/CN=Test other' -keyout other.key"
      " -out other.crt &&"
      " openssl req" + ec + " -subj /CN=portal.test -keyout server.key -out server.csr &&"
      " echo 'subjectAltName=IP:127.0.0.1,DNS:portal.test' > server.ext &&"
      " openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1"
      " -extfile server.ext -out server.crt; } > /dev/null 2>&1",
      folder);
}

inline std::string JexTestPortalStandInProgram(const std::string& folder) {
  JexTestPortalStandInCertificates(folder);
  return "folder = '" + folder + "'\n" + R"PY(
import base64, http.server, re, socket, ssl, sys, threading, time
lock = threading.Lock()
answers = {}
connections = [0]
closing = [False]
def first_body_element(body):
    m = re.search(rb"<(?:\w+:)?Body[^>]*>\s*<(?:\w+:)?(\w+)", body)
    return m.group(1).decode() if m else ""
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Answers leave at once (no wait for the client's delayed acknowledgement).
    disable_nagle_algorithm = True
    def setup(self):
        super().setup()
        with lock:
            connections[0] += 1
    def any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        action = (self.headers.get("SOAPAction") or "").strip('"')
        check = "none"
        if action:
            element = first_body_element(body)
            stem = element[:-len("Request")] if element.endswith("Request") else element
            expected = (stem[:1].lower() + stem[1:], "get" + stem, element,
                        element[:1].lower() + element[1:])
            check = "ok" if action in expected else "mismatch"
        with lock:
            lines = ["REQ %s %s" % (self.command, self.path)]
            lines += ["H %s: %s" % (k, v) for k, v in self.headers.items()]
            lines += ["BODY " + base64.b64encode(body).decode(), "ACTION " + check, "END"]
            print("\n".join(lines), file=results)
            answer = answers.get(action or self.path)
            if isinstance(answer, tuple) and answer[0] == "resetonce":
                answers[action or self.path] = answer[1]
                answer = "reset"
            close = closing[0]
        if answer == "silent":
            time.sleep(3)
            self.close_connection = True
            return
        if answer == "reset":
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
            return
        status, data = answer if answer else (404, b"")
        self.send_response(status)
        if status in (301, 302):
            self.send_header("Location", data.decode())
            data = b""
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = any
    def log_message(self, *a):
        pass
plain = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(folder + "/server.crt", folder + "/server.key")
secure.socket = context.wrap_socket(secure.socket, server_side=True)
for s in (plain, secure):
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("PORTS %d %d" % (plain.server_address[1], secure.server_address[1]), file=results)
for line in sys.stdin:
    words = line.split()
    if not words or words[0] == "stop":
        break
    if words[0] == "CONNS":
        with lock:
            print("CONNS %d" % connections[0], file=results)
    elif words[0] == "SET" and len(words) == 3 and words[1] == "close":
        with lock:
            closing[0] = words[2] == "1"
    elif words[0] == "SET" and len(words) == 5 and words[2] == "resetonce":
        with lock:
            answers[words[1]] = ("resetonce", (int(words[3]), b"" if words[4] == "-" else base64.b64decode(words[4])))
    elif words[0] == "SET" and len(words) == 3:
        with lock:
            answers[words[1]] = words[2]
    elif words[0] == "SET" and len(words) == 4:
        with lock:
            answers[words[1]] = (int(words[2]), b"" if words[3] == "-" else base64.b64decode(words[3]))
    print("OK", file=results)
)PY";
}

// The stand-in's TLS port while a fixture runs, for the URLs of requests.
inline int g_portalStandInSecurePort = 0;

inline JexAllocator* StandInHeap() { return JexMemoryGetAllocator(); }

inline std::string JexTestReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One request as the stand-in saw it.
struct JexTestPortalSeen {
  std::string line, body, action;
  std::map<std::string, std::string> headers;
  std::string Header(const std::string& name) const {
    auto i = headers.find(name);
    return i != headers.end() ? i->second : "<absent>";
  }
};

// The stand-in's ports from its first report (0 and 0 when it ended first).
inline void JexTestPortalReadPorts(JexTestPythonPeer* peer, int* port, int* securePort) {
  std::string line;
  while (peer->ReadLine(&line) && line.rfind("PORTS ", 0) != 0) {
  }
  *port = *securePort = 0;
  if (line.rfind("PORTS ", 0) == 0) std::istringstream(line.substr(6)) >> *port >> *securePort;
}

// The next request the stand-in reports, with its headers, body and
// action check (an empty one when the stand-in ended first).
inline JexTestPortalSeen JexTestPortalReadRequest(JexTestPythonPeer* peer) {
  JexTestPortalSeen seen;
  std::string line;
  while (peer->ReadLine(&line)) {
    if (line.rfind("REQ ", 0) == 0) {
      seen.line = line.substr(4);
    } else if (line.rfind("H ", 0) == 0) {
      const size_t colon = line.find(": ");
      seen.headers[line.substr(2, colon - 2)] =
          colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    } else if (line.rfind("BODY ", 0) == 0) {
      JexString decoded;
      JexStringConstructDefault(&decoded, StandInHeap());
      JexBase64DecodeToString(line.c_str() + 5, line.size() - 5, &decoded);
      seen.body.assign(decoded.text, decoded.length);
      JexStringDestruct(&decoded);
    } else if (line.rfind("ACTION ", 0) == 0) {
      seen.action = line.substr(7);
    } else if (line == "END") {
      break;
    }
  }
  return seen;
}

// The conference manager's part of a login, its commands numbered from
// first: the endpoint client registers and, told to start updating, runs;
// the manager binds the user "ann" with a challenge and acknowledges the
// bind. state is the session's endpoint-client state; each wait is bounded.
inline void JexTestPortalBindThroughManager(JexTestEmcpManager& zm,
                                            const std::function<JexCsEpClientState()>& state,
                                            unsigned first = 1) {
  auto reaches = [&](JexCsEpClientState wanted) {
    for (int i = 0; i < 2000; ++i) {
      if (state() == wanted) return true;
      JexThreadSleep(10000000);
    }
    return state() == wanted;
  };
  auto appMessage = [](const std::string& text) {
    JexString coded;
    JexStringConstructDefault(&coded, StandInHeap());
    JexBase64EncodeToString(text.data(), text.size(), &coded, false);
    std::string out = "<Command><AppMsg><AppMsg>" + std::string(coded.text, coded.length) +
                      "</AppMsg></AppMsg></Command>";
    JexStringDestruct(&coded);
    return out;
  };
  ASSERT_TRUE(zm.Expect("got Notification Join"));
  ASSERT_TRUE(reaches(JEXCSEPCLIENT_State_WaitStartUpdating));
  zm.Send(first, "<Command><StartUpdates/></Command>");
  ASSERT_TRUE(zm.Expect("got Response StartUpdates " + std::to_string(first)));
  ASSERT_TRUE(reaches(JEXCSEPCLIENT_State_Running));
  const std::string qrsp = "<Root xmlns=\"http://xml.zelkaclient.invalid/QRSP20.xsd\">";
  zm.Send(first + 1, appMessage(qrsp +
                                "<Request><RequestID>7</RequestID><BindUser><Username>ann"
                                "</Username><Challenge>0123456789abcdef</Challenge></BindUser>"
                                "</Request></Root>"));
  ASSERT_TRUE(zm.Expect("got Response AppMsg " + std::to_string(first + 1)));
  zm.Send(first + 2, appMessage(qrsp +
                                "<Request><RequestID>8</RequestID><BindUserAck><bindSuccess>true"
                                "</bindSuccess></BindUserAck></Request></Root>"));
  ASSERT_TRUE(zm.Expect("got Response AppMsg " + std::to_string(first + 2)));
}

// The stand-in with its transports and a timer manager; shared by the
// portal's request tests.
class PortalStandInTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(JexRandomInitialize());
    ASSERT_TRUE(JexCsTlsInitialize());
    ASSERT_TRUE(JexWebInitialize());
  }
  static void TearDownTestSuite() {
    JexWebUninitialize();
    JexCsTlsUninitialize();
    JexRandomUninitialize();
  }
  void SetUp() override {
    ASSERT_NE(
        JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), StandInHeap()),
        nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, StandInHeap()), nullptr);
    ASSERT_NE(
        JexCsTlsTransportConstruct(&tls_, "TLS", JexTcpTransportGetPlugIn(&tcp_), nullptr, StandInHeap()),
        nullptr);
    JexTransportManager* m = JexTransportManagerGetDefault();
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexTcpTransportGetPlugIn(&tcp_)));
    ASSERT_TRUE(JexTransportManagerRegisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_)));
    ASSERT_NE(JexTimerManagerConstruct(&timers_, "PortalTest", JexThreadGetNormalPriority(), 1,
                                       StandInHeap()),
              nullptr);
    peer_ = new JexTestPythonPeer(JexTestPortalStandInProgram(temp_.Path()));
    JexTestPortalReadPorts(peer_, &port_, &securePort_);
    ASSERT_NE(port_, 0) << "the portal stand-in did not start";
    g_portalStandInSecurePort = securePort_;
    ca_ = JexTestReadFile(temp_ / "ca.crt");
    otherCa_ = JexTestReadFile(temp_ / "other.crt");
  }
  void TearDown() override {
    peer_->WriteLine("stop");
    delete peer_;
    JexTimerManagerDestruct(&timers_);
    JexTransportManager* m = JexTransportManagerGetDefault();
    JexTransportManagerUnregisterTransport(m, JexCsTlsTransportGetPlugIn(&tls_));
    JexTransportManagerUnregisterTransport(m, JexTcpTransportGetPlugIn(&tcp_));
    JexCsTlsTransportDestruct(&tls_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    EXPECT_EQ(allocator_.Problems(), "");
  }

  // Scripts the answer to key (a SOAP action or a path).
  void Answer(const std::string& key, int status, const std::string& body) {
    JexString coded;
    JexStringConstructDefault(&coded, StandInHeap());
    JexBase64EncodeToString(body.data(), body.size(), &coded, false);
    Command("SET " + key + " " + std::to_string(status) + " " +
            (coded.length != 0 ? std::string(coded.text) : "-"));
    JexStringDestruct(&coded);
  }
  // The connections the stand-in has accepted so far.
  int Connections() {
    EXPECT_TRUE(peer_->WriteLine("CONNS"));
    std::string reply;
    int n = -1;
    while (peer_->ReadLine(&reply) && reply != "OK") {
      if (reply.rfind("CONNS ", 0) == 0) n = std::stoi(reply.substr(6));
    }
    return n;
  }
  void Command(const std::string& line) {
    ASSERT_TRUE(peer_->WriteLine(line));
    std::string reply;
    while (peer_->ReadLine(&reply) && reply != "OK") {
    }
  }

  JexTestPortalSeen NextRequest() { return JexTestPortalReadRequest(peer_); }

  JexTestTempFolder temp_{"portalstandin"};
  JexTestFailingAllocator allocator_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexCsTlsTransport tls_;
  JexTimerManager timers_;
  JexTestPythonPeer* peer_ = nullptr;
  int port_ = 0, securePort_ = 0;
  std::string ca_, otherCa_;
};


#endif  // TESTS_PORTAL_PORTALSTANDIN_H
