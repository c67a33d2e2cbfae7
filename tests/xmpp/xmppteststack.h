// A signalling stack for the XMPP tests over TCP on loopback, with its own
// socket loop, timer manager and a listener on 127.0.0.1:0.
#ifndef TESTS_XMPP_XMPPTESTSTACK_H
#define TESTS_XMPP_XMPPTESTSTACK_H

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"

// Brings up a loopback signalling stack in its constructor and takes it down in its destructor, so
// a test can hold it as a local. The TCP transport runs on the socket loop's engine, and its
// plug-in serves both the listener and the addresses made in RemoteTo. Later objects are built
// over earlier ones, which fixes the order at both ends. Setup failures are recorded with EXPECT,
// so construction carries on after one.
class XmppTestStack {
 public:
  // `beforeStart` may add listeners (the stack takes none once started).
  explicit XmppTestStack(const std::function<void(XmppTestStack&)>& beforeStart = {}) {
    JexAllocator* a = JexMemoryGetAllocator();
    JexSignalingInitialize();
    JexRandomInitialize();
    JexXmppInitialize();
    EXPECT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), a),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    EXPECT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, a), nullptr);
    EXPECT_NE(JexTimerManagerConstruct(&timers_, "StackTimer", JexThreadGetNormalPriority(), 1, a),
              nullptr);
    EXPECT_NE(JexXmppSignalingStackConstruct(&stack_, &timers_, a), nullptr);
    JexTransportAddress local;
    // The last argument is the text's length: nine characters of address and two for ":0".
    EXPECT_NE(JexTransportAddressConstructFromName(&local, Tcp(), "127.0.0.1:0", 11), nullptr);
    EXPECT_TRUE(JexXmppSignalingStackAddListener(&stack_, "xmpp", Tcp(), &local));
    JexTransportAddressDestruct(&local);
    // Picks the socket out of the first listener record. This runs before beforeStart, while the
    // "xmpp" listener is the one just added. The socket is borrowed from the stack, so nothing
    // here destructs it.
    listener_ = (JexTransportSocket*)((JexStackListenerRecord*)stack_.stack.listeners.begin[0])
                    ->listenerSocket;
    if (beforeStart) beforeStart(*this);
    EXPECT_TRUE(JexXmppSignalingStackStart(&stack_));
  }
  ~XmppTestStack() {
    // The stack goes first, while its timer manager and transport still exist. The loop outlives
    // the TCP transport, which uses its engine.
    JexXmppSignalingStackDestruct(&stack_);
    if (destroyUpper) destroyUpper();
    JexTimerManagerStop(&timers_);
    JexTimerManagerDestruct(&timers_);
    JexTcpTransportDestruct(&tcp_);
    JexSocketTimerLoopDestruct(&loop_);
    JexXmppUninitialize();
    JexRandomUninitialize();
    JexSignalingUninitialize();
  }
  XmppTestStack(const XmppTestStack&) = delete;
  XmppTestStack& operator=(const XmppTestStack&) = delete;

  JexTransportPlugIn** Tcp() { return JexTcpTransportGetPlugIn(&tcp_); }
  // Takes down a transport a test built over Tcp(): after the stack, before
  // the TCP transport.
  std::function<void()> destroyUpper;
  JexXmppSignalingStack* Stack() { return &stack_; }
  JexTimerManager* Timers() { return &timers_; }
  uint16_t ListenerPort() {
    JexTransportAddress bound;
    // The listener was added with port 0, so the system chose the port and it has to be read back
    // from the bound socket.
    EXPECT_TRUE(listener_->plugIn->getLocalAddress(listener_, &bound));
    const uint16_t port = bound.socketAddress.port;
    JexTransportAddressDestruct(&bound);
    return port;
  }
  // The remote entity of a server on a loopback port, with a reference.
  JexRemoteEntity* RemoteTo(uint16_t port) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromName(&a, Tcp(), text.c_str(), text.size()), nullptr);
    JexRemoteEntity* r = JexXmppSignalingStackGetRemote(&stack_, Tcp(), &a);
    JexTransportAddressDestruct(&a);
    return r;
  }

 private:
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
  JexXmppSignalingStack stack_;
  JexTransportSocket* listener_ = nullptr;
};

#endif
