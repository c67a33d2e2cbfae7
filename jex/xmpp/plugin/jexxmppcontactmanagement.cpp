/*
 * Keeps the user's contacts in a map keyed by bare JID and fills it from roster answers, roster
 * pushes, presences and vCards. Requests go out over the signalling connection; their answers come
 * back to handlers here, which merge the result into the map and then tell the listener. One lock
 * guards the map and the pending vCard requests, another the listener, and the listener is called
 * only after the first lock is left. Adds and removes travel with a record of their own, which the
 * answer handler releases. Outside callers reach most of this through a table of function pointers
 * set at construction.
 */
#include "jex/xmpp/plugin/jexxmppcontactmanagement.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmpproster_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"
#include "jex/xmpp/plugin/jexxmppvcard_gen.h"

namespace {

// The bucket count that the map of pending vCard requests is built with.
const JexSizeT kContactBuckets = 2;

// A vCard request waiting for its answer; no callback for the internal
// ones (the answer then updates the stored contact).
struct PendingCard_ {
  JexString jid;
  JexXmppContactCallback callback;
  void* context;
};

// An add or remove waiting for the server's answer.
struct PendingChange_ {
  JexXmppContactManagement* m;
  JexContact contact;
  bool remove;
};

// -- Listener --------------------------------------------------------------------

template <typename Call>
void TellContact_(JexXmppContactManagement* m, Call call) {
  // The call runs with the listener lock held, so a thread that replaces the listener waits for a
  // running call to end, and the old listener can be destroyed after that. The contacts lock is
  // not held here, which lets the listener look contacts up.
  JexCriticalSectionEnter(&m->listenerLock);
  if (m->listener != nullptr && m->listener->ops != nullptr) call(m->listener);
  JexCriticalSectionLeave(&m->listenerLock);
}

void Changed_(JexXmppContactManagement* m, const JexContact* c) {
  TellContact_(m, [&](JexXmppContactListener* l) {
    // Each entry of the listener's table may be null, so every call tests its own slot first.
    if (l->ops->contactChanged) l->ops->contactChanged(l, m, c);
  });
}

// Merges the contact into the map; the contact then holds the merged record.
// False for a new contact once the map is full.
bool Store_(JexXmppContactManagement* m, JexContact* c) {
  JexCriticalSectionEnter(&m->contactsLock);
  // The limit holds back new addresses only; a contact already in the map is still updated when
  // the map is full.
  const bool full = m->contacts.count >= JEX_XMPPCONTACTS_MAX &&
                    JexContactMapFind(&m->contacts, &c->id) == nullptr;
  // Decided under the lock and logged after it, once in the life of the manager, however many
  // records are dropped.
  const bool tell = full && !m->fullLogged;
  if (full) m->fullLogged = true;
  const bool ok = !full && JexContactMapInsert(&m->contacts, c);
  JexCriticalSectionLeave(&m->contactsLock);
  if (tell)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "%u contacts kept: records of further addresses are dropped",
                    (unsigned)JEX_XMPPCONTACTS_MAX);
  return ok;
}

bool StoreAndTell_(JexXmppContactManagement* m, JexContact* c) {
  // The merge comes first because it rewrites c: the listener then sees the whole merged contact
  // and not just the part that changed.
  if (!Store_(m, c)) return false;
  Changed_(m, c);
  return true;
}

// -- Sending ----------------------------------------------------------------------

// A presence of a type (-1: available) to the JID, with a show and status.
bool SendContactPresence_(JexXmppContactManagement* m, const char* to, int32_t type,
                          const char* show, const char* status) {
  JexSharedPtr p;
  if (JexXmppPresenceConstructDefault(&p, m->allocator) == nullptr) return false;
  // A null address leaves "to" out, which in XMPP sends the presence to the user's own server for
  // distribution. A negative type leaves "type" out, which is how XMPP says available.
  bool ok = (to == nullptr || JexXmppPresenceSetToCStr(&p, to) != nullptr) &&
            (type < 0 || JexXmppPresenceSetType(&p, (JexXmppPresenceAttrsType)type) != nullptr);
  // Built even when an earlier step failed, because the cleanup at the end destroys it on each
  // path.
  JexVector<JexSharedPtr> children;
  JexXmppPresenceChildVectorConstructN(&children, 0, nullptr, m->allocator);
  if (ok && show != nullptr) {
    JexSharedPtr child;
    ok = JexXmppPresenceChildConstructShowCStr(&child, show, m->allocator) != nullptr;
    if (ok) {
      ok = JexXmppPresenceChildVectorPushBack(&children, &child);
      JexXmppPresenceChildDestruct(&child);
    }
  }
  // An empty status is left out, the same as a null one.
  if (ok && status != nullptr && status[0] != '\0') {
    JexSharedPtr text, child;
    ok = JexXmppTextLangConstructCStr(&text, status, m->allocator) != nullptr;
    if (ok) {
      ok = JexXmppPresenceChildConstructStatus(&child, &text, m->allocator) != nullptr;
      if (ok) {
        ok = JexXmppPresenceChildVectorPushBack(&children, &child);
        JexXmppPresenceChildDestruct(&child);
      }
      JexXmppTextLangDestruct(&text);
    }
  }
  if (ok && JexVectorGetSize(&children) != 0)
    ok = JexXmppPresenceSetItems(&p, &children) != nullptr;
  // The presence is sent only if each earlier step worked, so a stanza that lacks its address,
  // type, show or status never goes out.
  ok = ok && JexXmppSignalingConnectionSendPresence(m->connection, &p);
  JexXmppPresenceChildVectorDestruct(&children);
  JexXmppPresenceDestruct(&p);
  return ok;
}

void OnCardAnswer_(JexTransaction* t, void* response, void* data);

// A vCard get to the JID (empty: the user's own card).
bool RequestCard_(JexXmppContactManagement* m, const JexString* jid,
                  JexXmppContactCallback callback, void* context) {
  // True means that the request was sent and filed, and the answer will find this record. After
  // false the callback is not called, even if the request itself went out, because OnCardAnswer_
  // drops answers it has no record for.
  PendingCard_* p = (PendingCard_*)JexAllocatorAllocate(m->allocator, sizeof(PendingCard_));
  if (p == nullptr) return false;
  if (JexStringConstructCopy(&p->jid, jid) == nullptr) {
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    return false;
  }
  p->callback = callback;
  p->context = context;
  JexSharedPtr card, payload;
  bool recorded = false;
  if (JexXmppVCardConstructDefault(&card, m->allocator) != nullptr) {
    if (JexXmppIqPayloadConstructVCard(&payload, &card, m->allocator) != nullptr) {
      // The lock is held across both the send and the insert. An answer on another thread then
      // waits in OnCardAnswer_ until the record is in the map; without this it could look too
      // early, find nothing and be lost.
      JexCriticalSectionEnter(&m->contactsLock);
      uint32_t id = 0;
      if (JexXmppSignalingConnectionSendIqPayloadForId(m->connection, JEX_XMPPIQATTRSTYPE_Get,
                                                       JexStringGetCStr(jid), &payload,
                                                       &OnCardAnswer_, m, &id)) {
        const int32_t key = (int32_t)id;
        JexVoidPtr value = p;
        JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
        JexUnorderedMapIntInsert(&r, &m->pendingCards, &key, &value);
        // An insert that found the id already taken counts as a failure: the older record keeps
        // its place and this one is released below.
        recorded = r.node != nullptr && r.inserted;
      }
      JexCriticalSectionLeave(&m->contactsLock);
      JexXmppIqPayloadDestruct(&payload);
    }
    JexXmppVCardDestruct(&card);
  }
  if (!recorded) {
    JexStringDestruct(&p->jid);
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
  }
  return recorded;
}

// A roster set holding one item.
JexTransaction* SendRosterItem_(JexXmppContactManagement* m, const JexContact* c, bool remove,
                                JexRemoteEntityCallback callback, void* data) {
  // Returns null when anything fails, and the caller then still owns data. The elements are nested
  // from item to list to query to payload, and each level releases what it built.
  JexSharedPtr item, query, payload;
  if (JexXmppRosterItemConstructCStr(&item, JexStringGetCStr(&c->id), m->allocator) == nullptr)
    return nullptr;
  bool ok = true;
  // A removal carries only the JID and the remove mark. Name and groups are sent for an add, and
  // only when they are not empty.
  if (remove)
    ok = JexXmppRosterItemSetSubscription(&item, JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove);
  if (ok && !remove && JexStringGetLength(&c->handle) != 0)
    ok = JexXmppRosterItemSetName(&item, &c->handle) != nullptr;
  if (ok && !remove && JexVectorGetSize(&c->groups) != 0)
    ok = JexXmppRosterItemSetGroups(&item, &c->groups) != nullptr;
  JexTransaction* t = nullptr;
  JexVector<JexSharedPtr> items;
  JexXmppRosterItemVectorConstructN(&items, 0, nullptr, m->allocator);
  if (ok && JexXmppRosterItemVectorPushBack(&items, &item) &&
      JexXmppRosterQueryConstructDefault(&query, m->allocator) != nullptr) {
    if (JexXmppRosterQuerySetItems(&query, &items) != nullptr &&
        JexXmppIqPayloadConstructRosterQuery(&payload, &query, m->allocator) != nullptr) {
      // Without a "to" address the request goes to the user's own account, where the roster is
      // kept.
      t = JexXmppSignalingConnectionSendIqPayload(m->connection, JEX_XMPPIQATTRSTYPE_Set, nullptr,
                                                  &payload, callback, data);
      JexXmppIqPayloadDestruct(&payload);
    }
    JexXmppRosterQueryDestruct(&query);
  }
  JexXmppRosterItemVectorDestruct(&items);
  JexXmppRosterItemDestruct(&item);
  return t;
}

// -- Reading ----------------------------------------------------------------------

// A contact from a roster item; false when it cannot be converted.
bool ContactFromItem_(const JexSharedPtr* handle, JexAllocator* a, JexContact* c) {
  // The contact is built only when the result is true; after false there is nothing for the caller
  // to destroy.
  const JexXmppRosterItemElement* e = (const JexXmppRosterItemElement*)handle->object;
  const JexXmppRosterItemAttrs* at =
      e != nullptr ? (const JexXmppRosterItemAttrs*)e->attributes.object : nullptr;
  if (at == nullptr) return false;
  JexString jid;
  if (JexStringConstructCopy(&jid, &at->jid) == nullptr) return false;
  // The id is cut to the bare JID, because that is the key the map and the lookups use. An item
  // whose JID cannot be reduced, or is empty, is refused.
  const bool bare = JexXmppJidToBare(&jid) && JexStringGetLength(&jid) != 0 &&
                    JexContactConstruct(c, &jid, a) != nullptr;
  JexStringDestruct(&jid);
  if (!bare) return false;
  const JexXmppRosterItemContent* ct = (const JexXmppRosterItemContent*)e->content.object;
  // The presence bits tell which optional attributes the item carried; a name is read only if its
  // bit is set.
  bool ok = (at->presence & JEX_XMPPROSTERITEMATTRIBUTES_NAME) == 0 ||
            JexStringAssign(&c->handle, &at->name) != nullptr;
  for (const JexString* g = ct != nullptr ? ct->groups.begin : nullptr;
       ok && ct && g != ct->groups.end; ++g)
    ok = JexVectorStringAdd(&c->groups, g, true);
  // An item without a subscription attribute is read as "none".
  const uint32_t sub = (at->presence & JEX_XMPPROSTERITEMATTRIBUTES_SUBSCRIPTION)
                           ? at->subscription
                           : JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_None;
  const bool asked = (at->presence & JEX_XMPPROSTERITEMATTRIBUTES_ASK) != 0;
  const bool approved = (at->presence & JEX_XMPPROSTERITEMATTRIBUTES_APPROVED) && at->approved;
  // Two views of one attribute: "to" means the user sees the contact, "from" that the contact sees
  // the user, "both" sets each to 3. For example, "from" with a pending ask gives subscription 2
  // and publication 3, while "none" with approved gives 0 and 1.
  c->subscriptionState = sub == JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_Both ||
                                 sub == JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_To
                             ? 3
                         : asked ? 2
                                 : 0;
  c->publicationState = sub == JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_Both ||
                                sub == JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_From
                            ? 3
                        : approved ? 1
                                   : 0;
  c->hasSubscriptionState = c->hasPublicationState = true;
  // A 0 read from the roster says only that nothing has been granted. Decide_ clears this mark, so
  // a 0 that the user chose can be told from this one.
  c->isPublicationStateProvisional = c->publicationState == 0;
  if (!ok) JexContactDestruct(c);
  return ok;
}

const JexXmppRosterQueryContent* RosterOf_(const JexXmppIqPayloadRecord* payload) {
  // Null stands for another kind of payload as well as for a query without content. The roster
  // answer takes that as an empty roster, the push as not being a push.
  if (payload == nullptr || payload->kind != JEX_XMPPIQPAYLOAD_ROSTERQUERY) return nullptr;
  const JexXmppRosterQueryElement* q =
      (const JexXmppRosterQueryElement*)payload->rosterQuery.object;
  return q != nullptr ? (const JexXmppRosterQueryContent*)q->content.object : nullptr;
}

bool IsSubscriptionRemove_(const JexSharedPtr* handle) {
  // Asked separately because ContactFromItem_ turns "remove" into states of 0, which look like
  // those of an ordinary contact.
  const JexXmppRosterItemElement* e = (const JexXmppRosterItemElement*)handle->object;
  const JexXmppRosterItemAttrs* at =
      e != nullptr ? (const JexXmppRosterItemAttrs*)e->attributes.object : nullptr;
  return at != nullptr && (at->presence & JEX_XMPPROSTERITEMATTRIBUTES_SUBSCRIPTION) &&
         at->subscription == JEX_XMPPROSTERITEMATTRSSUBSCRIPTION_Remove;
}

void OnRosterAnswer_(JexTransaction*, void* response, void* data) {
  JexXmppContactManagement* m = static_cast<JexXmppContactManagement*>(data);
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(response, &a)) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "No answer to the roster request");
    return;
  }
  const JexXmppRosterQueryContent* q = RosterOf_(a.payload);
  // An empty vector that has the allocator but no storage yet.
  JexVector<JexContact> received = {m->allocator, nullptr, nullptr, nullptr};
  for (const JexSharedPtr* it = q != nullptr ? q->items.begin : nullptr; q && it != q->items.end;
       ++it) {
    JexContact c;
    if (!ContactFromItem_(it, m->allocator, &c)) continue;
    // Uses Store_ and not StoreAndTell_, so the listener gets one rosterReceived for the whole
    // list and no contactChanged per item. A contact the full map refuses is left out of the list
    // too.
    if (Store_(m, &c)) {
      // After Store_ the contact holds the merged record, so this tests the state the map now has.
      // A contact the user is not subscribed to, with no request pending, is asked for its
      // presence.
      if (c.subscriptionState == 0)
        SendContactPresence_(m, JexStringGetCStr(&c.id), JEX_XMPPPRESENCEATTRSTYPE_Subscribe,
                             nullptr, nullptr);
      // No callback, so the answer will update the stored contact and tell the listener.
      RequestCard_(m, &c.id, nullptr, nullptr);
      JexVectorContactPushBack(&received, &c);
    }
    JexContactDestruct(&c);
  }
  // The list is destroyed right after the call; the listener has to copy what it wants to keep.
  TellContact_(m, [&](JexXmppContactListener* l) {
    if (l->ops->rosterReceived) l->ops->rosterReceived(l, m, &received);
  });
  JexVectorContactDestruct(&received);
}

void OnChangeAnswer_(JexTransaction*, void* response, void* data) {
  PendingChange_* p = static_cast<PendingChange_*>(data);
  JexXmppContactManagement* m = p->m;
  JexXmppIqAnswer a;
  // No answer, an error element and an answer of type error are all reported to the listener as
  // failed.
  const bool failed = !JexXmppIqAnswerRead(response, &a) || a.error != nullptr ||
                      (a.attributes != nullptr && a.attributes->type == JEX_XMPPIQATTRSTYPE_Error);
  // The listener gets the contact as it was requested, with a bare id. The map is not touched
  // here: an added contact was stored when the request was made, and a removed one leaves the map
  // with the server's roster push.
  TellContact_(m, [&](JexXmppContactListener* l) {
    if (!p->remove && l->ops->addFinished) l->ops->addFinished(l, m, &p->contact, failed);
    if (p->remove && l->ops->removeFinished) l->ops->removeFinished(l, m, &p->contact, failed);
  });
  JexContactDestruct(&p->contact);
  JexAllocatorDeallocate(m->allocator, p, sizeof *p);
}

// The picture of a PHOTO: a data URI of the type its bytes show, or the
// external address.
bool Picture_(const JexXmppPHOTOContent* photo, JexString* out) {
  // Embedded data wins over an external address when both are there. With neither, the result is
  // true and out stays as it was.
  if (photo->presence & JEX_XMPPPHOTOCONTENT_BINVAL) {
    // The first 13 characters (12 of them decode to 9 bytes) tell the type.
    char head[13];
    JexSizeT n = 0;
    for (const char* s = JexStringGetCStr(&photo->BINVAL); *s != '\0' && n < 12; ++s)
      if (*s != '\n' && *s != '\r' && *s != ' ' && *s != '\t') head[n++] = *s;
    // Base64 decodes in groups of 4 characters, so an incomplete group is cut off: 10 characters
    // gathered leave 8, which give 6 bytes. With the full 12 the terminator lands in the 13th
    // place.
    head[n - n % 4] = '\0';
    uint8_t bytes[9] = {0};
    JexSizeT got = 0;
    // A head that does not decode is not an error; got becomes 0 and the picture is passed on with
    // the general type.
    if (!JexBase64Decode(head, bytes, &got)) got = 0;
    static const uint8_t kJpeg[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The length is tested before each comparison, so the zero bytes that fill up a short picture
    // are never taken for picture data.
    const char* type = got >= 4 && memcmp(bytes, kJpeg, 4) == 0  ? "image/jpeg"
                       : got >= 8 && memcmp(bytes, kPng, 8) == 0 ? "image/png"
                                                                 : "application/octet-stream";
    return JexStringAssignCStr(out, "data:") && JexStringAppendCStr(out, type) &&
           JexStringAppendCStr(out, ";base64,") && JexStringAppend(out, &photo->BINVAL);
  }
  if (photo->presence & JEX_XMPPPHOTOCONTENT_EXTVAL) return JexStringAssign(out, &photo->EXTVAL);
  return true;
}

bool AddTypes_(JexVector<JexString>* types, const JexSharedPtr* const* marks,
               const char* const* names, int count) {
  // The two arrays run in parallel: names[i] is added when the card has the empty element behind
  // marks[i]. An entry added to one array has to be added at the same place in the other, and to
  // the count.
  bool ok = true;
  for (int i = 0; ok && i < count; ++i)
    if (marks[i]->object != nullptr) ok = JexVectorStringAddCStr(types, names[i], false);
  return ok;
}

bool FillFromCard_(JexContact* c, const JexXmppVCardElement* card, JexAllocator* a) {
  // FN, NICKNAME and PHOTO are assigned, so the last one in the card wins; telephones and emails
  // are appended. Other members are skipped. After false the contact is partly filled, and the
  // caller has to destroy it.
  bool ok = true;
  for (const JexSharedPtr* it = card->items.begin; ok && it != card->items.end; ++it) {
    const JexXmppVCardMemberRecord* r = (const JexXmppVCardMemberRecord*)it->object;
    if (r == nullptr) continue;
    if (r->kind == JEX_XMPPVCARDMEMBER_FN) {
      ok = JexStringAssign(&c->name, &r->FN) != nullptr;
    } else if (r->kind == JEX_XMPPVCARDMEMBER_NICKNAME) {
      ok = JexStringAssign(&c->nickname, &r->NICKNAME) != nullptr;
    } else if (r->kind == JEX_XMPPVCARDMEMBER_PHOTO) {
      const JexXmppPHOTOElement* e = (const JexXmppPHOTOElement*)r->PHOTO.object;
      const JexXmppPHOTOContent* pc = e != nullptr ? (const JexXmppPHOTOContent*)e->content.object
                                                   : nullptr;
      if (pc != nullptr) ok = Picture_(pc, &c->photo);
    } else if (r->kind == JEX_XMPPVCARDMEMBER_TEL) {
      const JexXmppTELElement* e = (const JexXmppTELElement*)r->TEL.object;
      const JexXmppTELContent* t = e != nullptr ? (const JexXmppTELContent*)e->content.object
                                                : nullptr;
      // A TEL without content is passed over and the rest of the card is still read.
      if (t == nullptr) continue;
      const JexSharedPtr* marks[13] = {&t->HOME, &t->WORK, &t->VOICE, &t->FAX, &t->PAGER,
                                       &t->MSG,  &t->CELL, &t->VIDEO, &t->BBS, &t->MODEM,
                                       &t->ISDN, &t->PCS,  &t->PREF};
      static const char* const kNames[13] = {"HOME", "WORK", "VOICE", "FAX", "PAGER",
                                             "MSG",  "CELL", "VIDEO", "BBS", "MODEM",
                                             "ISDN", "PCS",  "PREF"};
      JexVector<JexString> types;
      JexVectorStringConstructDefault(&types, a);
      JexContactProperty p;
      // The property exists only if both steps worked, hence the test before it is pushed and
      // destroyed; the type list is destroyed either way. A TEL with HOME and CELL inside gives
      // one number with those two types.
      ok = AddTypes_(&types, marks, kNames, 13) &&
           JexContactPropertyConstruct(&p, JexStringGetCStr(&t->NUMBER), &types, a) != nullptr;
      if (ok) {
        ok = JexVectorContactPropertyPushBack(&c->telephones, &p);
        JexContactPropertyDestruct(&p);
      }
      JexVectorStringDestruct(&types);
    } else if (r->kind == JEX_XMPPVCARDMEMBER_EMAIL) {
      const JexXmppEMAILElement* e = (const JexXmppEMAILElement*)r->EMAIL.object;
      const JexXmppEMAILContent* t = e != nullptr ? (const JexXmppEMAILContent*)e->content.object
                                                  : nullptr;
      if (t == nullptr) continue;
      const JexSharedPtr* marks[5] = {&t->HOME, &t->WORK, &t->INTERNET, &t->PREF, &t->X400};
      static const char* const kNames[5] = {"HOME", "WORK", "INTERNET", "PREF", "X400"};
      JexVector<JexString> types;
      JexVectorStringConstructDefault(&types, a);
      JexContactProperty p;
      // The same steps as for telephones, with the address in USERID and five possible types.
      ok = AddTypes_(&types, marks, kNames, 5) &&
           JexContactPropertyConstruct(&p, JexStringGetCStr(&t->USERID), &types, a) != nullptr;
      if (ok) {
        ok = JexVectorContactPropertyPushBack(&c->emails, &p);
        JexContactPropertyDestruct(&p);
      }
      JexVectorStringDestruct(&types);
    }
  }
  return ok;
}

void OnCardAnswer_(JexTransaction* t, void* response, void* data) {
  JexXmppContactManagement* m = static_cast<JexXmppContactManagement*>(data);
  // The data pointer is the manager, not the record: the record is found by the id of the
  // transaction. Taking it out of the map under the lock makes this call its only owner, so the
  // rest can run unlocked.
  JexCriticalSectionEnter(&m->contactsLock);
  const int32_t key = (int32_t)JexTransactionGetId(t);
  JexUnorderedMapNode<int32_t, JexVoidPtr>* n = JexUnorderedMapIntFind(&m->pendingCards, &key);
  PendingCard_* p = nullptr;
  if (n != JexUnorderedMapIntEnd(&m->pendingCards)) {
    p = (PendingCard_*)n->value;
    JexUnorderedMapIntEraseNode(&m->pendingCards, n);
  }
  JexCriticalSectionLeave(&m->contactsLock);
  // The answer to a request that RequestCard_ could not file ends here.
  if (p == nullptr) return;
  JexContact c;
  const int32_t code = JexXmppContactManagementReadCardAnswer(m, response, &c);
  // A caller with a callback gets the contact or, on failure, null and the code; that contact is
  // not stored, and it is destroyed after the call. Without a callback a good card is merged into
  // the map, and a bad one is dropped.
  if (p->callback != nullptr) {
    p->callback(p->context, code == JEX_XMPPCONTACTRESULT_OK ? &c : nullptr, code);
  } else if (code == JEX_XMPPCONTACTRESULT_OK) {
    StoreAndTell_(m, &c);
  }
  if (code == JEX_XMPPCONTACTRESULT_OK) JexContactDestruct(&c);
  JexStringDestruct(&p->jid);
  JexAllocatorDeallocate(m->allocator, p, sizeof *p);
}

// The bare JID of a stanza's "from" into out; false without one.
bool BareFrom_(const JexString* from, JexString* out) {
  // out must already be a constructed string, as it is assigned to and not built here.
  return JexStringGetLength(from) != 0 && JexStringAssign(out, from) != nullptr &&
         JexXmppJidToBare(out) && JexStringGetLength(out) != 0;
}

// -- Slots ----------------------------------------------------------------------------

void SetListener_(JexXmppContactManagement* m, JexXmppContactListener* listener) {
  // Null takes the listener away. The lock makes this wait for a call that another thread is
  // making to the old one.
  JexCriticalSectionEnter(&m->listenerLock);
  m->listener = listener;
  JexCriticalSectionLeave(&m->listenerLock);
}

bool Change_(JexXmppContactManagement* m, const JexContact* contact, bool remove) {
  PendingChange_* p = (PendingChange_*)JexAllocatorAllocate(m->allocator, sizeof(PendingChange_));
  if (p == nullptr) return false;
  if (JexContactConstructCopy(&p->contact, contact) == nullptr) {
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    return false;
  }
  p->m = m;
  p->remove = remove;
  // Reduced to the bare JID before anything is sent, so that the map, the roster item and the
  // presences use the same address.
  if (!JexXmppJidToBare(&p->contact.id) || JexStringGetLength(&p->contact.id) == 0) {
    JexContactDestruct(&p->contact);
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    return false;
  }
  const JexString* jid = &p->contact.id;
  if (remove) {
    // A removal first withdraws the user's subscription, then asks the server to drop the roster
    // item. The map keeps the contact until the server's roster push removes it.
    SendContactPresence_(m, JexStringGetCStr(jid), JEX_XMPPPRESENCEATTRSTYPE_Unsubscribe, nullptr,
                         nullptr);
  } else {
    // An add shows up in the map and at the listener before the server has answered. It works on a
    // second copy because Store_ rewrites its contact with the merged record, while the request
    // should carry what the caller gave.
    JexContact stored;
    if (JexContactConstructCopy(&stored, &p->contact) != nullptr) {
      StoreAndTell_(m, &stored);
      JexContactDestruct(&stored);
    }
  }
  // Read now, together with a copy of the JID, because once the request is out the answer may
  // release p on another thread at any time.
  const bool subscribe = !remove && p->contact.subscriptionState == 0;
  JexString target;
  JexStringConstructCopy(&target, jid);
  // Null means that no answer will come, so p is still owned here and has to be released.
  if (SendRosterItem_(m, &p->contact, remove, &OnChangeAnswer_, p) == nullptr) {
    JexContactDestruct(&p->contact);
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
    JexStringDestruct(&target);
    return false;
  }
  // p belongs to the answer from here on.
  if (subscribe) {
    SendContactPresence_(m, JexStringGetCStr(&target), JEX_XMPPPRESENCEATTRSTYPE_Subscribe, nullptr,
                         nullptr);
    RequestCard_(m, &target, nullptr, nullptr);
  }
  JexStringDestruct(&target);
  return true;
}

bool AddContact_(JexXmppContactManagement* m, const JexContact* c) { return Change_(m, c, false); }
bool RemoveContact_(JexXmppContactManagement* m, const JexContact* c) {
  return Change_(m, c, true);
}

// The stored key of a JID (its normalised bare form) into key; false when
// it has none.
bool Key_(const JexString* jid, JexString* key) {
  // After true the caller has to destroy key; after false nothing is left built.
  if (JexStringConstructCopy(key, jid) == nullptr) return false;
  if (JexXmppJidToBare(key) && JexStringGetLength(key) != 0) return true;
  JexStringDestruct(key);
  return false;
}

JexContact* FindContact_(JexXmppContactManagement* m, const JexString* jid, JexContact* out) {
  JexString key;
  if (!Key_(jid, &key)) return nullptr;
  // The copy is made under the lock, because another thread may change or erase the stored record
  // as soon as it is released. The caller destroys out when the result is not null.
  JexCriticalSectionEnter(&m->contactsLock);
  const JexContact* c = JexContactMapFind(&m->contacts, &key);
  JexContact* copy = c != nullptr ? JexContactConstructCopy(out, c) : nullptr;
  JexCriticalSectionLeave(&m->contactsLock);
  JexStringDestruct(&key);
  return copy;
}

bool SendOwnPresence_(JexXmppContactManagement* m, int32_t state, const char* status) {
  // State 0 goes out as type "unavailable". Other states go out as available, with a show element
  // if the state has one.
  if (state == 0)
    return SendContactPresence_(m, nullptr, JEX_XMPPPRESENCEATTRSTYPE_Unavailable, nullptr, status);
  JexXmppPresenceShow show;
  const bool hasShow = JexXmppPresenceShowFromState(state, &show);
  return SendContactPresence_(m, nullptr, -1, hasShow ? JexXmppPresenceShowToString(show) : nullptr,
                              status);
}

void Decide_(JexXmppContactManagement* m, const JexString* given, bool allow) {
  JexString key;
  if (!Key_(given, &key)) return;
  const JexString* jid = &key;
  // The map is changed and the copy taken in one locked step, so the listener is shown exactly
  // this decision. A contact that is not stored skips this part, and the presence below still goes
  // out.
  JexCriticalSectionEnter(&m->contactsLock);
  JexContact* stored = JexContactMapFind(&m->contacts, jid);
  JexContact copy;
  bool known = false;
  if (stored != nullptr) {
    stored->publicationState = allow ? 3 : 0;
    stored->hasPublicationState = true;
    // The user has now decided, so even the 0 of a block is final and not the provisional 0 read
    // from a roster.
    stored->isPublicationStateProvisional = false;
    known = JexContactConstructCopy(&copy, stored) != nullptr;
  }
  JexCriticalSectionLeave(&m->contactsLock);
  if (known) {
    Changed_(m, &copy);
    JexContactDestruct(&copy);
  }
  // In XMPP "subscribed" grants the contact's request to see the user's presence; "unsubscribed"
  // refuses it or takes it back.
  SendContactPresence_(
      m, JexStringGetCStr(jid),
      allow ? JEX_XMPPPRESENCEATTRSTYPE_Subscribed : JEX_XMPPPRESENCEATTRSTYPE_Unsubscribed,
      nullptr, nullptr);
  JexStringDestruct(&key);
}

void AllowContact_(JexXmppContactManagement* m, const JexString* jid) { Decide_(m, jid, true); }
void BlockContact_(JexXmppContactManagement* m, const JexString* jid) { Decide_(m, jid, false); }

// One constant table shared by all managers, reached through the ops pointer. In C++ the named
// entries have to stand in the order in which the struct declares them.
const JexContactManagementInterface kInterface = {
    .setListener = &SetListener_,
    .addContact = &AddContact_,
    .removeContact = &RemoveContact_,
    .findContact = &FindContact_,
    .getContactFromServer = &JexXmppContactManagementGetContactFromServer,
    .sendPresence = &SendOwnPresence_,
    .allowContact = &AllowContact_,
    .blockContact = &BlockContact_};

}  // namespace

JexXmppContactManagement* JexXmppContactManagementConstruct(JexXmppContactManagement* m,
                                                            JexXmppSignalingConnection* connection,
                                                            JexAllocator* allocator) {
  if (m == nullptr || connection == nullptr) return nullptr;
  // The parts are built in a fixed order and the labels at the end undo the finished ones in
  // reverse. The connection is only pointed to, so it has to outlive the manager. Nothing is sent
  // here; the roster comes with RequestRoster.
  if (JexCriticalSectionConstruct(&m->contactsLock) == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&m->listenerLock) == nullptr) goto noListenerLock;
  if (JexContactMapConstruct(&m->contacts, allocator) == nullptr) goto noContacts;
  if (JexUnorderedMapIntConstruct(&m->pendingCards, &JexUnorderedMapHashInt, kContactBuckets,
                                  allocator, allocator) == nullptr)
    goto noCards;
  m->ops = &kInterface;
  m->listener = nullptr;
  m->fullLogged = false;
  m->connection = connection;
  m->allocator = allocator;
  return m;
noCards:
  JexContactMapDestruct(&m->contacts);
noContacts:
  JexCriticalSectionDestruct(&m->listenerLock);
noListenerLock:
  JexCriticalSectionDestruct(&m->contactsLock);
  return nullptr;
}

void JexXmppContactManagementDestruct(JexXmppContactManagement* m) {
  // The map holds these records as plain pointers, so they are released one by one before it goes.
  // Their callbacks are not called. Records of adds and removes are not listed here: their answers
  // release them and use m, so those requests must have ended before this runs.
  for (JexUnorderedMapNode<int32_t, JexVoidPtr>* n = JexUnorderedMapIntBegin(&m->pendingCards);
       n != JexUnorderedMapIntEnd(&m->pendingCards); n = JexUnorderedMapNextNode(n)) {
    PendingCard_* p = (PendingCard_*)n->value;
    JexStringDestruct(&p->jid);
    JexAllocatorDeallocate(m->allocator, p, sizeof *p);
  }
  JexUnorderedMapIntDestruct(&m->pendingCards);
  JexContactMapDestruct(&m->contacts);
  JexCriticalSectionDestruct(&m->listenerLock);
  JexCriticalSectionDestruct(&m->contactsLock);
}

bool JexXmppContactManagementRequestRoster(JexXmppContactManagement* m) {
  JexSharedPtr query, payload;
  // Asks for the roster and then for the user's own vCard, which the empty JID stands for. The
  // card is not requested if the roster request failed, so false can also mean that only the
  // roster request went out.
  if (JexXmppRosterQueryConstructDefault(&query, m->allocator) == nullptr) return false;
  bool ok = false;
  if (JexXmppIqPayloadConstructRosterQuery(&payload, &query, m->allocator) != nullptr) {
    ok = JexXmppSignalingConnectionSendIqPayload(m->connection, JEX_XMPPIQATTRSTYPE_Get, nullptr,
                                                 &payload, &OnRosterAnswer_, m) != nullptr;
    JexXmppIqPayloadDestruct(&payload);
  }
  JexXmppRosterQueryDestruct(&query);
  JexString own;
  JexStringConstructDefault(&own, m->allocator);
  ok = ok && RequestCard_(m, &own, nullptr, nullptr);
  JexStringDestruct(&own);
  return ok;
}

bool JexXmppContactManagementProcessRosterPush(JexXmppContactManagement* m,
                                               const JexSharedPtr* iq) {
  // The pushed stanza is wrapped as a response so that the same reader serves both pushes and
  // answers.
  JexXmppResponse response;
  JexXmppResponseConstruct(&response, iq);
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(&response, &a)) return false;
  // Only the user's own account may change the roster.
  if (a.attributes != nullptr && JexStringGetLength(&a.attributes->from) != 0) {
    JexString from;
    JexStringConstructCopy(&from, &a.attributes->from);
    // The sender is normalised before it is compared with the account's user name. A push without
    // a sender skips this test: in XMPP that means it comes from the user's own account.
    const bool own = JexXmppJidNormalize(&from) &&
                     JexStringCompare(&from, &m->connection->credentials.userName) == 0;
    if (!own)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Roster push from %s ignored: not the user's account",
                      JexStringGetCStr(&a.attributes->from));
    JexStringDestruct(&from);
    if (!own) return false;
  }
  const JexXmppRosterQueryContent* q = RosterOf_(a.payload);
  // False tells the caller that this was not a roster push, or that its sender was refused. Items
  // that cannot be converted are skipped and the result is still true.
  if (q == nullptr) return false;
  for (const JexSharedPtr* it = q->items.begin; it != q->items.end; ++it) {
    JexContact c;
    if (!ContactFromItem_(it, m->allocator, &c)) continue;
    // Tested before storing, because the converted contact carries no sign of the removal and
    // would be put back into the map.
    if (IsSubscriptionRemove_(it)) {
      JexCriticalSectionEnter(&m->contactsLock);
      JexContactMapErase(&m->contacts, &c.id);
      JexCriticalSectionLeave(&m->contactsLock);
      // Told after the contacts lock is left, and also when the map had no such contact. Only the
      // id is handed over.
      TellContact_(m, [&](JexXmppContactListener* l) {
        if (l->ops->contactRemoved) l->ops->contactRemoved(l, m, &c.id);
      });
    } else {
      StoreAndTell_(m, &c);
    }
    JexContactDestruct(&c);
  }
  return true;
}

void JexXmppContactManagementProcessPresence(JexXmppContactManagement* m,
                                             const JexSharedPtr* presence) {
  const JexXmppPresenceElement* e =
      presence != nullptr ? (const JexXmppPresenceElement*)presence->object : nullptr;
  const JexXmppPresenceAttrs* at = e != nullptr ? (const JexXmppPresenceAttrs*)e->attributes.object
                                                : nullptr;
  if (at == nullptr) return;
  // A presence without a type means available, so the presence bit has to be tested before the
  // type is read.
  const bool typed = (at->presence & JEX_XMPPPRESENCEATTRIBUTES_TYPE) != 0;
  if (typed && at->type == JEX_XMPPPRESENCEATTRSTYPE_Error) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "<presence> message failed");
    return;
  }
  // These two are dropped without a change to the stored contact.
  if (typed && (at->type == JEX_XMPPPRESENCEATTRSTYPE_Probe ||
                at->type == JEX_XMPPPRESENCEATTRSTYPE_Unsubscribe))
    return;
  JexString jid;
  JexStringConstructDefault(&jid, m->allocator);
  JexContact c;
  if (!BareFrom_(&at->from, &jid) || JexContactConstruct(&c, &jid, m->allocator) == nullptr) {
    JexStringDestruct(&jid);
    return;
  }
  bool requestCard = false;
  // State 2 marks the contact's request to see the user's presence as open, until AllowContact_
  // sets 3 or BlockContact_ sets 0.
  if (typed && at->type == JEX_XMPPPRESENCEATTRSTYPE_Subscribe) {
    c.publicationState = 2;
    c.hasPublicationState = true;
  } else if (typed && (at->type == JEX_XMPPPRESENCEATTRSTYPE_Subscribed ||
                       at->type == JEX_XMPPPRESENCEATTRSTYPE_Unsubscribed)) {
    // The contact's reply to the user's own request: 3 when granted, 0 when refused or withdrawn.
    // The card is asked for only when it was granted.
    c.subscriptionState = at->type == JEX_XMPPPRESENCEATTRSTYPE_Subscribed ? 3 : 0;
    c.hasSubscriptionState = true;
    requestCard = at->type == JEX_XMPPPRESENCEATTRSTYPE_Subscribed;
  } else {
    JexContactPresence p;
    // With a type, what is left at this point is "unavailable", state 0. Without one the state
    // starts at 4 and a show element may replace it; a show that is not recognised gives 3.
    p.state = typed ? 0 : 4;
    JexStringConstructDefault(&p.status, m->allocator);
    int64_t stamp = 0;
    bool stamped = false;
    for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
      const JexXmppPresenceChildRecord* r = (const JexXmppPresenceChildRecord*)it->object;
      if (r == nullptr) continue;
      JexXmppPresenceShow show;
      // A show inside an unavailable presence is ignored, so the state stays 0.
      if (r->kind == JEX_XMPPPRESENCECHILD_SHOW && !typed) {
        p.state = JexXmppPresenceShowFromString(JexStringGetCStr(&r->show), &show)
                      ? JexXmppPresenceStateFromShow(show)
                      : 3;
      } else if (r->kind == JEX_XMPPPRESENCECHILD_STATUS) {
        const JexXmppTextLangElement* t = (const JexXmppTextLangElement*)r->status.object;
        const JexXmppTextLangContent* tc =
            t != nullptr ? (const JexXmppTextLangContent*)t->content.object : nullptr;
        if (tc != nullptr) JexStringAssign(&p.status, &tc->text);
      } else if (r->kind == JEX_XMPPPRESENCECHILD_DELAY) {
        const JexXmppDelayElementElement* d = (const JexXmppDelayElementElement*)r->delay.object;
        const JexXmppDelayElementAttrs* da =
            d != nullptr ? (const JexXmppDelayElementAttrs*)d->attributes.object : nullptr;
        // A delay element tells when the presence was first sent. Without one, or when its stamp
        // cannot be parsed, the event is added with no time given.
        stamped = da != nullptr && JexXmppDateTimeParse(&stamp, JexStringGetCStr(&da->stamp));
      }
    }
    // The full sender address goes in with the event, because the contact's own id holds just the
    // bare JID.
    JexContactAddPresenceEvent(&c, &at->from, &p, stamped ? &stamp : nullptr);
    JexStringDestruct(&p.status);
  }
  StoreAndTell_(m, &c);
  JexContactDestruct(&c);
  // Asked for after the contact is stored, and with jid, since c has been destroyed by now.
  if (requestCard) RequestCard_(m, &jid, nullptr, nullptr);
  JexStringDestruct(&jid);
}

// Turns the answer to a vCard request into a contact and a result code. out is built only when the
// code is OK; with any other code the caller must not read or destroy it.
int32_t JexXmppContactManagementReadCardAnswer(JexXmppContactManagement* m, const void* response,
                                               JexContact* out) {
  JexXmppIqAnswer a;
  if (!JexXmppIqAnswerRead(response, &a)) return JEX_XMPPCONTACTRESULT_NoResponse;
  // The code for each failure past the first test: an error answer, another payload, no usable
  // JID, or a card that could not be copied in full.
  int32_t code = JEX_XMPPCONTACTRESULT_Unreadable;
  const JexXmppVCardElement* card =
      a.payload != nullptr && a.payload->kind == JEX_XMPPIQPAYLOAD_VCARD && a.error == nullptr
          ? (const JexXmppVCardElement*)a.payload->vCard.object
          : nullptr;
  // The sender, or the user's own account without one.
  JexString jid;
  JexStringConstructDefault(&jid, m->allocator);
  const bool from = a.attributes != nullptr && JexStringGetLength(&a.attributes->from) != 0;
  // A server may answer for the user's own card without a "from", so a missing sender stands for
  // the account itself.
  bool named = from ? JexStringAssign(&jid, &a.attributes->from) != nullptr
                    : JexStringAssign(&jid, &m->connection->credentials.userName) != nullptr;
  named = named && JexXmppJidToBare(&jid) && JexStringGetLength(&jid) != 0;
  if (card != nullptr && named && JexContactConstruct(out, &jid, m->allocator) != nullptr) {
    if (FillFromCard_(out, card, m->allocator))
      code = JEX_XMPPCONTACTRESULT_OK;
    else
      JexContactDestruct(out);
  }
  JexStringDestruct(&jid);
  return code;
}

bool JexXmppContactManagementGetContactFromServer(JexXmppContactManagement* m, const JexString* jid,
                                                  JexXmppContactCallback callback, void* context) {
  // After true the callback gets the contact or an error code when the answer arrives; after false
  // it is not called. A null callback makes this a refresh: the card is merged into the stored
  // contact and the listener is told.
  if (RequestCard_(m, jid, callback, context)) return true;
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Sending get contact request failed for contact: %s",
                JexStringGetCStr(jid));
  return false;
}
