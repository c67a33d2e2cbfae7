/* A careless C99 application of the handles the library lends: it keeps the
 * source handle an Added callback lent it and uses it after the callback
 * returned, passes made-up values (even ones, as a pointer would be, and
 * odd ones) where handles belong, and releases the connector inside its
 * Added callback. A kept lent handle and a made-up value are refused as
 * no handle at all, each logged once however often it comes back, and
 * never read (AddressSanitizer); a copy made inside the callback keeps
 * working. */
#define _POSIX_C_SOURCE 200809L

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include "ZelkaClient.h"
#include "capi_check.h"

static pthread_mutex_t logLock = PTHREAD_MUTEX_INITIALIZER;
static int notLentLines, markerLines;

static void OnLog(const JexSharedVoidPtr* endpoint, const struct ZelkaLogRecord* record) {
  const char* message = ZelkaLogRecordGetmessageNative(record);
  (void)endpoint;
  pthread_mutex_lock(&logLock);
  if (strstr(message, "was lent for a callback that has returned") != NULL) ++notLentLines;
  if (strstr(message, "ZelkaConnectorGetUserDataNative: the connector is null") != NULL)
    ++markerLines;
  pthread_mutex_unlock(&logLock);
}

/* Two answers alike: the same text, or both null. */
static int SameText(const char* a, const char* b) {
  return a == b || (a != NULL && b != NULL && strcmp(a, b) == 0);
}

static const JexSharedVoidPtr* kept;  /* the lent handle, kept past its callback */
static JexSharedVoidPtr* copy;        /* a copy made inside the callback */
static JexSharedVoidPtr* releaseMe;   /* a connector released inside its callback */
static int added, nameInside;

static void OnVideoAdded(const JexSharedVoidPtr* connector, const JexSharedVoidPtr* source) {
  (void)connector;
  ++added;
  if (SameText(ZelkaVirtualVideoSourceGetNameNative(source), "Camera")) ++nameInside;
  if (kept == NULL) {
    kept = source;
    copy = ZelkaVirtualVideoSourceConstructCopyNative(source);
  }
  if (releaseMe != NULL) {
    ZelkaConnectorDestructNative(releaseMe); /* the application's only handle */
    releaseMe = NULL;
  }
}

int main(void) {
  static const uintptr_t kMadeUp[] = {0x1000, 0x2000, 0x7fff00001000u, 0x1001, 0x10};
  JexSharedVoidPtr* logger = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  JexSharedVoidPtr* connector;
  JexSharedVoidPtr* other;
  size_t i;
  int expected;
  CHECK(logger != NULL);
  if (logger == NULL) return 1;
  CHECK(ZelkaEndpointRegisterLogEventListenerNative(logger, OnLog, "error@ZelkaApi"));
  connector = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 5);
  CHECK(connector != NULL);
  if (connector == NULL) return 1;
  CHECK(ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(connector, OnVideoAdded, NULL,
                                                                    NULL, NULL));
  CHECK(ZelkaConnectorCreateVirtualVideoSourceNative(connector, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                     "cam", "Camera"));
  CHECK(added == 1 && nameInside == 1);
  CHECK(kept != NULL && copy != NULL);

  /* The lent handle after its callback: refused as no handle, logged once. */
  CHECK(SameText(ZelkaVirtualVideoSourceGetNameNative(kept),
                 ZelkaVirtualVideoSourceGetNameNative(NULL)));
  CHECK(ZelkaVirtualVideoSourceConstructCopyNative(kept) == NULL);
  ZelkaVirtualVideoSourceDestructNative((JexSharedVoidPtr*)kept);
  /* The copy made inside the callback keeps working. */
  CHECK(SameText(ZelkaVirtualVideoSourceGetNameNative(copy), "Camera"));

  /* Made-up values: refused as no handle, never read; each logged once in
   * a row. The odd ones decode to no slot of the handle table. */
  for (i = 0; i < sizeof kMadeUp / sizeof kMadeUp[0]; ++i) {
    JexSharedVoidPtr* forged = (JexSharedVoidPtr*)kMadeUp[i];
    CHECK(ZelkaConnectorGetStateNative(forged) == ZelkaConnectorGetStateNative(NULL));
    CHECK(ZelkaConnectorGetStateNative(forged) == ZelkaConnectorGetStateNative(NULL));
    CHECK(ZelkaConnectorConstructCopyNative(forged) == NULL);
    CHECK(!ZelkaConnectorDisableNative(forged));
    ZelkaConnectorDestructNative(forged);
    CHECK(SameText(ZelkaVirtualVideoSourceGetNameNative(forged),
                   ZelkaVirtualVideoSourceGetNameNative(NULL)));
  }
  CHECK(ZelkaConnectorGetStateNative(connector) == ZELKA_CONNECTORSTATE_Ready);

  /* A connector whose only handle the application releases inside its
   * Added callback. */
  other = ZelkaConnectorConstructNative(NULL, ZELKA_CONNECTORVIEWSTYLE_Default, 4, "", 6);
  CHECK(other != NULL);
  if (other != NULL) {
    CHECK(ZelkaConnectorRegisterVirtualVideoSourceEventListenerNative(other, OnVideoAdded, NULL,
                                                                      NULL, NULL));
    releaseMe = other;
    CHECK(ZelkaConnectorCreateVirtualVideoSourceNative(other, ZELKA_VIRTUALVIDEOSOURCETYPE_Camera,
                                                       "cam2", "Camera"));
    CHECK(releaseMe == NULL);
    CHECK(ZelkaConnectorGetUserDataNative(other) == 0); /* stale now */
  }

  CHECK(ZelkaConnectorGetUserDataNative(NULL) == 0); /* the marker */
  pthread_mutex_lock(&logLock);
  /* The kept handle once (three calls in a row), then each even made-up
   * value once (the odd one is the handle table's: "was never handed
   * out"). */
  expected = 1 + 4;
  CHECK(notLentLines == expected);
  CHECK(markerLines == 1);
  pthread_mutex_unlock(&logLock);

  ZelkaVirtualVideoSourceDestructNative(copy);
  ZelkaConnectorDestructNative(connector);
  CHECK(ZelkaEndpointUnregisterLogEventListenerNative(logger));
  ZelkaEndpointDestructNative(logger);
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("capi_lenthandles_test: all checks passed\n");
  return 0;
}
