// Feeds arbitrary server texts to the SASL client: challenges of each
// mechanism (as sent, and base64-encoded so that the decoded parsers see
// them) and final success texts. Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/os/jexos.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexbase64.h"
#include "jex/xmpp/plugin/jexxmppsaslclient.h"

namespace xmppsasl_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexOsInitialize() && JexRandomInitialize() && JexSignalingInitialize();
  if (!started || size == 0) return 0;
  JexAllocator* allocator = JexAllocatorGetDefault();
  const char* const mechanisms[] = {"SCRAM-SHA-1", "DIGEST-MD5", "X-FACEBOOK-PLATFORM", "PLAIN"};
  const char* offered = mechanisms[data[0] % 4];
  const JexLoginType type = offered[0] == 'X' ? JEX_LOGINTYPE_Facebook : JEX_LOGINTYPE_Password;
  JexLoginCredentials credentials;
  if (JexLoginCredentialsConstruct(&credentials, "user@example.org", "pw", type, "", allocator) ==
      nullptr) {
    return 0;
  }
  JexXmppSaslClient c;
  if (JexXmppSaslClientConstruct(&c, &credentials, "key", true, allocator) != nullptr) {
    JexString text, encoded;
    JexStringConstructDefault(&text, allocator);
    JexStringConstructDefault(&encoded, allocator);
    JexXmppSaslClientSetClientNonce(&c, "abc");
    if (JexXmppSaslClientChoose(&c, &offered, 1) && JexXmppSaslClientStart(&c, &text)) {
      const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
      JexBase64EncodeToString(raw.data(), raw.size(), &encoded, false);
      // Small iteration counts only: a count is worked through in full.
      bool small = true;
      for (size_t at = raw.find("i="); at != std::string::npos; at = raw.find("i=", at + 1)) {
        small = small && (at + 5 >= raw.size() || raw[at + 5] < '0' || raw[at + 5] > '9');
      }
      if (small) {
        JexXmppSaslClientRespond(&c, encoded.text, &text);
      }
      JexXmppSaslClientRespond(&c, raw.c_str(), &text);
      JexXmppSaslClientVerifySuccess(&c, encoded.text);
    }
    JexStringDestruct(&encoded);
    JexStringDestruct(&text);
    JexXmppSaslClientDestruct(&c);
  }
  JexLoginCredentialsDestruct(&credentials);
  return 0;
}

}  // namespace xmppsasl_fuzz
