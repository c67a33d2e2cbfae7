// A signalling stack for the XMPP tests: the XMPP stream protocol on a
// protocol stack over TCP on loopback, with its own socket loop, timer
// manager and a listener on 127.0.0.1:0.
#ifndef TESTS_XMPP_XMPPTESTSTACK_H
#define TESTS_XMPP_XMPPTESTSTACK_H

#include <gtest/gtest.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"

class XmppTestStack {
 public:
  XmppTestStack(JexProtocolStackRequestHandler onRequest, void* userData) {
    JexAllocator* a = JexMemoryGetAllocator();
    JexSignalingInitialize();
    JexRandomInitialize();
    JexXmppInitialize();
    JexXmppProtocolPlugInInit(&protocol_, nullptr, nullptr, a);
    EXPECT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(), a),
              nullptr);
    JexSocketEngine* engines[] = {&loop_.engine};
    EXPECT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, a), nullptr);
    EXPECT_NE(JexTimerManagerConstruct(&timers_, "StackTimer", JexThreadGetNormalPriority(), 1, a),
              nullptr);
    EXPECT_NE(JexProtocolStackConstruct(&stack_, JexXmppProtocolGetStackProtocol(&protocol_),
                                        &timers_, userData, a),
              nullptr);
    if (onRequest != nullptr) JexProtocolStackSetRequestHandler(&stack_, onRequest);
    EXPECT_TRUE(JexProtocolStackRegisterTransport(&stack_, Tcp(), nullptr));
    JexTransportAddress local;
    EXPECT_NE(JexTransportAddressConstructFromName(&local, Tcp(), "127.0.0.1:0", 11), nullptr);
    listener_ = JexProtocolStackAddListener(&stack_, "xmpp", Tcp(), &local);
    JexTransportAddressDestruct(&local);
    EXPECT_NE(listener_, nullptr);
    EXPECT_TRUE(JexProtocolStackStart(&stack_));
  }
  ~XmppTestStack() {
    JexProtocolStackDestruct(&stack_);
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
  JexProtocolStack* Stack() { return &stack_; }
  JexTimerManager* Timers() { return &timers_; }
  uint16_t ListenerPort() {
    JexTransportAddress bound;
    EXPECT_TRUE(listener_->plugIn->getLocalAddress(listener_, &bound));
    const uint16_t port = bound.socketAddress.port;
    JexTransportAddressDestruct(&bound);
    return port;
  }
  // The remote entity of a server on a loopback port, with a reference.
  JexRemoteEntity* RemoteTo(const char* uri, uint16_t port) {
    std::string text = "127.0.0.1:" + std::to_string(port);
    JexTransportAddress a;
    EXPECT_NE(JexTransportAddressConstructFromName(&a, Tcp(), text.c_str(), text.size()), nullptr);
    JexRemoteEntity* r = JexProtocolStackGetRemoteByAddress(&stack_, uri, Tcp(), &a);
    JexTransportAddressDestruct(&a);
    return r;
  }

 private:
  JexXmppProtocol protocol_;
  JexSocketTimerLoop loop_;
  JexTcpTransport tcp_;
  JexTimerManager timers_;
  JexProtocolStack stack_;
  JexTransportSocket* listener_ = nullptr;
};

#endif
