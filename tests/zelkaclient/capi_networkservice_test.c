/* The network service's exports from a C99 program: its records, a
 * service built with the system's authorities, the results of refused
 * requests, and the handles of the service and of a network interface. */
#include <stdio.h>
#include <string.h>

#include "ZelkaClient.h"

static int failures;
/* #x prints the text of the failed expression, which includes the export's name, so a failure can
   be told apart without a message of its own. */
#define CHECK(x)                                             \
  do {                                                       \
    if (!(x)) {                                              \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #x); \
      ++failures;                                            \
    }                                                        \
  } while (0)

/* Does nothing, but gives the refused requests below a real callback, so that a missing callback
   cannot be the reason for their refusal. */
static void OnResponse(const JexSharedVoidPtr* service,
                       const ZelkaNetworkServiceResponseHeader* header, void* userData) {
  (void)service;
  (void)header;
  (void)userData;
}

int main(void) {
  ZelkaNetworkServiceCAInfo* info;
  ZelkaNetworkServiceRequestHeader* request;
  ZelkaNetworkServiceRequestHeader* copy;
  ZelkaNetworkServiceResponseHeader* response;
  JexSharedVoidPtr* service;
  JexSharedVoidPtr* second;
  /* Its address serves as the user data; the value 7 is not looked at. */
  int word = 7;

  /* Comes before the other exports and is paired with the uninitialize call after the last handle
     is released. */
  CHECK(ZelkaClientInitializeNative(NULL));
  info = ZelkaNetworkServiceCAInfoConstructDefaultNative();
  CHECK(strcmp(ZelkaNetworkServiceCAInfoGetcaFileContentNative(info), "") == 0);
  ZelkaNetworkServiceCAInfoSetcaFileContentNative(info, "default");
  service = ZelkaNetworkServiceConstructNative(info);
  /* The info is released before the service is used, so the service must not depend on it after
     its construction. */
  ZelkaNetworkServiceCAInfoDestructNative(info);
  CHECK(service != NULL);

  request = ZelkaNetworkServiceRequestHeaderConstructDefaultNative();
  CHECK(strcmp(ZelkaNetworkServiceRequestHeaderGetrequestMethodNative(request), "POST") == 0);
  ZelkaNetworkServiceRequestHeaderSetrequestNumberNative(request, "7");
  /* The number is set before the copy is made, so reading "7" from the copy shows that copying
     carries changed fields, not just defaults. */
  copy = ZelkaNetworkServiceRequestHeaderConstructCopyNative(request);
  CHECK(strcmp(ZelkaNetworkServiceRequestHeaderGetrequestNumberNative(copy), "7") == 0);
  /* no URL, no service, no header */
  CHECK(ZelkaNetworkServiceHttpRequestASyncNative(service, copy, OnResponse, NULL) ==
        ZELKA_NETWORKSERVICE_RESULT_MANDATORY_MISSING);
  CHECK(ZelkaNetworkServiceHttpRequestASyncNative(NULL, copy, OnResponse, NULL) ==
        ZELKA_NETWORKSERVICE_RESULT_INVALID_PARAMETERS);
  CHECK(ZelkaNetworkServiceHttpRequestASyncNative(service, NULL, OnResponse, NULL) ==
        ZELKA_NETWORKSERVICE_RESULT_INVALID_PARAMETERS);
  ZelkaNetworkServiceRequestHeaderDestructNative(copy);
  ZelkaNetworkServiceRequestHeaderDestructNative(request);

  response = ZelkaNetworkServiceResponseHeaderConstructDefaultNative();
  /* A response that nothing has filled in has error code 1 and HTTP status 0, so a merely zeroed
     record would fail here. */
  CHECK(ZelkaNetworkServiceResponseHeaderGeterrorCodeNative(response) == 1);
  CHECK(ZelkaNetworkServiceResponseHeaderGethttpStatusCodeNative(response) == 0);
  ZelkaNetworkServiceResponseHeaderDestructNative(response);

  ZelkaNetworkServiceSetUserDataNative(service, &word);
  second = ZelkaNetworkServiceConstructCopyNative(service);
  /* The user data was set through the first handle and is read through its copy, and must be the
     same pointer, not a copy of the word. */
  CHECK(ZelkaNetworkServiceGetUserDataNative(second) == &word);
  /* Each handle needs a release of its own; the second must still be valid to release after the
     first has gone. */
  ZelkaNetworkServiceDestructNative(service);
  ZelkaNetworkServiceDestructNative(second);

  CHECK(ZelkaNetworkInterfaceConstructCopyNative(NULL) == NULL);
  ZelkaNetworkInterfaceDestructNative(NULL);
  ZelkaClientUninitializeNative();
  if (failures == 0) printf("network service: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
