// Feeds arbitrary received text to the stream log's masking, in two pieces
// cut where the first byte says, the way the receive log holds what the
// first piece left unconsumed. Nothing may crash, overread or leak.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/xmpp/plugin/jexxmpplogredaction.h"

namespace xmpplogredaction_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
  JexXmppLogRedaction r;
  JexXmppLogRedactionReset(&r);
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  const JexSizeT consumed = JexXmppLogRedactionRead(&r, text.data(), cut, &out);
  if (consumed > cut) __builtin_trap();
  const std::string rest = text.substr(consumed);
  if (JexXmppLogRedactionRead(&r, rest.data(), rest.size(), &out) > rest.size()) __builtin_trap();
  JexStringDestruct(&out);
  return 0;
}

}  // namespace xmpplogredaction_fuzz
