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
        card = self.plugin['xep_0054'].make_vcard()
        card['FN'] = 'Alice Liddell'
        card['N']['FAMILY'] = 'Liddell'
        card['N']['GIVEN'] = 'Alice'
        card['NICKNAME'] = 'alice'
        card['BDAY'] = '1852-05-04'
        card['URL'] = 'http://example.org/~alice'
        card['NOTE'] = 'Curious & <curiouser>'
        tel = self.plugin['xep_0054'].stanza.Telephone()
        tel['HOME'] = True
        tel['VOICE'] = True
        tel['NUMBER'] = '+44 1865 276150'
        card.append(tel)
        mail = self.plugin['xep_0054'].stanza.Email()
        mail['INTERNET'] = True
        mail['USERID'] = 'alice@localhost'
        card.append(mail)
        adr = self.plugin['xep_0054'].stanza.Address()
        adr['WORK'] = True
        adr['STREET'] = 'St Aldates'
        adr['LOCALITY'] = 'Oxford'
        adr['PCODE'] = 'OX1 1DP'
        adr['CTRY'] = 'UK'
        card.append(adr)
        org = self.plugin['xep_0054'].stanza.Org()
        org['ORGNAME'] = 'Christ Church'
        org['ORGUNIT'] = 'Deanery'
        card.append(org)
        await self.plugin['xep_0054'].publish_vcard(card)
        await self.plugin['xep_0054'].get_vcard(jid='alice@localhost', local=False, cached=False)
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
