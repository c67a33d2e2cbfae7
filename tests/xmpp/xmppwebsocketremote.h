// A signalling stack's remote entity over XMPP's WebSocket framing: a
// WebSocket transport on the stack's TCP transport, listened on by the
// stack, and the remote entity of a "ws://" URI on it.
//
//   WebSocketRemote remote;
//   remote.uri = "ws://127.0.0.1:PORT/PATH";
//   Session s(user, secret, type, [&](XmppTestStack& st) { remote.Prepare(st); },
//             [&](XmppTestStack& st) { return remote.Remote(st); }, true);
#ifndef TESTS_XMPP_XMPPWEBSOCKETREMOTE_H
#define TESTS_XMPP_XMPPWEBSOCKETREMOTE_H

#include <string>

#include "common/heap.h"
#include "jex/http/jexwebsockettransport.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "xmpp/xmppteststack.h"

// The remote entity of `uri` over a WebSocket transport built on the
// stack's TCP transport (taken down with the stack).
struct WebSocketRemote {
  JexWsTransport ws;
  std::string uri;
  bool built = false;
  void Prepare(XmppTestStack& stack) {
    if (JexWsTransportConstruct(&ws, stack.Tcp(), nullptr, "xmpp", true, Heap()) == nullptr) return;
    stack.destroyUpper = [this] { JexWsTransportDestruct(&ws); };
    // The stack connects only over a transport it listens on; the local
    // address names the TCP transport's default one below it.
    JexTransportAddress local, lower;
    if (JexTransportAddressConstruct(&lower, stack.Tcp()) == nullptr) return;
    lower.flags |= JEX_TRANSPORTADDRESS_DEFAULT;
    const bool made = JexTransportAddressConstructDefault(&local, JexWsTransportGetPlugIn(&ws)) !=
                      nullptr;
    if (made &&
        !JexWsTransportAddressSetTransportAddress(JexWsTransportAddressGetData(&local), &lower)) {
      JexTransportAddressDestruct(&local);
      JexTransportAddressDestruct(&lower);
      return;
    }
    JexTransportAddressDestruct(&lower);
    if (!made) return;
    const bool listening = JexXmppSignalingStackAddListener(stack.Stack(), "xmpp-ws",
                                                            JexWsTransportGetPlugIn(&ws), &local);
    JexTransportAddressDestruct(&local);
    this->built = listening;
  }
  JexRemoteEntity* Remote(XmppTestStack& stack) {
    if (!built) return nullptr;
    JexTransportAddress a;
    if (JexTransportAddressConstructFromName(&a, JexWsTransportGetPlugIn(&ws), uri.c_str(),
                                             uri.size()) == nullptr)
      return nullptr;
    JexRemoteEntity* r =
        JexXmppSignalingStackGetRemote(stack.Stack(), JexWsTransportGetPlugIn(&ws), &a);
    JexTransportAddressDestruct(&a);
    return r;
  }
};

#endif  // TESTS_XMPP_XMPPWEBSOCKETREMOTE_H
