// HTTP/1.1 messages: the request and response records, how each is written
// as text and how a message head is read back.
//
// Bounds: a head handed to a reader is read up to its first NUL byte and at
// most JEX_HTTP_MAX_MESSAGE_SIZE bytes; a longer head does not read. Bodies
// are byte strings of any content. Header values are kept byte for byte
// (backslashes included); names compare ASCII case-insensitively, the first
// match wins and duplicates may stand in the list.
#ifndef JEX_WEB_JEXHTTPMESSAGE_H
#define JEX_WEB_JEXHTTPMESSAGE_H

#include "jex/os/jexdatabuffer.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvectorstring.h"

// Largest message (head and body) a connection collects: 1000 KiB.
#define JEX_HTTP_MAX_MESSAGE_SIZE ((JexSizeT)1000 * 1024)

struct JexHttpRequest {
  JexAllocator* allocator;
  JexString method;
  JexString target;   // request-target as given or read (query and fragment included)
  JexString version;  // "1.1" when built here, the request line's third word when read
  JexVector<JexStringPair> headers;
  JexVector<JexStringPair> properties;  // never written ("Remote-Address", ...)
  JexString body;
  JexUri uri;       // parsed from the target; used when the request is written
  uint32_t encode;  // 1: the request-target is written percent-encoded
};

struct JexHttpResponse {
  JexAllocator* allocator;
  uint32_t status;  // compared as a 16-bit code; transport errors on the client side
  JexString contentType;
  uint64_t contentLength;
  JexDataBuffer body;
  JexVector<JexStringPair> headers;
};

// Request. Constructors return null with nothing left allocated.
JexHttpRequest* JexHttpRequestConstruct(JexHttpRequest* request, const char* target,
                                        const char* method, JexAllocator* allocator);
// Reads a request head (and the body after it) from bytes; null when the
// request line lacks a method, target or version, or the head is too large.
// The URI's host and port come from an absolute target's authority
// ("http://host:port/path", its path then the URI's), else from Host.
JexHttpRequest* JexHttpRequestConstructFromText(JexHttpRequest* request, const char* bytes,
                                                JexSizeT length, JexAllocator* allocator);
JexHttpRequest* JexHttpRequestConstructCopy(JexHttpRequest* request, const JexHttpRequest* source);
JexHttpRequest* JexHttpRequestAssign(JexHttpRequest* request, const JexHttpRequest* source);
void JexHttpRequestDestruct(JexHttpRequest* request);
// Appends a header; null only when name or value cannot be copied. When the
// list cannot grow the header is not added and the request is returned.
JexHttpRequest* JexHttpRequestAddHeader(JexHttpRequest* request, const char* name,
                                        const char* value);
JexHttpRequest* JexHttpRequestAddProperty(JexHttpRequest* request, const char* name,
                                          const char* value);
const char* JexHttpRequestGetHeader(const JexHttpRequest* request, const char* name);
JexHttpRequest* JexHttpRequestSetBody(JexHttpRequest* request, const JexString* body);
JexHttpRequest* JexHttpRequestSetBodyData(JexHttpRequest* request, const void* bytes,
                                          JexSizeT length);
// Appends the request as text; false when the string cannot grow.
bool JexHttpRequestSerialize(const JexHttpRequest* request, JexString* out);

// Response.
JexHttpResponse* JexHttpResponseConstruct(JexHttpResponse* response, JexAllocator* allocator);
void JexHttpResponseDestruct(JexHttpResponse* response);
bool JexHttpResponseAddHeader(JexHttpResponse* response, const char* name, const char* value);
const char* JexHttpResponseGetHeader(const JexHttpResponse* response, const char* name);
// Replaces content type and body; false when memory runs out (unchanged).
bool JexHttpResponseSetContent(JexHttpResponse* response, const char* contentType,
                               const JexString* body);
// Appends content-length bytes of text, or the text up to its NUL when the
// content length is 0. The caller guarantees that many readable bytes.
bool JexHttpResponseAppendBody(JexHttpResponse* response, const char* text);
// Reads a status line and header lines; false when the status line lacks a
// reason phrase or a three-digit status, the head is too large or memory
// runs out.
bool JexHttpResponseParseHead(JexHttpResponse* response, const char* bytes, JexSizeT length);
// Writes head and body into out, replacing its content.
bool JexHttpResponseSerialize(const JexHttpResponse* response, JexDataBuffer* out);
// Reads the status code at the start of text[0, length): three digits, the
// first 1 to 5, then a space or CR. False (status unchanged) otherwise, so
// that "2xx", "99" or "65736" are no statuses.
bool JexHttpReadStatusCode(const char* text, JexSizeT length, uint32_t* status);
// The reason phrase of a known status code, or null.
const char* JexHttpGetReasonPhrase(uint32_t status);

#endif
