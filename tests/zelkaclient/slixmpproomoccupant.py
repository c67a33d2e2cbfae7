# An occupant of a room on the test's Prosody MUC, played by
# python3-slixmpp as bob@localhost/desk. It joins first (so it owns the
# room), waits for another occupant, then sets the subject, posts a message
# whose body is a moderation command (an occupant's, which must change
# nothing), makes the other occupant a member and changes the room's
# configuration (name, description, password, members only), which the
# room announces with status 104; on the other occupant's message
# "invite me" it invites that
# user's JID, from a second room it is in, and reports the decline; on
# "kick me" it kicks the occupant.
# Arguments: the client port, the password, the room JID, the second
# room's JID, the JID to invite when the room does not show the
# occupant's own. Reports on descriptor 3, one line each:
# "ready", "joined <nick>", "subject sent", "moderation sent",
# "configured <result|error>", "invited",
# "declined by <jid>" or "no decline" (none within 5 s), "kicked <nick>
# <result|error>", "done".
import asyncio
import logging
import os
import sys

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.DEBUG if os.environ.get('SLIXMPP_DEBUG') else logging.CRITICAL)
PORT, PASSWORD, ROOM, SIDE, INVITEE = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], \
    sys.argv[5]
MUC = 'http://jabber.org/protocol/muc'
USER = MUC + '#user'
ADMIN = MUC + '#admin'
OWNER = MUC + '#owner'
# The room's new configuration; its password must never reach a log.
CONFIGURATION = (('muc#roomconfig_roomname', 'Planning'), ('muc#roomconfig_roomdesc', 'Budget'),
                 ('muc#roomconfig_roomsecret', 'pw-7731'), ('muc#roomconfig_membersonly', '1'))
MODERATION = ('{"category":"moderation","body":{"participant":"alice","entity":"microphone",'
              '"action":"mute"}}')


def report(line):
    results.write(line + '\n')


class Occupant(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__('bob@localhost/desk', PASSWORD)
        self.other = None
        self.other_jid = INVITEE
        self.joined = asyncio.Event()
        self.arrived = asyncio.Event()
        self.kick = asyncio.Event()
        self.invite = asyncio.Event()
        self.declined = asyncio.Event()
        self.decliner = ''
        self.in_side = asyncio.Event()
        self.answers = {}
        self.add_event_handler('session_start', self.start)
        self.register_handler(Callback(
            'presence', MatchXPath('{jabber:client}presence'), self.on_presence))
        self.register_handler(Callback(
            'message', MatchXPath('{jabber:client}message'), self.on_message))
        self.register_handler(Callback(
            'iq', MatchXPath('{jabber:client}iq'), self.on_iq))

    async def start(self, event):
        self.send_presence()
        report('ready')
        for room in (SIDE, ROOM):
            self.send_raw("<presence to='%s/bob'><x xmlns='%s'><history maxstanzas='0'/></x>"
                          "</presence>" % (room, MUC))

    def on_presence(self, p):
        x = p.xml
        sender = x.get('from', '')
        if sender == SIDE + '/bob':
            self.in_side.set()
        if not sender.startswith(ROOM + '/') or x.get('type') == 'error':
            return
        nick = sender.split('/', 1)[1]
        codes = [s.get('code') for s in x.findall('{%s}x/{%s}status' % (USER, USER))]
        if '110' in codes:
            self.joined.set()
        elif x.get('type', 'available') == 'available' and self.other is None:
            self.other = nick
            # The owner sees the occupant's own address: an invitation to
            # it reaches that client even before it announced a presence.
            item = x.find('{%s}x/{%s}item' % (USER, USER))
            self.other_jid = item.get('jid', INVITEE) if item is not None else INVITEE
            report('joined %s' % nick)
            self.arrived.set()

    def on_message(self, m):
        x = m.xml
        if x.get('type') == 'error':
            report('error from %s' % x.get('from', '-'))
        body = x.find('{jabber:client}body')
        mine = self.other is not None and x.get('from', '') == '%s/%s' % (ROOM, self.other)
        if body is not None and body.text == 'kick me' and mine:
            self.kick.set()
        if body is not None and body.text == 'invite me' and mine:
            self.invite.set()
        decline = x.find('{%s}x/{%s}decline' % (USER, USER))
        if decline is not None and x.get('from', '') == SIDE:
            self.decliner = decline.get('from', '-')
            self.declined.set()

    def on_iq(self, iq):
        x = iq.xml
        if x.get('type') in ('result', 'error') and x.get('id') in self.answers:
            answer = self.answers[x.get('id')]
            answer[0] = x.get('type')
            answer[1].set()

    async def ask(self, id, payload):
        answer = self.answers[id] = ['', asyncio.Event()]
        self.send_raw("<iq type='set' id='%s' to='%s'>%s</iq>" % (id, ROOM, payload))
        await asyncio.wait_for(answer[1].wait(), 15)
        return answer[0]


async def scenario(bob):
    await asyncio.wait_for(bob.joined.wait(), 20)
    await asyncio.wait_for(bob.arrived.wait(), 30)
    bob.send_raw("<message to='%s' type='groupchat'><subject>Quarterly review</subject>"
                 "</message>" % ROOM)
    report('subject sent')
    bob.send_raw("<message to='%s' type='groupchat'><body>%s</body></message>"
                 % (ROOM, MODERATION.replace('"', '&quot;')))
    report('moderation sent')
    # A member stays when the room becomes members only.
    await bob.ask('member-1', "<query xmlns='%s'><item jid='%s' affiliation='member'/></query>"
                  % (ADMIN, bob.other_jid.split('/')[0]))
    fields = ''.join("<field var='%s'><value>%s</value></field>" % f for f in CONFIGURATION)
    answer = await bob.ask('config-1', "<query xmlns='%s'><x xmlns='jabber:x:data' type='submit'>"
                           "<field var='FORM_TYPE'><value>%s#roomconfig</value></field>%s</x>"
                           "</query>" % (OWNER, MUC, fields))
    report('configured %s' % answer)
    await asyncio.wait_for(bob.invite.wait(), 30)
    await asyncio.wait_for(bob.in_side.wait(), 15)
    bob.send_raw("<message to='%s'><x xmlns='%s'><invite to='%s'><reason>Join us</reason>"
                 "</invite></x></message>" % (SIDE, USER, bob.other_jid))
    report('invited')
    try:
        await asyncio.wait_for(bob.declined.wait(), 5)
        report('declined by %s' % bob.decliner.split('/')[0])
    except asyncio.TimeoutError:
        report('no decline')
    await asyncio.wait_for(bob.kick.wait(), 30)
    answer = await bob.ask('kick-1', "<query xmlns='%s'><item nick='%s' role='none'><reason>"
                           "Enough</reason></item></query>" % (ADMIN, bob.other))
    report('kicked %s %s' % (bob.other, answer))
    report('done')
    bob.disconnect()
    await asyncio.sleep(0.2)


def main():
    bob = Occupant()
    bob['feature_mechanisms'].unencrypted_plain = True
    bob.enable_starttls = False
    bob.connect(('127.0.0.1', PORT))
    try:
        asyncio.get_event_loop().run_until_complete(scenario(bob))
    except asyncio.TimeoutError:
        report('timed out')


main()
