# Signs in to a Prosody server with slixmpp, creates a room and reads its
# configuration form, asks the room's discovery info (with its room-info
# form) and pages the conference service's rooms with a result set; writes
# every stanza received (one a line) to the file named by the second argument.
import asyncio, sys
import slixmpp
port, out = int(sys.argv[1]), sys.argv[2]
captured = []
class Client(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__('alice@localhost/desk', 'secret')
        for p in ('xep_0004', 'xep_0030', 'xep_0045', 'xep_0059', 'xep_0128'):
            self.register_plugin(p)
        self.add_filter('in', self.keep)
        self.add_event_handler('session_start', self.start)
    def keep(self, stanza):
        captured.append(str(stanza))
        return stanza
    async def start(self, event):
        for room in ('one', 'two'):
            await self.plugin['xep_0045'].join_muc_wait(room + '@conference.localhost', 'alice',
                                                       timeout=10)
            await self.plugin['xep_0045'].get_room_config(room + '@conference.localhost')
            form = self.plugin['xep_0004'].make_form(ftype='submit')
            await self.plugin['xep_0045'].set_room_config(room + '@conference.localhost', form)
        await self.plugin['xep_0030'].get_info(jid='one@conference.localhost')
        iq = self.Iq()
        iq['type'] = 'get'
        iq['to'] = 'conference.localhost'
        iq['disco_items']['rsm']['max'] = '1'
        await iq.send()
        await self.plugin['xep_0030'].get_info(jid='localhost')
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
