// The conference-server utility modules that the TLS transport stands on:
// JexCsUtils (log category and build label), JexCsOpenSsl (OpenSSL's
// process start) and JexCsWatchdog (a table of named watchdog slots).
// All three are counted: only the first start and the last stop do work.
#ifndef JEX_TRANSPORT_TLS_JEXCSUTILS_H
#define JEX_TRANSPORT_TLS_JEXCSUTILS_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/utils/jexstring.h"

#define JEX_CSWATCHDOG_SLOT_COUNT 50

// JexCsUtils: starts JexUtils, JexOs, JexTransport, JexCsOpenSsl and
// JexCsWatchdog; false (everything undone) when any of them or the build
// label fails.
bool JexCsUtilsInitialize(void);
void JexCsUtilsUninitialize(void);
JexLogCategory JexCsUtilsGetLogCategory(void);
// The build label ("" for builds without a release name); valid while the
// module is started.
const JexString* JexCsUtilsGetBuildLabel(void);
// The label inside a "$Name: <label> $" keyword text; empty for the text
// of unnamed builds. Null when the string cannot be made.
JexString* JexCsUtilsBuildLabelFromKeyword(JexString* label, const char* keyword,
                                           JexAllocator* allocator);

bool JexCsOpenSslInitialize(void);
void JexCsOpenSslUninitialize(void);
// "OpenSSL 3.x.y <date>" of the linked library.
const char* JexCsOpenSslGetVersionText(void);

bool JexCsWatchdogInitialize(void);
void JexCsWatchdogUninitialize(void);
// Test view of a slot's name (null outside the started module).
const JexString* JexCsWatchdogGetSlotName(JexSizeT index);

#endif
