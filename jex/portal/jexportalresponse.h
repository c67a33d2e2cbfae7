// Reading the portal's SOAP answers: the envelope reader every response
// parser shares, the fault reader that turns a non-200 answer into a result
// code, and the body reader of the generic requests, which checks that the
// expected answer element came back and copies its values into the
// command's result members.
//
// Bounds: a response text is read up to its first NUL byte and at most
// JEX_PORTALRESPONSE_MAX_SIZE bytes; the XML reader below bounds nesting and
// field sizes. The envelope is freed before every routine returns.
#ifndef JEX_PORTAL_JEXPORTALRESPONSE_H
#define JEX_PORTAL_JEXPORTALRESPONSE_H

#include "jex/portal/jexportalsessionutils.h"
#include "jex/portal/jexportalsoap.h"
#include "jex/web/jexhttpmessage.h"

// Largest answer text read: 8 MiB.
#define JEX_PORTALRESPONSE_MAX_SIZE ((JexSizeT)8 * 1024 * 1024)

// What the readers keep in the session between requests.
struct JexPortalSessionResponseState {
  JexString recorderPrefix;  // chosen from the recording profiles answer
};

// Parses text[0, length) into a new envelope (free it with
// JexPortalSoapEnvelopeDelete); null, logged, for an empty, oversized or
// unreadable text.
JexPortalSoapEnvelopeType* JexPortalSessionParseResponse_(const char* text, JexSizeT length,
                                                          JexAllocator* allocator);
// The result code of a non-200 answer: 1006 for status 401, the fault's
// code when the body holds a Fault, else 1011.
uint32_t JexPortalSessionParseFaultResponse_(const JexHttpResponse* response, uint32_t status,
                                             JexAllocator* allocator);
// Reads the answer of the generic request sent with action into command's
// result members (and, for the recording profiles, state's prefix); the
// member and room searches go through their search readers below. False,
// logged, when the answer does not parse, lacks the expected element or its
// required values, or the action has no reader; results written before a
// later check failed keep their values.
bool JexPortalSessionParseSoapResponseBody(JexPortalSessionResponseState* state,
                                           JexPortalSessionCommand* command, const char* action,
                                           const char* text, JexSizeT length,
                                           JexAllocator* allocator);

// --- entity searches -----------------------------------------------------------
// Each reads its answer from text[0, length): *total from the answer, each
// entity converted and appended to entities (an entity that cannot be
// converted or kept is left out). False, logged, when the text does not
// parse or holds another element.

// getEntityByEntityId: GetEntityByEntityIDResponse.
bool ParseGetEntityByEntityIdResponse(const char* text, JexSizeT length,
                                      JexVector<JexPortalEntity>* entities, int64_t* total,
                                      JexAllocator* allocator);
// searchByEntityID: SearchByEntityIDResponse (rooms).
bool ParseSearchByEntityIdResponse_(const char* text, JexSizeT length,
                                    JexVector<JexPortalEntity>* entities, int64_t* total,
                                    JexAllocator* allocator);
// searchMyContacts: SearchMyContactsResponse.
bool ParseSearchMyContactsResponse_(const char* text, JexSizeT length,
                                    JexVector<JexPortalEntity>* entities, int64_t* total,
                                    JexAllocator* allocator);
// search: SearchResponse.
bool ParseSearchResponse_(const char* text, JexSizeT length, JexVector<JexPortalEntity>* entities,
                          int64_t* total, JexAllocator* allocator);
// searchMembers: SearchMembersResponse; members not enabled are left out.
bool ParseSearchMembersResponse_(const char* text, JexSizeT length,
                                 JexVector<JexPortalEntity>* entities, int64_t* total,
                                 JexAllocator* allocator);
// searchRooms: SearchRoomsResponse.
bool ParseSearchRoomsResponse_(const char* text, JexSizeT length,
                               JexVector<JexPortalEntity>* entities, int64_t* total,
                               JexAllocator* allocator);

#endif  // JEX_PORTAL_JEXPORTALRESPONSE_H
