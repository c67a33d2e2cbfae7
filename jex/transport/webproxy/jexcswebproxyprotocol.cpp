#include "jex/transport/webproxy/jexcswebproxyprotocol.h"

#include <string.h>

#include "jex/transport/webproxy/jexcswebproxy.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstr.h"

namespace {

const char kHttp[] = "HTTP";
const char kEnd[] = "\r\n\r\n";

bool IsBlank_(char c) { return c == ' ' || c == '\t'; }

char Lower_(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

// Whether [p, p + n) equals word (lower case) without regard to case.
bool EqualsNoCase_(const char* p, JexSizeT n, const char* word) {
  JexSizeT w = strlen(word);
  if (n != w) return false;
  for (JexSizeT i = 0; i < n; ++i) {
    if (Lower_(p[i]) != word[i]) return false;
  }
  return true;
}

bool IsDigit_(char c) { return c >= '0' && c <= '9'; }

// The status code of "HTTP/d.d ddd[ reason]", or -1.
int StatusCode_(const char* line, JexSizeT length) {
  if (length < 12 || memcmp(line, "HTTP/", 5) != 0 || !IsDigit_(line[5]) || line[6] != '.' ||
      !IsDigit_(line[7]) || line[8] != ' ' || !IsDigit_(line[9]) || !IsDigit_(line[10]) ||
      !IsDigit_(line[11])) {
    return -1;
  }
  if (length > 12 && line[12] != ' ') return -1;
  return (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
}

}  // namespace

JexCsWebProxyResponseScanner* JexCsWebProxyResponseScannerConstruct(
    JexCsWebProxyResponseScanner* scanner, JexAllocator* allocator) {
  bool built = JexStringConstructDefault(&scanner->partial, allocator) != nullptr;
  if (!built || !JexStringReserve(&scanner->partial, 128)) {
    if (built) JexStringDestruct(&scanner->partial);
    JEX_LOG_ERROR(JexCsWebProxyGetLogCategory(),
                  "WebProxyResponseScannerConstruct: partial response buffer failed.");
    return nullptr;
  }
  scanner->httpMatched = 0;
  scanner->endMatched = 0;
  scanner->scanned = 0;
  scanner->bodyToSkip = 0;
  return scanner;
}

void JexCsWebProxyResponseScannerDestruct(JexCsWebProxyResponseScanner* scanner) {
  JexStringDestruct(&scanner->partial);
}

void JexCsWebProxyResponseScannerReset(JexCsWebProxyResponseScanner* scanner) {
  JexStringClear(&scanner->partial);
  scanner->httpMatched = 0;
  scanner->endMatched = 0;
  scanner->scanned = 0;
}

int JexCsWebProxyTransportRecvConnectResponse(JexCsWebProxyResponseScanner* scanner,
                                              const uint8_t* data, JexSizeT length,
                                              JexSizeT* consumed, JexString* header,
                                              uint32_t* status) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  JexSizeT i = 0;
  // The body of the previous answer, by its length: never searched for
  // "HTTP", so that its content cannot pass for an answer.
  if (scanner->bodyToSkip != 0) {
    JexSizeT skip = length < scanner->bodyToSkip ? length : scanner->bodyToSkip;
    scanner->bodyToSkip -= skip;
    i = skip;
  }
  JexSizeT runStart = i;  // header bytes of this read not yet kept
  for (; i < length; ++i) {
    if (++scanner->scanned > JEX_CSWEBPROXY_MAX_RESPONSE) {
      JEX_LOG_WARNING(
          category,
          "WebProxyTransportRecvConnectResponse: Too much data, saftey limit reached. Aborting response "
          "wait.");
      *status = JEX_CSWEBPROXY_STATUS_RECEIVE;
      return -1;
    }
    char c = (char)data[i];
    if (scanner->httpMatched < 4) {
      if (c == kHttp[scanner->httpMatched]) {
        ++scanner->httpMatched;
      } else {
        scanner->httpMatched = c == 'H' ? 1 : 0;
      }
      runStart = i + 1;
      continue;
    }
    if (c == kEnd[scanner->endMatched]) {
      ++scanner->endMatched;
    } else {
      scanner->endMatched = c == '\r' ? 1 : 0;
    }
    if (scanner->endMatched == 4) {
      bool ok = JexStringConstructCStrLen(header, kHttp, 4, scanner->partial.allocator) != nullptr;
      if (ok && (JexStringAppend(header, &scanner->partial) == nullptr ||
                 JexStringAppendCStrLen(header, (const char*)data + runStart, i + 1 - runStart) ==
                     nullptr)) {
        JexStringDestruct(header);
        ok = false;
      }
      if (!ok) {
        JEX_LOG_ERROR(category,
                      "WebProxyTransportRecvConnectResponse: StringConstruct of response failed.");
        *status = JEX_CSWEBPROXY_STATUS_STRING;
        return -1;
      }
      JexCsWebProxyResponseScannerReset(scanner);
      *consumed = i + 1;
      return 1;
    }
  }
  if (scanner->httpMatched == 4 && runStart < length &&
      JexStringAppendCStrLen(&scanner->partial, (const char*)data + runStart, length - runStart) ==
          nullptr) {
    JEX_LOG_ERROR(category,
                  "WebProxyTransportRecvConnectResponse: could not keep the partial response.");
    *status = JEX_CSWEBPROXY_STATUS_STRING;
    return -1;
  }
  *consumed = length;
  return 0;
}

uint32_t JexCsWebProxyTransportParseConnectResponse(const char* header, JexSizeT length,
                                                    uint32_t offered,
                                                    JexCsWebProxyResponse* response,
                                                    JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  const char* end = header + length;
  const char* lineEnd = (const char*)JexMemFind(header, length, "\r\n", 2);
  if (lineEnd == nullptr) {
    JEX_LOG_ERROR(category, "WebProxyTransportParseConnectResponse: no status line.");
    return JEX_CSWEBPROXY_STATUS_MALFORMED;
  }
  JEX_LOG_RECEIVED(category, "WebProxyTransportParseConnectResponse: Received message:");
  JEX_LOG_RECEIVED(category, "%.*s", (int)length, header);
  int code = StatusCode_(header, (JexSizeT)(lineEnd - header));
  if (code < 0) {
    JEX_LOG_WARNING(category, "WebProxyTransportParseConnectResponse: Malformed status line: %.*s",
                    (int)(lineEnd - header), header);
    return JEX_CSWEBPROXY_STATUS_MALFORMED;
  }
  if (code != 200 && code != 407) {
    JEX_LOG_WARNING(category, "WebProxyTransportParseConnectResponse: Unexpected response: %.*s",
                    (int)(lineEnd - header), header);
    return code == 401 ? JEX_CSWEBPROXY_STATUS_AUTH_FAILED : JEX_CSWEBPROXY_STATUS_UNEXPECTED;
  }
  if (JexStringConstructDefault(&response->challenge, allocator) == nullptr) {
    JEX_LOG_ERROR(category,
                  "WebProxyTransportParseConnectResponse: StringReserve failed for challengeInfo.");
    return JEX_CSWEBPROXY_STATUS_STRING;
  }
  response->httpStatus = code;
  response->scheme = code == 200 ? JEX_CSWEBPROXY_SCHEME_NONE : 0;
  response->hasChallenge = false;
  response->contentLength = 0;
  bool credentialsMissing = false;
  uint32_t status = 0;
  for (const char* line = lineEnd + 2; line < end && status == 0; line = lineEnd + 2) {
    lineEnd = (const char*)JexMemFind(line, (JexSizeT)(end - line), "\r\n", 2);
    if (lineEnd == nullptr || lineEnd == line) break;  // the blank line ends the header
    JexSizeT lineLength = (JexSizeT)(lineEnd - line);
    const char* colon = (const char*)memchr(line, ':', lineLength);
    JexSizeT nameLength = colon != nullptr ? (JexSizeT)(colon - line) : lineLength;
    const char* value = colon != nullptr ? colon + 1 : lineEnd;
    while (value < lineEnd && IsBlank_(*value)) ++value;
    const char* valueEnd = lineEnd;
    while (valueEnd > value && IsBlank_(valueEnd[-1])) --valueEnd;
    if (EqualsNoCase_(line, nameLength, "content-length")) {
      JexSizeT n = 0;
      bool ok = value < valueEnd;
      for (const char* p = value; p < valueEnd && ok; ++p) {
        ok = IsDigit_(*p) && n <= JEX_CSWEBPROXY_MAX_BODY;
        n = n * 10 + (JexSizeT)(*p - '0');
      }
      if (!ok || n > JEX_CSWEBPROXY_MAX_BODY) {
        JEX_LOG_WARNING(category,
                        "WebProxyTransportParseConnectResponse: Content-Length not acceptable.");
        status = JEX_CSWEBPROXY_STATUS_MALFORMED;
      }
      response->contentLength = n;
      continue;
    }
    if (code != 407 || nameLength < 18 || !EqualsNoCase_(line, 18, "proxy-authenticate")) continue;
    if (colon != nullptr && nameLength != 18) continue;  // another header that starts the same way
    if (colon == nullptr) {
      JEX_LOG_WARNING(
          category,
          "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have proper "
          "delimeter.");
      status = JEX_CSWEBPROXY_STATUS_MALFORMED;
      continue;
    }
    if (value == valueEnd) {
      JEX_LOG_WARNING(
          category,
          "WebProxyTransportParseConnectResponse: Proxy-Authenticate parameter did not have any data.");
      status = JEX_CSWEBPROXY_STATUS_MALFORMED;
      continue;
    }
    if (response->scheme != 0) continue;  // the first scheme taken wins
    const char* word = value;
    const char* wordEnd = word;
    while (wordEnd < valueEnd && !IsBlank_(*wordEnd)) ++wordEnd;
    const char* data = wordEnd;
    while (data < valueEnd && IsBlank_(*data)) ++data;
    int scheme = 0;
    if (EqualsNoCase_(word, (JexSizeT)(wordEnd - word), "basic")) {
      if ((offered & JEX_CSWEBPROXY_OFFER_BASIC) != 0) {
        scheme = JEX_CSWEBPROXY_SCHEME_BASIC;
      } else {
        JEX_LOG_DEBUG(
            category,
            "WebProxyTransportParseConnectResponse: Require authentication information for Basic.");
        credentialsMissing = true;
      }
    } else if (EqualsNoCase_(word, (JexSizeT)(wordEnd - word), "ntlm")) {
      if ((offered & JEX_CSWEBPROXY_OFFER_NTLM) != 0) {
        scheme = JEX_CSWEBPROXY_SCHEME_NTLM;
      } else {
        JEX_LOG_DEBUG(
            category,
            "WebProxyTransportParseConnectResponse: Require authentication information for NTLM.");
        credentialsMissing = true;
      }
    } else if (EqualsNoCase_(word, (JexSizeT)(wordEnd - word), "negotiate") &&
               (offered & JEX_CSWEBPROXY_OFFER_NEGOTIATE) != 0) {
      scheme = JEX_CSWEBPROXY_SCHEME_NEGOTIATE;
    } else {
      JEX_LOG_DEBUG(
          category,
          "WebProxyTransportParseConnectResponse: Checking of Negotiate scheme failed. Negotiate is%s "
          "available",
          (offered & JEX_CSWEBPROXY_OFFER_NEGOTIATE) != 0 ? "" : " not");
    }
    if (scheme == 0) {
      JEX_LOG_INFO(
          category,
          "WebProxyTransportParseConnectResponse: Skipping unsupported authentication scheme: %.*s",
          (int)(wordEnd - word), word);
      continue;
    }
    if (scheme != JEX_CSWEBPROXY_SCHEME_BASIC && data < valueEnd) {
      if (!JexBase64DecodeToString(data, (JexSizeT)(valueEnd - data), &response->challenge)) {
        JEX_LOG_WARNING(
            category,
            "WebProxyTransportParseConnectResponse: Base64Decode failed for challengeInfo.");
        status = JEX_CSWEBPROXY_STATUS_MALFORMED;
        continue;
      }
      response->hasChallenge = true;
    }
    response->scheme = scheme;
  }
  if (status == 0 && response->scheme == 0) {
    if (credentialsMissing) {
      JEX_LOG_WARNING(
          category,
          "WebProxyTransportParseConnectResponse: Could not connect. authorization info required.");
      status = JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED;
    } else {
      JEX_LOG_WARNING(
          category,
          "WebProxyTransportParseConnectResponse: Supported Proxy-Authenticate field not found in 407 "
          "response.");
      status = JEX_CSWEBPROXY_STATUS_NO_SCHEME;
    }
  }
  if (status != 0) JexStringDestruct(&response->challenge);
  return status;
}

void JexCsWebProxyResponseDestruct(JexCsWebProxyResponse* response) {
  JexStringDestruct(&response->challenge);
}

uint32_t JexCsWebProxyTransportBuildConnectRequest(JexString* request, JexString* logText,
                                                   const char* destination, const char* schemeWord,
                                                   const JexString* token,
                                                   JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  // A destination is one token of the request line: no blank or control
  // byte may smuggle a header into the request.
  for (const char* p = destination; *p != 0; ++p) {
    if ((unsigned char)*p <= ' ' || *p == 0x7F) {
      JEX_LOG_ERROR(category,
                    "WebProxyTransportSendConnectRequest: destination text not acceptable.");
      return JEX_CSWEBPROXY_STATUS_STRING;
    }
  }
  const char kFormat[] = "CONNECT %s HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n";
  if (JexStringConstructFormatted(request, allocator, kFormat, destination) == nullptr) {
    JEX_LOG_ERROR(category,
                  "WebProxyTransportSendConnectRequest: Can not construct basic connect command.");
    return JEX_CSWEBPROXY_STATUS_STRING;
  }
  if (JexStringConstructCopy(logText, request) == nullptr) {
    JEX_LOG_ERROR(category, "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
    JexStringDestruct(request);
    return JEX_CSWEBPROXY_STATUS_STRING;
  }
  if (schemeWord == nullptr) return 0;
  JexString encoded;
  bool built = JexStringConstructDefault(&encoded, allocator) != nullptr;
  bool ok = built;
  if (!ok) {
    JEX_LOG_ERROR(category, "WebProxyTransportSendConnectRequest: StringConstructDefault failed.");
  } else if (!JexBase64EncodeToString(JexStringGetCStr(token), JexStringGetLength(token), &encoded,
                                      false)) {
    JEX_LOG_ERROR(category,
                  "WebProxyTransportSendConnectRequest: StringReserve of encoded buffer failed.");
    ok = false;
  } else {
    JexStringErase(request, JexStringGetLength(request) - 2, 2);
    JexStringErase(logText, JexStringGetLength(logText) - 2, 2);
    if (JexStringAppendFormatted(request, "Proxy-Authorization: %s %s\r\n\r\n", schemeWord,
                                 JexStringGetCStr(&encoded)) == nullptr ||
        JexStringAppendFormatted(logText, "Proxy-Authorization: %s (left out)\r\n\r\n",
                                 schemeWord) == nullptr) {
      JEX_LOG_ERROR(category,
                    "WebProxyTransportSendConnectRequest: Could not append authorization info.");
      ok = false;
    }
  }
  if (built) JexStringDestruct(&encoded);
  if (!ok) {
    JexStringDestruct(request);
    JexStringDestruct(logText);
    return JEX_CSWEBPROXY_STATUS_STRING;
  }
  return 0;
}

bool JexCsWebProxyTransportSplitAuthInfo(const char* authInfo, JexString* domain, JexString* user,
                                         JexString* password, JexAllocator* allocator) {
  JexLogCategory category = JexCsWebProxyGetLogCategory();
  const char* colon = authInfo != nullptr ? strchr(authInfo, ':') : nullptr;
  if (colon == nullptr) {
    JEX_LOG_ERROR(
        category,
        "ProxyTransportConstruct: authInfo has a bad format (expected [domain\\]user:password).");
    return false;
  }
  const char* slash = (const char*)memchr(authInfo, '\\', (JexSizeT)(colon - authInfo));
  const char* userStart = slash != nullptr ? slash + 1 : authInfo;
  JexSizeT domainLength = slash != nullptr ? (JexSizeT)(slash - authInfo) : 0;
  if (JexStringConstructCStrLen(domain, authInfo, domainLength, allocator) == nullptr) {
    JEX_LOG_ERROR(category, "ProxyTransportConstruct: StringConstructDefault failed.");
    return false;
  }
  if (JexStringConstructCStrLen(user, userStart, (JexSizeT)(colon - userStart), allocator) ==
      nullptr) {
    JEX_LOG_ERROR(category, "ProxyTransportConstruct: StringConstructDefault failed.");
    JexStringDestruct(domain);
    return false;
  }
  if (JexStringConstructCStr(password, colon + 1, allocator) == nullptr) {
    JEX_LOG_ERROR(category, "ProxyTransportConstruct: StringConstructDefault failed.");
    JexStringDestruct(user);
    JexStringDestruct(domain);
    return false;
  }
  return true;
}
