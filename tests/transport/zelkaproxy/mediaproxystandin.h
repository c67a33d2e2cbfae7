// Test helper: a media-proxy stand-in written in python3. It listens with
// TLS on 127.0.0.1 (port 0, reported as "PORT <n>"), answers Create UDP with
// its own real UDP port number on 127.0.0.1, relays UDP Data both ways,
// answers pings and Replace UDP, and reports one line per event on
// descriptor 3 (run it with JexTestProcessPeer's results on descriptor 3). Commands on
// its standard input: "refuse" (refuse later Create UDP requests), "drop"
// (close every connection), "silent" / "answer" (stop / resume answering
// pings).
#ifndef TESTS_TRANSPORT_ZELKAPROXY_MEDIAPROXYSTANDIN_H
#define TESTS_TRANSPORT_ZELKAPROXY_MEDIAPROXYSTANDIN_H

inline const char* JexTestMediaProxyStandIn() {
  return R"PY(
import os, socket, ssl, struct, sys, threading
results = os.fdopen(3, 'w', 1)  # what the test reads; stdout is left alone
cert, key = sys.argv[1], sys.argv[2]
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
ls = socket.socket()
ls.bind(('127.0.0.1', 0))
ls.listen(16)
lock = threading.Lock()
ports = {}
conns = []
mode = {'refuse': False, 'silent': False}
def say(*a):
    with lock:
        print(*a, file=results)
def send(conn, typ, value, payload=b''):
    msg = struct.pack('>IIQ', typ, value, 0) + payload
    frame = b'JX\x00\x00' + struct.pack('>I', len(msg)) + msg
    try:
        conn.sendall(frame)
    except Exception:
        pass
def readn(conn, n):
    out = b''
    while len(out) < n:
        try:
            chunk = conn.recv(n - len(out))
        except Exception:
            return None
        if not chunk:
            return None
        out += chunk
    return out
def udp_loop(port, us):
    while True:
        data, addr = us.recvfrom(65536)
        src = ('%s:%d' % addr).encode()
        send(ports[port][1], 2007, len(src), src + data)
def handle(conn):
    conns.append(conn)
    mine = None
    while True:
        hdr = readn(conn, 8)
        if hdr is None or hdr[:3] != b'JX\x00':
            break
        msg = readn(conn, struct.unpack('>I', hdr[4:8])[0])
        if msg is None or len(msg) < 16:
            break
        typ, val = struct.unpack('>II', msg[:8])
        payload = msg[16:]
        if typ == 2004:
            req = int(payload)
            if mode['refuse']:
                say('REFUSED', req)
                send(conn, 20041, 0)
                continue
            us = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                us.bind(('127.0.0.1', req))
            except OSError:
                say('REFUSED', req)
                send(conn, 20041, 0)
                continue
            mine = us.getsockname()[1]
            ports[mine] = [us, conn]
            threading.Thread(target=udp_loop, args=(mine, us), daemon=True).start()
            say('CREATE', req, mine)
            send(conn, 20040, 0, b'127.0.0.1:%d' % mine)
        elif typ == 2005:
            say('START')
            send(conn, 20050, 0)
        elif typ == 20091:
            say('PING', val)
            if not mode['silent']:
                send(conn, 20092, val)
        elif typ == 2007:
            host, p = payload[:val].decode().rsplit(':', 1)
            ports[mine][0].sendto(payload[val:], (host, int(p)))
            say('DATA', payload[:val].decode(), len(payload) - val)
        elif typ == 20042:
            mine = val
            ports[val][1] = conn
            say('REPLACE', val)
            send(conn, 20043, 0)
        else:
            say('UNKNOWN', typ)
    say('CLOSED')
def accept_loop():
    while True:
        s, _ = ls.accept()
        try:
            c = ctx.wrap_socket(s, server_side=True)
        except Exception as e:
            say('HANDSHAKE-FAILED', e)
            continue
        threading.Thread(target=handle, args=(c,), daemon=True).start()
threading.Thread(target=accept_loop, daemon=True).start()
say('PORT', ls.getsockname()[1])
for line in sys.stdin:
    cmd = line.strip()
    if cmd == 'refuse':
        mode['refuse'] = True
    elif cmd == 'silent':
        mode['silent'] = True
    elif cmd == 'answer':
        mode['silent'] = False
    elif cmd == 'drop':
        for c in list(conns):
            try:
                c.shutdown(socket.SHUT_RDWR)
            except Exception:
                pass
        conns.clear()
        say('DROPPED')
)PY";
}

#endif
