// Latency test of the service's reflectors.
#include "jex/zelkaclient/user/zelkalatencytest.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "jex/http/jexhttpclient.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexrandom.h"
#include "jex/os/jextime.h"
#include "jex/os/jextimer.h"
#include "jex/stun/jexstunendpoint.h"
#include "jex/stun/jexstunmessage.h"
#include "jex/utils/jexcontainers_impl.h"
#include "jex/utils/jexstr.h"
#include "jex/web/jexjson.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

namespace {

// Measures the round trip to network reflectors with STUN binding requests over UDP. A run fetches
// a JSON document over HTTP or HTTPS, turns its pools into a plan of probe targets, opens a socket
// and a STUN endpoint for each planned target and starts the probes together. The first successful
// answer is reported at once, and a timer started when the document arrives ends the run and hands
// out the probes. HTTP, STUN and timer callbacks meet in the test object under one lock;
// application callbacks and the release of probes happen outside it. A run counter lets work begun
// for an older run be discarded.
const int64_t kNotMeasured = INT64_MAX;

struct ZelkaLatencyTest;
struct ZelkaLatencyTestData;

// Element operations through which the stats vector handles its records. Copy builds a record in
// raw storage while Assign overwrites one that already exists; swapping them would leak or read
// unmade strings.
struct StatsOps : JexElementOpsBase {
  using Type = ZelkaLatencyTestDataStats;
  static bool Copy(ZelkaLatencyTestDataStats* to, const ZelkaLatencyTestDataStats* from) {
    return ZelkaLatencyTestDataStatsConstructCopy(to, from) != nullptr;
  }
  static bool Assign(ZelkaLatencyTestDataStats* to, const ZelkaLatencyTestDataStats* from) {
    return ZelkaLatencyTestDataStatsAssign(to, from) != nullptr;
  }
  static void Destruct(ZelkaLatencyTestDataStats* x) { ZelkaLatencyTestDataStatsDestruct(x); }
};
using StatsVector = jexcontainers::Vector<StatsOps>;

// One STUN request to one target, held by shared handles. The allocation is zeroed before use, so
// ProbeClose_ and ProbeDelete_ can work on a probe whose construction stopped half way.
struct ZelkaLatencyTestData {
  JexAllocator* allocator;
  // Weak, because a strong reference from the probe to itself would keep its count above zero for
  // ever. ProbeMessageReceived_ turns it into a strong handle for the application's callback.
  JexWeakVoidPtr self;
  ZelkaLatencyTest* test;  // the owner; it outlives its probes
  JexString name;
  JexString address;
  JexString mappedAddress;
  JexTransportPlugIn** udp;
  JexTransportSocket* socket;
  JexStunEndpoint endpoint;
  // Tells ProbeClose_ whether the endpoint needs tearing down, since the endpoint is embedded and
  // has no null state.
  bool endpointConstructed;
  JexStunConnection* connection;
  // True from a successful send until an answer, a failure or the end of the run. The timer
  // callback uses it to find requests that are still waiting.
  bool inFlight;
  // Set only by a success response that carried a mapped address. roundTripTime alone does not
  // show success, as failures fill it in too.
  bool responseReceived;
  // Monotonic time in nanoseconds, so a change of the wall clock does not distort the difference
  // taken from it.
  int64_t startTime;
  // Nanoseconds. It stays at kNotMeasured when the request was never sent.
  int64_t roundTripTime;
  double latitude;
  double longitude;
};

// The state of one latency test, reused from run to run. The shared handle owns it and TestDelete_
// takes it apart.
struct ZelkaLatencyTest {
  JexAllocator* allocator;
  // Callbacks get a raw pointer to the test and take a strong handle from this one before they
  // work on it or call the application. An empty result means the last owner is gone.
  JexWeakVoidPtr self;
  void* userData;
  // A strong reference: the timer and the probes use the transport's timer manager and plug-ins,
  // so the transport has to last as long as the test.
  JexSharedVoidPtr transport;
  // Guards everything below: probes, flags, callbacks, the HTTP exchange.
  JexCriticalSection lock;
  JexSharedVoidPtr* probes;
  JexSizeT probeCount;
  // Kept apart from probeCount because targets that could not be opened leave unused slots at the
  // end, while the deallocation needs the allocated size.
  JexSizeT probeCapacity;  // the array's size
  JexTimer timer;
  // True once a success was seen, the wait ran out or the test was stopped. It limits the
  // first-response callback to one call a run.
  bool done;
  uint64_t run;  // increases with every run and stop: late answers of older runs are dropped
  // True while request, response, connection and http are constructed and in use. Whoever clears
  // it under the lock takes on the duty to call EndHttp_ afterwards, so the four are torn down
  // once.
  bool requestActive;
  bool answered;  // the document's answer of this run was taken
  JexHttpRequest request;
  JexHttpResponse response;
  JexHttpConnectionHandle connection;
  JexHttpClient http;
  // Nanoseconds from the arrival of the document, not from the start of the run.
  int64_t wait;
  ZelkaLatencyTestFirstResponseFunc firstResponse;
  ZelkaLatencyTestCompleteFunc complete;
};

ZelkaLatencyTest* TestOf_(const JexSharedVoidPtr* handle) {
  return handle != nullptr ? static_cast<ZelkaLatencyTest*>(JexSharedVoidPtrGet(handle)) : nullptr;
}
ZelkaLatencyTestData* ProbeOf_(const JexSharedVoidPtr* handle) {
  return handle != nullptr ? static_cast<ZelkaLatencyTestData*>(JexSharedVoidPtrGet(handle))
                           : nullptr;
}

// --- the document ----------------------------------------------------------------

// The document's parts may be missing or of another kind: these read null
// or a wrong kind as absent.
JexJson* Member_(JexJson* value, const char* name) {
  // The null check lets lookups be chained: with no "location" in a pool, the lookup of "lat"
  // inside it also gives null and Number_ turns that into 0.0.
  return value != nullptr && JexJsonIsObject(value) ? JexJsonObjectGet(value, name) : nullptr;
}
const JexString* Text_(JexJson* value) {
  return value != nullptr ? JexJsonGetString(value) : nullptr;
}
double Number_(JexJson* value) { return value != nullptr ? JexJsonGetFloat64(value) : 0.0; }
int Integer_(JexJson* value) { return value != nullptr ? JexJsonGetInt(value) : 0; }
JexSizeT Size_(JexJson* value) { return value != nullptr ? JexJsonArrayGetSize(value) : 0; }

// The first entry with the wanted version decides. If its ip is missing or empty the result is
// null, and later entries of the same version are not tried. The text belongs to the document, so
// it must be copied before the document is destructed.
const char* AddressOfVersion_(JexJson* reflector, int version) {
  JexJson* addresses = Member_(reflector, "addresses");
  const JexSizeT n = Size_(addresses);
  for (JexSizeT i = 0; i < n; ++i) {
    JexJson* a = JexJsonArrayGetElement(addresses, i);
    if (Integer_(Member_(a, "version")) != version) continue;
    const JexString* ip = Text_(Member_(a, "ip"));
    return ip != nullptr && ip->length != 0 ? ip->text : nullptr;
  }
  return nullptr;
}

// A growing array of plan entries. Only the first count entries hold constructed strings; the rest
// of the block is raw memory.
struct PlanBuilder {
  JexAllocator* allocator;
  ZelkaLatencyTestPlanEntry* entries;
  JexSizeT count;
  JexSizeT capacity;
};

// Appends one target with its own copies of the texts, since the document they come from is
// destructed before the plan is used. On false the count is unchanged and no half-made entry
// remains.
bool PlanAdd_(PlanBuilder* b, const char* name, const char* host, bool bracket, double latitude,
              double longitude) {
  if (b->count == b->capacity) {
    // Capacity goes 0, 8, 16, 32. One pool adds at most 8 entries (2 reflectors, 2 address kinds,
    // 2 probes), so a single pool fits the first block.
    const JexSizeT grown = b->capacity == 0 ? 8 : b->capacity * 2;
    auto* more = static_cast<ZelkaLatencyTestPlanEntry*>(
        JexAllocatorAllocate(b->allocator, grown * sizeof(ZelkaLatencyTestPlanEntry)));
    if (more == nullptr) return false;
    // Entries are moved byte by byte and the old block is freed without destructing its strings,
    // because the new block now owns them.
    if (b->count != 0) memcpy(more, b->entries, b->count * sizeof(ZelkaLatencyTestPlanEntry));
    if (b->entries != nullptr)
      JexAllocatorDeallocate(b->allocator, b->entries,
                             b->capacity * sizeof(ZelkaLatencyTestPlanEntry));
    b->entries = more;
    b->capacity = grown;
  }
  ZelkaLatencyTestPlanEntry* e = &b->entries[b->count];
  if (JexStringConstructCStr(&e->name, name, b->allocator) == nullptr) return false;
  // an IPv6 address in brackets, so that the port after it stays apart
  const bool ok = bracket
                      ? JexStringConstructFormatted(&e->host, b->allocator, "[%s]", host) != nullptr
                      : JexStringConstructCStr(&e->host, host, b->allocator) != nullptr;
  if (!ok) {
    // The entry is not counted yet, so nobody else would release the name.
    JexStringDestruct(&e->name);
    return false;
  }
  e->latitude = latitude;
  e->longitude = longitude;
  // Counted last: code that frees the plan destructs both strings of every counted entry.
  ++b->count;
  return true;
}

// Plans the probes of one pool: two neighbouring reflectors from a random starting point, with two
// probes for each usable address. The random start spreads clients over the pool's reflectors.
void PlanPool_(PlanBuilder* b, JexJson* pool) {
  JexJson* reflectors = Member_(pool, "reflectors");
  const JexString* poolName = Text_(Member_(pool, "name"));
  const char* name = poolName != nullptr ? poolName->text : "";
  JexJson* location = Member_(pool, "location");
  const double latitude = Number_(Member_(location, "lat"));
  const double longitude = Number_(Member_(location, "lon"));
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Pool: %s ", name);
  const JexSizeT n = Size_(reflectors);
  if (n == 0) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Pool: %s has no reflectors", name);
    return;
  }
  uint64_t draw = 0;
  // Without random bytes the choice falls back to the start of the list instead of giving up the
  // pool.
  if (!JexRandomGetBytes(&draw, sizeof(draw))) draw = 0;
  // With 5 reflectors and a draw of 14 the start is 4, and the modulo below wraps the second pick
  // round to 0. With a single reflector both picks are that one, which then gets twice the probes.
  // The early return for n == 0 keeps this from dividing by zero.
  const JexSizeT start = (JexSizeT)(draw % n);
  for (JexSizeT k = 0; k < 2; ++k) {
    JexJson* reflector = JexJsonArrayGetElement(reflectors, (start + k) % n);
    const JexString* fqdn = Text_(Member_(reflector, "fqdn"));
    const char* reflectorName = fqdn != nullptr ? fqdn->text : "";
    const char* v4 = AddressOfVersion_(reflector, 4);
    const char* v6 = AddressOfVersion_(reflector, 6);
    // Without an IPv4 address the reflector's host name takes its place; if that is empty as well,
    // only the IPv6 probes remain.
    const char* first = v4 != nullptr ? v4 : reflectorName;
    if (first[0] != '\0') {
      // a probe that cannot be planned is skipped
      for (int i = 0; i < 2; ++i) PlanAdd_(b, reflectorName, first, false, latitude, longitude);
    }
    if (v6 != nullptr)
      for (int i = 0; i < 2; ++i) PlanAdd_(b, reflectorName, v6, true, latitude, longitude);
  }
}

// --- probes ------------------------------------------------------------------------

void ProbeClose_(ZelkaLatencyTestData* p) {
  if (p->endpointConstructed) {
    JexStunEndpointStopAllRequests(&p->endpoint);
    if (p->connection != nullptr) JexStunEndpointCloseConnection(&p->endpoint, p->connection);
    p->connection = nullptr;
    JexStunEndpointDestruct(&p->endpoint);
    p->endpointConstructed = false;
  }
  if (p->socket != nullptr) (*p->udp)->destroySocket(p->udp, p->socket);
  p->socket = nullptr;
  p->inFlight = false;
}

// Deleter of the probe's shared handle, also called directly when the handle itself could not be
// made. The network parts go first, so no callback finds the strings already destructed.
void ProbeDelete_(void* object, JexAllocator* allocator) {
  ZelkaLatencyTestData* p = static_cast<ZelkaLatencyTestData*>(object);
  ProbeClose_(p);
  JexStringDestruct(&p->name);
  JexStringDestruct(&p->address);
  JexStringDestruct(&p->mappedAddress);
  JexWeakVoidPtrDestruct(&p->self);
  JexAllocatorDeallocate(allocator, p, sizeof(ZelkaLatencyTestData));
}

void ProbeMessageReceived_(JexStunEndpoint*, JexStunMessage* message, const JexDataBuffer*,
                           JexStunConnection*, void*, void* transactionUserData,
                           const JexSocketPacketInfo*);
void ProbeRequestFailed_(JexStunEndpoint*, int32_t, void* transactionUserData);

// The probe's socket, endpoint and connection; false (logged) when one
// cannot be made.
bool ProbeOpen_(ZelkaLatencyTestData* p, JexSharedVoidPtr* transport) {
  const char* where = p->address.text;
  JexTransportAddress server, local;
  if (JexTransportAddressConstructFromName(&server, p->udp, p->address.text, p->address.length) ==
      nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "ZelkaLatencyTestRun failed to create transport address for %s", where);
    return false;
  }
  // The local address must be of the server's family, as a socket of one family cannot send to the
  // other. It is the wildcard address with port 0, which leaves the choice of port to the system.
  const char* any = nullptr;
  if (server.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV4) any = "0.0.0.0:0";
  if (server.socketAddress.family == JEX_SOCKETADDRESS_FAMILY_IPV6) any = "[::]:0";
  if (any == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "ZelkaLatencyTestRun failed to get valid address type (IPv4 or IPv6) for %s",
                  where);
    JexTransportAddressDestruct(&server);
    return false;
  }
  if (JexTransportAddressConstructFromName(&local, p->udp, any, strlen(any)) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "ZelkaLatencyTestRun failed to create local transport address for %s", where);
    JexTransportAddressDestruct(&server);
    return false;
  }
  JexSocketStatus status = JEX_SOCKETSTATUS_OK;
  p->socket = (*p->udp)->createSocket(p->udp, &local, &status);
  JexTransportAddressDestruct(&local);
  bool ok = p->socket != nullptr;
  if (!ok)
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "Could not construct UDP transport socket for address (%s)", where);
  if (ok) {
    ok = JexStunEndpointConstruct(
             &p->endpoint, p->udp, p->socket, true, nullptr, 0, false, &ProbeMessageReceived_,
             nullptr, &ProbeRequestFailed_, nullptr, nullptr, nullptr, nullptr, nullptr,
             ZelkaTransportGetTimerManager(transport), p, p->allocator) != nullptr;
    if (!ok)
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                    "Could not construct STUN endpoint for address (%s)", where);
    // Set as soon as the endpoint exists, so that a failure to start it or to open the connection
    // still gets it destructed.
    p->endpointConstructed = ok;
  }
  if (ok) ok = JexStunEndpointStart(&p->endpoint, nullptr, &status);
  if (ok) {
    int32_t connectState = 0;
    p->connection =
        JexStunEndpointOpenConnection(&p->endpoint, &server, nullptr, p, &connectState, &status);
    ok = p->connection != nullptr;
    if (!ok)
      JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                    "Could not open UDP transport connection for request on (%s)", where);
  }
  JexTransportAddressDestruct(&server);
  return ok;
}

// A new probe handle for one plan entry; empty when it cannot be built.
bool ZelkaLatencyTestDataImplConstructAfterSharedPtr(JexSharedVoidPtr* handle, ZelkaLatencyTest* t,
                                                     const ZelkaLatencyTestPlanEntry* e) {
  // The handle is made empty first, so the caller finds a valid handle on every failure.
  JexSharedVoidPtrConstructDefault(handle);
  auto* p = static_cast<ZelkaLatencyTestData*>(
      JexAllocatorAllocate(t->allocator, sizeof(ZelkaLatencyTestData)));
  if (p == nullptr) return false;
  memset(p, 0, sizeof(*p));
  p->allocator = t->allocator;
  // A raw pointer, because a strong handle here would form a cycle with the test's probe array and
  // neither would be released.
  p->test = t;
  p->udp = ZelkaTransportGetUdpTransport(&t->transport);
  p->roundTripTime = kNotMeasured;
  p->latitude = e->latitude;
  p->longitude = e->longitude;
  JexWeakVoidPtrConstructDefault(&p->self);
  if (JexStringConstructCopy(&p->name, &e->name) == nullptr ||
      JexStringConstructFormatted(&p->address, t->allocator, "%s:%d", e->host.text,
                                  ZELKA_LATENCYTEST_PORT) == nullptr ||
      JexStringConstructDefault(&p->mappedAddress, t->allocator) == nullptr ||
      JexSharedVoidPtrConstruct(handle, p, t->allocator, &ProbeDelete_) == nullptr) {
    // the texts were zeroed: destructing an unmade one is harmless
    ProbeDelete_(p, t->allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return false;
  }
  // The default-constructed reference is replaced only now, since a weak reference can be taken
  // only from an existing shared handle.
  JexWeakVoidPtrDestruct(&p->self);
  JexWeakVoidPtrConstructFromShared(&p->self, handle);
  if (!ProbeOpen_(p, &t->transport)) {
    // Dropping the only handle runs ProbeDelete_, which closes whatever ProbeOpen_ had made.
    JexSharedVoidPtrDestruct(handle);
    JexSharedVoidPtrConstructDefault(handle);
    return false;
  }
  return true;
}

// Under the test's lock.
void ZelkaLatencyTestDataStart(ZelkaLatencyTestData* p) {
  JexStunMessage request;
  p->startTime = JexTimeGetCurrentMonotonicTime();
  if (JexStunMessageConstruct(&request, JEX_STUN_METHOD_BINDING, JEX_STUNMESSAGECLASS_Request,
                              p->allocator) == nullptr) {
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "Could not construct STUN binding request for address (%s)", p->address.text);
    return;
  }
  int32_t status = 0;
  if (!JexStunEndpointSendRequest(&p->endpoint, &request, p->connection, nullptr, 0, false, p,
                                  &status))
    JEX_LOG_ERROR(ZelkaClientLibraryLogCategory_(),
                  "Could not send binding request for request on (%s): %d", p->address.text,
                  (int)status);
  else
    p->inFlight = true;
  JexStunMessageDestruct(&request);
}

void ProbeMessageReceived_(JexStunEndpoint*, JexStunMessage* message, const JexDataBuffer*,
                           JexStunConnection*, void*, void* transactionUserData,
                           const JexSocketPacketInfo*) {
  ZelkaLatencyTestData* p = static_cast<ZelkaLatencyTestData*>(transactionUserData);
  // Messages that do not belong to one of the probe's requests carry no transaction data and are
  // ignored.
  if (p == nullptr || message == nullptr) return;
  ZelkaLatencyTest* t = p->test;
  bool report = false;
  JexSharedVoidPtr self, test;
  JexCriticalSectionEnter(&t->lock);
  // An answer of the wrong kind also ends the request; the probe then counts as failed, with the
  // elapsed time recorded.
  p->inFlight = false;
  if (JexStunMessageGetMethod(message) != JEX_STUN_METHOD_BINDING) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Received response not a binding response");
  } else if (JexStunMessageGetClass(message) != JEX_STUNMESSAGECLASS_SuccessResponse) {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Received response not a success response");
  } else {
    bool seen = false;
    for (const JexStunAttribute* a = message->attributes.begin; a != message->attributes.end; ++a) {
      if (a->type != JEX_STUN_ATTRIBUTE_MAPPED_ADDRESS &&
          a->type != JEX_STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS)
        continue;
      if (seen)
        JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(),
                      "Received response had multiple mapped addresses");
      char text[80] = "";
      JexSocketAddressToString(&a->address, text, sizeof(text));
      // With several mapped addresses the last one wins.
      JexStringAssignCStr(&p->mappedAddress, text);
      p->responseReceived = true;
      seen = true;
    }
  }
  p->roundTripTime = JexTimeGetCurrentMonotonicTime() - p->startTime;
  // Under the lock, so that of two probes answering together just one finds done still false. The
  // flag is set even without a first-response callback, because the timer callback reads it too.
  if (p->responseReceived && !t->done) {
    t->done = true;
    report = t->firstResponse != nullptr;
  }
  ZelkaLatencyTestFirstResponseFunc callback = t->firstResponse;
  void* userData = t->userData;
  if (report) {
    // Strong handles keep probe and test alive during the callback, which runs after the lock is
    // released.
    JexSharedVoidPtrConstructFromWeakPtr(&self, &p->self);
    JexSharedVoidPtrConstructFromWeakPtr(&test, &t->self);
  }
  JexCriticalSectionLeave(&t->lock);
  // The two handles are constructed only when there is something to report, so this return has to
  // come before their destruction.
  if (!report) return;
  if (JexSharedVoidPtrGet(&self) != nullptr && JexSharedVoidPtrGet(&test) != nullptr)
    callback(&test, &self, userData);
  JexSharedVoidPtrDestruct(&self);
  JexSharedVoidPtrDestruct(&test);
}

// Records the time until the failure but leaves responseReceived false, so readers must check that
// flag before trusting the time. It does not touch done: other probes may still answer.
void ProbeRequestFailed_(JexStunEndpoint*, int32_t, void* transactionUserData) {
  ZelkaLatencyTestData* p = static_cast<ZelkaLatencyTestData*>(transactionUserData);
  if (p == nullptr) return;
  JexCriticalSectionEnter(&p->test->lock);
  p->inFlight = false;
  p->roundTripTime = JexTimeGetCurrentMonotonicTime() - p->startTime;
  JexCriticalSectionLeave(&p->test->lock);
}

// --- runs ----------------------------------------------------------------------------

// Under the lock: takes the probes out of the test (to be released
// outside it, since releasing one waits for its callbacks).
JexSharedVoidPtr* TakeProbes_(ZelkaLatencyTest* t, JexSizeT* count, JexSizeT* capacity) {
  JexSharedVoidPtr* probes = t->probes;
  *count = t->probeCount;
  *capacity = t->probeCapacity;
  t->probes = nullptr;
  t->probeCount = 0;
  t->probeCapacity = 0;
  return probes;
}

// The count says how many handles to destruct, the capacity how large the block is. With 8 targets
// planned and 6 opened, 6 handles go and a block of 8 is freed.
void ReleaseProbes_(JexAllocator* allocator, JexSharedVoidPtr* probes, JexSizeT count,
                    JexSizeT capacity) {
  if (probes == nullptr) return;
  for (JexSizeT i = 0; i < count; ++i) JexSharedVoidPtrDestruct(&probes[i]);
  JexAllocatorDeallocate(allocator, probes, capacity * sizeof(JexSharedVoidPtr));
}

// Outside the lock, after requestActive was cleared under it.
void EndHttp_(ZelkaLatencyTest* t) {
  if (t->connection != nullptr) JexHttpClientCloseConnection(&t->http, t->connection);
  t->connection = nullptr;
  JexHttpClientDestruct(&t->http);
  JexHttpResponseDestruct(&t->response);
  JexHttpRequestDestruct(&t->request);
}

// Ends a run when the wait is over: settles the requests still waiting, then passes all probes to
// the completion callback. The probes stay in the test, so results can be read until the next run
// or stop.
void ZelkaLatencyTestTimerCallback(JexTimer*, void* data) {
  ZelkaLatencyTest* t = static_cast<ZelkaLatencyTest*>(data);
  JexSharedVoidPtr test;
  JexSharedVoidPtrConstructFromWeakPtr(&test, &t->self);
  if (JexSharedVoidPtrGet(&test) == nullptr) return;
  JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Latency test callback results");
  JexCriticalSectionEnter(&t->lock);
  for (JexSizeT i = 0; i < t->probeCount; ++i) {
    ZelkaLatencyTestData* p = ProbeOf_(&t->probes[i]);
    if (p->responseReceived)
      JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Success from: %s result: %s time: %lldms",
                    p->address.text, p->mappedAddress.text,
                    (long long)(p->roundTripTime / 1000000));
    else
      JEX_LOG_DEBUG(ZelkaClientLibraryLogCategory_(), "Failed from: %s ", p->address.text);
    if (p->inFlight) {
      // the request waited the whole run
      JexStunEndpointStopAllRequests(&p->endpoint);
      p->inFlight = false;
      p->roundTripTime = JexTimeGetCurrentMonotonicTime() - p->startTime;
    }
  }
  // Taken before done is set: true tells the callback that no probe succeeded during the run.
  // Setting done also keeps a late answer from being reported as the first response.
  const bool noEarlier = !t->done;
  t->done = true;
  ZelkaLatencyTestCompleteFunc complete = t->complete;
  void* userData = t->userData;
  // the callback gets copies, so that a stop inside it leaves them valid
  JexSizeT count = t->probeCount;
  const JexSizeT copyCapacity = count;
  auto* copies = count != 0 ? static_cast<JexSharedVoidPtr*>(JexAllocatorAllocate(
                                  t->allocator, count * sizeof(JexSharedVoidPtr)))
                            : nullptr;
  // If the copies could not be allocated, the run still completes, with no probes passed on.
  if (copies == nullptr) count = 0;
  for (JexSizeT i = 0; i < count; ++i) JexSharedVoidPtrConstructCopy(&copies[i], &t->probes[i]);
  JexCriticalSectionLeave(&t->lock);
  // Called without the lock, so the callback may read the results or stop the test, both of which
  // take it.
  if (complete != nullptr) complete(&test, copies, count, noEarlier, userData);
  JexTimerStop(&t->timer);
  ReleaseProbes_(t->allocator, copies, count, copyCapacity);
  JexSharedVoidPtrDestruct(&test);
}

// Receives the document, builds the probes without the lock and then installs and starts them
// under it. Progress calls are ignored, and a second answer in the same run is dropped through
// answered.
void ZelkaLatencyTestProcessHttpResponse(JexHttpClient*, JexHttpRequest*, JexHttpResponse* response,
                                         JexHttpConnectionHandle connection, void* userData) {
  if (connection != nullptr && JexHttpClientIsProgressCall(connection)) return;
  ZelkaLatencyTest* t = static_cast<ZelkaLatencyTest*>(userData);
  JexSharedVoidPtr test;
  JexSharedVoidPtrConstructFromWeakPtr(&test, &t->self);
  if (JexSharedVoidPtrGet(&test) == nullptr) return;
  JexCriticalSectionEnter(&t->lock);
  // Remembered for the comparison below, because a stop or a new run can come in while the probes
  // are being opened.
  const uint64_t run = t->run;
  const bool active = t->requestActive && !t->answered;
  t->answered = true;
  JexCriticalSectionLeave(&t->lock);
  if (!active) {
    JexSharedVoidPtrDestruct(&test);
    return;
  }
  ZelkaLatencyTestPlanEntry* plan = nullptr;
  JexSizeT planned = 0;
  bool parsed = false;
  const bool content = response != nullptr && response->status == 200 && response->body.length != 0;
  if (active && content) {
    const char* bytes = (const char*)response->body.data;
    const JexSizeT length = response->body.length;
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "%.*s", (int)length, bytes);
    parsed = ZelkaLatencyTestPlanDocument(bytes, length, &plan, &planned, t->allocator);
    if (!parsed) {
      // logged without the document: it was logged above
      JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Unable to parse response %s",
                      "(see above)");
    }
  }
  JexSharedVoidPtr* made = planned != 0 ? static_cast<JexSharedVoidPtr*>(JexAllocatorAllocate(
                                              t->allocator, planned * sizeof(JexSharedVoidPtr)))
                                        : nullptr;
  JexSizeT madeCount = 0;
  // madeCount moves on only after a success, so a target that fails has its slot reused by the
  // next one and the array has no gaps.
  for (JexSizeT i = 0; made != nullptr && i < planned; ++i)
    if (ZelkaLatencyTestDataImplConstructAfterSharedPtr(&made[madeCount], t, &plan[i])) ++madeCount;
  ZelkaLatencyTestPlanFree(plan, planned, t->allocator);
  JexSharedVoidPtr* stale = nullptr;
  JexSizeT staleCount = 0, staleCapacity = 0;
  JexCriticalSectionEnter(&t->lock);
  // If the run has changed meanwhile, the new probes are not installed: made keeps them and they
  // are released further down.
  if (active && t->run == run) {
    stale = TakeProbes_(t, &staleCount, &staleCapacity);
    t->probes = made;
    t->probeCount = madeCount;
    t->probeCapacity = planned;
    // Ownership has passed to the test; without this the release below would destroy the probes
    // just installed.
    made = nullptr;
    // Requests go out under the lock, so answers are not handled before all probes are started and
    // the timer is set.
    for (JexSizeT k = 0; k < t->probeCount; ++k)
      ZelkaLatencyTestDataStart(ProbeOf_(&t->probes[ZelkaLatencyTestStartOrder(t->probeCount, k)]));
    // a document that is not 200 with content, or does not parse, ends the
    // run at once with no probes
    JexTimerStart(&t->timer, content && parsed && t->wait > 0 ? t->wait : 1);
  }
  JexCriticalSectionLeave(&t->lock);
  // Releases the probes of an outdated run, or nothing at all when they were installed. It comes
  // after the lock because closing a probe waits for callbacks that need the lock.
  ReleaseProbes_(t->allocator, made, madeCount, planned);
  ReleaseProbes_(t->allocator, stale, staleCount, staleCapacity);
  JexSharedVoidPtrDestruct(&test);
}

// Deleter of the test's handle, also used when that handle could not be made. The timer goes first
// so that it cannot fire into a half-destroyed test, and the lock goes only after HTTP client and
// probes, whose callbacks use it.
void TestDelete_(void* object, JexAllocator* allocator) {
  ZelkaLatencyTest* t = static_cast<ZelkaLatencyTest*>(object);
  JexTimerDestruct(&t->timer);
  JexCriticalSectionEnter(&t->lock);
  ++t->run;
  JexSizeT count = 0, capacity = 0;
  JexSharedVoidPtr* probes = TakeProbes_(t, &count, &capacity);
  const bool active = t->requestActive;
  t->requestActive = false;
  JexCriticalSectionLeave(&t->lock);
  if (active) EndHttp_(t);
  ReleaseProbes_(allocator, probes, count, capacity);
  JexCriticalSectionDestruct(&t->lock);
  JexSharedVoidPtrDestruct(&t->transport);
  JexWeakVoidPtrDestruct(&t->self);
  JexAllocatorDeallocate(allocator, t, sizeof(ZelkaLatencyTest));
}

}  // namespace

// --- the document ------------------------------------------------------------------

bool ZelkaLatencyTestPlanDocument(const char* text, JexSizeT length,
                                  ZelkaLatencyTestPlanEntry** plan, JexSizeT* count,
                                  JexAllocator* allocator) {
  *plan = nullptr;
  *count = 0;
  if (text == nullptr) return false;
  // the content ends at its length, whatever follows it
  JexString copy;
  // The parser takes a zero-terminated text and the HTTP body is given by length, hence the
  // terminated copy.
  if (JexStringConstructCStrLen(&copy, text, length, allocator) == nullptr) return false;
  JexJson document;
  // Text that parses but is not an object, such as a bare array, counts as unparsed. An object
  // without "pools" is accepted and gives an empty plan.
  const bool parsed = JexJsonConstruct(&document, copy.text, allocator) != nullptr &&
                      JexJsonIsObject(&document);
  JexStringDestruct(&copy);
  if (!parsed) {
    JexJsonDestruct(&document);
    return false;
  }
  PlanBuilder b = {allocator, nullptr, 0, 0};
  JexJson* pools = Member_(&document, "pools");
  const JexSizeT n = Size_(pools);
  for (JexSizeT i = 0; i < n; ++i) PlanPool_(&b, JexJsonArrayGetElement(pools, i));
  JexJsonDestruct(&document);
  *plan = b.entries;
  *count = b.count;
  // the capacity is what the free needs: entries past count stay unmade
  if (b.entries != nullptr && b.capacity != b.count) {
    // The plan is moved to a block of exactly count entries, because ZelkaLatencyTestPlanFree
    // computes the size from the count. For example, 12 entries in a block of 16 move to a block
    // of 12.
    auto* exact = static_cast<ZelkaLatencyTestPlanEntry*>(
        JexAllocatorAllocate(allocator, b.count * sizeof(ZelkaLatencyTestPlanEntry)));
    if (exact != nullptr) memcpy(exact, b.entries, b.count * sizeof(ZelkaLatencyTestPlanEntry));
    if (exact == nullptr) {
      // The entries cannot be handed over, so their strings are released here and the caller gets
      // an empty plan.
      for (JexSizeT i = 0; i < b.count; ++i) {
        JexStringDestruct(&b.entries[i].name);
        JexStringDestruct(&b.entries[i].host);
      }
      *count = 0;
    }
    JexAllocatorDeallocate(allocator, b.entries, b.capacity * sizeof(ZelkaLatencyTestPlanEntry));
    *plan = exact;
  }
  return true;
}

// The count must be the one ZelkaLatencyTestPlanDocument returned, as it also gives the size of
// the block. A null plan is accepted, which covers an empty or failed parse.
void ZelkaLatencyTestPlanFree(ZelkaLatencyTestPlanEntry* plan, JexSizeT count,
                              JexAllocator* allocator) {
  if (plan == nullptr) return;
  for (JexSizeT i = 0; i < count; ++i) {
    JexStringDestruct(&plan[i].name);
    JexStringDestruct(&plan[i].host);
  }
  JexAllocatorDeallocate(allocator, plan, count * sizeof(ZelkaLatencyTestPlanEntry));
}

// Maps the k-th start to a probe index by reading a four-wide table column by column, so
// neighbours in the plan, often the same target, do not start back to back. With n = 6 the order
// is 0, 4, 1, 5, 2, 3: index 3 passes column 0 (2 probes), leaving 1, and lands in column 1 at 1 +
// 4 * 1 = 5.
JexSizeT ZelkaLatencyTestStartOrder(JexSizeT n, JexSizeT index) {
  // column c of a four-wide table holds ceil((n - c) / 4) probes
  JexSizeT column = 0;
  for (; column < 4; ++column) {
    // The comparison guards the unsigned subtraction: with n = 2 and column 3 it would wrap round
    // to a huge number.
    const JexSizeT inColumn = n > column ? (n - column + 3) / 4 : 0;
    if (index < inColumn) return column + 4 * index;
    index -= inColumn;
  }
  return n;  // index out of range
}

// --- the object ----------------------------------------------------------------------

JexSharedVoidPtr* ZelkaLatencyTestConstruct(JexSharedVoidPtr* handle, JexSharedVoidPtr* transport,
                                            JexAllocator* allocator) {
  if (handle == nullptr) return nullptr;
  JexSharedVoidPtrConstructDefault(handle);
  if (allocator == nullptr) allocator = JexAllocatorGetDefault();
  // A test cannot exist without a transport, which supplies its timer manager and sockets. The
  // handle has been made empty by now, so the caller may destruct it after a failure.
  if (ZelkaTransportGet(transport) == nullptr) return nullptr;
  auto* t =
      static_cast<ZelkaLatencyTest*>(JexAllocatorAllocate(allocator, sizeof(ZelkaLatencyTest)));
  if (t == nullptr) return nullptr;
  // Zeroing gives an idle test: no probes, no active request and run 0. TestDelete_ relies on this
  // when construction fails late.
  memset(t, 0, sizeof(*t));
  t->allocator = allocator;
  t->wait = INT64_MAX;
  if (JexCriticalSectionConstruct(&t->lock) == nullptr) {
    JexAllocatorDeallocate(allocator, t, sizeof(ZelkaLatencyTest));
    return nullptr;
  }
  if (JexTimerConstruct(&t->timer, &ZelkaLatencyTestTimerCallback, t,
                        ZelkaTransportGetTimerManager(transport)) == nullptr) {
    JexCriticalSectionDestruct(&t->lock);
    JexAllocatorDeallocate(allocator, t, sizeof(ZelkaLatencyTest));
    return nullptr;
  }
  JexSharedVoidPtrConstructCopy(&t->transport, transport);
  // Has to precede the creation of the handle, because TestDelete_ destructs this reference if
  // that creation fails.
  JexWeakVoidPtrConstructDefault(&t->self);
  if (JexSharedVoidPtrConstruct(handle, t, allocator, &TestDelete_) == nullptr) {
    TestDelete_(t, allocator);
    JexSharedVoidPtrConstructDefault(handle);
    return nullptr;
  }
  JexWeakVoidPtrDestruct(&t->self);
  JexWeakVoidPtrConstructFromShared(&t->self, handle);
  return handle;
}

// The pointer is read when a callback is about to be made, so a change during a run applies to the
// callbacks still to come.
void ZelkaLatencyTestSetUserData(JexSharedVoidPtr* test, void* userData) {
  ZelkaLatencyTest* t = TestOf_(test);
  if (t == nullptr) return;
  JexCriticalSectionEnter(&t->lock);
  t->userData = userData;
  JexCriticalSectionLeave(&t->lock);
}

// Ends the current run without a completion callback and drops its probes, so
// ZelkaLatencyTestGetResults finds nothing afterwards. On an idle test it has nothing to release.
void ZelkaLatencyTestStop(JexSharedVoidPtr* test) {
  ZelkaLatencyTest* t = TestOf_(test);
  if (t == nullptr) return;
  JexTimerStop(&t->timer);
  JexCriticalSectionEnter(&t->lock);
  // Makes a document still being processed fail its run comparison, so its probes are not
  // installed after the stop.
  ++t->run;
  t->done = true;
  const bool active = t->requestActive;
  t->requestActive = false;
  JexSizeT count = 0, capacity = 0;
  JexSharedVoidPtr* probes = TakeProbes_(t, &count, &capacity);
  JexCriticalSectionLeave(&t->lock);
  // the client's destruct waits for an answer being processed, which
  // takes the lock
  if (active) EndHttp_(t);
  ReleaseProbes_(t->allocator, probes, count, capacity);
}

// Starts a run and returns once the request is sent; true does not mean that the document arrived.
// The results come through the callbacks.
bool ZelkaLatencyTestGetConfigAndRun(JexSharedVoidPtr* test, const char* url, int64_t waitNs,
                                     const ZelkaTransportTlsInfo* tls,
                                     ZelkaLatencyTestFirstResponseFunc firstResponse,
                                     ZelkaLatencyTestCompleteFunc complete) {
  ZelkaLatencyTest* t = TestOf_(test);
  if (t == nullptr || url == nullptr) return false;
  JexUri uri;
  // Parsed before the stop, so a malformed URL leaves a run in progress untouched. An unsupported
  // scheme is found only after it, when the earlier run is already gone.
  if (JexUriConstructStr(&uri, url, t->allocator) == nullptr) return false;
  ZelkaLatencyTestStop(test);
  JexCriticalSectionEnter(&t->lock);
  t->firstResponse = firstResponse;
  t->complete = complete;
  t->done = false;
  t->answered = false;
  t->wait = waitNs;
  JexCriticalSectionLeave(&t->lock);
  JexTransportPlugIn** lower = nullptr;
  uint32_t port = 0;
  const bool secure = JexStrCaseCmp(uri.scheme.text, "https") == 0;
  if (secure) {
    lower = (JexTransportPlugIn**)ZelkaTransportGetTlsTransport(&t->transport);
    // HTTPS goes to this fixed port whatever port the URI names.
    port = ZELKA_LATENCYTEST_PORT;
  } else if (JexStrCaseCmp(uri.scheme.text, "http") == 0) {
    lower = ZelkaTransportGetTcpTransport(&t->transport);
    port = uri.port != 0 ? uri.port : 80;  // an explicit port in the URI wins
    tls = nullptr;
  } else {
    JEX_LOG_WARNING(ZelkaClientLibraryLogCategory_(), "Invalid Scheme %s", uri.scheme.text);
    JexUriDestruct(&uri);
    return false;
  }
  JexTransportAddress local;
  bool ok = ZelkaTransportBuildLocalTransportAddress(&t->transport, &local, lower, tls, 1) !=
            nullptr;
  // Held until the request is sent: an answer arriving early waits in its callback until the HTTP
  // members and requestActive are all set.
  JexCriticalSectionEnter(&t->lock);
  bool httpMade = false, requestMade = false, responseMade = false;
  if (ok) {
    httpMade = JexHttpClientConstruct(&t->http, lower, &local, &ZelkaLatencyTestProcessHttpResponse,
                                      1, t, t->allocator) != nullptr;
    JexTransportAddressDestruct(&local);
    ok = httpMade;
  }
  if (ok)
    ok = requestMade = JexHttpRequestConstruct(&t->request, url, "GET", t->allocator) != nullptr;
  if (ok) ok = responseMade = JexHttpResponseConstruct(&t->response, t->allocator) != nullptr;
  if (ok) {
    // Cleared so that the cleanup does not close a connection left over from before.
    t->connection = nullptr;
    ok = JexHttpClientCreateConnection(&t->http, &uri.host, port, &t->connection);
  }
  if (ok) {
    // set before sending: the answer may come before the send returns
    t->requestActive = true;
    ok = JexHttpClientSendRequest(&t->http, t->connection, &t->request, &t->response);
    if (!ok) t->requestActive = false;
  }
  JexCriticalSectionLeave(&t->lock);
  if (!ok) {
    // Undoes just the parts that were made, as the three flags tell. It runs after the lock is
    // released, because destructing the client waits for callbacks that take it.
    if (t->connection != nullptr) JexHttpClientCloseConnection(&t->http, t->connection);
    t->connection = nullptr;
    if (httpMade) JexHttpClientDestruct(&t->http);
    if (responseMade) JexHttpResponseDestruct(&t->response);
    if (requestMade) JexHttpRequestDestruct(&t->request);
  }
  JexUriDestruct(&uri);
  return ok;
}

// Appends one record per probe without clearing the vector first. It can be called during a run,
// when some probes have no answer yet; the return value is the number of probes the test holds.
JexSizeT ZelkaLatencyTestGetResults(JexSharedVoidPtr* test,
                                    JexVector<ZelkaLatencyTestDataStats>* results) {
  ZelkaLatencyTest* t = TestOf_(test);
  if (t == nullptr || results == nullptr) return 0;
  JexCriticalSectionEnter(&t->lock);
  const JexSizeT count = t->probeCount;
  for (JexSizeT i = 0; i < count; ++i) {
    const ZelkaLatencyTestData* p = ProbeOf_(&t->probes[i]);
    ZelkaLatencyTestDataStats record;
    if (ZelkaLatencyTestDataStatsConstructDefault(&record, t->allocator) == nullptr) continue;
    JexStringAssign(&record.name, &p->name);
    JexStringAssign(&record.address, &p->address);
    record.latitude = p->latitude;
    record.longitude = p->longitude;
    // Whole milliseconds, rounded down: 23900000 ns gives 23. The figure means a latency only
    // where responseReceived is true.
    record.latencyMs = (uint32_t)(p->roundTripTime / 1000000);
    record.responseReceived = p->responseReceived;
    StatsVector::PushBack(results, &record);  // a record that cannot be added is skipped
    // The vector holds its own copy made through StatsOps, so the local record is released on
    // every pass.
    ZelkaLatencyTestDataStatsDestruct(&record);
  }
  JexCriticalSectionLeave(&t->lock);
  return count;
}

// Nanoseconds. A null or empty handle reads as a probe that was never measured.
int64_t ZelkaLatencyTestDataGetRoundTripTime(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->roundTripTime : kNotMeasured;
}
double ZelkaLatencyTestDataGetLatitude(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->latitude : 0.0;
}
double ZelkaLatencyTestDataGetLongitude(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->longitude : 0.0;
}
bool ZelkaLatencyTestDataGetResponseReceived(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr && p->responseReceived;
}
// The text belongs to the probe and is valid only while a handle keeps the probe alive.
const char* ZelkaLatencyTestDataGetName(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->name.text : "";
}
const char* ZelkaLatencyTestDataGetAddress(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->address.text : "";
}
// Empty until a success response with a mapped address has arrived.
const char* ZelkaLatencyTestDataGetMappedAddress(const JexSharedVoidPtr* probe) {
  const ZelkaLatencyTestData* p = ProbeOf_(probe);
  return p != nullptr ? p->mappedAddress.text : "";
}
