// Host-name resolution: host names and address text to socket addresses,
// synchronously or through the host service's resolution pool.
//
// Model. JexHostConstruct blocks its caller in the system resolver; use it
// only where blocking is acceptable. The asynchronous host service runs the
// same resolution on the pool "HostServiceThreadPool" (10 workers, up to 100
// waiting jobs). A request is reference counted:
//   - the creator holds one reference from JexHostServiceCreateRequest and
//     drops it with JexHostRequestDestroy (after a Cancel, or once the
//     callback has run, or from inside the callback);
//   - the service's request list holds one while the request is listed;
//   - the pool job holds one while it is queued or running.
// A request goes created -> initiated -> done (its job finished) or
// created/initiated -> done (Cancel). A text that is an IP literal gives a
// request that is done at creation: its result is handed back at once and
// no callback follows.
// The result callback runs on a pool worker with no lock held. It may
// destroy its own reference and may cancel its own request (Cancel then
// returns at once). After JexHostRequestCancel or JexHostServiceStop
// returns, no callback of the cancelled requests runs or will run.
// Lock order: the service lock before a request's lock (only a stopping
// service holds both); no lock is held while a callback runs.
#ifndef JEX_TRANSPORT_JEXHOST_H
#define JEX_TRANSPORT_JEXHOST_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthreadpool.h"
#include "jex/transport/jextransportaddress.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Results of a resolution.
typedef int32_t JexHostResult;
#define JEX_HOSTRESULT_OK 0
#define JEX_HOSTRESULT_BADRESULT 1
#define JEX_HOSTRESULT_NOADDRINFAMILY 2
#define JEX_HOSTRESULT_SERVERTEMPFAIL 3
#define JEX_HOSTRESULT_SERVERFAIL 4
#define JEX_HOSTRESULT_BADFAMILY 5
#define JEX_HOSTRESULT_NOADDRESSES 6
#define JEX_HOSTRESULT_UNKNOWNHOST 7
#define JEX_HOSTRESULT_OTHERFAILURE 8

// Address families asked for: any, IPv4 or IPv6 (the socket-address values).
#define JEX_HOSTFAMILY_ANY 0
#define JEX_HOSTFAMILY_IPV4 JEX_SOCKETADDRESS_FAMILY_IPV4
#define JEX_HOSTFAMILY_IPV6 JEX_SOCKETADDRESS_FAMILY_IPV6

// The addresses one resolution gave, in the resolver's order.
struct JexHost {
  JexVector<JexSocketAddress> addresses;
};

// Host records. Constructors return null (nothing to destruct) when memory
// runs out; modifiers return false and leave the host as it was.
JexHost* JexHostConstructDefault(JexHost* host, JexAllocator* allocator);
JexHost* JexHostConstructCopy(JexHost* host, const JexHost* other);
void JexHostDestruct(JexHost* host);
bool JexHostAssign(JexHost* host, const JexHost* other);
bool JexHostReserve(JexHost* host, JexSizeT count);
bool JexHostPushBack(JexHost* host, const JexSocketAddress* address);
void JexHostClear(JexHost* host);
inline JexSizeT JexHostGetSize(const JexHost* host) { return JexVectorGetSize(&host->addresses); }
inline const JexSocketAddress* JexHostGetAt(const JexHost* host, JexSizeT index) {
  return host->addresses.begin + index;
}

// "OK", "BadResult", ... "OtherFailure"; "Undefined" for any other value.
const char* JexHostResultGetName(JexHostResult result);

// Synchronous resolution (blocking): every IPv4 and IPv6 address of the
// name, each with the given port. Null, with the result code written when
// result is not null, when the resolver fails; a host with no address is a
// success.
JexHost* JexHostConstruct(JexHost* host, const char* hostText, uint16_t port, int32_t family,
                          JexAllocator* allocator, JexHostResult* result);
// Splits "name", "name:port", "[v6]" or "[v6]:port". False for a missing
// closing bracket, anything but ":" after it, a port that is not 1 to 5
// decimal digits or is above 65535, or a name that cannot be copied; the
// outputs are then left as they were. The port defaults to 0. `name` must
// be constructed.
bool JexHostGetNameAndPort(const char* text, JexString* name, uint16_t* port,
                           JexAllocator* allocator);
// JexHostGetNameAndPort, then a literal address without the resolver or
// JexHostConstruct with any family. Null on failure; result may be null.
JexHost* JexHostConstructFromAddressString(JexHost* host, const char* text, JexAllocator* allocator,
                                           JexHostResult* result);
// True, with the address (port 0, scope 0), when the whole text is an IPv4
// or IPv6 literal.
bool JexHostParseAddressLiteral(const char* text, JexSocketAddress* address);

// The resolver behind JexHostConstruct: fills the empty host with the
// name's addresses (port set) and returns a result code; on failure it
// writes a one-line reason into errorText (NUL-terminated). Tests replace
// it, since name lookups cannot reach a server here.
typedef JexHostResult (*JexHostResolveFunc)(const char* hostText, uint16_t port, int32_t family,
                                            JexHost* host, char* errorText, JexSizeT errorSize);
// Installs a resolver (null: the system's) and returns the one it replaced.
JexHostResolveFunc JexHostSetResolver(JexHostResolveFunc resolver);
// The system resolver (getaddrinfo).
JexHostResult JexHostSystemResolve(const char* hostText, uint16_t port, int32_t family,
                                   JexHost* host, char* errorText, JexSizeT errorSize);

// NAT64 prefixes (JexHostNat64Prefix and its vector operations are in
// jextransportaddress.h).
// Appends the prefix unless one with the same bytes and length is present.
// False for a length outside 0..127 or when memory runs out.
bool JexHostAddNat64Prefix(JexVector<JexHostNat64Prefix>* prefixes,
                           const JexHostNat64Prefix* prefix);
// Clears the vector and fills it with the NAT64 prefixes that the answer to
// "ipv4only.arpa." reveals (RFC 7050 section 3). True when at least one was
// found.
bool JexHostFindNat64Prefixes(const JexHost* host, JexVector<JexHostNat64Prefix>* prefixes);

// Asynchronous host service.
struct JexHostRequest;
struct JexHostService;

// (request, user data, result code, result host (only with result 0; owned
// by the request), false).
typedef void (*JexHostRequestCallback)(JexHostRequest* request, void* userData,
                                       JexHostResult result, const JexHost* host, bool flag);

// The list links of the service's pending requests live in the requests.
struct JexHostService {
  JexCriticalSection lock;
  JexHostRequest* first;  // pending requests, oldest first
  JexHostRequest* last;
  JexSizeT requestCount;
  JexSemaphore drain;  // released when the last request leaves while stopping
  bool started;
  bool stopped;
  JexSizeT simultaneousRequests;
  JexThreadPool pool;  // "HostServiceThreadPool"
  JexAllocator* allocator;
};

// A service with its pool (no workers yet); null, undone, on failure.
JexHostService* JexHostServiceConstruct(JexHostService* service, JexAllocator* allocator);
// Starts the workers once; false when they cannot be started or the
// service was stopped.
bool JexHostServiceStart(JexHostService* service);
// Cancels every pending request and waits for their jobs; afterwards new
// requests are refused. True for a service never started; false (logged)
// for a second stop. Must not be called from a result callback.
bool JexHostServiceStop(JexHostService* service);
// Stops a started service, joins its workers and frees it.
void JexHostServiceDestruct(JexHostService* service);
// The process-wide service, made and started on first use; null on failure.
JexHostService* JexHostServiceGetDefault(void);
// Returns once no result callback of the service is running on another
// thread (one that starts meanwhile is waited for too); pending requests
// stay pending and the service keeps running. For an owner about to free
// what running callbacks may still reach (a callback that drops the last
// reference to an object tears that object down on the pool's thread).
void JexHostServiceAwaitCallbacks(JexHostService* service);
// The same for the process-wide service; nothing when it was never made.
void JexHostAwaitDefaultCallbacks(void);

// A request for the text. All of service, hostText, callback and
// immediateResult must be given. A literal address completes at once:
// *immediateResult then points at the request's result host (no callback
// follows; do not initiate it); otherwise *immediateResult is null. Null
// when memory runs out.
JexHostRequest* JexHostServiceCreateRequest(JexHostService* service, const char* hostText,
                                            uint16_t port, int32_t family,
                                            JexHostRequestCallback callback, void* userData,
                                            const JexHost** immediateResult);
// True when no immediate result was given and the request is still new.
bool JexHostRequestNeedsInitiate(JexHostRequest* request, const JexHost* immediateResult);
// Queues the resolution without blocking; false (logged) when the service
// refuses it, the request is not new, or the pool queue is full.
bool JexHostRequestInitiate(JexHostRequest* request);
// Cancels the request: afterwards its callback is not running and will not
// run. False when it was cancelled before. alreadyDone (may be null) is set
// when the request had completed. Returns at once for a request that never
// got a job (new, or done at creation) and when called from the request's
// own callback.
bool JexHostRequestCancel(JexHostRequest* request, int32_t* alreadyDone);
JexHostRequest* JexHostRequestAddReference(JexHostRequest* request);
// Drops one reference; the last frees the request.
void JexHostRequestDestroy(JexHostRequest* request);
// The request's result host (valid while a reference is held).
const JexHost* JexHostRequestGetResult(JexHostRequest* request);

// The "JexHost" module entry: makes the module lock; the uninit stops and
// destructs the default service when one was made.
bool JexHostInitialize(void);
void JexHostUninitialize(void);

#endif
