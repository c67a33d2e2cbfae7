/*
 * Queries XMPP search services for their fields, sends them searches and hands the answers to the
 * caller's callbacks, in a plain form (jabber:iq:search) and an advanced one. A send stores a heap
 * record under the transaction id; the answer handler takes it out, reads the stanza into a result
 * and reports it. Field names learned from a service stay in s->services, where a plain search
 * needs them before it can go, while an advanced one does not. One lock guards the three maps; it
 * is held across a send and released before a callback runs.
 */
#include "jex/xmpp/plugin/jexxmppsearchmanagement.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppresultset_gen.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"

namespace {

// The bucket count given to the manager's three maps and to the name map of a known service.
const JexSizeT kSearchBuckets = 2;
// Also the value of the hidden FORM_TYPE field that BuildSearchQuery_ puts first in a submitted
// form.
const char kSearchNamespace[] = "jabber:iq:search";

// The legacy fields, in the order they are read and written.
const char* const kLegacyNames[4] = {"first", "last", "nick", "email"};
// Indexed like kLegacyNames. The arrays of presence bits further down follow the same order, so a
// change here has to be made there too.
const char* const kLegacyLabels[4] = {"First Name", "Last Name", "Nick Name", "Email Id"};

// One field query on its way. It belongs to s->pendingFields from PutPending_ until the answer
// handler or the destructor takes it out; the taker reports it once and frees it. The service is a
// copy of its own, because the string it came from (a local one in SendRequest_) may be gone when
// the answer arrives.
struct PendingFields_ {
  JexString service;
  JexXmppSearchFieldsCallback callback;
  void* context;
  bool advanced;  // then advancedCallback and type
  // Already brought into the range 0 to 2 by GetFieldsAdvanced_, so the callback may see another
  // type than the caller passed: 7 comes back as 0.
  int32_t type;
  JexXmppSearchAdvancedFieldsCallback advancedCallback;
};

// One search on its way, owned in the same manner as PendingFields_. Just one of the two copies is
// constructed and the other is raw memory, so the flag has to be set before anything reads or
// frees the record.
struct PendingSearch_ {
  bool advanced;                      // which of the two copies is held
  JexSearchRequest request;           // a copy of the caller's
  JexAdvancedSearchRequest advancedRequest;
};

// The completion of a pending search, its user data and its id.
JexSearchCompletion CompletionOf_(const PendingSearch_* p) {
  return p->advanced ? p->advancedRequest.completion : p->request.completion;
}
void* UserDataOf_(const PendingSearch_* p) {
  return p->advanced ? p->advancedRequest.userData : p->request.userData;
}

// Calls a pending field query's callback with the result.
void ReportFields_(const PendingFields_* p, const JexSearchFieldsResult* r) {
  // Either callback may be null: SendRequest_ asks for fields without one, merely to have the
  // names remembered.
  if (p->advanced) {
    if (p->advancedCallback != nullptr) p->advancedCallback(p->context, &p->service, p->type, r);
  } else if (p->callback != nullptr) {
    p->callback(p->context, &p->service, r);
  }
}

// What is kept of a service after its answer to a field query. BuildSearchQuery_ reads it to
// decide which fields of a request are sent and in which shape.
struct KnownService_ {
  // Makes BuildSearchQuery_ put FORM_TYPE ahead of the other form fields. Set by a FORM_TYPE in a
  // plain answer, or by an advanced answer.
  bool usesForms;
  JexUnorderedMap<JexString, int32_t> names;  // field name -> 1 form field, 0 legacy
};

// The key is the transaction id cast to int32_t. PutPending_ and TakePending_ cast alike, so an id
// above 2147483647 still matches: 4294967295 is stored and looked up as -1.
typedef JexUnorderedMapNode<int32_t, JexVoidPtr> PendingNode_;

// -- Records -------------------------------------------------------------------

void FreePendingFields_(JexXmppSearchManagement* s, PendingFields_* p) {
  // The context belongs to the caller and is left alone.
  JexStringDestruct(&p->service);
  JexAllocatorDeallocate(s->allocator, p, sizeof *p);
}

// Needs a record whose request copy was constructed. When that copy fails, the senders give the
// bare block back themselves instead of calling this.
void FreePendingSearch_(JexXmppSearchManagement* s, PendingSearch_* p) {
  if (p->advanced)
    JexAdvancedSearchRequestDestruct(&p->advancedRequest);
  else
    JexSearchRequestDestruct(&p->request);
  JexAllocatorDeallocate(s->allocator, p, sizeof *p);
}

// The services map holds bare pointers, so a record taken from it or not put into it has to be
// released through here.
void FreeKnown_(JexXmppSearchManagement* s, KnownService_* k) {
  JexUnorderedMapStringIntDestruct(&k->names);
  JexAllocatorDeallocate(s->allocator, k, sizeof *k);
}

// The new record has no names and belongs to the caller until it goes to Remember_ or FreeKnown_.
// On null nothing stays allocated.
KnownService_* NewKnown_(JexXmppSearchManagement* s) {
  KnownService_* k = (KnownService_*)JexAllocatorAllocate(s->allocator, sizeof(KnownService_));
  if (k == nullptr) return nullptr;
  k->usesForms = false;
  if (JexUnorderedMapStringIntConstruct(&k->names, &JexStringHash, kSearchBuckets, s->allocator,
                                        s->allocator) == nullptr) {
    JexAllocatorDeallocate(s->allocator, k, sizeof *k);
    return nullptr;
  }
  return k;
}

// Adds a name with its kind (1 form, 0 legacy), or updates one that is there already. False when
// the key cannot be built or the insert yields no node.
bool AddName_(KnownService_* k, const char* name, int32_t form, JexAllocator* a) {
  JexString key;
  if (JexStringConstructCStr(&key, name, a) == nullptr) return false;
  JexUnorderedMapNode<JexString, int32_t>* n = JexUnorderedMapStringIntFind(&k->names, &key);
  bool ok = true;
  if (n != JexUnorderedMapStringIntEnd(&k->names)) {
    // The form kind wins and is not lowered again. A service that offers both the legacy element
    // "first" and a form field with var "first" gets 0 from the legacy pass, then 1 from the form
    // pass, so a search sends that name in the form.
    if (form) n->value = 1;
  } else {
    JexUnorderedMapInsertResult<JexString, int32_t> r;
    JexUnorderedMapStringIntInsert(&r, &k->names, &key, &form);
    ok = r.node != nullptr;
  }
  JexStringDestruct(&key);
  return ok;
}

// Keeps a service's names from its first answer on (under the lock); the
// record is freed when the service is known already.
void Remember_(JexXmppSearchManagement* s, const JexString* service, KnownService_* k) {
  JexUnorderedMapNode<JexString, JexVoidPtr>* known =
      JexUnorderedMapStringFind(&s->services, service);
  // The first answer stays: a later one for the same service does not change its names. The record
  // is owned here from the call on, also when the insert fails, so the caller must not touch it
  // afterwards.
  if (known == JexUnorderedMapStringEnd(&s->services)) {
    JexVoidPtr value = k;
    JexUnorderedMapInsertResult<JexString, JexVoidPtr> ins;
    JexUnorderedMapStringInsert(&ins, &s->services, service, &value);
    if (ins.node != nullptr && ins.inserted) return;
  }
  FreeKnown_(s, k);
}

// Takes the pending record of a request id out of the map (under the lock).
void* TakePending_(JexUnorderedMap<int32_t, JexVoidPtr>* map, uint32_t id) {
  const int32_t key = (int32_t)id;
  PendingNode_* n = JexUnorderedMapIntFind(map, &key);
  if (n == JexUnorderedMapIntEnd(map)) return nullptr;
  void* record = n->value;
  // The node goes, the record lives on and now belongs to the caller. Because of the erase, a
  // second answer with the same id finds null and is not reported.
  JexUnorderedMapIntEraseNode(map, n);
  return record;
}

// Call it under the lock. False when the insert yields no node or the id is pending already; an
// earlier record then stays in place, and the caller still owns the new one and has to free it.
bool PutPending_(JexUnorderedMap<int32_t, JexVoidPtr>* map, uint32_t id, void* record) {
  const int32_t key = (int32_t)id;
  JexVoidPtr value = record;
  JexUnorderedMapInsertResult<int32_t, JexVoidPtr> r;
  JexUnorderedMapIntInsert(&r, map, &key, &value);
  return r.node != nullptr && r.inserted;
}

// -- Reading answers ---------------------------------------------------------------

// The query of an answer, or null when the answer holds another payload.
const JexXmppSearchQueryContent* SearchContent_(const JexXmppIqAnswer* a) {
  // The kind has to be checked before the cast: the handle carries no type that would reveal
  // another payload.
  if (a->payload == nullptr || a->payload->kind != JEX_XMPPIQPAYLOAD_SEARCHQUERY) return nullptr;
  const JexXmppSearchQueryElement* e =
      (const JexXmppSearchQueryElement*)a->payload->searchQuery.object;
  return e != nullptr ? (const JexXmppSearchQueryContent*)e->content.object : nullptr;
}

// What an error answer says: its legacy code, else its text.
struct ErrorInfo_ {
  // The code means something only when this is true; otherwise it stays 0.
  bool hasCode;
  uint32_t code;
  const char* text;  // null without one
};

// Any handle on the way down may be null, so a bare error gives {false, 0, null} and the callers
// log "Unknown error". The text points into the answer's own string and must not be used after the
// answer is gone.
ErrorInfo_ ErrorOf_(const JexXmppIqAnswer* a) {
  ErrorInfo_ e = {false, 0, nullptr};
  const JexXmppStanzaErrorAttrs* attrs =
      a->error != nullptr ? (const JexXmppStanzaErrorAttrs*)a->error->attributes.object : nullptr;
  if (attrs != nullptr && (attrs->presence & JEX_XMPPSTANZAERRORATTRIBUTES_CODE)) {
    e.hasCode = true;
    e.code = attrs->code;
  }
  const JexXmppStanzaErrorContent* c =
      a->error != nullptr ? (const JexXmppStanzaErrorContent*)a->error->content.object : nullptr;
  const JexXmppTextLangElement* t = c != nullptr ? (const JexXmppTextLangElement*)c->text.object
                                                 : nullptr;
  const JexXmppTextLangContent* tc = t != nullptr ? (const JexXmppTextLangContent*)t->content.object
                                                  : nullptr;
  if (tc != nullptr && JexStringGetLength(&tc->text) != 0) e.text = JexStringGetCStr(&tc->text);
  return e;
}

// Either sign is enough: an error element, or an iq of type error that carries none. In the second
// case ErrorOf_ has nothing to tell.
bool IsError_(const JexXmppIqAnswer* a) {
  return a->error != nullptr ||
         (a->attributes != nullptr && a->attributes->type == JEX_XMPPIQATTRSTYPE_Error);
}

// -- Field query answers -------------------------------------------------------------

bool AddSearchField_(JexSearchFieldsResult* r, const char* name, const char* label, int32_t type,
                     const JexVector<JexString>* options, JexAllocator* a) {
  JexSearchField f;
  if (JexSearchFieldConstruct(&f, name, label, type, a) == nullptr) return false;
  bool ok = true;
  // The condition tests the list once more, so that a null list ends the loop before its end
  // pointer is read. The loops over optional lists below are built the same way.
  for (const JexString* o = options != nullptr ? options->begin : nullptr;
       ok && options && o != options->end; ++o)
    ok = JexVectorStringAdd(&f.options, o, false);
  ok = ok && JexVectorSearchFieldPushBack(&r->fields, &f);
  JexSearchFieldDestruct(&f);
  return ok;
}

// Fills the result and the service's names from a field query answer.
void ProcessGetFieldsResponseForFields_(JexXmppSearchManagement* s, const JexString* service,
                                        const JexXmppIqAnswer* a, JexSearchFieldsResult* r) {
  // Runs under the lock, since Remember_ writes s->services. The result arrives with the "no
  // answer" code, which is replaced on each path from here.
  if (IsError_(a)) {
    r->result = JEX_XMPPSEARCHRESULT_RemoteError;
    const ErrorInfo_ e = ErrorOf_(a);
    if (e.hasCode)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Search field query failed for server: %s, error code: %u",
                    JexStringGetCStr(service), e.code);
    else if (e.text != nullptr)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Search field query failed for server: %s, reason: %s",
                    JexStringGetCStr(service), e.text);
    else
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Search field query failed for server: %s, Unknown error",
                    JexStringGetCStr(service));
    return;
  }
  const JexXmppSearchQueryContent* q = SearchContent_(a);
  // An answer that is neither an error nor a search query teaches nothing about the service, so
  // s->services is left as it was.
  if (q == nullptr) {
    r->result = JEX_XMPPSEARCHRESULT_LocalError;
    return;
  }
  r->result = JEX_XMPPSEARCHRESULT_OK;
  KnownService_* k = NewKnown_(s);
  if (k == nullptr) return;
  // In the order of kLegacyNames: index i ties bit, name and label together.
  const uint32_t legacyBits[4] = {JEX_XMPPSEARCHQUERYCONTENT_FIRST, JEX_XMPPSEARCHQUERYCONTENT_LAST,
                                  JEX_XMPPSEARCHQUERYCONTENT_NICK,
                                  JEX_XMPPSEARCHQUERYCONTENT_EMAIL};
  bool ok = true;
  for (int i = 0; ok && i < 4; ++i) {
    // Presence counts here, not content: an offered field may well be an empty element.
    if ((q->presence & legacyBits[i]) == 0) continue;
    ok = AddSearchField_(r, kLegacyNames[i], kLegacyLabels[i], 0, nullptr, s->allocator) &&
         AddName_(k, kLegacyNames[i], 0, s->allocator);
  }
  // An answer can hold legacy elements and a data form at once. The form's fields are listed after
  // the legacy ones, and AddName_ settles names that occur in both.
  const JexXmppDataElementElement* x = (const JexXmppDataElementElement*)q->x.object;
  const JexXmppDataElementContent* xc =
      x != nullptr ? (const JexXmppDataElementContent*)x->content.object : nullptr;
  for (const JexSharedPtr* f = xc != nullptr ? xc->fields.begin : nullptr;
       ok && xc && f != xc->fields.end; ++f) {
    const JexXmppDataFieldElement* fe = (const JexXmppDataFieldElement*)f->object;
    const JexXmppDataFieldAttrs* fa =
        fe != nullptr ? (const JexXmppDataFieldAttrs*)fe->attributes.object : nullptr;
    // Without a var there is no name to show or to search by.
    if (fa == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0) continue;
    const char* var = JexStringGetCStr(&fa->var);
    // FORM_TYPE tells the kind of form and is nothing a user fills in, so it is noted in usesForms
    // and kept out of the list.
    if (strcmp(var, "FORM_TYPE") == 0) {
      k->usesForms = true;
      continue;
    }
    const JexXmppDataFieldContent* fc = (const JexXmppDataFieldContent*)fe->content.object;
    // The field's type is reported as 3 for a boolean and as 0 for the rest, a field without a
    // type included. The values the server put into the field are passed on as its options.
    const bool boolean = (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_TYPE) &&
                         fa->type == JEX_XMPPDATAFIELDATTRSTYPE_Boolean;
    ok = AddSearchField_(r, var, JexStringGetCStr(&fa->label), boolean ? 3 : 0,
                         fc != nullptr ? &fc->values : nullptr, s->allocator) &&
         AddName_(k, var, 1, s->allocator);
  }
  // An incomplete set of names is not remembered. It would stay for the life of the manager, and
  // BuildSearchQuery_ leaves out names it does not find there.
  if (ok) Remember_(s, service, k);
  else FreeKnown_(s, k);
}

// -- Advanced answers -------------------------------------------------------------------

// The first alternative of that kind in an advanced answer, or null.
const JexXmppAdvancedSearchQueryChoiceRecord* AdvancedChoice_(const JexXmppIqAnswer* a,
                                                              uint32_t kind) {
  // The callers ask for the FORM alternative to list fields and for RESULT to read a search.
  // Alternatives of another kind are passed over, so the wanted one need not come first.
  if (a->payload == nullptr || a->payload->kind != JEX_XMPPIQPAYLOAD_ADVANCEDSEARCHQUERY)
    return nullptr;
  const JexXmppAdvancedSearchQueryElement* e =
      (const JexXmppAdvancedSearchQueryElement*)a->payload->advancedSearchQuery.object;
  for (const JexSharedPtr* c = e != nullptr ? e->items.begin : nullptr; e && c != e->items.end;
       ++c) {
    const JexXmppAdvancedSearchQueryChoiceRecord* r =
        (const JexXmppAdvancedSearchQueryChoiceRecord*)c->object;
    if (r != nullptr && r->kind == kind) return r;
  }
  return nullptr;
}

// Reads an advanced element through the layout of JexXmppDataFieldElement, whatever its real type
// is. This holds only as long as those element types keep their content and attribute handles
// where that one has them. T is not checked, so the caller must name the right content type. A
// null handle, element or content gives null.
template <typename T>
const T* AdvancedContent_(const JexSharedPtr* h) {
  const JexXmppDataFieldElement* e = h != nullptr ? (const JexXmppDataFieldElement*)h->object : nullptr;
  return e != nullptr ? (const T*)e->content.object : nullptr;
}
// The attribute side of AdvancedContent_, under the same conditions.
template <typename T>
const T* AdvancedAttrs_(const JexSharedPtr* h) {
  const JexXmppDataFieldElement* e = h != nullptr ? (const JexXmppDataFieldElement*)h->object : nullptr;
  return e != nullptr ? (const T*)e->attributes.object : nullptr;
}

// Appends shared copies of the field descriptions a list holds.
bool CopyDescriptions_(const JexSharedPtr* list, JexVector<JexSharedPtr>* to) {
  // A missing list counts as an empty one: nothing is appended and the result is true.
  const JexXmppAdvancedSearchFieldsDescriptionTypeContent* c =
      AdvancedContent_<JexXmppAdvancedSearchFieldsDescriptionTypeContent>(list);
  bool ok = true;
  for (const JexSharedPtr* d = c != nullptr ? c->fielddescription.begin : nullptr;
       ok && c && d != c->fielddescription.end; ++d)
    ok = JexVectorSharedVoidPtrPushBack(to, d);
  return ok;
}

// The form's query fields become the result's fields, its return fields become forms and its
// order-by fields advancedForms. BuildAdvancedSearch_ reads a request's forms and advancedForms in
// the same two roles, so a caller can pass on descriptions it got here. Runs under the lock.
void ProcessGetFieldsAdvancedResponseForFields_(JexXmppSearchManagement* s,
                                                const JexString* service,
                                                const JexXmppIqAnswer* a,
                                                JexSearchFieldsResult* r) {
  KnownService_* k = NewKnown_(s);
  if (k == nullptr) return;
  k->usesForms = true;
  bool ok = true;
  // An error answer is not searched for a form, so a null form in the second branch below means an
  // answer that came without one.
  const JexXmppAdvancedSearchQueryChoiceRecord* form =
      IsError_(a) ? nullptr : AdvancedChoice_(a, JEX_XMPPADVANCEDSEARCHQUERYCHOICE_FORM);
  if (IsError_(a)) {
    r->result = JEX_XMPPSEARCHRESULT_RemoteError;
    const ErrorInfo_ e = ErrorOf_(a);
    if (e.hasCode)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search field query failed for server: %s, error code: %u",
                    JexStringGetCStr(service), e.code);
    else if (e.text != nullptr)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search field query failed for server: %s, reason: %s",
                    JexStringGetCStr(service), e.text);
    else
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search field query failed for server: %s, Unknown error",
                    JexStringGetCStr(service));
  } else if (form == nullptr) {
    r->result = JEX_XMPPSEARCHRESULT_LocalError;
  } else {
    r->result = JEX_XMPPSEARCHRESULT_OK;
    const JexXmppAdvancedSearchFormTypeContent* fc =
        AdvancedContent_<JexXmppAdvancedSearchFormTypeContent>(&form->form);
    const JexXmppAdvancedSearchQueryFieldsTypeContent* sf =
        fc != nullptr ? AdvancedContent_<JexXmppAdvancedSearchQueryFieldsTypeContent>(
                            &fc->searchfields)
                      : nullptr;
    for (const JexSharedPtr* q = sf != nullptr ? sf->queryfield.begin : nullptr;
         ok && sf && q != sf->queryfield.end; ++q) {
      const JexXmppAdvancedSearchQueryFieldTypeAttrs* qa =
          AdvancedAttrs_<JexXmppAdvancedSearchQueryFieldTypeAttrs>(q);
      const JexXmppAdvancedSearchQueryFieldTypeContent* qc =
          AdvancedContent_<JexXmppAdvancedSearchQueryFieldTypeContent>(q);
      // A nameless field could not be put into a search, so it is not listed.
      if (qa == nullptr || JexStringGetLength(&qa->name) == 0) continue;
      // Without a type attribute the field counts as a string.
      const int32_t type = (qa->presence & JEX_XMPPADVANCEDSEARCHQUERYFIELDTYPEATTRIBUTES_TYPE)
                               ? (int32_t)qa->type
                               : (int32_t)JEX_XMPPADVANCEDSEARCHQUERYFIELDTYPEATTRSTYPE_String;
      ok = AddSearchField_(r, JexStringGetCStr(&qa->name), JexStringGetCStr(&qa->desc), type,
                           qc != nullptr ? &qc->options : nullptr, s->allocator) &&
           AddName_(k, JexStringGetCStr(&qa->name), 1, s->allocator);
    }
    ok = ok && fc != nullptr && CopyDescriptions_(&fc->returnfields, &r->forms) &&
         CopyDescriptions_(&fc->orderbyfields, &r->advancedForms);
  }
  // Whenever an answer came, the service is known as one that takes forms.
  if (ok) Remember_(s, service, k);
  else FreeKnown_(s, k);
}

// Handles the answers to plain and advanced field queries alike; the record tells which it was.
// The stanza is read under the lock because that may add to s->services. The callback runs after
// the lock is left, so it can use the manager again, for instance to send the search that needed
// these fields.
void OnFieldsAnswer_(JexTransaction* t, void* response, void* data) {
  JexXmppSearchManagement* s = static_cast<JexXmppSearchManagement*>(data);
  JexCriticalSectionEnter(&s->lock);
  PendingFields_* p = (PendingFields_*)TakePending_(&s->pendingFields, JexTransactionGetId(t));
  // The id was answered before, or its record could not be stored after the send. In the second
  // case the sender has already returned false, so there is nobody to tell.
  if (p == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexSearchFieldsResult r;
  JexSearchFieldsResultConstructDefault(&r, s->allocator);  // code 4: no answer
  JexXmppIqAnswer a;
  // When the response cannot be read, the result keeps its code 4 and the callback still runs, so
  // the caller is not left waiting.
  if (JexXmppIqAnswerRead(response, &a)) {
    if (p->advanced)
      ProcessGetFieldsAdvancedResponseForFields_(s, &p->service, &a, &r);
    else
      ProcessGetFieldsResponseForFields_(s, &p->service, &a, &r);
  }
  JexCriticalSectionLeave(&s->lock);
  ReportFields_(p, &r);
  JexSearchFieldsResultDestruct(&r);
  // Freed after the callback, which was given a pointer to the service string inside the record.
  FreePendingFields_(s, p);
}

// -- Search answers -----------------------------------------------------------------

// A column or a record's pair: a data-form field with a var, an optional
// label and type, and values.
bool PushField_(JexVector<JexSharedPtr>* to, const char* var, const char* label, bool typed,
                JexXmppDataFieldAttrsType type, const JexVector<JexString>* values,
                JexAllocator* a) {
  // A null label or null values are left unset. The type counts only when typed is true, so
  // callers that pass false give 0 as a filler. The field is appended last, so a setter that fails
  // leaves the vector as it was.
  JexSharedPtr f;
  if (JexXmppDataFieldConstructDefault(&f, a) == nullptr) return false;
  bool ok = JexXmppDataFieldSetVarCStr(&f, var) != nullptr;
  if (ok && label != nullptr) ok = JexXmppDataFieldSetLabelCStr(&f, label) != nullptr;
  if (ok && typed) ok = JexXmppDataFieldSetType(&f, type) != nullptr;
  if (ok && values != nullptr) ok = JexXmppDataFieldSetValues(&f, values) != nullptr;
  ok = ok && JexXmppDataFieldVectorPushBack(to, &f);
  JexXmppDataFieldDestruct(&f);
  return ok;
}

// Wraps the pairs in an item and appends it to the result. The list of pairs may be empty; the
// record still counts as an item.
bool PushRecord_(JexSearchResult* r, const JexVector<JexSharedPtr>* fields, JexAllocator* a) {
  JexSharedPtr item;
  if (JexXmppDataItemConstruct(&item, fields, a) == nullptr) return false;
  const bool ok = JexVectorSharedVoidPtrPushBack(&r->items, &item);
  JexSharedPtrDestruct(&item);
  return ok;
}

// A legacy item's pairs in the order jid, first, last, nick, email.
bool LegacyRecord_(JexSearchResult* r, const JexXmppSearchItemTypeElement* item, JexAllocator* a) {
  const JexXmppSearchItemTypeAttrs* ia = (const JexXmppSearchItemTypeAttrs*)item->attributes.object;
  const JexXmppSearchItemTypeContent* ic =
      (const JexXmppSearchItemTypeContent*)item->content.object;
  const JexString* texts[5] = {
      ia != nullptr ? &ia->jid : nullptr, ic != nullptr ? &ic->first : nullptr,
      ic != nullptr ? &ic->last : nullptr, ic != nullptr ? &ic->nick : nullptr,
      ic != nullptr ? &ic->email : nullptr};
  const char* names[5] = {"jid", "first", "last", "nick", "email"};
  JexVector<JexSharedPtr> pairs;
  JexXmppDataFieldVectorConstructN(&pairs, 0, nullptr, a);
  bool ok = true;
  for (int i = 0; ok && i < 5; ++i) {
    // A missing or empty text gives no pair, so an item that carries just a jid and a nick becomes
    // a record of two pairs.
    if (texts[i] == nullptr || JexStringGetLength(texts[i]) == 0) continue;
    JexVector<JexString> v;
    JexVectorStringConstructDefault(&v, a);
    ok = JexVectorStringAdd(&v, texts[i], false) &&
         PushField_(&pairs, names[i], nullptr, false, 0, &v, a);
    JexVectorStringDestruct(&v);
  }
  ok = ok && PushRecord_(r, &pairs, a);
  JexXmppDataFieldVectorDestruct(&pairs);
  return ok;
}

// Builds the columns for legacy items from one item, the first of the answer. The jid needs a text
// to get a column, while the other four need only their presence bit. No values are set, since a
// column is a name and a label.
bool LegacyColumns_(JexSearchResult* r, const JexXmppSearchItemTypeElement* item, JexAllocator* a) {
  const JexXmppSearchItemTypeAttrs* ia = (const JexXmppSearchItemTypeAttrs*)item->attributes.object;
  const JexXmppSearchItemTypeContent* ic =
      (const JexXmppSearchItemTypeContent*)item->content.object;
  bool ok = true;
  if (ia != nullptr && JexStringGetLength(&ia->jid) != 0)
    ok = PushField_(&r->reported, "jid", "Jabber Id", false, 0, nullptr, a);
  const uint32_t bits[4] = {JEX_XMPPSEARCHITEMTYPECONTENT_FIRST, JEX_XMPPSEARCHITEMTYPECONTENT_LAST,
                            JEX_XMPPSEARCHITEMTYPECONTENT_NICK,
                            JEX_XMPPSEARCHITEMTYPECONTENT_EMAIL};
  for (int i = 0; ok && ic != nullptr && i < 4; ++i)
    if (ic->presence & bits[i])
      ok = PushField_(&r->reported, kLegacyNames[i], kLegacyLabels[i], false, 0, nullptr, a);
  return ok;
}

// Turns a form of search results into columns and records. The columns share the server's own
// field elements; the fields of the records are built anew, with var and values and nothing else.
bool FormRecords_(JexSearchResult* r, const JexXmppDataElementContent* xc, JexAllocator* a) {
  bool ok = true;
  const JexXmppDataItemElement* rep = (const JexXmppDataItemElement*)xc->reported.object;
  const JexXmppDataItemContent* rc =
      rep != nullptr ? (const JexXmppDataItemContent*)rep->content.object : nullptr;
  for (const JexSharedPtr* f = rc != nullptr ? rc->fields.begin : nullptr;
       ok && rc && f != rc->fields.end; ++f) {
    const JexXmppDataFieldElement* fe = (const JexXmppDataFieldElement*)f->object;
    const JexXmppDataFieldAttrs* fa =
        fe != nullptr ? (const JexXmppDataFieldAttrs*)fe->attributes.object : nullptr;
    // A column needs a label as well as a name. A reported field without one gets no column,
    // though its values still reach the records below.
    if (fa == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0 ||
        (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_LABEL) == 0)
      continue;
    ok = JexVectorSharedVoidPtrPushBack(&r->reported, f);
  }
  for (const JexSharedPtr* it = xc->items.begin; ok && it != xc->items.end; ++it) {
    const JexXmppDataItemElement* ie = (const JexXmppDataItemElement*)it->object;
    const JexXmppDataItemContent* ic =
        ie != nullptr ? (const JexXmppDataItemContent*)ie->content.object : nullptr;
    JexVector<JexSharedPtr> pairs;
    JexXmppDataFieldVectorConstructN(&pairs, 0, nullptr, a);
    for (const JexSharedPtr* f = ic != nullptr ? ic->fields.begin : nullptr;
         ok && ic && f != ic->fields.end; ++f) {
      const JexXmppDataFieldElement* fe = (const JexXmppDataFieldElement*)f->object;
      const JexXmppDataFieldAttrs* fa =
          fe != nullptr ? (const JexXmppDataFieldAttrs*)fe->attributes.object : nullptr;
      const JexXmppDataFieldContent* fc =
          fe != nullptr ? (const JexXmppDataFieldContent*)fe->content.object : nullptr;
      // A field without values is left out of its record. The record itself is added even when no
      // pair is left in it.
      if (fa == nullptr || (fa->presence & JEX_XMPPDATAFIELDATTRIBUTES_VAR) == 0 || fc == nullptr ||
          JexVectorGetSize(&fc->values) == 0)
        continue;
      ok = PushField_(&pairs, JexStringGetCStr(&fa->var), nullptr, false, 0, &fc->values, a);
    }
    ok = ok && PushRecord_(r, &pairs, a);
    JexXmppDataFieldVectorDestruct(&pairs);
  }
  return ok;
}

// The searchId is the caller's request id and serves the log lines alone. Runs under the lock,
// like the advanced reader.
void ProcessSendRequestResponseInternal_(JexXmppSearchManagement* s, uint32_t searchId,
                                         const JexXmppIqAnswer* a, JexSearchResult* r) {
  if (IsError_(a)) {
    r->result = JEX_XMPPSEARCHRESULT_RemoteError;
    const ErrorInfo_ e = ErrorOf_(a);
    if (e.hasCode)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Search request failed for ID: %u, error code: %u", searchId, e.code);
    else if (e.text != nullptr)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Search request failed for ID: %u, reason: %s",
                    searchId, e.text);
    else
      JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Search request failed for ID: %u, Unknown error",
                    searchId);
    return;
  }
  const JexXmppSearchQueryContent* q = SearchContent_(a);
  if (q == nullptr) {
    r->result = JEX_XMPPSEARCHRESULT_LocalError;
    return;
  }
  const JexXmppResultSetManagementSetElement* set =
      (const JexXmppResultSetManagementSetElement*)q->set.object;
  const JexXmppResultSetManagementSetContent* sc =
      set != nullptr ? (const JexXmppResultSetManagementSetContent*)set->content.object : nullptr;
  const bool counted = sc != nullptr &&
                       (sc->presence & JEX_XMPPRESULTSETMANAGEMENTSETCONTENT_COUNT);
  // This is the total the service states, not the size of the page: 10 records out of 40 give a
  // count of 40. A negative count is taken as 0.
  if (counted) r->count = sc->count > 0 ? (uint64_t)sc->count : 0;
  bool ok = true;
  // Legacy items are read before the form, so an answer with both kinds has the legacy records
  // first.
  for (const JexSharedPtr* it = q->items.begin; ok && it != q->items.end; ++it) {
    const JexXmppSearchItemTypeElement* item = (const JexXmppSearchItemTypeElement*)it->object;
    if (item == nullptr) continue;
    if (it == q->items.begin) ok = LegacyColumns_(r, item, s->allocator);
    ok = ok && LegacyRecord_(r, item, s->allocator);
  }
  const JexXmppDataElementElement* x = (const JexXmppDataElementElement*)q->x.object;
  const JexXmppDataElementContent* xc =
      x != nullptr ? (const JexXmppDataElementContent*)x->content.object : nullptr;
  if (ok && xc != nullptr) ok = FormRecords_(r, xc, s->allocator);
  // Records without a result set still count as found.
  const bool none = counted ? r->count == 0 && JexVectorGetSize(&r->items) == 0
                            : JexVectorGetSize(&r->items) == 0;
  // With a stated count of 0 and two records the result is OK and the count stays 0; a stated 5
  // without records is OK as well. Without a stated count, three records give OK and a count of 3,
  // and no record gives NoRecords.
  if (!counted) r->count = JexVectorGetSize(&r->items);
  r->result = ok ? (none ? JEX_XMPPSEARCHRESULT_NoRecords : JEX_XMPPSEARCHRESULT_OK)
                 : JEX_XMPPSEARCHRESULT_LocalError;
}

// A sub-record of a record field: a field of that name whose options are
// the sub-record's (field name as label, value) pairs in order, one per
// value.
bool PushSubRecord_(JexVector<JexSharedPtr>* to, const char* var, const JexSharedPtr* record,
                    JexAllocator* a) {
  const JexXmppAdvancedSearchRecordTypeContent* rc =
      AdvancedContent_<JexXmppAdvancedSearchRecordTypeContent>(record);
  JexVector<JexSharedPtr> options;
  JexVectorSharedVoidPtrConstructDefault(&options, a);
  bool ok = true;
  for (const JexSharedPtr* f = rc != nullptr ? rc->recordfield.begin : nullptr;
       ok && rc && f != rc->recordfield.end; ++f) {
    const JexXmppAdvancedSearchRecordFieldTypeAttrs* fa =
        AdvancedAttrs_<JexXmppAdvancedSearchRecordFieldTypeAttrs>(f);
    const JexXmppAdvancedSearchRecordFieldTypeContent* fc =
        AdvancedContent_<JexXmppAdvancedSearchRecordFieldTypeContent>(f);
    if (fa == nullptr || JexStringGetLength(&fa->name) == 0 || fc == nullptr) continue;
    // Field "phone" with the values 1 and 2, followed by field "city" with the value X, gives
    // three options: phone 1, phone 2, city X. The label repeats for each value, which keeps the
    // list flat and in order.
    for (const JexString* v = fc->value.begin; ok && v != fc->value.end; ++v) {
      JexSharedPtr o;
      ok = JexXmppDataOptionConstruct(&o, v, a) != nullptr;
      // The option was not built, so the loop has to end before the destruct call below.
      if (!ok) break;
      ok = JexXmppDataOptionSetLabel(&o, &fa->name) != nullptr &&
           JexVectorSharedVoidPtrPushBack(&options, &o);
      JexSharedPtrDestruct(&o);
    }
  }
  JexSharedPtr field;
  // After an earlier failure the field is not built at all, which is why its destruct call sits
  // inside the if.
  ok = ok && JexXmppDataFieldConstructDefault(&field, a) != nullptr;
  if (ok) {
    ok = JexXmppDataFieldSetVarCStr(&field, var) != nullptr &&
         JexXmppDataFieldSetOptions(&field, &options) != nullptr &&
         JexXmppDataFieldVectorPushBack(to, &field);
    JexXmppDataFieldDestruct(&field);
  }
  JexVectorSharedVoidPtrDestruct(&options);
  return ok;
}

// A record's pairs: each record field with its values, then each of its
// sub-records (PushSubRecord_).
bool AdvancedRecord_(JexSearchResult* r, const JexSharedPtr* record, JexAllocator* a) {
  const JexXmppAdvancedSearchRecordTypeContent* rc =
      AdvancedContent_<JexXmppAdvancedSearchRecordTypeContent>(record);
  JexVector<JexSharedPtr> pairs;
  JexXmppDataFieldVectorConstructN(&pairs, 0, nullptr, a);
  bool ok = true;
  for (const JexSharedPtr* f = rc != nullptr ? rc->recordfield.begin : nullptr;
       ok && rc && f != rc->recordfield.end; ++f) {
    const JexXmppAdvancedSearchRecordFieldTypeAttrs* fa =
        AdvancedAttrs_<JexXmppAdvancedSearchRecordFieldTypeAttrs>(f);
    const JexXmppAdvancedSearchRecordFieldTypeContent* fc =
        AdvancedContent_<JexXmppAdvancedSearchRecordFieldTypeContent>(f);
    if (fa == nullptr || JexStringGetLength(&fa->name) == 0) continue;
    // The values come first, then one more field of the same name for each sub-record. A field
    // "address" with two sub-records gives three pairs called "address": one with its own values,
    // perhaps none, and two with options. Whoever reads a record must not take a name as unique in
    // it.
    ok = PushField_(&pairs, JexStringGetCStr(&fa->name), nullptr, false, 0,
                    fc != nullptr ? &fc->value : nullptr, a);
    for (const JexSharedPtr* sub = fc != nullptr ? fc->record.begin : nullptr;
         ok && fc && sub != fc->record.end; ++sub)
      ok = PushSubRecord_(&pairs, JexStringGetCStr(&fa->name), sub, a);
  }
  ok = ok && PushRecord_(r, &pairs, a);
  JexXmppDataFieldVectorDestruct(&pairs);
  return ok;
}

// The advanced counterpart of ProcessSendRequestResponseInternal_. The answer has to hold the
// RESULT alternative; one that holds something else, such as a form, is a LocalError.
void ProcessSendRequestAdvancedResponseInternal_(JexXmppSearchManagement* s, uint32_t searchId,
                                                 const JexXmppIqAnswer* a, JexSearchResult* r) {
  if (IsError_(a)) {
    r->result = JEX_XMPPSEARCHRESULT_RemoteError;
    const ErrorInfo_ e = ErrorOf_(a);
    if (e.hasCode)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search request failed for ID: %u, error code: %u", searchId, e.code);
    else if (e.text != nullptr)
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search request failed for ID: %u, reason: %s", searchId, e.text);
    else
      JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                    "Advanced search request failed for ID: %u, Unknown error", searchId);
    return;
  }
  const JexXmppAdvancedSearchQueryChoiceRecord* result =
      AdvancedChoice_(a, JEX_XMPPADVANCEDSEARCHQUERYCHOICE_RESULT);
  if (result == nullptr) {
    r->result = JEX_XMPPSEARCHRESULT_LocalError;
    return;
  }
  const JexXmppAdvancedSearchResultTypeAttrs* ra =
      AdvancedAttrs_<JexXmppAdvancedSearchResultTypeAttrs>(&result->result);
  const JexXmppAdvancedSearchResultTypeContent* rc =
      AdvancedContent_<JexXmppAdvancedSearchResultTypeContent>(&result->result);
  // Taken from the result's count attribute alone. Unlike in the plain reader, it is not filled in
  // from the number of records when the attributes are missing.
  r->count = ra != nullptr ? ra->count : 0;
  bool ok = true;
  const JexXmppAdvancedSearchFieldsDescriptionTypeContent* reported =
      rc != nullptr ? AdvancedContent_<JexXmppAdvancedSearchFieldsDescriptionTypeContent>(
                          &rc->reported)
                    : nullptr;
  for (const JexSharedPtr* d = reported != nullptr ? reported->fielddescription.begin : nullptr;
       ok && reported && d != reported->fielddescription.end; ++d) {
    const JexXmppAdvancedSearchFieldDescriptionTypeAttrs* da =
        AdvancedAttrs_<JexXmppAdvancedSearchFieldDescriptionTypeAttrs>(d);
    if (da == nullptr || JexStringGetLength(&da->name) == 0) continue;
    // The type is set for boolean columns only; for the others isBool is false and the type
    // argument is ignored.
    ok = PushField_(&r->reported, JexStringGetCStr(&da->name), JexStringGetCStr(&da->desc),
                    da->isBool, JEX_XMPPDATAFIELDATTRSTYPE_Boolean, nullptr, s->allocator);
  }
  for (const JexSharedPtr* rec = rc != nullptr ? rc->record.begin : nullptr;
       ok && rc && rec != rc->record.end; ++rec)
    ok = AdvancedRecord_(r, rec, s->allocator);
  // Failure is tested first, so a result that was read in part is not reported as OK. After that
  // the stated count alone chooses between NoRecords and OK.
  r->result = !ok ? JEX_XMPPSEARCHRESULT_LocalError
              : r->count == 0 ? JEX_XMPPSEARCHRESULT_NoRecords
                              : JEX_XMPPSEARCHRESULT_OK;
}

// Handles the answers to both kinds of search, in the same steps as OnFieldsAnswer_: take the
// record, read under the lock, report without it.
void OnSearchAnswer_(JexTransaction* t, void* response, void* data) {
  JexXmppSearchManagement* s = static_cast<JexXmppSearchManagement*>(data);
  JexCriticalSectionEnter(&s->lock);
  PendingSearch_* p = (PendingSearch_*)TakePending_(&s->pendingSearches, JexTransactionGetId(t));
  if (p == nullptr) {
    JexCriticalSectionLeave(&s->lock);
    return;
  }
  JexSearchResult r;
  JexSearchResultConstruct(&r, s->allocator);
  // The starting code, which stays when the response cannot be read, so that the completion still
  // hears of the end.
  r.result = JEX_XMPPSEARCHRESULT_NoResponse;
  JexXmppIqAnswer a;
  if (JexXmppIqAnswerRead(response, &a)) {
    // The ids passed on are the caller's request ids, not the transaction id the record was found
    // by.
    if (p->advanced)
      ProcessSendRequestAdvancedResponseInternal_(s, p->advancedRequest.requestId, &a, &r);
    else
      ProcessSendRequestResponseInternal_(s, p->request.requestId, &a, &r);
  }
  JexCriticalSectionLeave(&s->lock);
  // The result lives just for this call and is destructed right after it, so a completion that
  // needs the records longer has to take copies.
  if (CompletionOf_(p) != nullptr) CompletionOf_(p)(UserDataOf_(p), &r);
  JexSearchResultDestruct(&r);
  FreePendingSearch_(s, p);
}

// -- Sending ----------------------------------------------------------------------

// Sends a query (get or set) to the service; the transaction's id, 0 when
// it was refused.
uint32_t SendQuery_(JexXmppSearchManagement* s, JexXmppIqAttrsType type, const JexString* service,
                    const JexSharedPtr* query, JexRemoteEntityCallback callback) {
  // The id is also 0 when the payload cannot be built. Both callers hold the lock from before this
  // call until PutPending_ is done. The answer callback gets the manager as its data.
  JexSharedPtr payload;
  if (JexXmppIqPayloadConstructSearchQuery(&payload, query, s->allocator) == nullptr) return 0;
  uint32_t id = 0;
  if (!JexXmppSignalingConnectionSendIqPayloadForId(s->connection, type, JexStringGetCStr(service),
                                                    &payload, callback, s, &id))
    id = 0;
  JexXmppIqPayloadDestruct(&payload);
  return id;
}

// Sends a plain field query. After true, the record waits for the answer or the destructor, and
// whichever comes first reports it once. After false the callback is not called and nothing is
// kept.
bool GetFields_(JexXmppSearchManagement* s, const JexString* service,
                JexXmppSearchFieldsCallback callback, void* context) {
  PendingFields_* p = (PendingFields_*)JexAllocatorAllocate(s->allocator, sizeof(PendingFields_));
  if (p == nullptr) return false;
  if (JexStringConstructCopy(&p->service, service) == nullptr) {
    // FreePendingFields_ cannot be used yet: it would destruct a service string that was not
    // built.
    JexAllocatorDeallocate(s->allocator, p, sizeof *p);
    return false;
  }
  p->callback = callback;
  p->context = context;
  p->advanced = false;
  p->type = 0;
  p->advancedCallback = nullptr;
  JexSharedPtr query;
  if (JexXmppSearchQueryConstructDefault(&query, s->allocator) == nullptr) {
    FreePendingFields_(s, p);
    return false;
  }
  // Held across the send, so that the answer finds the record.
  JexCriticalSectionEnter(&s->lock);
  const uint32_t id = SendQuery_(s, JEX_XMPPIQATTRSTYPE_Get, service, &query, &OnFieldsAnswer_);
  // A query that went out but could not be recorded is given up: its answer will find no record
  // and be dropped.
  const bool recorded = id != 0 && PutPending_(&s->pendingFields, id, p);
  JexCriticalSectionLeave(&s->lock);
  JexXmppSearchQueryDestruct(&query);
  if (id == 0)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Sending get fields request to service: %s failed",
                  JexStringGetCStr(service));
  if (!recorded) FreePendingFields_(s, p);
  return recorded;
}

// Resolves the request's service into out; false when it cannot be.
bool ResolveService_(JexXmppSearchManagement* s, const JexSearchRequest* r, JexString* out) {
  // A service named by the request wins and must not be empty; the owner is not asked for a
  // replacement.
  if (r->hasService)
    return JexStringGetLength(&r->service) != 0 && JexStringAssign(out, &r->service);
  // Without a named service the search type picks the owner's default one, so it has to be 0, 1 or
  // 2. The log prints it unsigned: -1 shows as 4294967295.
  if (r->searchType < 0 || r->searchType > 2) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Invalid type for search ID: %u, type: %u",
                  r->requestId, (unsigned)r->searchType);
    return false;
  }
  // The owner's table and its function are optional. Without them, a request that names no service
  // cannot be resolved.
  return s->ownerOps != nullptr && s->ownerOps->getDefaultSearchService != nullptr &&
         s->ownerOps->getDefaultSearchService(s->owner, r->searchType, out) &&
         JexStringGetLength(out) != 0;
}

// The query of a search for a known service (under the lock); null when
// out of memory.
JexSharedPtr* BuildSearchQuery_(JexXmppSearchManagement* s, const KnownService_* k,
                                const JexSearchRequest* r, uint32_t index, uint32_t maximum,
                                JexSharedPtr* query) {
  // On success the caller owns the query and has to destruct it; on null it is already released.
  if (JexXmppSearchQueryConstructDefault(query, s->allocator) == nullptr) return nullptr;
  JexVector<JexSharedPtr> fields;
  JexXmppDataFieldVectorConstructN(&fields, 0, nullptr, s->allocator);
  bool ok = true;
  // The find function takes a map that is not const. Nothing but lookups is done through this
  // pointer.
  auto* names = const_cast<JexUnorderedMap<JexString, int32_t>*>(&k->names);
  for (const JexStringPair* c = r->fields.begin; ok && c != r->fields.end; ++c) {
    JexUnorderedMapNode<JexString, int32_t>* n = JexUnorderedMapStringIntFind(names, &c->first);
    // A field the service did not offer is left out of the query.
    if (n == JexUnorderedMapStringIntEnd(names)) continue;
    const char* name = JexStringGetCStr(&c->first);
    const char* value = JexStringGetCStr(&c->second);
    // Legacy fields travel as elements of the query itself and skip the form. The map's names of
    // kind 0 come from kLegacyNames, so these four comparisons cover them.
    if (n->value == 0) {
      if (strcmp(name, "first") == 0)
        ok = JexXmppSearchQuerySetFirstCStr(query, value) != nullptr;
      else if (strcmp(name, "last") == 0)
        ok = JexXmppSearchQuerySetLastCStr(query, value) != nullptr;
      else if (strcmp(name, "nick") == 0)
        ok = JexXmppSearchQuerySetNickCStr(query, value) != nullptr;
      else if (strcmp(name, "email") == 0)
        ok = JexXmppSearchQuerySetEmailCStr(query, value) != nullptr;
      continue;
    }
    JexVector<JexString> v;
    JexVectorStringConstructDefault(&v, s->allocator);
    // FORM_TYPE goes in once, before the first form field, while the list is still empty. For a
    // service that uses forms, a request with "first" (legacy) and "city" (form) sets the query's
    // first element and then builds the form FORM_TYPE, city.
    if (JexVectorGetSize(&fields) == 0 && k->usesForms) {
      ok = JexVectorStringAddCStr(&v, kSearchNamespace, false) &&
           PushField_(&fields, "FORM_TYPE", nullptr, true, JEX_XMPPDATAFIELDATTRSTYPE_Hidden, &v,
                      s->allocator);
      // The same vector carries the field's own value next, so the namespace has to go first.
      JexVectorStringClear(&v);
    }
    ok = ok && JexVectorStringAdd(&v, &c->second, false) &&
         PushField_(&fields, name, nullptr, false, 0, &v, s->allocator);
    JexVectorStringDestruct(&v);
  }
  // A search with legacy fields alone has an empty list here and carries no form.
  if (ok && JexVectorGetSize(&fields) != 0) {
    JexSharedPtr x;
    ok = JexXmppDataElementConstruct(&x, JEX_XMPPDATAELEMENTATTRSTYPE_Submit, s->allocator) !=
         nullptr;
    if (ok) {
      ok = JexXmppDataElementSetFields(&x, &fields) && JexXmppSearchQuerySetX(query, &x);
      JexXmppDataElementDestruct(&x);
    }
  }
  JexXmppDataFieldVectorDestruct(&fields);
  if (ok) {
    JexSharedPtr set;
    ok = JexXmppResultSetManagementSetConstructDefault(&set, s->allocator) != nullptr;
    if (ok) {
      // Result set paging: maximum is the page size and index the position of the first record
      // wanted. Index 20 with maximum 10 asks for records 20 to 29, counted from 0. An index of 0
      // is the start anyway and is not sent.
      ok = JexXmppResultSetManagementSetSetMax(&set, (int32_t)maximum) &&
           (index == 0 || JexXmppResultSetManagementSetSetIndex(&set, (int32_t)index)) &&
           JexXmppSearchQuerySetSet(query, &set);
      JexXmppResultSetManagementSetDestruct(&set);
    }
  }
  if (ok) return query;
  JexXmppSearchQueryDestruct(query);
  return nullptr;
}

// Sends a plain search, which needs at least one field and a service that has answered a field
// query. After true, the completion is called once, by the answer or by the destructor. After
// false it is not called, also when the service is merely unknown and is being asked for its
// fields.
bool SendRequest_(JexXmppSearchManagement* s, const JexSearchRequest* request, uint32_t index,
                  uint32_t maximum) {
  if (JexVectorGetSize(&request->fields) == 0) return false;
  JexString service;
  JexStringConstructDefault(&service, s->allocator);
  if (!ResolveService_(s, request, &service)) {
    JexStringDestruct(&service);
    return false;
  }
  PendingSearch_* p = (PendingSearch_*)JexAllocatorAllocate(s->allocator, sizeof(PendingSearch_));
  // Set at once, since FreePendingSearch_ and the answer handler go by it. If the copy below
  // fails, the block is given back without FreePendingSearch_, which would destruct a request that
  // was not built.
  if (p != nullptr) p->advanced = false;
  if (p == nullptr || JexSearchRequestConstructCopy(&p->request, request) == nullptr) {
    if (p != nullptr) JexAllocatorDeallocate(s->allocator, p, sizeof *p);
    JexStringDestruct(&service);
    return false;
  }
  // The pending copy names the service the search really goes to, also when that was the owner's
  // default.
  JexStringAssign(&p->request.service, &service);
  p->request.hasService = true;
  bool recorded = false, unknown = false, refused = false;
  JexCriticalSectionEnter(&s->lock);
  // Lookup, query and send share one hold of the lock: the query is built from the record inside
  // the map.
  JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringFind(&s->services, &service);
  if (n == JexUnorderedMapStringEnd(&s->services)) {
    unknown = true;
  } else {
    JexSharedPtr query;
    if (BuildSearchQuery_(s, (const KnownService_*)n->value, request, index, maximum, &query)) {
      const uint32_t id =
          SendQuery_(s, JEX_XMPPIQATTRSTYPE_Set, &service, &query, &OnSearchAnswer_);
      // Tells a refused send from a query that could not be built; only the refusal is logged,
      // after the lock is left.
      refused = id == 0;
      recorded = id != 0 && PutPending_(&s->pendingSearches, id, p);
      JexXmppSearchQueryDestruct(&query);
    }
  }
  JexCriticalSectionLeave(&s->lock);
  // GetFields_ takes the lock itself, so it is called after the lock is left. It gets no callback:
  // the answer just fills s->services, and the caller has to send the search again.
  if (unknown) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Unknown search service: %s",
                  JexStringGetCStr(&service));
    // Ask it again, so that a later search can go.
    GetFields_(s, &service, nullptr, nullptr);
  }
  if (refused)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Sending search request to service: %s failed",
                  JexStringGetCStr(&service));
  if (!recorded) FreePendingSearch_(s, p);
  JexStringDestruct(&service);
  return recorded;
}

// An advanced query of one alternative to the service; the transaction's
// id, 0 when it was refused.
uint32_t SendAdvanced_(JexXmppSearchManagement* s, JexXmppIqAttrsType type, const JexString* service,
                       const JexSharedPtr* choice) {
  // The choice stays the caller's. The list, the query and the payload built around it are
  // released here whether or not the send went through.
  JexVector<JexSharedPtr> items;
  JexVectorSharedVoidPtrConstructDefault(&items, s->allocator);
  JexSharedPtr query, payload;
  uint32_t id = 0;
  if (JexVectorSharedVoidPtrPushBack(&items, choice) &&
      JexXmppAdvancedSearchQueryConstructWithItems(&query, &items, s->allocator) != nullptr) {
    if (JexXmppIqPayloadConstructAdvancedSearchQuery(&payload, &query, s->allocator) != nullptr) {
      // The direction picks the handler and with it the map: the answer to a get is looked up in
      // pendingFields, the answer to a set in pendingSearches. The caller has to put its record
      // into the matching one.
      if (!JexXmppSignalingConnectionSendIqPayloadForId(
              s->connection, type, JexStringGetCStr(service), &payload,
              type == JEX_XMPPIQATTRSTYPE_Get ? &OnFieldsAnswer_ : &OnSearchAnswer_, s, &id))
        id = 0;
      JexXmppIqPayloadDestruct(&payload);
    }
    JexSharedPtrDestruct(&query);
  }
  JexVectorSharedVoidPtrDestruct(&items);
  return id;
}

// The advanced twin of GetFields_, with the same rule for when the callback is called.
bool GetFieldsAdvanced_(JexXmppSearchManagement* s, const JexString* service, int32_t type,
                        JexXmppSearchAdvancedFieldsCallback callback, void* context) {
  // The type is cast to the query's enumeration below, so other values are turned into 0 first.
  if (type != 1 && type != 2) type = 0;
  PendingFields_* p = (PendingFields_*)JexAllocatorAllocate(s->allocator, sizeof(PendingFields_));
  if (p == nullptr) return false;
  if (JexStringConstructCopy(&p->service, service) == nullptr) {
    JexAllocatorDeallocate(s->allocator, p, sizeof *p);
    return false;
  }
  p->callback = nullptr;
  p->context = context;
  p->advanced = true;
  p->type = type;
  p->advancedCallback = callback;
  JexSharedPtr getfields, choice;
  // The getfields element is released as soon as the choice has been tried; the choice exists only
  // when built is still true after both steps.
  bool built = JexXmppAdvancedSearchGetFieldsTypeConstruct(
                   &getfields, (JexXmppAdvancedSearchGetFieldsTypeAttrsSearchtype)type,
                   s->allocator) != nullptr;
  if (built) {
    built = JexXmppAdvancedSearchQueryChoiceConstructGetfields(&choice, &getfields, s->allocator) !=
            nullptr;
    JexSharedPtrDestruct(&getfields);
  }
  if (!built) {
    FreePendingFields_(s, p);
    return false;
  }
  // The answer handler takes this lock too, so an answer that comes in on another thread right
  // after the send waits until the record is stored.
  JexCriticalSectionEnter(&s->lock);
  const uint32_t id = SendAdvanced_(s, JEX_XMPPIQATTRSTYPE_Get, service, &choice);
  const bool recorded = id != 0 && PutPending_(&s->pendingFields, id, p);
  JexCriticalSectionLeave(&s->lock);
  JexSharedPtrDestruct(&choice);
  if (id == 0)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Sending get fields advanced request to service: %s failed",
                  JexStringGetCStr(service));
  if (!recorded) FreePendingFields_(s, p);
  return recorded;
}

// The search alternative of an advanced request; false when its query is
// not a find element or memory runs out.
bool BuildAdvancedSearch_(JexXmppSearchManagement* s, const JexAdvancedSearchRequest* r,
                          uint32_t offset, uint32_t maximum, JexSharedPtr* choice) {
  // The handle is untyped, so its deleter serves as the type tag: only a handle with the find
  // type's deleter is taken for a find element. This also turns away a request without a query.
  if (r->query.object == nullptr || r->query.deleter != &JexXmppAdvancedSearchFindTypeDeleter)
    return false;
  JexSharedPtr find, returns, search;
  // A second handle to the caller's query, so the request, which is const here, keeps its own.
  if (JexSharedPtrConstructCopy(&find, &r->query) == nullptr) return false;
  bool ok = JexXmppAdvancedSearchFindTypeMakeUnique(&find) &&
            JexXmppAdvancedSearchReturnTypeConstruct(&returns, offset, maximum, s->allocator) !=
                nullptr;
  if (ok) {
    // The forms become the return fields and the advancedForms the order-by fields. Empty lists
    // are left out of the element.
    ok = (JexVectorGetSize(&r->forms) == 0 ||
          JexXmppAdvancedSearchReturnTypeSetReturnfield(&returns, &r->forms) != nullptr) &&
         (JexVectorGetSize(&r->advancedForms) == 0 ||
          JexXmppAdvancedSearchReturnTypeSetOrderby(&returns, &r->advancedForms) != nullptr);
    // 1 is Room, 2 is Message, and the rest, 0 included, is User.
    const JexXmppAdvancedSearchSearchTypeAttrsSearchtype type =
        r->searchType == 1   ? JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Room
        : r->searchType == 2 ? JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_Message
                             : JEX_XMPPADVANCEDSEARCHSEARCHTYPEATTRSSEARCHTYPE_User;
    if (ok) {
      ok = JexXmppAdvancedSearchSearchTypeConstruct(&search, &find, &returns, type, s->allocator) !=
           nullptr;
      if (ok) {
        ok = JexXmppAdvancedSearchQueryChoiceConstructSearch(choice, &search, s->allocator) !=
             nullptr;
        JexSharedPtrDestruct(&search);
      }
    }
    JexSharedPtrDestruct(&returns);
  }
  JexSharedPtrDestruct(&find);
  return ok;
}

// Unlike SendRequest_, this does not look into s->services: the request brings its own find
// element, so no field names have to be known beforehand.
bool SendRequestAdvanced_(JexXmppSearchManagement* s, const JexAdvancedSearchRequest* request,
                          uint32_t offset, uint32_t maximum) {
  JexString service;
  JexStringConstructDefault(&service, s->allocator);
  // Its other members are not set, so if ResolveService_ comes to read more of a request, they
  // have to be filled in here as well. No destruct call is made on it, since its service was
  // assigned from the caller's request.
  JexSearchRequest probe;  // the resolution reads these members only
  probe.requestId = request->requestId;
  probe.service = request->service;
  probe.hasService = request->hasService;
  probe.searchType = request->searchType;
  if (!ResolveService_(s, &probe, &service)) {
    JexStringDestruct(&service);
    return false;
  }
  JexSharedPtr choice;
  // Done before the pending record is allocated, so a request without a usable query leaves just
  // the service string to release.
  if (!BuildAdvancedSearch_(s, request, offset, maximum, &choice)) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Advanced search request %u has no criteria to send", request->requestId);
    JexStringDestruct(&service);
    return false;
  }
  PendingSearch_* p = (PendingSearch_*)JexAllocatorAllocate(s->allocator, sizeof(PendingSearch_));
  if (p != nullptr) p->advanced = true;
  if (p == nullptr || JexAdvancedSearchRequestConstructCopy(&p->advancedRequest, request) == nullptr) {
    if (p != nullptr) JexAllocatorDeallocate(s->allocator, p, sizeof *p);
    JexSharedPtrDestruct(&choice);
    JexStringDestruct(&service);
    return false;
  }
  JexStringAssign(&p->advancedRequest.service, &service);
  p->advancedRequest.hasService = true;
  JexCriticalSectionEnter(&s->lock);
  const uint32_t id = SendAdvanced_(s, JEX_XMPPIQATTRSTYPE_Set, &service, &choice);
  const bool recorded = id != 0 && PutPending_(&s->pendingSearches, id, p);
  JexCriticalSectionLeave(&s->lock);
  JexSharedPtrDestruct(&choice);
  if (id == 0)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(),
                  "Sending advanced search request to service: %s failed",
                  JexStringGetCStr(&service));
  if (!recorded) FreePendingSearch_(s, p);
  JexStringDestruct(&service);
  return recorded;
}

// The table that s->ops points to. The exported functions at the end call the same four functions
// directly.
const JexXmppSearchManagementOps kSearchOps = {.getFields = &GetFields_,
                                               .sendRequest = &SendRequest_,
                                               .getFieldsAdvanced = &GetFieldsAdvanced_,
                                               .sendRequestAdvanced = &SendRequestAdvanced_};

}  // namespace

// Builds the manager in the caller's storage. The connection and the owner are borrowed: they are
// stored as they are and the destructor does not release them. The owner's table may be null, but
// then requests have to name their service. On null nothing stays constructed.
JexXmppSearchManagement* JexXmppSearchManagementConstruct(JexXmppSearchManagement* s,
                                                          const JexXmppSearchOwnerOps* ownerOps,
                                                          void* owner,
                                                          JexXmppSignalingConnection* connection,
                                                          JexAllocator* allocator) {
  if (s == nullptr || connection == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&s->lock) == nullptr) return nullptr;
  if (JexUnorderedMapIntConstruct(&s->pendingFields, &JexUnorderedMapHashInt, kSearchBuckets,
                                  allocator, allocator) == nullptr)
    goto noFields;
  if (JexUnorderedMapIntConstruct(&s->pendingSearches, &JexUnorderedMapHashInt, kSearchBuckets,
                                  allocator, allocator) == nullptr)
    goto noSearches;
  if (JexUnorderedMapStringConstruct(&s->services, &JexStringHash, kSearchBuckets, allocator,
                                     allocator) == nullptr)
    goto noServices;
  s->ops = &kSearchOps;
  s->ownerOps = ownerOps;
  s->owner = owner;
  s->connection = connection;
  s->allocator = allocator;
  return s;
// The labels undo the steps in reverse. A jump lands on the last thing that was built and falls
// through to the earlier ones: when the services map fails, both pending maps and then the lock
// are destructed.
noServices:
  JexUnorderedMapIntDestruct(&s->pendingSearches);
noSearches:
  JexUnorderedMapIntDestruct(&s->pendingFields);
noFields:
  JexCriticalSectionDestruct(&s->lock);
  return nullptr;
}

// Ends the open requests first, while the lock and the maps still exist, then releases the known
// services and the members.
void JexXmppSearchManagementDestruct(JexXmppSearchManagement* s) {
  // Requests still pending end with "no response", each reported once.
  for (;;) {
    // Each turn takes out one record under the lock and reports it after leaving, so a callback
    // does not run under it. The search starts from the beginning each time, because a callback
    // may have changed the maps; a request sent from one is ended by a later turn.
    JexCriticalSectionEnter(&s->lock);
    PendingNode_* n = JexUnorderedMapIntBegin(&s->pendingFields);
    PendingFields_* f = nullptr;
    PendingSearch_* q = nullptr;
    if (n != JexUnorderedMapIntEnd(&s->pendingFields)) {
      f = (PendingFields_*)n->value;
      // Erased before the report, so an answer that arrives meanwhile finds no record and the
      // callback is not called twice. Field queries are ended before searches.
      JexUnorderedMapIntEraseNode(&s->pendingFields, n);
    } else if ((n = JexUnorderedMapIntBegin(&s->pendingSearches)) !=
               JexUnorderedMapIntEnd(&s->pendingSearches)) {
      q = (PendingSearch_*)n->value;
      JexUnorderedMapIntEraseNode(&s->pendingSearches, n);
    }
    JexCriticalSectionLeave(&s->lock);
    if (f != nullptr) {
      JexSearchFieldsResult r;
      JexSearchFieldsResultConstructDefault(&r, s->allocator);
      ReportFields_(f, &r);
      JexSearchFieldsResultDestruct(&r);
      FreePendingFields_(s, f);
    } else if (q != nullptr) {
      JexSearchResult r;
      JexSearchResultConstruct(&r, s->allocator);
      // A default fields result starts with the "no answer" code, as used above; a search result
      // has it set here.
      r.result = JEX_XMPPSEARCHRESULT_NoResponse;
      if (CompletionOf_(q) != nullptr) CompletionOf_(q)(UserDataOf_(q), &r);
      JexSearchResultDestruct(&r);
      FreePendingSearch_(s, q);
    } else {
      // Both maps were found empty in the same hold of the lock.
      break;
    }
  }
  // The map does not own what its values point to, so the records are freed here while its nodes
  // still exist, and the map itself after them.
  for (JexUnorderedMapNode<JexString, JexVoidPtr>* n = JexUnorderedMapStringBegin(&s->services);
       n != JexUnorderedMapStringEnd(&s->services); n = JexUnorderedMapNextNode(n))
    FreeKnown_(s, (KnownService_*)n->value);
  JexUnorderedMapStringDestruct(&s->services);
  JexUnorderedMapIntDestruct(&s->pendingSearches);
  JexUnorderedMapIntDestruct(&s->pendingFields);
  JexCriticalSectionDestruct(&s->lock);
}

// A null manager or service gives false. A null callback is allowed and just loads the names that
// a later plain search needs.
bool JexXmppSearchManagementGetFields(JexXmppSearchManagement* s, const JexString* service,
                                      JexXmppSearchFieldsCallback callback, void* context) {
  return s != nullptr && service != nullptr && GetFields_(s, service, callback, context);
}

// The index is the position of the first record wanted and maximum the page size. The service has
// to have answered a field query before.
bool JexXmppSearchManagementSendRequest(JexXmppSearchManagement* s, const JexSearchRequest* request,
                                        uint32_t index, uint32_t maximum) {
  return s != nullptr && request != nullptr && SendRequest_(s, request, index, maximum);
}

// The callback gets the type as adjusted to 0, 1 or 2, together with the service and the result.
bool JexXmppSearchManagementGetFieldsAdvanced(JexXmppSearchManagement* s, const JexString* service,
                                              int32_t type,
                                              JexXmppSearchAdvancedFieldsCallback callback,
                                              void* context) {
  return s != nullptr && service != nullptr && GetFieldsAdvanced_(s, service, type, callback, context);
}

// The offset and maximum go into the search's return element. No field query has to come first.
bool JexXmppSearchManagementSendRequestAdvanced(JexXmppSearchManagement* s,
                                                const JexAdvancedSearchRequest* request,
                                                uint32_t offset, uint32_t maximum) {
  return s != nullptr && request != nullptr && SendRequestAdvanced_(s, request, offset, maximum);
}
