// The names the demo's servers and applications agree on: the XMPP domain
// and its components, the tenant of the demo's tokens and the WebSocket
// path. Every host lives under the reserved ".invalid" top-level domain, so
// nothing here can reach or be mistaken for a real service; the network
// namespaces of scripts/demo resolve them through /etc/hosts files of their
// own. The XML namespace base is the library's (jex/xml/jexxsd.h), never a
// second copy.
#ifndef DEMO_COMMON_ZELKADEMO_H
#define DEMO_COMMON_ZELKADEMO_H

#include "jex/xml/jexxsd.h"

// The XMPP server's domain: the users' accounts live here.
#define ZELKA_DEMO_DOMAIN "demo.zelkaclient.invalid"
// The conference host's component: rooms are "<name>@" this domain.
#define ZELKA_DEMO_ROOMS_DOMAIN "rooms." ZELKA_DEMO_DOMAIN
// The media router's JID: a full JID at the conference host's own
// component, so that one component connection carries the rooms, the
// media-route answers and the Jingle sessions with the router.
#define ZELKA_DEMO_ROUTER_JID "router@" ZELKA_DEMO_ROOMS_DOMAIN "/media"
// The tenant whose accounts the demo's tokens name ("alice@" the tenant);
// the login turns "alice@tenant" into the XMPP user "alice_tenant" on the
// server's domain.
#define ZELKA_DEMO_TENANT "tenant.zelkaclient.invalid"
// The path of XMPP over WebSocket on the server's HTTPS port.
#define ZELKA_DEMO_WEBSOCKET_PATH "/ws-xmpp"
// The namespace base of the schemas the demo's transcripts are checked
// against.
#define ZELKA_DEMO_NAMESPACE_BASE JEX_XSD_NAMESPACE_BASE

#endif
