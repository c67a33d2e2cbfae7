// Room queries, room search and user search of the signed-in user.
#include "jex/zelkaclient/user/zelkausersearch.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <new>
#include <vector>

#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextime.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstringpair.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"

// A room query in flight: the user (weakly), the application's text and
// the request handed to the framework user.
struct ZelkaUserRoomQuery {
  // Held weakly, so a query still waiting for its answer does not keep the user alive. The
  // callbacks promote it first and drop the answer when the user is gone.
  JexWeakVoidPtr user;
  // An own copy, because the answer comes after the caller's text may be gone. It is handed back
  // to the application with the results.
  JexString requestText;
  JexAdvancedSearchRequest request;
  int32_t kind;  // ZELKA_USERROOMQUERY_*
  // The allocator that made this block. The callback may free the query after the user has been
  // destroyed, so the allocator has to outlive the user.
  JexAllocator* allocator;
  // Set once the query is otherwise complete. From then on FreeRoomQuery destroys it together with
  // the query, so whoever receives this pointer during the answer must not free it.
  ZelkaUserRoomCreateRequest* create;  // the conversation's creation, owned; or null
};

// A user search in flight.
struct ZelkaUserUserQuery {
  // Weak for the same reason as in the room query: PromoteUser decides at answer time whether
  // there is still anyone to tell.
  JexWeakVoidPtr user;
  JexString requestText;
  JexSearchRequest request;
  JexAllocator* allocator;
};

namespace {

using RoomInfos = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaRoomInfo, &ZelkaRoomInfoConstructCopy, &ZelkaRoomInfoAssign, &ZelkaRoomInfoDestruct>>;
using ContactInfos = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaContactInfo, &ZelkaContactInfoConstructCopy, &ZelkaContactInfoAssign,
    &ZelkaContactInfoDestruct>>;
using Messages = jexcontainers::Vector<zelkarecord::ElementOps<
    ZelkaChatMessage, &ZelkaChatMessageConstructCopy, &ZelkaChatMessageAssign,
    &ZelkaChatMessageDestruct>>;
using SearchProperties = jexcontainers::Vector<
    zelkarecord::ElementOps<ZelkaContactProperty, &ZelkaContactPropertyConstructCopy,
                            &ZelkaContactPropertyAssign, &ZelkaContactPropertyDestruct>>;
using Services = jexcontainers::Vector<zelkarecord::ElementOps<
    JexSearchService, &JexSearchServiceConstructCopy, &JexSearchServiceAssign,
    &JexSearchServiceDestruct>>;

// Null stands for the built-in provider: FirstService then falls back to XmppServices, which
// ignores its context argument.
std::atomic<ZelkaUserSearchServiceProvider> gProvider{nullptr};
std::atomic<void*> gProviderContext{nullptr};

// ---- The XMPP agent as the service provider

bool XmppServices(ZelkaUser* u, int32_t type, JexVector<JexSearchService>* out, void*) {
  JexUserService* service;
  // The service pointer is read and its reference taken under one hold of loginLock. If the lock
  // were left in between, another thread could release the service before the reference is added.
  // The calls on the service itself run outside the lock, kept valid by that reference.
  JexCriticalSectionEnter(&u->loginLock);
  service = u->xmppService;
  if (service != nullptr) JexRefCountAddRef(service->refCount);
  JexCriticalSectionLeave(&u->loginLock);
  if (service == nullptr) return false;
  JexXmppService* xmpp = JexXmppServiceFromInterface(service);
  JexVector<JexString> addresses;
  JexVectorStringConstructDefault(&addresses, u->allocator);
  // A service that is not an XMPP one gives a null xmpp and so ok == false. The function still
  // runs on to the end, because the address vector and the reference have to be released on this
  // path too.
  bool ok = xmpp != nullptr && JexXmppServiceGetSearchServicesByType(xmpp, type, &addresses);
  for (const JexString* a = addresses.begin; ok && a != addresses.end; ++a) {
    JexSearchService s;
    // The descriptor is built from the type and address alone. On a failure halfway, out keeps the
    // services already added; FirstService destroys the vector whatever the outcome.
    ok = JexSearchServiceConstruct(&s, type, JexStringGetCStr(a), u->allocator) != nullptr;
    if (!ok) break;
    ok = Services::PushBack(out, &s);
    JexSearchServiceDestruct(&s);
  }
  JexVectorStringDestruct(&addresses);
  JexRefCountRelease(service->refCount);
  return ok;
}

// The first search service of the type, copied into first; false when the
// provider knows none.
bool FirstService(ZelkaUser* u, int32_t type, JexSearchService* first) {
  // The provider is read before its context, the reverse of the order in which
  // ZelkaUserSetSearchServiceProvider_ stores them. A reader that sees a newly set provider
  // therefore also sees the context stored ahead of it.
  ZelkaUserSearchServiceProvider provider = gProvider.load();
  void* context = gProviderContext.load();
  if (provider == nullptr) provider = &XmppServices;
  JexVector<JexSearchService> services;
  Services::ConstructDefault(&services, u->allocator);
  // The emptiness test must come before the copy, since begin points at no element in an empty
  // vector. first is constructed when this yields true, and only then may the caller destruct it.
  bool ok = provider(u, type, &services, context) && services.begin != services.end &&
            JexSearchServiceConstructCopy(first, services.begin) != nullptr;
  Services::Destruct(&services);
  return ok;
}

// ---- Find expressions

ZelkaUserFind Condition(const char* name, const char* value, bool exact) {
  // The kinds used throughout: 1 is a single condition, 2 a group whose members must all hold, 3 a
  // group of which one is enough. A condition uses name, value and exact; a group uses items.
  ZelkaUserFind f;
  f.kind = 1;
  f.name = name;
  // A null value becomes an empty one, so the builders can take c_str() without a test.
  f.value = value != nullptr ? value : "";
  f.exact = exact;
  return f;
}

ZelkaUserFind Group(int32_t kind, std::vector<ZelkaUserFind> items) {
  ZelkaUserFind f;
  f.kind = kind;
  // The items are taken by value and moved in, so a caller may pass a braced list or give up its
  // own vector without another copy.
  f.items = std::move(items);
  return f;
}

// "name", "subject" or "owner" equal to text.
ZelkaUserFind TextFind(const char* text) {
  // For the text jazz this reads, as ZelkaUserFindToText writes it, or(name=jazz, subject=jazz,
  // owner=jazz). The conditions are not exact, so no compare attribute is set on them.
  return Group(3, {Condition("name", text, false), Condition("subject", text, false),
                   Condition("owner", text, false)});
}

// On false, out holds nothing and must not be destructed; BuildGroup and ZelkaUserFindBuild_ rely
// on that when they leave early.
bool BuildCondition(const ZelkaUserFind& f, JexSharedPtr* out, JexAllocator* a) {
  if (JexXmppAdvancedSearchFieldTypeConstructCStr(out, f.name.c_str(), f.value.c_str(), a) ==
      nullptr)
    return false;
  if (f.exact &&
      JexXmppAdvancedSearchFieldTypeSetCompare(out, JEX_XMPPADVANCEDSEARCHFIELDTYPEATTRSCOMPARE_E) ==
          nullptr) {
    // The field was already built when setting the compare attribute failed, so it is destructed
    // here to keep the rule that a false return leaves out empty.
    JexSharedPtrDestruct(out);
    return false;
  }
  return true;
}

// An all-of (2) or any-of (3) group; its nested groups are of the other kind.
bool BuildGroup(const ZelkaUserFind& f, JexSharedPtr* out, JexAllocator* a) {
  // Builds from the inside out: a member is turned into a field or nested group (part), wrapped as
  // an item of this group's kind (wrapped), and collected here. The group element itself is made
  // last, from the collected items.
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  bool ok = true;
  for (const ZelkaUserFind& item : f.items) {
    JexSharedPtr part, wrapped;
    // When this fails, part was not constructed, so the loop is left before the line that
    // destructs it. The same holds for wrapped after the next step.
    ok = item.kind == 1 ? BuildCondition(item, &part, a) : BuildGroup(item, &part, a);
    if (!ok) break;
    // The wrapper is chosen from this group's kind and from whether the member is a condition. A
    // nested group's own kind is not looked at: within an all-of group it is wrapped as an any-of
    // group, and the other way round. A group nested directly in one of its own kind would be
    // labelled wrongly, so callers must alternate the kinds.
    if (f.kind == 2) {
      ok = (item.kind == 1
                ? JexXmppAdvancedSearchAndTypeItemConstructField(&wrapped, &part, a)
                : JexXmppAdvancedSearchAndTypeItemConstructOrGroup(&wrapped, &part, a)) != nullptr;
    } else {
      ok = (item.kind == 1
                ? JexXmppAdvancedSearchOrTypeItemConstructField(&wrapped, &part, a)
                : JexXmppAdvancedSearchOrTypeItemConstructAndGroup(&wrapped, &part, a)) != nullptr;
    }
    // part is released before ok is tested, so it goes on the failing path as well.
    JexSharedPtrDestruct(&part);
    if (!ok) break;
    ok = JexVectorSharedVoidPtrPushBack(&items, &wrapped);
    JexSharedPtrDestruct(&wrapped);
    if (!ok) break;
  }
  if (ok) {
    ok = (f.kind == 2 ? JexXmppAdvancedSearchAndTypeConstructWithItems(out, &items, a)
                      : JexXmppAdvancedSearchOrTypeConstructWithItems(out, &items, a)) != nullptr;
  }
  // Reached with the items complete, partial or empty. Since the loop leaves by break and not by
  // return, one destruct here covers each case.
  JexVectorSharedVoidPtrDestruct(&items);
  return ok;
}

struct ReturnField {
  const char* name;
  uint32_t max;  // 0: no maximum
};

// The requested fields and the order of every room query. The queries that
// create a room (room key, conversation) ask for what the choice of a room
// needs, its creation time included.
bool RoomReturns(int32_t kind, JexVector<JexSharedPtr>* returns, JexVector<JexSharedPtr>* orders,
                 JexAllocator* a) {
  // The limits apply to fields with many entries: at most 10 owners and joined users, and 3
  // messages per room. A name asked for here fills the room information only if kRoomFields has a
  // row for it.
  static const ReturnField kListing[] = {
      {"id", 0},          {"type", 0},      {"name", 0},          {"subject", 0},
      {"public", 0},      {"allow_visitor", 0}, {"num_users", 0}, {"last_activity_time", 0},
      {"owner", 10},      {"joined", 10},   {"online", 10},       {"messages", 3},
      {"unread_messages", 3}};
  static const ReturnField kCreation[] = {{"id", 0},     {"type", 0},          {"name", 0},
                                          {"subject", 0}, {"public", 0},       {"creation_time", 0},
                                          {"owner", 10},  {"allow_visitor", 0}};
  // Both creating queries look for an existing room. ZelkaUserChooseConversationRoom_ reads id,
  // public and creation_time from the answer, so those three must stay in the creation list.
  const bool creation =
      kind == ZELKA_USERROOMQUERY_RoomKey || kind == ZELKA_USERROOMQUERY_Conversation;
  const ReturnField* begin = creation ? kCreation : kListing;
  const ReturnField* end = creation ? kCreation + sizeof kCreation / sizeof kCreation[0]
                                    : kListing + sizeof kListing / sizeof kListing[0];
  // On failure the vectors keep the fields pushed so far. ZelkaUserQueryRooms_ owns both vectors
  // and destructs them whether or not this function succeeds.
  for (const ReturnField* f = begin; f != end; ++f) {
    JexSharedPtr r;
    if (JexXmppAdvancedSearchReturnFieldTypeConstructCStr(&r, f->name, a) == nullptr) return false;
    // A maximum of 0 skips the call, so such a field carries no maximum at all. For owner, max is
    // 10 and the attribute is set before the field is pushed.
    bool ok = (f->max == 0 || JexXmppAdvancedSearchReturnFieldTypeSetMax(&r, f->max) != nullptr) &&
              JexVectorSharedVoidPtrPushBack(returns, &r);
    JexSharedPtrDestruct(&r);
    if (!ok) return false;
  }
  // The order is the same for every kind: latest activity first. With a small max the service's
  // first page thus holds the most recently active rooms.
  JexSharedPtr field, order;
  if (JexXmppAdvancedSearchOrderbyFieldTypeConstructCStr(&field, "last_activity_time", a) ==
      nullptr)
    return false;
  bool ok = JexXmppAdvancedSearchOrderbyTypeConstruct(&order, &field, a) != nullptr;
  JexSharedPtrDestruct(&field);
  if (!ok) return false;
  ok = JexXmppAdvancedSearchOrderbyTypeSetDirection(
           &order, JEX_XMPPADVANCEDSEARCHORDERBYTYPEATTRSDIRECTION_Descending) != nullptr &&
       JexVectorSharedVoidPtrPushBack(orders, &order);
  JexSharedPtrDestruct(&order);
  return ok;
}

// ---- Reading result records (data items of fields with values; a
// sub-record is a field whose options are its (name, value) pairs)

const JexXmppDataItemContent* ItemOf(const JexSharedPtr* item) {
  // Both the element and its content may be absent, and either gives null. Callers skip such an
  // item and go on with the next one.
  const auto* e = static_cast<const JexXmppDataItemElement*>(item->object);
  return e != nullptr ? static_cast<const JexXmppDataItemContent*>(e->content.object) : nullptr;
}

const JexXmppDataFieldAttrs* AttrsOf(const JexSharedPtr* field) {
  const auto* e = static_cast<const JexXmppDataFieldElement*>(field->object);
  return e != nullptr ? static_cast<const JexXmppDataFieldAttrs*>(e->attributes.object) : nullptr;
}

const JexXmppDataFieldContent* ContentOf(const JexSharedPtr* field) {
  const auto* e = static_cast<const JexXmppDataFieldElement*>(field->object);
  return e != nullptr ? static_cast<const JexXmppDataFieldContent*>(e->content.object) : nullptr;
}

// Null when the field has no var attribute. The presence bit is tested because var is meaningful
// only when the attribute was given. The text belongs to the answer and is valid no longer than
// it.
const char* NameOf(const JexSharedPtr* field) {
  const JexXmppDataFieldAttrs* a = AttrsOf(field);
  return a != nullptr && (a->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) != 0
             ? JexStringGetCStr(&a->var)
             : nullptr;
}

// The field's first value ("" for none).
const char* FirstValue(const JexSharedPtr* field) {
  // Never null, which lets the readers hand the result straight to strcmp and to the string
  // assignments. A field without values therefore looks the same as one with an empty first value.
  const JexXmppDataFieldContent* c = ContentOf(field);
  return c != nullptr && c->values.begin != c->values.end ? JexStringGetCStr(c->values.begin) : "";
}

// A sub-record's (name, value) pairs, in order.
template <typename F>
void ForEachPair(const JexSharedPtr* field, F&& f) {
  const JexXmppDataFieldContent* c = ContentOf(field);
  if (c == nullptr) return;
  for (const JexSharedPtr* o = c->options.begin; o != c->options.end; ++o) {
    const auto* e = static_cast<const JexXmppDataOptionElement*>(o->object);
    if (e == nullptr) continue;
    const auto* oa = static_cast<const JexXmppDataOptionAttrs*>(e->attributes.object);
    const auto* oc = static_cast<const JexXmppDataOptionContent*>(e->content.object);
    // An option without a label has no name to report and is passed over. One with a label but no
    // content is still reported, with an empty value.
    if (oa == nullptr || (oa->presence & JEX_XMPPDATAOPTIONATTRIBUTES_LABEL) == 0) continue;
    f(JexStringGetCStr(&oa->label), oc != nullptr ? JexStringGetCStr(&oc->value) : "");
  }
}

// A decimal number within max; false (value untouched) otherwise.
bool Decimal(const char* text, uint64_t max, uint64_t* value) {
  if (text == nullptr || *text == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    const uint64_t d = (uint64_t)(*p - '0');
    // Tests for overflow before multiplying. With max 4294967295 and v 429496729, a next digit 5
    // gives (max - 5) / 10 = 429496729 and passes, while a 6 gives 429496728 and is refused. With
    // max 4, the text 12 fails at its 2, because v is 1 and (4 - 2) / 10 is 0.
    if (d > max || v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  *value = v;
  return true;
}

// A date-time as nanoseconds since 1970; the largest value when it does
// not parse.
int64_t Time(const char* text) {
  int64_t t = 0;
  // The largest value makes an unreadable or missing time count as later than any real one, so
  // ZelkaUserChooseConversationRoom_ can never pick such a room as the oldest.
  return text != nullptr && JexXmppDateTimeParse(&t, text) != nullptr ? t : INT64_MAX;
}

// The comparison is exact, capitals included. A name outside the table, and an empty one, gives 0.
int32_t RoomType(const char* text) {
  static const struct {
    const char* name;
    int32_t type;
  } kTypes[] = {{"CONVERSATION", 1}, {"TOPIC", 2}, {"SCHEDULED", 3}, {"PERSONAL", 4},
                {"LEGACY", 6}};
  for (const auto& t : kTypes)
    if (strcmp(text, t.name) == 0) return t.type;
  return 0;
}

bool SearchText(JexString* to, const char* text) {
  return JexStringAssignCStr(to, text) != nullptr;
}

// A message of a "messages" sub-record; type carries over from the
// message before when the sub-record's is not 0, 1 or 2.
bool AppendMessage(ZelkaRoomInfo* info, const JexSharedPtr* field, int32_t* type,
                   JexAllocator* a) {
  ZelkaChatMessage m;
  if (ZelkaChatMessageConstructDefault(&m, a) == nullptr) return false;
  bool ok = true;
  // The pairs may come in any order, so the type is only remembered here and put into the message
  // after the loop.
  ForEachPair(field, [&](const char* name, const char* value) {
    if (strcmp(name, "messageId") == 0) {
      uint64_t id = 0;
      // A messageId that is not a decimal number within 64 bits leaves the id at its default; the
      // message is still kept.
      if (Decimal(value, UINT64_MAX, &id)) m.id = id;
    } else if (strcmp(name, "userId") == 0) {
      // ForEachPair cannot be stopped early. Testing ok first keeps an earlier failure from being
      // overwritten by a later success.
      ok = ok && SearchText(&m.userId, value);
    } else if (strcmp(name, "userName") == 0) {
      ok = ok && SearchText(&m.userName, value);
    } else if (strcmp(name, "text") == 0) {
      ok = ok && SearchText(&m.body, value);
    } else if (strcmp(name, "type") == 0) {
      uint64_t t = 0;
      // Values above 2 fail in Decimal and leave the carried type alone. Three messages with the
      // types 2, none and 7 all end up with type 2.
      if (Decimal(value, 2, &t)) *type = (int32_t)t;
    } else if (strcmp(name, "time") == 0) {
      m.timestamp = Time(value);
    }
  });
  m.senderType = 0;
  m.type = *type;
  // The local message is destructed below whether or not the push succeeded, so both paths release
  // its strings.
  ok = ok && Messages::PushBack(&info->messageList, &m);
  ZelkaChatMessageDestruct(&m);
  return ok;
}

// What a record's field fills, found by its name: the length first, so
// that most names are told apart without comparing their bytes.
enum RoomField : uint8_t {
  kRoomText,
  kRoomFlag,
  kRoomType,
  kRoomNumUsers,
  kRoomMaxParticipants,
  kRoomActivity,
  kRoomOwner,
  kRoomJoined,
  kRoomMessages
};
// One row per field name. ReadRoom uses text for kRoomText rows and flag for kRoomFlag rows
// without testing them for null, so a new row of those kinds must name its member. The other kinds
// leave both null and have their own case in the switch.
struct RoomFieldName {
  const char* name;
  JexSizeT length;
  RoomField kind;
  JexString ZelkaRoomInfo::*text;
  bool ZelkaRoomInfo::*flag;
};
// The length leaves out the terminating zero: sizeof("id") is 3, so the row holds 2. It works with
// string literals only; with a pointer, sizeof would give the pointer's size.
#define ZELKA_ROOMFIELD_(name, kind, text, flag) {name, sizeof(name) - 1, kind, text, flag}
const RoomFieldName kRoomFields[] = {
    ZELKA_ROOMFIELD_("id", kRoomText, &ZelkaRoomInfo::id, nullptr),
    ZELKA_ROOMFIELD_("name", kRoomText, &ZelkaRoomInfo::name, nullptr),
    ZELKA_ROOMFIELD_("subject", kRoomText, &ZelkaRoomInfo::description, nullptr),
    ZELKA_ROOMFIELD_("language", kRoomText, &ZelkaRoomInfo::language, nullptr),
    ZELKA_ROOMFIELD_("extension", kRoomText, &ZelkaRoomInfo::extension, nullptr),
    ZELKA_ROOMFIELD_("public", kRoomFlag, nullptr, &ZelkaRoomInfo::isPublic),
    ZELKA_ROOMFIELD_("favorite", kRoomFlag, nullptr, &ZelkaRoomInfo::isFavorite),
    ZELKA_ROOMFIELD_("passwordProtected", kRoomFlag, nullptr, &ZelkaRoomInfo::isPasswordProtected),
    ZELKA_ROOMFIELD_("roleChangeAllowed", kRoomFlag, nullptr, &ZelkaRoomInfo::isRoleChangeAllowed),
    ZELKA_ROOMFIELD_("membersOnly", kRoomFlag, nullptr, &ZelkaRoomInfo::isMembersOnly),
    ZELKA_ROOMFIELD_("type", kRoomType, nullptr, nullptr),
    ZELKA_ROOMFIELD_("num_users", kRoomNumUsers, nullptr, nullptr),
    ZELKA_ROOMFIELD_("maxParticipants", kRoomMaxParticipants, nullptr, nullptr),
    ZELKA_ROOMFIELD_("last_activity_time", kRoomActivity, nullptr, nullptr),
    ZELKA_ROOMFIELD_("owner", kRoomOwner, nullptr, nullptr),
    ZELKA_ROOMFIELD_("joined", kRoomJoined, nullptr, nullptr),
    ZELKA_ROOMFIELD_("messages", kRoomMessages, nullptr, nullptr),
};
#undef ZELKA_ROOMFIELD_

const RoomFieldName* RoomFieldOf(const char* name) {
  // The length of the name is taken once. public and joined both have six bytes, so for those the
  // bytes decide; last_activity_time has a length of its own and is compared with nothing else of
  // the table.
  const JexSizeT n = strlen(name);
  for (const RoomFieldName& f : kRoomFields)
    if (f.length == n && memcmp(f.name, name, n) == 0) return &f;
  return nullptr;
}

// Fills info from one record; false when a value cannot be stored.
bool ReadRoom(ZelkaRoomInfo* info, const JexXmppDataItemContent* record, JexAllocator* a) {
  // Starts at 0 for each record, so a message type carries over between the messages of one room
  // but not from one room to the next.
  int32_t messageType = 0;
  bool ok = true;
  // Stops at the first value that cannot be stored. info may then be half filled, yet it is still
  // a constructed object that the caller has to destruct.
  for (const JexSharedPtr* f = record->fields.begin; ok && f != record->fields.end; ++f) {
    const char* name = NameOf(f);
    if (name == nullptr) continue;
    const RoomFieldName* field = RoomFieldOf(name);
    // Fields without a row, such as online, are ignored, so the service may send more than is read
    // here.
    if (field == nullptr) continue;
    const char* value = FirstValue(f);
    uint64_t n = 0;
    switch (field->kind) {
      case kRoomText:
        ok = SearchText(&(info->*field->text), value);
        break;
      case kRoomFlag:
        // Anything but the text 0 sets the flag, and that includes a field that came without a
        // value.
        info->*field->flag = strcmp(value, "0") != 0;
        break;
      case kRoomType:
        info->type = RoomType(value);
        break;
      case kRoomNumUsers:
        // A count that is no decimal number, or is above 32 bits, leaves the default in place and
        // does not fail the record.
        if (Decimal(value, UINT32_MAX, &n)) info->numUsers = (uint32_t)n;
        break;
      case kRoomMaxParticipants:
        if (Decimal(value, UINT32_MAX, &n)) info->maxParticipants = (uint32_t)n;
        break;
      case kRoomActivity:
        info->creationTime = Time(value);
        break;
      case kRoomOwner: {
        const JexXmppDataFieldContent* c = ContentOf(f);
        if (c == nullptr) break;
        // Room for every owner at once instead of a copy at each doubling.
        ok = JexVectorStringReserve(&info->ownerList,
                                    JexVectorGetSize(&info->ownerList) + JexVectorGetSize(&c->values));
        // Unlike the text fields, which use the first value, an owner field lists all its owners
        // as values, and each is appended.
        for (const JexString* v = c->values.begin; ok && v != c->values.end; ++v)
          ok = JexVectorStringPushBack(&info->ownerList, v);
        break;
      }
      case kRoomJoined: {
        // Each joined user comes in a field of its own: room for all of the
        // record's at the first.
        if (JexVectorGetCapacity(&info->userList) == 0) {
          JexSizeT users = 0;
          // Counts from the current field to the record's end; no earlier field can have added
          // users. The number of options is an upper limit, as an option need not be a userId:
          // three joined fields with two options each reserve 6 places even if they name 3 users.
          for (const JexSharedPtr* g = f; g != record->fields.end; ++g) {
            const char* other = NameOf(g);
            const JexXmppDataFieldContent* c = ContentOf(g);
            if (other != nullptr && c != nullptr && strcmp(other, "joined") == 0)
              users += JexVectorGetSize(&c->options);
          }
          ok = JexVectorStringReserve(&info->userList, users);
        }
        // Of the pairs, only a userId with a non-empty value adds a user. The other details sent
        // for a joined user are not kept.
        ForEachPair(f, [&](const char* key, const char* v) {
          if (ok && strcmp(key, "userId") == 0 && *v != '\0')
            ok = JexVectorStringAddCStr(&info->userList, v, false);
        });
        break;
      }
      case kRoomMessages: {
        const JexXmppDataFieldContent* c = ContentOf(f);
        // A messages field without options stands for no message. Without this test it would add
        // one made of defaults.
        if (c != nullptr && c->options.begin != c->options.end)
          ok = AppendMessage(info, f, &messageType, a);
        break;
      }
    }
  }
  return ok;
}

const char* ResultName(ZelkaUserSearchResult r) {
  // A value outside the listed ones is written as the remote error, the same choice
  // ZelkaUserSearchResultFromService makes for an unknown status.
  switch (r) {
    case ZELKA_USERSEARCHRESULT_OK: return "ZELKA_USERSEARCHRESULT_OK";
    case ZELKA_USERSEARCHRESULT_NoRecords: return "ZELKA_USERSEARCHRESULT_NoRecords";
    case ZELKA_USERSEARCHRESULT_NoResponse: return "ZELKA_USERSEARCHRESULT_NoResponse";
    case ZELKA_USERSEARCHRESULT_MiscLocalError: return "ZELKA_USERSEARCHRESULT_MiscLocalError";
    default: return "ZELKA_USERSEARCHRESULT_MiscRemoteError";
  }
}

void LogStatus(const char* caller, ZelkaUser* u, ZelkaUserSearchResult r, uint64_t total) {
  // Every result but OK is logged as a warning, an empty search (NoRecords) included, and the
  // total is written for OK alone.
  if (r == ZELKA_USERSEARCHRESULT_OK)
    JEX_LOG_INFO(ZelkaClientGetLogCategory(), "%s %p Status %s Total %zu", caller, (void*)u,
                 ResultName(r), (size_t)total);
  else
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "%s %p Status %s", caller, (void*)u,
                    ResultName(r));
}

// ---- Request contexts

void FreeCreate(ZelkaUserRoomCreateRequest* c, JexAllocator* a) {
  // Null is accepted, so the failing paths of ZelkaUserQueryRooms_ can call this whether or not
  // the query carries a creation.
  if (c == nullptr) return;
  ZelkaUserRoomCreateRequestDestruct(c);
  JexAllocatorDeallocate(a, c, sizeof *c);
}

void FreeRoomQuery(ZelkaUserRoomQuery* q) {
  // The creation goes first, while the query's allocator can still be read; the block itself goes
  // last. All members must have been constructed, so a half-built query may not be passed here.
  FreeCreate(q->create, q->allocator);
  JexAdvancedSearchRequestDestruct(&q->request);
  JexStringDestruct(&q->requestText);
  JexWeakVoidPtrDestruct(&q->user);
  JexAllocatorDeallocate(q->allocator, q, sizeof *q);
}

void FreeUserQuery(ZelkaUserUserQuery* q) {
  JexSearchRequestDestruct(&q->request);
  JexStringDestruct(&q->requestText);
  JexWeakVoidPtrDestruct(&q->user);
  JexAllocatorDeallocate(q->allocator, q, sizeof *q);
}

// The user behind a context's weak reference: true with a strong handle.
bool PromoteUser(const JexWeakVoidPtr* weak, JexSharedVoidPtr* strong, ZelkaUser** u) {
  // On false, strong holds nothing: either it was not constructed, or it is destructed below. On
  // true, the caller must destruct it, and must not use u after doing so.
  if (JexSharedVoidPtrConstructFromWeakPtr(strong, weak) == nullptr) return false;
  *u = ZelkaUserGet(strong, "ZelkaUserSearch");
  if (*u == nullptr) {
    JexSharedVoidPtrDestruct(strong);
    return false;
  }
  return true;
}

JexSearchCompletion RoomHandler(int32_t kind) {
  // Each kind gets the callback that knows how to answer it. The two creating kinds go to
  // callbacks that continue a room's creation instead of reporting a list, and any kind not named
  // here is answered as a search.
  return kind == ZELKA_USERROOMQUERY_Favorite  ? &ZelkaUserFavoriteRoomsQueryCallback
         : kind == ZELKA_USERROOMQUERY_Recent  ? &ZelkaUserRecentRoomsQueryCallback
         : kind == ZELKA_USERROOMQUERY_RoomKey ? &ZelkaUserRoomConstructFromRoomKeyCallback
         : kind == ZELKA_USERROOMQUERY_Conversation ? &ZelkaUserRoomConstructQueryCallback
                                                    : &ZelkaUserSearchRoomsQueryCallback;
}

void AnswerRooms(void* context, const JexSearchResult* result, const char* noResults) {
  auto* q = static_cast<ZelkaUserRoomQuery*>(context);
  JexSharedVoidPtr strong;
  ZelkaUser* u = nullptr;
  // The user is gone, so there is nobody to report to. The query is still freed, since this
  // callback is its last owner.
  if (!PromoteUser(&q->user, &strong, &u)) {
    FreeRoomQuery(q);
    return;
  }
  // noResults is used as the log format, so it must take exactly one pointer argument.
  if (result == nullptr) JEX_LOG_WARNING(ZelkaClientGetLogCategory(), noResults, (void*)u);
  JexVector<ZelkaRoomInfo> infos;
  RoomInfos::ConstructDefault(&infos, q->allocator);
  // Called with a null result too: it then returns MiscLocalError and leaves infos empty, and the
  // application hears of the failure through the same callback.
  const ZelkaUserSearchResult r = ZelkaUserRoomInfoFromSearchResult_("User", u, result, &infos);
  const JexSizeT total = result != nullptr ? (JexSizeT)result->count : 0;
  if (q->kind == ZELKA_USERROOMQUERY_Favorite) {
    // The callback is read from the user when the answer arrives and is not kept in the query. The
    // one stored last is the one that runs, and a null one means that the answer is dropped.
    ZelkaUserOnFavoriteRoomResults f = u->onFavoriteRoomsResults.load();
    if (f != nullptr) zelkaapi::CallApp(f, &strong, r, &infos);
  } else if (q->kind == ZELKA_USERROOMQUERY_Recent) {
    ZelkaUserOnRecentRoomResults f = u->onRecentRoomsResults.load();
    if (f != nullptr) zelkaapi::CallApp(f, &strong, r, &infos);
  } else {
    ZelkaUserOnRoomSearchResults f = u->onRoomSearchResults.load();
    if (f != nullptr) zelkaapi::CallApp(f, &strong, &q->requestText, r, &infos, total);
  }
  // The records and the query are released before the strong handle. That handle may be the last
  // one, and u must not be used once it has gone.
  RoomInfos::Destruct(&infos);
  FreeRoomQuery(q);
  JexSharedVoidPtrDestruct(&strong);
}

// The (field name, value) pairs of the service's form.
bool AddSearchPair(JexVector<JexStringPair>* pairs, const JexString* name, const char* value,
                   JexAllocator* a) {
  JexStringPair p;
  if (JexStringPairConstructCStr(&p, JexStringGetCStr(name), value, a) == nullptr) return false;
  const bool ok = JexVectorStringPairPushBack(pairs, &p);
  JexStringPairDestruct(&p);
  return ok;
}

// Sends the user search with the pairs; false (nothing pending) when it
// cannot be built or the framework user refuses.
bool SendUserSearch(ZelkaUser* u, const JexSearchService* service,
                    const JexVector<JexStringPair>* pairs, const char* requestText,
                    int32_t start, int32_t max, ZelkaUserOnUserSearchResults onResults) {
  // Plain memory: members are constructed one by one below, and a failure undoes exactly those
  // already made. FreeUserQuery can be used only once the weak reference exists too.
  auto* q = static_cast<ZelkaUserUserQuery*>(
      JexAllocatorAllocate(u->allocator, sizeof(ZelkaUserUserQuery)));
  if (q == nullptr) return false;
  q->allocator = u->allocator;
  if (JexStringConstructCStr(&q->requestText, requestText != nullptr ? requestText : "",
                             u->allocator) == nullptr) {
    JexAllocatorDeallocate(u->allocator, q, sizeof *q);
    return false;
  }
  // The query is passed as the context of its own request, and that is how
  // ZelkaUserSearchUsersQueryCallback gets it back.
  if (JexSearchRequestConstruct(&q->request, &service->address, pairs, 0,
                                &ZelkaUserSearchUsersQueryCallback, q, u->allocator) == nullptr) {
    JexStringDestruct(&q->requestText);
    JexAllocatorDeallocate(u->allocator, q, sizeof *q);
    return false;
  }
  // Made last, after the steps that can fail, so the two cleanups above need not destruct it.
  JexWeakVoidPtrConstructCopy(&q->user, &u->head.weakSelf);
  // Stored before sending, because the answer may arrive on another thread before the call below
  // returns. It stays stored if the request is then refused.
  u->onUserSearchResults.store(onResults);
  // Once this succeeds the query belongs to the callback, which frees it, and q must not be
  // touched here again. After a refusal it is still ours and is freed at once.
  if (!JexUserSearchUsers(&u->clientUser, &q->request, start, max)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p user search refused", (void*)u);
    FreeUserQuery(q);
    return false;
  }
  return true;
}

// The paged search's own callback: reports to the stored one with its
// start and ends the pending state.
void PagedAdapter(JexSharedVoidPtr* user, const JexString* requestText,
                  ZelkaUserSearchResult result, const JexVector<ZelkaContactInfo>* contacts,
                  JexSizeT numRecords) {
  ZelkaUser* u = ZelkaUserGet(user, "ZelkaUserSearchUsersPaged");
  if (u == nullptr) return;
  // The start is read before the slot is emptied. As soon as the slot is null another paged search
  // may claim it and store its own start, and this answer would then report the wrong one.
  const int32_t start = u->pagedUserSearchStart.load();
  // The exchange takes the callback and ends the pending state in one step. It happens before the
  // application runs, so the application may start the next page from within its callback.
  ZelkaUserOnPagedUserSearchResults f = u->onPagedUserSearchResults.exchange(nullptr);
  if (f != nullptr) zelkaapi::CallApp(f, user, requestText, start, result, contacts, numRecords);
}

}  // namespace

void ZelkaUserSetSearchServiceProvider_(ZelkaUserSearchServiceProvider provider, void* context) {
  // The context goes first, so that a search that already sees the new provider does not call it
  // with the context from before this call.
  gProviderContext.store(context);
  gProvider.store(provider);
}

void ZelkaUserRoomInfoVectorConstruct(JexVector<ZelkaRoomInfo>* v, JexAllocator* allocator) {
  RoomInfos::ConstructDefault(v, allocator);
}
void ZelkaUserRoomInfoVectorDestruct(JexVector<ZelkaRoomInfo>* v) { RoomInfos::Destruct(v); }
void ZelkaUserContactInfoVectorConstruct(JexVector<ZelkaContactInfo>* v, JexAllocator* allocator) {
  ContactInfos::ConstructDefault(v, allocator);
}
void ZelkaUserContactInfoVectorDestruct(JexVector<ZelkaContactInfo>* v) {
  ContactInfos::Destruct(v);
}

// ---------------------------------------------------------------------------
// Find expressions

std::string ZelkaUserFindToText(const ZelkaUserFind& f) {
  // Writes an exact condition with two equal signs and any other with one, as in type==TOPIC and
  // name=jazz. Groups are written recursively, and a find of another kind than 1, 2 or 3 gives an
  // empty text.
  if (f.kind == 1) return f.name + (f.exact ? "==" : "=") + f.value;
  if (f.kind != 2 && f.kind != 3) return "";
  std::string s = f.kind == 2 ? "and(" : "or(";
  for (size_t i = 0; i < f.items.size(); ++i) {
    if (i > 0) s += ", ";
    s += ZelkaUserFindToText(f.items[i]);
  }
  return s + ")";
}

bool ZelkaUserRoomSearchCondition_(int32_t field, const char* value, ZelkaUserFind* out) {
  static const char* const kNames[] = {"owner", "admin", "moderator", "member", "joined",
                                       "name",  "subject"};
  if (value == nullptr) return false;
  // Fields 0 to 6 index the table, so its order is part of the interface:
  // ZelkaUserSearchRoomsWithName passes 5, the subject search 6 and the owner search 0.
  if (field >= 0 && field <= 6) {
    *out = Condition(kNames[field], value, false);
    return true;
  }
  if (field == 7) {
    // The value is the name of a room type constant and is turned into the service's word. A value
    // that is none of the three becomes DEFAULT; it is not refused.
    const char* type = strcmp(value, "ZELKA_ROOMTYPE_Conversation") == 0 ? "CONVERSATION"
                       : strcmp(value, "ZELKA_ROOMTYPE_Topic") == 0       ? "TOPIC"
                       : strcmp(value, "ZELKA_ROOMTYPE_Scheduled") == 0   ? "SCHEDULED"
                                                                          : "DEFAULT";
    *out = Condition("type", type, true);
    return true;
  }
  if (field == 8) {
    *out = Condition("is_public", strcmp(value, "true") == 0 ? "1" : "0", true);
    return true;
  }
  if (field == 9) {
    *out = Condition("numMembers", value, true);
    return true;
  }
  // An unknown field, like a null value, yields no condition. ZelkaUserAdvancedRoomFind_ leaves
  // such a field out and goes on with the others.
  return false;
}

ZelkaUserFind ZelkaUserAdvancedRoomFind_(const int32_t* fieldSet, JexSizeT fieldCount,
                                         const int32_t* relations, JexSizeT relationCount,
                                         const char* const* values, JexSizeT valueCount) {
  ZelkaUserFind none;
  if (fieldSet == nullptr || fieldCount == 0) return none;
  // True when field k has a value and a known number. A value list shorter than the field list is
  // allowed: the fields past its end count as having no value.
  auto conditionOf = [&](JexSizeT k, ZelkaUserFind* out) {
    return values != nullptr && k < valueCount &&
           ZelkaUserRoomSearchCondition_(fieldSet[k], values[k], out);
  };
  if (fieldCount == 1) {
    ZelkaUserFind single;
    return conditionOf(0, &single) ? single : none;
  }
  auto andAfter = [&](JexSizeT k) {  // field k joined to k + 1 with and
    // relations[k] stands between field k and field k + 1, so the last field has none that counts.
    // A relation missing from a short list, or one that is not 1, separates the fields as an or
    // does.
    return k + 1 < fieldCount && relations != nullptr && k < relationCount && relations[k] == 1;
  };
  // Runs of fields joined by and become groups, the rest singles, and both are then joined by or.
  // The fields owner, subject, name with the values b, c, a and the relations 1, 0 give or(name=a,
  // and(owner=b, subject=c)): singles come before groups, whatever the order of the fields.
  std::vector<ZelkaUserFind> singles, groups;
  for (JexSizeT k = 0; k < fieldCount;) {
    if (!andAfter(k)) {
      ZelkaUserFind c;
      if (conditionOf(k, &c)) singles.push_back(c);
      ++k;
      continue;
    }
    ZelkaUserFind group = Group(2, {});
    while (k < fieldCount) {
      ZelkaUserFind c;
      // A field without a usable value drops out, but its relation still counts. With the
      // relations 1, 1 and no value for the middle field, the first and the third are in one
      // group.
      if (conditionOf(k, &c)) group.items.push_back(c);
      const bool more = andAfter(k);
      ++k;
      if (!more) break;
    }
    if (group.items.size() == 1)
      singles.push_back(group.items[0]);
    else if (!group.items.empty())
      groups.push_back(group);
  }
  // A lone and-group is returned as it is, so it is not wrapped in an or with a single member.
  if (groups.size() == 1 && singles.empty()) return groups[0];
  // A group or list needs two members: one left (fields without values)
  // stands alone.
  ZelkaUserFind any = Group(3, std::move(singles));
  for (ZelkaUserFind& g : groups) any.items.push_back(std::move(g));
  if (any.items.empty()) return none;
  if (any.items.size() == 1) return any.items[0];
  return any;
}

bool ZelkaUserFindBuild_(const ZelkaUserFind& find, JexSharedPtr* out, JexAllocator* a) {
  // Kind 0 is a find without conditions: the element is built with no items.
  if (find.kind == 0) return JexXmppAdvancedSearchFindTypeConstructDefault(out, a) != nullptr;
  JexSharedPtr part, item;
  // BuildGroup and BuildCondition construct part only on success, so the early return after this
  // leaves nothing to release. From here on, part, items and item are each destructed on every
  // path that made them.
  bool ok = find.kind == 1 ? BuildCondition(find, &part, a) : BuildGroup(find, &part, a);
  if (!ok) return false;
  ok = (find.kind == 1   ? JexXmppAdvancedSearchFindTypeItemConstructField(&item, &part, a)
        : find.kind == 2 ? JexXmppAdvancedSearchFindTypeItemConstructAndGroup(&item, &part, a)
                         : JexXmppAdvancedSearchFindTypeItemConstructOrGroup(&item, &part, a)) !=
       nullptr;
  JexSharedPtrDestruct(&part);
  if (!ok) return false;
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, a);
  ok = JexVectorSharedVoidPtrPushBack(&items, &item) &&
       JexXmppAdvancedSearchFindTypeConstructWithItems(out, &items, a) != nullptr;
  JexVectorSharedVoidPtrDestruct(&items);
  JexSharedPtrDestruct(&item);
  return ok;
}

// ---------------------------------------------------------------------------
// Room queries

bool ZelkaUserQueryRooms_(ZelkaUser* u, const ZelkaUserFind& find, int32_t kind,
                          const char* requestText, int32_t start, int32_t max) {
  return ZelkaUserQueryRooms_(u, find, kind, requestText, start, max, nullptr);
}

bool ZelkaUserQueryRooms_(ZelkaUser* u, const ZelkaUserFind& find, int32_t kind,
                          const char* requestText, int32_t start, int32_t max,
                          ZelkaUserRoomCreateRequest* create) {
  // Whatever the outcome, create belongs to this function from the call on. Without a user there
  // is no u->allocator, so the one recorded in the request is used to free it.
  if (u == nullptr) {
    if (create != nullptr) FreeCreate(create, create->allocator);
    return false;
  }
  JexAllocator* a = u->allocator;
  JexSearchService service;
  if (!FirstService(u, ZELKA_USERSEARCHSERVICE_Rooms, &service)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p knows no room search service", (void*)u);
    FreeCreate(create, a);
    return false;
  }
  JexVector<JexSharedPtr> returns, orders;
  JexVectorSharedVoidPtrConstructDefault(&returns, a);
  JexVectorSharedVoidPtrConstructDefault(&orders, a);
  JexSharedPtr query;
  // The find is built only if the fields and the order were. query is therefore constructed
  // exactly when ok is true, which the cleanup further down relies on.
  bool ok = RoomReturns(kind, &returns, &orders, a) && ZelkaUserFindBuild_(find, &query, a);
  auto* q = ok ? static_cast<ZelkaUserRoomQuery*>(JexAllocatorAllocate(a, sizeof(ZelkaUserRoomQuery)))
               : nullptr;
  if (q != nullptr) {
    q->allocator = a;
    q->kind = kind;
    // Kept null while the query may still fail. Ownership of create moves into the query in one
    // place below, so it is freed once, either by FreeCreate here or by FreeRoomQuery.
    q->create = nullptr;
    if (JexStringConstructCStr(&q->requestText, requestText != nullptr ? requestText : "", a) ==
        nullptr) {
      JexAllocatorDeallocate(a, q, sizeof *q);
      q = nullptr;
    } else if (JexAdvancedSearchRequestConstruct(&q->request, &service.address, -1, &query,
                                                 &returns, &orders, 1, RoomHandler(kind), q,
                                                 a) == nullptr) {
      JexStringDestruct(&q->requestText);
      JexAllocatorDeallocate(a, q, sizeof *q);
      q = nullptr;
    } else {
      // The last member to be constructed. The two failing branches above therefore release the
      // text and the block by hand and leave user alone.
      JexWeakVoidPtrConstructCopy(&q->user, &u->head.weakSelf);
    }
  }
  // These parts were needed only to construct the request, so they are released on success and
  // failure alike before the outcome is looked at.
  if (ok) JexSharedPtrDestruct(&query);
  JexVectorSharedVoidPtrDestruct(&returns);
  JexVectorSharedVoidPtrDestruct(&orders);
  JexSearchServiceDestruct(&service);
  if (q == nullptr) {
    FreeCreate(create, a);
    return false;
  }
  q->create = create;
  // After a success the query belongs to the callback chosen by RoomHandler and may already be
  // freed by an answer on another thread. After a refusal FreeRoomQuery releases it here, the
  // creation included.
  if (!JexUserSearch(&u->clientUser, &q->request, start, max)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p room query refused", (void*)u);
    FreeRoomQuery(q);
    return false;
  }
  return true;
}

bool ZelkaUserGetFavoriteRooms(ZelkaUser* u, int32_t start, int32_t max,
                               ZelkaUserOnFavoriteRoomResults onResults) {
  if (u == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  // Favorites are found by searching for rooms whose favorite field holds the user's own id;
  // recent rooms use the joined field in the same way.
  const ZelkaUserFind find = Condition("favorite", JexStringGetCStr(&u->userId), false);
  // Stored before the query is sent, so that a quick answer finds it. It replaces the earlier
  // callback even when the query then cannot be sent.
  u->onFavoriteRoomsResults.store(onResults);
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_Favorite, "", start, max);
}

bool ZelkaUserGetRecentRooms(ZelkaUser* u, int32_t start, int32_t max,
                             ZelkaUserOnRecentRoomResults onResults) {
  if (u == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  const ZelkaUserFind find = Condition("joined", JexStringGetCStr(&u->userId), false);
  u->onRecentRoomsResults.store(onResults);
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_Recent, "", start, max);
}

namespace {

// A text search of the rooms; typeName adds the exact type condition.
bool TextSearch(ZelkaUser* u, const char* text, const char* typeName, int32_t start, int32_t max,
                ZelkaUserOnRoomSearchResults onResults) {
  if (u == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  if (text == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p room search without a text", (void*)u);
    return false;
  }
  ZelkaUserFind find = TextFind(text);
  // The text's any-of group becomes a member of an all-of group beside the type. A topic search
  // for jazz reads and(or(name=jazz, subject=jazz, owner=jazz), type==TOPIC), which keeps to the
  // alternating kinds BuildGroup needs.
  if (typeName != nullptr) find = Group(2, {find, Condition("type", typeName, true)});
  u->onRoomSearchResults.store(onResults);
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_Search, text, start, max);
}

bool OneFieldSearch(ZelkaUser* u, int32_t field, const char* text, int32_t start, int32_t max,
                    ZelkaUserOnRoomSearchResults onResults) {
  if (text == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p room search without a text", (void*)u);
    return false;
  }
  // One value and no relations: ZelkaUserAdvancedRoomFind_ then returns the bare condition without
  // a group. The array may live on the stack, since the find is built before the call returns.
  const char* values[1] = {text};
  return ZelkaUserAdvancedSearchRooms(u, &field, 1, nullptr, 0, values, 1, text, start, max,
                                      onResults);
}

}  // namespace

bool ZelkaUserSearchRooms(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                          ZelkaUserOnRoomSearchResults onResults) {
  return TextSearch(u, text, nullptr, start, max, onResults);
}

bool ZelkaUserSearchTopicRooms(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                               ZelkaUserOnRoomSearchResults onResults) {
  return TextSearch(u, text, "TOPIC", start, max, onResults);
}

bool ZelkaUserSearchConversationRooms(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                                      ZelkaUserOnRoomSearchResults onResults) {
  return TextSearch(u, text, "CONVERSATION", start, max, onResults);
}

bool ZelkaUserAdvancedSearchRooms(ZelkaUser* u, const int32_t* fieldSet, JexSizeT fieldCount,
                                  const int32_t* fieldRelations, JexSizeT relationCount,
                                  const char* const* fieldValues, JexSizeT valueCount,
                                  const char* requestText, int32_t start, int32_t max,
                                  ZelkaUserOnRoomSearchResults onResults) {
  if (u == nullptr) return false;
  // A null list is refused only if its count says that it has entries. OneFieldSearch depends on
  // this when it passes null relations with a count of 0.
  if ((fieldCount > 0 && fieldSet == nullptr) || (valueCount > 0 && fieldValues == nullptr) ||
      (relationCount > 0 && fieldRelations == nullptr)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p advanced room search with a missing list",
                  (void*)u);
    return false;
  }
  const ZelkaUserFind find = ZelkaUserAdvancedRoomFind_(fieldSet, fieldCount, fieldRelations,
                                                        relationCount, fieldValues, valueCount);
  u->onRoomSearchResults.store(onResults);
  return ZelkaUserQueryRooms_(u, find, ZELKA_USERROOMQUERY_Search, requestText, start, max);
}

bool ZelkaUserSearchRoomsWithName(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                                  ZelkaUserOnRoomSearchResults onResults) {
  return OneFieldSearch(u, 5, text, start, max, onResults);
}

bool ZelkaUserSearchRoomsWithSubject(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                                     ZelkaUserOnRoomSearchResults onResults) {
  return OneFieldSearch(u, 6, text, start, max, onResults);
}

bool ZelkaUserSearchRoomsWithOwner(ZelkaUser* u, const char* text, int32_t start, int32_t max,
                                   ZelkaUserOnRoomSearchResults onResults) {
  return OneFieldSearch(u, 0, text, start, max, onResults);
}

// Translates the service's status numbers, whose order differs from a plain success-or-error
// split: 2 is a local error, 3 a remote one, 4 no response. An unlisted number such as 9 counts as
// a remote error.
ZelkaUserSearchResult ZelkaUserSearchResultFromService(int32_t status) {
  switch (status) {
    case 0: return ZELKA_USERSEARCHRESULT_OK;
    case 1: return ZELKA_USERSEARCHRESULT_NoRecords;
    case 2: return ZELKA_USERSEARCHRESULT_MiscLocalError;
    case 3: return ZELKA_USERSEARCHRESULT_MiscRemoteError;
    case 4: return ZELKA_USERSEARCHRESULT_NoResponse;
    default: return ZELKA_USERSEARCHRESULT_MiscRemoteError;
  }
}

ZelkaUserSearchResult ZelkaUserRoomInfoFromSearchResult_(const char* caller, ZelkaUser* u,
                                                         const JexSearchResult* result,
                                                         JexVector<ZelkaRoomInfo>* out) {
  if (result == nullptr) return ZELKA_USERSEARCHRESULT_MiscLocalError;
  const ZelkaUserSearchResult r = ZelkaUserSearchResultFromService(result->result);
  LogStatus(caller, u, r, result->count);
  JexAllocator* a = out->allocator;
  // Records are appended, so what out already holds is counted in. Reserving for all items at once
  // means that the storage does not move while records are built at its end.
  const JexSizeT wanted = JexVectorGetSize(out) + JexVectorGetSize(&result->items);
  if (!RoomInfos::Reserve(out, wanted)) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "%s %p room information dropped: out of memory",
                  caller, (void*)u);
    // The status of the search is returned even though its rooms could not be stored, so a result
    // of OK may come with an empty list.
    return r;
  }
  for (const JexSharedPtr* it = result->items.begin; it != result->items.end; ++it) {
    const JexXmppDataItemContent* record = ItemOf(it);
    if (record == nullptr) continue;
    // Built in place in the reserved storage: no copy of the record.
    ZelkaRoomInfo* info = out->end;
    if (ZelkaRoomInfoConstructDefault(info, a) == nullptr) continue;
    // The room is constructed beyond the vector's end and is not yet part of it. A record that
    // fails here is destructed, end stays where it is, and the next record uses the same place.
    if (!ReadRoom(info, record, a)) {
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "%s %p room record dropped: out of memory", caller,
                    (void*)u);
      ZelkaRoomInfoDestruct(info);
      continue;
    }
    // A room without an id cannot be addressed, so it is dropped without a log entry. Everything
    // in out therefore has a non-empty id, and the list may be shorter than result->count.
    if (JexStringGetLength(&info->id) == 0) {
      ZelkaRoomInfoDestruct(info);
      continue;
    }
    // This step alone makes the room an element of the vector. Before it the vector would not
    // destruct the room; after it, it will.
    ++out->end;
  }
  return r;
}

void ZelkaUserSearchRoomsQueryCallback(void* context, const JexSearchResult* result) {
  AnswerRooms(context, result, "User %p No Search Results");
}

void ZelkaUserFavoriteRoomsQueryCallback(void* context, const JexSearchResult* result) {
  AnswerRooms(context, result, "User %p no search results for favorite rooms query");
}

void ZelkaUserRecentRoomsQueryCallback(void* context, const JexSearchResult* result) {
  AnswerRooms(context, result, "User %p No Search Results");
}

// ---------------------------------------------------------------------------
// User search

bool ZelkaUserSearchUsers(ZelkaUser* u, const char* searchText, int32_t start, int32_t max,
                          ZelkaUserOnUserSearchResults onResults) {
  if (u == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  if (searchText == nullptr) {
    JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p user search without a text", (void*)u);
    return false;
  }
  JexSearchService service;
  if (!FirstService(u, ZELKA_USERSEARCHSERVICE_Users, &service)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p knows no user search service", (void*)u);
    return false;
  }
  JexVector<JexStringPair> pairs;
  JexVectorStringPairConstructDefault(&pairs, u->allocator);
  bool ok = true;
  // The service's form decides which pairs are sent. Fields of type 3 get the value 1, and each
  // other field gets the search text, so one text is looked for in all of them.
  for (const JexSearchField* f = service.fields.begin; ok && f != service.fields.end; ++f)
    ok = AddSearchPair(&pairs, &f->name, f->type == 3 ? "1" : searchText, u->allocator);
  ok = ok && SendUserSearch(u, &service, &pairs, searchText, start, max, onResults);
  JexVectorStringPairDestruct(&pairs);
  JexSearchServiceDestruct(&service);
  return ok;
}

bool ZelkaUserAdvancedSearchUsers(ZelkaUser* u, const int32_t* fieldSet, JexSizeT fieldCount,
                                  const char* const* fieldValues, JexSizeT valueCount,
                                  const char* requestText, int32_t start, int32_t max,
                                  ZelkaUserOnUserSearchResults onResults) {
  if (u == nullptr) return false;
  JEX_LOG_INFO(ZelkaClientGetLogCategory(), "User %p", (void*)u);
  // Stricter than the room search: both lists are needed, and their counts must be equal, so a
  // field without a value has to be given as a null entry.
  if (fieldSet == nullptr || fieldValues == nullptr || fieldCount == 0 ||
      fieldCount != valueCount)
    return false;
  JexSearchService service;
  if (!FirstService(u, ZELKA_USERSEARCHSERVICE_Users, &service)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p knows no user search service", (void*)u);
    return false;
  }
  // The position in this table is the field number the application uses: 0 for uid, 1 for mail, 2
  // for displayName and 3 for telephoneNumber.
  static const char* const kNames[] = {"uid", "mail", "displayName", "telephoneNumber"};
  JexVector<JexStringPair> pairs;
  JexVectorStringPairConstructDefault(&pairs, u->allocator);
  bool ok = true;
  for (const JexSearchField* f = service.fields.begin; ok && f != service.fields.end; ++f) {
    if (f->type == 3) {
      ok = AddSearchPair(&pairs, &f->name, "1", u->allocator);
      continue;
    }
    // Goes through the service's fields, not the application's, so a requested field that the form
    // lacks is left out. For the fields 1, 2 with the values ann, Bo and a form with mail and
    // telephoneNumber, the single pair sent is mail with ann.
    for (int32_t n = 0; n < 4; ++n) {
      if (JexStringCompareCStr(&f->name, kNames[n]) != 0) continue;
      for (JexSizeT k = 0; k < fieldCount; ++k) {
        if (fieldSet[k] == n) {
          ok = AddSearchPair(&pairs, &f->name, fieldValues[k] != nullptr ? fieldValues[k] : "",
                             u->allocator);
          // The first entry for a field number counts; a second value for the same field is
          // ignored.
          break;
        }
      }
      break;
    }
  }
  ok = ok && SendUserSearch(u, &service, &pairs, requestText, start, max, onResults);
  JexVectorStringPairDestruct(&pairs);
  JexSearchServiceDestruct(&service);
  return ok;
}

bool ZelkaUserSearchUsersPaged_(ZelkaUser* u, const char* searchText, int32_t start, int32_t max,
                                ZelkaUserOnPagedUserSearchResults onResults) {
  if (u == nullptr) return false;
  // The text needs at least two bytes, max may be 100 at most, and start must lie below 100. A
  // start of 99 with a max of 100 still passes, while a start of 100 does not.
  if (searchText == nullptr || strlen(searchText) < 2 || max > 100 || start >= 100) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "User %p paged user search refused: text, start or max", (void*)u);
    return false;
  }
  ZelkaUserOnPagedUserSearchResults expected = nullptr;
  if (onResults == nullptr ||
      !u->onPagedUserSearchResults.compare_exchange_strong(expected, onResults)) {
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(),
                    "User %p paged user search refused: one is pending", (void*)u);
    return false;
  }
  // Written only after the slot is claimed, so a refused call cannot change the start that the
  // pending search will report.
  u->pagedUserSearchStart.store(start);
  if (!ZelkaUserSearchUsers(u, searchText, start, max, &PagedAdapter)) {
    // Nothing was sent, so PagedAdapter will not run for this request. Without clearing the slot
    // here, later paged searches would be refused as pending.
    u->onPagedUserSearchResults.store(nullptr);
    return false;
  }
  return true;
}

ZelkaUserSearchResult ZelkaUserContactsFromSearchResult_(ZelkaUser* u,
                                                         const JexSearchResult* result,
                                                         JexVector<ZelkaContactInfo>* out,
                                                         JexSizeT* numRecords) {
  *numRecords = 0;
  if (result == nullptr) return ZELKA_USERSEARCHRESULT_MiscLocalError;
  const ZelkaUserSearchResult mapped = ZelkaUserSearchResultFromService(result->result);
  LogStatus("User", u, mapped, result->count);
  JexAllocator* a = out->allocator;
  JexSizeT made = 0;
  for (const JexSharedPtr* it = result->items.begin; it != result->items.end; ++it) {
    const JexXmppDataItemContent* record = ItemOf(it);
    if (record == nullptr) continue;
    ZelkaContactInfo c;
    if (ZelkaContactInfoConstructDefault(&c, a) == nullptr) continue;
    bool ok = true;
    for (const JexSharedPtr* f = record->fields.begin; ok && f != record->fields.end; ++f) {
      const char* name = NameOf(f);
      if (name == nullptr) continue;
      const char* value = FirstValue(f);
      // A value that names a boolean column of the answer is that column's
      // mark, not a contact value.
      bool skip = false;
      // Example: if the answer declares a boolean column called EMAIL, a record's field whose
      // first value is the text EMAIL is skipped, whatever that field's own name is. The column
      // must have both a name and a type to count.
      for (const JexSharedPtr* r = result->reported.begin; !skip && r != result->reported.end;
           ++r) {
        const JexXmppDataFieldAttrs* ra = AttrsOf(r);
        skip = ra != nullptr && (ra->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) != 0 &&
               (ra->presence & JEX_XMPPDATAFIELDATTRIBUTES_TYPE) != 0 &&
               ra->type == JEX_XMPPDATAFIELDATTRSTYPE_Boolean &&
               JexStringCompareCStr(&ra->var, value) == 0;
      }
      if (skip) continue;
      if (strcmp(name, "jid") == 0) {
        ok = SearchText(&c.id, value);
      } else if (strcmp(name, "FN") == 0) {
        ok = SearchText(&c.name, value);
      } else if (strcmp(name, "NICKNAME") == 0) {
        ok = SearchText(&c.nickname, value);
      } else if (strcmp(name, "PHOTO") == 0) {
        ok = SearchText(&c.photo, value);
      } else if (strcmp(name, "EMAIL") == 0) {
        ZelkaContactProperty p;
        ok = ZelkaContactPropertyConstructDefault(&p, a) != nullptr;
        if (ok) {
          // The list is emptied first, so a contact has at most one address here, and with several
          // EMAIL fields the last one stays.
          SearchProperties::Clear(&c.emails);
          ok = SearchText(&p.value, value) && SearchProperties::PushBack(&c.emails, &p);
          ZelkaContactPropertyDestruct(&p);
        }
      } else if (strcmp(name, "PRESENCE") == 0) {
        uint64_t n = 0;
        // Only 1 to 4 are taken over. A 0, a 5 or a text that is no number gives 0.
        c.presenceState = Decimal(value, 4, &n) && n >= 1 ? (int32_t)n : 0;
      } else if (strcmp(name, "TIMESTAMP") == 0) {
        c.timestamp = Time(value);
      }
    }
    // A record without an id is left out quietly: ok stays true, and no error is logged for it.
    if (ok && JexStringGetLength(&c.id) != 0) {
      if (ContactInfos::PushBack(out, &c))
        ++made;
      else
        ok = false;
    }
    if (!ok)
      JEX_LOG_ERROR(ZelkaClientGetLogCategory(), "User %p contact record dropped: out of memory",
                    (void*)u);
    ZelkaContactInfoDestruct(&c);
  }
  *numRecords = result->count > made ? (JexSizeT)result->count : made;
  // The service's count may be lower than the number of contacts read. With a count of 0 and 2
  // contacts made, numRecords becomes 2 and the result is OK, whatever the status said. Otherwise
  // the count and the mapped status are passed on.
  return result->count < made ? ZELKA_USERSEARCHRESULT_OK : mapped;
}

void ZelkaUserSearchUsersQueryCallback(void* context, const JexSearchResult* result) {
  auto* q = static_cast<ZelkaUserUserQuery*>(context);
  JexSharedVoidPtr strong;
  ZelkaUser* u = nullptr;
  // Same order as in the room answers: promote or free the query, then report, and let the strong
  // handle go last.
  if (!PromoteUser(&q->user, &strong, &u)) {
    FreeUserQuery(q);
    return;
  }
  if (result == nullptr)
    JEX_LOG_WARNING(ZelkaClientGetLogCategory(), "User %p No Search Results", (void*)u);
  JexVector<ZelkaContactInfo> contacts;
  ContactInfos::ConstructDefault(&contacts, q->allocator);
  JexSizeT numRecords = 0;
  const ZelkaUserSearchResult r = ZelkaUserContactsFromSearchResult_(u, result, &contacts,
                                                                     &numRecords);
  // For a paged search this is PagedAdapter, which passes the answer on with the start position.
  // It gets the same arguments as an application's own callback.
  ZelkaUserOnUserSearchResults f = u->onUserSearchResults.load();
  if (f != nullptr) zelkaapi::CallApp(f, &strong, &q->requestText, r, &contacts, numRecords);
  ContactInfos::Destruct(&contacts);
  FreeUserQuery(q);
  JexSharedVoidPtrDestruct(&strong);
}

void ZelkaUserRoomConstructFromRoomKeyCallback(void* context, const JexSearchResult* result) {
  auto* q = static_cast<ZelkaUserRoomQuery*>(context);
  JexSharedVoidPtr strong;
  ZelkaUser* u = nullptr;
  if (!PromoteUser(&q->user, &strong, &u)) {
    FreeRoomQuery(q);
    return;
  }
  // The starting value also serves the cases that do not set it: a null result, status 2 and
  // unlisted numbers all end as a local error. That differs from ZelkaUserSearchResultFromService,
  // which calls unlisted numbers remote.
  int32_t created = ZELKA_USERROOMCREATERESULT_MiscLocalError;
  JexVector<ZelkaRoomInfo> infos;
  RoomInfos::ConstructDefault(&infos, q->allocator);
  if (result == nullptr) {
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "User %p No Search Results", (void*)u);
  } else {
    const ZelkaUserSearchResult r = ZelkaUserRoomInfoFromSearchResult_("User", u, result, &infos);
    LogStatus("User", u, r, (uint64_t)result->count);
    switch (result->result) {
      case 0: created = ZELKA_USERROOMCREATERESULT_OK; break;
      case 1: created = ZELKA_USERROOMCREATERESULT_NotFound; break;
      case 3: created = ZELKA_USERROOMCREATERESULT_MiscRemoteError; break;
      case 4: created = ZELKA_USERROOMCREATERESULT_NoResponse; break;
      default: break;
    }
  }
  // The last record's room; a found set without one is a local failure.
  const char* roomId = infos.begin != infos.end ? JexStringGetCStr(&(infos.end - 1)->id) : "";
  // Rooms without an id were not added, so the id is empty exactly when infos has no room. OK is
  // thus passed on only together with an id.
  if (created == ZELKA_USERROOMCREATERESULT_OK && roomId[0] == '\0')
    created = ZELKA_USERROOMCREATERESULT_MiscLocalError;
  // roomId points into infos and the key text into the query, so both must stay until this call
  // has returned.
  ZelkaUserRoomFromKeyAnswer_(&strong, created, roomId, JexStringGetCStr(&q->requestText));
  RoomInfos::Destruct(&infos);
  FreeRoomQuery(q);
  JexSharedVoidPtrDestruct(&strong);
}

namespace {

// The first value of the record's field of that name, or null when the
// record has no such field.
const char* RecordValue(const JexXmppDataItemContent* record, const char* name) {
  // Takes the first field of that name. Null means that the field is absent, while an empty text
  // means it came without a value; the choice of a room tests for both.
  for (const JexSharedPtr* f = record->fields.begin; f != record->fields.end; ++f) {
    const char* n = NameOf(f);
    if (n != nullptr && strcmp(n, name) == 0) return FirstValue(f);
  }
  return nullptr;
}

}  // namespace

bool ZelkaUserChooseConversationRoom_(const JexSearchResult* result, int64_t now,
                                      std::string* roomId, int64_t* creationTime) {
  roomId->clear();
  // Starting from now means that a room whose creation time is not in the past is never chosen.
  // With now at 100 and private rooms made at 80, 60 and 90, best goes from 100 to 80 to 60 and
  // stays there.
  int64_t best = now;
  if (result == nullptr) return false;
  for (const JexSharedPtr* it = result->items.begin; it != result->items.end; ++it) {
    const JexXmppDataItemContent* record = ItemOf(it);
    if (record == nullptr) continue;
    const char* id = RecordValue(record, "id");
    const char* isPublic = RecordValue(record, "public");
    const int64_t created = Time(RecordValue(record, "creation_time"));
    // Only a private room that is older than every one before it.
    if (id == nullptr || *id == '\0' || isPublic == nullptr || strcmp(isPublic, "0") != 0 ||
        created >= best)
      continue;
    best = created;
    roomId->assign(id);
  }
  // Without a match this is now itself, so a caller must look at the returned value or at roomId
  // to tell the cases apart. With a null result, creationTime is left untouched.
  if (creationTime != nullptr) *creationTime = best;
  return !roomId->empty();
}

void ZelkaUserRoomConstructQueryCallback(void* context, const JexSearchResult* result) {
  auto* q = static_cast<ZelkaUserRoomQuery*>(context);
  JexSharedVoidPtr strong;
  ZelkaUser* u = nullptr;
  if (!PromoteUser(&q->user, &strong, &u)) {
    FreeRoomQuery(q);
    return;
  }
  int32_t outcome = ZELKA_USERROOMCREATERESULT_MiscLocalError;
  std::string roomId;
  if (result == nullptr) {
    JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "User %p No Search Results", (void*)u);
  } else {
    const ZelkaUserSearchResult r = ZelkaUserSearchResultFromService(result->result);
    switch (result->result) {
      case 0:
      case 1:
        // Found or not, the conversation is made: the earliest private
        // room found, else a new one.
        if (result->result == 0)
          JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "User %p Status %s Total %zu", (void*)u,
                        ResultName(r), (size_t)result->count);
        else
          JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "User %p Status %s", (void*)u, ResultName(r));
        outcome = ZELKA_USERROOMCREATERESULT_OK;
        // After status 1, or when no private room qualifies, roomId stays empty and the outcome is
        // still OK. The empty id is what distinguishes that case for the answer below.
        if (q->create != nullptr) {
          int64_t oldest = q->create->oldestCreationTime;
          ZelkaUserChooseConversationRoom_(result, JexTimeGetCurrentSystemTime(), &roomId, &oldest);
          q->create->oldestCreationTime = oldest;
        }
        break;
      case 3: outcome = ZELKA_USERROOMCREATERESULT_MiscRemoteError; break;
      case 4: outcome = ZELKA_USERROOMCREATERESULT_NoResponse; break;
      default: break;
    }
    if (outcome != ZELKA_USERROOMCREATERESULT_OK)
      JEX_LOG_DEBUG(ZelkaClientGetLogCategory(), "User %p Status %s", (void*)u, ResultName(r));
  }
  if (q->create != nullptr) {
    // The creation request is lent for this call. It stays the query's property and is destroyed
    // by FreeRoomQuery right after.
    ZelkaUserConversationAnswer_(&strong, outcome, roomId.c_str(), q->create);
  }
  FreeRoomQuery(q);
  JexSharedVoidPtrDestruct(&strong);
}

namespace {

// The C texts of a vector of strings (valid while the vector lives).
std::vector<const char*> CTexts(const JexVector<JexString>* v) {
  std::vector<const char*> out;
  // A null vector gives an empty list. The pointers refer to the strings of v, so v must not
  // change while the list is in use.
  for (const JexString* s = v != nullptr ? v->begin : nullptr; v != nullptr && s != v->end; ++s)
    out.push_back(JexStringGetCStr(s));
  return out;
}

}  // namespace

bool ZelkaUserAdvancedSearchRoomsOfVectors(ZelkaUser* u, const JexVector<int32_t>* fieldSet,
                                           const JexVector<int32_t>* fieldRelations,
                                           const JexVector<JexString>* fieldValues,
                                           const char* requestText, int32_t start, int32_t max,
                                           ZelkaUserOnRoomSearchResults onResults) {
  const std::vector<const char*> values = CTexts(fieldValues);
  // A missing vector becomes a null pointer with a count of 0, which the room search accepts as an
  // empty list. values is a local that outlives this call, and the texts are not needed after it.
  return ZelkaUserAdvancedSearchRooms(
      u, fieldSet != nullptr ? fieldSet->begin : nullptr,
      fieldSet != nullptr ? JexVectorGetSize(fieldSet) : 0,
      fieldRelations != nullptr ? fieldRelations->begin : nullptr,
      fieldRelations != nullptr ? JexVectorGetSize(fieldRelations) : 0,
      values.empty() ? nullptr : values.data(), values.size(), requestText, start, max, onResults);
}

bool ZelkaUserAdvancedSearchUsersOfVectors(ZelkaUser* u, const JexVector<int32_t>* fieldSet,
                                           const JexVector<JexString>* fieldValues,
                                           const char* requestText, int32_t start, int32_t max,
                                           ZelkaUserOnUserSearchResults onResults) {
  const std::vector<const char*> values = CTexts(fieldValues);
  // An empty value list is passed as null, because data() of an empty vector need not be null. The
  // user search refuses a null list, just as it refuses a missing field list.
  return ZelkaUserAdvancedSearchUsers(
      u, fieldSet != nullptr ? fieldSet->begin : nullptr,
      fieldSet != nullptr ? JexVectorGetSize(fieldSet) : 0,
      values.empty() ? nullptr : values.data(), values.size(), requestText, start, max, onResults);
}
