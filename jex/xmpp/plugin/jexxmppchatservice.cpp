/*
 * Answers the IQ requests a client sends about chat rooms: disco#info, disco#items, the basic room
 * search and the advanced one. An entry point reads both addresses of the request into a
 * ChatTarget_, asks the room service in the requester's name and turns what comes back into XML
 * bindings. Answers are built from the inside out, children before parents, and put into the reply
 * as the last step, so a build that stops halfway leaves no partial payload there. Nothing is kept
 * between requests; scoped holders release the handles, lists and texts on every path.
 */
#include "jex/xmpp/plugin/jexxmppchatservice.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdisco_gen.h"
#include "jex/xmpp/plugin/jexxmppjid.h"
#include "jex/xmpp/plugin/jexxmppresultset_gen.h"
#include "jex/xmpp/plugin/jexxmppsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingstack.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmpptranslation.h"

namespace {

JexLogCategory ChatLog_() { return JexSignalingGetLogCategory(); }

// Releases its handle when it goes (any generated type: each carries its
// own deleter).
struct ChatRef_ {
  // Starts zeroed, so a null refCount means nothing was built. An && chain that stops early leaves
  // its later handles in this state, and the destructor passes over them.
  JexSharedPtr h{};
  ChatRef_() = default;
  // A member-wise copy would hold the same reference without counting it, and both destructors
  // would then release it.
  ChatRef_(const ChatRef_&) = delete;
  ChatRef_& operator=(const ChatRef_&) = delete;
  ~ChatRef_() {
    if (h.refCount != nullptr) JexSharedPtrDestruct(&h);
  }
  // Lets a construct call take the wrapper directly: &form is the address of the handle inside,
  // the same pointer as &form.h. The address of the wrapper itself can't be had with a plain &.
  JexSharedPtr* operator&() { return &h; }
};

// An owned list of handles, destroyed with its scope. Loops here add a ChatRef_ that ends with the
// same iteration, so they rely on the list holding a reference of its own.
struct ChatList_ {
  JexVector<JexSharedPtr> v;
  explicit ChatList_(JexAllocator* a) { JexVectorSharedVoidPtrConstructDefault(&v, a); }
  ChatList_(const ChatList_&) = delete;
  ChatList_& operator=(const ChatList_&) = delete;
  ~ChatList_() { JexVectorSharedVoidPtrDestruct(&v); }
  bool Add(const JexSharedPtr* h) { return JexVectorSharedVoidPtrPushBack(&v, h); }
};

// An owned string. The pointer from C() is borrowed: it holds while this object lives and its
// string is unchanged, which matters because search requests carry such pointers to the host.
struct ChatText_ {
  JexString s;
  explicit ChatText_(JexAllocator* a) { JexStringConstructDefault(&s, a); }
  ChatText_(const ChatText_&) = delete;
  ChatText_& operator=(const ChatText_&) = delete;
  ~ChatText_() { JexStringDestruct(&s); }
  const char* C() const { return JexStringGetCStr(&s); }
  bool Empty() const { return JexStringGetLength(&s) == 0; }
};

// The leading part that generated elements are read through here: the content handle first, then
// the attributes handle. The casts below depend on this order, so a binding laid out otherwise
// can't be read with these helpers.
struct ChatElement_ {
  JexSharedPtr content;
  JexSharedPtr attributes;
  JexAllocator* allocator;
};
// The content record of an element, or null when the pointer is null, the handle is empty or the
// element has no content; callers thus need one test. T is not checked against the handle's real
// type, so it must be the content type of that very element.
template <typename T>
const T* ChatContent_(const JexSharedPtr* h) {
  const ChatElement_* e = h != nullptr ? (const ChatElement_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->content.object : nullptr;
}
// As above for the attributes record. Optional attributes still need their bit in presence tested
// before they are read.
template <typename T>
const T* ChatAttrs_(const JexSharedPtr* h) {
  const ChatElement_* e = h != nullptr ? (const ChatElement_*)h->object : nullptr;
  return e != nullptr ? (const T*)e->attributes.object : nullptr;
}

const JexXmppIqAttrs* ChatIqAttrs_(const JexSharedPtr* iq) { return ChatAttrs_<JexXmppIqAttrs>(iq); }

// Finds the first payload of the given kind, or null when the stanza has none. The loop tests e
// before reading e->items.end, so a null iq or an empty handle ends it at once.
const JexXmppIqPayloadRecord* ChatIqPayload_(const JexSharedPtr* iq, uint32_t kind) {
  const JexXmppIqElement* e = iq != nullptr ? (const JexXmppIqElement*)iq->object : nullptr;
  for (const JexSharedPtr* p = e != nullptr ? e->items.begin : nullptr; e && p != e->items.end; ++p) {
    const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
    if (r != nullptr && r->kind == kind) return r;
  }
  return nullptr;
}

// Turns the reply into an error. If even that can't be built, the failure is logged and not
// reported, so callers treat the request as answered either way.
void ChatFail_(JexSharedPtr* reply, uint32_t condition, JexXmppStanzaErrorAttrsType type,
           JexAllocator* a) {
  if (!JexXmppIqSetError(reply, condition, type, a)) JEX_LOG_ERROR(ChatLog_(), "Error answer not built");
}

// A search's result code as the error it answers with (0: none).
void FailSearch_(JexSharedPtr* reply, int32_t code, JexAllocator* a) {
  // Code 1 has a second source: the search functions here set it themselves when the host
  // succeeded but the answer could not be built, so the client sees service-unavailable in both
  // cases. Code 4 is the one sent with type auth, which invites a retry with credentials. Codes
  // outside 0 to 5, negative ones included, become feature-not-implemented.
  switch (code) {
    case 0:
      return;
    case 1:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case 2:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_ITEMNOTFOUND, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case 3:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_UNEXPECTEDREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    case 4:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTAUTHORIZED, JEX_XMPPSTANZAERRORATTRSTYPE_Auth, a);
      return;
    case 5:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_NOTACCEPTABLE, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    default:
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_FEATURENOTIMPLEMENTED,
            JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
  }
}

// The request's addresses: the target's bare JID, whether it names a node
// and a resource, and the asker's bare JID. False without both addresses.
struct ChatTarget_ {
  ChatText_ bare, node, resource, requester;
  explicit ChatTarget_(JexAllocator* a) : bare(a), node(a), resource(a), requester(a) {}
  // Splits the target, normalizes its bare form so that the host's lookup gets one spelling, and
  // cuts the sender down to its bare JID. A target of room@host/nick gives node "room" and
  // resource "nick"; a target without a node leaves node empty, which is how callers tell the
  // service from a room. After false the texts may be partly filled and must not be used.
  bool Read(const JexSharedPtr* request) {
    const JexXmppIqAttrs* at = ChatIqAttrs_(request);
    if (at == nullptr || (at->presence & JEX_XMPPIQATTRIBUTES_FROM) == 0 ||
        (at->presence & JEX_XMPPIQATTRIBUTES_TO) == 0)
      return false;
    return JexXmppJidSplit(&at->to, &bare.s, &node.s, nullptr, &resource.s) &&
           JexXmppJidNormalize(&bare.s) && JexStringAssign(&requester.s, &at->from) != nullptr &&
           JexXmppJidToBare(&requester.s);
  }
};

// Whether the host knows the room, asked as the requester.
bool RoomKnown_(JexXmppRoomService* rooms, const ChatTarget_& t, JexRoomProperties* props) {
  // Zero is the one code that counts as known. A refusal or a failure in the host reads the same
  // as a missing room, and props are of use after true alone.
  return JexXmppRoomServiceRelayGetConfiguration(rooms, t.bare.C(), t.requester.C(), props) == 0;
}

// A room's field name as clients see it: the room's id is its JID.
const char* WireName_(const char* name) { return strcmp(name, "id") == 0 ? "jid" : name; }
// The inverse of WireName_, for names that come from clients: a criterion on "jid" reaches the
// host as "id". Both functions return either a literal or their own argument, so the result lives
// no longer than the string passed in.
const char* HostName_(const char* name) { return strcmp(name, "jid") == 0 ? "id" : name; }

// Appends the feature once its var is set, so a failure never leaves a nameless feature in the
// list.
bool ChatAddFeature_(ChatList_* features, const char* var, JexAllocator* a) {
  ChatRef_ f;
  return JexXmppDiscoInfoFeatureConstructDefault(&f, a) != nullptr &&
         JexXmppDiscoInfoFeatureSetVarCStr(&f.h, var) != nullptr && features->Add(&f.h);
}

// A disco#info answer for a room: conference/text named with its name,
// disco#info and muc, and a result form of its properties without the
// private ones (passwords, their salts and counts): anyone may ask.
bool AnswerRoomInfo_(const JexRoomProperties* props, JexSharedPtr* reply, JexAllocator* a) {
  // The holders are declared ahead of the chain so that whichever step fails, what was built
  // before it is released on return.
  ChatList_ identities(a), features(a), fields(a), publicFields(a), extensions(a);
  ChatRef_ identity, form, extension, content, query, payload;
  // An unnamed room gets an identity without a name attribute instead of an empty one, hence the
  // length test.
  bool ok = JexXmppDiscoInfoIdentityConstructDefault(&identity, a) != nullptr &&
            JexXmppDiscoInfoIdentitySetCategoryCStr(&identity.h, "conference") != nullptr &&
            JexXmppDiscoInfoIdentitySetTypeCStr(&identity.h, "text") != nullptr &&
            (JexStringGetLength(&props->name) == 0 ||
             JexXmppDiscoInfoIdentitySetName(&identity.h, &props->name) != nullptr) &&
            identities.Add(&identity.h) &&
            ChatAddFeature_(&features, "http://jabber.org/protocol/disco#info", a) &&
            ChatAddFeature_(&features, "http://jabber.org/protocol/muc", a) &&
            JexXmppRoomPropertiesToForm(props, &fields.v, true, nullptr, a);
  // Leaves out the fields of type text-private. The type is the sole mark looked at: a field
  // without a type, or with another one, is published. A new secret room property must therefore
  // be written as text-private by the properties-to-form step, or it will appear in this public
  // answer.
  for (const JexSharedPtr* f = fields.v.begin; ok && f != fields.v.end; ++f) {
    const JexXmppDataFieldAttrs* fa = ChatAttrs_<JexXmppDataFieldAttrs>(f);
    if (fa != nullptr && (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_TYPE) != 0 &&
        fa->type == JEX_XMPPDATAFIELDATTRSTYPE_TextPrivate)
      continue;
    ok = publicFields.Add(f);
  }
  // Nests the pieces outward: fields in the form, the form in an extension, identities, features
  // and extensions in the content, then query, payload and reply. The reply is touched by the last
  // call, so the caller may still turn it into an error after false.
  ok = ok && JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Result, a) != nullptr &&
       JexXmppDataElementSetFields(&form.h, &publicFields.v) != nullptr &&
       JexXmppDiscoInfoExtensionConstruct(&extension, &form.h, a) != nullptr &&
       extensions.Add(&extension.h) &&
       JexXmppDiscoInfoContentConstruct(&content, &identities.v, &features.v, a) != nullptr &&
       JexXmppDiscoInfoQueryContentSetExtensions(&content.h, &extensions.v) != nullptr &&
       JexXmppDiscoQueryConstructDefault(&query, a) != nullptr &&
       JexXmppDiscoInfoQuerySetContent(&query.h, &content.h) != nullptr &&
       JexXmppIqPayloadConstructDiscoInfoQuery(&payload, &query.h, a) != nullptr &&
       JexXmppIqSetPayload(reply, &payload.h) != nullptr;
  return ok;
}

// -- Basic search ------------------------------------------------------------------------

// A data-form field {var, label, type} with values or options.
bool PushFormField_(ChatList_* to, const char* var, const char* label, JexXmppDataFieldAttrsType type,
                    const JexVector<JexString>* values, const JexVector<JexString>* options,
                    JexAllocator* a) {
  // A null or empty label is left out rather than written as an empty attribute, and null values
  // leave the field without any. The field joins the list when complete.
  ChatRef_ f;
  bool ok = JexXmppDataFieldConstructDefault(&f, a) != nullptr &&
            JexXmppDataFieldSetVarCStr(&f.h, var) != nullptr &&
            (label == nullptr || *label == '\0' || JexXmppDataFieldSetLabelCStr(&f.h, label) != nullptr) &&
            JexXmppDataFieldSetType(&f.h, type) != nullptr &&
            (values == nullptr || JexXmppDataFieldSetValues(&f.h, values) != nullptr);
  // An empty option list is treated like a null one. Otherwise each string serves as both value
  // and label: "open" becomes an option that shows "open" and submits "open".
  if (ok && options != nullptr && JexVectorGetSize(options) != 0) {
    ChatList_ list(a);
    for (const JexString* o = options->begin; ok && o != options->end; ++o) {
      ChatRef_ option;
      ok = JexXmppDataOptionConstructCStr(&option, JexStringGetCStr(o), a) != nullptr &&
           JexXmppDataOptionSetLabel(&option.h, o) != nullptr && list.Add(&option.h);
    }
    ok = ok && JexXmppDataFieldSetOptions(&f.h, &list.v) != nullptr;
  }
  return ok && to->Add(&f.h);
}

// The last step of both basic search answers, the form and the results; after it succeeds the
// reply holds the query.
bool SetSearchPayload_(JexSharedPtr* reply, const JexSharedPtr* query, JexAllocator* a) {
  ChatRef_ payload;
  return JexXmppIqPayloadConstructSearchQuery(&payload, query, a) != nullptr &&
         JexXmppIqSetPayload(reply, &payload.h) != nullptr;
}

// Answers a basic search "get": the fields the host can search by become a data form for the
// client to fill in. A code other than 0 becomes an error, and a host that succeeds without naming
// a field leaves the reply as it came.
void AnswerSearchForm_(JexXmppRoomService* rooms, const ChatTarget_& t, JexSharedPtr* reply,
                       JexAllocator* a) {
  // The request borrows the requester's text from t, so t must outlive the relay call.
  JexXmppRoomSearchAsk ask = {t.requester.C(), nullptr, 1, nullptr, 0, 0, nullptr};
  JexSearchFieldsResult fields;
  JexSearchFieldsResultConstructDefault(&fields, a);
  // The operation number decides which record the host fills. The even ones used here (0, 2, 4)
  // ask for fields and take a JexSearchFieldsResult; the odd ones (1, 3, 5) run a search and take
  // a JexSearchResult. Number and record must be changed together.
  const int32_t code = JexXmppRoomServiceRelaySearch(rooms, 0, &ask, &fields);
  if (code != 0) {
    FailSearch_(reply, code, a);
  } else if (JexVectorGetSize(&fields.fields) != 0) {
    ChatList_ list(a);
    ChatRef_ form, query;
    JexVector<JexString> texts;
    JexVectorStringConstructDefault(&texts, a);
    // The hidden FORM_TYPE field goes first and names the namespace that gives the other field
    // names their meaning. ReadCriteria_ skips it when the form comes back.
    bool ok = JexVectorStringAddCStr(&texts, "jabber:iq:search", false) &&
              PushFormField_(&list, "FORM_TYPE", nullptr, JEX_XMPPDATAFIELDATTRSTYPE_Hidden, &texts,
                             nullptr, a);
    for (const JexSearchField* f = fields.fields.begin; ok && f != fields.fields.end; ++f) {
      // Picks the widget: type 3 is a boolean whatever options it has, a field with options is a
      // single-choice list, and the rest are single-line text. A field of type 1 with options "a"
      // and "b" becomes a list of two; the same field with type 3 becomes a checkbox, and its
      // options are withheld.
      const bool boolean = f->type == 3;
      const JexXmppDataFieldAttrsType type =
          boolean ? JEX_XMPPDATAFIELDATTRSTYPE_Boolean
          : JexVectorGetSize(&f->options) != 0 ? JEX_XMPPDATAFIELDATTRSTYPE_ListSingle
                                               : JEX_XMPPDATAFIELDATTRSTYPE_TextSingle;
      ok = PushFormField_(&list, WireName_(JexStringGetCStr(&f->name)), JexStringGetCStr(&f->label),
                          type, nullptr, boolean ? nullptr : &f->options, a);
    }
    // The vector is used again for the form's instructions. Without the clear, the FORM_TYPE
    // namespace would show up as their first line.
    JexVectorStringClear(&texts);
    // Instructions are written twice: in the form, and in the query around it for clients that do
    // not display data forms.
    ok = ok && JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Form, a) != nullptr &&
         JexXmppDataElementSetTitleCStr(&form.h, "Room Search") != nullptr &&
         JexVectorStringAddCStr(&texts, "Fill in one or more fields to search for any matching rooms.",
                                false) &&
         JexXmppDataElementSetInstructions(&form.h, &texts) != nullptr &&
         JexXmppDataElementSetFields(&form.h, &list.v) != nullptr &&
         JexXmppSearchQueryConstructDefault(&query, a) != nullptr &&
         JexXmppSearchQuerySetInstructionsCStr(&query.h, "Use the enclosed form to search for rooms.") !=
             nullptr &&
         JexXmppSearchQuerySetX(&query.h, &form.h) != nullptr && SetSearchPayload_(reply, &query.h, a);
    JexVectorStringDestruct(&texts);
    // A form that could not be built is answered like host code 1. The payload is set last, so no
    // half-built query precedes the error.
    if (!ok) FailSearch_(reply, 1, a);
  }
  // Without fields: the empty result.
  JexSearchFieldsResultDestruct(&fields);
}

// A copy of a host's field with the name clients see.
bool PushRenamed_(ChatList_* to, const JexSharedPtr* field) {
  // A field without a var, or whose name is the same on both sides, is added as it is. In practice
  // "id" is the one name that takes the copy, and the rename is applied to that copy rather than
  // to the handle from the host's result.
  const JexXmppDataFieldAttrs* fa = ChatAttrs_<JexXmppDataFieldAttrs>(field);
  if (fa == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0) return to->Add(field);
  const char* var = JexStringGetCStr(&fa->var);
  if (strcmp(var, WireName_(var)) == 0) return to->Add(field);
  ChatRef_ copy;
  return JexXmppDataFieldConstructCopy(&copy, field) != nullptr &&
         JexXmppDataFieldSetVarCStr(&copy.h, WireName_(var)) != nullptr && to->Add(&copy.h);
}

// Rebuilds one result row around its renamed fields. A row without content becomes an empty row
// instead of being dropped, so the number of rows stays the host's.
bool ItemRenamed_(ChatList_* to, const JexSharedPtr* item, JexAllocator* a) {
  const JexXmppDataItemContent* c = ChatContent_<JexXmppDataItemContent>(item);
  ChatList_ fields(a);
  bool ok = true;
  for (const JexSharedPtr* f = c != nullptr ? c->fields.begin : nullptr; ok && c && f != c->fields.end;
       ++f)
    ok = PushRenamed_(&fields, f);
  ChatRef_ row;
  return ok && JexXmppDataItemConstruct(&row, &fields.v, a) != nullptr && to->Add(&row.h);
}

// The criteria of a submitted form: every field but FORM_TYPE with a value.
bool ReadCriteria_(const JexXmppDataElementContent* x, JexVector<JexStringPair>* criteria,
                   JexAllocator* a) {
  // The first value of a field is the one used; further values are ignored. A field "jid" with
  // values "a" and "b" yields the pair ("id", "a"). False means a string or a pair could not be
  // made, and criteria then still holds the pairs read before, which the caller releases.
  for (const JexSharedPtr* f = x->fields.begin; f != x->fields.end; ++f) {
    const JexXmppDataFieldAttrs* fa = ChatAttrs_<JexXmppDataFieldAttrs>(f);
    const JexXmppDataFieldContent* fc = ChatContent_<JexXmppDataFieldContent>(f);
    if (fa == nullptr || fc == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0 ||
        JexVectorGetSize(&fc->values) == 0 || strcmp(JexStringGetCStr(&fa->var), "FORM_TYPE") == 0)
      continue;
    // The pair has plain strings that must be destroyed by hand, so each exit below releases
    // exactly those already constructed.
    JexStringPair pair;
    if (JexStringConstructCStr(&pair.first, HostName_(JexStringGetCStr(&fa->var)), a) == nullptr)
      return false;
    if (JexStringConstructCopy(&pair.second, fc->values.begin) == nullptr) {
      JexStringDestruct(&pair.first);
      return false;
    }
    // The outcome is kept in a variable so that both strings are released before a failed push
    // returns.
    const bool ok = JexVectorStringPairPushBack(criteria, &pair);
    JexStringDestruct(&pair.second);
    JexStringDestruct(&pair.first);
    if (!ok) return false;
  }
  return true;
}

// Answers a submitted basic search: criteria from the form, paging from the result-set element,
// rows back as a result form with a total. Errors from reading, from the host and from building
// meet in code and are answered once at the end.
void AnswerSearch_(JexXmppRoomService* rooms, const ChatTarget_& t,
                   const JexXmppSearchQueryContent* q, JexSharedPtr* reply, JexAllocator* a) {
  // A non-null x also proves q non-null, which the later use of q->set relies on. A query without
  // a data form, such as one with plain search fields, is a bad request.
  const JexXmppDataElementContent* x =
      q != nullptr ? ChatContent_<JexXmppDataElementContent>(&q->x) : nullptr;
  if (x == nullptr) {
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
    return;
  }
  JexVector<JexStringPair> criteria;
  JexVectorStringPairConstructDefault(&criteria, a);
  // Starts from row 0 with at most 100 rows, and the paging below overrides this. criteria is
  // still empty here, but the request holds its address, so ReadCriteria_ may fill it afterwards
  // as long as that happens before the relay call.
  JexXmppRoomSearchAsk ask = {t.requester.C(), nullptr, 1, &criteria, 0, 100, nullptr};
  // Paging values count when present and in range, so a negative number can't turn into a huge
  // unsigned one. Index 40 with max 20 asks for rows 40 to 59; index -1 with max -1 leaves 0 and
  // 100. A max of 0 is passed on as 0.
  const JexXmppResultSetManagementSetContent* set =
      ChatContent_<JexXmppResultSetManagementSetContent>(&q->set);
  if (set != nullptr && (set->presence & JEX_XMPPRESULTSETMANAGEMENTSETCONTENT_INDEX) && set->index > 0)
    ask.first = (uint32_t)set->index;
  if (set != nullptr && (set->presence & JEX_XMPPRESULTSETMANAGEMENTSETCONTENT_MAX) && set->max >= 0)
    ask.maximum = (uint32_t)set->max;
  JexSearchResult result;
  JexSearchResultConstruct(&result, a);
  // When the criteria can't be read the host is not asked: code becomes 1 and result stays as
  // constructed.
  int32_t code = ReadCriteria_(x, &criteria, a) ? JexXmppRoomServiceRelaySearch(rooms, 1, &ask, &result)
                                                : 1;
  if (code == 0) {
    ChatList_ reported(a), items(a);
    ChatRef_ header, form, rsm, query;
    bool ok = true;
    // Builds the column header. Columns carry no values or options, and their type is reduced to
    // boolean or single-line text; a column without a var is skipped since clients could not match
    // it to row fields.
    for (const JexSharedPtr* f = result.reported.begin; ok && f != result.reported.end; ++f) {
      const JexXmppDataFieldAttrs* fa = ChatAttrs_<JexXmppDataFieldAttrs>(f);
      if (fa == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0) continue;
      const bool boolean = (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_TYPE) != 0 &&
                           fa->type == JEX_XMPPDATAFIELDATTRSTYPE_Boolean;
      ok = PushFormField_(&reported, WireName_(JexStringGetCStr(&fa->var)),
                          JexStringGetCStr(&fa->label),
                          boolean ? JEX_XMPPDATAFIELDATTRSTYPE_Boolean
                                  : JEX_XMPPDATAFIELDATTRSTYPE_TextSingle,
                          nullptr, nullptr, a);
    }
    for (const JexSharedPtr* it = result.items.begin; ok && it != result.items.end; ++it)
      ok = ItemRenamed_(&items, it, a);
    // The element's count is a signed 32-bit number. A total of 3000000000 is sent as 2147483647
    // instead of wrapping to a negative one.
    const int32_t count = result.count > 0x7FFFFFFF ? 0x7FFFFFFF : (int32_t)result.count;
    // The header is an ordinary item whose fields are the columns. The count is the total reported
    // by the host, not the number of rows in this answer.
    ok = ok && JexXmppDataItemConstruct(&header, &reported.v, a) != nullptr &&
         JexXmppDataElementConstruct(&form, JEX_XMPPDATAELEMENTATTRSTYPE_Result, a) != nullptr &&
         JexXmppDataElementSetReported(&form.h, &header.h) != nullptr &&
         JexXmppDataElementSetItems(&form.h, &items.v) != nullptr &&
         JexXmppResultSetManagementSetConstructDefault(&rsm, a) != nullptr &&
         JexXmppResultSetManagementSetSetCount(&rsm.h, count) != nullptr &&
         JexXmppSearchQueryConstructDefault(&query, a) != nullptr &&
         JexXmppSearchQuerySetX(&query.h, &form.h) != nullptr &&
         JexXmppSearchQuerySetSet(&query.h, &rsm.h) != nullptr && SetSearchPayload_(reply, &query.h, a);
    if (!ok) code = 1;
  }
  // Reached on success too, where code 0 leaves the reply with the payload just set.
  FailSearch_(reply, code, a);
  JexSearchResultDestruct(&result);
  JexVectorStringPairDestruct(&criteria);
}

// -- Advanced search ---------------------------------------------------------------------

bool SetAdvancedPayload_(JexSharedPtr* reply, const JexSharedPtr* choice, JexAllocator* a) {
  // The query element holds a list of choices; an answer from here carries exactly one, either the
  // form or the result.
  ChatList_ items(a);
  ChatRef_ query, payload;
  return items.Add(choice) &&
         JexXmppAdvancedSearchQueryConstructWithItems(&query, &items.v, a) != nullptr &&
         JexXmppIqPayloadConstructAdvancedSearchQuery(&payload, &query.h, a) != nullptr &&
         JexXmppIqSetPayload(reply, &payload.h) != nullptr;
}

// A list of field descriptions (at least one is required on the wire: an
// empty list is written with none, which a peer reads as no descriptions).
bool Descriptions_(JexSharedPtr* out, const JexVector<JexSharedPtr>* list, JexAllocator* a) {
  return JexXmppAdvancedSearchFieldsDescriptionTypeConstruct(out, a) != nullptr &&
         JexXmppAdvancedSearchFieldsDescriptionTypeSetFielddescription(out, list) != nullptr;
}

// Answers an advanced "get fields": which fields can be queried, returned and sorted by for one
// search type. The host delivers all three lists in a single record.
void AnswerAdvancedFields_(JexXmppRoomService* rooms, const ChatTarget_& t, int32_t searchType,
                           const char* to, JexSharedPtr* reply, JexAllocator* a) {
  // A message search is tied to the address the request was sent to, so it passes that address and
  // has its own operation, 4 instead of 2. Other types pass null and thus no scope.
  const bool scoped = searchType == JEX_XMPPADVANCEDSEARCHGETFIELDSTYPEATTRSSEARCHTYPE_Message;
  JexXmppRoomSearchAsk ask = {t.requester.C(), scoped ? to : nullptr, searchType, nullptr, 0, 0,
                              nullptr};
  JexSearchFieldsResult fields;
  JexSearchFieldsResultConstructDefault(&fields, a);
  int32_t code = JexXmppRoomServiceRelaySearch(rooms, scoped ? 4 : 2, &ask, &fields);
  if (code == 0) {
    ChatList_ queryFields(a);
    ChatRef_ searchFields, returnFields, orderFields, form, choice;
    bool ok = true;
    for (const JexSearchField* f = fields.fields.begin; ok && f != fields.fields.end; ++f) {
      ChatRef_ q;
      // Types 1 to 5 go to the wire unchanged, and anything else is described as a string: 3 stays
      // 3, while 0 or 9 becomes the string type. This keeps a number the schema has no name for
      // out of the answer.
      const uint32_t type = f->type >= 1 && f->type <= 5
                                ? (uint32_t)f->type
                                : JEX_XMPPADVANCEDSEARCHQUERYFIELDTYPEATTRSTYPE_String;
      ok = JexXmppAdvancedSearchQueryFieldTypeConstructCStr(&q, WireName_(JexStringGetCStr(&f->name)),
                                                            JexStringGetCStr(&f->label), a) != nullptr &&
           JexXmppAdvancedSearchQueryFieldTypeSetType(&q.h, type) != nullptr &&
           (JexVectorGetSize(&f->options) == 0 ||
            JexXmppAdvancedSearchQueryFieldTypeSetOptions(&q.h, &f->options) != nullptr) &&
           queryFields.Add(&q.h);
    }
    // The names of the host's record differ from their use here: forms holds the descriptions of
    // the returnable fields, advancedForms those of the fields to order by.
    ok = ok && JexXmppAdvancedSearchQueryFieldsTypeConstruct(&searchFields, a) != nullptr &&
         JexXmppAdvancedSearchQueryFieldsTypeSetQueryfield(&searchFields.h, &queryFields.v) != nullptr &&
         Descriptions_(&returnFields, &fields.forms, a) &&
         Descriptions_(&orderFields, &fields.advancedForms, a) &&
         JexXmppAdvancedSearchFormTypeConstruct(&form, &searchFields.h, &returnFields.h,
                                                &orderFields.h, a) != nullptr &&
         JexXmppAdvancedSearchQueryChoiceConstructForm(&choice, &form.h, a) != nullptr &&
         SetAdvancedPayload_(reply, &choice.h, a);
    if (!ok) code = 1;
  }
  FailSearch_(reply, code, a);
  JexSearchFieldsResultDestruct(&fields);
}

// Runs an advanced search. The search element itself goes to the host as the last member of the
// request and the criteria stay null, so its conditions are not interpreted here.
void AnswerAdvancedSearch_(JexXmppRoomService* rooms, const ChatTarget_& t, const JexSharedPtr* search,
                           const char* to, JexSharedPtr* reply, JexAllocator* a) {
  const JexXmppAdvancedSearchSearchTypeAttrs* sa = ChatAttrs_<JexXmppAdvancedSearchSearchTypeAttrs>(search);
  const JexXmppAdvancedSearchSearchTypeContent* sc =
      ChatContent_<JexXmppAdvancedSearchSearchTypeContent>(search);
  if (sa == nullptr || sc == nullptr) {
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
    return;
  }
  const int32_t searchType = (int32_t)sa->searchtype;
  const bool scoped = searchType == JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Message;
  JexXmppRoomSearchAsk ask = {t.requester.C(), scoped ? to : nullptr, searchType, nullptr, 0, 100,
                              search};
  // When the request has a returns element, its offset and max replace both defaults together;
  // without one the search starts at 0 with at most 100 records.
  const JexXmppAdvancedSearchReturnTypeAttrs* ra = ChatAttrs_<JexXmppAdvancedSearchReturnTypeAttrs>(&sc->returns);
  if (ra != nullptr) {
    ask.first = ra->offset;
    ask.maximum = ra->max;
  }
  JexSearchResult result;
  JexSearchResultConstruct(&result, a);
  int32_t code = JexXmppRoomServiceRelaySearch(rooms, scoped ? 5 : 3, &ask, &result);
  if (code == 0) {
    ChatRef_ reported, answer, choice;
    // This count is unsigned on the wire, so the limit is 4294967295, twice the range of the basic
    // search; a larger total is sent as that value.
    const uint32_t count = result.count > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)result.count;
    // Column descriptions and records are left out when empty, so a search without a match is
    // answered with just its count.
    const bool ok =
        JexXmppAdvancedSearchResultTypeConstruct(&answer, count, a) != nullptr &&
        (JexVectorGetSize(&result.reported) == 0 ||
         (Descriptions_(&reported, &result.reported, a) &&
          JexXmppAdvancedSearchResultTypeSetReported(&answer.h, &reported.h) != nullptr)) &&
        (JexVectorGetSize(&result.items) == 0 ||
         JexXmppAdvancedSearchResultTypeSetRecord(&answer.h, &result.items) != nullptr) &&
        JexXmppAdvancedSearchQueryChoiceConstructResult(&choice, &answer.h, a) != nullptr &&
        SetAdvancedPayload_(reply, &choice.h, a);
    if (!ok) code = 1;
  }
  FailSearch_(reply, code, a);
  JexSearchResultDestruct(&result);
}

}  // namespace

extern "C" {

// False means the request is not about a room, because an address is missing or the target has no
// node; the reply is then untouched and the caller has to answer. True means the reply holds the
// information or an error. rooms must not be null, as its allocator is used at once.
bool JexXmppChatServiceDiscoInfo(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                 JexSharedPtr* reply) {
  JexAllocator* a = rooms->allocator;
  ChatTarget_ t(a);
  if (!t.Read(request) || t.node.Empty()) return false;
  JexRoomProperties props;
  JexRoomPropertiesConstructDefault(&props, a);
  // A resource addresses an occupant rather than the room and is refused without asking the host.
  // RoomKnown_ must run before AnswerRoomInfo_, since it fills props. All refusals carry the same
  // condition, so the client can't tell them apart.
  if (!t.resource.Empty() || !RoomKnown_(rooms, t, &props)) {
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
  } else if (!AnswerRoomInfo_(&props, reply, a)) {
    JEX_LOG_ERROR(ChatLog_(), "Room information for %s not built", t.bare.C());
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
  }
  JexRoomPropertiesDestruct(&props);
  return true;
}

// Takes its own allocator because rooms may be null here, in which case the room check is skipped
// and the list is empty.
void JexXmppChatServiceDiscoItems(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                  JexSharedPtr* reply, JexAllocator* a) {
  ChatTarget_ t(a);
  if (rooms != nullptr && t.Read(request) && !t.node.Empty()) {
    JexRoomProperties props;
    JexRoomPropertiesConstructDefault(&props, a);
    // The lookup needs somewhere to put the properties, but only its verdict matters here, so they
    // are released before the answer is chosen.
    const bool known = t.resource.Empty() && RoomKnown_(rooms, t, &props);
    JexRoomPropertiesDestruct(&props);
    if (!known) {
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_SERVICEUNAVAILABLE,
            JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    }
  }
  // Reached without a room service, without both addresses, for the service itself and for a known
  // room. In each case the list is empty, so the occupants of a room are not revealed.
  ChatRef_ query, payload;
  if (JexXmppDiscoItemsQueryConstructDefault(&query, a) == nullptr ||
      JexXmppIqPayloadConstructDiscoItemsQuery(&payload, &query.h, a) == nullptr ||
      JexXmppIqSetPayload(reply, &payload.h) == nullptr)
    JEX_LOG_ERROR(ChatLog_(), "Empty disco#items answer not built");
}

// The node of the target is not looked at and the request to the host has no scope, so a basic
// search sent to a room is answered like one sent to the service.
void JexXmppChatServiceSearch(JexXmppRoomService* rooms, const JexSharedPtr* request,
                              JexSharedPtr* reply) {
  JexAllocator* a = rooms->allocator;
  ChatTarget_ t(a);
  const JexXmppIqAttrs* at = ChatIqAttrs_(request);
  const JexXmppIqPayloadRecord* p = ChatIqPayload_(request, JEX_XMPPIQPAYLOAD_SEARCHQUERY);
  if (at == nullptr || p == nullptr || !t.Read(request)) {
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
    return;
  }
  // A "get" asks for the form and any other type runs the search. The query's content may be null;
  // AnswerSearch_ answers that as a bad request.
  if (at->type == JEX_XMPPIQATTRSTYPE_Get)
    AnswerSearchForm_(rooms, t, reply, a);
  else
    AnswerSearch_(rooms, t, ChatContent_<JexXmppSearchQueryContent>(&p->searchQuery), reply, a);
}

void JexXmppChatServiceAdvancedSearch(JexXmppRoomService* rooms, const JexSharedPtr* request,
                                      JexSharedPtr* reply) {
  JexAllocator* a = rooms->allocator;
  ChatTarget_ t(a);
  const JexXmppIqAttrs* at = ChatIqAttrs_(request);
  const JexXmppIqPayloadRecord* p = ChatIqPayload_(request, JEX_XMPPIQPAYLOAD_ADVANCEDSEARCHQUERY);
  const JexXmppAdvancedSearchQueryElement* e =
      p != nullptr ? (const JexXmppAdvancedSearchQueryElement*)p->advancedSearchQuery.object : nullptr;
  const JexXmppAdvancedSearchQueryChoiceRecord* choice = nullptr;
  // The stanza type fixes which choice is looked for, so a search inside a "get", or a field
  // request inside a "set", finds nothing and becomes a bad request. Of several matching choices
  // the first counts.
  const uint32_t wanted = at != nullptr && at->type == JEX_XMPPIQATTRSTYPE_Get
                              ? JEX_XMPPADVANCEDSEARCHQUERYCHOICE_GETFIELDS
                              : JEX_XMPPADVANCEDSEARCHQUERYCHOICE_SEARCH;
  for (const JexSharedPtr* c = e != nullptr ? e->items.begin : nullptr; e && c != e->items.end; ++c) {
    const JexXmppAdvancedSearchQueryChoiceRecord* r =
        (const JexXmppAdvancedSearchQueryChoiceRecord*)c->object;
    if (r != nullptr && r->kind == wanted) {
      choice = r;
      break;
    }
  }
  // Read fails when the stanza has no attributes, so past this test at is known to be non-null and
  // its "to" present, which the next step needs.
  if (choice == nullptr || !t.Read(request)) {
    ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
    return;
  }
  // The address as the client wrote it, not the normalized bare form in t. It is borrowed from the
  // request, which must outlive the relay call.
  const char* to = JexStringGetCStr(&at->to);
  if (wanted == JEX_XMPPADVANCEDSEARCHQUERYCHOICE_GETFIELDS) {
    const JexXmppAdvancedSearchGetFieldsTypeAttrs* ga =
        ChatAttrs_<JexXmppAdvancedSearchGetFieldsTypeAttrs>(&choice->getfields);
    // The search type is an attribute, so without attributes there is no telling which fields are
    // meant.
    if (ga == nullptr) {
      ChatFail_(reply, JEX_XMPPSTANZAERRORCONDITION_BADREQUEST, JEX_XMPPSTANZAERRORATTRSTYPE_Cancel, a);
      return;
    }
    AnswerAdvancedFields_(rooms, t, (int32_t)ga->searchtype, to, reply, a);
  } else {
    AnswerAdvancedSearch_(rooms, t, &choice->search, to, reply, a);
  }
}

}  // extern "C"
