// The operating-system layer: the JexOs module table that starts the
// framework's seventeen operating-system modules, and the operating
// system's name and version.
#ifndef JEX_OS_JEXOS_H
#define JEX_OS_JEXOS_H

#include "jex/os/jextypes.h"

struct JexString;

// Counted: the first start runs the table in order (undoing the started
// entries in reverse when one fails), the last stop runs it in reverse.
bool JexOsInitialize(void);
void JexOsUninitialize(void);

// Assigns the operating system's name ("Linux"). Returns out, or null when
// the string cannot be assigned.
JexString* JexOsGetName(JexString* out);
// Assigns the operating system's version: on this platform the kernel
// release (for example "6.1.0-18-amd64"); "Unknown" when it cannot be read.
JexString* JexOsGetVersion(JexString* out);
// The leading numbers of the version; 0 when it cannot be read.
uint32_t JexOsGetMajorVersion(void);
uint32_t JexOsGetMinorVersion(void);
uint32_t JexOsGetBuildNumber(void);

// The marketing name of a Windows version: 6.1 "7", 6.2 "8", 6.3 "8.1",
// 10.x "10" below build 22000 and "11" from it on, anything else "".
const char* JexOsGetWindowsMarketingVersion(uint32_t major, uint32_t minor, uint32_t build);

// Module entries of the JexOs table that belong to this layer.
// JexOsTime: the system timer resolution; nothing to do on this platform.
bool JexOsTimeInitialize(void);
void JexOsTimeUninitialize(void);
// JexAsync: starts the log and registers the "JexAsync" category; counted.
bool JexAsyncInitialize(void);
void JexAsyncUninitialize(void);
// "JexAsync", or the invalid category while the module is stopped.
uintptr_t JexAsyncGetLogCategory(void);

#endif
