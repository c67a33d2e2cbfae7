# Signs in to a Prosody server with slixmpp, walks roster, presence, disco,
# vCard, a MUC join, a groupchat message and a ping, and writes every
# stanza received (one a line) to the file named by the second argument.
import asyncio, sys, logging
import slixmpp
port, out = int(sys.argv[1]), sys.argv[2]
captured = []
class Client(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__('alice@localhost/desk', 'secret')
        for p in ('xep_0030', 'xep_0045', 'xep_0054', 'xep_0199'):
            self.register_plugin(p)
        self.add_filter('in', self.keep)
        self.add_event_handler('session_start', self.start)
    def keep(self, stanza):
        captured.append(str(stanza))
        return stanza
    async def start(self, event):
        await self.get_roster()
        self.send_presence(pstatus='here', ppriority=5)
        await self.plugin['xep_0030'].get_info(jid='localhost')
        await self.plugin['xep_0030'].get_items(jid='localhost')
        await self.plugin['xep_0054'].get_vcard(jid='alice@localhost')
        await self.plugin['xep_0045'].join_muc_wait('room@conference.localhost', 'alice', timeout=10)
        self.send_message(mto='room@conference.localhost', mbody='hello & <all>', mtype='groupchat')
        await asyncio.sleep(0.5)
        await self.plugin['xep_0199'].ping(jid='localhost')
        self.disconnect()
c = Client()
c['feature_mechanisms'].unencrypted_plain = True
c.enable_starttls = False
c.connect(('127.0.0.1', port))
asyncio.get_event_loop().run_until_complete(asyncio.wait_for(c.disconnected, 30))
with open(out, 'w') as f:
    for s in captured:
        f.write(s.replace('\n', '&#10;') + '\n')
print(len(captured))
