# A hostile XMPP service for the connect road's tests: XMPP over a secure
# WebSocket at "/ws-xmpp" on a loopback port of its own choosing, with a
# certificate of an authority it makes (openssl) in the folder given. It
# signs any user in (SASL PLAIN), binds a resource, announces the room host
# "rooms.localhost" (a multimedia conference service), lets the user into
# any of its rooms and answers the media route, until the step its mode
# names, where it misbehaves:
#   cut-open, cut-auth, cut-bind, cut-disco, cut-join: the stream is cut
#     when the client's stream opens, it authenticates, binds, asks for the
#     rooms, or joins a room;
#   error-auth: a stream error answers the authentication;
#   malformed: a stanza that is not XML follows the bind;
#   huge: a message of 8 MB follows the bind;
#   error-joined: a stream error follows the room join;
#   conf-control: the room's conference notice (the media route's answer)
#     carries the character reference &#x1;, which XML 1.0 forbids;
#   media-nofingerprint, media-noice: the router accepts the media session
#     with an answer that lacks the DTLS fingerprints, or the ICE
#     credentials and candidates;
#   occupants-N: the room holds N occupants (their presences come before
#     the user's own); the room's name carries the tenant's underscore, so
#     that a tenant login's reading of the occupants' ids makes them alike.
# Arguments: the folder, the mode. It reports on descriptor 3: "port N"
# once listening, then one line per step ("open", "auth", "bind", "disco",
# "join", "joined", "start", "acted MODE") and "closed" when the client's
# connection ends.
import asyncio
import logging
import os
import re
import ssl
import subprocess
import sys
import xml.etree.ElementTree as ET

import websockets

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)

FRAMING = 'urn:ietf:params:xml:ns:xmpp-framing'
STREAMS = 'http://etherx.jabber.org/streams'
SASL = 'urn:ietf:params:xml:ns:xmpp-sasl'
BIND = 'urn:ietf:params:xml:ns:xmpp-bind'
ITEMS = 'http://jabber.org/protocol/disco#items'
INFO = 'http://jabber.org/protocol/disco#info'
MUC = 'http://jabber.org/protocol/muc'
USER = MUC + '#user'
DOMAIN = 'localhost'
ROOMS = 'rooms.localhost'
ROUTER = 'router@rooms.localhost/media'
MEDIA = 'http://xml.zelkaclient.invalid/ns/JexXmppMucMedia.xsd'
JINGLE = 'urn:xmpp:jingle:1'
ICE = 'urn:xmpp:jingle:transports:ice-udp:1'


def report(line):
    print(line, file=results)


def make_certificates(folder):
    steps = [
        'openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=HostileAuthority '
        '-keyout ca.key -out ca.crt',
        'openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key '
        '-out server.csr',
        "printf 'subjectAltName=DNS:localhost\\n' > san.ext",
        'openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 1 '
        '-extfile san.ext -out server.crt',
    ]
    for step in steps:
        subprocess.run(step, shell=True, cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def local(tag):
    return tag.rsplit('}', 1)[-1]


def namespace(element):
    return element.tag[1:].split('}')[0] if element.tag.startswith('{') else ''


class Session:
    def __init__(self, socket, mode):
        self.socket = socket
        self.mode = mode
        self.jid = 'user@%s/demo' % DOMAIN
        self.authenticated = False

    async def send(self, text):
        await self.socket.send(text)

    async def act(self, step):
        """Misbehaves at the step the mode names; true when the stream ended."""
        report(step)
        m = self.mode
        if m == 'cut-' + step:
            report('acted ' + m)
            await self.socket.close()
            return True
        if m == 'error-auth' and step == 'auth' or m == 'error-joined' and step == 'joined':
            report('acted ' + m)
            await self.send('<stream:error xmlns:stream="%s"><internal-server-error '
                            'xmlns="urn:ietf:params:xml:ns:xmpp-streams"/></stream:error>' % STREAMS)
            await self.send('<close xmlns="%s"/>' % FRAMING)
            await asyncio.sleep(0.5)
            await self.socket.close()
            return True
        if m == 'malformed' and step == 'bind':
            report('acted ' + m)
            await self.send('<message to="%s" from="%s"><body>unclosed</message>' %
                            (self.jid, DOMAIN))
        if m == 'huge' and step == 'bind':
            report('acted ' + m)
            await self.send('<message to="%s" from="%s" type="headline"><body>%s</body></message>'
                            % (self.jid, DOMAIN, 'x' * (8 * 1024 * 1024)))
        return False

    def accept(self, initiate, router):
        """The router's answer to a session-initiate: its own contents back,
        without the DTLS fingerprints or without the ICE credentials and
        candidates, as the mode says."""
        accept = ET.fromstring(ET.tostring(initiate))
        accept.set('action', 'session-accept')
        accept.set('responder', router)
        for transport in accept.iter('{%s}transport' % ICE):
            if self.mode == 'media-nofingerprint':
                for f in list(transport):
                    if local(f.tag) == 'fingerprint':
                        transport.remove(f)
            else:
                for attribute in ('ufrag', 'pwd'):
                    transport.attrib.pop(attribute, None)
                for c in list(transport):
                    if local(c.tag) == 'candidate':
                        transport.remove(c)
        return ('<iq type="set" id="accept1" from="%s" to="%s">%s</iq>'
                % (router, self.jid, ET.tostring(accept, encoding='unicode')))

    async def on_open(self):
        if await self.act('open' if not self.authenticated else 'reopen'):
            return
        await self.send('<open xmlns="%s" from="%s" id="s1" version="1.0" xml:lang="en"/>'
                        % (FRAMING, DOMAIN))
        if not self.authenticated:
            features = ('<mechanisms xmlns="%s"><mechanism>PLAIN</mechanism></mechanisms>' % SASL)
        else:
            features = ('<bind xmlns="%s"/><session xmlns="urn:ietf:params:xml:ns:xmpp-session">'
                        '<optional/></session>' % BIND)
        await self.send('<stream:features xmlns:stream="%s">%s</stream:features>'
                        % (STREAMS, features))

    async def on_iq(self, iq):
        kind, to, ident = iq.get('type'), iq.get('to', DOMAIN), iq.get('id', '')
        child = iq[0] if len(iq) else None
        ns = namespace(child) if child is not None else ''
        if kind not in ('get', 'set'):
            return
        head = '<iq type="result" id="%s" from="%s" to="%s">' % (ident, to, self.jid)
        if ns == BIND:
            if await self.act('bind'):
                return
            await self.send('<iq type="result" id="%s"><bind xmlns="%s"><jid>%s</jid></bind></iq>'
                            % (ident, BIND, self.jid))
            return
        if ns == ITEMS and to == DOMAIN:
            if await self.act('disco'):
                return
            await self.send(head + '<query xmlns="%s"><item jid="%s"/></query></iq>' % (ITEMS, ROOMS))
            return
        if ns == INFO and to == ROOMS:
            if await self.act('disco'):
                return
            await self.send(head + '<query xmlns="%s"><identity category="conference" '
                            'type="multimedia" name="Rooms"/><feature var="%s"/>'
                            '<feature var="%s"/></query></iq>' % (INFO, INFO, MUC))
            return
        if child is not None and ns == MEDIA and local(child.tag) == 'start':
            if await self.act('start'):
                return
            await self.send(head + '</iq>')
            # The room's conference notice names the media router.
            note = ' note="&#x1;"' if self.mode == 'conf-control' else ''
            if note:
                report('acted ' + self.mode)
            await self.send('<iq type="set" id="conf1" from="%s" to="%s"><conf xmlns="%s" '
                            'reflector="%s" id="c1"%s/></iq>'
                            % (to.split('/', 1)[0], self.jid, MEDIA, ROUTER, note))
            return
        if child is not None and ns == JINGLE and child.get('action') == 'session-initiate':
            if await self.act('session'):
                return
            if self.mode in ('media-nofingerprint', 'media-noice'):
                report('acted ' + self.mode)
                await self.send(head + '</iq>')
                await self.send(self.accept(child, to))
                return
        report('iq %s %s %s' % (kind, ns or '-', to))
        if ns == INFO:
            await self.send(head + '<query xmlns="%s"/></iq>' % INFO)
            return
        await self.send('<iq type="error" id="%s" from="%s" to="%s"><error type="cancel">'
                        '<service-unavailable xmlns="urn:ietf:params:xml:ns:xmpp-stanzas"/>'
                        '</error></iq>' % (ident, to, self.jid))

    async def on_presence(self, presence):
        occupant = presence.get('to', '')
        if '/' not in occupant or ROOMS not in occupant:
            return
        gone = presence.get('type') == 'unavailable'
        if not gone and await self.act('join'):
            return
        room = occupant.split('/', 1)[0]
        flood = re.match(r'occupants-(\d+)$', self.mode)
        if flood and not gone:
            report('acted ' + self.mode)
            for n in range(int(flood.group(1))):
                await self.send(
                    '<presence from="%s/guest%d" to="%s"><x xmlns="%s"><item affiliation="member" '
                    'role="participant" jid="guest%d@%s/x"/></x></presence>'
                    % (room, n, self.jid, USER, n, DOMAIN))
        await self.send('<presence from="%s" to="%s"%s><x xmlns="%s"><item affiliation="member" '
                        'role="%s" jid="%s"/><status code="110"/></x></presence>'
                        % (occupant, self.jid, ' type="unavailable"' if gone else '', USER,
                           'none' if gone else 'participant', self.jid))
        if not gone:
            await self.act('joined')

    async def run(self):
        async for text in self.socket:
            try:
                element = ET.fromstring(text)
            except ET.ParseError:
                report('unreadable')
                continue
            name = local(element.tag)
            if name == 'open':
                await self.on_open()
            elif name == 'close':
                await self.send('<close xmlns="%s"/>' % FRAMING)
                break
            elif name == 'auth':
                if await self.act('auth'):
                    return
                self.authenticated = True
                await self.send('<success xmlns="%s"/>' % SASL)
            elif name == 'iq':
                await self.on_iq(element)
            elif name == 'presence':
                await self.on_presence(element)


async def serve(folder, mode):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, 'server.crt'), os.path.join(folder, 'server.key'))

    async def handler(socket, path):
        try:
            await Session(socket, mode).run()
        except websockets.ConnectionClosed:
            pass
        report('closed')

    server = await websockets.serve(handler, '127.0.0.1', 0, ssl=context, subprotocols=['xmpp'],
                                    max_size=None, ping_interval=None)
    report('port %d' % server.sockets[0].getsockname()[1])
    await asyncio.Future()


if __name__ == '__main__':
    folder, mode = sys.argv[1], sys.argv[2]
    make_certificates(folder)
    asyncio.run(serve(folder, mode))
