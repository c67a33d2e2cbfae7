// The client-version check: one synchronous getClientVersion request to the
// portal's guest service, without a session or a login, answering which
// client version is current for a platform and where its installer is.
//
// Runs on the caller's thread with a portal HTTP client of its own, made
// and destroyed inside the call. A URL that names "https" (or no scheme)
// stays on TLS: a failed send is not retried over plain HTTP, a redirect to
// plain HTTP is refused, and an installer location that is not https is a
// failure.
#ifndef JEX_PORTAL_PLUGIN_JEXPORTALGUEST_H
#define JEX_PORTAL_PLUGIN_JEXPORTALGUEST_H

#include "jex/portal/jexhttpstack.h"
#include "jex/utils/jexvectorstring.h"

// 200 with both outputs assigned; otherwise a result code (1001 bad URL,
// platform or construction; 1002 and other send results; 1004 an answer
// that does not read or names no https installer; 1011 an HTTP status other
// than 200; 1047/1051/1052 web-proxy failures), the outputs untouched.
// platform is one of "W32", "W64", "W", "M", "L", "S", "U", "T", "X".
// The portal URL may name a port ("https://host:port"). proxy and trustList
// (PEM text) may be null.
uint32_t JexPortalGuestClientVersionRequest(JexTimerManager* timerManager, const char* portalUrl,
                                            const char* platform,
                                            const JexVector<JexStringPair>* applicationProperties,
                                            JexString* currentTag, JexString* installerUri,
                                            const JexPortalHttpClientProxy* proxy,
                                            const char* trustList, JexAllocator* allocator);

#endif  // JEX_PORTAL_PLUGIN_JEXPORTALGUEST_H
