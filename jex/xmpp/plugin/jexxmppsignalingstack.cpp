/*
 * Runs the protocol stack that XMPP streams are carried over and turns every iq request it
 * receives into a reply. A request arrives at the handler set during construction, which prepares
 * an addressed result, lets the owner of the remote entity fill it or put an error on it, and
 * sends it back for the same transaction. Conference-control requests are answered by a processor
 * plugged in separately, through a helper that fills such a reply or marks it a bad request.
 * Outgoing requests draw their numbers from one counter kept under the stack's lock.
 */
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexhex.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"

namespace {

// Adapter for the protocol plug-in, which knows the stack only as the context pointer given to it
// at construction.
uint32_t NextRequest_(void* context) {
  return JexXmppSignalingStackGetNextRequestNumber(static_cast<JexXmppSignalingStack*>(context));
}

// Null when the iq pointer, its element or its attributes are missing, so callers need a single
// check. The result points into the iq and lasts no longer than it does.
const JexXmppIqAttrs* StackIqAttrs_(const JexSharedPtr* iq) {
  const JexXmppIqElement* e = iq != nullptr ? (const JexXmppIqElement*)iq->object : nullptr;
  return e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
}

// The first payload of a kind, or null.
const JexXmppIqPayloadRecord* Payload_(const JexSharedPtr* iq, uint32_t kind) {
  // The iq pointer itself must not be null here, unlike in StackIqAttrs_; an iq that holds no
  // element simply yields null.
  const JexXmppIqElement* e = (const JexXmppIqElement*)iq->object;
  for (const JexSharedPtr* p = e ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    if (r != nullptr && r->kind == kind) return r;
  }
  return nullptr;
}

typedef JexXmppStanzaErrorCondition* (*ConditionConstruct_)(JexXmppStanzaErrorCondition*,
                                                            const char*, JexAllocator*);
// The stanza error conditions by number, 1 to 24.
// clang-format off
const ConditionConstruct_ kConditions[24] = {
    &JexXmppStanzaErrorConditionConstructBadRequestCStr,
    &JexXmppStanzaErrorConditionConstructConflictCStr,
    &JexXmppStanzaErrorConditionConstructFeatureNotImplementedCStr,
    &JexXmppStanzaErrorConditionConstructForbiddenCStr,
    &JexXmppStanzaErrorConditionConstructGoneCStr,
    &JexXmppStanzaErrorConditionConstructInternalServerErrorCStr,
    &JexXmppStanzaErrorConditionConstructItemNotFoundCStr,
    &JexXmppStanzaErrorConditionConstructJidMalformedCStr,
    &JexXmppStanzaErrorConditionConstructNotAcceptableCStr,
    &JexXmppStanzaErrorConditionConstructNotAuthorizedCStr,
    &JexXmppStanzaErrorConditionConstructNotAllowedCStr,
    &JexXmppStanzaErrorConditionConstructPaymentRequiredCStr,
    &JexXmppStanzaErrorConditionConstructPolicyViolationCStr,
    &JexXmppStanzaErrorConditionConstructRecipientUnavailableCStr,
    &JexXmppStanzaErrorConditionConstructRedirectCStr,
    &JexXmppStanzaErrorConditionConstructRegistrationRequiredCStr,
    &JexXmppStanzaErrorConditionConstructRemoteServerNotFoundCStr,
    &JexXmppStanzaErrorConditionConstructRemoteServerTimeoutCStr,
    &JexXmppStanzaErrorConditionConstructResourceConstraintCStr,
    &JexXmppStanzaErrorConditionConstructServiceUnavailableCStr,
    &JexXmppStanzaErrorConditionConstructRoomLockedCStr,
    &JexXmppStanzaErrorConditionConstructSubscriptionRequiredCStr,
    &JexXmppStanzaErrorConditionConstructUndefinedConditionCStr,
    &JexXmppStanzaErrorConditionConstructUnexpectedRequestCStr,
};
// clang-format on

bool SetBadRequest_(JexSharedPtr* reply, JexAllocator* a) {
  return JexXmppIqSetError(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST,
                           JEX_XMPPSTANZAERRORATTRSTYPE_Modify, a);
}

}  // namespace

// After a null return the lock is already destructed, so Destruct must not be called on the stack.
JexXmppSignalingStack* JexXmppSignalingStackConstruct(JexXmppSignalingStack* s,
                                                      JexTimerManager* timerManager,
                                                      JexAllocator* allocator) {
  s->cmcp = nullptr;
  s->cmcpProcess = nullptr;
  // The first request gets number 1, not 0.
  s->requestCount = 1;
  s->timerManager = timerManager;
  s->allocator = allocator;
  JexCriticalSectionConstruct(&s->lock);
  // The plug-in is set up first because the protocol stack is built on its table. Both are given
  // the address of s, so the structure must not be moved afterwards.
  JexXmppProtocolPlugInInit(&s->protocol, &NextRequest_, s, allocator);
  if (JexProtocolStackConstruct(&s->stack, JexXmppProtocolGetStackProtocol(&s->protocol),
                                timerManager, s, allocator) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not build the XMPP protocol stack");
    JexCriticalSectionDestruct(&s->lock);
    return nullptr;
  }
  JexTransactionTimeoutsConstructDefault(&s->timeouts);
  JexProtocolStackSetRequestHandler(&s->stack, &JexXmppSignalingStackProcessRequest);
  return s;
}

void JexXmppSignalingStackDestruct(JexXmppSignalingStack* s) {
  // Stopping comes first and the lock goes last: numbering a request takes the lock, so it has to
  // outlive whatever the stack still runs.
  JexProtocolStackStop(&s->stack);
  JexProtocolStackDestruct(&s->stack);
  JexCriticalSectionDestruct(&s->lock);
}

bool JexXmppSignalingStackAddListener(JexXmppSignalingStack* s, const char* name,
                                      JexTransportPlugIn** transport,
                                      const JexTransportAddress* localAddress) {
  // A transport is registered once however many addresses it listens on. With two addresses on one
  // transport, the first call registers it and adds a listener; the second finds the same pointer
  // in the list and only adds a listener.
  bool registered = false;
  for (JexSizeT i = 0; i < JexVectorGetSize(&s->stack.transports) && !registered; ++i) {
    registered = ((JexStackTransportRecord*)s->stack.transports.begin[i])->transport == transport;
  }
  // When the listener cannot be added the transport stays registered, so another try goes straight
  // to adding the listener.
  if ((registered || JexProtocolStackRegisterTransport(&s->stack, transport, &s->timeouts)) &&
      JexProtocolStackAddListener(&s->stack, name, transport, localAddress) != nullptr) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Added listener: %s", name);
    return true;
  }
  JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                "Could not bind to XMPP signaling address %s. (Port in use?)", name);
  return false;
}

bool JexXmppSignalingStackStart(JexXmppSignalingStack* s) {
  return JexProtocolStackStart(&s->stack);
}

void JexXmppSignalingStackStop(JexXmppSignalingStack* s) { JexProtocolStackStop(&s->stack); }

JexRemoteEntity* JexXmppSignalingStackGetRemote(JexXmppSignalingStack* s,
                                                JexTransportPlugIn** transport,
                                                const JexTransportAddress* address) {
  JexString name;
  JexStringConstructDefault(&name, s->allocator);
  // Each call uses a fresh random name. Without random bytes the result is null and the stack is
  // not asked at all.
  JexRemoteEntity* r = JexXmppMakeRandomId(&name)
                           ? JexProtocolStackGetRemoteByAddress(&s->stack, JexStringGetCStr(&name),
                                                                transport, address)
                           : nullptr;
  JexStringDestruct(&name);
  return r;
}

uint32_t JexXmppSignalingStackGetNextRequestNumber(JexXmppSignalingStack* s) {
  JexCriticalSectionEnter(&s->lock);
  // Read and increment happen under the lock, so two threads sending at once cannot draw the same
  // number.
  const uint32_t n = s->requestCount++;
  JexCriticalSectionLeave(&s->lock);
  return n;
}

void JexXmppSignalingStackSetCmcp(JexXmppSignalingStack* s, void* cmcp,
                                  JexXmppCmcpProcessFunc process) {
  // The pair belongs together: the object is handed back to the function as its first argument,
  // and commands are refused as bad requests while either is null.
  s->cmcp = cmcp;
  s->cmcpProcess = process;
}

void* JexXmppSignalingStackGetCmcp(JexXmppSignalingStack* s) {
  if (s->cmcp == nullptr)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Conference control not available");
  return s->cmcp;
}

void JexXmppSignalingStackProcessRequest(JexProtocolStack*, JexRemoteEntity* remote,
                                         JexTransaction* transaction, void* message,
                                         void* userData) {
  JexXmppSignalingStack* s = static_cast<JexXmppSignalingStack*>(userData);
  const JexXmppRequest* request = static_cast<const JexXmppRequest*>(message);
  const JexXmppIqAttrs* a = StackIqAttrs_(request->iq);
  JexSharedPtr reply;
  // The reply carries the request's id, by which the requester matches it. A request without
  // attributes has no id to answer to, so it ends here like a failed allocation.
  if (a == nullptr || JexXmppIqConstructCStr(&reply, JexStringGetCStr(&a->id),
                                             JEX_XMPPIQATTRSTYPE_Result, s->allocator) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Could not answer a request");
    // No reply exists, but the transaction is still finished, with a null response.
    JexRemoteEntitySendResponse(remote, nullptr, transaction);
    return;
  }
  // The addresses are swapped: a request from a@x/r to b@y is answered to a@x/r from b@y. An
  // address the request lacks is left unset in the reply.
  if (JexStringGetLength(&a->from) != 0) JexXmppIqSetTo(&reply, &a->from);
  if (JexStringGetLength(&a->to) != 0) JexXmppIqSetFrom(&reply, &a->to);
  JexXmppProtocolOwner* owner = (JexXmppProtocolOwner*)remote->ownerData;
  // Without an owner, or without this operation, the reply stays an empty result and is still
  // sent.
  if (owner != nullptr && owner->ops->processIqRequest != nullptr)
    owner->ops->processIqRequest(owner, request->iq, &reply);
  // Handlers only add an error payload; the iq's type is switched here, after they have run, so it
  // always agrees with the content.
  if (Payload_(&reply, JEX_XMPPIQPAYLOAD_ERROR) != nullptr)
    JexXmppIqSetType(&reply, JEX_XMPPIQATTRSTYPE_Error);
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, &reply);
  response.component = owner != nullptr && owner->component;
  // An owner with its own send operation gets the reply first; writing past it would put a stanza
  // on the stream that the owner does not know of.
  const bool sent = owner != nullptr && owner->ops->sendResponse != nullptr
                        ? owner->ops->sendResponse(owner, &response.table, transaction)
                        : JexRemoteEntitySendResponse(remote, &response.table, transaction);
  if (!sent)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Could not send the answer to request %s",
                    JexStringGetCStr(&a->id));
  // The response was built over this reply, so it is released only after the send.
  JexXmppIqDestruct(&reply);
}

void JexXmppSignalingStackProcessCommands(JexXmppSignalingStack* s, const JexSharedPtr* request,
                                          JexSharedPtr* reply) {
  const JexXmppIqAttrs* a = StackIqAttrs_(request);
  const JexXmppIqPayloadRecord* commands = Payload_(request, JEX_XMPPIQPAYLOAD_COMMANDS);
  // Starts out null so that the release below can tell whether the processor produced anything,
  // even when it returned false.
  JexSharedPtr replies{};
  bool answered = false;
  // The order matters: asking for the conference control logs a warning when there is none, so
  // that is reached only for a request with a sender and a commands payload.
  if (a != nullptr && JexStringGetLength(&a->from) != 0 && commands != nullptr &&
      JexXmppSignalingStackGetCmcp(s) != nullptr && s->cmcpProcess != nullptr &&
      s->cmcpProcess(s->cmcp, JexStringGetCStr(&a->from), JexStringGetCStr(&a->to),
                     &commands->commands, &replies)) {
    JexSharedPtr payload;
    answered = JexXmppIqPayloadConstructReplies(&payload, &replies, s->allocator) != nullptr;
    if (answered) {
      answered = JexXmppIqSetPayload(reply, &payload) != nullptr;
      JexXmppIqPayloadDestruct(&payload);
    }
  }
  if (replies.object != nullptr) JexSharedPtrDestruct(&replies);
  // Every way of not answering ends here alike: no sender, no commands, no processor, a processor
  // that refused, or a payload that could not be built or set.
  if (!answered) SetBadRequest_(reply, s->allocator);
}

bool JexXmppMakeRandomId(JexString* id) {
  // Eight bytes become 16 hex digits, so the text buffer is 17 characters with its terminator. If
  // no random bytes can be had, id keeps its old value.
  uint8_t random[8];
  char text[2 * sizeof random + 1];
  if (!JexRandomGetBytes(random, sizeof random)) return false;
  JexHexEncode(random, sizeof random, text, true);
  return JexStringAssignCStr(id, text) != nullptr;
}

// Puts an error on a reply without touching the iq's type, which
// JexXmppSignalingStackProcessRequest sets later. The new item list is built aside and set as the
// last step, so a failure before that leaves the reply's payloads as they were.
bool JexXmppIqSetError(JexSharedPtr* reply, uint32_t condition, JexXmppStanzaErrorAttrsType type,
                       JexAllocator* a) {
  if (condition < 1 || condition > 24) return false;
  JexSharedPtr c, error, payload;
  // Condition 1 takes entry 0 (bad-request) and 24 takes entry 23 (unexpected-request), so the
  // table's order must follow the condition numbers.
  bool ok = kConditions[condition - 1](&c, "", a) != nullptr;
  if (!ok) return false;
  ok = JexXmppStanzaErrorConstruct(&error, c, type, a) != nullptr;
  if (ok) {
    ok = JexXmppIqPayloadConstructError(&payload, &error, a) != nullptr;
    if (ok) {
      // The error goes after the payloads the reply holds; an earlier error
      // is replaced.
      const JexXmppIqElement* e = (const JexXmppIqElement*)reply->object;
      JexVector<JexSharedPtr> items;
      JexXmppIqPayloadVectorConstructN(&items, 0, nullptr, a);
      for (const JexSharedPtr* p = e != nullptr ? e->items.begin : nullptr;
           ok && e && p != e->items.end; ++p) {
        const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
        // For a reply holding a result payload and an old error, the list becomes the result
        // payload and then the new error, so a reply never carries two errors after this.
        if (r == nullptr || r->kind != JEX_XMPPIQPAYLOAD_ERROR)
          ok = JexXmppIqPayloadVectorPushBack(&items, p);
      }
      ok = ok && JexXmppIqPayloadVectorPushBack(&items, &payload) &&
           JexXmppIqSetItems(reply, &items) != nullptr;
      JexXmppIqPayloadVectorDestruct(&items);
      // From here each part is released in reverse order of building, on success too, since these
      // are only the local references.
      JexXmppIqPayloadDestruct(&payload);
    }
    JexXmppStanzaErrorDestruct(&error);
  }
  JexXmppStanzaErrorConditionDestruct(&c);
  return ok;
}
