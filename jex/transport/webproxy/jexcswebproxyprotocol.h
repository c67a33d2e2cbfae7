// The HTTP side of the web-proxy transport: the CONNECT request with its
// Proxy-Authorization header, the scanner that finds the proxy's answer in
// the bytes of the proxy connection, and the parser of that answer.
//
// Bounds of what is read from the proxy: an answer header is at most
// 65,536 bytes scanned (JEX_CSWEBPROXY_MAX_RESPONSE); a status line is
// "HTTP/" digit "." digit, a blank and a three-digit status code; the body of
// a 407 answer is skipped by its Content-Length (at most
// JEX_CSWEBPROXY_MAX_BODY bytes) before the next answer is looked for; an
// authentication challenge is at most the header's size. Nothing is read past
// the bytes handed in.
#ifndef JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYPROTOCOL_H
#define JEX_TRANSPORT_WEBPROXY_JEXCSWEBPROXYPROTOCOL_H

#include <stdint.h>

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"

#define JEX_CSWEBPROXY_MAX_RESPONSE 0x10000u
#define JEX_CSWEBPROXY_MAX_BODY 0x100000u

// Status codes reported to owners.
#define JEX_CSWEBPROXY_STATUS_STRING 0x1000001u
#define JEX_CSWEBPROXY_STATUS_ALLOCATION 0x1000002u
#define JEX_CSWEBPROXY_STATUS_SOCKET_BASE 0x1000003u
#define JEX_CSWEBPROXY_STATUS_SEND_CONNECT 0x1000004u
#define JEX_CSWEBPROXY_STATUS_FOREIGN_ADDRESS 0x1000005u
#define JEX_CSWEBPROXY_STATUS_INCOMPATIBLE_ADDRESS 0x1000006u
#define JEX_CSWEBPROXY_STATUS_ADDRESS_COPY 0x1000007u
#define JEX_CSWEBPROXY_STATUS_RECEIVE 0x1000008u
#define JEX_CSWEBPROXY_STATUS_MALFORMED 0x1000009u
#define JEX_CSWEBPROXY_STATUS_UNEXPECTED 0x100000Au
#define JEX_CSWEBPROXY_STATUS_NTLM 0x100000Bu
#define JEX_CSWEBPROXY_STATUS_NEGOTIATE 0x100000Cu
#define JEX_CSWEBPROXY_STATUS_AUTH_REQUIRED 0x100000Du
#define JEX_CSWEBPROXY_STATUS_AUTH_FAILED 0x100000Eu
#define JEX_CSWEBPROXY_STATUS_NO_SCHEME 0x100000Fu

// Authentication schemes.
#define JEX_CSWEBPROXY_SCHEME_NONE 1
#define JEX_CSWEBPROXY_SCHEME_BASIC 2
#define JEX_CSWEBPROXY_SCHEME_NTLM 3
#define JEX_CSWEBPROXY_SCHEME_NEGOTIATE 4

// Schemes offered by a transport (bits).
#define JEX_CSWEBPROXY_OFFER_BASIC 0x1u
#define JEX_CSWEBPROXY_OFFER_NTLM 0x2u
#define JEX_CSWEBPROXY_OFFER_NEGOTIATE 0x4u

// Finds one answer header in the proxy connection's bytes, across reads.
typedef struct JexCsWebProxyResponseScanner {
  JexString partial;     // header bytes after "HTTP" kept between reads
  uint32_t httpMatched;  // bytes of "HTTP" matched
  uint32_t endMatched;   // bytes of CR LF CR LF matched
  JexSizeT scanned;      // bytes examined for this answer
  JexSizeT bodyToSkip;   // bytes of the previous answer's body still to skip
} JexCsWebProxyResponseScanner;

// A parsed answer.
typedef struct JexCsWebProxyResponse {
  int httpStatus;          // the status line's code
  int scheme;              // JEX_CSWEBPROXY_SCHEME_NONE for 200, else the scheme to try
  bool hasChallenge;       // a challenge came with the scheme taken
  JexString challenge;     // its decoded bytes
  JexSizeT contentLength;  // the body's length, 0 when not given
} JexCsWebProxyResponse;

extern "C" {

// Constructs an empty scanner; NULL (logged) when the buffer cannot be made.
JexCsWebProxyResponseScanner* JexCsWebProxyResponseScannerConstruct(
    JexCsWebProxyResponseScanner* scanner, JexAllocator* allocator);
void JexCsWebProxyResponseScannerDestruct(JexCsWebProxyResponseScanner* scanner);
// Forgets the answer in progress; a body to skip is kept.
void JexCsWebProxyResponseScannerReset(JexCsWebProxyResponseScanner* scanner);

// Feeds one read. Returns 1 when an answer header is complete: header is
// then constructed with the whole header ("HTTP" to CR LF CR LF) and
// *consumed tells how many of the bytes it took (the rest are application
// data); 0 when more bytes are needed (all were taken); -1 with *status on
// failure (too much data, or no memory), logged.
int JexCsWebProxyTransportRecvConnectResponse(JexCsWebProxyResponseScanner* scanner,
                                              const uint8_t* data, JexSizeT length,
                                              JexSizeT* consumed, JexString* header,
                                              uint32_t* status);

// Parses a complete answer header. response (unconstructed) is constructed
// on success and 0 is returned: scheme NONE for a 200 status line, else the
// scheme a 407 asks for (challenge decoded). Otherwise returns the status
// code for the owner (logged) with response unconstructed. offered holds
// the JEX_CSWEBPROXY_OFFER_ bits.
uint32_t JexCsWebProxyTransportParseConnectResponse(const char* header, JexSizeT length,
                                                    uint32_t offered,
                                                    JexCsWebProxyResponse* response,
                                                    JexAllocator* allocator);
void JexCsWebProxyResponseDestruct(JexCsWebProxyResponse* response);

// request (unconstructed) becomes the CONNECT request for destination
// ("host:port") with, when schemeWord is not null, a Proxy-Authorization
// header carrying the base64 of token; logText (unconstructed) the same
// text with the authorization value left out, for the log. 0 or
// JEX_CSWEBPROXY_STATUS_STRING (nothing constructed).
uint32_t JexCsWebProxyTransportBuildConnectRequest(JexString* request, JexString* logText,
                                                   const char* destination, const char* schemeWord,
                                                   const JexString* token, JexAllocator* allocator);

// Splits "[domain\]user:password" into its parts (each unconstructed
// storage, constructed on success). False (logged without the text) when
// there is no ':' or a string cannot be built.
bool JexCsWebProxyTransportSplitAuthInfo(const char* authInfo, JexString* domain, JexString* user,
                                         JexString* password, JexAllocator* allocator);
}

#endif
