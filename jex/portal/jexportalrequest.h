// Pieces every portal request shares: the SOAP body of one request element
// written into an HTTP request, and the application's name for User-Agent.
#ifndef JEX_PORTAL_JEXPORTALREQUEST_H
#define JEX_PORTAL_JEXPORTALREQUEST_H

#include "jex/portal/jexportalsoap.h"
#include "jex/utils/jexvectorstring.h"
#include "jex/web/jexhttpmessage.h"

// The value of the first "ApplicationName" property, or "ZelkaConnect" when
// there is none (or no list).
const char* JexPortalSessionGetApplicationName(const JexVector<JexStringPair>* properties);

// Writes the XML declaration and the SOAP envelope whose Body holds element
// as alternative selector into request's body and adds "Content-Length".
// False, logged, with the request as it was when anything fails.
bool JexPortalGenerateAndSetHttpRequestBody(JexHttpRequest* request, uint32_t selector,
                                            const JexXsdHandle* element);

// Reads "http://host[:port][/...]" or "https://..." (no scheme: https):
// whether it is secure, the host and the port (the URL's own, else 443 or
// 80). False, logged, for a text shorter than 8 characters or an unreadable
// port.
bool JexPortalSplitUrl(const char* url, bool* secure, JexString* host, uint32_t* port);

#endif  // JEX_PORTAL_JEXPORTALREQUEST_H
