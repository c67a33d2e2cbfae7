// Search management: user, room and message searches through the search
// services of an XMPP server, by jabber:iq:search (legacy fields, data
// forms and result sets) and by the service's advanced search (field
// descriptions, criteria trees, returned and ordering fields, records).
//
// Every service is first asked for its fields; the answer goes to the
// caller and is remembered per service, and a later search sends only the
// criteria the service said it understands, as legacy children or form
// fields. A service whose field query failed (an error or no answer) is not
// remembered, so that it is asked again: a search to a service that is not
// known sends a field query and is refused.
//
// Each request sent is pending until its answer, its error or its end
// without answer, which calls its callback exactly once with a result code
// (JEX_XMPPSEARCHRESULT_*); destruction ends the requests still pending
// with "no response". Slots run on the caller's thread, answers on the
// connection's socket thread. The lock guards the maps and is held while an
// answer is read and while a request is sent, never while a callback runs,
// so a callback may start new requests.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSEARCHMANAGEMENT_H
#define JEX_XMPP_PLUGIN_JEXXMPPSEARCHMANAGEMENT_H

#include "jex/signaling/jexsearchrequest.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppsignalingconnection.h"

#define JEX_XMPPSEARCHRESULT_OK 0
#define JEX_XMPPSEARCHRESULT_NoRecords 1
#define JEX_XMPPSEARCHRESULT_LocalError 2
#define JEX_XMPPSEARCHRESULT_RemoteError 3
#define JEX_XMPPSEARCHRESULT_NoResponse 4

struct JexXmppSearchManagement;

// The answer to a field query: the service, its fields (legacy fields with
// type 0; form fields with type 3 for booleans, 0 otherwise) and the code.
typedef void (*JexXmppSearchFieldsCallback)(void* context, const JexString* service,
                                            const JexSearchFieldsResult* result);

// The answer to an advanced field query: the service, the search type
// asked for, and the result: its fields are the search fields (type the
// advanced field type: 0 string, 1 text, 2 number, 3 boolean, 4 datetime,
// 5 set), forms the returnable and advancedForms the ordering field
// descriptions (JexXmppAdvancedSearchFieldDescriptionType handles).
typedef void (*JexXmppSearchAdvancedFieldsCallback)(void* context, const JexString* service,
                                                    int32_t type,
                                                    const JexSearchFieldsResult* result);

// How the owner (the XMPP service) resolves a request without a service:
// the default search service of the type (0 user, 1 room, 2 message).
struct JexXmppSearchOwnerOps {
  bool (*getDefaultSearchService)(void* owner, int32_t type, JexString* out);
};

struct JexXmppSearchManagementOps {
  bool (*getFields)(JexXmppSearchManagement* s, const JexString* service,
                    JexXmppSearchFieldsCallback callback, void* context);
  bool (*sendRequest)(JexXmppSearchManagement* s, const JexSearchRequest* request, uint32_t index,
                      uint32_t maximum);
  bool (*getFieldsAdvanced)(JexXmppSearchManagement* s, const JexString* service, int32_t type,
                            JexXmppSearchAdvancedFieldsCallback callback, void* context);
  bool (*sendRequestAdvanced)(JexXmppSearchManagement* s, const JexAdvancedSearchRequest* request,
                              uint32_t offset, uint32_t maximum);
};

struct JexXmppSearchManagement {
  const JexXmppSearchManagementOps* ops;
  const JexXmppSearchOwnerOps* ownerOps;
  void* owner;
  JexCriticalSection lock;
  // Request id -> pending field query or search (records of the source).
  JexUnorderedMap<int32_t, JexVoidPtr> pendingFields;
  JexUnorderedMap<int32_t, JexVoidPtr> pendingSearches;
  // Service JID -> what it answered to its field query.
  JexUnorderedMap<JexString, JexVoidPtr> services;
  JexXmppSignalingConnection* connection;
  JexAllocator* allocator;
};

extern "C" {

// Installs the table, the lock and three empty maps; null, nothing left
// built, when one cannot be made.
JexXmppSearchManagement* JexXmppSearchManagementConstruct(JexXmppSearchManagement* s,
                                                          const JexXmppSearchOwnerOps* ownerOps,
                                                          void* owner,
                                                          JexXmppSignalingConnection* connection,
                                                          JexAllocator* allocator);
// Calls the callback of every request still pending with "no response",
// then releases the maps and the lock. The connection's requests must have
// ended (its stack stopped) first.
void JexXmppSearchManagementDestruct(JexXmppSearchManagement* s);

// Slot 0: an empty jabber:iq:search query (get) to the service. True when
// sent; false (logged, no callback) when the connection refused it.
bool JexXmppSearchManagementGetFields(JexXmppSearchManagement* s, const JexString* service,
                                      JexXmppSearchFieldsCallback callback, void* context);
// Slot 1: the request's criteria as the service understands them, with a
// result set of `maximum` rows from `index` (no index for 0), in a set iq.
// The request's completion gets the outcome. False, no callback, for a
// request without criteria, an unresolvable or unknown service, or a
// refused send.
bool JexXmppSearchManagementSendRequest(JexXmppSearchManagement* s, const JexSearchRequest* request,
                                        uint32_t index, uint32_t maximum);

// Slot 2: an advanced getfields (get) of the type (1 room, 2 message,
// anything else user) to the service. True when sent and recorded; false
// (logged, no callback) when the connection refused it.
bool JexXmppSearchManagementGetFieldsAdvanced(JexXmppSearchManagement* s, const JexString* service,
                                              int32_t type,
                                              JexXmppSearchAdvancedFieldsCallback callback,
                                              void* context);
// Slot 3: an advanced search (set): the request's query is the criteria, a
// find element (JexXmppAdvancedSearchFindType handle); its forms are the
// returnfield and its advancedForms the orderby elements, sent with the
// offset and maximum. The completion gets the columns (data fields, var =
// name, label = desc) and the records (data items of {name, values}).
// A record field's sub-records follow it as fields of the same name whose
// options carry the sub-record's (name as label, value) pairs.
// False, no callback, for an unresolvable service, a query that is not a
// find element, or a refused send.
bool JexXmppSearchManagementSendRequestAdvanced(JexXmppSearchManagement* s,
                                                const JexAdvancedSearchRequest* request,
                                                uint32_t offset, uint32_t maximum);

}  // extern "C"

#endif
