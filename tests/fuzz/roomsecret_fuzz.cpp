// Feeds arbitrary texts from a room's configuration and entry challenge to
// a room secret: salt, derived and auxiliary key texts, salt and count, and
// the challenge answer. Nothing may crash, overread or leak, and a refused
// text must leave the derived key as it was.
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <stdlib.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/security/jexsecurity.h"
#include "jex/signaling/jexroomsecret.h"

namespace roomsecret_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexOsInitialize() && JexSecurityInitialize();
  if (!started || size == 0) return 0;
  JexAllocator* allocator = JexAllocatorGetDefault();
  JexRoomSecret secret;
  if (JexRoomSecretConstruct(&secret, allocator) == nullptr) return 0;
  JexRoomSecretSetDerivedKeyBytes(&secret, "0123456789abcdef0123456789abcdef", 32);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  uint8_t before[32];
  memcpy(before, secret.derivedKey, sizeof before);
  switch (data[0] % 5) {
    case 0:
      JexRoomSecretSetSaltText(&secret, text.c_str());
      break;
    case 1:
      if (!JexRoomSecretSetDerivedKeyText(&secret, text.c_str()) &&
          memcmp(before, secret.derivedKey, sizeof before) != 0)
        abort();
      break;
    case 2:
      JexRoomSecretSetAuxiliaryKeyText(&secret, text.c_str(), nullptr);
      break;
    case 3:
      // Small counts only: the derivation runs the count's iterations.
      JexRoomSecretSetSaltAndIterations(&secret, text.c_str(), size % 4);
      break;
    default: {
      JexString out;
      if (JexRoomSecretRespond(&secret, text.c_str(), &out)) JexStringDestruct(&out);
      break;
    }
  }
  JexRoomSecretDestruct(&secret);
  return 0;
}

}  // namespace roomsecret_fuzz
