/*
 * Runs one XMPP endpoint, a client or a component, behind the generic service table.
 * JexXmppServiceCreate starts the stack and builds the connection, the managers and the timers;
 * stanzas then enter through kOwnerOps and are routed to rooms, contacts, sessions or listeners.
 * After sign-in, discovery asks the server for its items and those items for their info, while
 * discoCount holds the open requests until it falls to zero or the timer ends it. The service lock
 * guards discovery state and lists, membershipLock the room map, callbacksLock the listener
 * pointers.
 */
#include "jex/xmpp/plugin/jexxmppservice.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jexrandom.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexlist.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppchatservice.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembershipmod.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstanzaerror_gen.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

namespace {

// ---- Listener calls outside the callbacks lock

using CallFrame_ = JexXmppCallFrame;

// Called while the callbacks lock is held, in the same hold in which the caller copied the
// listener pointer. A setter takes that lock too, so it finds a call either already begun with the
// old pointer or not yet begun and bound to read the new one.
void BeginCall_(JexXmppService* s, CallFrame_* frame) { JexXmppCallGateBegin(&s->calls, frame); }

// Called with the callbacks lock released, and also when there was no listener to call, because a
// begun frame must be ended on every path. The frame lives on the caller's stack, so it may not
// outlast the function that began it.
void EndCall_(JexXmppService* s, CallFrame_* frame) {
  JexXmppCallGateEnd(&s->calls, &s->callbacksLock, frame);
}

// Under the callbacks lock, after a callback was replaced.
void WaitForCalls_(JexXmppService* s) { JexXmppCallGateWait(&s->calls, &s->callbacksLock); }

// Maps of this object start with the first prime not below 16.
const JexSizeT kBuckets = 17;

// Finds the service behind one of the small interface heads. The cast holds only for a head that
// is the first member of a JexXmppServiceHead, and only once JexXmppServiceCreate has filled in
// that wrapper's service pointer.
template <typename Head>
JexXmppService* Owner_(Head* head) {
  return reinterpret_cast<JexXmppServiceHead<Head>*>(head)->service;
}

// Goes from the embedded interface back to the service around it by subtracting the member's
// offset. Nothing is checked here, so the pointer must be the iface of a JexXmppService;
// JexXmppServiceFromInterface is the entry that checks it first.
JexXmppService* Of_(JexUserService* s) {
  return reinterpret_cast<JexXmppService*>(reinterpret_cast<char*>(s) -
                                           offsetof(JexXmppService, iface));
}

// ---- Items

JexXmppServiceItem* NewItem_(JexXmppService* s, const char* jid) {
  // The item remembers its own allocator, so FreeItem_ can release it without being given the
  // service. It starts with no identity or extension bits; the caller sets those.
  JexXmppServiceItem* item =
      (JexXmppServiceItem*)JexAllocatorAllocate(s->allocator, sizeof(JexXmppServiceItem));
  if (item == nullptr) return nullptr;
  // When the JID cannot be copied only the raw memory goes back, since there is no string yet to
  // destruct.
  if (JexStringConstructCStr(&item->jid, jid, s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, item, sizeof *item);
    return nullptr;
  }
  item->identities = 0;
  item->extensions = 0;
  item->allocator = s->allocator;
  return item;
}

void FreeItem_(JexXmppServiceItem* item) {
  JexAllocator* a = item->allocator;
  JexStringDestruct(&item->jid);
  JexAllocatorDeallocate(a, item, sizeof *item);
}

// Under the service lock.
JexXmppServiceItem* FindItem_(JexXmppService* s, const JexString* jid) {
  // Compares whole JIDs from front to back. Entries are added by discovery and by
  // JexXmppServiceCreate and leave the list only in Destroy_, which is why callers go on using a
  // found item after they have left the lock.
  for (JexVoidPtr* it = s->items.begin; it != s->items.end; ++it) {
    JexXmppServiceItem* item = static_cast<JexXmppServiceItem*>(*it);
    if (JexStringEqual(&item->jid, jid)) return item;
  }
  return nullptr;
}

// ---- Listeners

void Notify_(JexXmppService* s, const JexXmppServiceItem* item, bool inProgress) {
  // Tells the listeners about one item, or with a null item that discovery is over. The list is
  // copied under the lock and walked after the lock is left, so that a callback may call methods
  // of the service that take the lock themselves.
  JexVector<JexVoidPtr> copy;
  JexVectorVoidPtrConstructDefault(&copy, s->allocator);
  JexCriticalSectionEnter(&s->lock);
  const bool copied = JexVectorVoidPtrAssign(&copy, &s->listeners) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!copied)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Service listeners not told: out of memory");
  JexVector<JexVoidPtr> items;
  JexVectorVoidPtrConstructDefault(&items, s->allocator);
  JexVoidPtr value = const_cast<JexXmppServiceItem*>(item);
  // The item travels as a list of one. With no item, or when the list cannot grow, the callback
  // gets a null list and has only the inProgress value to go by.
  const bool withItem = item != nullptr && JexVectorVoidPtrPushBack(&items, &value);
  for (JexVoidPtr* it = copy.begin; it != copy.end; ++it) {
    JexXmppServiceListenerEntry* e = static_cast<JexXmppServiceListenerEntry*>(*it);
    e->callback(&s->iface, withItem ? &items : nullptr, 0, inProgress, e->context);
  }
  JexVectorVoidPtrDestruct(&items);
  JexVectorVoidPtrDestruct(&copy);
}

// ---- Discovery

bool Counted_(JexXmppService* s) {
  JexCriticalSectionEnter(&s->lock);
  // The request is counted in any case; only the timer start is conditional. A count going from 0
  // to 1 starts the period, while one going from 3 to 4 with the timer pending leaves it alone, so
  // the period runs from the first request and is not stretched by later ones.
  const bool restart = s->discoCount++ == 0 || !JexTimerIsPending(&s->discoTimer);
  JexCriticalSectionLeave(&s->lock);
  if (restart) JexTimerStart(&s->discoTimer, s->discoPeriod);
  return true;
}

void OnDiscoTimer_(JexTimer*, void* data) {
  JexXmppService* s = static_cast<JexXmppService*>(data);
  JexCriticalSectionEnter(&s->lock);
  // A discovery that ended normally is left as it is. Requests sent after it keep their count and
  // are counted down by their own answers.
  if (s->discoFinished) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  // With the count at zero, an answer that still arrives finds nothing to count down, and
  // JexXmppServiceDecrementDiscoCount only logs it.
  s->discoCount = 0;
  s->discoFinished = true;
  // Both this timer and the last count-down can end a discovery. The one that finds finalSent
  // unset sends the closing notice and the other stays silent.
  const bool tell = !s->finalSent;
  s->finalSent = true;
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Discovery ended by its timer");
  if (tell) Notify_(s, nullptr, false);
}

// The bit number has to lie between 0 and 31, the width of the word. Bits are only added: number 3
// sets the value 8 and leaves the others as they were.
bool SetBit_(uint32_t* bits, int32_t n) {
  *bits |= 1u << n;
  return true;
}

// Reads one identity (category/type) into the item's bits.
void ReadIdentity_(JexXmppServiceItem* item, const JexString* category, const JexString* type) {
  // Category and type must both match a row, and a pair found in no row leaves the item unchanged.
  // Two rows lead to the chat service bit, so either name is enough for the entity to be treated
  // as one. FillDiscoInfo_ sends these same pairs from the other side, so a pair renamed in one
  // place has to be renamed in the other.
  static const struct {
    const char* category;
    const char* type;
    int32_t bit;
  } kIdentities[] = {
      {"conference", "text", JEX_XMPPSERVICEIDENTITY_ConferenceText},
      {"conference", "multimedia", JEX_XMPPSERVICEIDENTITY_ChatService},
      {"zelka", "muc", JEX_XMPPSERVICEIDENTITY_ChatService},
      {"directory", "user", JEX_XMPPSERVICEIDENTITY_UserDirectory},
      {"directory", "chatroom", JEX_XMPPSERVICEIDENTITY_RoomDirectory},
      {"directory", "message", JEX_XMPPSERVICEIDENTITY_MessageDirectory},
      {"zelka", "admin", JEX_XMPPSERVICEIDENTITY_Admin},
      {"zelka", "svcs", JEX_XMPPSERVICEIDENTITY_Svcs},
  };
  for (const auto& k : kIdentities)
    if (JexStringCompareCStr(category, k.category) == 0 && JexStringCompareCStr(type, k.type) == 0)
      SetBit_(&item->identities, k.bit);
}

// Features go two ways. Those in the table become extension bits that stay with the item, while
// the two search features only set the caller's flags, which decide what search fields are asked
// for and are then forgotten.
void ReadFeature_(JexXmppServiceItem* item, const JexString* var, bool* search, bool* advanced) {
  static const struct {
    const char* var;
    int32_t bit;
  } kExtensions[] = {
      {JEX_XSD_NAMESPACE_BASE "/ns/JexXmppMucHistory.xsd", JEX_XMPPSERVICEEXTENSION_History},
      {"http://jabber.org/protocol/muc#unique", JEX_XMPPSERVICEEXTENSION_Unique},
      {"urn:xmpp:receipts", JEX_XMPPSERVICEEXTENSION_Receipts},
      {JEX_XSD_NAMESPACE_BASE "/ns/JexXmppMessageCursor.xsd",
       JEX_XMPPSERVICEEXTENSION_MessageCursor},
  };
  for (const auto& k : kExtensions)
    if (JexStringCompareCStr(var, k.var) == 0) SetBit_(&item->extensions, k.bit);
  if (JexStringCompareCStr(var, "jabber:iq:search") == 0) *search = true;
  if (JexStringCompareCStr(var, JEX_XSD_NAMESPACE_BASE "/ns/JexXmppAdvancedSearch.xsd") == 0)
    *advanced = true;
}

// Filters an answer down to a usable payload: a result, of the wanted kind, with a sender. For
// anything else it returns null and leaves the sender pointer as the caller set it. Both the
// payload and the sender point into the answer, so they may be used only as long as the response
// is.
const JexXmppIqPayloadRecord* AnswerPayload_(void* response, uint32_t kind, const char** from) {
  JexXmppIqAnswer answer;
  if (!JexXmppIqAnswerRead(response, &answer) || answer.attributes == nullptr ||
      answer.attributes->type != JEX_XMPPIQATTRSTYPE_Result || answer.payload == nullptr ||
      answer.payload->kind != kind || (answer.attributes->presence & JEX_XMPPIQATTRIBUTES_FROM) == 0)
    return nullptr;
  *from = JexStringGetCStr(&answer.attributes->from);
  return answer.payload;
}

// Under the lock: files a search service that answered its fields under
// the type. A chat service's directory, or the configured chat service's,
// goes first so that room searches find it (second behind the configured
// chat service when that already holds the front).
void FileSearchService_(JexXmppService* s, const JexString* jid, int32_t type, bool chat) {
  JexVector<JexString>* v = &s->searchServices[type];
  // A service already filed under this type keeps its place, so answering both the basic and the
  // advanced request gives one entry.
  if (JexVectorStringContainsCStr(v, JexStringGetCStr(jid))) return;
  const bool configured = JexVectorStringContainsCStr(&s->chatServiceNames, JexStringGetCStr(jid));
  JexString* at = v->end;
  // Only the front of the list matters to DefaultSearchService_. With the configured service A in
  // front, a chat service B goes to second place, giving A, B; a plain directory C is appended,
  // giving A, B, C. Were A not configured, B would go before it.
  if (v->begin != v->end && (chat || configured)) {
    const bool frontConfigured =
        JexVectorStringContainsCStr(&s->chatServiceNames, JexStringGetCStr(v->begin));
    at = frontConfigured && !configured ? v->begin + 1 : v->begin;
  }
  // In a list of one, the place after the front is the end, and an end position is appended
  // instead of inserted.
  if (at == v->end ? !JexVectorStringPushBack(v, jid) : JexVectorStringInsert(v, at, jid) == nullptr)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Search service %s not kept: out of memory",
                  JexStringGetCStr(jid));
}

// A search-fields request sent while discovering: the service asking, the
// search type, and whether the item is a chat service.
struct FieldsAsk_ {
  JexXmppService* s;
  int32_t type;
  bool chat;
};

// Common end of both kinds of search-fields requests. The context is copied out and freed first,
// so that none of the returns below has to think of it; it was allocated by AskSearchFields_ and
// belongs to the request from the moment that was sent.
void FieldsAnswered_(void* context, const JexString* service, int32_t result) {
  FieldsAsk_* ask = static_cast<FieldsAsk_*>(context);
  JexXmppService* s = ask->s;
  const int32_t type = ask->type;
  const bool chat = ask->chat;
  JexAllocatorDeallocate(s->allocator, ask, sizeof *ask);
  // Requests still open when the service goes end while it is torn down:
  // its lock and lists are gone by then.
  if (s->destroying) return;
  JexCriticalSectionEnter(&s->lock);
  // The service is filed even when discovery is already over, since later searches can still use
  // it. Only the count-down is skipped then, because the finished discovery no longer waits for
  // this answer.
  const bool finished = s->discoFinished;
  if (result == JEX_XMPPSEARCHRESULT_OK && FindItem_(s, service) != nullptr)
    FileSearchService_(s, service, type, chat);
  JexCriticalSectionLeave(&s->lock);
  if (!finished) JexXmppServiceDecrementDiscoCount(s);
}

void BasicFieldsAnswered_(void* context, const JexString* service, const JexSearchFieldsResult* r) {
  FieldsAnswered_(context, service, r->result);
}

// The unnamed number is not read: the search type comes from the FieldsAsk_ made when the request
// was sent, as it does for the basic answer.
void AdvancedFieldsAnswered_(void* context, const JexString* service, int32_t,
                             const JexSearchFieldsResult* r) {
  FieldsAnswered_(context, service, r->result);
}

// Asks a directory the item offers for its search fields (a discovery
// request counted by the caller); the search management keeps what it
// answers for the searches that follow. False when it was not sent.
bool AskSearchFields_(JexXmppService* s, const JexString* jid, int32_t type, bool chat, bool advanced) {
  // The context has to be on the heap because the answer comes after this function has returned. A
  // request that was sent hands it over to the answer callback; in the other cases it is freed
  // here, and the caller takes back its count.
  FieldsAsk_* ask = static_cast<FieldsAsk_*>(JexAllocatorAllocate(s->allocator, sizeof(FieldsAsk_)));
  if (ask == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Search fields of %s not asked: out of memory",
                  JexStringGetCStr(jid));
    return false;
  }
  *ask = {s, type, chat};
  // The basic request carries no search type of its own. The type still reaches
  // FileSearchService_, through the context.
  const bool sent =
      advanced ? JexXmppSearchManagementGetFieldsAdvanced(&s->search, jid, type,
                                                          &AdvancedFieldsAnswered_, ask)
               : JexXmppSearchManagementGetFields(&s->search, jid, &BasicFieldsAnswered_, ask);
  if (!sent) JexAllocatorDeallocate(s->allocator, ask, sizeof *ask);
  return sent;
}

// Eight pauses of 0.25 s (the component comes back within a second or
// two of its server), then 0.5, 1, 2 and 4 s: about 10 s in all.
const uint32_t kDiscoRetryRounds = 12;
JexTime DiscoRetryPause_(uint32_t round) {
  const JexTime quarter = JEX_TIME_NANOSECONDS_PER_SECOND / 4;
  // Rounds 0 to 7 wait a quarter of a second. From round 8 the pause doubles: the shift is 1 for
  // round 8, giving 0.5 s, and 4 for round 11, giving 4 s. Callers keep the round below
  // kDiscoRetryRounds.
  return round < 8 ? quarter : quarter << (round - 7);
}

// Starts the pause before the next asking again (the round's); a start
// that fails leaves the JIDs for the next answer that arms it, logged.
void ArmDiscoRetry_(JexXmppService* s, uint32_t round) {
  // Called with the armed flag already set and the lock released. If the flag stayed set after a
  // failed start, RetryDiscoInfo_ would go on adding JIDs to a list that no timer empties.
  if (JexTimerStart(&s->discoRetryTimer, DiscoRetryPause_(round))) return;
  JexCriticalSectionEnter(&s->lock);
  s->discoRetryArmed = false;
  JexCriticalSectionLeave(&s->lock);
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "disco#info not asked again: the timer did not start");
}

// A component the server could not reach answers its disco#info again a
// moment later (see discoRetry); one that answered something else, or a
// server's own error, is not asked again. An answer that comes while the
// timer's callback still asks the others is left to that callback, which
// arms the next pause when it ends.
void RetryDiscoInfo_(JexXmppService* s, void* response) {
  JexXmppIqAnswer answer;
  // Components do not ask again. For a client the answer must be an error and name its sender,
  // because the sender's JID is what will be asked.
  if (s->connection.component || !JexXmppIqAnswerRead(response, &answer) ||
      answer.error == nullptr || answer.attributes == nullptr ||
      (answer.attributes->presence & JEX_XMPPIQATTRIBUTES_FROM) == 0)
    return;
  const uint32_t condition = JexXmppIqAnswerGetCondition(&answer);
  // Only these three conditions say that the entity could not be reached. An error with another
  // condition is taken as its real answer.
  if (condition != JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE &&
      condition != JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERNOTFOUND &&
      condition != JEX_XMPPSTANZAERRORCONDITION_REMOTESERVERTIMEOUT)
    return;
  const JexString* from = &answer.attributes->from;
  // An error from the user's own server is final, since there is no component behind it that might
  // still come up.
  if (JexStringEqual(from, &s->connection.domain)) return;
  JexCriticalSectionEnter(&s->lock);
  // The round is read before it is advanced, so the pause belongs to the round just being started:
  // the first failure waits round 0's quarter second and leaves the counter at 1.
  const uint32_t round = s->discoRetryRound;
  const bool take = round < kDiscoRetryRounds && JexVectorStringAdd(&s->discoRetry, from, true);
  // One pause serves a whole group. The first JID arms the timer and those that fail while it runs
  // only join the list, so three components that are down at once use up one round and not three.
  const bool arm = take && !s->discoRetryArmed;
  if (arm) {
    s->discoRetryArmed = true;
    s->discoRetryRound++;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!take) return;
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s is not reachable yet: asked again", from->text);
  // Started after the lock is left, because ArmDiscoRetry_ takes the lock itself when the start
  // fails.
  if (arm) ArmDiscoRetry_(s, round);
}

void OnDiscoRetryTimer_(JexTimer*, void* data) {
  JexXmppService* s = static_cast<JexXmppService*>(data);
  // Takes the collected JIDs over into a local list, so they can be asked without holding the lock
  // that JexXmppServiceDiscoverInfo needs. The armed flag stays set all the while, which is what
  // makes an answer that fails during the loop leave the arming to the end of this callback.
  JexVector<JexString> jids;
  JexVectorStringConstructDefault(&jids, s->allocator);
  JexCriticalSectionEnter(&s->lock);
  // Kept to be asked at the next pause when they cannot be copied.
  if (JexVectorStringAssign(&jids, &s->discoRetry) != nullptr) JexVectorStringClear(&s->discoRetry);
  JexCriticalSectionLeave(&s->lock);
  for (const JexString* it = jids.begin; it != jids.end; ++it)
    JexXmppServiceDiscoverInfo(s, JexStringGetCStr(it));
  JexVectorStringDestruct(&jids);
  // The answers taken meanwhile (an answer may come before its send has
  // returned) wait for the next pause, armed here.
  JexCriticalSectionEnter(&s->lock);
  const uint32_t round = s->discoRetryRound;
  const bool left = s->discoRetry.begin != s->discoRetry.end;
  // With JIDs left over and rounds to spare, the next pause starts. At the twelfth round the list
  // is emptied instead, so that nothing is carried along that no pause will ask for.
  const bool again = left && round < kDiscoRetryRounds;
  if (left && !again) JexVectorStringClear(&s->discoRetry);
  s->discoRetryArmed = again;
  if (again) s->discoRetryRound++;
  JexCriticalSectionLeave(&s->lock);
  if (left && !again)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "disco#info not asked again: its pauses are over");
  if (again) ArmDiscoRetry_(s, round);
}

// The disco#info requests to an entity: sent and not answered yet, or
// answered (or given up), so that the answer to a request asked again
// after a late one is known for what it is.
struct DiscoAsked_ {
  JexString jid;
  uint32_t asks;  // how often it was sent
  uint32_t owed;  // discoveries of it whose successful answer is still to come
  JexTime due;    // monotonic: when it is asked again or given up; 0: no more
};

const uint32_t kDiscoAsks = 4;
// How long an answer to the request sent the asks-th time is waited for:
// 2, 4, 8 and 8 s.
JexTime DiscoAnswerWait_(uint32_t asks) {
  // The first request has number 1, and 0 must not be passed, since the unsigned subtraction would
  // wrap. Number 1 shifts by 0 and gives 2 s, number 3 shifts by 2 and gives 8 s. An entity that
  // stays silent is given up after 2 + 4 + 8 + 8 = 22 s.
  return (2 * JEX_TIME_NANOSECONDS_PER_SECOND) << (asks < 3 ? asks - 1 : 2);
}

// Frees the entry but leaves the pointer in the list. The caller has to take it out in the same
// hold of the lock, or must never have put it in.
void FreeAsked_(JexXmppService* s, DiscoAsked_* a) {
  JexStringDestruct(&a->jid);
  JexAllocatorDeallocate(s->allocator, a, sizeof *a);
}

// Under the lock.
JexVoidPtr* FindAsked_(JexXmppService* s, const char* jid) {
  // Returns the place in the list and not the entry, so that EndAsked_ can erase it. The place is
  // good only until the list changes.
  for (JexVoidPtr* it = s->discoAsked.begin; it != s->discoAsked.end; ++it)
    if (JexStringCompareCStr(&static_cast<DiscoAsked_*>(*it)->jid, jid) == 0) return it;
  return nullptr;
}

// Under the lock: forgets every request waited for.
void ClearAsked_(JexXmppService* s) {
  for (JexVoidPtr* it = s->discoAsked.begin; it != s->discoAsked.end; ++it)
    FreeAsked_(s, static_cast<DiscoAsked_*>(*it));
  JexVectorVoidPtrClear(&s->discoAsked);
}

// Starts the wait for the answer of a disco#info request about to go to
// jid (a discovery of it), unless one is waited for already; one that was
// answered or given up starts again. False when memory runs out (the
// request goes unwatched, logged).
bool NoteAsked_(JexXmppService* s, const char* jid) {
  // Run before the request is sent, so that an answer that overtakes the send finds its entry. The
  // time is read once and serves both the new due time and the timer start below.
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionEnter(&s->lock);
  JexVoidPtr* known = FindAsked_(s, jid);
  bool watched = known != nullptr;
  bool added = false;
  if (watched) {
    auto* a = static_cast<DiscoAsked_*>(*known);
    // A wait is already running. The new discovery only raises the number of answers that will be
    // accepted: two discoveries of one JID leave owed at 2, so neither answer is taken for a
    // repeat. The due time stays as the first one set it.
    if (a->due != 0) {
      a->owed++;
    } else {
      // An entry kept from an answered or abandoned wait is used again as if new, with the short
      // first wait.
      a->asks = 1;
      a->owed = 1;
      a->due = now + DiscoAnswerWait_(1);
      added = true;
    }
  } else {
    auto* a = static_cast<DiscoAsked_*>(JexAllocatorAllocate(s->allocator, sizeof(DiscoAsked_)));
    if (a != nullptr && JexStringConstructCStr(&a->jid, jid, s->allocator) != nullptr) {
      a->asks = 1;
      a->owed = 1;
      a->due = now + DiscoAnswerWait_(1);
      JexVoidPtr value = a;
      // The entry belongs to the list only if the push worked; otherwise it is freed at once and
      // the request goes out without being watched.
      added = watched = JexVectorVoidPtrPushBack(&s->discoAsked, &value);
      if (!added) FreeAsked_(s, a);
    } else if (a != nullptr) {
      JexAllocatorDeallocate(s->allocator, a, sizeof *a);
    }
  }
  JexTime next = 0;  // the earliest due
  // One timer serves all entries, so it has to be set for the earliest due time. When no new wait
  // was added the loop does not run, next stays 0 and the timer keeps the time it has.
  for (JexVoidPtr* it = s->discoAsked.begin; added && it != s->discoAsked.end; ++it) {
    const JexTime due = static_cast<DiscoAsked_*>(*it)->due;
    if (due != 0 && (next == 0 || due < next)) next = due;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!watched)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "disco#info to %s not watched: out of memory", jid);
  // A due time that has already passed is turned into a pause of one nanosecond, so the timer
  // never gets zero or a negative span.
  if (next != 0) JexTimerStart(&s->discoAskTimer, next > now ? next - now : 1);
  return watched;
}

// Ends the wait for jid's answer (also for a request that was not sent).
void EndAsked_(JexXmppService* s, const char* jid) {
  // Removes the entry altogether. TakeAnswer_ accepts an answer from a JID it does not know, so
  // whatever comes from this one later counts as wanted.
  JexCriticalSectionEnter(&s->lock);
  if (JexVoidPtr* it = FindAsked_(s, jid); it != nullptr) {
    FreeAsked_(s, static_cast<DiscoAsked_*>(*it));
    JexVectorVoidPtrErase(&s->discoAsked, it);
  }
  JexCriticalSectionLeave(&s->lock);
}

// Takes a successful answer from jid: false when the discoveries of it
// have all had theirs (the answer to a request asked again after a late
// one), true otherwise (also for an unwatched request); ends the wait.
bool TakeAnswer_(JexXmppService* s, const char* jid) {
  JexCriticalSectionEnter(&s->lock);
  JexVoidPtr* it = FindAsked_(s, jid);
  auto* a = it != nullptr ? static_cast<DiscoAsked_*>(*it) : nullptr;
  // Take one discovery, asked at 0 s and again at 2 s because nothing came. The answer at 3 s
  // finds owed at 1, lowers it to 0 and is used; the answer to the second request finds 0 and is
  // refused. This is why the entry is kept after its wait is over.
  const bool owed = a == nullptr || a->owed > 0;
  if (a != nullptr && owed) a->owed--;
  if (a != nullptr) a->due = 0;
  JexCriticalSectionLeave(&s->lock);
  return owed;
}

bool SendQuery_(JexXmppService* s, const char* jid, bool info);

// Asks again what is due and gives up what has had its last wait.
void OnDiscoAskTimer_(JexTimer*, void* data) {
  JexXmppService* s = static_cast<JexXmppService*>(data);
  // One pass sorts the entries that are due into those to ask again and those to give up. Logging
  // and sending follow after the lock is left, since sending counts the request under that same
  // lock.
  const JexTime now = JexTimeGetCurrentMonotonicTime();
  JexVector<JexString> again, lost;
  JexVectorStringConstructDefault(&again, s->allocator);
  JexVectorStringConstructDefault(&lost, s->allocator);
  JexTime next = 0;  // the earliest due of those left; 0: none
  JexCriticalSectionEnter(&s->lock);
  for (JexVoidPtr* it = s->discoAsked.begin; it != s->discoAsked.end;) {
    auto* a = static_cast<DiscoAsked_*>(*it);
    if (a->due == 0) {  // answered or given up: kept for late answers
      ++it;
      continue;
    }
    // This test has to come before the one for asking again, or an entry would be asked without
    // end. Giving up stops the waiting but leaves owed alone, so a successful answer that comes
    // later still is accepted.
    if (a->due <= now && a->asks >= kDiscoAsks) {
      JexVectorStringPushBack(&lost, &a->jid);
      a->due = 0;
      ++it;
      continue;
    }
    if (a->due <= now) {
      a->asks++;
      a->due = now + DiscoAnswerWait_(a->asks);
      JexVectorStringPushBack(&again, &a->jid);
    }
    // Reached only by entries still waiting, among them those just given a new due time, so next
    // ends up as the earliest of all of them.
    if (next == 0 || a->due < next) next = a->due;
    ++it;
  }
  JexCriticalSectionLeave(&s->lock);
  for (const JexString* it = lost.begin; it != lost.end; ++it)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "%s never answered its disco#info, asked %u times: not discovered",
                    JexStringGetCStr(it), kDiscoAsks);
  for (const JexString* it = again.begin; it != again.end; ++it) {
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "%s has not answered its disco#info: asked again",
                 JexStringGetCStr(it));
    // Sent straight through SendQuery_ and not JexXmppServiceDiscoverInfo, because this is one
    // more request for the same discovery: owed must not grow. The request itself is counted and
    // counted down like others.
    SendQuery_(s, JexStringGetCStr(it), true);
  }
  JexVectorStringDestruct(&lost);
  JexVectorStringDestruct(&again);
  if (next != 0) JexTimerStart(&s->discoAskTimer, next > now ? next - now : 1);
}

// Runs for the end of a disco#info request, be it a result, an error or a time-out. On both ways
// out it counts down once, which is what lets discovery finish. In between, a result may send
// further requests, and these are counted before this one is taken off.
void ProcessDiscoInfoResult_(JexTransaction*, void* response, void* data) {
  JexXmppService* s = static_cast<JexXmppService*>(data);
  const char* from = nullptr;
  const JexXmppIqPayloadRecord* p = AnswerPayload_(response, JEX_XMPPIQPAYLOAD_DISCOINFOQUERY, &from);
  // Whatever the answer, the sender has answered: a request's time-out
  // (no response) is left to the asking again. An error leaves the next
  // answer to be taken; a success already taken for the same discovery
  // (the first request was late, not lost) is only counted down.
  JexXmppIqAnswer answer;
  if (JexXmppIqAnswerRead(response, &answer) && answer.attributes != nullptr &&
      (answer.attributes->presence & JEX_XMPPIQATTRIBUTES_FROM) != 0) {
    const char* sender = JexStringGetCStr(&answer.attributes->from);
    // An error drops the entry, so that the answer to a renewed request is not mistaken for a
    // repeat. A result goes through TakeAnswer_, which may refuse it.
    if (p == nullptr) {
      EndAsked_(s, sender);
    } else if (!TakeAnswer_(s, sender)) {
      JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "disco#info of %s answered again: dropped", sender);
      // A repeated answer adds nothing to the item list, but its request was counted when it was
      // sent and has to come off here.
      JexXmppServiceDecrementDiscoCount(s);
      return;
    }
  }
  // A response without a usable payload may be an error worth asking again; RetryDiscoInfo_ sorts
  // that out. A time-out has no response and so no sender to ask.
  if (response != nullptr && p == nullptr) RetryDiscoInfo_(s, response);
  if (response == nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "disco#info timeout: %s",
                    JexStringGetCStr(&s->connection.boundJid));
  } else if (p != nullptr) {
    const JexXmppDiscoInfoQueryElement* q = (const JexXmppDiscoInfoQueryElement*)p->discoInfoQuery.object;
    const JexXmppDiscoInfoQueryContent* c =
        q != nullptr ? (const JexXmppDiscoInfoQueryContent*)q->content.object : nullptr;
    // The item is built before it is known whether it is wanted. If it enters the service's list
    // the local pointer is set to null; if not, it is freed at the end of this branch.
    JexXmppServiceItem* item = NewItem_(s, from);
    if (item != nullptr && c != nullptr) {
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "Info for %s: {", from);
      bool search = false;
      bool advanced = false;
      bool items = false;
      bool hello = false;
      bool updateDisco = false;
      JexVector<JexString> features;
      JexVectorStringConstructDefault(&features, s->allocator);
      for (const JexSharedPtr* it = c->identities.begin; it != c->identities.end; ++it) {
        const JexXmppDiscoInfoIdentityElement* e = (const JexXmppDiscoInfoIdentityElement*)it->object;
        const JexXmppDiscoInfoIdentityAttrs* a =
            e != nullptr ? (const JexXmppDiscoInfoIdentityAttrs*)e->attributes.object : nullptr;
        if (a == nullptr) continue;
        JEX_LOG_INFO(JexSignalingGetLogCategory(), "    %s/%s", JexStringGetCStr(&a->category),
                     JexStringGetCStr(&a->type));
        // An entity may list several identities, and their bits add up in the item. One that names
        // both conference/text and conference/multimedia ends with two bits set.
        ReadIdentity_(item, &a->category, &a->type);
      }
      for (const JexSharedPtr* it = c->features.begin; it != c->features.end; ++it) {
        const JexXmppDiscoInfoFeatureElement* e = (const JexXmppDiscoInfoFeatureElement*)it->object;
        const JexXmppDiscoInfoFeatureAttrs* a =
            e != nullptr ? (const JexXmppDiscoInfoFeatureAttrs*)e->attributes.object : nullptr;
        if (a == nullptr) continue;
        JEX_LOG_INFO(JexSignalingGetLogCategory(), "    %s", JexStringGetCStr(&a->var));
        JexVectorStringPushBack(&features, &a->var);
        ReadFeature_(item, &a->var, &search, &advanced);
        if (JexStringCompareCStr(&a->var, "http://jabber.org/protocol/disco#items") == 0) items = true;
        if (JexStringCompareCStr(&a->var, JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd") == 0)
          hello = true;
        if (JexStringCompareCStr(&a->var, JEX_XSD_NAMESPACE_BASE "/ns/JexXmppUpdateDisco.xsd") == 0)
          updateDisco = true;
      }
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "}");
      if (features.begin != features.end)
        JexXmppComponentManagement2RegisterComponent(&s->components, from, &features);
      JexVectorStringDestruct(&features);
      // The items below an entity are asked for only if it says that it serves them. The server's
      // own domain is left out because JexXmppServiceConnected asks for its items already.
      if (items && strcmp(from, JexStringGetCStr(&s->connection.domain)) != 0)
        JexXmppServiceDiscoverItems(s, from);
      if (item->identities != 0 || item->extensions != 0) {
        const JexXmppServiceItem* told = nullptr;
        // Copied while the item is certainly at hand: the local pointer may become null below, and
        // the listed item may be rewritten by another answer once the lock is left.
        const uint32_t identities = item->identities;
        JexCriticalSectionEnter(&s->lock);
        const bool finished = s->discoFinished;
        JexXmppServiceItem* known = FindItem_(s, &item->jid);
        // A JID already listed keeps its entry and its place and takes over the new bits. Bits it
        // no longer reports are lost, as the values are replaced and not merged.
        if (known != nullptr) {
          known->identities = item->identities;
          known->extensions = item->extensions;
          told = known;
        } else {
          JexVoidPtr value = item;
          const bool chat = (item->identities & (1u << JEX_XMPPSERVICEIDENTITY_ChatService)) != 0;
          // Chat services go to the front, since JexXmppServiceGetChatService takes the first one
          // it meets. If the environment named one, that holds the front and others are put in
          // second place; entities of another sort are appended.
          JexVoidPtr* at = chat ? s->items.begin + ((s->configuredChatService && s->items.begin != s->items.end) ? 1 : 0)
                                : s->items.end;
          if (JexVectorVoidPtrInsert(&s->items, at, &value) != nullptr) {
            told = item;
            item = nullptr;
          }
        }
        // Every directory the item offers is asked for its fields, basic
        // and advanced as it serves them (counted before this answer is
        // counted down); it becomes a search service of that type once it
        // answers.
        int32_t asks = 0;
        // The loop relies on the three directory identities having consecutive numbers in the
        // order of the search types 0, 1 and 2. An item that is a user and a room directory and
        // serves both kinds of search gives 2 times 2, that is 4 requests.
        for (int32_t type = 0; told != nullptr && type < 3; ++type)
          if ((identities & (1u << (JEX_XMPPSERVICEIDENTITY_UserDirectory + type))) != 0)
            asks += (search ? 1 : 0) + (advanced ? 1 : 0);
        // Added before the lock is left, so that the count cannot fall to zero between this answer
        // and the requests it leads to.
        s->discoCount += asks;
        // A count of 1 means that only the present answer is open. With a count of 1 and two
        // requests added it is 3, and discovery goes on; with none added, the notice about this
        // item also says that discovery is over, and finalSent holds back a second closing notice.
        const bool last = s->discoCount == 1;
        if (last) s->finalSent = true;
        JexCriticalSectionLeave(&s->lock);
        if (asks > 0 && !JexTimerIsPending(&s->discoTimer))
          JexTimerStart(&s->discoTimer, s->discoPeriod);
        const bool chat = (identities & (1u << JEX_XMPPSERVICEIDENTITY_ChatService)) != 0;
        JexString jid;
        // One copy of the sender's JID serves all the requests below. If it cannot be made, none
        // is sent and each counted request is taken off again.
        const bool named = asks > 0 && JexStringConstructCStr(&jid, from, s->allocator) != nullptr;
        for (int32_t type = 0; asks > 0 && type < 3; ++type) {
          if ((identities & (1u << (JEX_XMPPSERVICEIDENTITY_UserDirectory + type))) == 0) continue;
          // Walks the same pairs of directory and search kind that were counted above, 0 being
          // basic and 1 advanced. The two loops have to agree, because a pair counted but not
          // visited would leave discovery waiting for its timer.
          for (int kind = 0; kind < 2; ++kind) {
            if (!(kind == 0 ? search : advanced)) continue;
            if (!named || !AskSearchFields_(s, &jid, type, chat, kind == 1))
              JexXmppServiceDecrementDiscoCount(s);
          }
        }
        if (named) JexStringDestruct(&jid);
        // Called without the lock. The listed item outlives the call, as items are freed only when
        // the service is destroyed.
        if (told != nullptr) Notify_(s, told, !last);
        // Companions that greet: a chat service asks a svcs component for
        // its hello, a svcs component says hello to a chat service.
        if (hello && !finished) {
          // Greetings go out only while discovery is still running, and only to an entity whose
          // features name the hello namespace.
          if (s->type == JEX_XMPPSERVICETYPE_Muc &&
              (identities & (1u << JEX_XMPPSERVICEIDENTITY_Svcs)) != 0)
            JexXmppServiceSendIdentify(s, from);
          if (s->type == JEX_XMPPSERVICETYPE_Svcs &&
              (identities & (1u << JEX_XMPPSERVICEIDENTITY_ChatService)) != 0)
            JexXmppServiceSendHello(s, from);
        }
        // A component tells a companion that appeared to discover it too.
        if (updateDisco && !finished && s->type != JEX_XMPPSERVICETYPE_Client)
          JexXmppServiceSendUpdateDisco(s, from);
      }
    }
    // Still set when the JID was listed already, when the entity had nothing of interest or when
    // the list could not grow.
    if (item != nullptr) FreeItem_(item);
  }
  JexXmppServiceDecrementDiscoCount(s);
}

void ProcessDiscoItemsResult_(JexTransaction*, void* response, void* data) {
  JexXmppService* s = static_cast<JexXmppService*>(data);
  const char* from = nullptr;
  const JexXmppIqPayloadRecord* p =
      AnswerPayload_(response, JEX_XMPPIQPAYLOAD_DISCOITEMSQUERY, &from);
  if (response == nullptr) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "disco#items timeout: %s",
                    JexStringGetCStr(&s->connection.boundJid));
  } else if (p != nullptr) {
    const JexXmppDiscoItemsQueryElement* q =
        (const JexXmppDiscoItemsQueryElement*)p->discoItemsQuery.object;
    const JexXmppDiscoItemsQueryContent* c =
        q != nullptr ? (const JexXmppDiscoItemsQueryContent*)q->content.object : nullptr;
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "Items for %s: {", from);
    // The extra test in the condition covers a result without content, where there is no list to
    // take an end from.
    for (const JexSharedPtr* it = c != nullptr ? c->items.begin : nullptr;
         c != nullptr && it != c->items.end; ++it) {
      const JexXmppDiscoItemsItemElement* e = (const JexXmppDiscoItemsItemElement*)it->object;
      const JexXmppDiscoItemsItemAttrs* a =
          e != nullptr ? (const JexXmppDiscoItemsItemAttrs*)e->attributes.object : nullptr;
      if (a == nullptr) continue;
      // An item with a node is a part of an entity and not an address of its own, so it is logged
      // and not asked for its info.
      if ((a->presence & JEX_XMPPDISCOITEMSITEMATTRIBUTES_NODE) != 0) {
        JEX_LOG_INFO(JexSignalingGetLogCategory(), "  %s, %s", JexStringGetCStr(&a->jid),
                     JexStringGetCStr(&a->node));
        continue;
      }
      JEX_LOG_INFO(JexSignalingGetLogCategory(), "  %s", JexStringGetCStr(&a->jid));
      // Each of these requests is counted as it is sent, while the present answer is still counted
      // itself. Discovery therefore cannot end between a list of items and the questions about
      // them.
      JexXmppServiceDiscoverInfo(s, JexStringGetCStr(&a->jid));
    }
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "}");
  }
  // Reached for results, errors and time-outs alike. A failed disco#items request is not repeated;
  // it only stops being waited for.
  JexXmppServiceDecrementDiscoCount(s);
}

// Builds and sends one query, of either kind. It knows nothing of the watching done by NoteAsked_,
// which is why the renewed requests can come through here as well.
bool SendQuery_(JexXmppService* s, const char* jid, bool info) {
  JexSharedPtr query, payload;
  bool built = info ? JexXmppDiscoQueryConstructDefault(&query, s->allocator) != nullptr
                    : JexXmppDiscoItemsQueryConstructDefault(&query, s->allocator) != nullptr;
  if (!built) return false;
  built = info ? JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query, s->allocator) != nullptr
               : JexXmppIqPayloadConstructDiscoItemsQuery(&payload, &query, s->allocator) != nullptr;
  JexSharedPtrDestruct(&query);
  if (!built) return false;
  // Counted before sending, since the answer may come before the send has returned and would then
  // find nothing to count down. A request that could not be sent is taken off again below.
  Counted_(s);
  const bool sent = JexXmppSignalingConnectionSendIqPayload(
                        &s->connection, JEX_XMPPIQATTRSTYPE_Get, jid, &payload,
                        info ? &ProcessDiscoInfoResult_ : &ProcessDiscoItemsResult_, s) != nullptr;
  JexXmppIqPayloadDestruct(&payload);
  if (!sent) JexXmppServiceDecrementDiscoCount(s);
  return sent;
}

// ---- The generic connection

void DropMemberships_(JexXmppService* s);

void OnConnectResult_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection* c,
                      int32_t code) {
  JexXmppService* s = Owner_(l);
  JexString jid;
  JexStringConstructDefault(&jid, s->allocator);
  // The listener gets the bound JID only after a successful sign-in; with another code it gets an
  // empty string. The string is fetched before the callbacks lock is taken and freed after the
  // call, so the listener has to copy it to keep it.
  if (code == 0) JexXmppSignalingConnectionGetBoundJid(c, &jid);
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  // The pattern used for all listener calls here: copy the pointer and begin the call under the
  // callbacks lock, leave the lock, call if both the listener and its slot are set, then end the
  // call.
  JexUserConnectionListenerPtr* listener = s->connectionListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->LoginResult != nullptr)
    (*listener)->LoginResult(listener, code, &jid);
  EndCall_(s, &frame);
  JexStringDestruct(&jid);
}

void OnDisconnected_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
                     int32_t reason) {
  JexXmppService* s = Owner_(l);
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserConnectionListenerPtr* listener = s->connectionListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->LoggedOut != nullptr) (*listener)->LoggedOut(listener, reason);
  EndCall_(s, &frame);
  // Done after the listener has heard of the logout, so during that call the rooms are still in
  // the map. Their references go afterwards, since membership does not carry over to another
  // stream.
  DropMemberships_(s);
}

void OnTokens_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*,
               const JexLoginCredentials* tokens, JexSizeT count) {
  JexXmppService* s = Owner_(l);
  // An empty list ends here, before the first token is read below. Of several tokens only the
  // first one's secret is passed on.
  if (count == 0) return;
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserConnectionListenerPtr* listener = s->connectionListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->TokenReceived != nullptr)
    (*listener)->TokenReceived(listener, &tokens[0].secret);
  EndCall_(s, &frame);
}

void OnWatchdog_(JexXmppSignalingConnectionListener* l, JexXmppSignalingConnection*) {
  JexXmppService* s = Owner_(l);
  // The listener is told status 1 and nothing else happens here: the connection is neither closed
  // nor opened again by this handler.
  JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Server did not answer its pings: %s",
                  JexStringGetCStr(&s->connection.domain));
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserConnectionListenerPtr* listener = s->connectionListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->ConnectionStatus != nullptr)
    (*listener)->ConnectionStatus(listener, 1);
  EndCall_(s, &frame);
}

const JexXmppSignalingConnectionListenerOps kConnectionEvents = {
    .onConnectResult = &OnConnectResult_,
    .onDisconnected = &OnDisconnected_,
    .onTokens = &OnTokens_,
    .onWatchdogExpired = &OnWatchdog_};

const JexUserConnectionOps kConnectionTable = {
    .SetListener =
        [](JexUserConnection* c, JexUserConnectionListenerPtr* listener) {
          JexXmppService* s = Owner_(c);
          JexCriticalSectionEnter(&s->callbacksLock);
          // The new pointer is stored before the wait. A call begun from now on uses it, so the
          // wait concerns only calls that had already copied the old one. The other listener
          // setters of the service keep to the same order.
          s->connectionListener = listener;
          WaitForCalls_(s);
          JexCriticalSectionLeave(&s->callbacksLock);
        },
    .Login = [](JexUserConnection* c) -> int32_t {
      JexXmppService* s = Owner_(c);
      return JexXmppSignalingConnectionConnect(&s->connection);
    },
    .Logout = [](JexUserConnection* c) -> int32_t {
      const int32_t r = JexXmppSignalingConnectionDisconnect(&Owner_(c)->connection);
      return r == 1 ? 0 : r;  // cancelling a sign-in is a logout under way too
    },
    .InvalidateToken = [](JexUserConnection*, bool) {},
    .PauseUpdateNotification = [](JexUserConnection*, void*, bool) { return true; },
    .GetConnectionState = [](JexUserConnection* c) -> uint8_t {
      return (uint8_t)JexXmppSignalingConnectionGetState(&Owner_(c)->connection);
    },
    .QueryAuthTypes = [](JexUserConnection*) { return false; },
    .GetPasswordResetUrl = [](JexUserConnection*, const JexString*) {},
    .GetRecordingServiceProfiles = [](JexUserConnection*) { return false; },
    .RefreshAccessToken = [](JexUserConnection*) { return false; },
};

// ---- The generic contacts

void OnRoster_(JexXmppContactListener* l, JexXmppContactManagement*,
               const JexVector<JexContact>* contacts) {
  JexXmppService* s = Owner_(l);
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserContactListenerPtr* listener = s->contactListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  // The whole roster goes to the listener as changed contacts, with nothing in the last argument.
  // Single changes and removals come through the two handlers below.
  if (listener != nullptr && (*listener)->ContactsChanged != nullptr)
    (*listener)->ContactsChanged(listener, contacts, nullptr);
  EndCall_(s, &frame);
}

void OnContactChanged_(JexXmppContactListener* l, JexXmppContactManagement*,
                       const JexContact* contact) {
  JexXmppService* s = Owner_(l);
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserContactListenerPtr* listener = s->contactListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->ContactUpdated != nullptr)
    (*listener)->ContactUpdated(listener, contact);
  EndCall_(s, &frame);
}

void OnContactRemoved_(JexXmppContactListener* l, JexXmppContactManagement*, const JexString* jid) {
  JexXmppService* s = Owner_(l);
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserContactListenerPtr* listener = s->contactListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (listener != nullptr && (*listener)->ContactRemoved != nullptr)
    (*listener)->ContactRemoved(listener, jid);
  EndCall_(s, &frame);
}

const JexXmppContactListenerOps kContactEvents = {
    .rosterReceived = &OnRoster_,
    .contactChanged = &OnContactChanged_,
    .contactRemoved = &OnContactRemoved_,
};

// Carries the caller's function and its record through the request to the server. It holds its own
// allocator because the answer callback is given no service.
struct ContactRelay_ {
  JexUserContactRelay relay;
  void* record;
  JexAllocator* allocator;
};

void OnContactAnswer_(void* context, const JexContact* contact, int32_t code) {
  ContactRelay_* r = static_cast<ContactRelay_*>(context);
  // Called once for a request that was accepted, and the last user of the context, which is freed
  // after the relay has returned. The contact is only lent to the relay.
  r->relay(r->record, contact, code);
  JexAllocatorDeallocate(r->allocator, r, sizeof *r);
}

const JexUserContactsOps kContactsTable = {
    .SetListener =
        [](JexUserContacts* c, JexUserContactListenerPtr* listener) {
          JexXmppService* s = Owner_(c);
          JexCriticalSectionEnter(&s->callbacksLock);
          s->contactListener = listener;
          WaitForCalls_(s);
          JexCriticalSectionLeave(&s->callbacksLock);
        },
    .AddRosterContact =
        [](JexUserContacts* c, const JexContact* contact) {
          JexXmppContactManagement* m = &Owner_(c)->contacts;
          return m->ops->addContact(m, contact);
        },
    .RemoveRosterContact =
        [](JexUserContacts* c, const JexContact* contact) {
          JexXmppContactManagement* m = &Owner_(c)->contacts;
          return m->ops->removeContact(m, contact);
        },
    .GetContact =
        [](JexUserContacts* c, const JexString* id, JexUserContactRelay relay, void* record) {
          JexXmppService* s = Owner_(c);
          // Without a function to answer to, the request is not sent at all. On a false return the
          // relay has not taken over the record, which stays with the caller.
          if (relay == nullptr) return false;
          ContactRelay_* r =
              (ContactRelay_*)JexAllocatorAllocate(s->allocator, sizeof(ContactRelay_));
          if (r == nullptr) return false;
          *r = {relay, record, s->allocator};
          // From here on an accepted request owns the context and OnContactAnswer_ frees it. Only
          // a refused one is cleaned up below.
          if (JexXmppContactManagementGetContactFromServer(&s->contacts, id, &OnContactAnswer_, r))
            return true;
          JexAllocatorDeallocate(s->allocator, r, sizeof *r);
          return false;
        },
    .UpdatePresence =
        [](JexUserContacts* c, const JexContactPresence* presence) {
          JexXmppContactManagement* m = &Owner_(c)->contacts;
          // A null presence is refused before its state and status are read.
          return presence != nullptr &&
                 m->ops->sendPresence(m, presence->state, JexStringGetCStr(&presence->status));
        },
    .AllowSubscriber =
        [](JexUserContacts* c, const JexContact* contact) {
          JexXmppContactManagement* m = &Owner_(c)->contacts;
          // The test has to come before the address of the id is taken from the contact. The
          // management's own result is not reported: true only says that there was a contact to
          // pass on.
          if (contact == nullptr) return false;
          m->ops->allowContact(m, &contact->id);
          return true;
        },
    .BlockSubscriber =
        [](JexUserContacts* c, const JexContact* contact) {
          JexXmppContactManagement* m = &Owner_(c)->contacts;
          if (contact == nullptr) return false;
          m->ops->blockContact(m, &contact->id);
          return true;
        },
};

// ---- The generic search

const JexUserSearchOps kSearchTable = {
    .SearchUsers =
        [](JexUserSearchObject* o, const JexSearchRequest* request, int32_t first, int32_t second) {
          JexXmppSearchManagement* m = &Owner_(o)->search;
          // Negative numbers are refused before the cast, which would turn -1 into 4294967295.
          return first >= 0 && second >= 0 &&
                 JexXmppSearchManagementSendRequest(m, request, (uint32_t)first, (uint32_t)second);
        },
    .Search =
        [](JexUserSearchObject* o, const JexAdvancedSearchRequest* request, int32_t first,
           int32_t second) {
          JexXmppSearchManagement* m = &Owner_(o)->search;
          // Besides the two ranges, the request itself is checked here; the basic search above
          // passes its request on unchecked.
          return request != nullptr && first >= 0 && second >= 0 &&
                 JexXmppSearchManagementSendRequestAdvanced(m, request, (uint32_t)first,
                                                            (uint32_t)second);
        },
};

bool DefaultSearchService_(void* owner, int32_t type, JexString* out) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  if (type < 0 || type > 2) return false;
  JexCriticalSectionEnter(&s->lock);
  const JexVector<JexString>* v = &s->searchServices[type];
  // The front entry is the preferred one by the order FileSearchService_ keeps. As long as no
  // directory of this type has answered, the user's own server is used. The name is copied under
  // the lock, because the list may change once it is left.
  const bool ok = v->begin != v->end ? JexStringAssign(out, v->begin) != nullptr
                                     : JexStringAssign(out, &s->connection.domain) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

const JexXmppSearchOwnerOps kSearchOwner = {.getDefaultSearchService = &DefaultSearchService_};

// ---- Jingle sessions

void RemoveSession_(void* owner, JexJingleSession* session) {
  JexJingleSessionMapRemove(&static_cast<JexXmppService*>(owner)->sessions, session);
}

int32_t IncomingSession_(void* owner, JexJingleSession* session, bool isFocus) {
  // Hands a peer's new session to the callback set with JexXmppServiceSetIncomingSession and
  // returns that callback's verdict to the session.
  return JexXmppServiceCallIncomingSession(static_cast<JexXmppService*>(owner), session, isFocus);
}

const JexJingleSessionOwnerOps kSessionOwner = {
    .remove = &RemoveSession_, .incoming = &IncomingSession_, .service = [](void* owner) -> void* {
      return &static_cast<JexXmppService*>(owner)->iface;
    }};

// The session of a peer's session-initiate of a sid not known yet.
JexJingleSession* CreateIncomingSession_(void* owner, const JexString* sid, const JexString* from) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  // A session needs a peer to talk to, so a request without a sender makes none. The session is
  // only created here and not put into the map, unlike in JexXmppServiceAddSession; it goes back
  // to the map's dispatch that asked for it.
  if (from == nullptr || JexStringIsEmpty(from)) return nullptr;
  return JexJingleSessionCreate(JexStringGetCStr(sid), JexStringGetCStr(from), &s->connection,
                                &kSessionOwner, s, s->timerManager, s->allocator);
}

// The full JID a contact's best presence came from; false when it names none.
bool ContactFullJid_(JexXmppService* s, const JexString* bare, JexString* out) {
  // The two string arguments may be the same object, as they are in JexXmppServiceCreateSession.
  // That works because the bare JID is last read in the look-up, before the result is assigned.
  JexContact contact;
  if (JexXmppServiceFindContact(s, bare, &contact) == nullptr) return false;
  bool found = false;
  JexListNode<JexPresenceEvent>* first = JexListBegin<JexPresenceEvent>(&contact.presenceEvents);
  if (!JexListIsEmpty(&contact.presenceEvents) && strchr(JexStringGetCStr(&first->element.from), '/'))
    found = JexStringAssign(out, &first->element.from) != nullptr;
  JexContactDestruct(&contact);
  return found;
}

// Stops every session of the map; each one's end removes it.
void StopSessions_(JexXmppService* s) {
  // Collects the sessions under the map's lock and stops them after it is left, because stopping
  // one leads back to RemoveSession_ and so to the map being walked.
  JexVector<JexVoidPtr> held;
  JexVectorVoidPtrConstructDefault(&held, s->allocator);
  JexCriticalSectionEnter(&s->sessions.lock);
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->sessions.sessions);
       n != JexUnorderedMapStringEnd(&s->sessions.sessions); n = JexUnorderedMapNextNode(n)) {
    JexJingleSession* js = static_cast<JexJingleSession*>(n->value);
    // The extra reference keeps the session alive through stop and removal, during which the map's
    // own hold on it goes away.
    JexJingleSessionAddRef(js);
    if (!JexVectorVoidPtrPushBack(&held, &n->value)) JexJingleSessionRelease(js);
  }
  JexCriticalSectionLeave(&s->sessions.lock);
  // Stopped outside the map lock: a session's end removes it from the map.
  for (JexVoidPtr* it = held.begin; it != held.end; ++it) {
    JexJingleSession* js = static_cast<JexJingleSession*>(*it);
    JexJingleSessionStop(js);
    // Taken out here as well, so that the map is rid of the session even when its stop did not
    // remove it. The local reference is given back last.
    JexJingleSessionMapRemove(&s->sessions, js);
    JexJingleSessionRelease(js);
  }
  JexVectorVoidPtrDestruct(&held);
}

// ---- The service table

JexRoomMembershipHandle* CreateMembership_(JexUserService* service, const JexString* roomName,
                                           int32_t, void* chatService, void*) {
  JexXmppService* s = Of_(service);
  const JexString* chat = static_cast<const JexString*>(chatService);
  // No chat service, or an empty name, is accepted and left for the membership to settle. A name
  // that is given must be an item that discovery or the environment has made known, since the room
  // address will be formed with it.
  if (chat != nullptr && !JexStringIsEmpty(chat) && !JexXmppServiceIsItem(s, chat)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unknown chat service: %s", JexStringGetCStr(chat));
    return nullptr;
  }
  return JexXmppMembershipCreateByName(s, roomName, chat);
}

JexRoomMembershipHandle* OpenMembership_(JexUserService* service, const JexString* room, void*,
                                         void*) {
  JexXmppService* s = Of_(service);
  if (room == nullptr) return nullptr;
  // An open room is returned again instead of being opened twice. JexXmppServiceFindMembership has
  // already added a reference, so the caller owns one in this case and releases the handle when
  // done.
  JexRoomMembershipHandle* known = JexXmppServiceFindMembership(s, room);
  if (known != nullptr) return known;
  return JexXmppMembershipCreateByJid(s, room);
}

// Releases the room map's references: a membership is in its room only
// while the stream it entered over lasts.
void DropMemberships_(JexXmppService* s) {
  JexCriticalSectionEnter(&s->membershipLock);
  JexVector<JexVoidPtr> dropped;
  JexVectorVoidPtrConstructDefault(&dropped, s->allocator);
  // The references move from the map to the list without being raised, so each of them is released
  // once, further down.
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->memberships);
       n != JexUnorderedMapStringEnd(&s->memberships); n = JexUnorderedMapNextNode(n))
    if (!JexVectorVoidPtrPushBack(&dropped, &n->value))
      JexXmppMembershipRelease(static_cast<JexRoomMembershipHandle*>(n->value));
  // Emptied before the memberships are released. If the end of one calls
  // JexXmppServiceRemoveMembership, it finds no entry and does not release the map's reference a
  // second time.
  JexUnorderedMapStringClear(&s->memberships);
  JexCriticalSectionLeave(&s->membershipLock);
  // Released outside the map lock: a membership's end may look at the map.
  // Media over the stream ends with it; an attached session holds its
  // membership, which would otherwise outlive the service when the engine
  // never terminates it.
  for (JexVoidPtr* it = dropped.begin; it != dropped.end; ++it) {
    // Media has to end first: the release that follows may be the last one and free the
    // membership.
    JexXmppMembershipEndMedia(static_cast<JexRoomMembershipHandle*>(*it));
    JexXmppMembershipRelease(static_cast<JexRoomMembershipHandle*>(*it));
  }
  JexVectorVoidPtrDestruct(&dropped);
}

// Runs for the table's Stop and once more from Destroy_, so every step has to bear being repeated.
// The sources of new work, timers and stack, are stopped before the memberships and sessions are
// let go, so that nothing arriving meanwhile adds to them.
void StopService_(JexXmppService* s) {
  JexTimerStop(&s->discoRetryTimer);
  JexCriticalSectionEnter(&s->lock);
  // A stopped timer will not run its callback, which would have cleared the flag. Left set, it
  // would keep a later start of the service from arming the pause again.
  s->discoRetryArmed = false;
  JexCriticalSectionLeave(&s->lock);
  JexTimerStop(&s->discoAskTimer);
  JexXmppSignalingConnectionStopTimers(&s->connection);
  JexXmppSignalingStackStop(&s->stack);
  DropMemberships_(s);
  StopSessions_(s);
}

// The entries of the generic part are matched by position, so one added or moved shifts all that
// follow. The address of this table also serves as the mark by which JexXmppServiceFromInterface
// knows its own services.
const JexXmppServiceOps kServiceTable = {
    .generic =
        {
            nullptr,  // 0: typed without a result here; JexXmppServiceGetRoomService
            [](JexUserService* s) { return &Of_(s)->connectionHead.head; },
            [](JexUserService* s) { return &Of_(s)->contactsHead.head; },
            [](JexUserService* s) { return &Of_(s)->searchHead.head; },
            nullptr,
            nullptr,
            // 6: untyped in the generic table; read back through
            // JexXmppServiceOpsGetCreateSession (the cast passes the generic
            // function type, so the round trip is exact).
            reinterpret_cast<JexUserServiceUnused>(
                reinterpret_cast<void (*)(void)>(&JexXmppServiceCreateSession)),
            // 7: the SCIP session of the generic table; a Jingle session is no
            // SCIP session, so the Jingle sessions are made through slot 6 only.
            [](JexUserService*, const JexString*) -> JexScipSession* { return nullptr; },
            // 8, 11, 12: conference control towards a peer, untyped like 6
            // (JexXmppServiceOpsGetCreateCmcpMember and its neighbours).
            reinterpret_cast<JexUserServiceUnused>(
                reinterpret_cast<void (*)(void)>(&JexXmppServiceCreateCmcpMember)),
            &CreateMembership_,
            &OpenMembership_,
            reinterpret_cast<JexUserServiceUnused>(
                reinterpret_cast<void (*)(void)>(&JexXmppServiceCreateCmcpSubscriber)),
            reinterpret_cast<JexUserServiceUnused>(
                reinterpret_cast<void (*)(void)>(&JexXmppServiceCreateCmcpConference)),
            [](JexUserService* service, JexUserServiceListenerPtr* listener) {
              JexXmppService* s = Of_(service);
              JexCriticalSectionEnter(&s->callbacksLock);
              s->serviceListener = listener;
              WaitForCalls_(s);
              JexCriticalSectionLeave(&s->callbacksLock);
            },
            [](JexUserService* service, JexUserCallListenerPtr* listener) {
              JexXmppService* s = Of_(service);
              JexCriticalSectionEnter(&s->callbacksLock);
              s->callListener = listener;
              WaitForCalls_(s);
              JexCriticalSectionLeave(&s->callbacksLock);
            },
            [](JexUserService* service, JexUserRoomListenerPtr* listener) {
              JexXmppService* s = Of_(service);
              JexCriticalSectionEnter(&s->callbacksLock);
              s->roomListener = listener;
              WaitForCalls_(s);
              JexCriticalSectionLeave(&s->callbacksLock);
            },
        },
    .SetCmcpJoinListener = &JexXmppServiceSetCmcpJoinListener,
    .SetRoomServiceListener =
        [](JexUserService* service, JexXmppRoomServiceListener* listener) {
          // This listener is kept by the room service and not by this object, so the callbacks
          // lock and the wait for running calls play no part here.
          JexXmppRoomServiceSetListener(&Of_(service)->roomService, listener);
        },
    .SetCmcpSubscribeListener = &JexXmppServiceSetCmcpSubscribeListener,
    .SetCmcpCreateListener = &JexXmppServiceSetCmcpCreateListener,
    .SetProperties =
        [](JexUserService* service, const JexString* properties) {
          JexXmppService* s = Of_(service);
          JexCriticalSectionEnter(&s->lock);
          const bool ok = properties != nullptr &&
                          JexStringAssign(&s->properties, properties) != nullptr;
          JexCriticalSectionLeave(&s->lock);
          return ok;
        },
    .SetHelloReceived =
        [](JexUserService* service, JexXmppServiceHelloCallback callback, void* context) {
          JexXmppService* s = Of_(service);
          JexCriticalSectionEnter(&s->callbacksLock);
          // Function and context are replaced in one hold of the lock and are read in one hold
          // too, so a call cannot pair the old function with the new context.
          s->helloReceived = callback;
          s->helloContext = context;
          WaitForCalls_(s);
          JexCriticalSectionLeave(&s->callbacksLock);
        },
    .SetReserved =
        [](JexUserService* service, void* value) {
          JexXmppService* s = Of_(service);
          JexCriticalSectionEnter(&s->callbacksLock);
          // Nothing is ever called through this value here, so unlike the other setters this one
          // has no calls to wait for.
          s->reserved = value;
          JexCriticalSectionLeave(&s->callbacksLock);
        },
    .Reserved = [](JexUserService*) { return false; },
    .AddListener =
        [](JexUserService* service, JexXmppServiceListenerCallback callback, void* context) {
          JexXmppService* s = Of_(service);
          if (callback == nullptr) return false;
          JexCriticalSectionEnter(&s->lock);
          for (JexVoidPtr* it = s->listeners.begin; it != s->listeners.end; ++it) {
            JexXmppServiceListenerEntry* e = static_cast<JexXmppServiceListenerEntry*>(*it);
            // The same function with the same context is kept once. Adding it again gives true but
            // does not tell it the known items a second time.
            if (e->callback == callback && e->context == context) {
              JexCriticalSectionLeave(&s->lock);
              return true;
            }
          }
          JexXmppServiceListenerEntry* e = (JexXmppServiceListenerEntry*)JexAllocatorAllocate(
              s->allocator, sizeof(JexXmppServiceListenerEntry));
          JexVoidPtr value = e;
          // The entry joins the list before its fields are filled in. That is in order because the
          // lock is held until they are, and Notify_ copies the list under the same lock.
          if (e == nullptr || !JexVectorVoidPtrPushBack(&s->listeners, &value)) {
            JexCriticalSectionLeave(&s->lock);
            if (e != nullptr) JexAllocatorDeallocate(s->allocator, e, sizeof *e);
            return false;
          }
          e->callback = callback;
          e->context = context;
          // A late listener hears what is already known.
          JexVector<JexVoidPtr> items;
          JexVectorVoidPtrConstructDefault(&items, s->allocator);
          bool copied = true;
          for (JexVoidPtr* it = s->items.begin; copied && it != s->items.end; ++it) {
            JexXmppServiceItem* from = static_cast<JexXmppServiceItem*>(*it);
            // The listener is called without the lock, so it gets copies of the items and not the
            // listed ones, which an answer could rewrite meanwhile. If memory runs out, the
            // copying stops and the listener hears of the items copied so far.
            JexXmppServiceItem* copy = NewItem_(s, JexStringGetCStr(&from->jid));
            JexVoidPtr v = copy;
            copied = copy != nullptr && JexVectorVoidPtrPushBack(&items, &v);
            if (!copied && copy != nullptr) FreeItem_(copy);
            if (copied) {
              copy->identities = from->identities;
              copy->extensions = from->extensions;
            }
          }
          // Read in the same hold as the items, so that the list and the state told to the
          // listener belong together.
          const bool finished = s->discoFinished;
          JexCriticalSectionLeave(&s->lock);
          // With two known items and discovery over, the listener is called once with both and
          // inProgress false. With no items and discovery still running it is not called now, as
          // Notify_ will reach it in time.
          if (items.begin != items.end || finished)
            callback(service, items.begin != items.end ? &items : nullptr, 0, !finished, context);
          // The copies end with the call. A listener that wants to keep a JID has to copy it.
          for (JexVoidPtr* it = items.begin; it != items.end; ++it)
            FreeItem_(static_cast<JexXmppServiceItem*>(*it));
          JexVectorVoidPtrDestruct(&items);
          return true;
        },
    .RemoveListener =
        [](JexUserService* service, JexXmppServiceListenerCallback callback, void* context) {
          JexXmppService* s = Of_(service);
          JexCriticalSectionEnter(&s->lock);
          for (JexVoidPtr* it = s->listeners.begin; it != s->listeners.end; ++it) {
            JexXmppServiceListenerEntry* e = static_cast<JexXmppServiceListenerEntry*>(*it);
            if (e->callback == callback && e->context == context) {
              // The search stops at the match: erasing makes the iterator useless, and AddListener
              // lets in no second entry for the same function and context.
              JexVectorVoidPtrErase(&s->listeners, it);
              JexAllocatorDeallocate(s->allocator, e, sizeof *e);
              break;
            }
          }
          JexCriticalSectionLeave(&s->lock);
        },
    .GetItemsWithIdentity =
        [](JexUserService* service, int32_t identity, JexVector<JexString>* out) {
          JexXmppService* s = Of_(service);
          // The range keeps the shift below within 32 bits. Matches are added to what the caller's
          // list already holds, in item order, so chat services come early; on false the list may
          // hold part of them.
          if (identity < 0 || identity > 31 || out == nullptr) return false;
          bool ok = true;
          JexCriticalSectionEnter(&s->lock);
          for (JexVoidPtr* it = s->items.begin; ok && it != s->items.end; ++it) {
            const JexXmppServiceItem* item = static_cast<const JexXmppServiceItem*>(*it);
            if ((item->identities & (1u << identity)) != 0)
              ok = JexVectorStringPushBack(out, &item->jid);
          }
          JexCriticalSectionLeave(&s->lock);
          return ok;
        },
    .GetSearchServicesByType =
        [](JexUserService* service, int32_t type, JexVector<JexString>* out) {
          return JexXmppServiceGetSearchServicesByType(Of_(service), type, out);
        },
    .AddChatServiceName =
        [](JexUserService* service, const char* name) {
          JexXmppService* s = Of_(service);
          if (name == nullptr || name[0] == '\0') return false;
          JexCriticalSectionEnter(&s->lock);
          // The name is only noted. It is asked for its info at the next sign-in, by
          // JexXmppServiceConnected, so it should be added before Start. FileSearchService_ looks
          // at the list as well and puts these names first.
          const bool ok = JexVectorStringAddCStr(&s->chatServiceNames, name, true);
          JexCriticalSectionLeave(&s->lock);
          return ok;
        },
    .Start =
        [](JexUserService* service) {
          return JexXmppSignalingConnectionConnect(&Of_(service)->connection) == 0;
        },
    .Stop = [](JexUserService* service) { StopService_(Of_(service)); },
};

// ---- Direct messages

void SendReceipt_(JexXmppService* s, const JexString* to, const JexString* id) {
  JexSharedPtr message, received, item;
  if (JexXmppMessageConstructDefault(&message, s->allocator) == nullptr) return;
  // Objects are built from the outside in, and each level destroys what it has built whatever the
  // inner levels came to. A failure anywhere ends in one warning; the message that asked for the
  // receipt has been delivered by then.
  bool ok = JexXmppMessageSetTo(&message, to) != nullptr &&
            JexXmppMessageReceiptsReceivedConstructDefault(&received, s->allocator) != nullptr;
  if (ok) {
    ok = JexXmppMessageReceiptsReceivedSetId(&received, id) != nullptr &&
         JexXmppMessageItemConstructReceived(&item, &received, s->allocator) != nullptr;
    if (ok) {
      JexVector<JexSharedPtr> items;
      JexXmppMessageItemVectorConstructN(&items, 0, nullptr, s->allocator);
      ok = JexXmppMessageItemVectorPushBack(&items, &item) &&
           JexXmppMessageSetItems(&message, &items) != nullptr &&
           JexXmppSignalingConnectionSendMessage(&s->connection, &message);
      JexXmppMessageItemVectorDestruct(&items);
      JexXmppMessageItemDestruct(&item);
    }
    JexXmppMessageReceiptsReceivedDestruct(&received);
  }
  JexXmppMessageDestruct(&message);
  if (!ok)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Receipt to %s not sent", JexStringGetCStr(to));
}

const JexString* TextOf_(const JexSharedPtr* textLang) {
  // The text is part of the message and is not copied, so it may be read only while the message
  // lives. Null means that the element or its content is absent.
  const JexXmppTextLangElement* e = (const JexXmppTextLangElement*)textLang->object;
  const JexXmppTextLangContent* c =
      e != nullptr ? (const JexXmppTextLangContent*)e->content.object : nullptr;
  return c != nullptr ? &c->text : nullptr;
}

bool IsRoomMessage_(const JexXmppMessageAttrs* at, const JexXmppMessageElement* e, bool* invitation) {
  *invitation = false;
  // Decides the route of a client's message. A groupchat type, a subtype or one of the room's own
  // elements sends it to a membership.
  bool room = (at->presence & JEX_XMPPMESSAGEATTRIBUTES_TYPE) != 0 &&
              at->type == JEX_XMPPMESSAGEATTRSTYPE_Groupchat;
  room = room || (at->presence & JEX_XMPPMESSAGEATTRIBUTES_SUBTYPE) != 0;
  // The loop does not stop once the message is known to belong to a room, because a later item may
  // still mark it as an invitation, which the caller treats differently for unknown rooms.
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppMessageItemRecord* r = (const JexXmppMessageItemRecord*)it->object;
    if (r == nullptr) continue;
    // A mediated invitation comes from the room in a muc#user element.
    if (r->kind == JEX_XMPPMESSAGEITEM_MUCUSER) *invitation = true;
    if (r->kind == JEX_XMPPMESSAGEITEM_MUCADMINQUERY ||
        r->kind == JEX_XMPPMESSAGEITEM_MUCOWNERQUERY)
      room = true;
  }
  return room || *invitation;
}

// ---- Direct invitations (jabber:x:conference)
//
// A direct invitation comes from the inviter rather than from the room, so
// it is the sender that is checked: only a contact on the user's roster,
// writing from a full JID (one of its clients), may invite, so that a
// stranger can neither offer rooms nor make memberships. The room named
// must be a bare JID with a node; a room not known yet makes a membership
// only while the room map holds fewer than JEX_XMPPSERVICE_MAX_INVITED, as
// for an invitation the room passes on. The invitation's password is not
// kept: it is never logged either.

// The direct invitation a message carries, or null.
const JexXmppConferenceElementAttrs* DirectInvitationOf_(const JexXmppMessageElement* e) {
  // Only the first conference element counts. If that one has no attributes the result is null,
  // even if another follows.
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppMessageItemRecord* r = (const JexXmppMessageItemRecord*)it->object;
    if (r == nullptr || r->kind != JEX_XMPPMESSAGEITEM_CONFERENCE) continue;
    const JexXmppConferenceElementElement* x =
        (const JexXmppConferenceElementElement*)r->conference.object;
    return x != nullptr ? (const JexXmppConferenceElementAttrs*)x->attributes.object : nullptr;
  }
  return nullptr;
}

// Whether the sender may invite: a contact writing from a full JID.
bool MayInviteDirectly_(JexXmppService* s, const JexString* from) {
  JexString bare, resource;
  JexStringConstructDefault(&bare, s->allocator);
  JexStringConstructDefault(&resource, s->allocator);
  bool may = JexXmppJidSplit(from, &bare, nullptr, nullptr, &resource) &&
             JexStringGetLength(&resource) > 0;
  JexContact contact;
  if (may) {
    // The look-up fills in a contact that has to be destructed, but only when it found one. The
    // contact is not used further; that it exists is the answer.
    may = JexXmppServiceFindContact(s, &bare, &contact) != nullptr;
    if (may) JexContactDestruct(&contact);
  }
  JexStringDestruct(&resource);
  JexStringDestruct(&bare);
  return may;
}

void ProcessDirectInvitation_(JexXmppService* s, const JexString* from,
                              const JexXmppConferenceElementAttrs* x) {
  // The sender is checked before the address of the room is even looked at, so a stranger's
  // message costs no more than a warning.
  if (!MayInviteDirectly_(s, from)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Direct invitation from %s dropped: not a contact's client",
                    JexStringGetCStr(from));
    return;
  }
  JexString room, node, resource;
  JexStringConstructDefault(&room, s->allocator);
  JexStringConstructDefault(&node, s->allocator);
  JexStringConstructDefault(&resource, s->allocator);
  const bool named = JexXmppJidSplit(&x->jid, &room, &node, nullptr, &resource) &&
                     JexStringGetLength(&node) > 0 && JexStringGetLength(&resource) == 0;
  JexRoomMembershipHandle* m = named ? JexXmppServiceFindMembership(s, &room) : nullptr;
  if (!named) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Direct invitation from %s dropped: it names no room", JexStringGetCStr(from));
  } else if (m == nullptr) {
    // The lock is held only to read the size, since making the membership takes it again to enter
    // the room. The limit counts all memberships in the map, those the user has joined included.
    JexCriticalSectionEnter(&s->membershipLock);
    const bool roomLeft = s->memberships.size < JEX_XMPPSERVICE_MAX_INVITED;
    JexCriticalSectionLeave(&s->membershipLock);
    if (roomLeft)
      m = JexXmppMembershipCreateByJid(s, &room);
    else
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Invitation from %s dropped: too many pending",
                      JexStringGetCStr(from));
  }
  if (m != nullptr) {
    JexString none;
    JexStringConstructDefault(&none, s->allocator);
    // An absent reason is passed on as an empty string, so the membership gets a valid pointer in
    // both cases.
    const JexString* reason =
        (x->presence & JEX_XMPPCONFERENCEELEMENTATTRIBUTES_REASON) != 0 ? &x->reason : &none;
    // The membership decides whether the invitation is news; only then does the listener hear of
    // it, with 0 for not mediated.
    if (JexXmppMembershipProcessDirectInvitation(m, from, reason))
      JexXmppServiceReportInvitation(s, m, 0);
    JexStringDestruct(&none);
    // Whether found or newly made, the membership came with a reference, and this gives it back.
    JexXmppMembershipRelease(m);
  }
  JexStringDestruct(&resource);
  JexStringDestruct(&node);
  JexStringDestruct(&room);
}

// ---- Iq requests

void SetError_(JexXmppService* s, JexSharedPtr* reply, uint32_t condition,
               JexXmppStanzaErrorAttrsType type) {
  // Turns the prepared reply into an error. If that fails the reply goes out as it was, and only
  // the log tells of it.
  if (!JexXmppIqSetError(reply, condition, type, s->allocator))
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Error answer not built");
}

bool AddDiscoFeature_(JexVector<JexSharedPtr>* features, const char* var, JexAllocator* a) {
  JexSharedPtr f;
  if (JexXmppDiscoInfoFeatureConstructDefault(&f, a) == nullptr) return false;
  // The local feature is destructed on both ways out; after a successful push the list holds it.
  const bool ok = JexXmppDiscoInfoFeatureSetVarCStr(&f, var) != nullptr &&
                  JexXmppDiscoInfoFeatureVectorPushBack(features, &f);
  JexXmppDiscoInfoFeatureDestruct(&f);
  return ok;
}

bool AddDiscoIdentity_(JexVector<JexSharedPtr>* identities, const char* category, const char* type,
                       const JexString* name, JexAllocator* a) {
  JexSharedPtr id;
  if (JexXmppDiscoInfoIdentityConstructDefault(&id, a) == nullptr) return false;
  bool ok = JexXmppDiscoInfoIdentitySetCategoryCStr(&id, category) != nullptr &&
            JexXmppDiscoInfoIdentitySetTypeCStr(&id, type) != nullptr;
  // An empty service name is left out, so the identity goes without a name attribute instead of
  // with an empty one.
  if (ok && !JexStringIsEmpty(name)) ok = JexXmppDiscoInfoIdentitySetName(&id, name) != nullptr;
  ok = ok && JexXmppDiscoInfoIdentityVectorPushBack(identities, &id);
  JexXmppDiscoInfoIdentityDestruct(&id);
  return ok;
}

// The service's own disco#info answer; false for a type that has none.
bool FillDiscoInfo_(JexXmppService* s, JexSharedPtr* reply) {
  // Each feature list ends with a null pointer, at which the loop that adds the features stops. A
  // list without it would be read past its end.
  static const char* const kClient[] = {
      "http://jabber.org/protocol/disco#info", "vcard-temp", "urn:xmpp:jingle:apps:rtp:audio",
      "urn:xmpp:jingle:apps:rtp:video", "http://jabber.org/protocol/muc", "urn:xmpp:ping",
      JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd", "urn:xmpp:receipts",
      "http://jabber.org/protocol/chatstates", JEX_XSD_NAMESPACE_BASE "/ns/JexXmppMessageCursor.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd", nullptr};
  static const char* const kSvcs[] = {
      "http://jabber.org/protocol/disco#info", "urn:xmpp:jingle:apps:rtp:audio",
      "urn:xmpp:jingle:apps:rtp:video", "urn:xmpp:ping", JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppUpdateDisco.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppComponentMessage.xsd", nullptr};
  static const char* const kAdmin[] = {
      "http://jabber.org/protocol/disco#info", "http://jabber.org/protocol/disco#items",
      "urn:xmpp:ping", JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppUpdateDisco.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppComponentMessage.xsd", nullptr};
  // The conference service tells its clients what the room service
  // serves: history, receipts, chat states and message cursors.
  // It serves the room directory's searches, basic and advanced, and
  // speaks conference control and the companions' greetings.
  static const char* const kMuc[] = {
      "http://jabber.org/protocol/disco#info", "http://jabber.org/protocol/muc",
      "http://jabber.org/protocol/muc#unique", "urn:xmpp:ping", "urn:xmpp:receipts",
      "http://jabber.org/protocol/chatstates", "jabber:iq:search",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppAdvancedSearch.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexCmcp.xsd", JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppUpdateDisco.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppComponentMessage.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppMucHistory.xsd",
      JEX_XSD_NAMESPACE_BASE "/ns/JexXmppMessageCursor.xsd", nullptr};
  static const char* const kGeneric[] = {"http://jabber.org/protocol/disco#info",
                                         "http://jabber.org/protocol/disco#items", "urn:xmpp:ping",
                                         nullptr};
  const char* const* features = nullptr;
  const char* category = "component";
  const char* type = "generic";
  // Set for the two component types that present themselves twice: as component/generic and again
  // under the "zelka" category, by which ReadIdentity_ on another service recognises them.
  const char* second = nullptr;
  switch (s->type) {
    case JEX_XMPPSERVICETYPE_Client:
      features = kClient;
      category = "client";
      type = "pc";
      break;
    case JEX_XMPPSERVICETYPE_Svcs:
      features = kSvcs;
      second = "svcs";
      break;
    case JEX_XMPPSERVICETYPE_Admin:
      features = kAdmin;
      second = "admin";
      break;
    case JEX_XMPPSERVICETYPE_Component:
      features = kGeneric;
      break;
    case JEX_XMPPSERVICETYPE_Muc:
      features = kMuc;
      category = "conference";
      type = "text";
      break;
    default:
      // An unknown type returns before anything is built, so there is nothing to free. The caller
      // then answers that the service is unavailable.
      return false;
  }
  JexAllocator* a = s->allocator;
  JexVector<JexSharedPtr> identities, list;
  JexXmppDiscoInfoIdentityVectorConstructN(&identities, 0, nullptr, a);
  JexXmppDiscoInfoFeatureVectorConstructN(&list, 0, nullptr, a);
  bool ok = AddDiscoIdentity_(&identities, category, type, &s->name, a);
  if (ok && second != nullptr) ok = AddDiscoIdentity_(&identities, "zelka", second, &s->name, a);
  // The chat service also names itself a multimedia conference service, a
  // component, a room and message directory and the service's own room
  // service: clients look for the room service among these.
  if (s->type == JEX_XMPPSERVICETYPE_Muc) {
    // Together with conference/text from above, the chat service sends six identities. On the
    // receiving side they set the bits for text conference, chat service, room directory and
    // message directory; component/generic sets none.
    static const char* const kMucIdentities[][2] = {{"conference", "multimedia"},
                                                    {"component", "generic"},
                                                    {"directory", "chatroom"},
                                                    {"directory", "message"},
                                                    {"zelka", "muc"}};
    for (const auto& identity : kMucIdentities)
      if (ok) ok = AddDiscoIdentity_(&identities, identity[0], identity[1], &s->name, a);
  }
  for (const char* const* f = features; ok && *f != nullptr; ++f) ok = AddDiscoFeature_(&list, *f, a);
  JexSharedPtr query, content, payload;
  // The query, its content and the payload are nested like the receipt's parts, and each is
  // destructed by the level that built it. The reply is changed only by the last step, so on an
  // earlier failure it is untouched and can still be made an error.
  if (ok && JexXmppDiscoQueryConstructDefault(&query, a) != nullptr) {
    ok = JexXmppDiscoInfoContentConstruct(&content, &identities, &list, a) != nullptr;
    if (ok) {
      ok = JexXmppDiscoInfoQuerySetContent(&query, &content) != nullptr &&
           JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query, a) != nullptr;
      if (ok) {
        ok = JexXmppIqSetPayload(reply, &payload) != nullptr;
        JexXmppIqPayloadDestruct(&payload);
      }
      JexSharedPtrDestruct(&content);
    }
    JexSharedPtrDestruct(&query);
  } else {
    ok = false;
  }
  JexXmppDiscoInfoFeatureVectorDestruct(&list);
  JexXmppDiscoInfoIdentityVectorDestruct(&identities);
  return ok;
}

void ToMembership_(JexXmppService* s, const JexXmppIqAttrs* at, JexSharedPtr* reply,
                   const JexSharedPtr* request) {
  // A component hosts rooms and is a member of none, so it has no membership to give the notice
  // to.
  if (s->connection.component) {
    SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED,
              JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
    return;
  }
  if ((at->presence & JEX_XMPPIQATTRIBUTES_FROM) == 0) {
    SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
    return;
  }
  JexString room;
  JexStringConstructDefault(&room, s->allocator);
  // The notice comes from the room or one of its occupants; the map is keyed by the bare room JID,
  // so the resource is cut off first. A sender that is no proper JID is treated like an unknown
  // room.
  JexRoomMembershipHandle* m = JexStringAssign(&room, &at->from) != nullptr && JexXmppJidToBare(&room)
                                   ? JexXmppServiceFindMembership(s, &room)
                                   : nullptr;
  JexStringDestruct(&room);
  if (m == nullptr) {
    // Media notices are taken only for rooms the user is a member of.
    SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
    return;
  }
  // The reply is left alone on this path, so the room gets an empty result.
  JexXmppMembershipProcessMediaNotice(m, request);
  JexXmppMembershipRelease(m);
}

}  // namespace

extern "C" {

// ---- Lifetime

namespace {

void Destroy_(JexRefCount* ref) {
  // Runs when the last reference is released. The cast needs the reference count to be the first
  // member of the service.
  JexXmppService* s = reinterpret_cast<JexXmppService*>(ref);
  JexAllocator* a = s->allocator;
  StopService_(s);
  // The stack is stopped: no answer arrives any more, and what the search
  // management ends from here on must not touch the service.
  s->destroying = true;
  JexXmppServiceDestructCmcp(s);
  JexXmppComponentManagement2Destruct(&s->components);
  JexTimerDestruct(&s->discoAskTimer);
  JexTimerDestruct(&s->discoRetryTimer);
  JexTimerDestruct(&s->discoTimer);
  // The entries may go only now that the timer that walks them has been destructed.
  ClearAsked_(s);
  JexVectorVoidPtrDestruct(&s->discoAsked);
  JexVectorStringDestruct(&s->discoRetry);
  JexJingleSessionMapDestruct(&s->sessions);
  JexUnorderedMapStringDestruct(&s->memberships);
  JexXmppCallGateDestruct(&s->calls);
  JexCriticalSectionDestruct(&s->callbacksLock);
  JexCriticalSectionDestruct(&s->membershipLock);
  JexVectorStringDestruct(&s->updateTold);
  JexVectorStringDestruct(&s->chatServiceNames);
  for (JexVoidPtr* it = s->listeners.begin; it != s->listeners.end; ++it)
    JexAllocatorDeallocate(a, *it, sizeof(JexXmppServiceListenerEntry));
  JexVectorVoidPtrDestruct(&s->listeners);
  for (int i = 2; i >= 0; --i) JexVectorStringDestruct(&s->searchServices[i]);
  for (JexVoidPtr* it = s->items.begin; it != s->items.end; ++it)
    FreeItem_(static_cast<JexXmppServiceItem*>(*it));
  JexVectorVoidPtrDestruct(&s->items);
  JexCriticalSectionDestruct(&s->lock);
  JexStringDestruct(&s->properties);
  JexStringDestruct(&s->name);
  // Search-fields requests still open end here, when the service lock and the lists are already
  // gone. FieldsAnswered_ sees the destroying flag and does no more than free its context.
  JexXmppSearchManagementDestruct(&s->search);
  JexXmppRoomServiceDestruct(&s->roomService);
  JexXmppContactManagementDestruct(&s->contacts);
  // The connection goes after the managers that were built on it, and the stack after the
  // connection, in the reverse of the order in JexXmppServiceCreate.
  JexXmppSignalingConnectionDestruct(&s->connection);
  JexXmppSignalingStackDestruct(&s->stack);
  JexAllocatorDeallocate(a, s, sizeof *s);
}

const JexXmppSignalingConnectionOwnerOps kOwnerOps = {
    .connected = &JexXmppServiceConnected,
    .presenceReceived = &JexXmppServicePresenceReceived,
    .messageReceived = &JexXmppServiceMessageReceived,
    .iqRequest = &JexXmppServiceIqRequestReceived};

}  // namespace

JexXmppService* JexXmppServiceCreate(const JexXmppServiceServer* server,
                                     const JexTransportAddress* localAddress,
                                     const JexLoginCredentials* credentials,
                                     const JexVector<JexTransportAddress>* listenerAddresses,
                                     const char* name, int32_t serviceType,
                                     JexTimerManager* timerManager, JexAllocator* allocator) {
  if (server == nullptr || server->address == nullptr || credentials == nullptr ||
      timerManager == nullptr || allocator == nullptr)
    return nullptr;
  JexXmppService* s = (JexXmppService*)JexAllocatorAllocate(allocator, sizeof(JexXmppService));
  if (s == nullptr) return nullptr;
  // The zeroed memory is relied on: listeners and callbacks start as null, the counters at 0 and
  // the flags as false without being set one by one.
  memset(s, 0, sizeof *s);
  JexRefCountConstruct(&s->ref, &Destroy_);
  s->iface.refCount = &s->ref;
  s->iface.table = &kServiceTable.generic;
  s->ownerOps = &kOwnerOps;
  s->timerManager = timerManager;
  s->allocator = allocator;
  JexRemoteEntity* remote = nullptr;
  const char* domain = server->domain != nullptr ? server->domain : "";
  if (JexXmppSignalingStackConstruct(&s->stack, timerManager, allocator) == nullptr) goto noStack;
  // A non-empty list of listener addresses wins over the single local address. With neither, the
  // stack starts without a listener of its own, which is enough when the service only connects
  // outward.
  if (listenerAddresses != nullptr && listenerAddresses->begin != listenerAddresses->end) {
    for (const JexTransportAddress* a = listenerAddresses->begin; a != listenerAddresses->end; ++a)
      if (!JexXmppSignalingStackAddListener(&s->stack, "xmpp", a->plugIn, a)) goto noListener;
  } else if (localAddress != nullptr) {
    if (!JexXmppSignalingStackAddListener(&s->stack, "xmpp", localAddress->plugIn, localAddress))
      goto noListener;
  }
  if (!JexXmppSignalingStackStart(&s->stack)) goto noListener;
  remote = JexXmppSignalingStackGetRemote(&s->stack, server->address->plugIn, server->address);
  if (remote == nullptr) goto noListener;
  if (JexXmppSignalingConnectionConstruct(&s->connection, &kOwnerOps, s, remote, server->framing,
                                          domain, credentials, timerManager,
                                          allocator) == nullptr) {
    JexRemoteEntityRelease(remote);
    goto noListener;
  }
  // The reference from the stack was needed only to build the connection and is given back whether
  // or not that worked.
  JexRemoteEntityRelease(remote);
  s->connectionEvents.head.ops = &kConnectionEvents;
  s->connectionEvents.service = s;
  JexXmppSignalingConnectionSetListener(&s->connection, &s->connectionEvents.head);
  if (JexXmppContactManagementConstruct(&s->contacts, &s->connection, allocator) == nullptr)
    goto noContacts;
  s->contactEvents.head.ops = &kContactEvents;
  s->contactEvents.service = s;
  s->contacts.ops->setListener(&s->contacts, &s->contactEvents.head);
  if (JexXmppSearchManagementConstruct(&s->search, &kSearchOwner, s, &s->connection, allocator) ==
      nullptr)
    goto noSearch;
  if (JexXmppRoomServiceConstruct(&s->roomService, &s->connection, allocator) == nullptr)
    goto noRoomService;
  // A null name becomes an empty one. FillDiscoInfo_ then leaves the name out of the identities.
  if (JexStringConstructCStr(&s->name, name != nullptr ? name : "", allocator) == nullptr)
    goto noName;
  s->type = serviceType;
  JexStringConstructDefault(&s->properties, allocator);
  // From here on the failure labels must match the order of construction exactly. The vectors
  // built below cannot fail and share one label, noMembershipLock, which destructs them all.
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) goto noLock;
  JexVectorVoidPtrConstructDefault(&s->items, allocator);
  for (int i = 0; i < 3; ++i) JexVectorStringConstructDefault(&s->searchServices[i], allocator);
  JexVectorVoidPtrConstructDefault(&s->listeners, allocator);
  JexVectorStringConstructDefault(&s->chatServiceNames, allocator);
  JexVectorStringConstructDefault(&s->updateTold, allocator);
  JexVectorStringConstructDefault(&s->discoRetry, allocator);
  JexVectorVoidPtrConstructDefault(&s->discoAsked, allocator);
  if (JexCriticalSectionConstruct(&s->membershipLock) == nullptr) goto noMembershipLock;
  if (JexCriticalSectionConstruct(&s->callbacksLock) == nullptr) goto noCallbacksLock;
  if (JexXmppCallGateConstruct(&s->calls) == nullptr) goto noCallsDone;
  if (JexUnorderedMapStringConstruct(&s->memberships, &JexStringHash, kBuckets, allocator,
                                     allocator) == nullptr)
    goto noMap;
  if (JexJingleSessionMapConstruct(&s->sessions, allocator) == nullptr) goto noSessions;
  if (JexTimerConstruct(&s->discoTimer, &OnDiscoTimer_, s, timerManager) == nullptr) goto noTimer;
  if (JexTimerConstruct(&s->discoRetryTimer, &OnDiscoRetryTimer_, s, timerManager) == nullptr)
    goto noRetryTimer;
  if (JexTimerConstruct(&s->discoAskTimer, &OnDiscoAskTimer_, s, timerManager) == nullptr)
    goto noAskTimer;
  if (JexXmppComponentManagement2Construct(&s->components, &s->connection, timerManager,
                                           allocator) == nullptr)
    goto noComponents;
  if (!JexXmppServiceConstructCmcp(s)) goto noCmcp;
  s->discoPeriod = JEX_XMPPSERVICE_DISCOVERY_PERIOD;
  // The three heads use the service's own reference count, so holding the connection, contacts or
  // search interface keeps the entire service alive.
  s->connectionHead.head = {&s->ref, &kConnectionTable};
  s->connectionHead.service = s;
  s->contactsHead.head = {&s->ref, &kContactsTable};
  s->contactsHead.service = s;
  s->searchHead.head = {&s->ref, &kSearchTable};
  s->searchHead.service = s;
  // A chat service named in the environment is listed before discovery starts. It is the first
  // item, and configuredChatService records that the front is taken. It has no identity bits until
  // it answers, which JexXmppServiceGetChatService allows for.
  if (const char* muc = getenv(JEX_XMPP_MUCSERVICE); muc != nullptr && muc[0] != '\0') {
    JexXmppServiceItem* item = NewItem_(s, muc);
    JexVoidPtr value = item;
    if (item != nullptr && JexVectorVoidPtrPushBack(&s->items, &value)) {
      s->configuredChatService = true;
    } else if (item != nullptr) {
      // Without memory for the list the service does without the configured chat service and is
      // still created.
      FreeItem_(item);
    }
  }
  return s;
// Each label is named after the step that failed and falls through into the undoing of all steps
// before it, last built first. The object is freed directly and not released, because Destroy_
// expects every member to be built.
noCmcp:
  JexXmppComponentManagement2Destruct(&s->components);
noComponents:
  JexTimerDestruct(&s->discoAskTimer);
noAskTimer:
  JexTimerDestruct(&s->discoRetryTimer);
noRetryTimer:
  JexTimerDestruct(&s->discoTimer);
noTimer:
  JexJingleSessionMapDestruct(&s->sessions);
noSessions:
  JexUnorderedMapStringDestruct(&s->memberships);
noMap:
  JexXmppCallGateDestruct(&s->calls);
noCallsDone:
  JexCriticalSectionDestruct(&s->callbacksLock);
noCallbacksLock:
  JexCriticalSectionDestruct(&s->membershipLock);
noMembershipLock:
  JexVectorVoidPtrDestruct(&s->discoAsked);
  JexVectorStringDestruct(&s->discoRetry);
  JexVectorStringDestruct(&s->updateTold);
  JexVectorStringDestruct(&s->chatServiceNames);
  JexVectorVoidPtrDestruct(&s->listeners);
  for (int i = 2; i >= 0; --i) JexVectorStringDestruct(&s->searchServices[i]);
  JexVectorVoidPtrDestruct(&s->items);
  JexCriticalSectionDestruct(&s->lock);
noLock:
  JexStringDestruct(&s->properties);
  JexStringDestruct(&s->name);
noName:
  JexXmppRoomServiceDestruct(&s->roomService);
noRoomService:
  JexXmppSearchManagementDestruct(&s->search);
noSearch:
  JexXmppContactManagementDestruct(&s->contacts);
noContacts:
  // Timers and stack are stopped before the connection is destructed, so neither can call into it.
  // The failures that jump to noListener have no connection yet and skip this.
  JexXmppSignalingConnectionStopTimers(&s->connection);
  JexXmppSignalingStackStop(&s->stack);
  JexXmppSignalingConnectionDestruct(&s->connection);
noListener:
  JexXmppSignalingStackDestruct(&s->stack);
noStack:
  JexAllocatorDeallocate(allocator, s, sizeof *s);
  return nullptr;
}

void JexXmppServiceAddReference(JexXmppService* service) { JexRefCountAddRef(&service->ref); }

void JexXmppServiceRelease(JexXmppService* service) {
  if (service != nullptr) JexRefCountRelease(&service->ref);
}

// No reference is added: the pointer is good for as long as the caller holds the service.
JexUserService* JexXmppServiceGetInterface(JexXmppService* service) { return &service->iface; }

JexXmppService* JexXmppServiceFromInterface(JexUserService* service) {
  // Another implementation of the generic interface has another table, and null is returned for
  // it. Without this test Of_ would compute an address inside a foreign object.
  if (service == nullptr || service->table != &kServiceTable.generic) return nullptr;
  return Of_(service);
}

bool JexXmppServiceSetResource(JexXmppService* service, const char* resource) {
  return JexXmppSignalingConnectionSetResource(&service->connection, resource);
}

JexXmppRoomService* JexXmppServiceGetRoomService(JexXmppService* service) {
  return &service->roomService;
}

void JexXmppServiceSetMessageEvents(JexXmppService* service,
                                    const JexXmppServiceMessageEvents* events, void* context) {
  // Only the pointer to the events is stored, so the table and whatever the context refers to must
  // stay alive until they are replaced and this function has returned.
  JexCriticalSectionEnter(&service->callbacksLock);
  service->messageEvents = events;
  service->messageContext = context;
  WaitForCalls_(service);
  JexCriticalSectionLeave(&service->callbacksLock);
}

bool JexXmppServiceGetSearchServicesByType(JexXmppService* s, int32_t type,
                                           JexVector<JexString>* out) {
  if (type < 0 || type > 2 || out == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Bad search services type.");
    return false;
  }
  JexCriticalSectionEnter(&s->lock);
  const JexVector<JexString>* v = &s->searchServices[type];
  bool ok = true;
  // Adds to the caller's list without clearing it, preferred service first. If memory runs out the
  // result is false and the list keeps what was added by then.
  for (const JexString* it = v->begin; ok && it != v->end; ++it) ok = JexVectorStringPushBack(out, it);
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

bool JexXmppServiceSendChatMessage(JexXmppService* s, const JexString* jid, int64_t id,
                                   const JexString* text) {
  if (jid == nullptr || text == nullptr) return false;
  JexAllocator* a = s->allocator;
  JexString normal;
  // The copy is made only to find out whether the address is a proper JID and is dropped at once;
  // the message goes to the address as it was given.
  if (JexXmppJidConstructCopy(&normal, jid) == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Chat message not sent: bad address %s",
                  JexStringGetCStr(jid));
    return false;
  }
  JexStringDestruct(&normal);
  // Room for the longest value: -9223372036854775808 has 20 characters, 21 with the closing zero.
  char number[24];
  snprintf(number, sizeof number, "%lld", (long long)id);
  JexSharedPtr message, textLang, body, empty, request;
  if (JexXmppMessageConstructDefault(&message, a) == nullptr) return false;
  JexVector<JexSharedPtr> items;
  JexXmppMessageItemVectorConstructN(&items, 0, nullptr, a);
  // The number becomes the message id in decimal. A receipt brings it back as text and
  // JexXmppServiceMessageReceived reads it in base 10, so the caller gets the same number with
  // ReceiptReceived.
  bool ok = JexXmppMessageSetTo(&message, jid) != nullptr &&
            JexXmppMessageSetType(&message, JEX_XMPPMESSAGEATTRSTYPE_Chat) != nullptr &&
            JexXmppMessageSetIdCStr(&message, number) != nullptr &&
            JexXmppTextLangConstruct(&textLang, text, a) != nullptr;
  if (ok) {
    ok = JexXmppMessageItemConstructBody(&body, &textLang, a) != nullptr;
    if (ok) {
      ok = JexXmppMessageItemVectorPushBack(&items, &body);
      JexXmppMessageItemDestruct(&body);
    }
    JexXmppTextLangDestruct(&textLang);
  }
  if (ok && JexXmppEmptyConstruct(&empty, a) != nullptr) {
    // The empty request element asks the receiver for a receipt; without it, none would be owed
    // for the message.
    ok = JexXmppMessageItemConstructRequest(&request, &empty, a) != nullptr;
    if (ok) {
      ok = JexXmppMessageItemVectorPushBack(&items, &request);
      JexXmppMessageItemDestruct(&request);
    }
    JexXmppEmptyDestruct(&empty);
  }
  // Nothing is sent unless all parts were built. True means that the connection took the message;
  // that it arrived is told only by the receipt.
  ok = ok && JexXmppMessageSetItems(&message, &items) != nullptr &&
       JexXmppSignalingConnectionSendMessage(&s->connection, &message);
  JexXmppMessageItemVectorDestruct(&items);
  JexXmppMessageDestruct(&message);
  return ok;
}

// ---- For the sub-objects

JexXmppSignalingConnection* JexXmppServiceGetConnection(JexXmppService* s) { return &s->connection; }

JexRoomMembershipHandle* JexXmppServiceFindMembership(JexXmppService* s, const JexString* roomJid) {
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&s->memberships, roomJid);
  JexRoomMembershipHandle* m = n != JexUnorderedMapStringEnd(&s->memberships)
                                   ? static_cast<JexRoomMembershipHandle*>(n->value)
                                   : nullptr;
  // The reference is added while the map is locked, so that the membership cannot be taken out and
  // freed between the look-up and its use. The caller has to release what it gets.
  if (m != nullptr) JexXmppMembershipAddReference(m);
  JexCriticalSectionLeave(&s->membershipLock);
  return m;
}

bool JexXmppServiceAddMembership(JexXmppService* s, const JexString* roomJid,
                                 JexRoomMembershipHandle* membership) {
  JexVoidPtr value = membership;
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapStringInsert(&r, &s->memberships, roomJid, &value);
  // The map takes a reference only for an entry it has really gained. Adding the same membership
  // again is true but changes nothing; if another one holds the room the result is false and the
  // first stays.
  const bool added = r.node != nullptr && r.inserted;
  if (added) JexXmppMembershipAddReference(membership);
  JexCriticalSectionLeave(&s->membershipLock);
  return added || (r.node != nullptr && r.node->value == membership);
}

void JexXmppServiceRemoveMembership(JexXmppService* s, const JexString* roomJid,
                                    JexRoomMembershipHandle* membership) {
  bool removed = false;
  JexCriticalSectionEnter(&s->membershipLock);
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&s->memberships, roomJid);
  // The entry must be this very membership. One that ends late could otherwise throw out a newer
  // membership of the same room.
  if (n != JexUnorderedMapStringEnd(&s->memberships) && n->value == membership) {
    JexUnorderedMapStringEraseNode(&s->memberships, n);
    removed = true;
  }
  JexCriticalSectionLeave(&s->membershipLock);
  // Released after the lock is left, since this may be the last reference and the end of a
  // membership may look at the map.
  if (removed) JexXmppMembershipRelease(membership);
}

bool JexXmppServiceIsItem(JexXmppService* s, const JexString* jid) {
  JexCriticalSectionEnter(&s->lock);
  const bool known = FindItem_(s, jid) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return known;
}

bool JexXmppServiceItemHasExtension(JexXmppService* s, const JexString* jid, int32_t extension) {
  if (extension < 0 || extension > 31) return false;
  JexCriticalSectionEnter(&s->lock);
  const JexXmppServiceItem* item = FindItem_(s, jid);
  // An unknown JID has no extensions. The range test above keeps the shift within the 32 bits of
  // the word.
  const bool has = item != nullptr && (item->extensions & (1u << extension)) != 0;
  JexCriticalSectionLeave(&s->lock);
  return has;
}

bool JexXmppServiceGetChatService(JexXmppService* s, JexString* out) {
  JexCriticalSectionEnter(&s->lock);
  // There are three choices in turn: the first item known as a chat service, then the one named in
  // the environment even if it has not answered yet, then the user's own domain. So there is a
  // name to return even before discovery has found anything.
  const JexString* found = nullptr;
  for (JexVoidPtr* it = s->items.begin; found == nullptr && it != s->items.end; ++it) {
    const JexXmppServiceItem* item = static_cast<const JexXmppServiceItem*>(*it);
    if ((item->identities & (1u << JEX_XMPPSERVICEIDENTITY_ChatService)) != 0) found = &item->jid;
  }
  if (found == nullptr && s->configuredChatService && s->items.begin != s->items.end)
    found = &static_cast<const JexXmppServiceItem*>(*s->items.begin)->jid;
  const bool ok = JexStringAssign(out, found != nullptr ? found : &s->connection.domain) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  return ok;
}

JexContact* JexXmppServiceFindContact(JexXmppService* s, const JexString* jid, JexContact* out) {
  // Returns null when the contact is unknown, and the output is then not built. Callers destruct
  // it only after a hit.
  return s->contacts.ops->findContact(&s->contacts, jid, out);
}

void JexXmppServiceReportInvitation(JexXmppService* s, JexRoomMembershipHandle* membership,
                                    int32_t mediated) {
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  JexUserRoomListenerPtr* l = s->roomListener;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  // The listener is lent the membership: the caller releases its own reference after this call, so
  // a listener that wants to keep the room must add one.
  if (l != nullptr && (*l)->IncomingRoom != nullptr) (*l)->IncomingRoom(l, membership, mediated, 0, 0);
  EndCall_(s, &frame);
}

bool JexXmppServiceDiscoverInfo(JexXmppService* s, const char* jid) {
  if (jid == nullptr || jid[0] == '\0') return false;
  JexString bound;
  JexStringConstructDefault(&bound, s->allocator);
  // Compares the full bound JID, resource included, so another client of the same user can still
  // be asked. Before a JID is bound nothing counts as self.
  const bool self = JexXmppSignalingConnectionGetBoundJid(&s->connection, &bound) &&
                    JexStringCompareCStr(&bound, jid) == 0;
  JexStringDestruct(&bound);
  if (self) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Ignoring self discovering: %s", jid);
    return false;
  }
  // Watched before it goes: its answer may come before the send returns.
  NoteAsked_(s, jid);
  const bool sent = SendQuery_(s, jid, true);
  // No answer will come for a request that was not sent, and a wait left standing would have the
  // timer ask for it again.
  if (!sent) EndAsked_(s, jid);
  return sent;
}

bool JexXmppServiceDiscoverItems(JexXmppService* s, const char* jid) {
  if (jid == nullptr || jid[0] == '\0') return false;
  // Not watched like disco#info: if no answer comes, this request ends by its own time-out and is
  // not repeated.
  return SendQuery_(s, jid, false);
}

void JexXmppServiceDecrementDiscoCount(JexXmppService* s) {
  JexCriticalSectionEnter(&s->lock);
  // The timer sets the count to zero, so answers that come after it end up here. Going below zero
  // would make the next discovery miss its end.
  if (s->discoCount <= 0) {
    JexCriticalSectionLeave(&s->lock);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Discovery response received after timeout: %s",
                  JexStringGetCStr(&s->connection.boundJid));
    return;
  }
  // The counterpart of Counted_: each counted request has to come here exactly once. From 3 it
  // goes to 2 and nothing else happens; from 1 it goes to 0 and discovery is over.
  const bool last = --s->discoCount == 0;
  bool tell = false;
  if (last) {
    s->discoFinished = true;
    // The notice may already have gone out together with the last item, in which case only the
    // state changes here.
    tell = !s->finalSent;
    s->finalSent = true;
  }
  JexCriticalSectionLeave(&s->lock);
  if (!last) return;
  JexTimerStop(&s->discoTimer);
  if (tell) Notify_(s, nullptr, false);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "Discovery complete");
}

// ---- The owner interface

void JexXmppServiceConnected(void* owner) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  JexVector<JexString> names;
  JexVectorStringConstructDefault(&names, s->allocator);
  JexCriticalSectionEnter(&s->lock);
  // A new stream starts a new discovery. What the last one left, such as JIDs waiting for a pause,
  // requests being watched and components already told, is cleared in one hold of the lock, so
  // that old entries are not mixed with new ones.
  s->discoCount = 0;
  s->discoFinished = false;
  JexVectorStringClear(&s->updateTold);
  JexVectorStringClear(&s->discoRetry);
  s->discoRetryRound = 0;
  ClearAsked_(s);
  const bool copied = JexVectorStringAssign(&names, &s->chatServiceNames) != nullptr;
  JexCriticalSectionLeave(&s->lock);
  if (!copied)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Chat services not discovered: out of memory");
  // Names added by the caller are asked directly, because the server's item list need not contain
  // them. The list was copied, as asking takes the lock.
  for (const JexString* it = names.begin; it != names.end; ++it)
    JexXmppServiceDiscoverInfo(s, JexStringGetCStr(it));
  JexVectorStringDestruct(&names);
  JexXmppServiceDiscoverItems(s, JexStringGetCStr(&s->connection.domain));
  // Only a client that signed in under a user name has a roster to ask for.
  if (!s->connection.component && !JexStringIsEmpty(&s->connection.credentials.userName))
    JexXmppContactManagementRequestRoster(&s->contacts);
}

namespace {

// The membership of the room a stanza came from (the bare form of its
// sender), held; null when the user is in no such room.
JexRoomMembershipHandle* MembershipFrom_(JexXmppService* s, const JexString* from) {
  JexString room;
  JexStringConstructDefault(&room, s->allocator);
  JexRoomMembershipHandle* m = JexStringAssign(&room, from) != nullptr && JexXmppJidToBare(&room)
                                   ? JexXmppServiceFindMembership(s, &room)
                                   : nullptr;
  JexStringDestruct(&room);
  return m;
}

}  // namespace

void JexXmppServicePresenceReceived(void* owner, const JexSharedPtr* presence) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  const JexXmppPresenceElement* e = (const JexXmppPresenceElement*)presence->object;
  const JexXmppPresenceAttrs* at =
      e != nullptr ? (const JexXmppPresenceAttrs*)e->attributes.object : nullptr;
  // Without a sender the presence can be given neither to a room nor to a contact, so it is
  // dropped.
  if (at == nullptr || (at->presence & JEX_XMPPPRESENCEATTRIBUTES_FROM) == 0) return;
  if (s->connection.component) {
    // A component hosts rooms: what is addressed to one goes to the room service.
    if ((at->presence & JEX_XMPPPRESENCEATTRIBUTES_TO) != 0)
      JexXmppRoomServiceProcessPresence(&s->roomService, presence);
    return;
  }
  // Rooms are tried first. An occupant's presence comes from the room's address with the nickname
  // as resource, and its bare form finds the membership; only what belongs to no room is a
  // contact's presence.
  JexRoomMembershipHandle* m = MembershipFrom_(s, &at->from);
  if (m != nullptr) {
    JexXmppMembershipProcessPresence(m, presence);
    JexXmppMembershipRelease(m);
    return;
  }
  JexXmppContactManagementProcessPresence(&s->contacts, presence);
}

void JexXmppServiceMessageReceived(void* owner, const JexSharedPtr* message) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  const JexXmppMessageElement* e = (const JexXmppMessageElement*)message->object;
  const JexXmppMessageAttrs* at =
      e != nullptr ? (const JexXmppMessageAttrs*)e->attributes.object : nullptr;
  // All further routing depends on the sender, so a message that does not name one is dropped.
  if (at == nullptr || (at->presence & JEX_XMPPMESSAGEATTRIBUTES_FROM) == 0) return;
  if ((at->presence & JEX_XMPPMESSAGEATTRIBUTES_TYPE) != 0 && at->type == JEX_XMPPMESSAGEATTRSTYPE_Error) {
    // A message to a room that came back from it (its service gone, or a
    // new host that knows the user no more) is the room's to judge; any
    // other error ends here.
    if (s->connection.component) return;
    if (JexRoomMembershipHandle* m = MembershipFrom_(s, &at->from)) {
      JexXmppMembershipProcessMessage(m, message);
      JexXmppMembershipRelease(m);
    }
    return;
  }
  if (s->connection.component) {
    if ((at->presence & JEX_XMPPMESSAGEATTRIBUTES_TO) != 0)
      JexXmppRoomServiceProcessMessage(&s->roomService, message);
    return;
  }
  bool invitation = false;
  // From here on the message is for a client. Room messages and invitations leave the function in
  // this branch, so what follows handles only direct ones.
  if (IsRoomMessage_(at, e, &invitation)) {
    JexString room;
    JexStringConstructDefault(&room, s->allocator);
    JexRoomMembershipHandle* m = JexStringAssign(&room, &at->from) != nullptr &&
                                         JexXmppJidToBare(&room)
                                     ? JexXmppServiceFindMembership(s, &room)
                                     : nullptr;
    if (m == nullptr && invitation) {
      // Only an invitation makes a membership for a room not known yet, and
      // only so many, so that strangers cannot fill the room map.
      JexCriticalSectionEnter(&s->membershipLock);
      // The limit applies to all memberships in the map. An invitation to a room that is already
      // known does not come this way and is delivered even when the map is full.
      const bool room_left = s->memberships.size < JEX_XMPPSERVICE_MAX_INVITED;
      JexCriticalSectionLeave(&s->membershipLock);
      if (room_left) m = JexXmppMembershipCreateByJid(s, &room);
      else
        JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                        "Invitation from %s dropped: too many pending",
                        JexStringGetCStr(&at->from));
    } else if (m == nullptr) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Room message from %s dropped: not a member of the room",
                      JexStringGetCStr(&at->from));
    }
    JexStringDestruct(&room);
    if (m != nullptr) {
      JexXmppMembershipProcessMessage(m, message);
      JexXmppMembershipRelease(m);
    }
    return;
  }
  // A direct invitation (see above).
  if (const JexXmppConferenceElementAttrs* x = DirectInvitationOf_(e)) {
    ProcessDirectInvitation_(s, &at->from, x);
    return;
  }
  const JexString* body = nullptr;
  const JexString* receivedId = nullptr;
  const JexSharedPtr* fecc = nullptr;
  const JexSharedPtr* photo = nullptr;
  bool receiptRequested = false;
  // Gathers what the message carries before anything is reported. If an item of one kind occurs
  // twice the last one counts. The pointers lead into the message and are used only within this
  // function.
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppMessageItemRecord* r = (const JexXmppMessageItemRecord*)it->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPMESSAGEITEM_BODY) body = TextOf_(&r->body);
    if (r->kind == JEX_XMPPMESSAGEITEM_REQUEST) receiptRequested = true;
    if (r->kind == JEX_XMPPMESSAGEITEM_RECEIVED) {
      const JexXmppMessageReceiptsReceivedElement* re =
          (const JexXmppMessageReceiptsReceivedElement*)r->received.object;
      const JexXmppMessageReceiptsReceivedAttrs* ra =
          re != nullptr ? (const JexXmppMessageReceiptsReceivedAttrs*)re->attributes.object : nullptr;
      if (ra != nullptr && (ra->presence & JEX_XMPPMESSAGERECEIPTSRECEIVEDATTRIBUTES_ID) != 0)
        receivedId = &ra->id;
    }
    if (r->kind == JEX_XMPPMESSAGEITEM_FECC) fecc = &r->fecc;
    if (r->kind == JEX_XMPPMESSAGEITEM_PHOTO) photo = &r->photo;
  }
  JexString sender;
  JexStringConstructDefault(&sender, s->allocator);
  // Listeners and the contact look-up work with the bare address, so a person's clients count as
  // one sender. The receipt further down still goes to the full address.
  if (JexStringAssign(&sender, &at->from) == nullptr || !JexXmppJidToBare(&sender)) {
    JexStringDestruct(&sender);
    return;
  }
  JexContact contact;
  const bool known = JexXmppServiceFindContact(s, &sender, &contact) != nullptr;
  bool sendReceipt = false;
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  // The table and its context are read in one hold of the lock and used for all the calls below,
  // so one message is not split between an old and a new listener.
  const JexXmppServiceMessageEvents* ev = s->messageEvents;
  void* const messageContext = s->messageContext;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (ev != nullptr) {
    if (body != nullptr && ev->ChatMessage != nullptr) {
      int32_t kind = JEX_CHATMESSAGE_CHAT;
      if ((at->presence & JEX_XMPPMESSAGEATTRIBUTES_SUBTYPE) != 0)
        kind = at->subtype == JEX_XMPPMESSAGEATTRSSUBTYPE_Mediastart ? JEX_CHATMESSAGE_MEDIASTART
                                                                     : JEX_CHATMESSAGE_MEDIASTOP;
      JexSharedPtr chat;
      // A sender who is not on the roster is still shown, but as a system message and without a
      // contact.
      if (JexChatMessageSharedPtrConstruct(&chat, JexStringGetCStr(&sender), false, nullptr,
                                           known ? &contact : nullptr,
                                           known ? JEX_MESSAGESENDER_USER : JEX_MESSAGESENDER_SYSTEM,
                                           JexStringGetCStr(body), kind, nullptr,
                                           s->allocator) != nullptr) {
        // Set just before the call, so that the receipt is sent unless the listener clears it.
        // Without a listener for chat messages it stays false: nobody has seen the message, so
        // nothing is confirmed.
        sendReceipt = true;
        ev->ChatMessage(messageContext, &chat, &sendReceipt);
        JexSharedPtrDestruct(&chat);
      }
    }
    if (receivedId != nullptr && ev->ReceiptReceived != nullptr)
      ev->ReceiptReceived(messageContext, &sender, strtoll(JexStringGetCStr(receivedId), nullptr, 10));
    if (fecc != nullptr && ev->CameraControl != nullptr) ev->CameraControl(messageContext, &sender, fecc);
    if (photo != nullptr && ev->Photo != nullptr) ev->Photo(messageContext, &sender, photo);
  }
  EndCall_(s, &frame);
  // Sent after the call has ended. It takes three things: the message was handed over and not
  // refused, the sender asked for a receipt, and the message has an id to confirm.
  if (sendReceipt && receiptRequested && (at->presence & JEX_XMPPMESSAGEATTRIBUTES_ID) != 0)
    SendReceipt_(s, &at->from, &at->id);
  if (known) JexContactDestruct(&contact);
  JexStringDestruct(&sender);
}

void JexXmppServiceIqRequestReceived(void* owner, const JexSharedPtr* request, JexSharedPtr* reply) {
  JexXmppService* s = static_cast<JexXmppService*>(owner);
  const JexXmppIqElement* e = (const JexXmppIqElement*)request->object;
  const JexXmppIqAttrs* at = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
  const JexXmppIqPayloadRecord* p = nullptr;
  // The first payload that is not an error decides what the request is; further ones are not
  // looked at.
  for (const JexSharedPtr* it = e != nullptr ? e->items.begin : nullptr;
       e != nullptr && it != e->items.end && p == nullptr; ++it) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)it->object;
    if (r != nullptr && r->kind != JEX_XMPPIQPAYLOAD_ERROR) p = r;
  }
  // The reply starts out as an empty result. A case below that returns without touching it
  // therefore answers with success, which is why a request that is not understood has to be made
  // an error explicitly.
  if (at == nullptr || p == nullptr) {
    SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED,
              JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
    return;
  }
  const uint32_t kFeatureNotImplemented = JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED;
  switch (p->kind) {
    case JEX_XMPPIQPAYLOAD_PING:
      // A chat service answers an occupant's self-ping by the room's roster.
      if (s->type == JEX_XMPPSERVICETYPE_Muc && s->connection.component)
        JexXmppRoomServiceProcessPing(&s->roomService, request, reply);
      return;  // an empty result
    case JEX_XMPPIQPAYLOAD_STOP:
      return;  // an empty result
    case JEX_XMPPIQPAYLOAD_COMMANDS:
      JexXmppSignalingStackProcessCommands(&s->stack, request, reply);
      return;
    case JEX_XMPPIQPAYLOAD_ROSTERQUERY:
      // The contact management judges whether the push may be believed; if it refuses, the sender
      // is told so and the roster stays as it is.
      if (!JexXmppContactManagementProcessRosterPush(&s->contacts, request))
        SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_FORBIDDEN, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
      return;
    case JEX_XMPPIQPAYLOAD_REQUEST:
    case JEX_XMPPIQPAYLOAD_NOTIFY:
      if (!JexXmppComponentManagement2HandleIq(&s->components, request, reply))
        SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST,
                  p->kind == JEX_XMPPIQPAYLOAD_REQUEST ? JEX_XMPPSTANZAERRORATTRSTYPE_Cancel
                                                       : JEX_XMPPSTANZAERRORATTRSTYPE_Modify);
      return;
    case JEX_XMPPIQPAYLOAD_DISCOINFOQUERY:
      // A chat service answers for its rooms too.
      if (s->type == JEX_XMPPSERVICETYPE_Muc &&
          JexXmppChatServiceDiscoInfo(&s->roomService, request, reply))
        return;
      // Reached when the chat service did not answer for one of its rooms, or when this is no chat
      // service. The question is then about the service itself.
      if (!FillDiscoInfo_(s, reply))
        SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
                  JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
      return;
    case JEX_XMPPIQPAYLOAD_DISCOITEMSQUERY:
      // Other service types pass null instead of the room service, as they have no rooms to list.
      // The call builds the reply in both cases.
      JexXmppChatServiceDiscoItems(s->type == JEX_XMPPSERVICETYPE_Muc ? &s->roomService : nullptr,
                                   request, reply, s->allocator);
      return;
    case JEX_XMPPIQPAYLOAD_SEARCHQUERY:
    case JEX_XMPPIQPAYLOAD_ADVANCEDSEARCHQUERY:
      // Only a chat service keeps a room directory.
      if (s->type != JEX_XMPPSERVICETYPE_Muc)
        SetError_(s, reply, kFeatureNotImplemented, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
      else if (p->kind == JEX_XMPPIQPAYLOAD_SEARCHQUERY)
        JexXmppChatServiceSearch(&s->roomService, request, reply);
      else
        JexXmppChatServiceAdvancedSearch(&s->roomService, request, reply);
      return;
    case JEX_XMPPIQPAYLOAD_UPDATEDISCO: {
      JexCriticalSectionEnter(&s->lock);
      // A companion's hint is followed only once a discovery has begun. Before that there is no
      // need, since the coming one will find the companion anyway.
      const bool started = s->discoFinished || s->discoCount > 0;
      JexCriticalSectionLeave(&s->lock);
      if (started && (at->presence & JEX_XMPPIQATTRIBUTES_FROM) != 0)
        JexXmppServiceDiscoverInfo(s, JexStringGetCStr(&at->from));
      return;
    }
    case JEX_XMPPIQPAYLOAD_CONFERENCE:
    case JEX_XMPPIQPAYLOAD_STATE:
      ToMembership_(s, at, reply, request);
      return;
    case JEX_XMPPIQPAYLOAD_MUCADMINQUERY:
    case JEX_XMPPIQPAYLOAD_MUCOWNERQUERY:
    case JEX_XMPPIQPAYLOAD_UNIQUE: {
      // Both addresses are needed, because the answer depends on who asks and on which room is
      // meant. With only the sender present the masked value differs from the mask and the request
      // is refused.
      const uint32_t both = JEX_XMPPIQATTRIBUTES_FROM | JEX_XMPPIQATTRIBUTES_TO;
      if (!s->connection.component)
        SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
      else if ((at->presence & both) != both)
        SetError_(s, reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Modify);
      else if (p->kind == JEX_XMPPIQPAYLOAD_MUCADMINQUERY)
        JexXmppRoomServiceProcessMucAdminQuery(&s->roomService, request, reply);
      else if (p->kind == JEX_XMPPIQPAYLOAD_MUCOWNERQUERY)
        JexXmppRoomServiceProcessMucOwnerQuery(&s->roomService, request, reply);
      else
        JexXmppRoomServiceProcessUniqueRequest(&s->roomService, request, reply);
      return;
    }
    case JEX_XMPPIQPAYLOAD_JINGLE:
      // The map finds the session by its sid. For an unknown one it is given
      // CreateIncomingSession_, which makes the session for the peer's first request.
      JexJingleSessionMapDispatch(&s->sessions, request, reply, &CreateIncomingSession_, s);
      return;
    case JEX_XMPPIQPAYLOAD_IDENTIFY:
      // A companion asks who we are: a svcs component answers with a hello.
      if (s->type == JEX_XMPPSERVICETYPE_Svcs && (at->presence & JEX_XMPPIQATTRIBUTES_FROM) != 0)
        JexXmppServiceSendHello(s, JexStringGetCStr(&at->from));
      return;
    case JEX_XMPPIQPAYLOAD_HELLO:
      {
        CallFrame_ frame;
        JexCriticalSectionEnter(&s->callbacksLock);
        // Function and context are copied together under the lock, and the call is made without
        // it, as with the other listeners. The hello is lent to the callback for the length of the
        // call.
        const JexXmppServiceHelloCallback hello = s->helloReceived;
        void* const helloContext = s->helloContext;
        BeginCall_(s, &frame);
        JexCriticalSectionLeave(&s->callbacksLock);
        if (hello != nullptr) hello(helloContext, &at->from, &p->hello);
        EndCall_(s, &frame);
      }
      return;
    case JEX_XMPPIQPAYLOAD_MUCHISTORYQUERY:
      JexXmppRoomServiceProcessHistoryQuery(&s->roomService, request, reply);
      return;
    case JEX_XMPPIQPAYLOAD_MESSAGECURSORQUERY:
      JexXmppRoomServiceProcessMessageCursorQuery(&s->roomService, request, reply);
      return;
    case JEX_XMPPIQPAYLOAD_START:
      JexXmppRoomServiceProcessMediaStart(&s->roomService, request, reply);
      return;
    default:
      SetError_(s, reply, kFeatureNotImplemented, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel);
      return;
  }
}

JexJingleSession* JexXmppServiceAddSession(JexXmppService* s, const char* sid, const char* peer) {
  // The session must be in the map before it is used, or the peer's answers would not find it. If
  // it cannot be entered it is released here and the caller gets null.
  JexJingleSession* js = JexJingleSessionCreate(sid, peer, &s->connection, &kSessionOwner, s,
                                                s->timerManager, s->allocator);
  if (js == nullptr) return nullptr;
  if (!JexJingleSessionMapInsert(&s->sessions, js)) {
    JexJingleSessionRelease(js);
    return nullptr;
  }
  return js;
}

JexJingleSession* JexXmppServiceCreateSession(JexUserService* service, const char* peer) {
  // Refuses a service of another kind, since this function sits in an untyped slot of the generic
  // table and could be handed one.
  JexXmppService* s = JexXmppServiceFromInterface(service);
  if (s == nullptr || peer == nullptr) return nullptr;
  JexString jid, sid;
  JexStringConstructDefault(&sid, s->allocator);
  if (JexStringConstructCStr(&jid, peer, s->allocator) == nullptr) {
    JexStringDestruct(&sid);
    return nullptr;
  }
  JexJingleSession* js = nullptr;
  // Twelve random bytes become a sid of 12 / 3 * 4 = 16 characters, with no padding to fill up.
  uint8_t bytes[12];
  if (JexStringIsEmpty(&jid) || !JexXmppJidNormalize(&jid)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Bad peer JID for a session: %s", peer);
  } else if (strchr(JexStringGetCStr(&jid), '/') == nullptr && !ContactFullJid_(s, &jid, &jid)) {
    // A session-initiate goes to one resource, never to a bare JID.
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "No full JID known for a session with %s",
                  JexStringGetCStr(&jid));
  } else if (JexRandomGetBytes(bytes, sizeof bytes) &&
             JexBase64EncodeToString(bytes, sizeof bytes, &sid, false)) {
    // Reached only when the address is valid and names a resource, either as given or as found in
    // the contact's presence. Each failed step before it leaves the session null.
    js = JexXmppServiceAddSession(s, JexStringGetCStr(&sid), JexStringGetCStr(&jid));
  }
  JexStringDestruct(&sid);
  JexStringDestruct(&jid);
  return js;
}

JexXmppServiceCreateSessionSlot JexXmppServiceOpsGetCreateSession(const JexXmppServiceOps* table) {
  // Undoes the cast made when the table was filled, by way of the same plain function type. The
  // slot must not be called as it stands, since its declared type is not that of the function in
  // it.
  return reinterpret_cast<JexXmppServiceCreateSessionSlot>(
      reinterpret_cast<void (*)(void)>(table->generic.unused6));
}

void JexXmppServiceSetIncomingSession(JexXmppService* s, JexXmppServiceIncomingSession callback,
                                      void* context) {
  // Set this before signing in to miss no session: while no callback is set, a peer's session gets
  // the default result of JexXmppServiceCallIncomingSession.
  JexCriticalSectionEnter(&s->callbacksLock);
  s->incomingSession = callback;
  s->incomingContext = context;
  WaitForCalls_(s);
  JexCriticalSectionLeave(&s->callbacksLock);
}

int32_t JexXmppServiceCallIncomingSession(JexXmppService* s, JexJingleSession* session, bool isFocus) {
  // The value returned when no callback is set. With one set, it is replaced by what the callback
  // decides.
  int32_t result = 6;
  CallFrame_ frame;
  JexCriticalSectionEnter(&s->callbacksLock);
  const JexXmppServiceIncomingSession incoming = s->incomingSession;
  void* const incomingContext = s->incomingContext;
  BeginCall_(s, &frame);
  JexCriticalSectionLeave(&s->callbacksLock);
  if (incoming != nullptr) result = incoming(incomingContext, session, isFocus);
  EndCall_(s, &frame);
  return result;
}

}  // extern "C"
