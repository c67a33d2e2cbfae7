// Feeds arbitrary bytes, cut into reads where the input says, to the proxy
// answer scanner and parser: the same headers must be found whole and in
// pieces, and parsing never reads past a header.
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "jex/transport/webproxy/jexcswebproxyprotocol.h"
#include "jex/os/jexallocator.h"

namespace webproxy_fuzz {

namespace {

std::vector<std::string> Scan(const uint8_t* data, size_t size, size_t step) {
  std::vector<std::string> headers;
  JexCsWebProxyResponseScanner scanner;
  if (JexCsWebProxyResponseScannerConstruct(&scanner, JexAllocatorGetDefault()) == nullptr)
    return headers;
  for (size_t at = 0; at < size;) {
    size_t n = size - at < step ? size - at : step;
    JexSizeT consumed = 0;
    JexString header;
    uint32_t status = 0;
    int r = JexCsWebProxyTransportRecvConnectResponse(&scanner, data + at, n, &consumed, &header,
                                                      &status);
    if (r < 0) break;
    if (r == 1) {
      // An exact copy, so that the parser's reads past the end are caught.
      std::vector<char> exact(JexStringGetCStr(&header),
                              JexStringGetCStr(&header) + JexStringGetLength(&header));
      JexCsWebProxyResponse response;
      if (JexCsWebProxyTransportParseConnectResponse(exact.data(), exact.size(), 7, &response,
                                                     JexAllocatorGetDefault()) == 0) {
        JexCsWebProxyResponseDestruct(&response);
      }
      headers.emplace_back(exact.begin(), exact.end());
      JexStringDestruct(&header);
      at += consumed;
      continue;
    }
    at += n;
  }
  JexCsWebProxyResponseScannerDestruct(&scanner);
  return headers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = 1 + data[0] % 16;
  std::vector<std::string> whole = Scan(data + 1, size - 1, size);
  std::vector<std::string> pieces = Scan(data + 1, size - 1, step);
  if (whole != pieces) __builtin_trap();
  return 0;
}

}  // namespace webproxy_fuzz
