// Default lower local addresses of TURN sockets over datagram and stream
// plug-ins, and the refusals with their reasons.
#include "jex/turn/jexturntransport.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexos.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/transport/jexudptransport.h"
#include "jex/turn/jexturnclient.h"

namespace {

// Gives each test its own socket loop with a UDP and a TCP transport on top. These serve as the
// lower plug-ins from which TURN addresses and transports are built.
class TurnDefaultLocalAddressTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite, so the log categories are in place before a test names one in a
    // capture.
    ASSERT_TRUE(JexOsInitialize());
    JexTransportRegisterLogCategories();
    JexTurnGetLogCategory();
  }
  void SetUp() override {
    ASSERT_NE(JexSocketTimerLoopConstruct(&loop_, "Sockets-0", JexThreadGetNormalPriority(),
                                          JexMemoryGetAllocator()),
              nullptr);
    // Both transports share the one engine of loop_, which is why the loop has to be constructed
    // first.
    JexSocketEngine* engines[] = {&loop_.engine};
    ASSERT_NE(JexUdpTransportConstruct(&udp_, engines, 1, JexMemoryGetAllocator()), nullptr);
    ASSERT_NE(JexTcpTransportConstruct(&tcp_, engines, 1, JexMemoryGetAllocator()), nullptr);
  }
  void TearDown() override {
    // Reverse order of SetUp: the transports use the loop's engine, so the loop goes last.
    JexTcpTransportDestruct(&tcp_);
    JexUdpTransportDestruct(&udp_);
    JexSocketTimerLoopDestruct(&loop_);
  }
  JexSocketTimerLoop loop_;
  JexUdpTransport udp_;
  JexTcpTransport tcp_;
};

JexSocketAddress Server(int32_t family) {
  JexSocketAddress sa{};
  sa.family = family;
  sa.address[0] = family == JEX_SOCKETADDRESS_FAMILY_IPV4 ? 127 : 0;
  if (family == JEX_SOCKETADDRESS_FAMILY_IPV6) sa.address[15] = 1;
  sa.port = 3478;
  return sa;
}

// The server address contributes its family and nothing else: port 3478 must become 0 and the
// address bytes must all be zero, so that binding leaves the choice to the system.
TEST_F(TurnDefaultLocalAddressTest, DatagramGivesWildcardOfServerFamily) {
  JexTransportPlugIn** udp = &udp_.plugIn;
  for (int32_t family : {JEX_SOCKETADDRESS_FAMILY_IPV4, JEX_SOCKETADDRESS_FAMILY_IPV6}) {
    JexSocketAddress sa = Server(family);
    JexTransportAddress server, local;
    ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, udp, &sa), nullptr);
    ASSERT_NE(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
    const JexSocketAddress* got = JexTransportAddressGetSocketAddress(&local);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->family, family);
    EXPECT_EQ(got->port, 0u);
    for (uint8_t b : got->address) EXPECT_EQ(b, 0);
    // The default address belongs to the lower UDP plug-in, since it is the lower socket that is
    // bound to it.
    EXPECT_EQ(local.plugIn, udp);
    JexTransportAddressDestruct(&local);
    JexTransportAddressDestruct(&server);
  }
}

// Over a stream the default is described by a connection mode instead of a wildcard. The getter
// returns a pointer, so it is checked for null before it is read.
TEST_F(TurnDefaultLocalAddressTest, StreamGivesActiveDefault) {
  JexTransportPlugIn** tcp = &tcp_.plugIn;
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server, local;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, tcp, &sa), nullptr);
  ASSERT_NE(JexTransportAddressConstructTurnDefaultLocalAddr(&local, tcp, &server), nullptr);
  ASSERT_NE(JexTransportAddressGetConnectionMode(&local), nullptr);
  EXPECT_EQ(*JexTransportAddressGetConnectionMode(&local), JEX_TRANSPORTCONNECTIONMODE_ACTIVE);
  EXPECT_EQ(local.plugIn, tcp);
  JexTransportAddressDestruct(&local);
  JexTransportAddressDestruct(&server);
}

// Two server addresses from which no local default can be derived. The call returns null in both
// cases, so local is never constructed and must not be destructed.
TEST_F(TurnDefaultLocalAddressTest, DatagramRefusals) {
  JexTransportPlugIn** udp = &udp_.plugIn;
  JexTestLogCapture log("error@JexTurn");
  JexTransportAddress server, local;
  // A default-constructed address carries no socket address, which is the first reason for
  // refusal.
  ASSERT_NE(JexTransportAddressConstructDefault(&server, udp), nullptr);
  EXPECT_EQ(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "dest address does not have socket address"), 1)
      << log.Dump();
  JexTransportAddressDestruct(&server);
  JexSocketAddress odd = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  // The address now has a socket address, but its family is neither IPv4 nor IPv6. The log text
  // must contain the number 99.
  odd.family = 99;
  // server was destructed above, so the same variable can be constructed again.
  ASSERT_NE(JexTransportAddressConstructDefault(&server, udp), nullptr);
  JexTransportAddressSetSocketAddress(&server, &odd);
  EXPECT_EQ(JexTransportAddressConstructTurnDefaultLocalAddr(&local, udp, &server), nullptr);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "has unknown address family 99"), 1) << log.Dump();
  JexTransportAddressDestruct(&server);
}

// Passing null as the local address makes the transport work out defaultLocalAddress from the
// server, here a UDP address of family IPv4.
TEST_F(TurnDefaultLocalAddressTest, UdpTransportNamesItselfAfterItsLowerPlugIn) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, &udp_.plugIn, &sa), nullptr);
  JexTurnUdpTransport turn;
  ASSERT_NE(JexTurnUdpTransportConstruct(&turn, &udp_.plugIn, nullptr, &server, "user", "secret",
                                         nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexTransportPlugIn** plugIn = &turn.plugIn;
  EXPECT_STREQ((*plugIn)->getName(plugIn), "TURN UDP/UDP");
  EXPECT_STREQ((*plugIn)->getAddressType(plugIn), "UDP");
  // The answers describe what a user of the relay sees: unreliable datagrams with message
  // boundaries kept, sent through a relay.
  EXPECT_FALSE((*plugIn)->isReliable(plugIn));
  EXPECT_TRUE((*plugIn)->isDatagram(plugIn));
  EXPECT_TRUE((*plugIn)->isMessageOriented(plugIn));
  EXPECT_TRUE((*plugIn)->isRelayed(plugIn));
  // True because both user and password were given; a user alone isn't enough, as the last case of
  // the next test shows.
  EXPECT_TRUE(turn.destination.credentialsSet);
  EXPECT_STREQ(JexStringGetCStr(&turn.destination.username), "user");
  const JexSocketAddress* local = JexTransportAddressGetSocketAddress(&turn.defaultLocalAddress);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->family, JEX_SOCKETADDRESS_FAMILY_IPV4);
  EXPECT_EQ(turn.defaultLocalAddress.plugIn, &udp_.plugIn);
  JexTurnUdpTransportDestruct(&turn);
  JexTransportAddressDestruct(&server);
}

// Constructs the transport again and again with allocations failing at different points. A null
// result is left without a destruct call, so the constructor itself has to release whatever it had
// built by then.
TEST_F(TurnDefaultLocalAddressTest, UdpTransportConstructUndoesEveryFailure) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV6);
  JexTransportAddress server, given;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, &udp_.plugIn, &sa), nullptr);
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&given, &udp_.plugIn, &sa), nullptr);
  struct Case {
    const JexTransportAddress* local;
    const char* user;
    const char* password;
  } cases[] = {{nullptr, nullptr, nullptr},
               {nullptr, "user", "secret"},
               {&given, "user", "secret"},
               {&given, "user", nullptr}};
  JexTestLogCapture quiet("all@all");
  for (const Case& c : cases) {
    JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
      JexTurnUdpTransport turn;
      // Only the transport uses the failing allocator; server and given were built outside the
      // loop and stay valid for each attempt.
      if (JexTurnUdpTransportConstruct(&turn, &udp_.plugIn, c.local, &server, c.user, c.password,
                                       nullptr, allocator) == nullptr)
        return false;
      bool named = strcmp(JexStringGetCStr(&turn.name), "TURN UDP/UDP") == 0;
      bool credentials = turn.destination.credentialsSet ==
                         (c.user != nullptr && c.password != nullptr);
      JexTurnUdpTransportDestruct(&turn);
      // False is returned for a failed construct and for a wrong result alike, so a transport that
      // constructs but holds wrong data doesn't count as success.
      return named && credentials;
    });
    // Zero points would mean that the allocator was never used and that the case had tested
    // nothing.
    EXPECT_GT(points, 0u);
  }
  JexTransportAddressDestruct(&given);
  JexTransportAddressDestruct(&server);
}

// Two flags tell three states apart: never set (Set false), set to an address (both true), and set
// to no address at all (Set true, Present false).
TEST_F(TurnDefaultLocalAddressTest, AddressDataSetsCopiesAndDropsLocalAddress) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress local;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&local, &udp_.plugIn, &sa), nullptr);
  JexTurnAddressData data;
  JexTurnAddressDataConstruct(&data, JexMemoryGetAllocator());
  EXPECT_FALSE(data.localAddressSet);
  ASSERT_TRUE(JexTurnAddressDataSetLocalAddress(&data, &local));
  EXPECT_TRUE(data.localAddressSet);
  EXPECT_TRUE(data.localAddressPresent);
  ASSERT_NE(JexTransportAddressGetSocketAddress(&data.localAddress), nullptr);
  EXPECT_EQ(JexTransportAddressGetSocketAddress(&data.localAddress)->port, 3478u);
  JexIpAddress ip{JEX_SOCKETADDRESS_FAMILY_IPV4, {10, 0, 0, 1}};

  JexTestLogCapture quiet("all@all");
  JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexTurnAddressData source;
    JexTurnAddressDataConstruct(&source, allocator);
    // The chain stops at the first failed allocation. Whatever was filled in by then is released
    // by the destruct of source below, which runs in either case.
    bool built = JexTurnAddressDataSetLocalAddress(&source, &local) &&
                 JexIpAddressVectorPushBack(&source.permissions, &ip) &&
                 JexStringAssignCStr(&source.username, "user") != nullptr;
    // The string was assigned directly and not through a setter, so the flag that marks it as
    // present is raised by hand.
    source.usernamePresent = 1;
    JexTurnAddressData copy;
    bool same = false;
    // copy is destructed only inside this branch, because a failed ConstructCopy returns null and
    // leaves nothing to release.
    if (built && JexTurnAddressDataConstructCopy(&copy, &source) != nullptr) {
      same = copy.localAddressSet && copy.localAddressPresent &&
             JexVectorGetSize(&copy.permissions) == 1 &&
             copy.permissions.begin[0].address[0] == 10 &&
             strcmp(JexStringGetCStr(&copy.username), "user") == 0 && !copy.passwordPresent;
      JexTurnAddressDataDestruct(&copy);
    }
    JexTurnAddressDataDestruct(&source);
    return same;
  });
  EXPECT_GT(points, 0u);

  // Null replaces the earlier address but still counts as a setting, so localAddressSet stays true
  // while localAddressPresent drops to false.
  ASSERT_TRUE(JexTurnAddressDataSetLocalAddress(&data, nullptr));
  EXPECT_TRUE(data.localAddressSet);
  EXPECT_FALSE(data.localAddressPresent);
  JexTurnAddressDataDestruct(&data);
  JexTransportAddressDestruct(&local);
}

// An address made by the TURN plug-in carries a JexTurnAddressData in plugInData, announced by a
// flag. The test follows it through parsing, setting a local address and copying, under failing
// allocations.
TEST_F(TurnDefaultLocalAddressTest, UdpTransportAddressesCarryTurnData) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, &udp_.plugIn, &sa), nullptr);
  JexTestLogCapture quiet("all@all");
  JexSizeT points = JexTestForEachAllocationFailure([&](JexAllocator* allocator) {
    JexTurnUdpTransport turn;
    if (JexTurnUdpTransportConstruct(&turn, &udp_.plugIn, nullptr, &server, nullptr, nullptr,
                                     nullptr, allocator) == nullptr)
      return false;
    JexTransportPlugIn** plugIn = &turn.plugIn;
    bool ok = false;
    JexTransportAddress parsed, copy;
    static const char kText[] = "127.0.0.1:3478";
    // sizeof counts the terminating zero, hence the minus one.
    if (JexTransportAddressConstructFromName(&parsed, plugIn, kText, sizeof kText - 1) != nullptr) {
      const JexSocketAddress* got = JexTransportAddressGetSocketAddress(&parsed);
      JexTurnAddressData* data = (JexTurnAddressData*)parsed.plugInData;
      // Parsing fills in the socket address, while the attached data starts with no local address
      // set.
      bool attached = (parsed.flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0 && data != nullptr &&
                      got != nullptr && got->port == 3478 && got->address[0] == 127 &&
                      !data->localAddressSet;
      // server is used here merely as a ready-made address whose port, 3478, can be recognized in
      // the copy.
      if (attached && JexTurnAddressDataSetLocalAddress(data, &server) &&
          JexTransportAddressConstructCopy(&copy, &parsed) != nullptr) {
        JexTurnAddressData* copied = (JexTurnAddressData*)copy.plugInData;
        // The copy needs a data object of its own: copy and parsed are both destructed, so a
        // shared pointer would be released twice.
        ok = copied != nullptr && copied != data && copied->localAddressSet &&
             copied->localAddressPresent &&
             JexTransportAddressGetSocketAddress(&copied->localAddress)->port == 3478;
        JexTransportAddressDestruct(&copy);
      }
      JexTransportAddressDestruct(&parsed);
    }
    // Goes after the addresses, which refer to turn through their plug-in pointer.
    JexTurnUdpTransportDestruct(&turn);
    return ok;
  });
  EXPECT_GT(points, 0u);
  JexTransportAddressDestruct(&server);
}

TEST_F(TurnDefaultLocalAddressTest, UdpTransportRefusesUnresolvableServerText) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, &udp_.plugIn, &sa), nullptr);
  JexTurnUdpTransport turn;
  ASSERT_NE(JexTurnUdpTransportConstruct(&turn, &udp_.plugIn, nullptr, &server, nullptr, nullptr,
                                         nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexTestLogCapture log("error@JexTurn");
  // The first text lacks the closing bracket; the second has a port above 65535, the highest a
  // 16-bit port can hold. Both must give null, so address is never destructed.
  for (const char* text : {"[::1", "127.0.0.1:99999"}) {
    JexTransportAddress address;
    EXPECT_EQ(JexTransportAddressConstructFromName(&address, &turn.plugIn, text, strlen(text)),
              nullptr)
        << text;
  }
  // The searched text includes [::1, so of the two inputs only the first can match it.
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Error resolving TURN server address [::1: "), 1)
      << log.Dump();
  JexTurnUdpTransportDestruct(&turn);
  JexTransportAddressDestruct(&server);
}

// Stands in for a transport receiver and records what it is given, so the test can check it after
// the callback has returned.
struct PacketReceiver {
  // Must stay the first member: the receiver handle is the address of this pointer, and
  // ProcessPacket_ casts it back to the whole struct.
  JexTransportReceiverPlugIn* table;
  std::vector<std::string> packets;
  std::vector<JexSocketAddress> sources;
  JexTransportPlugIn** sourcePlugIn = nullptr;
  bool sourceHasTurnData = false;
};

// Copies the bytes and the socket address, since the arguments are only relied on during the call.
// The source must have a socket address, because the getter's result is dereferenced without a
// check.
void ProcessPacket_(JexTransportReceiver receiver, JexTransportSocket*, const uint8_t* bytes,
                    JexSizeT length, JexTransportPlugIn**, const JexTransportAddress* source,
                    const JexSocketPacketInfo*) {
  PacketReceiver* r = reinterpret_cast<PacketReceiver*>(receiver);
  r->packets.emplace_back(reinterpret_cast<const char*>(bytes), length);
  r->sources.push_back(*JexTransportAddressGetSocketAddress(source));
  r->sourcePlugIn = source->plugIn;
  r->sourceHasTurnData = (source->flags & JEX_TRANSPORTADDRESS_PLUGINDATA) != 0 &&
                         source->plugInData != nullptr;
}

// Calls the listener functions directly on a hand-made socket, without a server or an allocation.
// Three things are covered: delivery of peer data, a failed allocation on the way, and the
// permission log lines.
TEST_F(TurnDefaultLocalAddressTest, UdpListenerHandsPeerDataToReceiverAndLogsPermissions) {
  JexSocketAddress sa = Server(JEX_SOCKETADDRESS_FAMILY_IPV4);
  JexTransportAddress server;
  ASSERT_NE(JexTransportAddressConstructFromSocketAddress(&server, &udp_.plugIn, &sa), nullptr);
  JexTurnUdpTransport turn;
  ASSERT_NE(JexTurnUdpTransportConstruct(&turn, &udp_.plugIn, nullptr, &server, nullptr, nullptr,
                                         nullptr, JexMemoryGetAllocator()),
            nullptr);
  JexTransportReceiverPlugIn table{};
  table.processPacket = &ProcessPacket_;
  PacketReceiver receiver{&table, {}, {}};
  JexTurnSocket socket;
  // The socket isn't built by its constructor. It is zeroed, and then just the lock, the transport
  // and the receiver are filled in.
  memset(static_cast<void*>(&socket), 0, sizeof socket);
  ASSERT_NE(JexCriticalSectionConstruct(&socket.lock), nullptr);
  socket.plugIn = &turn;
  socket.receiver = &receiver.table;
  // The listener handle points into the socket, and it is the callback's only link to it, as the
  // connection argument is null.
  JexTurnAllocationListener listener = &socket.listener;

  // The peer differs from the server in family and port, so a source address taken from the server
  // by mistake would show up.
  JexSocketAddress peer = Server(JEX_SOCKETADDRESS_FAMILY_IPV6);
  peer.port = 40000;
  const uint8_t bytes[] = {'p', 'i', 'n', 'g'};
  JexTurnUdpAllocationListenerDataReceived(listener, nullptr, bytes, sizeof bytes, nullptr, &peer,
                                           nullptr);
  ASSERT_EQ(receiver.packets.size(), 1u);
  EXPECT_EQ(receiver.packets[0], "ping");
  EXPECT_TRUE(JexSocketAddressEqual(&receiver.sources[0], &peer));
  // The source belongs to the TURN transport and not to the lower UDP plug-in, so a reply sent to
  // it goes through the relay.
  EXPECT_EQ(receiver.sourcePlugIn, &turn.plugIn);
  EXPECT_TRUE(receiver.sourceHasTurnData);

  {
    JexTestLogCapture log("all@JexTurn");
    JexTestFailingAllocator failing;
    // Makes the first allocation fail, so the source address for the packet can't be built.
    failing.FailAt(1, true);
    JexAllocator* kept = turn.allocator;
    turn.allocator = failing.Get();
    JexTurnUdpAllocationListenerDataReceived(listener, nullptr, bytes, sizeof bytes, nullptr, &peer,
                                             nullptr);
    // The original allocator has to be back before turn is destructed, because the transport's
    // memory came from it.
    turn.allocator = kept;
    // The count is still 1: the packet is dropped with an error and the receiver isn't called.
    EXPECT_EQ(receiver.packets.size(), 1u);
    EXPECT_EQ(
        log.Count(JEX_LOGLEVEL_ERROR, "Unable to construct transport address for received packet"),
        1)
        << log.Dump();
  }

  // An empty vector: an allocator and three null pointers. Storage is allocated with the first
  // push, hence the destruct at the end.
  JexVector<JexIpAddress> ips{JexMemoryGetAllocator(), nullptr, nullptr, nullptr};
  JexIpAddress a{JEX_SOCKETADDRESS_FAMILY_IPV4, {10, 0, 0, 1}};
  JexIpAddress b{JEX_SOCKETADDRESS_FAMILY_IPV6, {0}};
  b.address[15] = 1;
  ASSERT_TRUE(JexIpAddressVectorPushBack(&ips, &a));
  ASSERT_TRUE(JexIpAddressVectorPushBack(&ips, &b));
  {
    JexTestLogCapture log("all@JexTurn");
    JexTurnUdpAllocationListenerPermissionCreated(listener, nullptr, &ips, true);
    JexTurnUdpAllocationListenerPermissionCreated(listener, nullptr, &ips, false);
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_INFO, "Permissions created for destinations 10.0.0.1, ::1"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Permissions failed for destinations 10.0.0.1, ::1"),
              1)
        << log.Dump();
  }
  JexIpAddressVectorDestruct(&ips);
  // Undone by hand, since the lock was constructed by hand and no socket destructor runs here.
  JexCriticalSectionDestruct(&socket.lock);
  JexTurnUdpTransportDestruct(&turn);
  JexTransportAddressDestruct(&server);
}

}  // namespace
