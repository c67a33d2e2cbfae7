#include "jex/portal/jexportalrequest.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "jex/portal/jexportalresult.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

const char* JexPortalSessionGetApplicationName(const JexVector<JexStringPair>* properties) {
  if (properties != nullptr) {
    for (const JexStringPair* p = properties->begin; p != properties->end; ++p) {
      if (JexStringEqualCStr(&p->first, "ApplicationName")) return p->second.text;
    }
  }
  return "ZelkaConnect";
}

bool JexPortalGenerateAndSetHttpRequestBody(JexHttpRequest* request, uint32_t selector,
                                            const JexXsdHandle* element) {
  if (request == nullptr || element == nullptr) return false;
  JexAllocator* a = request->allocator;
  JexXsdHandle choice;
  JexPortalSoapBodyType body;
  JexPortalSoapEnvelopeType envelope;
  JexString text;
  bool ok = false;
  if (JexPortalSoapBodyTypeConstructDefault(&body, a) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "Error constructing the default soap Body");
    return false;
  }
  if (JexPortalSoapBodyTypeC0Construct(&choice, selector, element, a) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Error setting SOAP body choice element");
    goto undoBody;
  }
  if (JexXsdChildHandleSetChild(&body, &choice) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Error setting SOAP body choice element");
    goto undoChoice;
  }
  if (JexPortalSoapEnvelopeConstruct(&envelope, &body, a) == nullptr) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s",
                  "JexPortalSoapEnvelopeConstruct failed:Error constructing the SOAP envelope from "
                  "Body");
    goto undoChoice;
  }
  if (JexStringConstructCStr(&text, kDeclaration, a) != nullptr) {
    char length[32];
    ok = JexPortalSoapEnvelopeEncodeRoot(&envelope, 0, &text);
    if (ok) snprintf(length, sizeof(length), "%ld", (long)text.length);
    ok = ok && JexHttpRequestSetBody(request, &text) != nullptr &&
         JexHttpRequestAddHeader(request, "Content-Length", length) != nullptr;
    JexStringDestruct(&text);
  }
  if (!ok) JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "%s", "Error writing the SOAP envelope");
  JexSharedPtrDestruct(&envelope);
undoChoice:
  JexSharedPtrDestruct(&choice);
undoBody:
  JexSharedPtrDestruct(&body);
  return ok;
}

bool JexPortalSplitUrl(const char* url, bool* secure, JexString* host, uint32_t* port) {
  if (url == nullptr || strlen(url) < 8) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Bad portalUrl: %s", url != nullptr ? url : "");
    return false;
  }
  const char* rest = url;
  *secure = true;
  if (strncasecmp(url, "https://", 8) == 0) {
    rest = url + 8;
  } else if (strncasecmp(url, "http://", 7) == 0) {
    rest = url + 7;
    *secure = false;
  }
  JexSizeT end = 0;
  while (rest[end] != '\0' && rest[end] != '/') ++end;
  // The host ends before the port: after "]" for an IPv6 literal.
  JexSizeT hostEnd = end;
  const char* close = (const char*)memchr(rest, ']', end);
  const char* colon =
      (const char*)memchr(close != nullptr ? close : rest, ':',
                          end - (JexSizeT)((close != nullptr ? close : rest) - rest));
  *port = *secure ? 443u : 80u;
  if (colon != nullptr) {
    hostEnd = (JexSizeT)(colon - rest);
    uint32_t value = 0;
    JexSizeT digits = 0;
    for (const char* p = colon + 1; p < rest + end; ++p, ++digits) {
      if (*p < '0' || *p > '9' || value > 6553) {
        JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Bad portalUrl: %s", url);
        return false;
      }
      value = value * 10 + (uint32_t)(*p - '0');
    }
    if (digits == 0 || value == 0 || value > 65535) {
      JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Bad portalUrl: %s", url);
      return false;
    }
    *port = value;
  }
  if (hostEnd == 0) {
    JEX_LOG_ERROR(JexPortalSessionGetLogCategory(), "Bad portalUrl: %s", url);
    return false;
  }
  return JexStringAssignCStrLen(host, rest, hostEnd) != nullptr;
}
