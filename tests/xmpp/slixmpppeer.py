# A user of the test's Prosody played by python3-slixmpp: it signs in as
# bob@localhost/desk and reports on descriptor 3, one line each: "ready"
# once online, then every message it receives as its XML (line breaks
# escaped). An iq set holding conference-control commands is answered:
# commands from "fail" with bad-request, any others with a result holding
# replies from "bob".
# Arguments: the client port and the password.
import asyncio
import logging
import os
import sys

import slixmpp
from slixmpp.xmlstream import ET
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)
CMCP = 'http://xml.zelkaclient.invalid/ns/JexCmcp.xsd'


class Peer(slixmpp.ClientXMPP):
    def __init__(self, password):
        super().__init__('bob@localhost/desk', password)
        self.add_event_handler('session_start', self.start)
        # Every message, with a body or not (the message event needs one).
        self.register_handler(Callback(
            'any message', MatchXPath('{jabber:client}message'), self.message))
        self.register_handler(Callback(
            'commands', MatchXPath('{jabber:client}iq/{%s}commands' % CMCP), self.commands))

    async def start(self, event):
        self.send_presence()
        await self.get_roster()
        results.write('ready\n')

    def message(self, msg):
        results.write(str(msg).replace('\n', '&#10;') + '\n')

    def commands(self, iq):
        if iq['type'] != 'set':
            return
        sender = iq.xml.find('{%s}commands/{%s}from' % (CMCP, CMCP))
        if sender is not None and sender.text == 'fail':
            reply = iq.reply()
            reply['type'] = 'error'
            reply['error']['condition'] = 'bad-request'
            reply['error']['type'] = 'modify'
            reply.send()
            return
        reply = iq.reply(clear=True)
        replies = ET.Element('{%s}replies' % CMCP, {'version': '5'})
        source = ET.SubElement(replies, '{%s}from' % CMCP)
        source.text = 'bob'
        reply.append(replies)
        reply.send()
        results.write('commands from %s\n' % (sender.text if sender is not None else '-'))


peer = Peer(sys.argv[2])
peer['feature_mechanisms'].unencrypted_plain = True
peer.enable_starttls = False
peer.connect(('127.0.0.1', int(sys.argv[1])))
asyncio.get_event_loop().run_forever()
