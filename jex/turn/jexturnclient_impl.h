// Private declarations of the TURN client, shared by its parts: requests
// and their error handling, the allocation gate and notices, and each
// part's entry points.
#ifndef JEX_TURN_JEXTURNCLIENT_IMPL_H
#define JEX_TURN_JEXTURNCLIENT_IMPL_H

#include "jex/turn/jexturnclient.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/security/jexhash.h"
#include "jex/utils/jexutils.h"

namespace jexturn {

struct Locked;
struct ListCopy;
enum ErrorOutcome { kFail, kRetry, kWait };
struct Notice;
struct LandOnExit_;

// Allocation lock held. The outcome of an error answer, with every retry
// of the request counted: past the bound a retry becomes a failure, and an
// outcome that ends the run clears the counts.
ErrorOutcome HandleGenericResponseErrors(JexTurnAllocation* a, JexTurnRequestInfo* record,
                                         int32_t code, const JexStunAttribute* realm,
                                         const JexStunAttribute* nonce, char* realmText,
                                         JexSizeT realmTextSize, bool isRefresh);
void EmptyRecord_(JexTurnRequestInfo* r);
bool SendRequestMessage_(JexTurnAllocation* a, JexStunMessage* m, JexTurnRequestInfo* record,
                         uint16_t method, const char* what,
                         const char* sendError = "Could not send TURN ALLOCATE request: error #%d",
                         JexStunConnection* connection = nullptr);
// Allocation lock held.
bool SendAllocateRequest(JexTurnAllocation* a);
// An unexpected comprehension-required attribute, or 0.
uint16_t UnsupportedAttribute_(const JexStunMessage* m, const uint16_t* accepted, JexSizeT count);
const char* TransportName_(uint8_t t);
void Notify_(JexTurnAllocation* a, Notice* n);
void End_(JexTurnAllocation* a, Notice* n);
bool EnterGate_(JexTurnAllocation* a);
void LeaveGate_(JexTurnAllocation* a);
// Allocation lock held. A response belongs to the record when it is
// outstanding with the same transaction id; the record is emptied.
// Any answer but a 401 or a 438 ends a run of retries (those two decide
// in HandleGenericResponseErrors whether the run goes on).
bool TakeResponse_(JexTurnRequestInfo* record, const JexStunMessage* m);
void Prepare_(JexTurnAllocation* a, Notice* n);
bool SameIp_(const JexIpAddress& x, const JexIpAddress& y);
JexIpAddress IpOf_(const JexSocketAddress* s);
JexTurnPermission* FindPermission_(JexTurnAllocation* a, const JexIpAddress* ip);
// Requested entries are failed and reported. An entry that a channel
// still holds stays, left to its ChannelBind: the channel keeps the peer's
// permission at the server.
void FailRequested_(JexTurnAllocation* a, Notice* n);
// After every CreatePermission outcome: pending entries go out, and when
// the outcome was no success, installed entries are refreshed again soon
// rather than left to lapse at the server.
void AfterCreatePermission_(JexTurnAllocation* a, Notice* n, bool succeeded);
void PermissionTimer_(JexTimer*, void* data);
void HandleCreatePermissionResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                                     const JexStunMessage* m);
void StopRequestId_(JexTurnAllocation* a, const uint8_t* id);
// The Allocate succeeded: waiting channels take their permission
// reference and bind; pending permissions go out.
void AllocationEstablished_(JexTurnAllocation* a, Notice* n);
// The allocation ended: every channel ends with an event, every entry not
// yet installed is reported as failed.
void EndPermissionsAndChannels_(JexTurnAllocation* a, Notice* n);
void ChannelTimedOut_(JexTurnAllocation* a, JexTurnChannel* c, Notice* n);
void HandleChannelBindResponse_(JexTurnAllocation* a, JexTurnChannel* c, const JexStunMessage* m);
// The Allocate outcome reaches the connections made before it.
void RelaysAfterAllocate_(JexTurnAllocation* a, Notice* n, bool established);
// The allocation ended: every relay connection ends; those still waiting
// for the Allocate hear 437, the others 28.
void EndRelays_(JexTurnAllocation* a, Notice* n);
// A response to a Connect or ConnectionBind of relay connection r.
void HandleRelayResponse_(JexTurnAllocation* a, JexTurnConnection* r, JexTurnRequestInfo* record,
                          const JexStunMessage* m);
void RelayTimedOut_(JexTurnAllocation* a, JexTurnConnection* r, bool isConnect, Notice* n);
// A ConnectionAttempt indication on the server connection.
void HandleConnectionAttempt_(JexTurnAllocation* a, const JexStunMessage* m);
void RaiseExtra_(JexTurnAllocation* a, Notice* n);
void HandleAllocateResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                             const JexStunMessage* m);
void HandleRefreshResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                            const JexStunMessage* m);
void HandleTimeOut_(JexTurnAllocation* a, JexTurnRequestInfo* record);
// The socket address a STUN connection's transport connection talks to.
bool RemoteSocketAddress_(JexStunConnection* c, JexSocketAddress* out);
// The user data of a STUN connection is a connection-kind byte: 0 the
// allocation's server connection, 1 a relay connection's data connection.
JexTurnConnection* RelayOfKind_(void* userData);
JexTurnAllocation* AllocationOfKind_(void* userData);
void HandlePendingAllocations(JexTurnClient* c, bool success, int32_t status);
// A ChannelBind transaction's answer or failure has been delivered: the
// record is the endpoint's no more. Frees the channel when its last release
// came while the delivery was under way.
void ChannelTransactionLanded_(JexTurnChannel* c);
JexTurnClient* ClientOf_(JexStunEndpoint* e);
void JexTurnClientStunMessageReceived(JexStunEndpoint* e, JexStunMessage* m, const JexDataBuffer*,
                                      JexStunConnection* via, void* connectionUserData,
                                      void* transactionUserData,
                                      const JexSocketPacketInfo* packetInfo);
// Datagrams that arrive on the client's socket rather than on a server
// connection belong to the client's established allocation: the server
// keeps one allocation per client address, so there is at most one. They
// count only when they come from that allocation's server: anyone can
// send a datagram that looks like relayed data, and the listener would
// take it as the peer's. Returns the allocation with its gate entered, or
// null.
JexTurnAllocation* EnterReceivingAllocation_(JexTurnClient* c, void* connectionUserData,
                                             JexStunConnection* via);
void JexTurnClientDataReceived(JexStunEndpoint* e, const uint8_t* bytes, JexSizeT length,
                               JexStunConnection* via, void* connectionUserData,
                               const JexSocketPacketInfo* packetInfo);
void JexTurnClientStartComplete(JexStunEndpoint* e, bool success, JexSocketStatus status);
void JexTurnClientSocketClosed(JexStunEndpoint* e, JexSocketStatus);
void* JexTurnClientNewConnection(JexStunEndpoint* e, JexStunConnection*);
void JexTurnClientConnectComplete(JexStunEndpoint*, JexStunConnection*, void* userData,
                                  bool success, JexSocketStatus status);
void JexTurnClientConnectionClosed(JexStunEndpoint*, JexStunConnection*, void* userData,
                                   JexSocketStatus status);

inline JexLogCategory Category_() { return JexTurnGetLogCategory(); }
const uint16_t kNoMethod = 0xFFFF;

struct Locked {
  JexCriticalSection* section;
  explicit Locked(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(section); }
  ~Locked() { JexCriticalSectionLeave(section); }
};

// A copy of a list, walked without its lock.
struct ListCopy {
  JexTurnAllocation** items = nullptr;
  JexSizeT count = 0;
  JexAllocator* allocator = nullptr;
  bool Take(JexTurnAllocation** from, JexSizeT n, JexAllocator* a) {
    allocator = a;
    if (n == 0) return true;
    items = static_cast<JexTurnAllocation**>(JexAllocatorAllocateArray(a, n, sizeof(void*)));
    if (items == nullptr) return false;
    memcpy(items, from, n * sizeof(void*));
    count = n;
    return true;
  }
  ~ListCopy() {
    if (items != nullptr) JexAllocatorDeallocate(allocator, items, count * sizeof(void*));
  }
};

// What a handler tells the listener once the lock is released.
struct Notice {
  bool allocateComplete = false;
  bool allocateSuccess = false;
  int32_t allocateStatus = 0;
  bool closed = false;
  int32_t closedStatus = 0;
  bool credentialsRequired = false;
  char realm[256] = "";
  bool hasRealm = false;
  bool cleanUp = false;  // the allocation reached state 7
  // Permission outcomes and channel events, raised after the lock.
  JexVector<JexIpAddress> created{nullptr, nullptr, nullptr, nullptr};
  JexVector<JexIpAddress> failed{nullptr, nullptr, nullptr, nullptr};
  bool createdRaise = false;
  bool failedRaise = false;
  struct ChannelEvent {
    JexTurnChannel* channel;  // holds a reference
    bool closed;
    bool success;
    int32_t status;
    bool stopRequest;  // its ChannelBind was outstanding
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  };
  ChannelEvent* events = nullptr;
  JexSizeT eventCount = 0;
  JexSizeT eventCapacity = 0;
  // Relay connection events, with the requests to stop and the data
  // connection to close first, outside the lock.
  enum RelayRaise { kRaiseNothing, kRaiseComplete, kRaiseClosed, kRaiseNew };
  struct RelayEvent {
    JexTurnConnection* relay;
    RelayRaise raise;
    bool success;
    int32_t status;
    JexStunConnection* close;
    bool stopConnect;
    bool stopBind;
    uint8_t connectId[JEX_STUN_TRANSACTION_HEADER_SIZE];
    uint8_t bindId[JEX_STUN_TRANSACTION_HEADER_SIZE];
  };
  RelayEvent* relayEvents = nullptr;
  JexSizeT relayEventCount = 0;
  JexSizeT relayEventCapacity = 0;
  JexAllocator* allocator = nullptr;
  ~Notice() {
    JexIpAddressVectorDestruct(&created);
    JexIpAddressVectorDestruct(&failed);
    if (events != nullptr)
      JexAllocatorDeallocate(allocator, events, eventCapacity * sizeof(ChannelEvent));
    if (relayEvents != nullptr)
      JexAllocatorDeallocate(allocator, relayEvents, relayEventCapacity * sizeof(RelayEvent));
  }
};

// Calls ChannelTransactionLanded_ on every way out of a delivery.
struct LandOnExit_ {
  JexTurnChannel* channel;
  ~LandOnExit_() { ChannelTransactionLanded_(channel); }
};

}  // namespace jexturn

#endif
