/*
 * Builds, copies, assigns and destroys the search and history records, all through C-style
 * functions that work on storage the caller supplies. A constructor that fails releases the
 * members it had already built and returns null, so destruct a record only after its construct
 * succeeded. The element ops at the top connect the records to the vector template, so a vector of
 * services copies its fields and options through the same functions as a single record. History
 * requests, room history options and history responses live behind shared handles instead, and a
 * deleter stored with the handle tears them down. The request id counter is the only state shared
 * between calls.
 */
#include "jex/signaling/jexsearchrequest.h"

#include <atomic>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Holds the next id to hand out, not the last one used, so the first draw in the process returns
// 1.
std::atomic<uint32_t> g_nextRequestId{1};

// Element operations the vector template uses for strings. Copy builds a value in raw storage,
// while Assign overwrites a value that is already live; both turn a null result into false so the
// vector can report failure. The ops structs below follow the same split.
struct StringOps : JexElementOpsBase {
  using Type = JexString;
  static bool Copy(JexString* to, const JexString* from) { return Succeeded(JexStringConstructCopy(to, from)); }
  static bool Assign(JexString* to, const JexString* from) { return Succeeded(JexStringAssign(to, from)); }
  static void Destruct(JexString* x) { JexStringDestruct(x); }
};
struct FieldOps : JexElementOpsBase {
  using Type = JexSearchField;
  static bool Copy(Type* to, const Type* from) { return Succeeded(JexSearchFieldConstructCopy(to, from)); }
  static bool Assign(Type* to, const Type* from) { return Succeeded(JexSearchFieldAssign(to, from)); }
  static void Destruct(Type* x) { JexSearchFieldDestruct(x); }
};
struct ServiceOps : JexElementOpsBase {
  using Type = JexSearchService;
  static bool Copy(Type* to, const Type* from) { return Succeeded(JexSearchServiceConstructCopy(to, from)); }
  static bool Assign(Type* to, const Type* from) { return Succeeded(JexSearchServiceAssign(to, from)); }
  static void Destruct(Type* x) { JexSearchServiceDestruct(x); }
};
// A cursor entry has no construct or assign functions of its own, so the member work is written
// out here. The participant string is the only part that can fail or needs destructing.
struct CursorOps : JexElementOpsBase {
  using Type = JexMessageCursorEntry;
  static bool Copy(Type* to, const Type* from) {
    // The string goes first because it can fail. In Assign the same order means that a failure
    // leaves the old position in place.
    if (JexStringConstructCopy(&to->participant, &from->participant) == nullptr) return false;
    to->position = from->position;
    return true;
  }
  static bool Assign(Type* to, const Type* from) {
    if (JexStringAssign(&to->participant, &from->participant) == nullptr) return false;
    to->position = from->position;
    return true;
  }
  static void Destruct(Type* x) { JexStringDestruct(&x->participant); }
};

using StringVector = jexcontainers::Vector<StringOps>;
using FieldVector = jexcontainers::Vector<FieldOps>;
using ServiceVector = jexcontainers::Vector<ServiceOps>;
using CursorVector = jexcontainers::Vector<CursorOps>;

// Called by the request constructors and the handle-based constructors. The copy and assign
// functions, and the plain field, service and result constructors, report failure only through
// their return value.
void LogOutOfMemory_(const char* what) {
  JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for %s", what);
}

// A copy of the handles, or an empty vector for null.
bool CopyHandles_(JexVector<JexSharedPtr>* to, const JexVector<JexSharedPtr>* from,
                  JexAllocator* allocator) {
  // The handles are copied, not the objects behind them, so both vectors refer to the same
  // descriptions.
  if (from == nullptr) return JexVectorSharedVoidPtrConstructDefault(to, allocator) != nullptr;
  // Constructing first means the target is a live vector even when the assign below fails. Callers
  // rely on this: their failure paths destruct the very vector whose copy failed.
  JexVectorSharedVoidPtrConstructDefault(to, allocator);
  return JexVectorSharedVoidPtrAssign(to, from) != nullptr;
}

// Deleter for records made only of plain values: it releases the memory and destructs no members.
// A record that owns a string, vector or bit set needs its own deleter, as DeleteOptions_ and
// DeleteResponse_ show.
template <typename T>
void Delete_(void* object, JexAllocator* allocator) {
  jexcontainers::FreeOne(allocator, static_cast<T*>(object));
}

// Wraps a new plain record in a handle; null (nothing kept) when out of memory.
template <typename T>
T* NewShared_(JexSharedPtr* out, JexAllocator* allocator, JexSharedPtrDeleter deleter) {
  // Treats out as raw storage and gives it a valid empty state before anything can fail, so out
  // must not hold a live handle on entry. The caller must construct the record's owning members
  // before the handle can be released, because the deleter will destruct them.
  JexSharedPtrConstructDefault(out);
  T* record = jexcontainers::AllocateOne<T>(allocator);
  if (record == nullptr) return nullptr;
  if (JexSharedPtrConstruct(out, record, allocator, deleter) == nullptr) {
    // The record is freed directly rather than through the deleter, since its members have not
    // been constructed yet.
    jexcontainers::FreeOne(allocator, record);
    JexSharedPtrConstructDefault(out);
    return nullptr;
  }
  return record;
}

}  // namespace

// Draws an id with a compare-and-exchange loop, so two threads cannot both take the same counter
// value. Relaxed order is enough because the counter publishes no other data.
uint32_t JexSearchNextRequestId(void) {
  uint32_t id = g_nextRequestId.load(std::memory_order_relaxed);
  uint32_t drawn;
  do {
    // Recomputed on each pass, because a failed exchange reloads id with the current counter
    // value. At 0xFFFFFFFE that id is returned and 0xFFFFFFFF is stored; the next call sees
    // 0xFFFFFFFF, returns 1 and stores 2. After a wrap, ids may match those of requests still held
    // from the previous round.
    drawn = id == 0xFFFFFFFFu || id == 0 ? 1 : id;
  } while (!g_nextRequestId.compare_exchange_weak(id, drawn + 1, std::memory_order_relaxed));
  return drawn;
}

// Fields

JexSearchField* JexSearchFieldConstruct(JexSearchField* field, const char* name, const char* label,
                                        int32_t type, JexAllocator* allocator) {
  if (JexStringConstructCStr(&field->name, name != nullptr ? name : "", allocator) == nullptr) return nullptr;
  if (JexStringConstructCStr(&field->label, label != nullptr ? label : "", allocator) == nullptr) {
    // The label failed, so only the name exists at this point and needs releasing.
    JexStringDestruct(&field->name);
    return nullptr;
  }
  StringVector::ConstructDefault(&field->options, allocator);
  field->type = type;
  return field;
}

// Members are built in order, and each failure jumps to the label that releases those built before
// it, in reverse. If options fail, the label and then the name are destructed. A new owning member
// needs its own step and its own label here, plus a line in the assign and destruct functions.
JexSearchField* JexSearchFieldConstructCopy(JexSearchField* field, const JexSearchField* other) {
  if (JexStringConstructCopy(&field->name, &other->name) == nullptr) return nullptr;
  if (JexStringConstructCopy(&field->label, &other->label) == nullptr) goto no_label;
  if (StringVector::ConstructCopy(&field->options, &other->options) == nullptr) goto no_options;
  field->type = other->type;
  return field;
no_options:
  JexStringDestruct(&field->label);
no_label:
  JexStringDestruct(&field->name);
  return nullptr;
}

// The target must already be constructed. Members are assigned one after another without rollback:
// if the options fail, name and label already hold the new values while type is still the old one.
// The field stays destructible either way.
JexSearchField* JexSearchFieldAssign(JexSearchField* field, const JexSearchField* other) {
  if (JexStringAssign(&field->name, &other->name) == nullptr ||
      JexStringAssign(&field->label, &other->label) == nullptr ||
      StringVector::Assign(&field->options, &other->options) == nullptr)
    return nullptr;
  field->type = other->type;
  return field;
}

void JexSearchFieldDestruct(JexSearchField* field) {
  StringVector::Destruct(&field->options);
  JexStringDestruct(&field->label);
  JexStringDestruct(&field->name);
}

// FieldVector is local to this file, so other code reaches vectors of fields through these
// forwarding functions. The same holds for the service and cursor vectors further down.
JexVector<JexSearchField>* JexVectorSearchFieldAssign(JexVector<JexSearchField>* vector,
                                                      const JexVector<JexSearchField>* other) {
  return FieldVector::Assign(vector, other);
}
JexVector<JexSearchField>* JexVectorSearchFieldConstructCopy(JexVector<JexSearchField>* vector,
                                                             const JexVector<JexSearchField>* other) {
  return FieldVector::ConstructCopy(vector, other);
}
bool JexVectorSearchFieldPushBack(JexVector<JexSearchField>* vector, const JexSearchField* field) {
  return FieldVector::PushBack(vector, field);
}
void JexVectorSearchFieldClear(JexVector<JexSearchField>* vector) { FieldVector::Clear(vector); }
void JexVectorSearchFieldDestruct(JexVector<JexSearchField>* vector) { FieldVector::Destruct(vector); }
bool JexVectorSearchFieldReserve(JexVector<JexSearchField>* vector, JexSizeT capacity) {
  return FieldVector::Reserve(vector, capacity);
}

// Services

JexSearchService* JexSearchServiceConstruct(JexSearchService* service, int32_t type,
                                            const char* address, JexAllocator* allocator) {
  // The address is the one step checked for failure. Building it first means that an early return
  // leaves nothing to release.
  if (JexStringConstructCStr(&service->address, address != nullptr ? address : "", allocator) == nullptr)
    return nullptr;
  service->type = type;
  FieldVector::ConstructDefault(&service->fields, allocator);
  FieldVector::ConstructDefault(&service->advancedFields, allocator);
  JexVectorSharedVoidPtrConstructDefault(&service->forms, allocator);
  JexVectorSharedVoidPtrConstructDefault(&service->advancedForms, allocator);
  JexBitSetConstruct(&service->features, allocator);
  return service;
}

// The labels run in reverse order of construction and fall through. If forms fails, for example,
// control enters at no_forms and releases advancedFields, fields and address, but not forms
// itself, because a failed copy construct leaves nothing to destruct.
JexSearchService* JexSearchServiceConstructCopy(JexSearchService* service,
                                                const JexSearchService* other) {
  service->type = other->type;
  if (JexStringConstructCopy(&service->address, &other->address) == nullptr) goto no_address;
  if (FieldVector::ConstructCopy(&service->fields, &other->fields) == nullptr) goto no_fields;
  if (FieldVector::ConstructCopy(&service->advancedFields, &other->advancedFields) == nullptr)
    goto no_advanced_fields;
  if (JexVectorSharedVoidPtrConstructCopy(&service->forms, &other->forms) == nullptr) goto no_forms;
  if (JexVectorSharedVoidPtrConstructCopy(&service->advancedForms, &other->advancedForms) == nullptr)
    goto no_advanced_forms;
  if (JexBitSetConstructCopy(&service->features, &other->features) == nullptr) goto no_features;
  return service;
no_features:
  JexVectorSharedVoidPtrDestruct(&service->advancedForms);
no_advanced_forms:
  JexVectorSharedVoidPtrDestruct(&service->forms);
no_forms:
  FieldVector::Destruct(&service->advancedFields);
no_advanced_fields:
  FieldVector::Destruct(&service->fields);
no_fields:
  JexStringDestruct(&service->address);
no_address:
  return nullptr;
}

// The bit set is replaced by copying it aside and swapping it in at the end, while the other
// members are assigned in place. A failure midway can leave some of those members new and others
// old, but type and features are then still the old ones and the service can be destructed as
// usual.
JexSearchService* JexSearchServiceAssign(JexSearchService* service, const JexSearchService* other) {
  if (service == other) return service;
  JexBitSet features;
  // Done before any member is touched, so running out of memory here leaves the service unchanged.
  if (JexBitSetConstructCopy(&features, &other->features) == nullptr) return nullptr;
  if (JexStringAssign(&service->address, &other->address) == nullptr ||
      FieldVector::Assign(&service->fields, &other->fields) == nullptr ||
      FieldVector::Assign(&service->advancedFields, &other->advancedFields) == nullptr ||
      JexVectorSharedVoidPtrAssign(&service->forms, &other->forms) == nullptr ||
      JexVectorSharedVoidPtrAssign(&service->advancedForms, &other->advancedForms) == nullptr) {
    // The local copy was never handed over, so it must be released on this path.
    JexBitSetDestruct(&features);
    return nullptr;
  }
  // Nothing can fail from here on, so the old set can go. The struct copy that follows moves
  // ownership into the service, which is why the local features is not destructed on success.
  JexBitSetDestruct(&service->features);
  service->features = features;  // a bit set holds no pointer into itself
  service->type = other->type;
  return service;
}

void JexSearchServiceDestruct(JexSearchService* service) {
  JexBitSetDestruct(&service->features);
  JexVectorSharedVoidPtrDestruct(&service->advancedForms);
  JexVectorSharedVoidPtrDestruct(&service->forms);
  FieldVector::Destruct(&service->advancedFields);
  FieldVector::Destruct(&service->fields);
  JexStringDestruct(&service->address);
}

JexVector<JexSearchService>* JexVectorSearchServiceAssign(JexVector<JexSearchService>* vector,
                                                          const JexVector<JexSearchService>* other) {
  return ServiceVector::Assign(vector, other);
}
JexVector<JexSearchService>* JexVectorSearchServiceConstructCopy(
    JexVector<JexSearchService>* vector, const JexVector<JexSearchService>* other) {
  return ServiceVector::ConstructCopy(vector, other);
}
void JexVectorSearchServiceClear(JexVector<JexSearchService>* vector) { ServiceVector::Clear(vector); }
void JexVectorSearchServiceDestruct(JexVector<JexSearchService>* vector) {
  ServiceVector::Destruct(vector);
}
bool JexVectorSearchServiceReserve(JexVector<JexSearchService>* vector, JexSizeT capacity) {
  return ServiceVector::Reserve(vector, capacity);
}
JexSearchService* JexVectorSearchServiceInsert(JexVector<JexSearchService>* vector,
                                               JexSearchService* position,
                                               const JexSearchService* service) {
  return ServiceVector::Insert(vector, position, service);
}

// Results

JexSearchFieldsResult* JexSearchFieldsResultConstruct(JexSearchFieldsResult* result,
                                                      const JexVector<JexSearchField>* fields,
                                                      const JexVector<JexSharedPtr>* forms,
                                                      const JexVector<JexSharedPtr>* advancedForms,
                                                      int32_t code, JexAllocator* allocator) {
  // Started empty so that the vector is live whatever happens next; a failed assign can then be
  // cleaned up at no_fields. A null fields pointer leaves it empty.
  FieldVector::ConstructDefault(&result->fields, allocator);
  if (fields != nullptr && FieldVector::Assign(&result->fields, fields) == nullptr) goto no_fields;
  if (!CopyHandles_(&result->forms, forms, allocator)) goto no_forms;
  if (!CopyHandles_(&result->advancedForms, advancedForms, allocator)) goto no_advanced;
  result->result = code;
  return result;
// Includes advancedForms itself, because CopyHandles_ leaves its target constructed even when it
// fails. The no_forms path releases forms for the same reason.
no_advanced:
  JexVectorSharedVoidPtrDestruct(&result->advancedForms);
  JexVectorSharedVoidPtrDestruct(&result->forms);
  FieldVector::Destruct(&result->fields);
  return nullptr;
no_forms:
  JexVectorSharedVoidPtrDestruct(&result->forms);
no_fields:
  FieldVector::Destruct(&result->fields);
  return nullptr;
}

JexSearchFieldsResult* JexSearchFieldsResultConstructDefault(JexSearchFieldsResult* result,
                                                             JexAllocator* allocator) {
  // Code 4 stands for no answer, so a result built this way reports failure until real data
  // replaces it. The three null sources give three empty vectors.
  return JexSearchFieldsResultConstruct(result, nullptr, nullptr, nullptr, 4, allocator);
}

void JexSearchFieldsResultDestruct(JexSearchFieldsResult* result) {
  JexVectorSharedVoidPtrDestruct(&result->advancedForms);
  JexVectorSharedVoidPtrDestruct(&result->forms);
  FieldVector::Destruct(&result->fields);
}

JexSearchResult* JexSearchResultConstruct(JexSearchResult* result, JexAllocator* allocator) {
  JexVectorSharedVoidPtrConstructDefault(&result->reported, allocator);
  JexVectorSharedVoidPtrConstructDefault(&result->items, allocator);
  result->count = 0;
  // Starts as success with no rows. Whoever reports an error answer or a missing answer has to set
  // 3 or 4 before passing the result on.
  result->result = 0;
  return result;
}

void JexSearchResultDestruct(JexSearchResult* result) {
  JexVectorSharedVoidPtrDestruct(&result->items);
  JexVectorSharedVoidPtrDestruct(&result->reported);
}

// Requests

JexSearchRequest* JexSearchRequestConstruct(JexSearchRequest* request, const JexString* service,
                                            const JexVector<JexStringPair>* fields, int32_t searchType,
                                            JexSearchCompletion completion, void* userData,
                                            JexAllocator* allocator) {
  // Copies the text by pointer and length under the request's own allocator, so the request does
  // not depend on the caller's string afterwards.
  if (JexStringConstructCStrLen(&request->service, JexStringGetCStr(service), JexStringGetLength(service),
                                allocator) == nullptr)
    goto no_service;
  JexVectorStringPairConstructDefault(&request->fields, allocator);
  if (fields != nullptr && JexVectorStringPairAssign(&request->fields, fields) == nullptr) goto no_fields;
  // Drawn after the copies have succeeded, so a failed construct uses up no id.
  request->requestId = JexSearchNextRequestId();
  // This kind of request is always made for a service; only the advanced request can be built
  // without one.
  request->hasService = true;
  request->searchType = searchType;
  request->completion = completion;
  request->userData = userData;
  return request;
no_fields:
  // The vector was default constructed before the assign was tried, so it is live here and has to
  // be destructed.
  JexVectorStringPairDestruct(&request->fields);
  JexStringDestruct(&request->service);
no_service:
  LogOutOfMemory_("a search request");
  return nullptr;
}

// The copy keeps the same request id instead of drawing a new one, so an answer matches either
// record. Both also hold the same completion and userData pointer, and since the completion is to
// be called once, only one of the two may deliver the outcome.
JexSearchRequest* JexSearchRequestConstructCopy(JexSearchRequest* request, const JexSearchRequest* other) {
  if (JexStringConstructCopy(&request->service, &other->service) == nullptr) return nullptr;
  if (JexVectorStringPairConstructCopy(&request->fields, &other->fields) == nullptr) {
    JexStringDestruct(&request->service);
    return nullptr;
  }
  request->requestId = other->requestId;
  request->hasService = other->hasService;
  request->searchType = other->searchType;
  request->completion = other->completion;
  request->userData = other->userData;
  return request;
}

// Neither calls the completion nor frees userData. Whoever drops a request unanswered must deal
// with both first.
void JexSearchRequestDestruct(JexSearchRequest* request) {
  JexVectorStringPairDestruct(&request->fields);
  JexStringDestruct(&request->service);
}

// Text and vectors are copied first because they can fail. The query handle and the plain values
// follow, so no failure path has to release the query.
JexAdvancedSearchRequest* JexAdvancedSearchRequestConstruct(
    JexAdvancedSearchRequest* request, const JexString* service, int64_t requestId,
    const JexSharedPtr* query, const JexVector<JexSharedPtr>* forms,
    const JexVector<JexSharedPtr>* advancedForms, int32_t searchType, JexSearchCompletion completion,
    void* userData, JexAllocator* allocator) {
  if (service != nullptr) {
    if (JexStringConstructCStrLen(&request->service, JexStringGetCStr(service),
                                  JexStringGetLength(service), allocator) == nullptr)
      goto no_service;
  } else {
    JexStringConstructDefault(&request->service, allocator);
  }
  if (!CopyHandles_(&request->forms, forms, allocator)) goto no_forms;
  if (!CopyHandles_(&request->advancedForms, advancedForms, allocator)) goto no_advanced;
  if (query != nullptr) JexSharedPtrConstructCopy(&request->query, query);
  else JexSharedPtrConstructDefault(&request->query);
  // With requestId 7 the request carries 7 and the counter does not move; with -1 it takes the
  // next id from the counter. The parameter is 64 bits wide so that -1 stays distinct from each
  // 32-bit id.
  request->requestId = requestId == -1 ? JexSearchNextRequestId() : (uint32_t)requestId;
  // Kept separately because a missing service and an empty address both leave an empty string in
  // service.
  request->hasService = service != nullptr;
  request->searchType = searchType;
  request->completion = completion;
  request->userData = userData;
  return request;
// Releases both vectors, since the one whose copy failed is still constructed. The two paths are
// written out in full rather than falling through, and each logs once.
no_advanced:
  JexVectorSharedVoidPtrDestruct(&request->advancedForms);
  JexVectorSharedVoidPtrDestruct(&request->forms);
  JexStringDestruct(&request->service);
  LogOutOfMemory_("an advanced search request");
  return nullptr;
no_forms:
  JexVectorSharedVoidPtrDestruct(&request->forms);
  JexStringDestruct(&request->service);
no_service:
  LogOutOfMemory_("an advanced search request");
  return nullptr;
}

// Unlike in the constructor above, the vectors are copy constructed, so the one that failed is not
// destructed. As with the plain request, the id, the completion and userData are carried over
// unchanged.
JexAdvancedSearchRequest* JexAdvancedSearchRequestConstructCopy(JexAdvancedSearchRequest* request,
                                                                const JexAdvancedSearchRequest* other) {
  if (JexStringConstructCopy(&request->service, &other->service) == nullptr) return nullptr;
  if (JexVectorSharedVoidPtrConstructCopy(&request->forms, &other->forms) == nullptr) goto no_forms;
  if (JexVectorSharedVoidPtrConstructCopy(&request->advancedForms, &other->advancedForms) == nullptr)
    goto no_advanced;
  JexSharedPtrConstructCopy(&request->query, &other->query);
  request->requestId = other->requestId;
  request->hasService = other->hasService;
  request->searchType = other->searchType;
  request->completion = other->completion;
  request->userData = other->userData;
  return request;
no_advanced:
  JexVectorSharedVoidPtrDestruct(&request->forms);
no_forms:
  JexStringDestruct(&request->service);
  return nullptr;
}

void JexAdvancedSearchRequestDestruct(JexAdvancedSearchRequest* request) {
  JexSharedPtrDestruct(&request->query);
  JexVectorSharedVoidPtrDestruct(&request->advancedForms);
  JexVectorSharedVoidPtrDestruct(&request->forms);
  JexStringDestruct(&request->service);
}

// History

JexSharedPtr* JexHistoryRequestConstructById(JexSharedPtr* handle, uint64_t id, JexAllocator* allocator) {
  JexHistoryRequest* r = NewShared_<JexHistoryRequest>(handle, allocator, &Delete_<JexHistoryRequest>);
  if (r == nullptr) {
    LogOutOfMemory_("a history request");
    return nullptr;
  }
  *r = JexHistoryRequest{JEX_HISTORYANCHOR_ID, id, 0, 0};
  return handle;
}

// The time is read during the call, so the pointer need not outlive it. The cast keeps the bits: a
// time before 1970, such as -1, is stored as 0xFFFFFFFFFFFFFFFF, and readers must convert back to
// signed when anchorKind is JEX_HISTORYANCHOR_TIME.
JexSharedPtr* JexHistoryRequestConstructByTime(JexSharedPtr* handle, const int64_t* time,
                                               JexAllocator* allocator) {
  JexHistoryRequest* r = NewShared_<JexHistoryRequest>(handle, allocator, &Delete_<JexHistoryRequest>);
  if (r == nullptr) {
    LogOutOfMemory_("a history request");
    return nullptr;
  }
  *r = JexHistoryRequest{JEX_HISTORYANCHOR_TIME, (uint64_t)*time, 0, 0};
  return handle;
}

// The handle is const but the record behind it is changed, so other handles to the same record see
// the new count. The handle must hold a history request, because the pointer is used without a
// check; the same goes for the two functions below.
void JexHistoryRequestSetBefore(const JexSharedPtr* handle, int32_t count) {
  static_cast<JexHistoryRequest*>(JexSharedPtrGet(handle))->before = count;
}
void JexHistoryRequestSetAfter(const JexSharedPtr* handle, int32_t count) {
  static_cast<JexHistoryRequest*>(JexSharedPtrGet(handle))->after = count;
}
int32_t JexHistoryRequestGetAfter(const JexSharedPtr* handle) {
  return static_cast<const JexHistoryRequest*>(JexSharedPtrGet(handle))->after;
}

namespace {

// The bit set has to go before the memory that contains it. This relies on
// JexMucHistoryOptionsConstruct having constructed the set before it returns the handle.
void DeleteOptions_(void* object, JexAllocator* allocator) {
  auto* options = static_cast<JexMucHistoryOptions*>(object);
  JexBitSetDestruct(&options->given);
  jexcontainers::FreeOne(allocator, options);
}

// An unchecked cast: the handle must come from JexMucHistoryOptionsConstruct and must not be
// empty.
JexMucHistoryOptions* Options_(const JexSharedPtr* handle) {
  return static_cast<JexMucHistoryOptions*>(JexSharedPtrGet(handle));
}

// Destructing items gives up the response's hold on the archived messages; other holders keep
// theirs.
void DeleteResponse_(void* object, JexAllocator* allocator) {
  auto* response = static_cast<JexHistoryResponse*>(object);
  JexVectorSharedVoidPtrDestruct(&response->items);
  jexcontainers::FreeOne(allocator, response);
}

}  // namespace

JexSharedPtr* JexMucHistoryOptionsConstruct(JexSharedPtr* out, JexAllocator* allocator) {
  JexMucHistoryOptions* o = NewShared_<JexMucHistoryOptions>(out, allocator, &DeleteOptions_);
  if (o == nullptr) {
    LogOutOfMemory_("room history options");
    return nullptr;
  }
  // The zeros are placeholders, not settings. Only a bit in given makes a value count, so readers
  // must test the bit first.
  o->maxChars = o->maxStanzas = o->seconds = 0;
  o->since = 0;
  JexBitSetConstruct(&o->given, allocator);
  return out;
}

// The bit numbers 0 to 3 in these four setters follow the field order of the struct and must stay
// in step with whatever reads given. Setting seconds to 0, for instance, leaves the number as it
// was but adds bit 2, which tells an explicit zero from an absent value.
bool JexMucHistoryOptionsSetMaxChars(const JexSharedPtr* options, int32_t value) {
  Options_(options)->maxChars = value;
  return JexBitSetInsert(&Options_(options)->given, 0);
}
bool JexMucHistoryOptionsSetMaxStanzas(const JexSharedPtr* options, int32_t value) {
  Options_(options)->maxStanzas = value;
  return JexBitSetInsert(&Options_(options)->given, 1);
}
bool JexMucHistoryOptionsSetSeconds(const JexSharedPtr* options, int32_t value) {
  Options_(options)->seconds = value;
  return JexBitSetInsert(&Options_(options)->given, 2);
}
bool JexMucHistoryOptionsSetSince(const JexSharedPtr* options, int64_t value) {
  Options_(options)->since = value;
  return JexBitSetInsert(&Options_(options)->given, 3);
}

bool JexVectorMessageCursorEntryReserve(JexVector<JexMessageCursorEntry>* vector, JexSizeT capacity) {
  return CursorVector::Reserve(vector, capacity);
}
// Stores a copy made through CursorOps, so the caller still owns entry and its participant string.
bool JexVectorMessageCursorEntryPushBack(JexVector<JexMessageCursorEntry>* vector,
                                         const JexMessageCursorEntry* entry) {
  return CursorVector::PushBack(vector, entry);
}
void JexVectorMessageCursorEntryDestruct(JexVector<JexMessageCursorEntry>* vector) {
  CursorVector::Destruct(vector);
}

JexSharedPtr* JexHistoryResponseConstruct(JexSharedPtr* out, JexAllocator* allocator) {
  JexHistoryResponse* r = NewShared_<JexHistoryResponse>(out, allocator, &DeleteResponse_);
  if (r == nullptr) {
    LogOutOfMemory_("a history response");
    return nullptr;
  }
  // Must happen before the handle is returned, because DeleteResponse_ destructs items when the
  // record is released.
  JexVectorSharedVoidPtrConstructDefault(&r->items, allocator);
  r->value64 = 0;
  r->value32 = 0;
  return out;
}
