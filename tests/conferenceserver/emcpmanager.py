# A conference-manager stand-in speaking EMCP over the JX framing, written
# from the message tables with xml.etree. Run by the tests through
# JexTestPythonPeer: `results` is its report channel (descriptor 3).
#
# Arguments: [certificate key] (TLS when given). Reports "port N" once it
# listens on 127.0.0.1, then "ipv6 yes" when it listens on the same port of
# ::1 too ("ipv6 no" without IPv6 loopback), then one line per received
# message:
#   got <Kind> <Name> <MessageId> [ResultCode|ConnectOk|MessageError text]
# Commands on standard input:
#   answer <Name> <how>  how each later <Name> notification is answered:
#       ack, reject:<RejectCode text>, status:<HeartbeatStatus text>,
#       result:<ResultCode text>, error, wrongid, silence, close,
#       version:<v>, sender:<id>, kind:<other acknowledgement name>,
#       delay:<ms> (acknowledged after that long)
#   send <MessageId> <inner xml>  a message with that content, e.g.
#       send 7 <Command><StartUpdates/></Command>
#   sendraw <text>  the text as one frame, as it stands
#   dial <port>  connects (plain TCP) to 127.0.0.1:<port>, a listener of
#           the client, and makes it the current connection; "dialed"
#   close   drops the current connection;  quit   ends the program
#   report  answers "invalid N": received messages that the EMCP schema
#           (the generator's XSD, checked with xmllint) refuses
import os, socket, ssl, struct, subprocess, sys, threading, time
import xml.etree.ElementTree as ET

NS = 'http://xml.zelkaclient.invalid/JexCsEmcpParser.xsd'
ZM = 'zm-1'
# The schema is generated into the build tree: --schema names it (first).
ARGS = sys.argv[1:]
XSD = None
if ARGS[:1] == ['--schema'] and len(ARGS) > 1:
    XSD, ARGS = ARGS[1], ARGS[2:]
if XSD is None:
    sys.exit('usage: emcpmanager.py --schema XSD [CERT KEY]')
invalid = [0]
lock = threading.Lock()
answers = {}
current = [None]

def frame(payload):
    return b'JX\0\0' + struct.pack('>I', len(payload)) + payload

def doc(mid, content, version='1.6.2', sender=ZM):
    return ('<EmcpMessage xmlns="%s"><Version>%s</Version><SenderId>%s</SenderId>'
            '<MessageId>%s</MessageId>%s</EmcpMessage>' % (NS, version, sender, mid, content)).encode()

def send(conn, data):
    with lock:
        try:
            conn.sendall(frame(data))
        except OSError:
            pass

def local(tag):
    return tag.split('}')[-1]

def ack_body(name, how):
    if name == 'Join':
        code = how.split(':', 1)[1] if how.startswith('reject:') else 'OK'
        return ('<Join><Version>1.6.2</Version><SessionId>s-1</SessionId>'
                '<ParticipantId>p-1</ParticipantId><RejectCode>%s</RejectCode></Join>' % code)
    if name == 'Heartbeat' and how.startswith('status:'):
        return '<Heartbeat><HeartbeatStatus>%s</HeartbeatStatus></Heartbeat>' % how.split(':', 1)[1]
    if how.startswith('result:'):
        return '<%s><ResultCode>%s</ResultCode></%s>' % (name, how.split(':', 1)[1], name)
    return '<%s></%s>' % (name, name)

def answer(conn, name, mid):
    how = answers.get(name, 'ack')
    if how == 'silence':
        return
    if how == 'close':
        conn.close()
        return
    if how.startswith('delay:'):
        time.sleep(int(how.split(':', 1)[1]) / 1000.0)
        how = 'ack'
    if how == 'error':
        send(conn, doc(mid, '<MessageError>BadMessage</MessageError>'))
        return
    version, sender, kind = '1.6.2', ZM, name
    if how.startswith('version:'): version = how.split(':', 1)[1]
    if how.startswith('sender:'): sender = how.split(':', 1)[1]
    if how.startswith('kind:'): kind = how.split(':', 1)[1]
    if how == 'wrongid': mid = str(int(mid) + 1000)
    send(conn, doc(mid, '<Acknowledgement>%s</Acknowledgement>' % ack_body(kind, how),
                   version, sender))

def recvall(conn, n):
    b = b''
    while len(b) < n:
        d = conn.recv(n - len(b))
        if not d:
            return None
        b += d
    return b

def reader(conn):
    while True:
        try:
            h = recvall(conn, 8)
            if h is None or h[:2] != b'JX':
                break
            body = recvall(conn, struct.unpack('>I', h[4:])[0])
            if body is None:
                break
        except OSError:
            break
        check = subprocess.run(['xmllint', '--noout', '--schema', XSD, '-'], input=body,
                               stdout=subprocess.DEVNULL, stderr=sys.stderr)
        if check.returncode != 0:
            invalid[0] += 1
        root = ET.fromstring(body)
        mid = root.find('{%s}MessageId' % NS).text
        content = [c for c in root if local(c.tag) not in ('Version', 'SenderId', 'MessageId')][0]
        kind = local(content.tag)
        if kind == 'MessageError':
            print('got MessageError - %s %s' % (mid, content.text), file=results)
            continue
        item = content[0]
        name = local(item.tag)
        extra = ''
        for field in ('ResultCode', 'ConnectOk'):
            f = item.find('{%s}%s' % (NS, field))
            if f is not None:
                extra = ' ' + f.text
        print('got %s %s %s%s' % (kind, name, mid, extra), file=results)
        if kind == 'Notification':
            answer(conn, name, mid)
    print('closed', file=results)

def listen(server, context):
    while True:
        try:
            conn, _ = server.accept()
            if context is not None:
                conn = context.wrap_socket(conn, server_side=True)
        except (OSError, ssl.SSLError):
            continue
        current[0] = conn
        print('accepted', file=results)
        threading.Thread(target=reader, args=(conn,), daemon=True).start()

context = None
if len(ARGS) > 1:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS[0], ARGS[1])
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(8)
port = server.getsockname()[1]
# The same port on ::1 when the machine has IPv6 loopback (reported as
# "ipv6 yes" or "ipv6 no" after the port line).
server6 = None
try:
    server6 = socket.socket(socket.AF_INET6)
    server6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    server6.bind(('::1', port))
    server6.listen(8)
except OSError:
    server6 = None
print('port %d' % port, file=results)
print('ipv6 %s' % ('yes' if server6 is not None else 'no'), file=results)
threading.Thread(target=listen, args=(server, context), daemon=True).start()
if server6 is not None:
    threading.Thread(target=listen, args=(server6, context), daemon=True).start()
for line in sys.stdin:
    words = line.strip().split(' ', 2)
    if words[0] == 'quit':
        break
    if words[0] == 'answer':
        answers[words[1]] = words[2]
        print('ok', file=results)
    elif words[0] == 'send' and current[0] is not None:
        send(current[0], doc(words[1], words[2]))
    elif words[0] == 'sendraw' and current[0] is not None:
        send(current[0], line.strip().split(' ', 1)[1].encode())
    elif words[0] == 'dial':
        conn = socket.create_connection(('127.0.0.1', int(words[1])), timeout=10)
        conn.settimeout(None)
        current[0] = conn
        print('dialed', file=results)
        threading.Thread(target=reader, args=(conn,), daemon=True).start()
    elif words[0] == 'report':
        print('invalid %d' % invalid[0], file=results)
    elif words[0] == 'close' and current[0] is not None:
        current[0].close()
