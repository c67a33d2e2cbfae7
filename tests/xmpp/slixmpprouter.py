# A media router for the tests: a python3-slixmpp component attached to the
# test's Prosody that takes Jingle sessions. Arguments: the component port,
# the component JID and its secret. It reports on descriptor 3: "ready" once
# signed in, then one line per Jingle request it received. A session-initiate
# is answered with a result, then with a session-accept of its own: every
# content of the offer with the router's ICE credentials, one host candidate,
# a DTLS fingerprint (setup passive) and the payload types it was offered; a
# source "mix" on the first content; conference-info with isfocus true. For a
# session id that begins with "bad" the source has a content type nobody
# knows, so that the accept cannot be read; for one that begins with
# "unknown" every payload type is answered under an encoding name nobody
# offered ("X-NONE"), so that the accept names no codec of the offer; for
# one that begins with "group" the first content adds an ssrc-group that
# pairs the source's SSRC with SSRC 0, which no stream has.
import logging
import os
import sys

from slixmpp import ComponentXMPP
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.WARNING)  # to the router's log file, never descriptor 3

C = 'jabber:component:accept'
J = 'urn:xmpp:jingle:1'
RTP = 'urn:xmpp:jingle:apps:rtp:1'
ICE = 'urn:xmpp:jingle:transports:ice-udp:1'
DTLS = 'urn:xmpp:jingle:apps:dtls:0'
SRC = 'urn:xmpp:jingle:apps:rtp:src-desc:1'
SSMA = 'urn:xmpp:jingle:apps:rtp:ssma:0'
COIN = 'urn:xmpp:jingle:apps:coin:1'


def el(tag, text=None, **attrs):
    e = ET.Element(tag, {k.rstrip('_'): v for k, v in attrs.items()})
    if text is not None:
        e.text = text
    return e


def describe(j):
    parts = [j.get('action')]
    for c in j.findall('{%s}content' % J):
        d = c.find('{%s}description' % RTP)
        t = c.find('{%s}transport' % ICE)
        pts = len(d.findall('{%s}payload-type' % RTP)) if d is not None else 0
        srcs = len(d.findall('{%s}source' % SRC)) if d is not None else 0
        cands = len(t.findall('{%s}candidate' % ICE)) if t is not None else 0
        fp = t.find('{%s}fingerprint' % DTLS) if t is not None else None
        parts.append('%s:%s:pt=%d:src=%d:cand=%d:fp=%s' % (
            c.get('name'), d.get('media') if d is not None else '-', pts, srcs, cands,
            fp.get('setup') if fp is not None else '-'))
    return ' '.join(parts)


class Router(ComponentXMPP):
    def __init__(self, jid, secret, port):
        ComponentXMPP.__init__(self, jid, secret, '127.0.0.1', port)
        self.add_event_handler('session_start', lambda _: print('ready', file=results))
        self.register_handler(Callback('jingle', MatchXPath('{%s}iq/{%s}jingle' % (C, J)),
                                       self.on_jingle))

    def on_jingle(self, stanza):
        iq = stanza.xml
        j = iq.find('{%s}jingle' % J)
        if iq.get('type') in ('result', 'error'):
            return
        print('jingle %s' % describe(j), file=results)
        stanza.reply(clear=True).send()
        if j.get('action') == 'session-initiate':
            self.accept(iq.get('from'), j)

    def accept(self, to, offer):
        a = el('{%s}jingle' % J, action='session-accept', sid=offer.get('sid'))
        first = True
        for c in offer.findall('{%s}content' % J):
            d = c.find('{%s}description' % RTP)
            if d is None or not d.findall('{%s}payload-type' % RTP):
                continue
            content = el('{%s}content' % J, creator='initiator', name=c.get('name'))
            desc = el('{%s}description' % RTP, media=d.get('media'))
            unknown = offer.get('sid', '').startswith('unknown')
            for pt in d.findall('{%s}payload-type' % RTP):
                desc.append(el('{%s}payload-type' % RTP, id=pt.get('id'),
                               name='X-NONE' if unknown else pt.get('name') or '',
                               clockrate=pt.get('clockrate') or '90000'))
            if first:
                kind = 'smell' if offer.get('sid', '').startswith('bad') else 'interactive audio'
                s = el('{%s}source' % SRC, name='mix', cname='router', content=kind)
                s.append(el('{%s}ssrc' % SRC, id='424242'))
                desc.append(s)
                if offer.get('sid', '').startswith('group'):
                    g = el('{%s}ssrc-group' % SSMA, semantics='FID')
                    for ssrc in ('424242', '0'):
                        g.append(el('{%s}source' % SSMA, ssrc=ssrc))
                    desc.append(g)
                first = False
            content.append(desc)
            t = el('{%s}transport' % ICE, ufrag='rtr1', pwd='routerpasswordrouterpa')
            t.append(el('{%s}fingerprint' % DTLS, 'AB:CD:EF:01', hash='sha-256', setup='passive'))
            t.append(el('{%s}candidate' % ICE, component='1', foundation='1', generation='0',
                        id='r1', ip='127.0.0.1', network='0', port='40000',
                        priority='2130706431', protocol='udp', type='host'))
            content.append(t)
            a.append(content)
        a.append(el('{%s}conference-info' % COIN, isfocus='true'))
        iq = self.make_iq_set(ito=to, ifrom=self.boundjid.full)
        iq.xml.append(a)
        future = iq.send()
        future.add_done_callback(self.on_accept_answer)

    def on_accept_answer(self, future):
        try:
            answer = future.result()
            print('accept answered %s' % answer['type'], file=results)
        except Exception as e:  # an error answer raises
            print('accept answered error', file=results)


if __name__ == '__main__':
    port, jid, secret = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    router = Router(jid, secret, port)
    router.connect()
    router.process(forever=True)
