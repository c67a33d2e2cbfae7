// Search and history records of the XMPP client and the API: the search
// services found and their fields, search requests with their ids and
// results, and the requests and answers of room-history queries.
//
// Request ids come from one process-wide counter that any thread may draw
// from: 1, 2, ... 0xFFFFFFFE, then 1 again; 0 and 0xFFFFFFFF are never
// handed out. Schema values (data-form and advanced-search descriptions,
// result rows) are held as shared handles that these records only keep.
#ifndef JEX_SIGNALING_JEXSEARCHREQUEST_H
#define JEX_SIGNALING_JEXSEARCHREQUEST_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexbitset.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"

struct JexSearchResult;

// Called once with the request's user data and the outcome.
typedef void (*JexSearchCompletion)(void* userData, const struct JexSearchResult* result);

// Searches

// The next request id (never 0 or 0xFFFFFFFF); safe from any thread.
uint32_t JexSearchNextRequestId(void);

typedef struct JexSearchField {
  JexString name;  // the field's variable name
  JexString label;
  JexVector<JexString> options;
  int32_t type;  // the data-form field type
} JexSearchField;

JexSearchField* JexSearchFieldConstruct(JexSearchField* field, const char* name, const char* label,
                                        int32_t type, JexAllocator* allocator);
JexSearchField* JexSearchFieldConstructCopy(JexSearchField* field, const JexSearchField* other);
JexSearchField* JexSearchFieldAssign(JexSearchField* field, const JexSearchField* other);
void JexSearchFieldDestruct(JexSearchField* field);

JexVector<JexSearchField>* JexVectorSearchFieldAssign(JexVector<JexSearchField>* vector,
                                                      const JexVector<JexSearchField>* other);
JexVector<JexSearchField>* JexVectorSearchFieldConstructCopy(JexVector<JexSearchField>* vector,
                                                             const JexVector<JexSearchField>* other);
bool JexVectorSearchFieldPushBack(JexVector<JexSearchField>* vector, const JexSearchField* field);
void JexVectorSearchFieldClear(JexVector<JexSearchField>* vector);
void JexVectorSearchFieldDestruct(JexVector<JexSearchField>* vector);
bool JexVectorSearchFieldReserve(JexVector<JexSearchField>* vector, JexSizeT capacity);

typedef struct JexSearchService {
  int32_t type;  // kind of service
  JexString address;
  JexVector<JexSearchField> fields;
  JexVector<JexSearchField> advancedFields;
  JexVector<JexSharedPtr> forms;             // data-form descriptions
  JexVector<JexSharedPtr> advancedForms;     // advanced-search descriptions
  JexBitSet features;
} JexSearchService;

JexSearchService* JexSearchServiceConstruct(JexSearchService* service, int32_t type,
                                            const char* address, JexAllocator* allocator);
JexSearchService* JexSearchServiceConstructCopy(JexSearchService* service,
                                                const JexSearchService* other);
JexSearchService* JexSearchServiceAssign(JexSearchService* service, const JexSearchService* other);
void JexSearchServiceDestruct(JexSearchService* service);

JexVector<JexSearchService>* JexVectorSearchServiceAssign(JexVector<JexSearchService>* vector,
                                                          const JexVector<JexSearchService>* other);
JexVector<JexSearchService>* JexVectorSearchServiceConstructCopy(
    JexVector<JexSearchService>* vector, const JexVector<JexSearchService>* other);
void JexVectorSearchServiceClear(JexVector<JexSearchService>* vector);
void JexVectorSearchServiceDestruct(JexVector<JexSearchService>* vector);
bool JexVectorSearchServiceReserve(JexVector<JexSearchService>* vector, JexSizeT capacity);
// Inserts a copy before position (later elements move up one); the new
// element's position, or null (vector unchanged) when out of memory.
JexSearchService* JexVectorSearchServiceInsert(JexVector<JexSearchService>* vector,
                                               JexSearchService* position,
                                               const JexSearchService* service);

typedef struct JexSearchFieldsResult {
  JexVector<JexSearchField> fields;
  JexVector<JexSharedPtr> forms;
  JexVector<JexSharedPtr> advancedForms;
  int32_t result;  // 4 when no answer came
} JexSearchFieldsResult;

JexSearchFieldsResult* JexSearchFieldsResultConstruct(JexSearchFieldsResult* result,
                                                      const JexVector<JexSearchField>* fields,
                                                      const JexVector<JexSharedPtr>* forms,
                                                      const JexVector<JexSharedPtr>* advancedForms,
                                                      int32_t code, JexAllocator* allocator);
JexSearchFieldsResult* JexSearchFieldsResultConstructDefault(JexSearchFieldsResult* result,
                                                             JexAllocator* allocator);
void JexSearchFieldsResultDestruct(JexSearchFieldsResult* result);

typedef struct JexSearchResult {
  JexVector<JexSharedPtr> reported;  // the columns
  JexVector<JexSharedPtr> items;     // one per row
  uint64_t count;                    // the result-set total when given
  int32_t result;                    // 0 success, 3 error answer, 4 no answer
} JexSearchResult;

JexSearchResult* JexSearchResultConstruct(JexSearchResult* result, JexAllocator* allocator);
void JexSearchResultDestruct(JexSearchResult* result);

typedef struct JexSearchRequest {
  uint32_t requestId;
  JexString service;
  bool hasService;
  JexVector<JexStringPair> fields;  // variable name and value
  int32_t searchType;               // 0 user, 1 room, 2 message
  JexSearchCompletion completion;
  void* userData;
} JexSearchRequest;

// Draws a new request id; null (nothing kept) when out of memory.
JexSearchRequest* JexSearchRequestConstruct(JexSearchRequest* request, const JexString* service,
                                            const JexVector<JexStringPair>* fields, int32_t searchType,
                                            JexSearchCompletion completion, void* userData,
                                            JexAllocator* allocator);
JexSearchRequest* JexSearchRequestConstructCopy(JexSearchRequest* request, const JexSearchRequest* other);
void JexSearchRequestDestruct(JexSearchRequest* request);

typedef struct JexAdvancedSearchRequest {
  uint32_t requestId;
  JexString service;
  bool hasService;      // false when no service address was given
  JexSharedPtr query;   // the advanced-search request value
  JexVector<JexSharedPtr> forms;
  JexVector<JexSharedPtr> advancedForms;
  int32_t searchType;   // 0 "user", 1 "room", 2 "message"
  JexSearchCompletion completion;
  void* userData;
} JexAdvancedSearchRequest;

// requestId -1 draws a new id; a null service gives an empty one with
// hasService false; null vectors give empty ones.
JexAdvancedSearchRequest* JexAdvancedSearchRequestConstruct(
    JexAdvancedSearchRequest* request, const JexString* service, int64_t requestId,
    const JexSharedPtr* query, const JexVector<JexSharedPtr>* forms,
    const JexVector<JexSharedPtr>* advancedForms, int32_t searchType, JexSearchCompletion completion,
    void* userData, JexAllocator* allocator);
JexAdvancedSearchRequest* JexAdvancedSearchRequestConstructCopy(JexAdvancedSearchRequest* request,
                                                                const JexAdvancedSearchRequest* other);
void JexAdvancedSearchRequestDestruct(JexAdvancedSearchRequest* request);

// History

#define JEX_HISTORYANCHOR_ID 0
#define JEX_HISTORYANCHOR_TIME 1

typedef struct JexHistoryRequest {
  int32_t anchorKind;  // JEX_HISTORYANCHOR_ID or _TIME
  uint64_t anchor;     // message id, or nanoseconds since 1970-01-01 UTC
  int32_t before;      // messages before the anchor
  int32_t after;       // messages after it
} JexHistoryRequest;

// A request behind a new handle, before and after 0; null when out of memory.
JexSharedPtr* JexHistoryRequestConstructById(JexSharedPtr* handle, uint64_t id, JexAllocator* allocator);
JexSharedPtr* JexHistoryRequestConstructByTime(JexSharedPtr* handle, const int64_t* time,
                                               JexAllocator* allocator);
void JexHistoryRequestSetBefore(const JexSharedPtr* handle, int32_t count);
void JexHistoryRequestSetAfter(const JexSharedPtr* handle, int32_t count);
int32_t JexHistoryRequestGetAfter(const JexSharedPtr* handle);

typedef struct JexMucHistoryOptions {
  int32_t maxChars;
  int32_t maxStanzas;
  int32_t seconds;
  int64_t since;     // nanoseconds since 1970-01-01 UTC
  JexBitSet given;   // bits 0 to 3: the four fields above that were given
} JexMucHistoryOptions;

JexSharedPtr* JexMucHistoryOptionsConstruct(JexSharedPtr* out, JexAllocator* allocator);
// Each stores the value and marks it given; false when the mark cannot be
// stored (the value is stored anyway).
bool JexMucHistoryOptionsSetMaxChars(const JexSharedPtr* options, int32_t value);
bool JexMucHistoryOptionsSetMaxStanzas(const JexSharedPtr* options, int32_t value);
bool JexMucHistoryOptionsSetSeconds(const JexSharedPtr* options, int32_t value);
bool JexMucHistoryOptionsSetSince(const JexSharedPtr* options, int64_t value);

typedef struct JexMessageCursorEntry {
  JexString participant;
  int64_t position;
} JexMessageCursorEntry;

bool JexVectorMessageCursorEntryReserve(JexVector<JexMessageCursorEntry>* vector, JexSizeT capacity);
bool JexVectorMessageCursorEntryPushBack(JexVector<JexMessageCursorEntry>* vector,
                                         const JexMessageCursorEntry* entry);
void JexVectorMessageCursorEntryDestruct(JexVector<JexMessageCursorEntry>* vector);

// The answer to a history query from a peer: filled by the listener, then
// written as the reply.
typedef struct JexHistoryResponse {
  JexVector<JexSharedPtr> items;  // archived messages in reply order
  int64_t value64;                // written into the reply
  int32_t value32;
} JexHistoryResponse;

JexSharedPtr* JexHistoryResponseConstruct(JexSharedPtr* out, JexAllocator* allocator);

#endif
