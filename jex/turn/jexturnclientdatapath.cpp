// TURN client: the data path, relayed TCP connections, channel data and
// data indications, and what the client's endpoint receives.
#include "jex/turn/jexturnclient_impl.h"

using namespace jexturn;

namespace {

// TCP relay connections. Everything below that takes "a" expects the
// allocation lock held unless it says otherwise.

Notice::RelayEvent* AddRelayEvent_(JexTurnAllocation* a, Notice* n, JexTurnConnection* r,
                                   Notice::RelayRaise raise, bool success, int32_t status) {
  // Expects the allocation lock held. The returned pointer is valid only until the next event is
  // added, because growth moves the array; callers fill in the stop and close fields at once.
  Prepare_(a, n);
  if (n->relayEventCount == n->relayEventCapacity) {
    // The capacity goes 0, 4, 8, 16, so the fifth event causes the second allocation. On failure
    // the events already recorded stay intact and only the new one is lost.
    JexSizeT grown = n->relayEventCapacity == 0 ? 4 : n->relayEventCapacity * 2;
    auto* fresh = static_cast<Notice::RelayEvent*>(
        JexAllocatorAllocateArray(n->allocator, grown, sizeof(Notice::RelayEvent)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not report the outcome of TURN connection %p", (void*)r);
      return nullptr;
    }
    // On the first growth relayEvents is null, and memcpy from a null pointer is undefined even
    // for zero bytes, hence the count check.
    if (n->relayEventCount != 0) memcpy(fresh, n->relayEvents, n->relayEventCount * sizeof *fresh);
    if (n->relayEvents != nullptr)
      JexAllocatorDeallocate(n->allocator, n->relayEvents, n->relayEventCapacity * sizeof *fresh);
    n->relayEvents = fresh;
    n->relayEventCapacity = grown;
  }
  Notice::RelayEvent* e = &n->relayEvents[n->relayEventCount++];
  // Zeroing leaves both stop flags false and the connection to close null, so a caller that sets
  // nothing more asks for no action outside the lock.
  memset(static_cast<void*>(e), 0, sizeof *e);
  e->relay = r;
  e->raise = raise;
  e->success = success;
  e->status = status;
  return e;
}

// Ends the relay connection: outstanding requests and the data connection
// go to the notice (stopped and closed outside the lock), state 5, out of
// the pending set. An outgoing connection that had not reached state 4
// reports its failure once; a connected one reports its close. When no
// event can be recorded, the data connection stays with the record and is
// closed when the allocation is destructed.
void EndRelay_(JexTurnAllocation* a, Notice* n, JexTurnConnection* r, int32_t status,
               bool raise = true) {
  // Makes ending idempotent: a close by the user, a time-out and the end of the allocation may
  // each get here, and only the first one records an event.
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED) return;
  int32_t former = r->state;
  Notice::RelayRaise what = Notice::kRaiseNothing;
  // For example, an outgoing connection still in CONNECTING gets kRaiseComplete with success
  // false, while an incoming one that fails before it is bound gets kRaiseNothing, as the listener
  // never heard of it.
  if (raise && !r->reported && former == JEX_TURNCONNECTION_STATE_CONNECTED)
    what = Notice::kRaiseClosed;
  else if (raise && !r->reported && !r->incoming)
    what = Notice::kRaiseComplete;
  if (what != Notice::kRaiseNothing || former == JEX_TURNCONNECTION_STATE_CONNECTED)
    r->reported = true;
  r->state = JEX_TURNCONNECTION_STATE_ENDED;
  r->pending = false;
  // An event is recorded even for kRaiseNothing, since it also carries the request ids to stop and
  // the data connection to close.
  Notice::RelayEvent* e = AddRelayEvent_(a, n, r, what, false, status);
  if (e == nullptr) {
    // Emptied records no longer match a late answer in TakeResponse_, so a response to either
    // request has no further effect on this connection.
    EmptyRecord_(&r->connectRequest);
    EmptyRecord_(&r->bindRequest);
    return;
  }
  // The assignment inside the condition is intended: it sets the flag and copies the id only for
  // an outstanding request. The copies must be made before the records are emptied below.
  if ((e->stopConnect = r->connectRequest.method != kNoMethod))
    memcpy(e->connectId, r->connectRequest.transactionId, sizeof e->connectId);
  if ((e->stopBind = r->bindRequest.method != kNoMethod))
    memcpy(e->bindId, r->bindRequest.transactionId, sizeof e->bindId);
  EmptyRecord_(&r->connectRequest);
  EmptyRecord_(&r->bindRequest);
  // The data connection now belongs to the event, and RaiseExtra_ closes it once the lock is
  // released. Clearing the field makes later sends on this record fail and keeps it from being
  // closed twice.
  e->close = r->dataConnection;
  r->dataConnection = nullptr;
}

// Appends a CONNECTION-ID attribute to the request. The local attribute is destructed whether or
// not adding it worked, so the caller has nothing to free and on false simply gives up the
// message.
bool AddConnectionId_(JexTurnAllocation* a, JexStunMessage* m, uint32_t id) {
  JexStunAttribute at;
  if (JexStunAttributeConstructConnectionId(&at, id, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CONNECTION-ID attribute");
    return false;
  }
  bool ok = JexStunMessageAddAttribute(m, &at);
  JexStunAttributeDestruct(&at);
  if (!ok) JEX_LOG_ERROR(Category_(), "Could not add TURN CONNECTION-ID attribute to request");
  return ok;
}

// Builds and sends the Connect for r->peer on the allocation's own server connection. It serves
// both the first attempt and the retry after an error answer. On false the state is unchanged, and
// the caller decides how the connection ends.
bool SendConnectRequest(JexTurnAllocation* a, JexTurnConnection* r) {
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED) return false;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CONNECT, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN Connect request");
    return false;
  }
  bool ok = true;
  JexStunAttribute at;
  // The message header is passed in because STUN's XOR address encoding depends on it: the cookie
  // for IPv4, and the transaction id as well for IPv6.
  if (JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &r->peer,
                                          &m.header, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
    ok = false;
  } else {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CONNECT request");
  }
  // JexTurnClientStunMessageReceived finds its way back through these two fields: owner gives the
  // allocation whose gate is entered, and relay sends the answer to HandleRelayResponse_.
  r->connectRequest.owner = a;
  r->connectRequest.relay = r;
  // A failed attribute skips the send, so no request goes out without the peer's address.
  ok = ok && SendRequestMessage_(a, &m, &r->connectRequest, JEX_STUN_METHOD_CONNECT, nullptr,
                                 "Could not send TURN CONNECT request: error #%d");
  JexStunMessageDestruct(&m);
  if (ok) {
    // HandleRelayResponse_ accepts a Connect answer only in this state. Setting it after the send
    // is early enough, because the handler on another thread has to wait for the lock held here.
    r->state = JEX_TURNCONNECTION_STATE_CONNECTING;
    char peer[64];
    JexSocketAddressToString(&r->peer, peer, sizeof peer);
    JEX_LOG_SENT(Category_(),
                 "Sent TURN CONNECT request connecting to %s for connection %p, allocation %p",
                 peer, (void*)r, (void*)a);
  }
  return ok;
}

// Sends the ConnectionBind that ties the data connection to the id the server gave out. Unlike
// SendConnectRequest it changes the state before sending, so after a false return the connection
// may already be in BINDING and the caller has to end it.
bool SendConnectionBindRequest(JexTurnAllocation* a, JexTurnConnection* r) {
  if (r->state == JEX_TURNCONNECTION_STATE_ENDED || r->dataConnection == nullptr) return false;
  r->state = JEX_TURNCONNECTION_STATE_BINDING;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CONNECTIONBIND, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN ConnectionBind request");
    return false;
  }
  r->bindRequest.owner = a;
  r->bindRequest.relay = r;
  // The last argument matters: the request must travel over the data connection itself, since the
  // server joins the TCP connection it arrives on to the peer's. Sent over the control connection
  // it would bind nothing.
  bool ok = AddConnectionId_(a, &m, r->connectionId) &&
            SendRequestMessage_(a, &m, &r->bindRequest, JEX_STUN_METHOD_CONNECTIONBIND, nullptr,
                                "Could not send TURN CONNECTION-BIND request: error #%d",
                                r->dataConnection);
  JexStunMessageDestruct(&m);
  return ok;
}

// State 2: opens the data connection and, when it is connected at once,
// sends the ConnectionBind. False on failure (status in *status).
bool OpenTurnDataConnection(JexTurnAllocation* a, JexTurnConnection* r, int32_t* status) {
  int32_t connectState = 0;
  JexSocketStatus socketStatus = JEX_SOCKETSTATUS_OK;
  // Set before opening, because JexTurnClientConnectComplete sends the ConnectionBind only for a
  // connection in this state.
  r->state = JEX_TURNCONNECTION_STATE_OPENING;
  // The address of r->connectionKind is the user data from which RelayOfKind_ later finds the
  // record. It points into the record, so the record must outlive the data connection.
  r->dataConnection = JexStunEndpointOpenConnection(
      &a->client->endpoint, &a->destination->serverAddress, &r->framer.framer, &r->connectionKind,
      &connectState, &socketStatus);
  if (r->dataConnection == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error opening transport connection for TURN data connection %p",
                  (void*)r);
    *status = socketStatus != JEX_SOCKETSTATUS_OK ? socketStatus : JEX_SOCKETSTATUS_MISCELLANEOUS;
    return false;
  }
  // Still connecting counts as success here; JexTurnClientConnectComplete carries on with the
  // ConnectionBind or ends the connection.
  if (connectState == JEX_TRANSPORT_CONNECTSTATE_CONNECTING) return true;
  if (SendConnectionBindRequest(a, r)) return true;
  *status = JEX_SOCKETSTATUS_MISCELLANEOUS;
  return false;
}

}  // namespace

namespace jexturn {

// Runs under the allocation lock over connections opened before the Allocate was answered. Ending
// one only records an event and leaves the list as it is, so the index loop stays valid.
void RelaysAfterAllocate_(JexTurnAllocation* a, Notice* n, bool established) {
  for (JexSizeT i = 0; i < a->relayCount; ++i) {
    JexTurnConnection* r = a->relays[i];
    // Connections past WAITING already have a request or a data connection under way; sending
    // another Connect would overwrite the outstanding record.
    if (r->state != JEX_TURNCONNECTION_STATE_WAITING) continue;
    if (!established)
      EndRelay_(a, n, r, 437);
    else if (!SendConnectRequest(a, r))
      EndRelay_(a, n, r, 400);
  }
}

// Passes every record to EndRelay_, which ignores those already ended. The status is chosen from
// the state before the call, as EndRelay_ overwrites it.
void EndRelays_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < a->relayCount; ++i) {
    JexTurnConnection* r = a->relays[i];
    EndRelay_(a, n, r,
              r->state == JEX_TURNCONNECTION_STATE_WAITING ? 437 : JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
}

// Drives a relay connection one step on. A good Connect answer opens the data connection, a good
// ConnectionBind answer makes it connected, and an error answer retries, waits for credentials or
// ends it. Takes the lock itself, collects the events in n and raises them after unlocking.
void HandleRelayResponse_(JexTurnAllocation* a, JexTurnConnection* r, JexTurnRequestInfo* record,
                          const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    bool isConnect = record == &r->connectRequest;
    int32_t wanted = isConnect ? JEX_TURNCONNECTION_STATE_CONNECTING
                               : JEX_TURNCONNECTION_STATE_BINDING;
    // The state is tested first, so an answer that no longer fits leaves the record untouched.
    // TakeResponse_ then empties the record, which frees it for a retry to fill further down.
    if (r->state != wanted || !TakeResponse_(record, m)) return;
    const char* name = isConnect ? "CONNECT" : "CONNECTION-BIND";
    uint16_t method = isConnect ? JEX_STUN_METHOD_CONNECT : JEX_STUN_METHOD_CONNECTIONBIND;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    bool failed = false, waiting = false, retrying = false;
    int32_t code = 0;
    const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
    const char* lowerName =
        lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "";
    char peer[64];
    JexSocketAddressToString(&r->peer, peer, sizeof peer);
    // The transaction id matched but the method did not: the answer cannot be interpreted, and
    // since the record is already emptied no other will be accepted, so the connection ends.
    if (JexStunMessageGetMethod(m) != method) {
      JEX_LOG_WARNING(Category_(),
                      isConnect ? "Received response's method 0x%04x not a Connect response"
                                : "Received response's method 0x%04x not a ConnectionBind response",
                      JexStunMessageGetMethod(m));
      failed = true;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      const JexStunAttribute* id = nullptr;
      for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end && !failed;
           ++at) {
        // STUN types from 0x8000 up are optional to understand and may be skipped. Lower ones must
        // be understood, so an unknown one makes the whole answer unusable.
        if (at->type == JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY || at->type >= 0x8000) continue;
        // CONNECTION-ID is expected in a Connect answer only. In a ConnectionBind success it falls
        // through to the unsupported case below and ends the connection.
        if (isConnect && at->type == JEX_STUN_ATTRIBUTE_CONNECTION_ID) {
          // A second id would leave it open which one to bind, so it is a failure here, whereas
          // HandleConnectionAttempt_ takes the first and ignores the rest.
          if (id != nullptr) {
            JEX_LOG_WARNING(Category_(),
                            "Received CONNECT response included duplicate CONNECTION-ID attribute");
            failed = true;
          }
          id = at;
          continue;
        }
        JEX_LOG_WARNING(Category_(),
                        "Received %s response included unsupported non-optional attribute 0x%04x",
                        name, (unsigned)at->type);
        failed = true;
      }
      // The order of these tests matters: the length is read only once id is known not to be null.
      if (!failed && isConnect && id == nullptr) {
        JEX_LOG_WARNING(Category_(),
                        "Received CONNECT response did not include CONNECTION-ID attribute");
        failed = true;
      } else if (!failed && isConnect && id->rawValue.length != 4) {
        JEX_LOG_WARNING(Category_(),
                        "Received CONNECT response has a malformed CONNECTION-ID attribute");
        failed = true;
      }
      if (!failed && isConnect) {
        // Must be stored before OpenTurnDataConnection, which may send the ConnectionBind with
        // this id before it returns.
        r->connectionId = id->uint32Value;
        JEX_LOG_INFO(Category_(),
                     "Successful TURN Connect for %s connection 0x%08x, connected over %s",
                     TransportName_(a->relayedTransport), (unsigned)r->connectionId, lowerName);
        int32_t status = 0;
        // On success the state is now OPENING, or BINDING if the transport connected at once.
        // Nothing is reported yet, as the connection is usable only after the bind.
        if (!OpenTurnDataConnection(a, r, &status)) {
          failed = true;
          code = status;
        }
      } else if (!failed) {
        JEX_LOG_INFO(Category_(),
                     "Successful TURN ConnectionBind for %s connection 0x%08x, connected over %s",
                     TransportName_(a->relayedTransport), (unsigned)r->connectionId, lowerName);
        r->state = JEX_TURNCONNECTION_STATE_CONNECTED;
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      // An attribute that must be understood but is not makes the answer a failure before its
      // error code is looked at, so code stays 0 and no retry is tried.
      if (bad != 0) {
        JEX_LOG_WARNING(Category_(),
                        "Received %s response included unsupported non-optional attribute 0x%04x",
                        name, bad);
        failed = true;
      } else if (error == nullptr) {
        JEX_LOG_WARNING(Category_(), "Received STUN %s error response with no error code attribute",
                        name);
        failed = true;
      } else {
        code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to %s: %d %.*s", name, (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        // Decides between retry, wait and failure and counts the retries in the record. A realm
        // from the answer is written into the notice, ready for the listener.
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry) {
          // The retry reuses the emptied record and the same state. If it cannot be sent, the
          // connection ends with the code of the error answer, for example 401.
          retrying = isConnect ? SendConnectRequest(a, r) : SendConnectionBindRequest(a, r);
          if (!retrying) failed = true;
        } else if (outcome == kWait) {
          // The connection keeps its state and no event is recorded; the notice only asks the
          // listener for credentials. An empty realm text counts as no realm.
          waiting = true;
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          failed = true;
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      failed = true;
    }
    if (failed) {
      // The status is the server's error code, the socket status of a failed open, or 0 when the
      // answer itself was unusable. In the last case success is still false.
      EndRelay_(a, &n, r, code);
    } else if (!isConnect && !retrying && !waiting) {
      // Bound: every later byte on the data connection is the peer's.
      r->framer.passThrough = true;
      // Together with passThrough this switches the connection from STUN messages to raw data. It
      // happens under the lock and before the event is raised, so the listener never learns of a
      // connection still in message mode.
      JexStunEndpointSetConnectionDataOnly(&a->client->endpoint, r->dataConnection, true);
      bool wasPending = r->pending;
      r->pending = false;
      // An outgoing connection always completes its open call here. An incoming one is offered as
      // new only while it is still pending, which clearing the flag above limits to one time.
      if (!r->incoming || wasPending) {
        r->reported = true;
        AddRelayEvent_(a, &n, r, r->incoming ? Notice::kRaiseNew : Notice::kRaiseComplete, true, 0);
      }
    }
  }
  Notify_(a, &n);
}

// Called with the lock held. A time-out counts only if the connection still waits for that very
// request: a Connect time-out that arrives once the state is OPENING or later changes nothing.
void RelayTimedOut_(JexTurnAllocation* a, JexTurnConnection* r, bool isConnect, Notice* n) {
  if (isConnect && r->state == JEX_TURNCONNECTION_STATE_CONNECTING)
    EndRelay_(a, n, r, JEX_SOCKETSTATUS_TIMED_OUT);
  else if (!isConnect && r->state == JEX_TURNCONNECTION_STATE_BINDING)
    EndRelay_(a, n, r, 0);
}

}  // namespace jexturn

namespace {

// A new record for the peer, state 0, listed with the allocation.
JexTurnConnection* NewRelay_(JexTurnAllocation* a, const JexSocketAddress* peer) {
  // Records stay until the allocation goes: a server that keeps announcing
  // connections cannot make the allocation grow without end.
  if (a->relayCount >= JEX_TURN_MAX_RELAY_CONNECTIONS) {
    // Ended records stay listed and count towards the limit as well, so it bounds all connections
    // over the allocation's lifetime, not only the live ones.
    JEX_LOG_WARNING(Category_(), "TURN allocation %p already has %zu connections", (void*)a,
                    (size_t)a->relayCount);
    return nullptr;
  }
  if (a->relayCount == a->relayCapacity) {
    // The same doubling as for events: 0, 4, 8 and so on. Only the pointers move, so
    // JexTurnConnection pointers held elsewhere stay valid.
    JexSizeT grown = a->relayCapacity == 0 ? 4 : a->relayCapacity * 2;
    auto* fresh = static_cast<JexTurnConnection**>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(void*)));
    if (fresh == nullptr) return nullptr;
    if (a->relayCount != 0) memcpy(fresh, a->relays, a->relayCount * sizeof(void*));
    if (a->relays != nullptr)
      JexAllocatorDeallocate(a->allocator, a->relays, a->relayCapacity * sizeof(void*));
    a->relays = fresh;
    a->relayCapacity = grown;
  }
  auto* r = static_cast<JexTurnConnection*>(
      JexAllocatorAllocate(a->allocator, sizeof(JexTurnConnection)));
  if (r == nullptr) return nullptr;
  // Leaves references at 0, and incoming, pending and reported false. The count is raised by
  // JexTurnConnectionConstruct_ for outgoing connections and by RaiseExtra_ for accepted incoming
  // ones.
  memset(static_cast<void*>(r), 0, sizeof *r);
  if (JexTurnStreamFramerConstruct(&r->framer, a->allocator) == nullptr) {
    JexAllocatorDeallocate(a->allocator, r, sizeof *r);
    return nullptr;
  }
  r->state = JEX_TURNCONNECTION_STATE_WAITING;
  r->allocation = a;
  // A placeholder until the id is known, from the Connect answer or from the ConnectionAttempt
  // indication.
  r->connectionId = 0xFFFFFFFFu;
  r->peer = *peer;
  // Marks the user data as a data connection's. With 0 its callbacks would be taken for the
  // allocation's server connection.
  r->connectionKind = 1;
  // Zeroed memory is not an empty record: empty means the method is kNoMethod, 0xFFFF, and
  // EndRelay_ would otherwise try to stop requests that were never sent.
  EmptyRecord_(&r->connectRequest);
  EmptyRecord_(&r->bindRequest);
  r->connectRequest.owner = r->bindRequest.owner = a;
  r->connectRequest.relay = r->bindRequest.relay = r;
  r->allocator = a->allocator;
  // Listed last, so a failure above leaves no half-built record in the list.
  a->relays[a->relayCount++] = r;
  return r;
}

}  // namespace

namespace jexturn {

// Handles the server's word that a peer has connected to the relayed address. The attributes are
// checked without the lock; then a record is made and its data connection opened under it. The
// listener hears of the connection only after the ConnectionBind has succeeded.
void HandleConnectionAttempt_(JexTurnAllocation* a, const JexStunMessage* m) {
  const JexStunAttribute* peer = nullptr;
  const JexStunAttribute* id = nullptr;
  for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at) {
    if (at->type == JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS) {
      // The first of each kind counts and repeats are ignored, as STUN lays down for duplicate
      // attributes.
      if (peer == nullptr) peer = at;
    } else if (at->type == JEX_STUN_ATTRIBUTE_CONNECTION_ID) {
      if (id == nullptr) id = at;
    } else if (at->type != JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000) {
      JEX_LOG_WARNING(
          Category_(),
          "Received CONNECTION-ATTEMPT indication included unsupported non-optional attribute 0x%04x",
          (unsigned)at->type);
      return;
    }
  }
  if (peer == nullptr) {
    JEX_LOG_WARNING(
        Category_(),
        "Received CONNECTION-ATTEMPT indication did not include XOR-PEER-ADDRESS attribute.");
    return;
  }
  // The id must be exactly four bytes before uint32Value is used further down.
  if (id == nullptr || id->rawValue.length != 4) {
    JEX_LOG_WARNING(
        Category_(),
        "Received CONNECTION-ATTEMPT indication did not include CONNECTION-ID attribute.");
    return;
  }
  char text[64];
  JexSocketAddressToString(&peer->address, text, sizeof text);
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    // Only an established TCP allocation has incoming connections. An indication that arrives
    // while the allocation is stopping is dropped here, before a record is made.
    if (a->relayedTransport != JEX_TURN_TRANSPORT_TCP ||
        a->state != JEX_TURNALLOCATION_STATE_ALLOCATED) {
      JEX_LOG_INFO(Category_(),
                   "Ignoring CONNECTION-ATTEMPT indication from %s in allocation state %d", text,
                   (int)a->state);
      return;
    }
    JEX_LOG_INFO(Category_(),
                 "Received CONNECTION-ATTEMPT indication from %s, creating data channel", text);
    JexTurnConnection* r = NewRelay_(a, &peer->address);
    if (r == nullptr) {
      JEX_LOG_ERROR(Category_(), "Error inserting TURN connection into pending connections list");
      return;
    }
    // Both flags must be set before the open. If it fails, EndRelay_ looks at incoming to stay
    // silent; with the flag false the listener would get a completion for a connection it never
    // asked for.
    r->incoming = true;
    r->pending = true;
    r->connectionId = id->uint32Value;
    int32_t status = 0;
    if (!OpenTurnDataConnection(a, r, &status)) EndRelay_(a, &n, r, status);
  }
  Notify_(a, &n);
}

// Carries out what the handlers noted while they held the lock, and must run without it: listener
// callbacks may call back into the client. All requests of a kind are stopped before the related
// callbacks run.
void RaiseExtra_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < n->eventCount; ++i)
    if (n->events[i].stopRequest) StopRequestId_(a, n->events[i].pending);
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  // A null callback means the listener does not care for that event, so it is skipped.
  if (n->createdRaise && l->permissionCreated != nullptr)
    l->permissionCreated(a->listener, a, &n->created, true);
  if (n->failedRaise && l->permissionCreated != nullptr)
    l->permissionCreated(a->listener, a, &n->failed, false);
  for (JexSizeT i = 0; i < n->eventCount; ++i) {
    Notice::ChannelEvent* e = &n->events[i];
    if (e->closed && l->channelClosed != nullptr)
      l->channelClosed(a->listener, a, e->channel, e->status);
    else if (!e->closed && l->channelBindComplete != nullptr)
      l->channelBindComplete(a->listener, a, e->channel, e->success, e->status);
  }
  // Each event owns one channel reference, given back here after the callbacks have used the
  // channel. Resetting the count first means a second run over the same notice finds nothing to
  // release again.
  JexSizeT count = n->eventCount;
  n->eventCount = 0;
  for (JexSizeT i = 0; i < count; ++i) JexTurnChannelRelease(n->events[i].channel);
  JexSizeT relays = n->relayEventCount;
  n->relayEventCount = 0;
  // Stopping and closing is a pass of its own, so that by the first relay callback the old
  // requests and data connections of every event have been dealt with.
  for (JexSizeT i = 0; i < relays; ++i) {
    Notice::RelayEvent* e = &n->relayEvents[i];
    if (e->stopConnect) StopRequestId_(a, e->connectId);
    if (e->stopBind) StopRequestId_(a, e->bindId);
    if (e->close != nullptr) JexStunEndpointCloseConnection(&a->client->endpoint, e->close);
  }
  for (JexSizeT i = 0; i < relays; ++i) {
    Notice::RelayEvent* e = &n->relayEvents[i];
    if (e->raise == Notice::kRaiseComplete && l->relayConnectComplete != nullptr) {
      l->relayConnectComplete(a->listener, a, e->relay, e->success, e->status);
    } else if (e->raise == Notice::kRaiseClosed && l->relayConnectionClosed != nullptr) {
      l->relayConnectionClosed(a->listener, a, e->relay, e->status);
    } else if (e->raise == Notice::kRaiseNew) {
      // Without a callback kept stays null and the connection is refused, so a listener that does
      // not handle incoming connections collects none.
      void* kept = l->newRelayConnection != nullptr
                       ? l->newRelayConnection(a->listener, a, e->relay)
                       : nullptr;
      if (kept == nullptr) {
        JEX_LOG_INFO(Category_(), "Incoming TURN connection %p refused", (void*)e->relay);
        // Goes through a notice of its own with events suppressed, so this nested run of
        // RaiseExtra_ raises no relay callback and the recursion ends there.
        JexTurnConnectionClose(e->relay);
      } else {
        // The callback ran without the lock; it is taken again only to store the result. The
        // reference is given back through JexTurnConnectionRelease.
        Locked lock(&a->lock);
        e->relay->userData = kept;
        ++e->relay->references;  // the listener's
      }
    }
  }
}

}  // namespace jexturn

namespace {

// Relay data the allocation cannot take may come by the thousand (a peer
// without a permission keeps sending, a channel has ended): the first of a
// kind is logged, every one counted. Allocation lock held.
const char kFloodNote[] = " (the allocation counts further ones without logging them)";
// Counts on every call and is true only for the first: 0 becomes 1 and is logged, 1 becomes 2 and
// is not. Call it once per dropped message.
bool FirstOfFlood_(uint64_t* dropped) { return ++*dropped == 1; }

// Delivers a ChannelData message from the server to the listener. The caller has entered the gate
// but does not hold the lock. The channel is looked up and referenced under the lock, and the
// callback runs outside it.
void HandleChannelData_(JexTurnAllocation* a, const uint8_t* bytes, JexSizeT length,
                        const JexSocketPacketInfo* packetInfo) {
  uint16_t number;
  const uint8_t* payload;
  JexSizeT payloadLength;
  if (length < 4 || !JexTurnParseChannelData(bytes, length, &number, &payload, &payloadLength)) {
    bool first;
    {
      Locked lock(&a->lock);
      first = FirstOfFlood_(&a->channelDataDropped);
    }
    // Too short and badly sized messages share one counter, so only one of the two texts is logged
    // per allocation. The second reads bytes 2 and 3, which is why the short case comes first.
    if (first && length < 4)
      JEX_LOG_INFO(Category_(),
                   "Received non-stun packet has length %zu, too short to be ChannelData message.%s",
                   (size_t)length, kFloodNote);
    else if (first)
      JEX_LOG_INFO(
          Category_(),
          "Received ChannelData message has length %zu, but internal length field specifies %u.%s",
          (size_t)length, (unsigned)((bytes[2] << 8) | bytes[3]), kFloodNote);
    return;
  }
  JexTurnChannel* found = nullptr;
  JexSocketAddress peer;
  {
    Locked lock(&a->lock);
    JexTurnChannel* c = nullptr;
    for (JexSizeT i = 0; i < a->channelCount && c == nullptr; ++i)
      if (a->channels[i]->number == number) c = a->channels[i];
    // BINDING is accepted too, because the server may relay data on the channel before its
    // ChannelBind answer has been handled here. A channel with no references left was given up by
    // its user and gets no more data.
    if (c != nullptr && c->references != 0 &&
        (c->state == JEX_TURNCHANNEL_STATE_BINDING || c->state == JEX_TURNCHANNEL_STATE_BOUND)) {
      // This reference keeps the channel alive through the callback, even if the listener releases
      // its own there. The peer is copied for the same reason: it is used after unlocking.
      ++c->references;
      found = c;
      peer = c->peer;
    } else if (FirstOfFlood_(&a->channelDataDropped)) {
      if (c == nullptr)
        JEX_LOG_INFO(Category_(), "Received ChannelData for unknown channel 0x%04x%s",
                     (unsigned)number, kFloodNote);
      else if (c->references == 0)
        JEX_LOG_INFO(Category_(), "Received ChannelData for expired channel 0x%04x%s",
                     (unsigned)number, kFloodNote);
      else
        JEX_LOG_INFO(Category_(), "Received ChannelData for channel 0x%04x in state %d%s",
                     (unsigned)number, (int)c->state, kFloodNote);
    }
  }
  if (found == nullptr) return;
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  if (l->dataReceived != nullptr)
    l->dataReceived(a->listener, a, payload, payloadLength, found, &peer, packetInfo);
  JexTurnChannelRelease(found);
}

// Delivers data the server relays outside a channel. Both DATA and XOR-PEER-ADDRESS are required,
// and the peer must have a permission entry; anything else is dropped.
void HandleDataIndication_(JexTurnAllocation* a, const JexStunMessage* m,
                           const JexSocketPacketInfo* packetInfo) {
  const JexStunAttribute* data = nullptr;
  const JexStunAttribute* peerAttribute = nullptr;
  for (const JexStunAttribute* at = m->attributes.begin; at != m->attributes.end; ++at) {
    if (at->type == JEX_STUN_ATTRIBUTE_DATA) {
      if (data == nullptr) data = at;
    } else if (at->type == JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS) {
      if (peerAttribute == nullptr) peerAttribute = at;
    } else if (at->type != JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY && at->type < 0x8000) {
      JEX_LOG_WARNING(Category_(),
                      "Received DATA indication included unsupported non-optional attribute 0x%04x",
                      (unsigned)at->type);
      return;
    }
  }
  if (data == nullptr) {
    JEX_LOG_WARNING(Category_(), "Received DATA indication did not include DATA attribute.");
    return;
  }
  if (peerAttribute == nullptr) {
    JEX_LOG_WARNING(Category_(),
                    "Received DATA indication did not include XOR-PEER-ADDRESS attribute.");
    return;
  }
  JexSocketAddress peer = peerAttribute->address;
  {
    Locked lock(&a->lock);
    JexIpAddress ip = IpOf_(&peer);
    // Permissions are kept per IP address, so the port plays no part: an entry made for a peer's
    // port 5000 also lets through data from its port 6000.
    if (FindPermission_(a, &ip) == nullptr) {
      if (FirstOfFlood_(&a->unpermittedDropped)) {
        char text[64];
        JexSocketAddressToString(&peer, text, sizeof text);
        JEX_LOG_WARNING(
            Category_(),
            "Ignoring received DATA indication: no permission installed for XOR-PEER-ADDRESS %s%s",
            text, kFloodNote);
      }
      return;
    }
  }
  JexTurnAllocationListenerPlugIn* l = *a->listener;
  // The null argument is the channel: it tells the listener that the data came in an indication.
  // The payload points into the message and is not copied here.
  if (l->dataReceived != nullptr)
    l->dataReceived(a->listener, a, data->rawValue.data, data->rawValue.length, nullptr, &peer,
                    packetInfo);
}

}  // namespace

namespace jexturn {

// Sorts what the endpoint received. Indications find their allocation by the connection or source
// they came from, answers by the request record given as transaction user data. Each handler runs
// between entering and leaving the allocation's gate and takes the lock itself.
void JexTurnClientStunMessageReceived(JexStunEndpoint* e, JexStunMessage* m, const JexDataBuffer*,
                                      JexStunConnection* via, void* connectionUserData,
                                      void* transactionUserData,
                                      const JexSocketPacketInfo* packetInfo) {
  (void)e;
  JexStunMessageClass cls = JexStunMessageGetClass(m);
  auto* record = static_cast<JexTurnRequestInfo*>(transactionUserData);
  if (cls == JEX_STUNMESSAGECLASS_Request) {
    JEX_LOG_INFO(Category_(), "Ignoring unexpected inbound request on TURN client.");
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication &&
      JexStunMessageGetMethod(m) == JEX_STUN_METHOD_DATA) {
    JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
    // A non-null result comes with the gate already entered, so it has to be left here, whatever
    // the handler did with the message.
    if (a != nullptr) {
      HandleDataIndication_(a, m, packetInfo);
      LeaveGate_(a);
    }
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication &&
      JexStunMessageGetMethod(m) == JEX_STUN_METHOD_CONNECTIONATTEMPT) {
    JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
    if (a != nullptr) {
      HandleConnectionAttempt_(a, m);
      LeaveGate_(a);
    }
    return;
  }
  if (cls == JEX_STUNMESSAGECLASS_Indication) {
    JEX_LOG_INFO(Category_(), "TURN client received indication with unexpected method 0x%04x",
                 JexStunMessageGetMethod(m));
    return;
  }
  if (record == nullptr) {
    JEX_LOG_INFO(Category_(),
                 "Ignoring unexpected inbound STUN messsage with class 0x%04x on TURN client.",
                 (unsigned)cls);
    return;
  }
  // Declared before the checks on the owner and gate, so the early return below reports the
  // transaction as landed too. It fires after LeaveGate_ on the normal way out.
  LandOnExit_ landing{record->channel};
  JexTurnAllocation* a = record->owner;
  if (a == nullptr || !EnterGate_(a)) return;
  uint16_t method;
  {
    // Copied under the lock because another thread may empty or refill the record. kNoMethod means
    // the request was given up in the meantime.
    Locked lock(&a->lock);
    method = record->method;
  }
  // Only logged; the handler still gets the answer and decides. HandleRelayResponse_, for one,
  // ends the connection on a wrong method.
  if (method != kNoMethod && JexStunMessageGetMethod(m) != method)
    JEX_LOG_WARNING(
        Category_(),
        "TURN client received response with STUN method 0x%04x, but reqInfo has method 0x%04x",
        JexStunMessageGetMethod(m), method);
  // Relay and channel are tested before the method, because their records belong to one connection
  // or channel and their handlers need that object. The remaining requests belong to the
  // allocation as a whole. An emptied record falls through without a warning.
  if (record->relay != nullptr)
    HandleRelayResponse_(a, record->relay, record, m);
  else if (record->channel != nullptr)
    HandleChannelBindResponse_(a, record->channel, m);
  else if (method == JEX_STUN_METHOD_CREATEPERMISSION)
    HandleCreatePermissionResponse_(a, record, m);
  else if (method == JEX_STUN_METHOD_ALLOCATE)
    HandleAllocateResponse_(a, record, m);
  else if (method == JEX_STUN_METHOD_REFRESH)
    HandleRefreshResponse_(a, record, m);
  else if (method != kNoMethod)
    JEX_LOG_WARNING(Category_(),
                    "TURN client received response with unexpected reqInfo method value 0x%04x",
                    method);
  LeaveGate_(a);
}

}  // namespace jexturn

// The counterpart of JexTurnClientStunMessageReceived for a request that got no answer. It keeps
// the same order: note the channel for landing, enter the gate, handle, leave the gate. The error
// code is not used.
void JexTurnClientStunRequestFailed(JexStunEndpoint*, int32_t, void* transactionUserData) {
  auto* record = static_cast<JexTurnRequestInfo*>(transactionUserData);
  if (record == nullptr) return;
  LandOnExit_ landing{record->channel};
  if (record->owner == nullptr) return;
  JexTurnAllocation* a = record->owner;
  if (!EnterGate_(a)) return;
  HandleTimeOut_(a, record);
  LeaveGate_(a);
}
namespace jexturn {

JexTurnAllocation* EnterReceivingAllocation_(JexTurnClient* c, void* connectionUserData,
                                             JexStunConnection* via) {
  JexTurnAllocation* a = AllocationOfKind_(connectionUserData);
  // Data from a server or relay connection names its allocation through the user data, so no
  // source check is needed. What follows is for datagrams on the shared socket.
  if (a != nullptr) return EnterGate_(a) ? a : nullptr;
  JexSocketAddress source;
  bool sourceKnown = RemoteSocketAddress_(via, &source);
  ListCopy copy;
  {
    // The client lock covers only the copying, so it is not held while gates are entered and
    // allocation locks taken below. A failed copy drops the data.
    Locked lock(&c->lock);
    if (!copy.Take(c->allocations, c->allocationCount, c->allocator)) return nullptr;
  }
  for (JexSizeT i = 0; i < copy.count; ++i) {
    JexTurnAllocation* candidate = copy.items[i];
    // The copied list may name allocations that have since begun to go away; the gate refuses
    // those and the search moves on.
    if (!EnterGate_(candidate)) continue;
    bool established, fromServer = false;
    uint64_t dropped = 0;
    {
      Locked lock(&candidate->lock);
      established = candidate->state == JEX_TURNALLOCATION_STATE_ALLOCATED;
      if (established) {
        // Both addresses must be known and equal. If either is unknown the data counts as foreign,
        // since its origin cannot be shown to be the server.
        fromServer = sourceKnown && candidate->serverSourceKnown &&
                     JexSocketAddressEqual(&source, &candidate->serverSource);
        if (!fromServer) dropped = ++candidate->foreignDropped;
      }
    }
    // The one way out of the loop that keeps the gate entered; the caller must leave it.
    if (established && fromServer) return candidate;
    LeaveGate_(candidate);
    if (established) {
      // The first and then every 1024th, so that a flood does not flood
      // the log as well.
      if ((dropped & 1023) == 1) {
        char text[64] = "unknown";
        if (sourceKnown) JexSocketAddressToString(&source, text, sizeof text);
        JEX_LOG_WARNING(Category_(),
                        "Dropping relay data from %s, not the TURN server of allocation %p "
                        "(%llu dropped)",
                        text, (void*)candidate, (unsigned long long)dropped);
      }
      // There is at most one established allocation, so the rest of the list need not be searched.
      return nullptr;
    }
  }
  return nullptr;
}

// Takes everything that is not a STUN message. On a relay connection these bytes are the peer's
// stream and go to the listener unframed; anywhere else they must be ChannelData.
void JexTurnClientDataReceived(JexStunEndpoint* e, const uint8_t* bytes, JexSizeT length,
                               JexStunConnection* via, void* connectionUserData,
                               const JexSocketPacketInfo* packetInfo) {
  JexTurnAllocation* a = EnterReceivingAllocation_(ClientOf_(e), connectionUserData, via);
  if (a == nullptr) return;
  if (JexTurnConnection* r = RelayOfKind_(connectionUserData)) {
    // The peer's stream on a bound relay connection.
    bool connected;
    {
      Locked lock(&a->lock);
      // The state is read under the lock but the callback runs without it, so the connection may
      // end in between. The gate stays entered until the callback has returned.
      connected = r->state == JEX_TURNCONNECTION_STATE_CONNECTED;
    }
    JexTurnAllocationListenerPlugIn* l = *a->listener;
    if (connected && l->relayConnectionData != nullptr)
      l->relayConnectionData(a->listener, a, r, bytes, length);
    else if (!connected)
      JEX_LOG_INFO(Category_(), "Dropping %zu bytes on TURN connection %p in state %d",
                   (size_t)length, (void*)r, (int)r->state);
    LeaveGate_(a);
    return;
  }
  HandleChannelData_(a, bytes, length, packetInfo);
  LeaveGate_(a);
}

// Moves the client on once its endpoint has started, then lets the allocations made before that go
// ahead or fail.
void JexTurnClientStartComplete(JexStunEndpoint* e, bool success, JexSocketStatus status) {
  JexTurnClient* c = ClientOf_(e);
  if (success)
    JEX_LOG_INFO(Category_(), "Turn client %p: STUN endpoint successfully started", (void*)c);
  else
    JEX_LOG_WARNING(Category_(), "Turn client %p: STUN endpoint failed to start", (void*)c);
  {
    Locked lock(&c->lock);
    // Only STARTING moves on, so a client stopped while the endpoint was starting is not put back
    // to STARTED. The test does not look at success; a failure reaches the allocations through the
    // call below.
    if (c->state == JEX_TURNCLIENT_STATE_STARTING) c->state = JEX_TURNCLIENT_STATE_STARTED;
  }
  HandlePendingAllocations(c, success, status);
}

// Without its socket the client can do nothing more, so this takes the same path as a stop by the
// user.
void JexTurnClientSocketClosed(JexStunEndpoint* e, JexSocketStatus) {
  JexTurnClient* c = ClientOf_(e);
  JEX_LOG_WARNING(Category_(), "Turn client %p: Underlying STUN socket closed", (void*)c);
  JexTurnClientStop(c);
}

// A TURN client opens its connections itself, peers' TCP connections included, so an inbound one
// is unexpected. It is logged and given no user data.
void* JexTurnClientNewConnection(JexStunEndpoint* e, JexStunConnection*) {
  JEX_LOG_WARNING(Category_(), "Unexpected incoming connection to TURN client endpoint %p from %s",
                  (void*)e, "peer");
  return nullptr;
}

// Continues whatever waited for an outgoing transport connection. For a data connection that is
// the ConnectionBind, for the server connection the Allocate request. A failed connect or send
// ends the relay connection or the allocation.
void JexTurnClientConnectComplete(JexStunEndpoint*, JexStunConnection*, void* userData,
                                  bool success, JexSocketStatus status) {
  JexTurnAllocation* a = AllocationOfKind_(userData);
  if (a == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error constructing TURN allocation from selfRef");
    return;
  }
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  if (JexTurnConnection* r = RelayOfKind_(userData)) {
    // A relay connection's data connection: bind it, or end the relay.
    {
      Locked lock(&a->lock);
      // The relay may have been closed while the transport was connecting. Then nothing is sent,
      // and EndRelay_ has already handed the data connection over for closing.
      if (r->state == JEX_TURNCONNECTION_STATE_OPENING) {
        if (!success || !SendConnectionBindRequest(a, r))
          EndRelay_(a, &n, r, success ? JEX_SOCKETSTATUS_MISCELLANEOUS : status);
      }
    }
    Notify_(a, &n);
    LeaveGate_(a);
    return;
  }
  {
    Locked lock(&a->lock);
    if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATING) {
      if (!success || !SendAllocateRequest(a)) {
        End_(a, &n);
        // Set after End_ so that the listener gets the outcome of its allocate call.
        // allocateSuccess keeps its default of false.
        n.allocateComplete = true;
        n.allocateStatus = success ? JEX_SOCKETSTATUS_MISCELLANEOUS : status;
      }
    } else if (!success && a->state < JEX_TURNALLOCATION_STATE_ENDED) {
      End_(a, &n);
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

// Ends what depended on the lost connection: one relay connection if it was a data connection, the
// whole allocation if it was the server connection.
void JexTurnClientConnectionClosed(JexStunEndpoint*, JexStunConnection*, void* userData,
                                   JexSocketStatus status) {
  JexTurnAllocation* a = AllocationOfKind_(userData);
  if (a == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error constructing TURN allocation from selfRef");
    return;
  }
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  if (JexTurnConnection* r = RelayOfKind_(userData)) {
    {
      Locked lock(&a->lock);
      // Does nothing if the relay had already ended, so a close asked for on this side is not
      // reported as a loss.
      EndRelay_(a, &n, r, status);
    }
    Notify_(a, &n);
    LeaveGate_(a);
    return;
  }
  {
    Locked lock(&a->lock);
    // Has to be read before End_ changes the state, because it decides which event is owed: an
    // allocation not yet established reports a failed allocate, an established or stopping one
    // reports a close.
    int32_t former = a->state;
    if (former < JEX_TURNALLOCATION_STATE_ENDED) {
      End_(a, &n);
      if (former == JEX_TURNALLOCATION_STATE_ALLOCATING ||
          former == JEX_TURNALLOCATION_STATE_WAITCREDENTIALS) {
        n.allocateComplete = true;
        n.allocateStatus = status;
      } else if (former == JEX_TURNALLOCATION_STATE_ALLOCATED ||
                 former == JEX_TURNALLOCATION_STATE_STOPPING) {
        n.closed = true;
        n.closedStatus = status;
      }
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

}  // namespace jexturn

// Splits a ChannelData message into its four-byte header and payload. For 40 01 00 05 followed by
// at least five bytes it gives channel 0x4001 and length 5. The payload points into the input. On
// false the outputs are not written.
bool JexTurnParseChannelData(const uint8_t* bytes, JexSizeT length, uint16_t* number,
                             const uint8_t** payload, JexSizeT* payloadLength) {
  if (length < 4) return false;
  uint16_t declared = (uint16_t)((bytes[2] << 8) | bytes[3]);
  // The length test above keeps the subtraction from going below zero. Bytes beyond the declared
  // length are allowed and ignored, as senders may pad: 12 bytes declaring 5 leave 3 of padding. A
  // declared length of 0 is valid.
  if (declared > length - 4) return false;
  *number = (uint16_t)((bytes[0] << 8) | bytes[1]);
  *payload = bytes + 4;
  *payloadLength = declared;
  return true;
}

// TCP relay connections.

bool JexTurnConnectionConstruct_(JexTurnConnection** connection, JexTurnAllocation* allocation,
                                 const JexSocketAddress* peer, bool* sendNow) {
  JexTurnAllocation* a = allocation;
  *connection = nullptr;
  *sendNow = false;
  Locked lock(&a->lock);
  // Relay connections exist only for allocations that relay TCP.
  if (a->relayedTransport != JEX_TURN_TRANSPORT_TCP) {
    JEX_LOG_WARNING(Category_(), "TURN/UDP must use channels, not connections");
    return false;
  }
  // Earlier states are accepted: a connection made before the Allocate is answered stays in
  // WAITING, and RelaysAfterAllocate_ picks it up.
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
    JEX_LOG_WARNING(Category_(),
                    "Cannot create TURN connection when allocation is stopping/stopped");
    return false;
  }
  JexTurnConnection* r = NewRelay_(a, peer);
  if (r == nullptr) {
    JEX_LOG_ERROR(Category_(), "Error inserting TURN connection into connections list");
    return false;
  }
  // The caller's reference, given back with JexTurnConnectionRelease.
  r->references = 1;
  *sendNow = a->state == JEX_TURNALLOCATION_STATE_ALLOCATED;
  *connection = r;
  return true;
}

// Opens a connection to a peer through the relay. Null means that it could not be started and no
// event follows. Otherwise the outcome comes later through relayConnectComplete.
JexTurnConnection* JexTurnConnectionOpen(JexTurnAllocation* allocation,
                                         const JexSocketAddress* peer, void* userData) {
  JexTurnConnection* r;
  bool sendNow;
  if (!JexTurnConnectionConstruct_(&r, allocation, peer, &sendNow)) return nullptr;
  JexTurnAllocation* a = allocation;
  Locked lock(&a->lock);
  r->userData = userData;
  // The lock was released since the record was made, so the allocation may have ended meanwhile.
  // In that case the record is ENDED and SendConnectRequest returns false.
  if (sendNow && !SendConnectRequest(a, r)) {
    // Set directly rather than through EndRelay_, because the null result already tells the caller
    // and an event would report the failure twice. The record stays listed with the allocation.
    r->state = JEX_TURNCONNECTION_STATE_ENDED;
    r->references = 0;
    return nullptr;
  }
  return r;
}

// Sends bytes to the peer as they are, without TURN framing. False before the bind has completed
// and after the connection has ended; nothing is queued for later.
bool JexTurnConnectionSendMsg(JexTurnConnection* connection, const JexSocketBuffer* buffers,
                              JexSizeT count) {
  JexTurnConnection* r = connection;
  JexTurnAllocation* a = r->allocation;
  Locked lock(&a->lock);
  if (r->state != JEX_TURNCONNECTION_STATE_CONNECTED || r->dataConnection == nullptr) {
    JEX_LOG_INFO(Category_(), "Not sending data on TURN connection in state %d", (int)r->state);
    return false;
  }
  // The lock is held over the send, so the data connection cannot be taken from the record by
  // EndRelay_ meanwhile.
  return JexStunEndpointSendDataVector(&a->client->endpoint, buffers, count, r->dataConnection);
}

// Ends the connection at the user's wish, so no close or completion event is raised for it.
// Closing one that has already ended does nothing and still returns true. The references are not
// changed.
bool JexTurnConnectionClose(JexTurnConnection* connection) {
  JexTurnConnection* r = connection;
  JexTurnAllocation* a = r->allocation;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    EndRelay_(a, &n, r, 0, false);
  }
  // Stops the outstanding requests and closes the data connection, which has to wait until the
  // lock is released.
  RaiseExtra_(a, &n);
  return true;
}

void JexTurnConnectionAddRef(JexTurnConnection* connection) {
  Locked lock(&connection->allocation->lock);
  ++connection->references;
}

// Gives back one reference; the last one closes the connection. Null is ignored. The record itself
// is not freed here but stays with the allocation.
void JexTurnConnectionRelease(JexTurnConnection* connection) {
  if (connection == nullptr) return;
  bool last;
  {
    Locked lock(&connection->allocation->lock);
    // The zero check keeps an incoming connection not yet accepted, whose count is 0, from
    // wrapping around. The close follows outside this scope because it takes the lock again and
    // then runs RaiseExtra_ without it.
    last = connection->references != 0 && --connection->references == 0;
  }
  if (last) JexTurnConnectionClose(connection);
}

// A snapshot: the state may change as soon as the lock is released, so a connected result does not
// promise that the next send succeeds.
int32_t JexTurnConnectionGetState(JexTurnConnection* connection) {
  Locked lock(&connection->allocation->lock);
  return connection->state;
}

// Copies the address out under the lock. It is known from the creation of the record on, so this
// works in every state and always returns true.
bool JexTurnConnectionGetPeer(JexTurnConnection* connection, JexSocketAddress* peer) {
  Locked lock(&connection->allocation->lock);
  *peer = connection->peer;
  return true;
}
