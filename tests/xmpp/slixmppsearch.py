# A search service for the tests: a python3-slixmpp component attached to the
# test's Prosody that answers jabber:iq:search queries. Arguments: the
# component port, the component JID and its secret. It reports on
# descriptor 3: "ready" once signed in, then one line per search it received
# (what the query carried). The node of the address asked decides the answer:
#   (none)     legacy first and nick, a form with FORM_TYPE, city and active
#   noforms    legacy first and a form field city without FORM_TYPE
#   broken     an error with a legacy code; fragile: an error with a text
#   silent     no answer at all
# Searches: a form with city gets a form result with a result set; legacy
# criteria get three items and no result set; the first has no first name.
# Advanced queries (the service's own namespace): getfields gets a form of
# two search fields, one returnable and one ordering field ("broken": an
# error with a legacy code); a search is reported as "advanced <to> <type>
# <find> return(<offset>,<max>) <returnfields> <orderby>" and answered with
# two columns and two records ("empty": a count of 0).
import logging
import os
import sys

from slixmpp import ComponentXMPP
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)

S = 'jabber:iq:search'
X = 'jabber:x:data'
R = 'http://jabber.org/protocol/rsm'
C = 'jabber:component:accept'
A = 'http://xml.zelkaclient.invalid/ns/JexXmppAdvancedSearch.xsd'


def el(tag, text=None, **attrs):
    e = ET.Element(tag, {k.rstrip('_'): v for k, v in attrs.items()})
    if text is not None:
        e.text = text
    return e


def field(var, type_=None, label=None, values=()):
    f = el('{%s}field' % X, var=var)
    if type_:
        f.set('type', type_)
    if label:
        f.set('label', label)
    for v in values:
        f.append(el('{%s}value' % X, v))
    return f


def describe(q):
    parts = []
    for name in ('first', 'last', 'nick', 'email'):
        c = q.find('{%s}%s' % (S, name))
        if c is not None:
            parts.append('%s=%s' % (name, c.text or ''))
    x = q.find('{%s}x' % X)
    if x is not None:
        fields = ['%s:%s:%s' % (f.get('var'), f.get('type') or '',
                                ','.join(v.text or '' for v in f.findall('{%s}value' % X)))
                  for f in x.findall('{%s}field' % X)]
        parts.append('form(%s)=[%s]' % (x.get('type'), ' '.join(fields)))
    s = q.find('{%s}set' % R)
    if s is not None:
        m = s.find('{%s}max' % R)
        i = s.find('{%s}index' % R)
        parts.append('set(max=%s,index=%s)' % (m.text if m is not None else '-',
                                                 i.text if i is not None else '-'))
    return ' '.join(parts)


class Search(ComponentXMPP):
    def __init__(self, jid, secret, port):
        ComponentXMPP.__init__(self, jid, secret, '127.0.0.1', port)
        self.add_event_handler('session_start', lambda _: print('ready', file=results))
        self.register_handler(Callback('search', MatchXPath('{%s}iq/{%s}query' % (C, S)),
                                       self.on_search))
        self.register_handler(Callback('advanced', MatchXPath('{%s}iq/{%s}query' % (C, A)),
                                       self.on_advanced))

    def reply(self, stanza, payload=None, error=None):
        r = stanza.reply(clear=True)
        if error is not None:
            r['type'] = 'error'
            r.xml.append(error)
        if payload is not None:
            r.xml.append(payload)
        r.send()

    def on_search(self, stanza):
        iq = stanza.xml
        node = (iq.get('to') or '').split('@')[0] if '@' in (iq.get('to') or '') else ''
        q = iq.find('{%s}query' % S)
        if node == 'silent':
            return
        if iq.get('type') == 'get':
            if node in ('broken', 'fragile'):
                e = el('{%s}error' % C, type='cancel')
                if node == 'broken':
                    e.set('code', '503')
                e.append(el('{urn:ietf:params:xml:ns:xmpp-stanzas}service-unavailable'))
                if node == 'fragile':
                    e.append(el('{urn:ietf:params:xml:ns:xmpp-stanzas}text', 'down for repair'))
                self.reply(stanza, error=e)
                return
            a = el('{%s}query' % S)
            a.append(el('{%s}first' % S))
            if node != 'noforms':
                a.append(el('{%s}nick' % S))
            x = el('{%s}x' % X, type='form')
            if node != 'noforms':
                x.append(field('FORM_TYPE', 'hidden', values=[S]))
            x.append(field('city', 'text-single', 'City'))
            if node != 'noforms':
                x.append(field('active', 'boolean', 'Active'))
            a.append(x)
            self.reply(stanza, a)
            return
        print('search %s %s' % (iq.get('to'), describe(q)), file=results)
        a = el('{%s}query' % S)
        if q.find('{%s}x' % X) is not None:
            x = el('{%s}x' % X, type='result')
            rep = el('{%s}reported' % X)
            rep.append(field('jid', 'jid-single', 'JID'))
            rep.append(field('city', 'text-single', 'City'))
            rep.append(field('nolabel'))
            x.append(rep)
            for jid, city in (('ann@localhost', 'Oslo'), ('bo@localhost', 'Oslo')):
                item = el('{%s}item' % X)
                item.append(field('jid', values=[jid]))
                item.append(field('city', values=[city]))
                x.append(item)
            a.append(x)
            s = el('{%s}set' % R)
            s.append(el('{%s}count' % R, '7'))
            a.append(s)
        else:
            first = el('{%s}item' % S, jid='zed@localhost')
            first.append(el('{%s}nick' % S, 'zed'))
            first.append(el('{%s}email' % S, 'zed@example.org'))
            a.append(first)
            for jid, name in (('ann@localhost', 'Ann'), ('bo@localhost', 'Bo')):
                item = el('{%s}item' % S, jid=jid)
                item.append(el('{%s}first' % S, name))
                a.append(item)
        self.reply(stanza, a)


    def on_advanced(self, stanza):
        iq = stanza.xml
        to = iq.get('to') or ''
        node = to.split('@')[0] if '@' in to else ''
        q = iq.find('{%s}query' % A)
        g = q.find('{%s}getfields' % A)
        if g is not None:
            print('getfields %s %s' % (to, g.get('searchtype')), file=results)
            if node == 'broken':
                e = el('{%s}error' % C, type='cancel', code='503')
                e.append(el('{urn:ietf:params:xml:ns:xmpp-stanzas}service-unavailable'))
                self.reply(stanza, error=e)
                return
            a = el('{%s}query' % A)
            form = el('{%s}form' % A)
            sf = el('{%s}searchfields' % A)
            name = el('{%s}queryfield' % A, name='roomname', desc='Room Name')
            sf.append(name)
            kind = el('{%s}queryfield' % A, name='kind', desc='Kind', type_='set')
            kind.append(el('{%s}options' % A, 'open'))
            kind.append(el('{%s}options' % A, 'closed'))
            sf.append(kind)
            form.append(sf)
            rf = el('{%s}returnfields' % A)
            rf.append(el('{%s}fielddescription' % A, name='roomname', desc='Room Name', type_='simple'))
            form.append(rf)
            of = el('{%s}orderbyfields' % A)
            of.append(el('{%s}fielddescription' % A, name='created', desc='Created', type_='simple'))
            form.append(of)
            a.append(form)
            self.reply(stanza, a)
            return
        search = q.find('{%s}search' % A)
        if search is None:
            return
        find = search.find('{%s}find' % A)
        fields = ['%s %s %s' % (f.get('name'), f.get('compare') or '=', f.get('value'))
                  for f in find.iter('{%s}field' % A)] if find is not None else []
        ret = search.find('{%s}return' % A)
        print('advanced %s %s %s return(%s,%s) %s %s' % (
            to, search.get('searchtype'), ','.join(fields), ret.get('offset'), ret.get('max'),
            ','.join(r.get('name') for r in ret.findall('{%s}returnfield' % A)),
            ','.join('%s:%s' % (o.get('direction') or '-', o.find('{%s}orderbyfield' % A).get('name'))
                     for o in ret.findall('{%s}orderby' % A))), file=results)
        a = el('{%s}query' % A)
        result = el('{%s}result' % A, count='0' if node == 'empty' else '12')
        if node != 'empty':
            rep = el('{%s}reported' % A)
            rep.append(el('{%s}fielddescription' % A, name='roomname', desc='Room Name', type_='simple'))
            rep.append(el('{%s}fielddescription' % A, name='open', desc='Open', type_='simple',
                          isBool='true'))
            result.append(rep)
            for room, state in (('Blue', 'true'), ('Red', 'false')):
                rec = el('{%s}record' % A)
                f = el('{%s}recordfield' % A, name='roomname')
                f.append(el('{%s}value' % A, room))
                rec.append(f)
                f = el('{%s}recordfield' % A, name='open')
                f.append(el('{%s}value' % A, state))
                rec.append(f)
                result.append(rec)
        a.append(result)
        self.reply(stanza, a)


xmpp = Search(sys.argv[2], sys.argv[3], int(sys.argv[1]))
xmpp.connect()
xmpp.process(forever=True)
