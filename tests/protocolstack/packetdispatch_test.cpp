// The packet dispatcher: items go to their kinds' handlers in order, items
// of no known kind and items a handler refuses are skipped with one log
// line a packet, a packet of another version or one that could not be read
// reaches no handler, and the first route of a kind listed twice is taken.
#include "jex/protocolstack/jexpacketdispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/protocolstack/jexprotocolstack.h"
#include "protocolstack/stackpeer.h"

namespace {

using stacktest::Node;

// The record behind an item's handle.
struct Item {
  uint32_t kind;
  std::string label;
};

std::vector<std::string> g_seen;

bool Take_(JexRemoteEntity*, void* record) {
  g_seen.push_back(static_cast<Item*>(record)->label);
  return true;
}
bool TakeOther_(JexRemoteEntity*, void* record) {
  g_seen.push_back("other:" + static_cast<Item*>(record)->label);
  return true;
}
bool Refuse_(JexRemoteEntity*, void* record) {
  g_seen.push_back("refused:" + static_cast<Item*>(record)->label);
  return false;
}

JexLogCategory Log_() { return JexProtocolStackGetLogCategory(); }

// Kinds 1 and 2 are taken, 3 is refused; kind 1 is listed twice.
const JexPacketRoute kRoutes[] = {{1, &Take_}, {2, &Take_}, {3, &Refuse_}, {1, &TakeOther_}};
const JexPacketDispatcher kDispatcher = {2, &JexPacketReadChoice<Item>, kRoutes,
                                         sizeof kRoutes / sizeof kRoutes[0], &Log_};

// A tunnel that never carries anything: the dispatcher only reads the
// remote entity.
struct NoTunnel {
  JexStackTunnel* table;
  static bool Send_(JexStackTunnel**, const char*, JexSizeT, JexVector<JexVoidPtr>*) {
    return false;
  }
  static void Destruct_(JexStackTunnel** t) { delete reinterpret_cast<NoTunnel*>(t); }
  static inline JexStackTunnel kTable = {&Send_, &Destruct_};
  static JexStackTunnel** Make_(JexRemoteEntity*, void*, JexAllocator*) {
    return &(new NoTunnel{&kTable})->table;
  }
};

class PacketDispatchTest : public stacktest::StackSuite {
 protected:
  void SetUp() override {
    g_seen.clear();
    JexStringConstructCStr(&dstUri_, "me@here", JexMemoryGetAllocator());
    ASSERT_TRUE(JexProtocolStackAddTunnel(node_.Stack(), "tunnel-name", nullptr, &NoTunnel::Make_));
    remote_ = JexProtocolStackGetRemoteByTunnel(node_.Stack(), "far", nullptr);
    ASSERT_NE(remote_, nullptr);
  }
  void TearDown() override {
    JexStringDestruct(&dstUri_);
    if (remote_ != nullptr) JexRemoteEntityRelease(remote_);
  }
  // A packet of the version over the items (null records for null entries).
  JexSizeT Dispatch(uint32_t version, std::vector<Item*> items) {
    std::vector<JexSharedPtr> handles(items.size());
    for (size_t i = 0; i < items.size(); ++i) handles[i].object = items[i];
    JexPacketView view = {version, &dstUri_, handles.data(), handles.data() + handles.size()};
    return JexPacketDispatch(&kDispatcher, remote_, "tunnel-name", &view);
  }
  std::string LocalUri() { return JexStringGetCStr(&remote_->localUri); }

  Node node_{"node"};
  JexRemoteEntity* remote_ = nullptr;
  JexString dstUri_;
};

TEST_F(PacketDispatchTest, ItemsGoToTheirKindsHandlersInOrder) {
  JexTestLogCapture log("all@JexProtocolStack");
  Item a{2, "a"}, b{1, "b"}, c{2, "c"};
  EXPECT_EQ(Dispatch(2, {&a, nullptr, &b, &c}), 3u);
  // The first route of kind 1 is taken, the later one never.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(LocalUri(), "me@here");
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_RECEIVED, "tunnel-name<-far"), 1) << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "skipped"), 0) << log.Dump();
}

TEST_F(PacketDispatchTest, UnknownKindsAreSkippedWithOneLineAPacket) {
  JexTestLogCapture log("all@JexProtocolStack");
  Item a{7, "a"}, b{1, "b"}, c{0, "c"}, d{9, "d"};
  EXPECT_EQ(Dispatch(2, {&a, &b, &c, &d}), 1u);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"b"}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "3 item(s) of no known kind (the first of kind 7)"), 1)
      << log.Dump();
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_DEBUG, "skipped"), 1) << log.Dump();
}

TEST_F(PacketDispatchTest, RefusedItemsDoNotStopThePacket) {
  JexTestLogCapture log("all@JexProtocolStack");
  Item a{3, "a"}, b{1, "b"}, c{3, "c"};
  EXPECT_EQ(Dispatch(2, {&a, &b, &c}), 1u);
  EXPECT_EQ(g_seen, (std::vector<std::string>{"refused:a", "b", "refused:c"}));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "2 item(s) of a packet from far could not be taken"), 1)
      << log.Dump();
}

TEST_F(PacketDispatchTest, PacketsThatReachNoHandler) {
  Item a{1, "a"};
  {
    JexTestLogCapture log("all@JexProtocolStack");
    EXPECT_EQ(Dispatch(3, {&a}), 0u);
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_ERROR,
                  "Received packet with incompatible version 3 from far. Version 2 required."),
        1)
        << log.Dump();
  }
  EXPECT_EQ(Dispatch(2, {}), 0u);
  // An unread packet is logged as received and dropped.
  JexTestLogCapture log("all@JexProtocolStack");
  EXPECT_EQ(JexPacketDispatch(&kDispatcher, remote_, nullptr, nullptr), 0u);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_RECEIVED, "<-far"), 1) << log.Dump();
  EXPECT_TRUE(g_seen.empty());
  // None of them told the entity a new URI.
  EXPECT_NE(LocalUri(), "me@here");
}

}  // namespace
