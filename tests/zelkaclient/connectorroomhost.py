# A room host for the connector's end-to-end test: a python3-slixmpp
# component attached to the test's Prosody. It tells discovery that it is a
# multimedia conference service, lets anyone into any of its rooms (their
# own presence back with status 110) and out again, and refuses every other
# request with service-unavailable. Arguments: the component port, the
# component JID and its secret, and a mode: "refuse" (the default) as
# above, "silent" answers no request but discovery, so that a joined
# occupant waits for its media route, "flood" is silent and also sends each
# occupant that joins a 7 MB notice. It reports on descriptor 3: "ready"
# once signed in, then one line per request ("disco", "join ROOM/NICK JID",
# "leave ROOM/NICK", "iq TYPE NAMESPACE"), and "flooded" after a notice.
import logging
import os
import sys

from slixmpp import ComponentXMPP
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)

C = 'jabber:component:accept'
INFO = 'http://jabber.org/protocol/disco#info'
MUC = 'http://jabber.org/protocol/muc'
USER = MUC + '#user'
STANZAS = 'urn:ietf:params:xml:ns:xmpp-stanzas'


def report(line):
    print(line, file=results)


class RoomHost(ComponentXMPP):
    def __init__(self, jid, secret, port, mode):
        ComponentXMPP.__init__(self, jid, secret, '127.0.0.1', port)
        self.mode = mode
        self.add_event_handler('session_start', lambda _: report('ready'))
        self.register_handler(Callback('iq', MatchXPath('{%s}iq' % C), self.on_iq))
        self.register_handler(Callback('presence', MatchXPath('{%s}presence' % C),
                                       self.on_presence))

    def answer(self, stanza, payload=None, error=None):
        reply = stanza.reply(clear=True)
        if error:
            reply['type'] = 'error'
            reply['error']['type'] = 'cancel'
            reply['error']['condition'] = error
        elif payload is not None:
            reply.xml.append(payload)
        reply.send()

    def on_iq(self, stanza):
        iq = stanza.xml
        if iq.get('type') not in ('get', 'set'):
            return
        child = iq[0] if len(iq) else None
        ns = child.tag[1:].split('}')[0] if child is not None and child.tag.startswith('{') else '-'
        to = iq.get('to', '')
        if ns == INFO and to == self.boundjid.bare:
            report('disco')
            q = ET.Element('{%s}query' % INFO)
            ET.SubElement(q, '{%s}identity' % INFO,
                          {'category': 'conference', 'type': 'multimedia', 'name': 'Rooms'})
            for var in (INFO, MUC):
                ET.SubElement(q, '{%s}feature' % INFO, {'var': var})
            self.answer(stanza, q)
            return
        report('iq %s %s' % (iq.get('type'), ns))
        if self.mode == 'refuse':
            self.answer(stanza, error='service-unavailable')

    def on_presence(self, stanza):
        p = stanza.xml
        occupant = p.get('to', '')
        if '/' not in occupant:
            return
        gone = p.get('type') == 'unavailable'
        report('%s %s %s' % ('leave' if gone else 'join', occupant, p.get('from', '')))
        out = self.make_presence(pto=p.get('from', ''), pfrom=occupant,
                                 ptype='unavailable' if gone else None)
        x = ET.SubElement(out.xml, '{%s}x' % USER)
        ET.SubElement(x, '{%s}item' % USER, {'affiliation': 'member',
                                             'role': 'none' if gone else 'participant',
                                             'jid': p.get('from', '')})
        ET.SubElement(x, '{%s}status' % USER, {'code': '110'})
        out.send()
        if self.mode == 'flood' and not gone:
            notice = self.make_message(mto=p.get('from', ''), mfrom=self.boundjid.bare,
                                       mtype='headline')
            notice['body'] = 'x' * (7 * 1024 * 1024)
            notice.send()
            report('flooded')

if __name__ == '__main__':
    port, jid, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    mode = sys.argv[4] if len(sys.argv) > 4 else 'refuse'
    host = RoomHost(jid, secret, port, mode)
    host.connect()
    host.process(forever=True)
