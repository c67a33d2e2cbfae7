/*
 * Routes a received Jingle iq to the session it belongs to and keeps the table of sessions for it.
 * The dispatch looks the session up by sender and sid; for an unknown session-initiate it has the
 * create callback make one and enters it before it runs. The table's reference and the caller's
 * are counted apart, so a session may be removed from the table while it handles a request. The
 * lock is left before a session or the callback runs.
 */
#include "jex/xmpp/plugin/jexjinglesessionmap.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"

namespace {

constexpr uint32_t kMapBadRequest = 1, kMapItemNotFound = 7;

// Adds the Jingle condition unknown-session to the error the reply holds.
void MarkUnknownSession(JexSharedPtr* reply, JexAllocator* allocator) {
  // Marks the first error payload among the reply's items, so JexXmppIqSetError must have put one
  // there before; a reply without one stays as it is.
  auto* e = static_cast<const JexXmppIqElement*>(reply->object);
  if (e == nullptr) return;
  for (const JexSharedPtr* p = e->items.begin; p != e->items.end; ++p) {
    auto* r = static_cast<JexXmppIqPayloadRecord*>(p->object);
    if (r == nullptr || r->kind != JEX_XMPPIQPAYLOAD_ERROR) continue;
    JexSharedPtr condition;
    if (JexXmppJingleErrorConditionConstructUnknownSessionCStr(&condition, "", allocator) == nullptr) return;
    JexXmppStanzaErrorSetJingleCondition(&r->error, &condition);
    JexSharedPtrDestruct(&condition);
    return;
  }
}

// The map's key of a session: the peer's JID, a line break, the sid. False
// when out of memory (nothing then held).
bool Key(JexString* key, const JexString* peer, const JexString* sid, JexAllocator* allocator) {
  // The line break keeps the parts apart: peer "ab" with sid "c" and peer "a" with sid "bc" give
  // different keys.
  JexStringConstructDefault(key, allocator);
  if (JexStringAppend(key, peer) != nullptr && JexStringAppendChar(key, '\n') != nullptr &&
      JexStringAppend(key, sid) != nullptr)
    return true;
  JexStringDestruct(key);
  return false;
}

}  // namespace

JexJingleSessionMap* JexJingleSessionMapConstruct(JexJingleSessionMap* map, JexAllocator* allocator) {
  map->allocator = allocator;
  if (JexUnorderedMapStringConstruct(&map->sessions, &JexStringHash, 7, allocator, allocator) == nullptr)
    return nullptr;
  JexCriticalSectionConstruct(&map->lock);
  return map;
}

void JexJingleSessionMapDestruct(JexJingleSessionMap* map) {
  // The values are plain pointers, so their references are released here before the nodes go. No
  // lock is taken: other use of the map must have ended.
  for (auto* n = JexUnorderedMapStringBegin(&map->sessions); n != JexUnorderedMapStringEnd(&map->sessions);
       n = JexUnorderedMapNextNode(n))
    JexJingleSessionRelease(static_cast<JexJingleSession*>(n->value));
  JexUnorderedMapStringDestruct(&map->sessions);
  JexCriticalSectionDestruct(&map->lock);
}

bool JexJingleSessionMapInsert(JexJingleSessionMap* map, JexJingleSession* session) {
  JexString key;
  if (!Key(&key, &session->remoteJid, &session->sid, map->allocator)) return false;
  JexVoidPtr value = session;
  JexUnorderedMapInsertResult<JexString, JexVoidPtr> r;
  JexCriticalSectionEnter(&map->lock);
  JexUnorderedMapStringInsert(&r, &map->sessions, &key, &value);
  // The reference is added just for a new entry, so a false return leaves the caller's count
  // unchanged.
  const bool ok = r.node != nullptr && r.inserted;
  if (ok) JexJingleSessionAddRef(session);
  JexCriticalSectionLeave(&map->lock);
  JexStringDestruct(&key);
  return ok;
}

void JexJingleSessionMapRemove(JexJingleSessionMap* map, JexJingleSession* session) {
  JexString key;
  if (!Key(&key, &session->remoteJid, &session->sid, map->allocator)) return;
  bool removed = false;
  JexCriticalSectionEnter(&map->lock);
  auto* n = JexUnorderedMapStringFind(&map->sessions, &key);
  // The pointer is compared as well: another session may stand under the same key, and its
  // reference must not be dropped for this one.
  if (n != JexUnorderedMapStringEnd(&map->sessions) && n->value == session) {
    JexUnorderedMapStringEraseNode(&map->sessions, n);
    removed = true;
  }
  JexCriticalSectionLeave(&map->lock);
  JexStringDestruct(&key);
  // Released after the lock is left, because this may be the last reference and would then
  // destruct the session.
  if (removed) JexJingleSessionRelease(session);
}

JexJingleSession* JexJingleSessionMapFind(JexJingleSessionMap* map, const JexString* sid,
                                          const JexString* peer) {
  JexString key;
  if (!Key(&key, peer, sid, map->allocator)) return nullptr;
  JexJingleSession* s = nullptr;
  JexCriticalSectionEnter(&map->lock);
  auto* n = JexUnorderedMapStringFind(&map->sessions, &key);
  if (n != JexUnorderedMapStringEnd(&map->sessions)) {
    s = static_cast<JexJingleSession*>(n->value);
    // Counted while the lock is held; a concurrent Remove could otherwise drop the last reference
    // before the caller uses the session.
    JexJingleSessionAddRef(s);
  }
  JexCriticalSectionLeave(&map->lock);
  JexStringDestruct(&key);
  return s;
}

void JexJingleSessionMapDispatch(JexJingleSessionMap* map, const JexSharedPtr* request,
                                 JexSharedPtr* reply, JexJingleSessionMapCreate create, void* owner) {
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, request);
  JexXmppIqAnswer a;
  const JexJingleAttrs* jingle = nullptr;
  if (JexXmppIqAnswerRead(&response, &a) && a.attributes != nullptr && a.payload != nullptr &&
      a.payload->kind == JEX_XMPPIQPAYLOAD_JINGLE && a.payload->jingle.object != nullptr)
    jingle = static_cast<const JexJingleAttrs*>(
        static_cast<const JexJingleElement*>(a.payload->jingle.object)->attributes.object);
  if (jingle == nullptr) {
    JexXmppIqSetError(reply, kMapBadRequest, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, map->allocator);
    return;
  }
  JexJingleSession* s = JexJingleSessionMapFind(map, &jingle->sid, &a.attributes->from);
  if (s == nullptr && jingle->action == JEX_JINGLEATTRSACTION_SessionInitiate && create != nullptr) {
    s = create(owner, &jingle->sid, &a.attributes->from);
    // Insertion also fails when a session of that key was entered since the lookup; the new one is
    // then dropped and the request answered as unknown.
    if (s != nullptr && !JexJingleSessionMapInsert(map, s)) {
      JexJingleSessionRelease(s);
      s = nullptr;
    }
  }
  if (s == nullptr) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Jingle %s for unknown session %s from %s",
                  JexJingleAttrsActionGetName(jingle->action), JexStringGetCStr(&jingle->sid),
                  JexStringGetCStr(&a.attributes->from));
    if (JexXmppIqSetError(reply, kMapItemNotFound, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel,
                          map->allocator))
      MarkUnknownSession(reply, map->allocator);
    return;
  }
  // The reference from Find or create keeps the session alive here even when it removes itself
  // from the map meanwhile.
  JexJingleSessionProcessRequest(s, request, reply);
  JexJingleSessionRelease(s);
}
