/* The library's start, stop, versions and process-wide options. Included by
 * ZelkaClient.h; compiles as C99 and as C++.
 *
 * Start and stop are counted and may be called from any thread: the first
 * start brings the library up, the last stop takes it down and joins the
 * library's threads, so it must not be made from inside a callback of the
 * library. An endpoint holds a start of its own while it lives. */
#ifndef ZELKA_ZELKAAPI_CLIENT_H
#define ZELKA_ZELKAAPI_CLIENT_H

#include "zelkaexport.h"

ZELKA_EXTERN_C_BEGIN

/* True when the library runs on return. A null or empty name sends the file
 * log to "ZelkaClient.log" in the temporary folder; a later start only
 * counts and ignores its name. */
ZELKA_EXPORT bool ZelkaClientInitializeNative(const char* logFileName);
/* Lowers the count; the last call stops the library. Without a start it
 * does nothing. */
ZELKA_EXPORT void ZelkaClientUninitializeNative(void);
/* Stores process-wide options given as a JSON object text. Before the first
 * start only "enableMemoryTracker" is read (true whatever the text); after
 * it, false when a key has the wrong type or no known key is given. */
ZELKA_EXPORT bool ZelkaClientSetExperimentalOptionsNative(const char* options);
/* "26.1.3.2", "26.1.3" and the build tag while the library runs; "" while
 * it is stopped. The texts belong to the library. */
ZELKA_EXPORT const char* ZelkaClientGetVersionNative(void);
ZELKA_EXPORT const char* ZelkaClientGetVersionWithoutBuildNumberNative(void);
ZELKA_EXPORT const char* ZelkaClientGetBuildTagNative(void);

ZELKA_EXTERN_C_END

#endif
