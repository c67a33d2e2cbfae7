# A demo user played by python3-slixmpp against the demo's generated
# Prosody: it signs in over STARTTLS on the client port, trusting only the
# demo's CA, with a token file's token as the password, and asks for XMPP
# over WebSocket at the demo's path on the HTTPS port. It reports on
# descriptor 3, one line each: "tls verified", "login ok" or "login failed",
# and "websocket <status code>".
# Arguments: address, client port, HTTPS port, CA file, JID, token file,
# WebSocket path.
import asyncio
import logging
import os
import socket
import ssl
import sys

import slixmpp

results = os.fdopen(3, 'w', 1)
logging.basicConfig(level=logging.CRITICAL)
address, c2s, https, ca, jid, token_file, path = sys.argv[1:8]
domain = jid.split('@', 1)[1]
with open(token_file) as f:
    token = f.read().strip()

# The HTTPS port: the certificate chains to the CA and names the domain,
# and the WebSocket path upgrades with the XMPP subprotocol.
context = ssl.create_default_context(cafile=ca)
with socket.create_connection((address, int(https)), timeout=10) as raw:
    with context.wrap_socket(raw, server_hostname=domain) as tls:
        results.write('tls verified\n')
        tls.sendall((f'GET {path} HTTP/1.1\r\nHost: {domain}\r\nUpgrade: websocket\r\n'
                     'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
                     'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: xmpp\r\n\r\n').encode())
        status = tls.recv(4096).split(b'\r\n', 1)[0].split(b' ')
        results.write('websocket ' + (status[1].decode() if len(status) > 1 else '-') + '\n')


class User(slixmpp.ClientXMPP):
    def __init__(self):
        super().__init__(jid + '/demo', token)
        self.ssl_context = ssl.create_default_context(cafile=ca)
        self.add_event_handler('session_start', self.started)
        self.add_event_handler('failed_auth', self.failed)

    async def started(self, event):
        results.write('login ok\n')
        self.disconnect()

    def failed(self, event):
        results.write('login failed\n')
        self.disconnect()


user = User()
user.connect(address=(address, int(c2s)))
loop = asyncio.get_event_loop()
loop.run_until_complete(asyncio.wait_for(user.disconnected, 20))
