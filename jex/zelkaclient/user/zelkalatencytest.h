// ZelkaLatencyTest: measures how quickly the media routers ("reflectors") of
// each pool answer, so that a login can pick the nearest pool. The pool
// document is fetched over HTTP or HTTPS, every pool's reflectors get STUN
// binding requests on UDP port 443, and after a fixed wait the round-trip
// times, reflexive addresses and pool coordinates are reported.
#ifndef JEX_ZELKACLIENT_USER_ZELKALATENCYTEST_H
#define JEX_ZELKACLIENT_USER_ZELKALATENCYTEST_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"
#include "jex/zelkaclient/core/zelkatransport.h"

// The port every reflector is probed on.
#define ZELKA_LATENCYTEST_PORT 443

// Called once per run, for the first probe that got a reflexive address.
// Both handles are borrowed.
typedef void (*ZelkaLatencyTestFirstResponseFunc)(JexSharedVoidPtr* test, JexSharedVoidPtr* probe,
                                                  void* userData);
// Called when the wait has passed (at once for an answer that is not 200
// with content, or a document that does not parse): the run's probes, and
// true when no probe had been reported as a first response.
typedef void (*ZelkaLatencyTestCompleteFunc)(JexSharedVoidPtr* test, const JexSharedVoidPtr* probes,
                                             JexSizeT count, bool noEarlierResponse,
                                             void* userData);

// One probe as the document plans it: reflector name, the address text
// probed (host or IP; IPv6 in brackets) and the pool's coordinates.
struct ZelkaLatencyTestPlanEntry {
  JexString name;
  JexString host;
  double latitude;
  double longitude;
};

// The handle's object is freed with its last reference; a run still going
// is stopped first. Null when the transport handle is empty or memory runs
// out.
JexSharedVoidPtr* ZelkaLatencyTestConstruct(JexSharedVoidPtr* handle, JexSharedVoidPtr* transport,
                                            JexAllocator* allocator);
void ZelkaLatencyTestSetUserData(JexSharedVoidPtr* test, void* userData);
// Fetches the document at url ("http" or "https"; https always on port 443)
// and probes its reflectors; true when the request was sent. waitNs: from
// sending the probes to the completion. tls may be null for "http".
bool ZelkaLatencyTestGetConfigAndRun(JexSharedVoidPtr* test, const char* url, int64_t waitNs,
                                     const ZelkaTransportTlsInfo* tls,
                                     ZelkaLatencyTestFirstResponseFunc firstResponse,
                                     ZelkaLatencyTestCompleteFunc complete);
// Ends a run (no callback follows) and drops its probes. Not from inside
// the test's own callbacks.
void ZelkaLatencyTestStop(JexSharedVoidPtr* test);
// Appends one record per probe of the last run; returns the probe count.
JexSizeT ZelkaLatencyTestGetResults(JexSharedVoidPtr* test,
                                    JexVector<ZelkaLatencyTestDataStats>* results);

// Probe accessors (for the callbacks).
int64_t ZelkaLatencyTestDataGetRoundTripTime(const JexSharedVoidPtr* probe);
double ZelkaLatencyTestDataGetLatitude(const JexSharedVoidPtr* probe);
double ZelkaLatencyTestDataGetLongitude(const JexSharedVoidPtr* probe);
bool ZelkaLatencyTestDataGetResponseReceived(const JexSharedVoidPtr* probe);
const char* ZelkaLatencyTestDataGetName(const JexSharedVoidPtr* probe);
const char* ZelkaLatencyTestDataGetAddress(const JexSharedVoidPtr* probe);
const char* ZelkaLatencyTestDataGetMappedAddress(const JexSharedVoidPtr* probe);

// The probes a document asks for, in document order: per pool, two
// reflectors from a random start (one reflector: itself twice), each probed
// twice on its IPv4 address (or its name without one), then twice on its
// IPv6 address when it has one. Reads at most length bytes. False when the
// text is not a JSON document; *plan (count in *count) is then null.
bool ZelkaLatencyTestPlanDocument(const char* text, JexSizeT length,
                                  ZelkaLatencyTestPlanEntry** plan, JexSizeT* count,
                                  JexAllocator* allocator);
void ZelkaLatencyTestPlanFree(ZelkaLatencyTestPlanEntry* plan, JexSizeT count,
                              JexAllocator* allocator);
// The probe started at position index of n: 0, 4, 8, ..., then 1, 5, ...,
// then 2, 6, ..., then 3, 7, ... .
JexSizeT ZelkaLatencyTestStartOrder(JexSizeT n, JexSizeT index);

#endif
