/* A plain C99 application of the endpoint's logging: a line of its own, the
 * sinks' filters, the file sink's categories read synchronously and
 * through the asynchronous callback, the logger-category record's own
 * exports, the archive request, debug mode on and off and the label font,
 * everything released. Run under AddressSanitizer: any leak, double free
 * or overread fails it. */
#define _POSIX_C_SOURCE 200809L
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"
#include "capi_signal.h"

static int failures;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Written by a library thread, read here: the asynchronous list. */
static CapiSignal listed = CAPI_SIGNAL_INITIALIZER;
static int listFailed;
static volatile sig_atomic_t compressed;

static void OnList(const JexSharedVoidPtr* endpoint, ZelkaEndpointLoggerType type,
                   const ZELKA_VECTOR(ZelkaLoggerCategory) * categories, bool failed) {
  JexSizeT count = 0;
  const ZelkaLoggerCategory** array =
      ZelkaEndpointOnGetLoggerCategoryListCompleteGetcategoriesArrayNative(categories, &count);
  (void)endpoint;
  listFailed = failed || type != ZELKA_ENDPOINTLOGGERTYPE_FILE || count == 0 ||
               strlen(ZelkaLoggerCategoryGetnameNative(array[0])) == 0;
  ZelkaEndpointOnGetLoggerCategoryListCompleteFreecategoriesArrayNative(array, (int32_t)count);
  CapiSignalRaise(&listed, 1);
}

static void OnCompressed(const JexSharedVoidPtr* endpoint, const char* fileName, bool failed) {
  compressed = endpoint != NULL && strcmp(fileName, "logs.zip") == 0 && failed ? 1 : -1;
}

int main(void) {
  JexSharedVoidPtr* endpoint = ZelkaEndpointConstructNative(NULL, 0, 8, NULL);
  CHECK(endpoint != NULL);
  if (endpoint == NULL) return 1;

  ZelkaEndpointAppLogNative(endpoint, ZELKA_ENDPOINTAPPLOGLEVEL_WARNING, "from a C application");
  CHECK(ZelkaEndpointSetConsoleLoggerFilterNative(endpoint, "warning"));
  CHECK(ZelkaEndpointSetFileLoggerLevelAndCategoryNative(endpoint, "info", "Application", true));
  CHECK(!ZelkaEndpointSetDebugFilterNative(endpoint, "info")); /* no debug mode yet */
  CHECK(ZelkaEndpointCompressLogsNative(endpoint, "logs.zip", OnCompressed));
  CHECK(compressed == 1);

  /* The file sink's categories into a vector of the application's. */
  {
    ZELKA_VECTOR(ZelkaLoggerCategory)* vector =
        ZelkaEndpointVectorZelkaLoggerCategoryAllocateNative();
    JexSizeT count = 0;
    const ZelkaLoggerCategory** array;
    CHECK(vector != NULL);
    CHECK(ZelkaEndpointGetFileLoggerCategoryListNative(endpoint, vector));
    array = ZelkaEndpointGetFileLoggerCategoryListGetcategoriesArrayNative(vector, &count);
    CHECK(count > 0 && array != NULL);
    if (count > 0) {
      /* A copy of the library's element owns its texts. */
      ZelkaLoggerCategory* copy = ZelkaLoggerCategoryConstructCopyNative(array[0]);
      CHECK(strcmp(ZelkaLoggerCategoryGetnameNative(copy),
                   ZelkaLoggerCategoryGetnameNative(array[0])) == 0);
      ZelkaLoggerCategorySetcategoryDescrNative(copy, "renamed");
      CHECK(strcmp(ZelkaLoggerCategoryGetcategoryDescrNative(array[0]), "renamed") != 0);
      ZelkaLoggerCategoryDestructNative(copy);
    }
    ZelkaEndpointGetFileLoggerCategoryListFreecategoriesArrayNative(array, (int32_t)count);
    ZelkaEndpointVectorZelkaLoggerCategoryDeallocateNative(vector);
  }

  /* A record of the application's. */
  {
    const char* levels[] = {"FTL", "ERR"};
    JexSizeT count = 0;
    const char** texts;
    ZelkaLoggerCategory* record = ZelkaLoggerCategoryConstructDefaultNative();
    CHECK(record != NULL);
    ZelkaLoggerCategorySetnameNative(record, "Mine");
    ZelkaLoggerCategorySetnameNative(record, "Mine again");
    ZelkaLoggerCategorySetlevelsNative(record, levels, 2);
    texts = ZelkaLoggerCategoryGetlevelsArrayNative(ZelkaLoggerCategoryGetlevelsNative(record),
                                                    &count);
    CHECK(count == 2 && strcmp(texts[1], "ERR") == 0);
    ZelkaLoggerCategoryFreelevelsArrayNative(texts, (int32_t)count);
    CHECK(strcmp(ZelkaLoggerCategoryGetnameNative(record), "Mine again") == 0);
    ZelkaLoggerCategoryDestructNative(record);
  }

  CHECK(ZelkaEndpointGetFileLoggerCategoryListAsyncNative(endpoint, OnList));
  CHECK(CapiSignalWait(&listed, 30) == 1);
  CHECK(listFailed == 0);

  /* Debug mode on a free port, then off again. */
  CHECK(ZelkaEndpointEnableDebugNative(endpoint, 0, NULL));
  CHECK(ZelkaEndpointIsDebugEnabledNative(endpoint));
  CHECK(ZelkaEndpointSetDebugFilterNative(endpoint, "info"));
  {
    char url[96];
    CHECK(ZelkaEndpointGetDebugUrlNative(endpoint, url, sizeof url));
    CHECK(strncmp(url, "http://127.0.0.1:", 17) == 0 && strstr(url, "/logRecords?key=") != NULL);
  }
  ZelkaEndpointDisableDebugNative(endpoint);
  CHECK(!ZelkaEndpointIsDebugEnabledNative(endpoint));

  CHECK(ZelkaEndpointSetFontFileNameNative(endpoint, "/usr/share/fonts/truetype/labels.ttf"));
  CHECK(!ZelkaEndpointSetFontFileNameNative(endpoint, ""));
  CHECK(!ZelkaEndpointStartNextLogFileNative(NULL));

  ZelkaEndpointDestructNative(endpoint);
  if (failures != 0) fprintf(stderr, "%d checks failed\n", failures);
  return failures == 0 ? 0 : 1;
}
