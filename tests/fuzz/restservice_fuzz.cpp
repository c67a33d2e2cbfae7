// Feeds arbitrary text as a login answer and as a token-refresh answer.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/networkservice/jexrestservice.h"
#include "jex/os/jexmemory.h"

namespace restservice_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  // The copy adds the terminating NUL that the input lacks. The readers get only a pointer, so an
  // embedded NUL hides whatever follows it.
  const std::string text((const char*)data, size);
  JexRestServiceMessage* login = JexRestServiceMessageCreate(0, allocator);
  // The number given at creation goes with the payload member used: 0 with login here, 1 with
  // refresh below.
  if (login != nullptr && JexRestServiceLoginWithExtDataMessageConstruct(
                              &login->payload.login, "W", nullptr, nullptr, true, true, true, true,
                              true, true, allocator) != nullptr) {
    // The result is ignored because rejecting the text is as valid as accepting it.
    JexRestServiceMessageFromJson(login, text.c_str());
    // The payload is destructed only where its construction succeeded, and before the message that
    // holds it is freed.
    JexRestServiceLoginWithExtDataMessageDestruct(&login->payload.login);
  }
  JexRestServiceMessageFree(login);
  JexRestServiceMessage* refresh = JexRestServiceMessageCreate(1, allocator);
  if (refresh != nullptr &&
      JexRestServiceRefreshTokenMessageConstruct(&refresh->payload.refresh, allocator) != nullptr) {
    JexRestServiceMessageFromJson(refresh, text.c_str());
    JexRestServiceRefreshTokenMessageDestruct(&refresh->payload.refresh);
  }
  JexRestServiceMessageFree(refresh);
  return 0;
}

}  // namespace restservice_fuzz
