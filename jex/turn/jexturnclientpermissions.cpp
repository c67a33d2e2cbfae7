// TURN client: permissions and channel bindings, their requests, refresh
// timers and the channel objects.
#include "jex/turn/jexturnclient_impl.h"

using namespace jexturn;

namespace {

bool SamePeer_(const JexSocketAddress& x, const JexSocketAddress& y) {
  return x.family == y.family && x.port == y.port &&
         memcmp(x.address, y.address, sizeof x.address) == 0;
}

}  // namespace

namespace jexturn {

JexTurnPermission* FindPermission_(JexTurnAllocation* a, const JexIpAddress* ip) {
  for (JexSizeT i = 0; i < a->permissionCount; ++i)
    if (SameIp_(a->permissions[i].address, *ip)) return &a->permissions[i];
  return nullptr;
}

}  // namespace jexturn

namespace {

void CountDown_(JexTurnAllocation* a, int32_t state) {
  if (state == JEX_TURNPERMISSION_STATE_PENDING) --a->pendingPermissions;
  if (state == JEX_TURNPERMISSION_STATE_REQUESTED) --a->requestedPermissions;
  if (state == JEX_TURNPERMISSION_STATE_INSTALLED) --a->installedPermissions;
}

void ErasePermission_(JexTurnAllocation* a, JexTurnPermission* p) {
  CountDown_(a, p->state);
  JexSizeT i = (JexSizeT)(p - a->permissions);
  memmove(p, p + 1, (a->permissionCount - i - 1) * sizeof *p);
  --a->permissionCount;
}

// Finds or makes the entry and takes one reference of the kind.
JexTurnPermission* TakePermission_(JexTurnAllocation* a, const JexIpAddress* ip, bool channel) {
  JexTurnPermission* p = FindPermission_(a, ip);
  if (p == nullptr) {
    if (a->permissionCount == a->permissionCapacity) {
      JexSizeT grown = a->permissionCapacity == 0 ? 4 : a->permissionCapacity * 2;
      auto* fresh = static_cast<JexTurnPermission*>(
          JexAllocatorAllocateArray(a->allocator, grown, sizeof(JexTurnPermission)));
      if (fresh == nullptr) return nullptr;
      if (a->permissionCount != 0)
        memcpy(fresh, a->permissions, a->permissionCount * sizeof *fresh);
      if (a->permissions != nullptr)
        JexAllocatorDeallocate(a->allocator, a->permissions, a->permissionCapacity * sizeof *fresh);
      a->permissions = fresh;
      a->permissionCapacity = grown;
    }
    p = &a->permissions[a->permissionCount++];
    memset(p, 0, sizeof *p);
    p->address = *ip;
    p->state = channel ? JEX_TURNPERMISSION_STATE_CHANNELPENDING : JEX_TURNPERMISSION_STATE_PENDING;
    if (!channel) ++a->pendingPermissions;
  } else if (!channel && (p->state == JEX_TURNPERMISSION_STATE_CHANNELPENDING ||
                          p->state == JEX_TURNPERMISSION_STATE_CHANNELONLY)) {
    p->state = JEX_TURNPERMISSION_STATE_PENDING;
    ++a->pendingPermissions;
  }
  ++(channel ? p->channelReferences : p->permissionReferences);
  return p;
}

void ReleasePermission_(JexTurnAllocation* a, const JexIpAddress* ip, bool channel) {
  JexTurnPermission* p = FindPermission_(a, ip);
  if (p == nullptr) return;  // failed and erased meanwhile
  uint64_t* count = channel ? &p->channelReferences : &p->permissionReferences;
  if (*count != 0) --*count;
  if (p->channelReferences == 0 && p->permissionReferences == 0) ErasePermission_(a, p);
}

}  // namespace

namespace jexturn {

void FailRequested_(JexTurnAllocation* a, Notice* n) {
  Prepare_(a, n);
  for (JexSizeT i = 0; i < a->permissionCount;) {
    JexTurnPermission* p = &a->permissions[i];
    if (p->state != JEX_TURNPERMISSION_STATE_REQUESTED) {
      ++i;
      continue;
    }
    if (JexIpAddressVectorPushBack(&n->failed, &p->address)) n->failedRaise = true;
    if (p->channelReferences != 0) {
      --a->requestedPermissions;
      p->state = JEX_TURNPERMISSION_STATE_CHANNELPENDING;
      p->permissionReferences = 0;
      ++i;
    } else {
      ErasePermission_(a, p);
    }
  }
}

}  // namespace jexturn

namespace {

bool SendCreatePermissionRequest(JexTurnAllocation* a) {
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) return false;
  if (a->pendingPermissions == 0 && a->requestedPermissions == 0 && a->installedPermissions == 0) {
    JEX_LOG_ERROR(Category_(), "SendCreatePermissions called when no permissions to send");
    return false;
  }
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CREATEPERMISSION, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CreatePermission request");
    return false;
  }
  bool ok = true;
  for (JexSizeT i = 0; ok && i < a->permissionCount; ++i) {
    const JexTurnPermission* p = &a->permissions[i];
    if (p->state != JEX_TURNPERMISSION_STATE_PENDING &&
        p->state != JEX_TURNPERMISSION_STATE_REQUESTED &&
        p->state != JEX_TURNPERMISSION_STATE_INSTALLED)
      continue;
    JexSocketAddress peer;
    memset(&peer, 0, sizeof peer);
    peer.family = p->address.family;
    memcpy(peer.address, p->address.address, sizeof peer.address);
    JexStunAttribute at;
    if (JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &peer,
                                            &m.header, a->allocator) == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
      ok = false;
      break;
    }
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CREATE-PERMISSION request");
  }
  ok = ok && SendRequestMessage_(a, &m, &a->requests[JEX_TURNREQUEST_CREATEPERMISSION],
                                 JEX_STUN_METHOD_CREATEPERMISSION,
                                 "Sent TURN CREATE-PERMISSION request for allocation %p",
                                 "Could not send TURN CREATE-PERMISSION request: error #%d");
  JexStunMessageDestruct(&m);
  // Pending entries become requested only once a request carries them, so
  // a failed send leaves nothing stranded in the requested state.
  if (ok) {
    for (JexSizeT i = 0; i < a->permissionCount; ++i) {
      JexTurnPermission* p = &a->permissions[i];
      if (p->state != JEX_TURNPERMISSION_STATE_PENDING) continue;
      p->state = JEX_TURNPERMISSION_STATE_REQUESTED;
      --a->pendingPermissions;
      ++a->requestedPermissions;
    }
  }
  return ok;
}

}  // namespace

namespace jexturn {

void AfterCreatePermission_(JexTurnAllocation* a, Notice* n, bool succeeded) {
  if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED && a->pendingPermissions != 0 &&
      a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
      !SendCreatePermissionRequest(a))
    FailRequested_(a, n);
  if (!succeeded && a->installedPermissions != 0 && a->state == JEX_TURNALLOCATION_STATE_ALLOCATED)
    JexTimerStart(&a->permissionTimer, a->permissionRetryInterval);
}

void PermissionTimer_(JexTimer*, void* data) {
  auto* a = static_cast<JexTurnAllocation*>(data);
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED &&
        a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
        a->pendingPermissions + a->requestedPermissions + a->installedPermissions != 0 &&
        !SendCreatePermissionRequest(a)) {
      FailRequested_(a, &n);
      AfterCreatePermission_(a, &n, false);
    }
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

void HandleCreatePermissionResponse_(JexTurnAllocation* a, JexTurnRequestInfo* record,
                                     const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (!TakeResponse_(record, m)) return;
    bool succeeded = false;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_CREATEPERMISSION) {
      JEX_LOG_WARNING(Category_(),
                      "Received response's method 0x%04x not a create permission response",
                      JexStunMessageGetMethod(m));
      FailRequested_(a, &n);
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 1);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
            bad);
        FailRequested_(a, &n);
      } else {
        succeeded = true;
        JexSizeT before = a->installedPermissions, fresh = 0;
        for (JexSizeT i = 0; i < a->permissionCount; ++i) {
          JexTurnPermission* p = &a->permissions[i];
          if (p->state != JEX_TURNPERMISSION_STATE_REQUESTED) continue;
          p->state = JEX_TURNPERMISSION_STATE_INSTALLED;
          --a->requestedPermissions;
          ++a->installedPermissions;
          ++fresh;
          if (JexIpAddressVectorPushBack(&n.created, &p->address)) n.createdRaise = true;
        }
        JexTimerStart(&a->permissionTimer, a->permissionRefreshInterval);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(),
            "Successful TURN CreatePermission for %zu new permissions, %zu existing permissions on %s "
            "allocation, connected over %s",
            (size_t)fresh, (size_t)before, TransportName_(a->relayedTransport),
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "");
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CREATE-PERMISSION response included unsupported non-optional attribute 0x%04x",
            bad);
        FailRequested_(a, &n);
      } else if (error == nullptr) {
        JEX_LOG_WARNING(
            Category_(),
            "Received STUN CREATE-PERMISSION error response with no error code attribute");
        FailRequested_(a, &n);
      } else {
        int32_t code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to CREATE-PERMISSION: %d %.*s",
                     (int)code, (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, record, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry && SendCreatePermissionRequest(a)) {
          succeeded = true;  // a new request is outstanding
        } else if (outcome == kWait) {
          n.credentialsRequired = true;
          n.hasRealm = n.realm[0] != '\0';
        } else {
          FailRequested_(a, &n);
        }
      }
    } else {
      JEX_LOG_WARNING(
          Category_(),
          "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
          (unsigned)cls);
      FailRequested_(a, &n);
    }
    AfterCreatePermission_(a, &n, succeeded);
  }
  Notify_(a, &n);
}

}  // namespace jexturn

namespace {

// Channels.

void AddEvent_(JexTurnAllocation* a, Notice* n, JexTurnChannel* c, bool closed, bool success,
               int32_t status) {
  Prepare_(a, n);
  if (n->eventCount == n->eventCapacity) {
    JexSizeT grown = n->eventCapacity == 0 ? 4 : n->eventCapacity * 2;
    auto* fresh = static_cast<Notice::ChannelEvent*>(
        JexAllocatorAllocateArray(n->allocator, grown, sizeof(Notice::ChannelEvent)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not report the outcome of TURN channel %p", (void*)c);
      return;
    }
    if (n->eventCount != 0) memcpy(fresh, n->events, n->eventCount * sizeof *fresh);
    if (n->events != nullptr)
      JexAllocatorDeallocate(n->allocator, n->events, n->eventCapacity * sizeof *fresh);
    n->events = fresh;
    n->eventCapacity = grown;
  }
  ++c->references;
  n->events[n->eventCount++] = {c, closed, success, status, false, {}};
}

// Keeps the number of a channel the server may still have bound to its
// peer (nothing is kept when memory is short: the number is then lost).
void RetireNumber_(JexTurnAllocation* a, JexTurnChannel* c) {
  if (c->number == 0 ||
      (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND))
    return;
  if (a->retiredCount == a->retiredCapacity) {
    JexSizeT grown = a->retiredCapacity == 0 ? 4 : a->retiredCapacity * 2;
    auto* fresh = static_cast<JexTurnRetiredChannel*>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(JexTurnRetiredChannel)));
    if (fresh == nullptr) return;
    if (a->retiredCount != 0) memcpy(fresh, a->retired, a->retiredCount * sizeof *fresh);
    if (a->retired != nullptr)
      JexAllocatorDeallocate(a->allocator, a->retired, a->retiredCapacity * sizeof *fresh);
    a->retired = fresh;
    a->retiredCapacity = grown;
  }
  a->retired[a->retiredCount++] = {c->peer, c->number};
}

void RemoveChannel_(JexTurnAllocation* a, JexTurnChannel* c) {
  for (JexSizeT i = 0; i < a->channelCount; ++i) {
    if (a->channels[i] != c) continue;
    memmove(a->channels + i, a->channels + i + 1,
            (a->channelCount - i - 1) * sizeof(JexTurnChannel*));
    --a->channelCount;
    break;
  }
  c->number = 0;
}

// Ends the channel: state 3, permission reference released, out of the
// indexes. Its outstanding ChannelBind id goes to *pending (the caller
// stops it without the lock).
bool EndChannel_(JexTurnAllocation* a, JexTurnChannel* c, uint8_t* pending) {
  bool outstanding = c->request.method != kNoMethod;
  if (outstanding) memcpy(pending, c->request.transactionId, JEX_STUN_TRANSACTION_HEADER_SIZE);
  EmptyRecord_(&c->request);
  if (c->holdsPermission) {
    JexIpAddress ip = IpOf_(&c->peer);
    ReleasePermission_(a, &ip, true);
    c->holdsPermission = false;
  }
  if (c->number != 0) RetireNumber_(a, c);
  c->state = JEX_TURNCHANNEL_STATE_STOPPED;
  RemoveChannel_(a, c);
  return outstanding;
}

}  // namespace

namespace jexturn {

void StopRequestId_(JexTurnAllocation* a, const uint8_t* id) {
  uint8_t copy[JEX_STUN_TRANSACTION_HEADER_SIZE];
  memcpy(copy, id, sizeof copy);
  JexDataBuffer header = {nullptr, copy, JEX_STUN_TRANSACTION_HEADER_SIZE, 0};
  JexStunEndpointStopRequest(&a->client->endpoint, &header);
}

}  // namespace jexturn

namespace {

bool SendChannelBindRequest(JexTurnAllocation* a, JexTurnChannel* c) {
  if (c->state == JEX_TURNCHANNEL_STATE_STOPPED) return false;
  JexStunMessage m;
  if (JexStunMessageConstruct(&m, JEX_STUN_METHOD_CHANNELBIND, JEX_STUNMESSAGECLASS_Request,
                              a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN ChannelBind request");
    return false;
  }
  bool ok = true;
  JexStunAttribute at;
  if (JexStunAttributeConstructChannelNumber(&at, c->number, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN CHANNEL-NUMBER attribute");
    ok = false;
  } else {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN CHANNEL-NUMBER attribute to CHANNEL-BIND request");
  }
  if (ok && JexStunAttributeConstructXorAddress(&at, JEX_STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &c->peer,
                                                &m.header, a->allocator) == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not construct TURN XOR-PEER-ADDRESS attribute");
    ok = false;
  } else if (ok) {
    ok = JexStunMessageAddAttribute(&m, &at);
    JexStunAttributeDestruct(&at);
    if (!ok)
      JEX_LOG_ERROR(Category_(),
                    "Could not add TURN XOR-PEER-ADDRESS attribute to CHANNEL-BIND request");
  }
  // Set before the send: an answer may be read on the socket thread at
  // once. An emptied record keeps its channel.
  c->request.owner = a;
  c->request.channel = c;
  // The record is complete before the send: from then on the receive
  // thread may read it (without the allocation lock) for the response.
  ok = ok && SendRequestMessage_(a, &m, &c->request, JEX_STUN_METHOD_CHANNELBIND, nullptr,
                                 "Could not send TURN CHANNEL-BIND request: error #%d");
  JexStunMessageDestruct(&m);
  if (ok) ++c->inFlight;  // the endpoint now holds the record until it delivers
  if (ok) {
    char peer[64];
    JexSocketAddressToString(&c->peer, peer, sizeof peer);
    JEX_LOG_SENT(
        Category_(),
        "Sent TURN CHANNEL-BIND request binding %s to channel %#x for channel %p, allocation %p",
        peer, (unsigned)c->number, (void*)c, (void*)a);
  }
  return ok;
}

}  // namespace

namespace jexturn {

void AllocationEstablished_(JexTurnAllocation* a, Notice* n) {
  for (JexSizeT i = 0; i < a->channelCount;) {
    JexTurnChannel* c = a->channels[i];
    if (c->state != JEX_TURNCHANNEL_STATE_WAITING || c->references == 0) {
      ++i;
      continue;
    }
    JexIpAddress ip = IpOf_(&c->peer);
    if (TakePermission_(a, &ip, true) != nullptr) {
      c->holdsPermission = true;
      c->state = JEX_TURNCHANNEL_STATE_BINDING;
      if (SendChannelBindRequest(a, c)) {
        ++i;
        continue;
      }
    }
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    EndChannel_(a, c, pending);  // nothing outstanding: the send failed
    AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
  if (a->pendingPermissions != 0 &&
      a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
      !SendCreatePermissionRequest(a))
    FailRequested_(a, n);
  RelaysAfterAllocate_(a, n, true);
}

void EndPermissionsAndChannels_(JexTurnAllocation* a, Notice* n) {
  while (a->channelCount != 0) {
    JexTurnChannel* c = a->channels[a->channelCount - 1];
    int32_t former = c->state;
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    bool outstanding = EndChannel_(a, c, pending);
    if (c->references == 0) continue;  // being freed by its last release
    if (former == JEX_TURNCHANNEL_STATE_WAITING)
      AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_MISCELLANEOUS);
    else if (former == JEX_TURNCHANNEL_STATE_BINDING)
      AddEvent_(a, n, c, false, false, JEX_SOCKETSTATUS_SHUT_DOWN);
    else if (former == JEX_TURNCHANNEL_STATE_BOUND)
      AddEvent_(a, n, c, true, false, JEX_SOCKETSTATUS_SHUT_DOWN);
    if (outstanding && n->eventCount != 0 && n->events[n->eventCount - 1].channel == c) {
      // Stopped with the notice, outside the lock.
      n->events[n->eventCount - 1].stopRequest = true;
      memcpy(n->events[n->eventCount - 1].pending, pending, sizeof pending);
    }
  }
  for (JexSizeT i = 0; i < a->permissionCount; ++i) {
    JexTurnPermission* p = &a->permissions[i];
    if (p->state == JEX_TURNPERMISSION_STATE_PENDING) {
      --a->pendingPermissions;
      ++a->requestedPermissions;
      p->state = JEX_TURNPERMISSION_STATE_REQUESTED;
    }
  }
  FailRequested_(a, n);
}

}  // namespace jexturn

namespace {

void ChannelFailed_(JexTurnAllocation* a, JexTurnChannel* c, Notice* n, int32_t status) {
  int32_t former = c->state;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  EndChannel_(a, c, pending);
  if (former == JEX_TURNCHANNEL_STATE_BINDING)
    AddEvent_(a, n, c, false, false, status);
  else if (former == JEX_TURNCHANNEL_STATE_BOUND)
    AddEvent_(a, n, c, true, false, status);
}

}  // namespace

namespace jexturn {

void ChannelTimedOut_(JexTurnAllocation* a, JexTurnChannel* c, Notice* n) {
  if (c->references == 0 ||
      (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND))
    return;
  ChannelFailed_(a, c, n, JEX_SOCKETSTATUS_TIMED_OUT);
}

void HandleChannelBindResponse_(JexTurnAllocation* a, JexTurnChannel* c, const JexStunMessage* m) {
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (c->references == 0 ||
        (c->state != JEX_TURNCHANNEL_STATE_BINDING && c->state != JEX_TURNCHANNEL_STATE_BOUND) ||
        !TakeResponse_(&c->request, m))
      return;
    JexStunMessageClass cls = JexStunMessageGetClass(m);
    bool failed = false;
    int32_t code = 0;
    if (JexStunMessageGetMethod(m) != JEX_STUN_METHOD_CHANNELBIND) {
      JEX_LOG_WARNING(Category_(), "Received response's method 0x%04x not a ChannelBind response",
                      JexStunMessageGetMethod(m));
      failed = true;
    } else if (cls == JEX_STUNMESSAGECLASS_SuccessResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 1);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
            bad);
        failed = true;
      } else {
        JexTimerStart(&c->refreshTimer, a->channelRefreshInterval);
        char peer[64];
        JexSocketAddressToString(&c->peer, peer, sizeof peer);
        const JexTransportPlugIn* lower = a->client->lower != nullptr ? *a->client->lower : nullptr;
        JEX_LOG_INFO(
            Category_(), "Successful TURN ChannelBind for %s channel 0x%04x, connected over %s",
            peer, (unsigned)c->number,
            lower != nullptr && lower->getName != nullptr ? lower->getName(a->client->lower) : "");
        if (c->state == JEX_TURNCHANNEL_STATE_BINDING) {
          c->state = JEX_TURNCHANNEL_STATE_BOUND;
          JexIpAddress ip = IpOf_(&c->peer);
          JexTurnPermission* p = FindPermission_(a, &ip);
          if (p != nullptr && p->state == JEX_TURNPERMISSION_STATE_CHANNELPENDING)
            p->state = JEX_TURNPERMISSION_STATE_CHANNELONLY;
          AddEvent_(a, &n, c, false, true, 0);
        }
      }
    } else if (cls == JEX_STUNMESSAGECLASS_ErrorResponse) {
      static const uint16_t kAccepted[] = {JEX_STUN_ATTRIBUTE_ERROR_CODE, JEX_STUN_ATTRIBUTE_REALM,
                                           JEX_STUN_ATTRIBUTE_NONCE,
                                           JEX_STUN_ATTRIBUTE_MESSAGE_INTEGRITY};
      uint16_t bad = UnsupportedAttribute_(m, kAccepted, 4);
      const JexStunAttribute* error = JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_ERROR_CODE);
      if (bad != 0) {
        JEX_LOG_WARNING(
            Category_(),
            "Received CHANNEL-BIND response included unsupported non-optional attribute 0x%04x",
            bad);
        failed = true;
      } else if (error == nullptr) {
        JEX_LOG_WARNING(Category_(),
                        "Received STUN CHANNEL-BIND error response with no error code attribute");
        failed = true;
      } else {
        code = error->errorCode.code;
        JEX_LOG_INFO(Category_(), "Received error response to CHANNEL-BIND: %d %.*s", (int)code,
                     (int)error->errorCode.reason.length,
                     (const char*)error->errorCode.reason.data);
        ErrorOutcome outcome = HandleGenericResponseErrors(
            a, &c->request, code, JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_REALM),
            JexStunMessageFindAttribute(m, JEX_STUN_ATTRIBUTE_NONCE), n.realm, sizeof n.realm,
            false);
        if (outcome == kRetry) {
          if (!SendChannelBindRequest(a, c)) {
            failed = true;
            code = JEX_SOCKETSTATUS_MISCELLANEOUS;
          }
        } else if (outcome == kWait) {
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
    if (failed) ChannelFailed_(a, c, &n, code);
  }
  Notify_(a, &n);
}

}  // namespace jexturn

namespace {

void ChannelTimer_(JexTimer*, void* data) {
  auto* c = static_cast<JexTurnChannel*>(data);
  JexTurnAllocation* a = c->allocation;
  if (!EnterGate_(a)) return;
  Notice n;
  Prepare_(a, &n);
  {
    Locked lock(&a->lock);
    if (c->references != 0 && c->state == JEX_TURNCHANNEL_STATE_BOUND &&
        c->request.method == kNoMethod && !SendChannelBindRequest(a, c))
      ChannelFailed_(a, c, &n, JEX_SOCKETSTATUS_MISCELLANEOUS);
  }
  Notify_(a, &n);
  LeaveGate_(a);
}

}  // namespace

// Permissions and channels.

bool JexTurnAllocationAddPermissions(JexTurnAllocation* allocation,
                                     const JexVector<JexIpAddress>* addresses) {
  JexTurnAllocation* a = allocation;
  Notice n;
  Prepare_(a, &n);
  bool ok = true;
  {
    Locked lock(&a->lock);
    if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
      JEX_LOG_ERROR(
          Category_(),
          "Not installing permissions for allocation %p: already stopping/stopped (state %d)",
          (void*)a, (int)a->state);
      return false;
    }
    JexSizeT count = JexVectorGetSize(addresses), taken = 0;
    for (; taken < count; ++taken) {
      if (TakePermission_(a, &addresses->begin[taken], false) == nullptr) {
        JEX_LOG_ERROR(Category_(), "Could not add TURN permission entry for allocation %p",
                      (void*)a);
        ok = false;
        break;
      }
    }
    if (ok && a->state == JEX_TURNALLOCATION_STATE_ALLOCATED && a->pendingPermissions != 0 &&
        a->requests[JEX_TURNREQUEST_CREATEPERMISSION].method == kNoMethod &&
        !SendCreatePermissionRequest(a))
      ok = false;
    if (!ok)
      for (JexSizeT i = 0; i < taken; ++i) ReleasePermission_(a, &addresses->begin[i], false);
  }
  Notify_(a, &n);
  return ok;
}

JexTurnChannel* JexTurnChannelConstruct(JexTurnChannel** channel, JexTurnAllocation* allocation,
                                        const JexSocketAddress* peer, void* userData) {
  JexTurnAllocation* a = allocation;
  JexTurnChannel* local;
  if (channel == nullptr) channel = &local;
  *channel = nullptr;
  Locked lock(&a->lock);
  for (JexSizeT i = 0; i < a->channelCount; ++i) {
    JexTurnChannel* c = a->channels[i];
    if (c->references != 0 && c->state != JEX_TURNCHANNEL_STATE_STOPPED &&
        SamePeer_(c->peer, *peer)) {
      ++c->references;
      return *channel = c;
    }
  }
  if (a->state >= JEX_TURNALLOCATION_STATE_STOPPING) {
    JEX_LOG_WARNING(Category_(), "Cannot create TURN channel when allocation is stopping/stopped");
    return nullptr;
  }
  if (a->relayedTransport != JEX_TURN_TRANSPORT_UDP) {
    JEX_LOG_WARNING(Category_(), "TURN/TCP must use connections, not channels");
    return nullptr;
  }
  // A number the server still binds to this peer is taken again.
  JexSizeT retiredAt = a->retiredCount;
  for (JexSizeT i = 0; i < a->retiredCount && retiredAt == a->retiredCount; ++i)
    if (SamePeer_(a->retired[i].peer, *peer)) retiredAt = i;
  if (retiredAt == a->retiredCount && (int16_t)a->nextChannelNumber < 0) {
    JEX_LOG_ERROR(Category_(),
                  "Cannot create TURN channel: next channel ID is 0x%04x, out of valid range",
                  (unsigned)a->nextChannelNumber);
    return nullptr;
  }
  uint16_t number = retiredAt != a->retiredCount ? a->retired[retiredAt].number
                                                 : a->nextChannelNumber;
  if (a->channelCount == a->channelCapacity) {
    JexSizeT grown = a->channelCapacity == 0 ? 4 : a->channelCapacity * 2;
    auto* fresh = static_cast<JexTurnChannel**>(
        JexAllocatorAllocateArray(a->allocator, grown, sizeof(void*)));
    if (fresh == nullptr) {
      JEX_LOG_ERROR(Category_(),
                    "Error inserting TURN channel ref into channel map: insert failure");
      return nullptr;
    }
    if (a->channelCount != 0) memcpy(fresh, a->channels, a->channelCount * sizeof(void*));
    if (a->channels != nullptr)
      JexAllocatorDeallocate(a->allocator, a->channels, a->channelCapacity * sizeof(void*));
    a->channels = fresh;
    a->channelCapacity = grown;
  }
  auto* c =
      static_cast<JexTurnChannel*>(JexAllocatorAllocate(a->allocator, sizeof(JexTurnChannel)));
  if (c == nullptr) {
    JEX_LOG_ERROR(Category_(), "Could not allocate TURN channel");
    return nullptr;
  }
  memset(static_cast<void*>(c), 0, sizeof *c);
  c->state = JEX_TURNCHANNEL_STATE_WAITING;
  c->allocation = a;
  c->number = number;
  c->peer = *peer;
  EmptyRecord_(&c->request);
  c->request.owner = a;
  c->request.channel = c;
  c->references = 1;
  c->userData = userData;
  c->allocator = a->allocator;
  JexTimerConstruct(&c->refreshTimer, &ChannelTimer_, c, a->client->timerManager);
  if (a->state == JEX_TURNALLOCATION_STATE_ALLOCATED) {
    JexIpAddress ip = IpOf_(peer);
    if (TakePermission_(a, &ip, true) == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not add TURN permission entry for allocation %p", (void*)a);
      JexTimerDestruct(&c->refreshTimer);
      JexAllocatorDeallocate(a->allocator, c, sizeof *c);
      return nullptr;
    }
    c->holdsPermission = true;
    c->state = JEX_TURNCHANNEL_STATE_BINDING;
  }
  a->channels[a->channelCount++] = c;
  if (retiredAt != a->retiredCount) {
    a->retired[retiredAt] = a->retired[--a->retiredCount];
  } else {
    ++a->nextChannelNumber;
  }
  if (c->state == JEX_TURNCHANNEL_STATE_BINDING && !SendChannelBindRequest(a, c)) {
    uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
    EndChannel_(a, c, pending);
    JexTimerDestruct(&c->refreshTimer);
    JexAllocatorDeallocate(a->allocator, c, sizeof *c);
    return nullptr;
  }
  return *channel = c;
}

bool JexTurnChannelSendMsg(JexTurnChannel* channel, const JexSocketBuffer* buffers,
                           JexSizeT count) {
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  Locked lock(&a->lock);
  if (c->state == JEX_TURNCHANNEL_STATE_STOPPED) {
    JEX_LOG_INFO(Category_(), "Not sending data on stopped TURN channel");
    return false;
  }
  JexSizeT total = 0;
  for (JexSizeT i = 0; i < count; ++i) {
    total += buffers[i].length;
    if (total > 65535) break;
  }
  if (total > 65535) {
    JEX_LOG_ERROR(
        Category_(),
        "Unable to send message on turn channel 0x%04x: length %zu is greater than maximum TURN channel "
        "length %u",
        (unsigned)c->number, (size_t)total, 65535u);
    return false;
  }
  uint8_t header[4] = {(uint8_t)(c->number >> 8), (uint8_t)c->number, (uint8_t)(total >> 8),
                       (uint8_t)total};
  JexSocketBuffer onStack[15];
  JexSocketBuffer* gather = onStack;
  if (count > 14) {
    gather = static_cast<JexSocketBuffer*>(
        JexAllocatorAllocateArray(a->allocator, count + 1, sizeof *gather));
    if (gather == nullptr) {
      JEX_LOG_ERROR(Category_(), "Could not gather %zu buffers for TURN channel 0x%04x",
                    (size_t)count, (unsigned)c->number);
      return false;
    }
  }
  gather[0] = {header, sizeof header};
  for (JexSizeT i = 0; i < count; ++i) gather[i + 1] = buffers[i];
  bool ok =
      a->serverConnection != nullptr &&
      JexStunEndpointSendDataVector(&a->client->endpoint, gather, count + 1, a->serverConnection);
  if (gather != onStack) JexAllocatorDeallocate(a->allocator, gather, (count + 1) * sizeof *gather);
  return ok;
}

bool JexTurnChannelStop(JexTurnChannel* channel) {
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding = false;
  {
    Locked lock(&a->lock);
    if (c->state != JEX_TURNCHANNEL_STATE_STOPPED) outstanding = EndChannel_(a, c, pending);
  }
  if (outstanding) StopRequestId_(a, pending);
  JexTimerStop(&c->refreshTimer);
  return true;
}

void JexTurnChannelRelease(JexTurnChannel* channel) {
  if (channel == nullptr) return;
  JexTurnChannel* c = channel;
  JexTurnAllocation* a = c->allocation;
  uint8_t pending[JEX_STUN_TRANSACTION_HEADER_SIZE];
  bool outstanding = false;
  {
    Locked lock(&a->lock);
    if (--c->references != 0) return;
    outstanding = EndChannel_(a, c, pending);
  }
  // Stopping a transaction the endpoint still holds delivers its failure
  // here and now; one it has already let go of is being delivered elsewhere.
  if (outstanding) StopRequestId_(a, pending);
  JexTimerDestruct(&c->refreshTimer);
  {
    Locked lock(&a->lock);
    if (c->inFlight != 0) {
      c->freeWhenLanded = true;  // the delivery frees it
      return;
    }
  }
  JexAllocatorDeallocate(c->allocator, c, sizeof *c);
}
