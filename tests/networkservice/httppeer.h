// Test helper: a python3 HTTP server program for JexTestPythonPeer, plain
// and with TLS (certificate and key made by openssl as server.crt and
// server.key in the given folder). It prints "PORTS <plain> <tls>", then for
// every request "REQ <method> <target>", "H <name>: <value>" per header,
// "BODY <body>" and "END". It answers 200 "answer", 404 for "/404", and
// nothing for "/silent" (the connection closes after 3 s). A line on its
// standard input stops it.
#ifndef TESTS_NETWORKSERVICE_HTTPPEER_H
#define TESTS_NETWORKSERVICE_HTTPPEER_H

#include <string>

inline std::string JexTestHttpPeerProgram(const std::string& folder) {
  return "folder = '" + folder + "'\n" + R"PY(
import http.server, ssl, subprocess, sys, threading, time
subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                "-addext", "subjectAltName=IP:127.0.0.1",
                "-keyout", folder + "/server.key", "-out", folder + "/server.crt"],
               check=True, capture_output=True)
lock = threading.Lock()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def any(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        with lock:
            lines = ["REQ %s %s" % (self.command, self.path)]
            lines += ["H %s: %s" % (k, v) for k, v in self.headers.items()]
            lines += ["BODY " + body.decode(errors="replace"), "END"]
            print("\n".join(lines), file=results)
        if self.path == "/silent":
            time.sleep(3)
            self.close_connection = True
            return
        data = b"answer"
        self.send_response(404 if self.path == "/404" else 200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = any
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
sys.stdin.readline()
)PY";
}

#endif
