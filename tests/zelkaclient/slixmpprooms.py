# A room directory for the user's room queries: a python3-slixmpp component
# attached to the test's Prosody that answers the service's advanced search.
# Arguments: the component port, the component JID, its secret and the
# schema file of the advanced search. It reports on descriptor 3: "ready"
# once signed in, then per search "query valid|invalid <searchtype>
# <field name compare value>,..." (the query checked with xmllint against
# the schema). The node of the address asked decides the answer:
#   (none)  three found: a topic room with owners, two joined users (and a
#           joined entry without a user id) and two messages, a personal
#           room whose time does not parse, and a record without an id
#   broken  an error answer
import logging
import os
import subprocess
import sys

from slixmpp import ComponentXMPP
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)

C = 'jabber:component:accept'
A = 'http://xml.zelkaclient.invalid/ns/JexXmppAdvancedSearch.xsd'
SCHEMA = sys.argv[4]


def el(tag, text=None, **attrs):
    e = ET.Element(tag, {k.rstrip('_'): v for k, v in attrs.items()})
    if text is not None:
        e.text = text
    return e


def field(name, *values):
    f = el('{%s}recordfield' % A, name=name)
    for v in values:
        f.append(el('{%s}value' % A, v))
    return f


def sub_records(name, *records):
    f = el('{%s}recordfield' % A, name=name, count=str(len(records)))
    for pairs in records:
        r = el('{%s}record' % A)
        for k, v in pairs:
            r.append(field(k, v))
        f.append(r)
    return f


def valid(query):
    p = subprocess.run(['xmllint', '--noout', '--schema', SCHEMA, '-'],
                       input=ET.tostring(query), capture_output=True)
    return p.returncode == 0


class Rooms(ComponentXMPP):
    def __init__(self, jid, secret, port):
        ComponentXMPP.__init__(self, jid, secret, '127.0.0.1', port)
        self.add_event_handler('session_start', lambda _: print('ready', file=results))
        self.register_handler(Callback('advanced', MatchXPath('{%s}iq/{%s}query' % (C, A)),
                                       self.on_advanced))

    def on_advanced(self, stanza):
        iq = stanza.xml
        to = iq.get('to') or ''
        q = iq.find('{%s}query' % A)
        search = q.find('{%s}search' % A)
        if search is None:
            return
        find = search.find('{%s}find' % A)
        fields = ['%s %s %s' % (f.get('name'), f.get('compare') or '=', f.get('value'))
                  for f in find.iter('{%s}field' % A)] if find is not None else []
        print('query %s %s %s' % ('valid' if valid(q) else 'invalid', search.get('searchtype'),
                                  ','.join(fields)), file=results)
        r = stanza.reply(clear=True)
        if to.startswith('broken@'):
            r['type'] = 'error'
            e = el('{%s}error' % C, type='cancel')
            e.append(el('{urn:ietf:params:xml:ns:xmpp-stanzas}service-unavailable'))
            r.xml.append(e)
            r.send()
            return
        a = el('{%s}query' % A)
        result = el('{%s}result' % A, count='3')
        rec = el('{%s}record' % A)
        for f in (field('id', 'blue@muc.localhost'), field('name', 'Blue'),
                  field('subject', 'plans'), field('type', 'TOPIC'), field('public', '1'),
                  field('num_users', '2'), field('last_activity_time', '2026-01-01T00:00:01Z'),
                  field('owner', 'ann@localhost', 'bob@localhost'),
                  sub_records('joined', [('userId', 'ann@localhost')], [('userName', 'Nobody')],
                              [('userId', 'cid@localhost')]),
                  sub_records('messages',
                              [('messageId', '5'), ('userId', 'ann@localhost'), ('text', 'hi'),
                               ('type', '1'), ('time', '2026-01-01T00:00:00Z')],
                              [('messageId', '6'), ('userId', 'bob@localhost'), ('text', 'yo')])):
            rec.append(f)
        result.append(rec)
        rec = el('{%s}record' % A)
        for f in (field('id', 'me@muc.localhost'), field('type', 'PERSONAL'),
                  field('last_activity_time', 'soon')):
            rec.append(f)
        result.append(rec)
        rec = el('{%s}record' % A)
        rec.append(field('name', 'No id'))
        result.append(rec)
        a.append(result)
        r.xml.append(a)
        r.send()


xmpp = Rooms(sys.argv[2], sys.argv[3], int(sys.argv[1]))
xmpp.connect()
xmpp.process(forever=True)
