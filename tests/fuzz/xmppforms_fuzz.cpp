// libFuzzer target: arbitrary bytes read as one of the stand-alone documents
// of the XMPP bindings (the first byte picks the root: data form, user
// search, result set, discovery info, advanced search, camera control,
// host-meta), written back, read again and written again: the two writes
// must be the same. Stanzas carrying these payloads are covered by the
// stanza target.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/xml/jexxsdparser.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppresultset_gen.h"

namespace xmppforms_fuzz {

namespace {

struct Kind {
  const JexXsdParticle* const* (*root)(void);
  bool (*write)(const JexSharedPtr* h, int flags, JexString* output);
};

const Kind kKinds[] = {
    {&JexXmppDataFormsGetRootElement, &JexXmppDataElementWrite},
    {&JexXmppSearchGetRootElement, &JexXmppSearchQueryWrite},
    {&JexXmppResultSetGetRootElement, &JexXmppResultSetManagementSetWrite},
    {&JexXmppDiscoGetRootElement, &JexXmppDiscoInfoQueryWrite},
    {&JexXmppAdvancedSearchGetRootElement, &JexXmppAdvancedSearchQueryWrite},
    {&JexXmppFeccGetRootElement, &JexXmppFeccMessageWrite},
    {&JexHostMetaGetRootElement, &JexHostMetaXrdTypeWrite},
};

// Parses text with the kind's root and writes it; false when it does not parse.
bool ReadWrite(const Kind& k, const char* text, size_t length, std::string* out, bool* written) {
  JexAllocator* a = JexMemoryGetAllocator();
  const JexXsdParticle* const* root = k.root();
  JexSharedPtr* value = (JexSharedPtr*)JexXsdParse(text, length, root, a);
  if (value == nullptr) return false;
  JexString s;
  JexStringConstructDefault(&s, a);
  *written = k.write(value, 0, &s);
  if (*written) out->assign(s.text, s.length);
  JexStringDestruct(&s);
  root[0]->destroy(value, a);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Kind& k = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  std::string first, second;
  bool written = false;
  if (!ReadWrite(k, (const char*)data + 1, size - 1, &first, &written) || !written) return 0;
  bool again = false;
  if (!ReadWrite(k, first.data(), first.size(), &second, &again)) abort();  // our output reads
  if (!again || second != first) abort();
  return 0;
}

}  // namespace xmppforms_fuzz
