// Room messages of a membership: chat states and receipts sent to the
// room, the dispatch of received chat (subject, body, receipts, chat
// states, delayed and relayed senders), and the room's history and
// message cursors.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexchatmessage.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppaddressing_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppfecc.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppmembership.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"
#include "jex/xmpp/plugin/jexxmppmembershipmod.h"
#include "jex/xmpp/plugin/jexxmppmessagecursor_gen.h"
#include "jex/xmpp/plugin/jexxmppmuchistory.h"
#include "jex/xmpp/plugin/jexxmppmuchistory_gen.h"
#include "jex/xmpp/plugin/jexxmppphoto.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"

using namespace jexmembership;

namespace {

// Digits only, and within 64 bits; strtoull would take a sign or spaces.
bool ReadId_(const char* text, uint64_t* out) {
  // The first character must itself be a digit, which shuts out a sign or a leading space before
  // strtoull sees the text. The longest 64-bit value, 18446744073709551615, has 20 digits, so
  // longer text is refused even if it is only padded with zeros.
  if (text == nullptr || text[0] < '0' || text[0] > '9' || strlen(text) > 20) return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so a value left by an
  // earlier call would make a good id look out of range.
  errno = 0;
  const unsigned long long v = strtoull(text, &end, 10);
  // The end pointer catches trailing characters, as in "12a", and errno catches 20-digit text
  // beyond 64 bits, such as 99999999999999999999. The output is left untouched on failure.
  if (end == nullptr || *end != '\0' || errno != 0) return false;
  *out = v;
  return true;
}

// Tests the state and copies the room JID under one lock, so the JID belongs to a membership that
// was In at that moment. Callers then build and send with their copy, without holding the lock. A
// failed copy also gives false, just like not being in the room.
bool CopyIn_(JexXmppMembership* m, JexString* roomJid) {
  JexCriticalSectionEnter(&m->lock);
  const bool in = m->state == JEX_XMPPMEMBERSHIP_In &&
                  JexStringAssign(roomJid, &m->roomJid) != nullptr;
  JexCriticalSectionLeave(&m->lock);
  return in;
}

bool HasExtension_(JexXmppMembership* m, int32_t extension) {
  return JexXmppServiceItemHasExtension(m->service, &m->chatService, extension);
}

// A message of the items to the room JID: groupchat, or without type.
bool SendItems_(JexXmppMembership* m, const JexString* to, bool groupchat,
                JexVector<JexSharedPtr>* items) {
  // Each step runs only if the one before it succeeded, so a stanza that could not be built
  // completely is not sent. The result is false for a failed build and for a refused send alike.
  Ref message;
  return JexXmppMessageConstructDefault(&message, m->allocator) != nullptr &&
         JexXmppMessageSetTo(&message, to) != nullptr &&
         (!groupchat ||
          JexXmppMessageSetType(&message, JEX_XMPPMESSAGEATTRSTYPE_Groupchat) != nullptr) &&
         JexXmppMessageSetItems(&message, items) != nullptr &&
         JexXmppSignalingConnectionSendMessage(JexXmppServiceGetConnection(m->service), &message);
}

// Wraps the id in a received element and sends it as a message without type. It is shared by the
// table entry, where the application acknowledges a message, and by the dispatch, which
// acknowledges on its own. Callers check the Receipts extension first; it is not checked here.
bool SendReceipt_(JexXmppMembership* m, const JexString* to, const char* id) {
  JexAllocator* a = m->allocator;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  Ref received, item;
  const bool ok = JexXmppMessageReceiptsReceivedConstructDefault(&received, a) != nullptr &&
                  JexXmppMessageReceiptsReceivedSetIdCStr(&received, id) != nullptr &&
                  JexXmppMessageItemConstructReceived(&item, &received, a) != nullptr &&
                  JexXmppMessageItemVectorPushBack(&items, &item) &&
                  SendItems_(m, to, false, &items);
  // Reached on success and on failure, since the chain above may stop after the item has been put
  // into the vector.
  JexXmppMessageItemVectorDestruct(&items);
  return ok;
}

// ---- Table entries

bool SendMessageAcknowledged_(JexRoomMembershipHandle* h, const JexString* messageId) {
  JexXmppMembership* m = Of(h);
  uint64_t id = 0;
  // The text is turned into a number and printed again further down, so what goes out is the plain
  // decimal form: "007" is sent as "7", and text that is no number is refused before anything is
  // built.
  if (messageId == nullptr || !ReadId_(JexStringGetCStr(messageId), &id)) return false;
  if (!HasExtension_(m, JEX_XMPPSERVICEEXTENSION_Receipts)) return false;
  Text to(m->allocator);
  if (!CopyIn_(m, &to.s)) return false;
  // Room for the 20 digits of the largest 64-bit value and the terminator.
  char text[24];
  snprintf(text, sizeof text, "%llu", (unsigned long long)id);
  return SendReceipt_(m, &to.s, text);
}

typedef JexXmppMessageItem* (*StateConstruct_)(JexXmppMessageItem*, const JexSharedPtr*,
                                               JexAllocator*);
// Indexed by the chat state number, so the order is part of the interface: 0 active, 1 composing,
// 2 gone, 3 inactive, 4 paused. Scan_ assigns the same numbers to received states; reordering one
// side alone would make sent and received states disagree.
const StateConstruct_ kStates[] = {
    &JexXmppMessageItemConstructActive, &JexXmppMessageItemConstructComposing,
    &JexXmppMessageItemConstructGone, &JexXmppMessageItemConstructInactive,
    &JexXmppMessageItemConstructPaused};

bool SendChatState_(JexRoomMembershipHandle* h, int32_t state) {
  JexXmppMembership* m = Of(h);
  // Guards the index into kStates, which has five entries; a new state needs both a table entry
  // and a wider range here.
  if (state < 0 || state > 4) return false;
  JexAllocator* a = m->allocator;
  Text to(a);
  // Unlike receipts, chat states are sent without asking for a service extension; being in the
  // room is the only condition.
  if (!CopyIn_(m, &to.s)) return false;
  JexVector<JexSharedPtr> items{a, nullptr, nullptr, nullptr};
  Ref empty, item;
  const bool ok = JexXmppEmptyConstruct(&empty, a) != nullptr &&
                  kStates[state](&item, &empty, a) != nullptr &&
                  JexXmppMessageItemVectorPushBack(&items, &item) &&
                  SendItems_(m, &to.s, true, &items);
  JexXmppMessageItemVectorDestruct(&items);
  return ok;
}

// Sends an iq set with the payload to the room, its answer going to
// onAnswer with a copy of the request; the copy holds a reference on the
// membership until onAnswer frees it. False when nothing was sent.
template <typename Request>
bool SendMessageRequest_(JexXmppMembership* m, const JexSharedPtr* payload,
                         JexRemoteEntityCallback onAnswer, const Request& request) {
  // The memory is raw and is filled by plain assignment, and later freed without a destructor
  // call. Request must therefore stay a simple record of pointers, as HistoryRequest_ and
  // CursorRequest_ are; a member that owns something would leak.
  Request* r = (Request*)JexAllocatorAllocate(m->allocator, sizeof(Request));
  if (r == nullptr) return false;
  *r = request;
  // Taken before the send, so the reference is already held however soon onAnswer runs and gives
  // it back.
  JexRefCountAddRef(&m->ref);
  // After true the record belongs to onAnswer and must not be touched here. After false the two
  // steps below undo the allocation and the reference.
  if (JexXmppMembershipSendToRoom(m, JEX_XMPPIQATTRSTYPE_Set, payload, onAnswer, r)) return true;
  // The record is freed before the reference is released, because the allocator is read from the
  // membership.
  JexAllocatorDeallocate(m->allocator, r, sizeof *r);
  JexRefCountRelease(&m->ref);
  return false;
}

// ---- History

struct HistoryRequest_ {
  // Carries the reference added by SendMessageRequest_; OnHistory_ releases it.
  JexXmppMembership* m;
  JexRoomHistoryRelay relay;
  // Handed back to the relay unchanged; nothing here reads or frees it.
  void* record;
};

// Ends a request started by GetHistory_: reads the answer into a response record, hands that
// record with a result code to the relay, then frees the request and the membership reference.
// Every path runs to the end, so both are given up whether or not the answer was usable.
void OnHistory_(JexTransaction*, void* response, void* data) {
  HistoryRequest_* r = static_cast<HistoryRequest_*>(data);
  JexXmppMembership* m = r->m;
  JexAllocator* a = m->allocator;
  Ref result;
  JexHistoryResponse* out = JexHistoryResponseConstruct(&result, a) != nullptr
                                ? (JexHistoryResponse*)result.h.object
                                : nullptr;
  JexXmppIqAnswer answer;
  int32_t code = 3;  // kept when no response record could be built
  if (JexXmppMembershipReadGetAnswer(m, "Get room history", response, &answer, &code) &&
      out != nullptr) {
    code =
        JexXmppMembershipReadHistoryAnswer(answer.payload, JexStringGetCStr(&m->roomJid), out, a);
    if (code != 0)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Get room history failed for room: %s, reason: %s",
                    JexStringGetCStr(&m->roomJid), "answer without a history");
  }
  // Reading can fail partway: if the third item cannot be built, two messages are already in the
  // list. They are removed and the count is zeroed, so that an error code comes with an empty
  // response.
  if (code != 0 && out != nullptr) {
    JexXmppPresenceChildVectorClear(&out->items);
    out->value64 = 0;
  }
  // The relay always gets a response, an empty one when none was built.
  JexHistoryResponse empty = {{a, nullptr, nullptr, nullptr}, 0, 0};
  // When the guard refuses entry the relay is skipped, but the cleanup below still has to happen.
  if (JexCallbackGuardEnter(&m->guard)) {
    // The response is held by locals of this function, so the relay has to take what it needs
    // during the call.
    r->relay(r->record, out != nullptr ? out : &empty, code);
    JexCallbackGuardLeave(&m->guard);
  }
  JexAllocatorDeallocate(a, r, sizeof *r);
  JexRefCountRelease(&m->ref);
}

// Asks the room for messages around an anchor, with the answer arriving later in OnHistory_. False
// means no request is pending and the relay will not be called for it.
bool GetHistory_(JexRoomMembershipHandle* h, const JexHistoryRequest* request,
                 JexRoomHistoryRelay relay, void* record) {
  JexXmppMembership* m = Of(h);
  if (request == nullptr || relay == nullptr) return false;
  if (!HasExtension_(m, JEX_XMPPSERVICEEXTENSION_History)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Get room history failed for room: %s, reason: %s",
                  JexStringGetCStr(&m->roomJid), "the service keeps no history");
    return false;
  }
  JexAllocator* a = m->allocator;
  Ref apex, get, choice, query, payload;
  bool ok;
  // The anchor is one number with two readings: a message id for this kind, otherwise a time that
  // has to be formatted as a date-time string first.
  if (request->anchorKind == JEX_HISTORYANCHOR_ID) {
    ok = JexXmppMucHistoryGetHistoryApexConstructMessageId(&apex, request->anchor, a) != nullptr;
  } else {
    char stamp[32];
    ok = JexXmppDateTimeFormat((int64_t)request->anchor, stamp, sizeof stamp) > 0 &&
         JexXmppMucHistoryApexConstructApextimestampCStr(&apex, stamp, a) != nullptr;
  }
  // The query is built from the inside out: apex into get, get into choice, choice into query,
  // query into the iq payload. A limit of zero or less is left out of the request: before 20 with
  // after 0 sends only the before value. Testing for a positive value first also keeps a negative
  // one from turning into a huge unsigned number.
  ok = ok && JexXmppMucHistoryGetHistoryTypeConstruct(&get, a) != nullptr &&
       JexXmppMucHistoryGetHistoryTypeSetApex(&get, &apex) != nullptr &&
       (request->before <= 0 ||
        JexXmppMucHistoryGetHistoryTypeSetBefore(&get, (uint32_t)request->before) != nullptr) &&
       (request->after <= 0 ||
        JexXmppMucHistoryGetHistoryTypeSetAfter(&get, (uint32_t)request->after) != nullptr) &&
       JexXmppMucHistoryChoiceConstructGethistory(&choice, &get, a) != nullptr &&
       JexXmppMucHistoryQueryConstruct(&query, a) != nullptr &&
       JexXmppMucHistoryQuerySetChoice(&query, &choice) != nullptr &&
       JexXmppIqPayloadConstructMucHistoryQuery(&payload, &query, a) != nullptr;
  return ok && SendMessageRequest_(m, &payload, &OnHistory_, HistoryRequest_{m, relay, record});
}

// ---- Message cursor

struct CursorRequest_ {
  // Holds the membership reference until OnCursor_ releases it, as in HistoryRequest_.
  JexXmppMembership* m;
  JexXmppMembershipCursorCallback callback;
  void* data;
};

// Turns the answer into a list of participant positions and passes it to the callback with a code:
// 0 for success, 3 when an entry could not be stored, 4 when the answer held no cursor positions,
// or whatever code reading the answer produced.
void OnCursor_(JexTransaction*, void* response, void* data) {
  CursorRequest_* r = static_cast<CursorRequest_*>(data);
  JexXmppMembership* m = r->m;
  JexAllocator* a = m->allocator;
  JexVector<JexMessageCursorEntry> positions{a, nullptr, nullptr, nullptr};
  JexXmppIqAnswer answer;
  int32_t code = 4;
  if (JexXmppMembershipReadGetAnswer(m, "Get message cursor", response, &answer, &code) &&
      answer.payload != nullptr && answer.payload->kind == JEX_XMPPIQPAYLOAD_MESSAGECURSORQUERY) {
    const JexXmppMessageCursorQueryContent* q =
        Content<JexXmppMessageCursorQueryContent>(&answer.payload->messageCursorQuery);
    const JexXmppMessageCursorChoiceRecord* choice =
        q != nullptr ? (const JexXmppMessageCursorChoiceRecord*)q->choice.object : nullptr;
    // The content exists only for the cursorpos kind of choice. It stays null for other kinds, and
    // the loop below then does not start.
    const JexXmppMessageCursorCursorPosTypeContent* c =
        choice != nullptr && choice->kind == JEX_XMPPMESSAGECURSORCHOICE_CURSORPOS
            ? Content<JexXmppMessageCursorCursorPosTypeContent>(&choice->cursorpos)
            : nullptr;
    // Success depends on the kind of the choice, not on its content, so a cursorpos element
    // without any participants gives code 0 and an empty list.
    if (choice != nullptr && choice->kind == JEX_XMPPMESSAGECURSORCHOICE_CURSORPOS) code = 0;
    for (const JexSharedPtr* p = c != nullptr ? c->participantpos.begin : nullptr;
         c != nullptr && p != c->participantpos.end && code == 0; ++p) {
      const JexXmppMessageCursorParticipantPosTypeAttrs* pa =
          Attrs<JexXmppMessageCursorParticipantPosTypeAttrs>(p);
      // An entry without attributes names no participant and is passed over; the rest of the list
      // still counts.
      if (pa == nullptr) continue;
      JexMessageCursorEntry e;
      JexStringConstructCopy(&e.participant, &pa->participant);
      e.position = (int64_t)pa->pos;
      // Setting the code also ends the loop through its condition, after the local string below
      // has been destroyed.
      if (!JexVectorMessageCursorEntryPushBack(&positions, &e)) code = 3;
      JexStringDestruct(&e.participant);
    }
  }
  // Covers an answer that did arrive and carried no error, yet had no positions in it. A missing
  // response or an error answer is not logged at this place.
  if (code == 4 && response != nullptr && answer.error == nullptr)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Get message cursor failed for room: %s, reason: %s",
                  JexStringGetCStr(&m->roomJid), "answer without cursor positions");
  // Entries gathered before a failure are dropped, so a partial list is not passed off as the full
  // one.
  if (code != 0) JexVectorMessageCursorEntryDestruct(&positions);
  if (JexCallbackGuardEnter(&m->guard)) {
    // The list is destroyed right after this call, so the callback must copy the entries it wants
    // to keep.
    r->callback(&positions, code, r->data);
    JexCallbackGuardLeave(&m->guard);
  }
  JexVectorMessageCursorEntryDestruct(&positions);
  JexAllocatorDeallocate(a, r, sizeof *r);
  JexRefCountRelease(&m->ref);
}

// ---- Received chat

struct Received_ {
  // What Scan_ found in one stanza. The pointers borrow from the stanza's elements and are valid
  // only as long as the message is. Null means the element was absent, and a chat state of -1
  // means none was given.
  const char* subject = nullptr;
  const char* body = nullptr;
  bool receiptWanted = false;
  const char* acknowledged = nullptr;
  int32_t chatState = -1;
  const char* stamp = nullptr;
  const JexString* ofrom = nullptr;
  const JexSharedPtr* fecc = nullptr;
  const JexSharedPtr* photo = nullptr;
};

// An element without content yields an empty string instead of null, so its presence is not lost:
// an empty subject still reaches the listeners as a subject change.
const char* MessageTextOf_(const JexSharedPtr* textLang) {
  const JexXmppTextLangContent* c = Content<JexXmppTextLangContent>(textLang);
  return c != nullptr ? JexStringGetCStr(&c->text) : "";
}

// Collects the parts of a message in a single pass, without judging them. When subject, body, chat
// state, camera control or photo occur twice, the last one wins; for delay and addresses the first
// counts.
void Scan_(const JexXmppMessageElement* e, Received_* out) {
  bool addressesSeen = false;
  for (const JexSharedPtr* it = e->items.begin; it != e->items.end; ++it) {
    const JexXmppMessageItemRecord* r = (const JexXmppMessageItemRecord*)it->object;
    if (r == nullptr) continue;
    switch (r->kind) {
      case JEX_XMPPMESSAGEITEM_SUBJECT:
        out->subject = MessageTextOf_(&r->subject);
        break;
      case JEX_XMPPMESSAGEITEM_BODY:
        out->body = MessageTextOf_(&r->body);
        break;
      case JEX_XMPPMESSAGEITEM_REQUEST:
        out->receiptWanted = true;
        break;
      case JEX_XMPPMESSAGEITEM_RECEIVED: {
        const JexXmppMessageReceiptsReceivedAttrs* ra =
            Attrs<JexXmppMessageReceiptsReceivedAttrs>(&r->received);
        // A receipt without an id attribute leaves the field null and is thus ignored by the
        // dispatch.
        if (ra != nullptr && (ra->presence & JEX_XMPPMESSAGERECEIPTSRECEIVEDATTRIBUTES_ID) != 0)
          out->acknowledged = JexStringGetCStr(&ra->id);
        break;
      }
      // These five numbers are the indexes of kStates.
      case JEX_XMPPMESSAGEITEM_ACTIVE:
        out->chatState = 0;
        break;
      case JEX_XMPPMESSAGEITEM_COMPOSING:
        out->chatState = 1;
        break;
      case JEX_XMPPMESSAGEITEM_GONE:
        out->chatState = 2;
        break;
      case JEX_XMPPMESSAGEITEM_INACTIVE:
        out->chatState = 3;
        break;
      case JEX_XMPPMESSAGEITEM_PAUSED:
        out->chatState = 4;
        break;
      case JEX_XMPPMESSAGEITEM_FECC:
        out->fecc = &r->fecc;
        break;
      case JEX_XMPPMESSAGEITEM_PHOTO:
        out->photo = &r->photo;
        break;
      case JEX_XMPPMESSAGEITEM_DELAY: {
        const JexXmppDelayElementAttrs* da = Attrs<JexXmppDelayElementAttrs>(&r->delay);
        // The stamp is kept as text and parsed later. ResolveSender_ only asks whether there is
        // one, so even an unreadable stamp counts as delayed there, while the dispatch then passes
        // no time on.
        if (out->stamp == nullptr && da != nullptr) out->stamp = JexStringGetCStr(&da->stamp);
        break;
      }
      case JEX_XMPPMESSAGEITEM_ADDRESSES: {
        // Only the first addresses element, and in it only the first address, is looked at; an
        // ofrom in second place has no effect. The flag is set before the content is checked, so
        // an empty first element also uses up the chance.
        if (addressesSeen) break;
        addressesSeen = true;
        const JexXmppAddressesContent* ac = Content<JexXmppAddressesContent>(&r->addresses);
        if (ac == nullptr || ac->addresses.begin == ac->addresses.end) break;
        const JexXmppAddressAttrs* aa = Attrs<JexXmppAddressAttrs>(ac->addresses.begin);
        // The address counts only as type ofrom with a JID that is present and not empty, so a
        // non-null ofrom can be used without further checks.
        if (aa != nullptr && aa->type == JEX_XMPPADDRESSATTRSTYPE_Ofrom &&
            (aa->presence & JEX_XMPPADDRESSATTRIBUTES_JID) != 0 && !JexStringIsEmpty(&aa->jid))
          out->ofrom = &aa->jid;
        break;
      }
      default:
        break;
    }
  }
}

// Who sent it: sender 0 a member (id, name, contact, self), 1 the room, or
// -1 nobody the room knows (dropped).
struct Sender_ {
  // Starts as nobody, so a case that ResolveSender_ does not recognize ends in the message being
  // dropped.
  int32_t kind = -1;
  bool self = false;
  Text id, name, contact;
  explicit Sender_(JexAllocator* a) : id(a), name(a), contact(a) {}
};

// A body that is a JSON object naming a category: what the room's
// moderation and its answers look like. The room's consumer parses it.
bool IsApplicationMessage_(const char* body) {
  while (*body == ' ' || *body == '\t' || *body == '\r' || *body == '\n') ++body;
  // A cheap filter, not a parse: the quoted word may stand anywhere in the text, even nested.
  // {"category":1} passes with or without leading blanks, while ["category"] does not, because it
  // starts with a bracket.
  return *body == '{' && strstr(body, "\"category\"") != nullptr;
}

// Tries the cases in a fixed order: relayed by the room, the room itself, the user's own live
// message, then any known occupant. The order matters, since the room case would otherwise swallow
// relayed messages. If none fits, kind stays -1.
void ResolveSender_(JexXmppMembership* m, const JexString* from, const Received_& in,
                    Sender_* out) {
  // The comparisons and the copy of the display name share one lock, so they see one consistent
  // state; the calls below work on the results without it.
  JexCriticalSectionEnter(&m->lock);
  const bool fromRoom = JexStringEqual(from, &m->roomJid);
  const bool fromSelf = JexStringEqual(from, &m->occupantJid);
  Text nick(m->allocator), bound(m->allocator);
  JexStringAssign(&nick.s, &m->displayName);
  JexCriticalSectionLeave(&m->lock);
  JexXmppSignalingConnectionGetBoundJid(JexXmppServiceGetConnection(m->service), &bound.s);
  // The resource is cut off so that the comparison with a sender's contact, also bare, ignores
  // which device was used.
  JexXmppJidToBare(&bound.s);
  if (fromRoom && in.stamp != nullptr && in.ofrom != nullptr) {
    // Relayed by the room on behalf of somebody: only the room's own JID
    // may name another sender.
    out->kind = 0;
    JexStringAssign(&out->contact.s, in.ofrom);
    JexXmppJidToBare(&out->contact.s);
    // With an ofrom of u@h/desk the contact becomes u@h and the id desk; without a slash the whole
    // JID serves as id. The name stays empty in this case.
    const char* slash = strchr(JexStringGetCStr(in.ofrom), '/');
    JexStringAssignCStr(&out->id.s, slash != nullptr ? slash + 1 : JexStringGetCStr(in.ofrom));
    // Compares bare JIDs, so a message from another device of the same user also counts as the
    // user's own.
    out->self = JexStringEqual(&out->contact.s, &bound.s);
    return;
  }
  // A message from the room's own JID lacking the stamp or the ofrom is the room speaking. Id,
  // name and contact stay empty, which is why the dispatch stops early for this kind.
  if (fromRoom) {
    out->kind = 1;
    return;
  }
  // Only a live message takes this path, with name and contact from local data. A stamped one from
  // the same JID has to pass the occupant lookup below, and is still marked as self if found.
  if (fromSelf && in.stamp == nullptr) {
    out->kind = 0;
    out->self = true;
    JexStringAssign(&out->id.s, from);
    JexStringAssign(&out->name.s, &nick.s);
    JexStringAssign(&out->contact.s, &bound.s);
    return;
  }
  if (JexXmppMembershipFindOccupant(m, from, &out->contact.s)) {
    out->kind = 0;
    JexStringAssign(&out->id.s, from);
    // Splits at the first slash, because a resource may contain slashes of its own. The part
    // behind it is the occupant's name in the room.
    const char* slash = strchr(JexStringGetCStr(from), '/');
    JexStringAssignCStr(&out->name.s, slash != nullptr ? slash + 1 : "");
    out->self = fromSelf;
  }
}

}  // namespace

extern "C" {

// Converts a history answer into chat messages appended to out. Returns 0 on success, 4 when the
// payload is no history, and 3 when a message could not be built or stored. On 3 the messages
// converted so far remain in out, and the caller must clear them, as OnHistory_ does.
int32_t JexXmppMembershipReadHistoryAnswer(const JexXmppIqPayloadRecord* payload,
                                           const char* roomJid, JexHistoryResponse* out,
                                           JexAllocator* allocator) {
  if (payload == nullptr || payload->kind != JEX_XMPPIQPAYLOAD_MUCHISTORYQUERY) return 4;
  const JexXmppMucHistoryQueryContent* q =
      Content<JexXmppMucHistoryQueryContent>(&payload->mucHistoryQuery);
  const JexXmppMucHistoryChoiceRecord* choice =
      q != nullptr ? (const JexXmppMucHistoryChoiceRecord*)q->choice.object : nullptr;
  if (choice == nullptr || choice->kind != JEX_XMPPMUCHISTORYCHOICE_HISTORY) return 4;
  const JexXmppMucHistoryHistoryTypeAttrs* ha =
      Attrs<JexXmppMucHistoryHistoryTypeAttrs>(&choice->history);
  const JexXmppMucHistoryHistoryTypeContent* hc =
      Content<JexXmppMucHistoryHistoryTypeContent>(&choice->history);
  // The count is unsigned on the wire and signed in the record; a value of 2^63 or more becomes 0
  // instead of a negative number.
  out->value64 = ha != nullptr && ha->count <= (uint64_t)INT64_MAX ? (int64_t)ha->count : 0;
  const size_t roomLength = roomJid != nullptr ? strlen(roomJid) : 0;
  for (const JexSharedPtr* p = hc != nullptr ? hc->item.begin : nullptr;
       hc != nullptr && p != hc->item.end; ++p) {
    const JexXmppMucHistoryItemTypeAttrs* ia = Attrs<JexXmppMucHistoryItemTypeAttrs>(p);
    // An item lacking its sender or time is skipped, and so is a chat
    // item without a body (media notices may carry none).
    if (ia == nullptr || JexStringIsEmpty(&ia->from) || JexStringIsEmpty(&ia->timestamp)) continue;
    int64_t time = 0;
    // A timestamp that cannot be read is treated like a missing one, and only this item is lost.
    if (JexXmppDateTimeParse(&time, JexStringGetCStr(&ia->timestamp)) == nullptr) continue;
    // A missing type and one that is neither mediastart nor mediastop both count as chat, and
    // therefore need a body to be kept.
    const int32_t type =
        (ia->presence & JEX_XMPPMUCHISTORYITEMTYPEATTRIBUTES_TYPE) == 0 ? JEX_CHATMESSAGE_CHAT
        : ia->type == JEX_XMPPMUCHISTORYMESSAGETYPE_Mediastart          ? JEX_CHATMESSAGE_MEDIASTART
        : ia->type == JEX_XMPPMUCHISTORYMESSAGETYPE_Mediastop           ? JEX_CHATMESSAGE_MEDIASTOP
                                                                        : JEX_CHATMESSAGE_CHAT;
    if (type == JEX_CHATMESSAGE_CHAT && JexStringIsEmpty(&ia->body)) continue;
    const char* from = JexStringGetCStr(&ia->from);
    const bool ofrom = (ia->presence & JEX_XMPPMUCHISTORYITEMTYPEATTRIBUTES_OFROM) != 0 &&
                       !JexStringIsEmpty(&ia->ofrom);
    // The character after the prefix must end the text or start a resource, otherwise room r@h
    // would also claim a sender r@host. The length test comes first because comparing zero
    // characters would match every sender.
    const bool ofRoom = roomLength != 0 && strncmp(from, roomJid, roomLength) == 0 &&
                        (from[roomLength] == '\0' || from[roomLength] == '/');
    Ref message;
    bool built;
    // An item with an ofrom takes its sender id from there, and its name from the resource of the
    // from JID, or none if there is no slash. Messages from history are built with the self flag
    // false, whoever wrote them.
    if (ofrom) {
      const char* slash = strchr(from, '/');
      built = JexChatMessageSharedPtrConstruct(&message, JexStringGetCStr(&ia->ofrom), false,
                                               slash != nullptr ? slash + 1 : nullptr, nullptr,
                                               JEX_MESSAGESENDER_USER, JexStringGetCStr(&ia->body),
                                               type, &time, allocator) != nullptr;
    } else if (ofRoom && from[roomLength] == '/') {
      built = JexChatMessageSharedPtrConstruct(
                  &message, from, false, from + roomLength + 1, nullptr, JEX_MESSAGESENDER_USER,
                  JexStringGetCStr(&ia->body), type, &time, allocator) != nullptr;
    } else {
      // What is left has no member as sender: the bare room JID gives a message of the room, and
      // any JID outside the room one of the system.
      built = JexChatMessageSharedPtrConstructService(
                  &message, ofRoom ? JEX_MESSAGESENDER_ROOM : JEX_MESSAGESENDER_SYSTEM,
                  JexStringGetCStr(&ia->body), type, &time, allocator) != nullptr;
    }
    if (!built) return 3;
    JexChatMessageSetId(&message, ia->messageid);
    if (!JexXmppPresenceChildVectorPushBack(&out->items, &message)) return 3;
  }
  return 0;
}

// Requests cursor positions; the callback receives them from OnCursor_. False means nothing was
// sent and the callback will not run for this call.
bool JexXmppMembershipGetMessageCursor(JexRoomMembershipHandle* membership,
                                       const JexVector<JexString>* participants,
                                       JexXmppMembershipCursorCallback callback, void* data) {
  if (membership == nullptr || callback == nullptr) return false;
  JexXmppMembership* m = Of(membership);
  if (!HasExtension_(m, JEX_XMPPSERVICEEXTENSION_MessageCursor)) return false;
  JexAllocator* a = m->allocator;
  Ref get, choice, query, payload;
  // A null or empty participant list is accepted and leaves the participants out of the request.
  bool ok = JexXmppMessageCursorGetCursorTypeConstruct(&get, a) != nullptr &&
            (participants == nullptr || participants->begin == participants->end ||
             JexXmppMessageCursorGetCursorTypeSetParticipant(&get, participants) != nullptr) &&
            JexXmppMessageCursorChoiceConstructGetcursor(&choice, &get, a) != nullptr &&
            JexXmppMessageCursorQueryConstruct(&query, a) != nullptr &&
            JexXmppMessageCursorQuerySetChoice(&query, &choice) != nullptr &&
            JexXmppIqPayloadConstructMessageCursorQuery(&payload, &query, a) != nullptr;
  return ok && SendMessageRequest_(m, &payload, &OnCursor_, CursorRequest_{m, callback, data});
}

// Takes one received message through a fixed sequence: collect its parts, check the room, hand off
// application messages, resolve the sender, then notify listeners of subject, chat, chat state,
// camera control, photo and receipt in that order. One stanza can trigger several of these. The
// message must hold its element throughout, as the collected pointers refer to it.
void JexXmppMembershipMsgDispatch(JexXmppMembership* m, const JexSharedPtr* message) {
  const JexXmppMessageElement* e = (const JexXmppMessageElement*)message->object;
  const JexXmppMessageAttrs* at = e != nullptr ? (const JexXmppMessageAttrs*)e->attributes.object
                                               : nullptr;
  // Without a from attribute no sender can be resolved, so the message is dropped silently.
  if (at == nullptr || (at->presence & JEX_XMPPMESSAGEATTRIBUTES_FROM) == 0) return;
  JexAllocator* a = m->allocator;
  Received_ in;
  Scan_(e, &in);
  // Subject and body are delivered only for groupchat. Chat states, camera control, photos and
  // receipts are handled for other types too, as receipts are sent without a type.
  const bool groupchat = (at->presence & JEX_XMPPMESSAGEATTRIBUTES_TYPE) != 0 &&
                         at->type == JEX_XMPPMESSAGEATTRSTYPE_Groupchat;
  Text room(a);
  // Messages that arrive before the room is entered or after it is left end here. The copied JID
  // also serves as the address for the receipt below.
  if (!CopyIn_(m, &room.s)) return;
  // An application message (a moderation command or a request's result)
  // is a JSON object body the room itself sends, relayed for no one. The
  // same body from an occupant stays a chat message at most: occupants do
  // not moderate.
  if (in.body != nullptr && in.ofrom == nullptr && JexStringEqual(&at->from, &room.s) &&
      IsApplicationMessage_(in.body)) {
    const size_t length = strlen(in.body);
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->AppMessage != nullptr)
        (*l)->AppMessage(l, JexStringGetCStr(&at->from), in.body, (JexSizeT)length);
    });
    return;
  }
  Sender_ sender(a);
  ResolveSender_(m, &at->from, in, &sender);
  if (sender.kind < 0) {
    JEX_LOG_DEBUG(JexSignalingGetLogCategory(), "Message from %s dropped: not an occupant of %s",
                  JexStringGetCStr(&at->from), room.C());
    return;
  }
  // A subject counts as a change of topic only when no body comes with it. With both present the
  // body is delivered as chat and the subject is ignored.
  if (groupchat && in.subject != nullptr && in.body == nullptr) {
    JexString text;
    JexStringConstructCStr(&text, in.subject, a);
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->SubjectChanged != nullptr) (*l)->SubjectChanged(l, &text);
    });
    JexStringDestruct(&text);
  }
  // The room shows a line of the user's back: it was delivered.
  if (groupchat && in.body != nullptr && sender.kind == 0 && sender.self && in.stamp == nullptr)
    JexXmppMembershipChatShownBack(m, in.body);
  if (groupchat && in.body != nullptr) {
    // Stays chat when the subtype is absent or unknown; an unknown one is logged, but the message
    // is still delivered.
    int32_t type = JEX_CHATMESSAGE_CHAT;
    if ((at->presence & JEX_XMPPMESSAGEATTRIBUTES_SUBTYPE) != 0) {
      if (at->subtype == JEX_XMPPMESSAGEATTRSSUBTYPE_Mediastart)
        type = JEX_CHATMESSAGE_MEDIASTART;
      else if (at->subtype == JEX_XMPPMESSAGEATTRSSUBTYPE_Mediastop)
        type = JEX_CHATMESSAGE_MEDIASTOP;
      else
        JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unknown message subtype received: %d",
                      (int)at->subtype);
    }
    int64_t time = 0;
    // Listeners get a time only if the stamp could be read; otherwise the message is built with a
    // null time, like a live one.
    const bool delayed = in.stamp != nullptr && JexXmppDateTimeParse(&time, in.stamp) != nullptr;
    Ref chat;
    const bool built =
        sender.kind == 0
            ? JexChatMessageSharedPtrConstruct(&chat, sender.id.C(), sender.self, sender.name.C(),
                                               nullptr, JEX_MESSAGESENDER_USER, in.body, type,
                                               delayed ? &time : nullptr, a) != nullptr
            : JexChatMessageSharedPtrConstructService(&chat, JEX_MESSAGESENDER_ROOM, in.body, type,
                                                      delayed ? &time : nullptr, a) != nullptr;
    uint64_t id = 0;
    // Ids chosen by other clients need not be numbers. A message with an id such as "abc1" is
    // still delivered, but carries no id and gets no receipt.
    const bool hasId = (at->presence & JEX_XMPPMESSAGEATTRIBUTES_ID) != 0 &&
                       ReadId_(JexStringGetCStr(&at->id), &id);
    if (built) {
      if (hasId) JexChatMessageSetId(&chat, id);
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->MessageReceived != nullptr)
          (*l)->MessageReceived(l, &at->from, type, (const JexChatMessage*)JexSharedPtrGet(&chat));
      });
      // The room learns that the message arrived; never for the user's own.
      if (!sender.self && in.receiptWanted && hasId &&
          HasExtension_(m, JEX_XMPPSERVICEEXTENSION_Receipts)) {
        char text[24];
        snprintf(text, sizeof text, "%llu", (unsigned long long)id);
        SendReceipt_(m, &room.s, text);
      }
    }
  }
  // The rest concerns members only and reports sender.id, which is empty for a message of the room
  // itself.
  if (sender.kind != 0) return;
  if (in.chatState >= 0) {
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->ChatState != nullptr) (*l)->ChatState(l, &sender.id.s, in.chatState);
    });
  }
  // Both may be present in one message; they share a single contact lookup and are reported
  // separately.
  if (in.fecc != nullptr || in.photo != nullptr) {
    // Camera control and photos of a member, with the member's contact.
    JexContact contact;
    // The contact is filled only when the lookup succeeds. Until then it is uninitialized, so
    // every use of it, including its destruction, depends on this flag.
    const bool known = !JexStringIsEmpty(&sender.contact.s) &&
                       JexXmppServiceFindContact(m->service, &sender.contact.s, &contact) !=
                           nullptr;
    Ref converted;
    if (in.fecc != nullptr && JexCameraControlMessageConstructFromXmpp(
                                  &converted, sender.id.C(), sender.self,
                                  known ? &contact : nullptr, in.fecc, a) != nullptr) {
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->CameraControl != nullptr) (*l)->CameraControl(l, &sender.id.s, &converted.h);
      });
    }
    Ref photo;
    if (in.photo != nullptr &&
        JexPhotoMessageConstructFromXmpp(&photo, sender.id.C(), sender.self,
                                         known ? &contact : nullptr, in.photo, a) != nullptr) {
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->Photo != nullptr) (*l)->Photo(l, &sender.id.s, &photo.h);
      });
    }
    if (known) JexContactDestruct(&contact);
  }
  uint64_t acknowledged = 0;
  if (in.acknowledged != nullptr) {
    // Listeners receive the id as a signed 32-bit number, so 2147483647 is the largest that fits;
    // 2147483648 would turn negative and match the wrong message. Such a receipt is dropped with a
    // warning.
    if (!ReadId_(in.acknowledged, &acknowledged) || acknowledged > 0x7fffffffu) {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Receipt from %s with an unusable id dropped",
                      JexStringGetCStr(&at->from));
    } else {
      JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
        if ((*l)->MessageAcknowledged != nullptr)
          (*l)->MessageAcknowledged(l, &sender.id.s, (int32_t)acknowledged);
      });
    }
  }
}

// Sets only the three entries implemented here and leaves the other members of the table as they
// are.
void JexXmppMembershipMsgFillTable(JexRoomMembership* t) {
  t->SendMessageAcknowledged = &SendMessageAcknowledged_;
  t->SendMessageTypingIndication = &SendChatState_;
  t->GetHistory = &GetHistory_;
}

}  // extern "C"
