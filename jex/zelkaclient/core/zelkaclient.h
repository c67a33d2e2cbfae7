// The library's start and stop: the counted start of the framework, the log
// sinks and the library modules, the process-wide values the start builds
// (categories, versions, the shared transport, the experimental options),
// and the per-thread apartment record of the starting thread.
//
// Lifecycle. ZelkaClientInitialize and ZelkaClientUninitialize are counted;
// the count is atomic and the first start and the last stop are serialised
// under one process-wide lock, so endpoints and connectors may start and
// stop the library from any thread. A failed start leaves the count as it
// was and every module it started undone. The last stop joins the
// library's threads; made on one of them (an executor job, a socket or timer
// callback) it hands the teardown to a clean-up thread and returns, and the
// next start waits until that thread has finished.
//
// Apartment. The start enters the multi-threaded apartment on the starting
// thread only when that thread has none, and remembers it; the last stop
// leaves it only when the start entered it and the stop runs on that same
// thread, so an application's own apartment is never left for it.
#ifndef JEX_ZELKACLIENT_CORE_ZELKACLIENT_H
#define JEX_ZELKACLIENT_CORE_ZELKACLIENT_H

#include "zelkaexport.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexinittable.h"

#define ZELKA_CLIENT_VERSION "26.1.3.2"
#define ZELKA_CLIENT_VERSION_SHORT "26.1.3"
// The number of entries of the main module table.
#define ZELKA_CLIENT_MODULE_COUNT 17

// True when the library runs on return. A null or empty name sends the
// file log to "ZelkaClient.log" in the temporary folder; later starts only
// count (their name is ignored).
bool ZelkaClientInitialize(const char* logFileName);
// Lowers the count; the last call stops everything. Without a start: nothing.
void ZelkaClientUninitialize(void);
// The same for the application's own calls (the exports), which are
// counted apart from the starts the library's objects hold, so that the
// process's exit can tell objects still ending from starts the application
// keeps.
bool ZelkaClientApplicationInitialize(const char* logFileName);
void ZelkaClientApplicationUninitialize(void);
// "26.1.3.2", "26.1.3" and the build tag; "" while the library is stopped.
const char* ZelkaClientGetVersion(void);
const char* ZelkaClientGetVersionWithoutBuildNumber(void);
const char* ZelkaClientGetBuildTag(void);

// The shared transport's handle (valid from the first start to the last
// stop); null while the library is stopped.
JexSharedVoidPtr* ZelkaClientGetSharedTransport(void);
// The start count.
int32_t ZelkaClientGetStartCount(void);
// Waits, at most the time given, until the destructions library threads
// finish have ended (ZelkaClientHoldExit_) and a last stop that a library
// thread handed to a clean-up thread has finished (the start count reads 0
// as soon as that stop begins); true when neither runs.
bool ZelkaClientAwaitStop_(int64_t milliseconds);
// A destruction the application's release started and a library thread
// finishes (a job on a worker, a clean-up thread): counted from the hand-off
// to its end, so that the process's exit waits for it rather than tear the
// library's statics down under it.
void ZelkaClientHoldExit_(void);
void ZelkaClientReleaseExit_(void);
// Waits, at most the time given, until no such destruction runs; true then.
bool ZelkaClientAwaitReleases_(int64_t milliseconds);
// Waits, at most the time given, until no object holds a start any more
// (the count is down to the application's own starts); true then. For the
// exit of an application that let go of every handle while one of the
// library's threads still held one of those objects (a relay that
// delivered the callback in which, or during which, it was released).
bool ZelkaClientAwaitObjects_(int64_t milliseconds);
// The "ZelkaClient" and "Application" categories; invalid while stopped.
JexLogCategory ZelkaClientGetLogCategory(void);
JexLogCategory ZelkaClientGetApplicationLogCategory(void);
// The allocator captured by the start.
JexAllocator* ZelkaClientGetAllocator(void);
// The four device-detection flags.
uint8_t* ZelkaClientGetDeviceFlags(void);

// Modules of this file.
bool Win32ComInitialize(void);
void Win32ComUninitialize(void);
bool ZelkaClientDependentInitialize(void);
void ZelkaClientDependentUninitialize(void);

// Sets a process environment variable (replacing a value only when
// replace is set); false when it cannot be set.
bool ZelkaClientSetEnvironment_(const char* name, const char* value, bool replace);
// Whether the variable is set.
bool ZelkaClientHasEnvironment_(const char* name);

// The main module table (name and order).
const JexInitTableEntry* ZelkaClientGetModuleTable(JexSizeT* count);
// Tests: the next start fails at main-table entry index (before that entry
// starts); -1 turns it off.
void ZelkaClientSetFailingModule_(int32_t index);

#endif
