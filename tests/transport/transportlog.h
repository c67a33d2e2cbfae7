// Test helper: a log capture for the transport layer's categories, which it
// registers with their descriptions so that the filter may name them before
// the layer starts.
//
//   JexTestTransportLog log("all@JexTransport");
//   JexTestTransportLog interfaces("debug@JexNetworkInterface", "JexNetworkInterface");
#ifndef TESTS_TRANSPORT_TRANSPORTLOG_H
#define TESTS_TRANSPORT_TRANSPORTLOG_H

#include <string.h>

#include "common/logcapture.h"
#include "jex/transport/jextransport.h"

class JexTestTransportLog : public JexTestLogCapture {
 public:
  explicit JexTestTransportLog(const char* filter, const char* category = "JexTransport")
      : JexTestLogCapture(Options_(filter, category)) {}

 private:
  static JexTestLogCaptureOptions Options_(const char* filter, const char* category) {
    JexTestLogCaptureOptions options;
    options.filter = filter;
    options.category = category;
    options.description = strcmp(category, "JexNetworkInterface") == 0
                              ? "Local network addresses and interfaces"
                              : "Networking and transport of data";
    options.groups = "Transport";
    return options;
  }
};

#endif
