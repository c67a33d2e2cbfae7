# A hostile XMPP server for the signalling connection's negotiation: plain
# TCP on a loopback port of its own choosing, SASL ANONYMOUS (a guest
# sign-in), and stream features that ask for what a negotiation does not
# take, by mode:
#   features-twice: the first stream's features (SASL) come twice;
#   sasl-again:     after the SASL success, the new stream offers SASL again
#                   (besides the bind);
#   bind-twice:     the stream after the success offers the bind twice (two
#                   features elements) before answering it;
#   features-after: after the bind result, features come again on the
#                   established stream;
#   success-again:  the stream after the SASL success begins with a second
#                   success;
#   normal:         a sign-in as a server should answer it.
# It reports on descriptor 3: "port N" once listening, then "auth", "bind",
# "session" for each request of that kind it reads, "closed" when the
# client closes the stream and "eof" when the TCP connection ends.
import re
import socket
import sys

results = __import__("os").fdopen(3, "w", 1)
mode = sys.argv[1]

HEADER = ("<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
          "xmlns:stream='http://etherx.jabber.org/streams' id='s%d' from='localhost' "
          "version='1.0'>")
SASL = ("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
        "<mechanism>ANONYMOUS</mechanism></mechanisms></stream:features>")
BIND = ("<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
        "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>")
SASL_AND_BIND = ("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>ANONYMOUS</mechanism></mechanisms>"
                 "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>")
SUCCESS = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>"


def report(line):
    print(line, file=results)


def serve(c):
    streams = 0
    data = ""
    while True:
        chunk = c.recv(65536)
        if not chunk:
            report("eof")
            return
        data += chunk.decode(errors="replace")
        while True:
            opening = re.search(r"<stream:stream[^>]*>", data)
            auth = re.search(r"<auth [^>]*(/>|>[^<]*</auth>)", data)
            iq = re.search(r"<iq [^>]*>.*?</iq>", data, re.S)
            closing = data.find("</stream:stream>")
            found = [m for m in (opening, auth, iq) if m]
            if closing >= 0 and all(m.start() > closing for m in found):
                report("closed")
                data = data[closing + len("</stream:stream>"):]
                continue
            if not found:
                break
            first = min(found, key=lambda m: m.start())
            data = data[first.end():]
            if first is opening:
                streams += 1
                out = HEADER % streams
                if streams == 1:
                    out += SASL * (2 if mode == "features-twice" else 1)
                elif mode == "sasl-again":
                    out += SASL_AND_BIND
                elif mode == "success-again":
                    out += SUCCESS + BIND
                else:
                    out += BIND * (2 if mode == "bind-twice" else 1)
                c.sendall(out.encode())
            elif first is auth:
                report("auth")
                c.sendall(SUCCESS.encode())
            else:
                text = first.group(0)
                ident = re.search(r"id=['\"]([^'\"]*)['\"]", text)
                ident = ident.group(1) if ident else ""
                if "xmpp-bind" in text:
                    report("bind")
                    c.sendall(("<iq type='result' id='%s'><bind "
                               "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>guest@localhost/r"
                               "</jid></bind></iq>" % ident).encode())
                    if mode == "features-after":
                        c.sendall(BIND.encode())
                elif "xmpp-session" in text:
                    report("session")
                    c.sendall(("<iq type='result' id='%s'/>" % ident).encode())
                else:
                    c.sendall(("<iq type='result' id='%s'/>" % ident).encode())


server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(1)
report("port %d" % server.getsockname()[1])
connection, _ = server.accept()
try:
    serve(connection)
except (ConnectionError, OSError):
    report("eof")
connection.close()
