/*
 * Turns HTTP/1.1 text into request and response records and writes such records back as text. A
 * reader copies its input into a private string with CopyText, cuts that copy apart in place by
 * overwriting separators with NUL, and stores the pieces in the record's fields and header list. A
 * request is written from its parsed URI, not from its stored target, while a response takes its
 * type and length lines from its own fields and body. Request constructors set up all fields
 * before anything can fail, so JexHttpRequestDestruct can undo any failure.
 */
#include "jex/web/jexhttpmessage.h"

#include <stdlib.h>
#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexstr.h"
#include "jex/utils/jexstringpair.h"

namespace {

// Request properties have this type too, so AddPair and FindPair serve both lists.
typedef JexVector<JexStringPair> HeaderList;

struct Reason {
  uint16_t code;
  const char* phrase;
};

// Searched from the front by JexHttpGetReasonPhrase, so the ascending order is not relied upon. A
// code left out here is still written by JexHttpResponseSerialize, with the general phrase of its
// hundred: 299 goes out as "299 Success".
const Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Copies the bytes up to the first NUL into text; false when that is more
// than a message may hold or memory runs out.
bool CopyText(JexString* text, const char* bytes, JexSizeT length, JexAllocator* allocator) {
  // Constructed before the first return, so callers destruct text whether the copy worked or not.
  JexStringConstructDefault(text, allocator);
  // A null pointer with length 0 counts as an empty text; with any other length it is a failure.
  if (bytes == nullptr) return length == 0;
  const void* nul = memchr(bytes, 0, length);
  const JexSizeT n = nul != nullptr ? (JexSizeT)((const char*)nul - bytes) : length;
  // The limit applies to the bytes before the first NUL, not to length, so a larger buffer with an
  // early NUL still reads. Exactly 1000 * 1024 = 1024000 bytes are accepted, one more is not.
  if (n > JEX_HTTP_MAX_MESSAGE_SIZE) return false;
  return JexStringAssignCStrLen(text, bytes, n) != nullptr;
}

// Appends a header; 1 added, 0 not added (list full), -1 copy failed.
int AddPair(HeaderList* list, const char* name, const char* value, JexAllocator* allocator) {
  JexStringPair pair;
  if (JexStringPairConstructCStr(&pair, name, value, allocator) == nullptr) return -1;
  // The local pair is destructed whether or not the push worked. The separate results let callers
  // differ: the two readers insist on 1 and fail on a full list, while the functions that add a
  // single header or property treat 0 like success.
  const bool added = JexVectorStringPairPushBack(list, &pair);
  JexStringPairDestruct(&pair);
  return added ? 1 : 0;
}

// The result points into the list's own string, so it must not be used once the list is changed or
// destructed. An absent name gives null, whereas a header with an empty value gives an empty
// string.
const char* FindPair(const HeaderList* list, const char* name) {
  for (const JexStringPair* p = list->begin; p != list->end; ++p)
    if (JexStrCaseCmp(p->first.text, name) == 0) return p->second.text;
  return nullptr;
}

// Reads one header line in place: the name runs to the first colon or space
// (leading ones skipped), the value is the rest after it without leading
// spaces. False for a line without a name or without that separator.
bool SplitHeaderLine(char* line, char** name, char** value) {
  while (*line == ':' || *line == ' ') ++line;
  // "Age:  5" gives "Age" and "5", and "Age:" gives "Age" with an empty value because the colon is
  // there. A bare "Age" reaches the NUL first and is refused. Both results point into line, so
  // they live only as long as that buffer.
  char* end = line;
  while (*end != '\0' && *end != ':' && *end != ' ') ++end;
  if (end == line || *end == '\0') return false;
  *end = '\0';
  char* v = end + 1;
  while (*v == ' ') ++v;
  *name = line;
  *value = v;
  return true;
}

// The authority of an absolute request-target ("http://" or "https://",
// any case, then the authority), or null for any other form.
char* AbsoluteTargetAuthority(char* target) {
  // The comparison ends at a NUL, so a target shorter than the prefix is no problem. The returned
  // pointer lies inside target, which lets the caller move the authority within the same buffer.
  if (strncasecmp(target, "http://", 7) == 0) return target + 7;
  if (strncasecmp(target, "https://", 8) == 0) return target + 8;
  return nullptr;
}

// A scheme's default port, 0 when it has none known here.
uint32_t DefaultPort(const JexString* scheme) {
  // Schemes other than https and wss get 80. JexHttpRequestSerialize compares this with the URI's
  // port to decide whether the Host header has to name it.
  if (JexStrCaseCmp(scheme->text, "https") == 0 || JexStrCaseCmp(scheme->text, "wss") == 0)
    return 443;
  return 80;
}

// Brings each field into a state that JexHttpRequestDestruct accepts, and therefore has to run
// before any step that can fail. The URI gets a default value here, which callers destruct again
// just before they construct the real one in its place.
bool RequestConstructFields(JexHttpRequest* request, JexAllocator* allocator) {
  request->allocator = allocator;
  JexStringConstructDefault(&request->method, allocator);
  JexStringConstructDefault(&request->target, allocator);
  JexStringConstructDefault(&request->version, allocator);
  JexVectorStringPairConstructDefault(&request->headers, allocator);
  JexVectorStringPairConstructDefault(&request->properties, allocator);
  JexStringConstructDefault(&request->body, allocator);
  JexUriConstructDefault(&request->uri, allocator);
  request->encode = 1;
  return true;
}

// Makes a copy whose storage comes from allocator, which may differ from the source's own. Between
// the destruction of the default URI and the construction of the copied one the record cannot be
// destructed, so earlier failures are only noted in ok and listsOk and acted upon at the end.
JexHttpRequest* RequestCopyWith(JexHttpRequest* request, const JexHttpRequest* source,
                                JexAllocator* allocator) {
  RequestConstructFields(request, allocator);
  JexUriDestruct(&request->uri);
  const bool ok = JexStringAssign(&request->method, &source->method) != nullptr &&
                  JexStringAssign(&request->target, &source->target) != nullptr &&
                  JexStringAssign(&request->version, &source->version) != nullptr &&
                  JexStringAssign(&request->body, &source->body) != nullptr;
  JexVectorStringPairAppendRebuilt(&source->headers, &request->headers, allocator);
  JexVectorStringPairAppendRebuilt(&source->properties, &request->properties, allocator);
  // The append calls report nothing that is looked at here, so a list that could not be copied
  // whole is recognised by its size. The target lists started empty, hence equal sizes mean that
  // no pair was lost.
  const bool listsOk = JexVectorGetSize(&request->headers) == JexVectorGetSize(&source->headers) &&
                       JexVectorGetSize(&request->properties) ==
                           JexVectorGetSize(&source->properties);
  if (JexUriConstructCopy(&request->uri, &source->uri) == nullptr) {
    // A default URI is put back because JexHttpRequestDestruct destructs the URI field in any
    // case.
    JexUriConstructDefault(&request->uri, allocator);
    JexHttpRequestDestruct(request);
    return nullptr;
  }
  request->encode = source->encode;
  if (!ok || !listsOk) {
    JexHttpRequestDestruct(request);
    return nullptr;
  }
  return request;
}

}  // namespace

bool JexHttpReadStatusCode(const char* text, JexSizeT length, uint32_t* status) {
  // The length test stands first so that text[3] is not read from a shorter text. For "404 Not
  // Found" the digits give 4 * 100 + 0 * 10 + 4 = 404; "4040" is refused because its fourth
  // character is neither a space nor a CR.
  if (length < 4 || text[0] < '1' || text[0] > '5' || text[1] < '0' || text[1] > '9' ||
      text[2] < '0' || text[2] > '9' || (text[3] != ' ' && text[3] != '\r'))
    return false;
  *status = (uint32_t)((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
  return true;
}

const char* JexHttpGetReasonPhrase(uint32_t status) {
  // Only the low 16 bits take part in the lookup, so 65736 (65536 + 200) finds "OK".
  // JexHttpResponseSerialize prints the code through the same cast, which keeps number and phrase
  // in step.
  const uint16_t code = (uint16_t)status;
  for (const Reason& r : kReasons)
    if (r.code == code) return r.phrase;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Request

JexHttpRequest* JexHttpRequestConstruct(JexHttpRequest* request, const char* target,
                                        const char* method, JexAllocator* allocator) {
  RequestConstructFields(request, allocator);
  // The URI is constructed anew in place, so the default one has to go first. If target or method
  // is null, or the target does not parse, a default URI is restored before the record is
  // destructed.
  JexUriDestruct(&request->uri);
  if (target == nullptr || method == nullptr ||
      JexUriConstructStr(&request->uri, target, allocator) == nullptr) {
    JexUriConstructDefault(&request->uri, allocator);
    JexHttpRequestDestruct(request);
    return nullptr;
  }
  if (JexStringAssignCStr(&request->method, method) == nullptr ||
      JexStringAssignCStr(&request->target, target) == nullptr ||
      JexStringAssignCStr(&request->version, "1.1") == nullptr) {
    JexHttpRequestDestruct(request);
    return nullptr;
  }
  return request;
}

JexHttpRequest* JexHttpRequestConstructFromText(JexHttpRequest* request, const char* bytes,
                                                JexSizeT length, JexAllocator* allocator) {
  RequestConstructFields(request, allocator);
  JexString text;
  bool ok = CopyText(&text, bytes, length, allocator);
  if (ok) {
    // The first blank line ends the head. What follows it becomes the body, and the NUL put at its
    // start keeps the tokenizer from reading body lines as headers. Without a blank line the whole
    // text is head and the body stays empty.
    char* end = strstr(text.text, "\r\n\r\n");
    if (end != nullptr) {
      ok = JexStringAssignCStr(&request->body, end + 4) != nullptr;
      *end = '\0';
    }
  }
  // Constructed only when the text could be copied. Each later use is guarded by ok, so a failed
  // copy does not reach an unconstructed tokenizer.
  JexStrTokenizer lines;
  char* line = nullptr;
  if (ok) {
    JexStrTokenizerConstruct(&lines, text.text);
    line = JexStrTokenize(&lines, "\r\n", true, false);
    ok = line != nullptr;
  }
  // Request line: method, target and version, separated by spaces.
  char* target = nullptr;
  char* version = nullptr;
  if (ok) {
    char* space = strchr(line, ' ');
    // A leading space would mean an empty method. The same test on the target below means that two
    // spaces in a row after the method make the line unreadable, while extra spaces before the
    // version are skipped.
    ok = space != nullptr && space != line;
    if (ok) {
      *space = '\0';
      target = space + 1;
      space = strchr(target, ' ');
      ok = space != nullptr && space != target;
    }
    if (ok) {
      *space = '\0';
      version = space + 1;
      while (*version == ' ') ++version;
      // Anything after the third word is cut off. For "GET /a HTTP/1.1" the stored version is
      // "HTTP/1.1", whereas a request built by JexHttpRequestConstruct stores "1.1".
      char* versionEnd = strchr(version, ' ');
      if (versionEnd != nullptr) *versionEnd = '\0';
      ok = *version != '\0';
    }
    // The target must be copied before the URI step below, which writes NULs into this buffer and
    // moves parts of it. The stored target thus keeps its query and fragment.
    ok = ok && JexStringAssignCStr(&request->method, line) != nullptr &&
         JexStringAssignCStr(&request->target, target) != nullptr &&
         JexStringAssignCStr(&request->version, version) != nullptr;
  }
  while (ok) {
    char* header = JexStrTokenize(&lines, "\r\n", true, false);
    if (header == nullptr) break;
    char* name;
    char* value;
    // A line without a name or separator is passed over and does not fail the request.
    if (!SplitHeaderLine(header, &name, &value)) continue;
    ok = AddPair(&request->headers, name, value, allocator) == 1;  // a read head loses no header
  }
  if (ok) {
    // The target is split at "#" and then at "?"; host and port come from
    // the authority of an absolute target ("http://host:port/path"), else
    // from the Host header. Without either the host stays empty.
    char* fragment = strchr(target, '#');
    // The fragment has to be cut first: in "/a#b?c" the question mark belongs to the fragment, and
    // searching for it first would make "c" a query.
    if (fragment != nullptr) *fragment++ = '\0';
    char* query = strchr(target, '?');
    if (query != nullptr) *query++ = '\0';
    JexString host;
    JexStringConstructDefault(&host, allocator);
    uint32_t port = 0;
    const char* hostHeader = FindPair(&request->headers, "host");
    char* authority = AbsoluteTargetAuthority(target);
    if (authority != nullptr) {
      // The path starts at the authority's end; the authority is cut out.
      char* pathStart = strchr(authority, '/');
      const JexSizeT n = pathStart != nullptr ? (JexSizeT)(pathStart - authority) : strlen(authority);
      memmove(target, authority, n);
      target[n] = '\0';
      // The authority replaces any Host header that was found, so an absolute target wins over it.
      // A target without a path gets "/".
      hostHeader = target;
      target = pathStart != nullptr ? pathStart : (char*)"/";
    }
    if (hostHeader != nullptr) {
      const char* colon;
      if (hostHeader[0] == '[') {  // "[v6]" or "[v6]:port"
        const char* close = strchr(hostHeader, ']');
        // Colons inside the brackets belong to the address, so only one directly after "]" starts
        // a port. "[::1]:81" gives the host "[::1]", brackets kept, and port 81; without a port
        // the whole value becomes the host.
        colon = close != nullptr && close[1] == ':' ? close + 1 : nullptr;
      } else {
        colon = strchr(hostHeader, ':');
      }
      if (colon != nullptr) {
        char* portEnd;
        const unsigned long p = strtoul(colon + 1, &portEnd, 10);
        // A number past the limit is replaced by the limit plus one before it is narrowed. A plain
        // cast to 32 bits would turn 4294967376 (2^32 + 80) into port 80. No digits after the
        // colon give 0, the same as no port.
        port = p > JEX_URI_PORT_MAX ? JEX_URI_PORT_MAX + 1 : (uint32_t)p;
        ok = JexStringAssignCStrLen(&host, hostHeader, (JexSizeT)(colon - hostHeader)) != nullptr;
      } else {
        ok = JexStringAssignCStr(&host, hostHeader) != nullptr;
      }
    }
    JexUriDestruct(&request->uri);
    // An earlier failure skips the construction, so in both cases the URI field is unconstructed
    // here and needs a default value before the record can be destructed.
    if (!ok || JexUriConstruct(&request->uri, "http", "", host.text, port, nullptr, target, query,
                               fragment, allocator) == nullptr) {
      JexUriConstructDefault(&request->uri, allocator);
      ok = false;
    }
    JexStringDestruct(&host);
  }
  // Released only now because line, target, query and fragment all point into it.
  JexStringDestruct(&text);
  if (!ok) {
    JexHttpRequestDestruct(request);
    return nullptr;
  }
  return request;
}

JexHttpRequest* JexHttpRequestConstructCopy(JexHttpRequest* request, const JexHttpRequest* source) {
  // The copy takes the source's allocator, unlike JexHttpRequestAssign, where the destination
  // keeps its own.
  return RequestCopyWith(request, source, source->allocator);
}

JexHttpRequest* JexHttpRequestAssign(JexHttpRequest* request, const JexHttpRequest* source) {
  if (request == source) return request;
  JexHttpRequest copy;
  // The copy is complete before the old content is destructed, so a failure leaves request as it
  // was.
  if (RequestCopyWith(&copy, source, request->allocator) == nullptr) return nullptr;
  JexHttpRequestDestruct(request);
  // The bytes move into request together with the ownership of all storage. The local copy must
  // not be destructed afterwards, or that storage would be released twice.
  memcpy((void*)request, (const void*)&copy, sizeof copy);
  return request;
}

void JexHttpRequestDestruct(JexHttpRequest* request) {
  // Fields go in the reverse of the order in which RequestConstructFields set them up. The record
  // itself is not freed; its memory belongs to the caller.
  JexUriDestruct(&request->uri);
  JexStringDestruct(&request->body);
  JexVectorStringPairDestruct(&request->properties);
  JexVectorStringPairDestruct(&request->headers);
  JexStringDestruct(&request->version);
  JexStringDestruct(&request->target);
  JexStringDestruct(&request->method);
}

JexHttpRequest* JexHttpRequestAddHeader(JexHttpRequest* request, const char* name,
                                        const char* value) {
  return AddPair(&request->headers, name, value, request->allocator) < 0 ? nullptr : request;
}

JexHttpRequest* JexHttpRequestAddProperty(JexHttpRequest* request, const char* name,
                                          const char* value) {
  return AddPair(&request->properties, name, value, request->allocator) < 0 ? nullptr : request;
}

const char* JexHttpRequestGetHeader(const JexHttpRequest* request, const char* name) {
  return FindPair(&request->headers, name);
}

JexHttpRequest* JexHttpRequestSetBody(JexHttpRequest* request, const JexString* body) {
  return JexStringAssign(&request->body, body) != nullptr ? request : nullptr;
}

JexHttpRequest* JexHttpRequestSetBodyData(JexHttpRequest* request, const void* bytes,
                                          JexSizeT length) {
  // A null pointer is accepted only for an empty body.
  if (bytes == nullptr && length != 0) return nullptr;
  return JexStringAssignCStrLen(&request->body, (const char*)bytes, length) != nullptr ? request
                                                                                       : nullptr;
}

// The target is written from the URI, behind a slash added here, and the version is always 1.1, so
// changes to request->target or request->version do not show. Text is appended to out, and a false
// return can leave part of the request there.
bool JexHttpRequestSerialize(const JexHttpRequest* request, JexString* out) {
  const JexUri* uri = &request->uri;
  if (JexStringAppend(out, &request->method) == nullptr ||
      JexStringAppendCStr(out, " /") == nullptr ||
      !JexUriAppendPathAndQuery(uri, 0, out, request->encode != 0) ||
      JexStringAppendCStr(out, " HTTP/1.1\r\nHost: ") == nullptr)
    return false;
  // The Host header names the port unless it is the scheme's default; an
  // IPv6 literal is written in brackets.
  const bool v6 = memchr(uri->host.text, ':', uri->host.length) != nullptr &&
                  uri->host.text[0] != '[';
  if ((v6 && JexStringAppendChar(out, '[') == nullptr) ||
      JexStringAppend(out, &uri->host) == nullptr ||
      (v6 && JexStringAppendChar(out, ']') == nullptr))
    return false;
  // Port 0 stands for none given. With the scheme http, port 80 is left out and 8080 is written as
  // ":8080".
  if (uri->port != 0 && uri->port != DefaultPort(&uri->scheme) &&
      JexStringAppendFormatted(out, ":%u", uri->port) == nullptr)
    return false;
  for (const JexStringPair* p = request->headers.begin; p != request->headers.end; ++p)
    if (JexStringAppendCStrLen(out, "\r\n", 2) == nullptr ||
        JexStringAppend(out, &p->first) == nullptr ||
        JexStringAppendCStrLen(out, ": ", 2) == nullptr ||
        JexStringAppend(out, &p->second) == nullptr)
      return false;
  // No length line is derived from the body here; one appears only if the header list holds it.
  return JexStringAppendCStrLen(out, "\r\n\r\n", 4) != nullptr &&
         JexStringAppend(out, &request->body) != nullptr;
}

// ---------------------------------------------------------------------------
// Response

JexHttpResponse* JexHttpResponseConstruct(JexHttpResponse* response, JexAllocator* allocator) {
  response->allocator = allocator;
  // Status 0 has no phrase and belongs to no class, so a response whose status was not set is
  // written as 500.
  response->status = 0;
  // A constant text: nothing to allocate.
  JexStringWrapCStrLen(&response->contentType, "text/html", 9, allocator);
  response->contentLength = 0;
  JexDataBufferConstructDefault(&response->body);
  JexVectorStringPairConstructDefault(&response->headers, allocator);
  return response;
}

void JexHttpResponseDestruct(JexHttpResponse* response) {
  JexVectorStringPairDestruct(&response->headers);
  JexDataBufferDestruct(&response->body);
  JexStringDestruct(&response->contentType);
}

bool JexHttpResponseAddHeader(JexHttpResponse* response, const char* name, const char* value) {
  return AddPair(&response->headers, name, value, response->allocator) >= 0;
}

const char* JexHttpResponseGetHeader(const JexHttpResponse* response, const char* name) {
  return FindPair(&response->headers, name);
}

bool JexHttpResponseSetContent(JexHttpResponse* response, const char* contentType,
                               const JexString* body) {
  // Body and type are both prepared in locals, and the response is touched only after the last
  // step that is checked for failure. A null contentType is stored as empty text.
  JexDataBuffer data;
  JexDataBufferConstructDefault(&data);
  if (!JexDataBufferReserveDiscard(&data, body->length, response->allocator)) return false;
  if (body->length != 0) memcpy(data.data, body->text, body->length);
  data.length = body->length;
  JexString type;
  if (JexStringConstructCStr(&type, contentType != nullptr ? contentType : "",
                             response->allocator) == nullptr) {
    JexDataBufferDestruct(&data);
    return false;
  }
  JexStringAssignMove(&response->contentType, &type);
  JexStringDestruct(&type);
  JexDataBufferAssign(&response->body, &data);
  JexDataBufferDestruct(&data);
  return true;
}

bool JexHttpResponseAppendBody(JexHttpResponse* response, const char* text) {
  if (text == nullptr) return false;
  // The record's contentLength decides how much is taken, so a value left by
  // JexHttpResponseParseHead applies here as well. It is not reduced by what was appended before.
  const JexSizeT n = response->contentLength != 0 ? (JexSizeT)response->contentLength
                                                  : strlen(text);
  JexDataBuffer* body = &response->body;
  const JexSizeT total = body->length + n;
  // The sum is smaller than n only when it wrapped around, and such a size is refused. The body's
  // length changes last, so a false return leaves the visible body as it was.
  if (total < n || !JexDataBufferReserve(body, total, response->allocator) ||
      JexDataBufferGetRoom(body) < total)
    return false;
  if (n != 0) memcpy(body->data + body->length, text, n);
  body->length = total;
  return true;
}

bool JexHttpResponseParseHead(JexHttpResponse* response, const char* bytes, JexSizeT length) {
  JexString text;
  // The size limit counts whatever is passed in, including body bytes behind the blank line,
  // although only the head is used. Headers are added to those already present, and a false return
  // can leave fields set from lines read before the failure.
  bool ok = CopyText(&text, bytes, length, response->allocator);
  if (ok) {
    char* end = strstr(text.text, "\r\n\r\n");
    if (end != nullptr) *end = '\0';
  }
  JexStrTokenizer lines;
  char* line = nullptr;
  if (ok) {
    JexStrTokenizerConstruct(&lines, text.text);
    line = JexStrTokenize(&lines, "\r\n", true, false);
    ok = line != nullptr;
  }
  if (ok) {
    // Version, code and a non-empty reason phrase.
    char* code = strchr(line, ' ');
    char* reason = code != nullptr ? strchr(code + 1, ' ') : nullptr;
    // The second space must stand exactly four places after the first, which leaves room for three
    // digits: in "HTTP/1.1 200 OK" the spaces are at 8 and 12. The four characters passed on
    // include that second space, which the status reader requires.
    ok = code != nullptr && code != line && reason != nullptr && reason == code + 4 &&
         reason[1] != '\0' && JexHttpReadStatusCode(code + 1, 4, &response->status);
  }
  while (ok) {
    char* header = JexStrTokenize(&lines, "\r\n", true, false);
    if (header == nullptr) break;
    char* name;
    char* value;
    if (!SplitHeaderLine(header, &name, &value)) continue;
    // If the line is repeated, the last one sets the contentType field, while
    // JexHttpResponseGetHeader still returns the first.
    if (JexStrCaseCmp(name, "Content-Type") == 0) {
      ok = JexStringAssignCStr(&response->contentType, value) != nullptr;
    } else if (JexStrCaseCmp(name, "Content-Length") == 0) {
      // A value without digits gives 0, which JexHttpResponseAppendBody takes as a request to
      // measure the text itself.
      response->contentLength = (uint32_t)strtoul(value, nullptr, 10);
    }
    ok = ok && AddPair(&response->headers, name, value, response->allocator) == 1;
  }
  JexStringDestruct(&text);
  return ok;
}

bool JexHttpResponseSerialize(const JexHttpResponse* response, JexDataBuffer* out) {
  JexString head;
  JexStringConstructDefault(&head, response->allocator);
  bool ok = JexStringAppendCStr(&head, "HTTP/1.1 ") != nullptr;
  const char* reason = JexHttpGetReasonPhrase(response->status);
  if (reason == nullptr) {
    // Codes without a phrase of their own are sorted by their hundreds: 299 / 100 = 2 gives
    // "Success". Values below 100 or from 600 up stay without a phrase, and the whole status is
    // then replaced by 500.
    switch ((uint16_t)response->status / 100) {
      case 1:
        reason = "Informational";
        break;
      case 2:
        reason = "Success";
        break;
      case 3:
        reason = "Redirection";
        break;
      case 4:
        reason = "Client Error";
        break;
      case 5:
        reason = "Server Error";
        break;
      default:
        break;
    }
  }
  if (reason != nullptr)
    ok = ok && JexStringAppendFormatted(&head, "%u %s\r\n", (unsigned)(uint16_t)response->status,
                                        reason) != nullptr;
  else
    ok = ok && JexStringAppendCStr(&head, "500 Internal Server Error\r\n") != nullptr;
  for (const JexStringPair* p = response->headers.begin; ok && p != response->headers.end; ++p)
    ok = JexStringAppendFormatted(&head, "%s: %s\r\n", p->first.text, p->second.text) != nullptr;
  // The length comes from the body that is really sent, not from the contentLength field. These
  // two lines follow the listed headers and end the head with its blank line.
  ok = ok && JexStringAppendFormatted(&head, "Content-Type: %s\r\nContent-Length: %lu\r\n\r\n",
                                      response->contentType.text,
                                      (unsigned long)response->body.length) != nullptr;
  const JexSizeT total = head.length + response->body.length;
  if (ok) {
    // Built aside so that out is unchanged on failure (it may share the body's block).
    JexDataBuffer data;
    JexDataBufferConstructDefault(&data);
    ok = JexDataBufferReserveDiscard(&data, total, response->allocator);
    if (ok) {
      memcpy(data.data, head.text, head.length);
      if (response->body.length != 0)
        memcpy(data.data + head.length, response->body.data, response->body.length);
      data.length = total;
      data.bitLength = 0;
      JexDataBufferAssign(out, &data);
    }
    JexDataBufferDestruct(&data);
  }
  JexStringDestruct(&head);
  return ok;
}
