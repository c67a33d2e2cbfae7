// Test helper: a media-proxy stand-in for the proxy-TCP tunnel, written in
// python3 (run it with JexTestPythonPeer). It listens on 127.0.0.1 and
// reports its port, then its echo target's port, on the results channel.
#ifndef TESTS_TRANSPORT_ZELKAPROXY_TCPPROXYSTANDIN_H
#define TESTS_TRANSPORT_ZELKAPROXY_TCPPROXYSTANDIN_H

// The proxy: reports "open <target>" for each Open TCP, then takes the
// next input line as what to do: "accept" (connect to the target, answer
// 20010 and relay), "refuse" (20011), "garbage" (an unexpected message),
// "drop" (close). Once open: "close" sends 20032, "badframe" a broken frame
// header. Reports "data <payload>" for each TCP Data message. The target
// is an echo server in the same script, its port reported second; it
// echoes behind the prefix "echo:", or behind the first argument when given.
inline const char kJexTestTcpProxyStandIn[] = R"(
import socket, struct, sys, threading
def frame(t, p=b''):
    m = struct.pack('>IIQ', t, 0, 0) + p
    return b'JX\0\0' + struct.pack('>I', len(m)) + m
def recvall(c, n):
    b = b''
    while len(b) < n:
        d = c.recv(n - len(b))
        if not d: return None
        b += d
    return b
def message(c):
    h = recvall(c, 8)
    if h is None: return None
    return recvall(c, struct.unpack('>I', h[4:])[0])
prefix = sys.argv[1].encode() if len(sys.argv) > 1 else b'echo:'
echo = socket.socket(); echo.bind(('127.0.0.1', 0)); echo.listen(4)
def echoer():
    while True:
        e, _ = echo.accept()
        threading.Thread(target=lambda e=e: [e.sendall(prefix + d) for d in iter(lambda: e.recv(65536), b'')], daemon=True).start()
threading.Thread(target=echoer, daemon=True).start()
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(4)
print(srv.getsockname()[1], file=results)
print(echo.getsockname()[1], file=results)
while True:
    c, _ = srv.accept()
    m = message(c)
    if m is None: continue
    print('open %d %s' % (struct.unpack('>I', m[:4])[0], m[16:].decode()), file=results)
    cmd = sys.stdin.readline().strip()
    if cmd == 'quit': break
    if cmd == 'refuse': c.sendall(frame(20011)); continue
    if cmd == 'garbage': c.sendall(frame(20092)); continue
    if cmd == 'drop': c.close(); continue
    host, port = m[16:].decode().rsplit(':', 1)
    t = socket.create_connection((host, int(port)))
    c.sendall(frame(20010))
    def up(c=c, t=t):
        while True:
            m = message(c)
            if m is None: return
            print('data %d %s' % (struct.unpack('>I', m[:4])[0], m[16:].decode('latin-1')), file=results)
            t.sendall(m[16:])
    def down(c=c, t=t):
        for d in iter(lambda: t.recv(65536), b''):
            c.sendall(frame(20020, d))
    threading.Thread(target=up, daemon=True).start()
    threading.Thread(target=down, daemon=True).start()
    cmd = sys.stdin.readline().strip()
    if cmd == 'close': c.sendall(frame(20032))
    if cmd == 'badframe': c.sendall(b'JQ\0\0\0\0\0\0')
    sys.stdin.readline()
    c.close(); t.close()
)";

#endif
