# Three users of the test's Prosody played by python3-slixmpp (alice, bob
# and carol, each at resource "desk") go through a room hosted by the
# test's component: join, occupant presences, a message with a receipt,
# chat states, a subject, an invitation and its decline, a join refused, an
# affiliation change, a kick and a leave. What each user receives is
# reported on descriptor 3, one line per event ("bob sees alice ..."),
# then "done".
# Arguments: the client port, the password, the room's domain.
# With a fourth argument "listen", only dave signs in, reports "ready",
# then every stanza that comes from the room's domain as its XML (line
# breaks escaped), answers its iq sets, and ends on a message "bye".
import asyncio
import logging
import os
import sys

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.DEBUG if os.environ.get('SLIXMPP_DEBUG') else logging.CRITICAL)
PORT, PASSWORD, DOMAIN = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ROOM = 'room@' + DOMAIN
MUC = 'http://jabber.org/protocol/muc'
USER = MUC + '#user'
ADMIN = MUC + '#admin'
STATES = 'http://jabber.org/protocol/chatstates'
RECEIPTS = 'urn:xmpp:receipts'
STANZAS = 'urn:ietf:params:xml:ns:xmpp-stanzas'


def report(line):
    results.write(line + '\n')


class User(slixmpp.ClientXMPP):
    def __init__(self, name):
        super().__init__('%s@localhost/desk' % name, PASSWORD)
        self.name = name
        self.ready = asyncio.Event()
        self.events = []
        self.changed = asyncio.Event()
        self.add_event_handler('session_start', self.start)
        self.register_handler(Callback(
            'presence', MatchXPath('{jabber:client}presence'), self.on_presence))
        self.register_handler(Callback(
            'message', MatchXPath('{jabber:client}message'), self.on_message))
        self.register_handler(Callback(
            'iq answer', MatchXPath('{jabber:client}iq'), self.on_iq))

    async def start(self, event):
        self.send_presence()
        self.ready.set()

    def note(self, line):
        self.events.append(line)
        report('%s %s' % (self.name, line))
        self.changed.set()

    async def wait(self, prefix, timeout=15):
        end = asyncio.get_event_loop().time() + timeout
        while not any(e.startswith(prefix) for e in self.events):
            self.changed.clear()
            left = end - asyncio.get_event_loop().time()
            if left <= 0:
                report('%s timed out waiting for %s' % (self.name, prefix))
                return False
            try:
                await asyncio.wait_for(self.changed.wait(), left)
            except asyncio.TimeoutError:
                pass
        return True

    def on_presence(self, p):
        x = p.xml
        sender = x.get('from', '')
        if not sender.startswith(ROOM.split('@')[0] + '@') and not sender.startswith('locked@'):
            return
        nick = sender.split('/', 1)[1] if '/' in sender else ''
        kind = x.get('type', 'available')
        if kind == 'error':
            error = x.find('{jabber:client}error')
            cond = [c.tag.split('}')[1] for c in error if c.tag.startswith('{%s}' % STANZAS)] \
                if error is not None else []
            report_line = 'error %s %s %s' % (sender, error.get('type') if error is not None else '-',
                                              ','.join(cond))
            self.note(report_line)
            return
        item = x.find('{%s}x/{%s}item' % (USER, USER))
        codes = [s.get('code') for s in x.findall('{%s}x/{%s}status' % (USER, USER))]
        props = ''
        if item is not None:
            props = '%s %s jid=%s' % (item.get('affiliation'), item.get('role'),
                                      item.get('jid', '-'))
            reason = item.find('{%s}reason' % USER)
            if reason is not None:
                props += ' reason=%s' % reason.text
            actor = item.find('{%s}actor' % USER)
            if actor is not None:
                props += ' actor=%s' % actor.get('nick')
        self.note('%s %s %s %s codes=%s' % ('self' if '110' in codes else 'sees', nick, kind, props,
                                               ','.join(codes)))

    def on_message(self, m):
        x = m.xml
        sender = x.get('from', '')
        body = x.find('{jabber:client}body')
        subject = x.find('{jabber:client}subject')
        received = x.find('{%s}received' % RECEIPTS)
        invite = x.find('{%s}x/{%s}invite' % (USER, USER))
        decline = x.find('{%s}x/{%s}decline' % (USER, USER))
        if subject is not None:
            self.note('subject %s from %s' % (subject.text, sender))
        if body is not None:
            request = x.find('{%s}request' % RECEIPTS) is not None
            self.note('message %s from %s id=%s receipt=%s' % (
                body.text, sender, x.get('id', '-'), 'yes' if request else 'no'))
        if received is not None:
            self.note('received %s from %s' % (received.get('id'), sender))
        for state in ('active', 'composing', 'gone', 'inactive', 'paused'):
            if body is None and x.find('{%s}%s' % (STATES, state)) is not None:
                self.note('state %s from %s' % (state, sender))
        if invite is not None:
            reason = invite.find('{%s}reason' % USER)
            self.note('invited to %s by %s reason=%s' % (
                sender, invite.get('from'), reason.text if reason is not None else '-'))
        if decline is not None:
            self.note('declined in %s by %s' % (sender, decline.get('from')))

    def on_iq(self, iq):
        x = iq.xml
        if x.get('type') in ('result', 'error') and x.get('id', '').startswith('t-'):
            error = x.find('{jabber:client}error')
            cond = [c.tag.split('}')[1] for c in error if c.tag.startswith('{%s}' % STANZAS)] \
                if error is not None else []
            self.note('answer %s %s %s' % (x.get('id'), x.get('type'), ','.join(cond)))


async def scenario(alice, bob, carol):
    for u in (alice, bob, carol):
        await asyncio.wait_for(u.ready.wait(), 20)
    report('ready')
    join = "<presence to='%s/%s'><x xmlns='%s'><history maxstanzas='0'/></x></presence>"
    alice.send_raw(join % (ROOM, 'alice', MUC))
    await alice.wait('self alice available')
    bob.send_raw(join % (ROOM, 'bob', MUC))
    await bob.wait('self bob available')
    await alice.wait('sees bob available')
    alice.send_raw("<message to='%s' type='groupchat' id='m1'><body>hello</body>"
                   "<request xmlns='%s'/><active xmlns='%s'/></message>" % (ROOM, RECEIPTS, STATES))
    await bob.wait('message hello')
    await alice.wait('received')
    bob.send_raw("<message to='%s' type='groupchat'><received xmlns='%s' id='101'/></message>"
                 % (ROOM, RECEIPTS))
    bob.send_raw("<message to='%s' type='groupchat'><composing xmlns='%s'/></message>"
                 % (ROOM, STATES))
    await alice.wait('state composing')
    alice.send_raw("<message to='%s' type='groupchat'><subject>Plans</subject></message>" % ROOM)
    await bob.wait('subject Plans')
    alice.send_raw("<message to='%s'><x xmlns='%s'><invite to='carol@localhost'>"
                   "<reason>join us</reason></invite></x></message>" % (ROOM, USER))
    await carol.wait('invited')
    carol.send_raw("<message to='%s'><x xmlns='%s'><decline to='alice@localhost/desk'>"
                   "<reason>busy</reason></decline></x></message>" % (ROOM, USER))
    await alice.wait('declined')
    carol.send_raw(join % ('locked@' + DOMAIN, 'carol', MUC))
    await carol.wait('error')
    alice.send_raw("<iq type='set' id='t-1' to='%s'><query xmlns='%s'>"
                   "<item jid='carol@localhost' affiliation='member'/></query></iq>" % (ROOM, ADMIN))
    await alice.wait('answer t-1')
    alice.send_raw("<iq type='set' id='t-2' to='%s'><query xmlns='%s'>"
                   "<item jid='bob@localhost' role='none'><reason>Spam</reason></item></query></iq>"
                   % (ROOM, ADMIN))
    await alice.wait('answer t-2')
    await bob.wait('sees bob unavailable')
    alice.send_raw("<iq type='get' id='t-3' to='%s'><query xmlns='%s'><lock/></query></iq>"
                   % (ROOM, ADMIN))
    await alice.wait('answer t-3')
    alice.send_raw("<presence to='%s/alice' type='unavailable'/>" % ROOM)
    await alice.wait('self alice unavailable')
    report('done')
    for u in (alice, bob, carol):
        u.disconnect()
    await asyncio.sleep(0.2)


class Listener(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__('dave@localhost/desk', PASSWORD)
        self.add_event_handler('session_start', self.start)
        self.finished = asyncio.Event()
        for kind in ('presence', 'message', 'iq'):
            self.register_handler(Callback(
                'any ' + kind, MatchXPath('{jabber:client}%s' % kind), self.on_any))

    async def start(self, event):
        self.send_presence()
        report('ready')

    def on_any(self, st):
        if not st.xml.get('from', '').split('/')[0].endswith(DOMAIN):
            return
        report(str(st).replace('\n', '&#10;'))
        if st.xml.tag == '{jabber:client}iq' and st.xml.get('type') == 'set':
            st.reply(clear=True).send()
        body = st.xml.find('{jabber:client}body')
        if body is not None and body.text == 'bye':
            self.finished.set()


if len(sys.argv) > 4 and sys.argv[4] == 'listen':
    dave = Listener()
    dave['feature_mechanisms'].unencrypted_plain = True
    dave.enable_starttls = False
    dave.connect(('127.0.0.1', PORT))
    try:
        asyncio.get_event_loop().run_until_complete(asyncio.wait_for(dave.finished.wait(), 60))
    except Exception as e:
        report('failed %r' % e)
    report('done')
    sys.exit(0)

users = [User(n) for n in ('alice', 'bob', 'carol')]
for u in users:
    u['feature_mechanisms'].unencrypted_plain = True
    u.enable_starttls = False
    u.connect(('127.0.0.1', PORT))
loop = asyncio.get_event_loop()
try:
    loop.run_until_complete(asyncio.wait_for(scenario(*users), 90))
except Exception as e:  # report and end; the test reads what came
    report('failed %r' % e)
