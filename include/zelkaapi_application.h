/* The application object: keeps the hosting application's installation up
 * to date. Once started it asks the service portal which client version is
 * current, downloads the installer into a folder when the portal names a
 * version other than the running one, tells the application, and checks
 * again every 3 hours. It finds the portal's HTTP proxy by itself and takes
 * proxy credentials from the application. Included by ZelkaClient.h;
 * compiles as C99 and as C++.
 *
 * Threads: the object runs one worker thread, "Endpoint Check For Update".
 * Both callbacks are called on that thread, with a temporary handle of the
 * application as first argument (borrowed for the call); the texts are
 * read with the two ...CStr accessors below and are valid during the call
 * only. Releasing the last handle inside a callback is allowed.
 *
 * Installers are fetched over https only, the server's certificate checked
 * against the authority list given at start (PEM text; empty: the system's
 * authorities) and its host name checked. */
#ifndef ZELKA_ZELKAAPI_APPLICATION_H
#define ZELKA_ZELKAAPI_APPLICATION_H

#include "zelkaexport.h"

/* The installer of `version` was written to `downloadedFile`. */
typedef void (*ZelkaApplicationDownloadCompletedCallback)(const JexSharedVoidPtr* application,
                                                          const JexString* version,
                                                          const JexString* downloadedFile);
/* A check failed; reason 0 when the web proxy wants credentials that are
 * missing or were refused (set them with
 * ZelkaApplicationSetWebProxyCredentialsNative), otherwise the portal
 * request's result code. The next check follows 3 hours later. */
typedef void (*ZelkaApplicationUpdateFailedCallback)(const JexSharedVoidPtr* application,
                                                     uint32_t reason);

ZELKA_EXTERN_C_BEGIN

/* An application object for the endpoint; null for a null endpoint or
 * when it cannot be built. */
ZELKA_EXPORT JexSharedVoidPtr* ZelkaApplicationConstructNative(const JexSharedVoidPtr* endpoint);
ZELKA_EXPORT JexSharedVoidPtr* ZelkaApplicationConstructCopyNative(
    const JexSharedVoidPtr* application);
ZELKA_EXPORT void ZelkaApplicationDestructNative(JexSharedVoidPtr* application);
/* The application's own word, kept with the object; null until set. */
ZELKA_EXPORT void* ZelkaApplicationGetUserDataNative(const JexSharedVoidPtr* application);
ZELKA_EXPORT void ZelkaApplicationSetUserDataNative(JexSharedVoidPtr* application,
                                                    void* userData);
/* Stores both callbacks (either may be null); a later call replaces them.
 * True for an object, false for a null handle. */
ZELKA_EXPORT bool ZelkaApplicationRegisterUpdaterEventListenerNative(
    JexSharedVoidPtr* application, ZelkaApplicationDownloadCompletedCallback onDownloadCompleted,
    ZelkaApplicationUpdateFailedCallback onUpdateFailed);
/* Credentials for the web proxy (copied; null counts as empty); a check
 * that waits for them goes on. They are never logged. */
ZELKA_EXPORT void ZelkaApplicationSetWebProxyCredentialsNative(JexSharedVoidPtr* application,
                                                               const char* userName,
                                                               const char* password);
/* Starts the service: false, with nothing changed, when serverUrl is null
 * or empty. The other texts may be null (empty). certificateAuthorities is
 * PEM text. The installer is placed in downloadFolder under the last part
 * of its address. */
ZELKA_EXPORT bool ZelkaApplicationStartUpdateServiceNative(
    JexSharedVoidPtr* application, const char* currentVersion, const char* downloadFolder,
    const char* serverUrl, const char* certificateAuthorities, const char* proxyUserName,
    const char* proxyPassword);
/* Stops the checks; a download under way is abandoned. */
ZELKA_EXPORT void ZelkaApplicationStopUpdateServiceNative(JexSharedVoidPtr* application);

ZELKA_EXTERN_C_END

#endif
