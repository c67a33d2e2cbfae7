// Feeds arbitrary bytes to the XMPP stream reader and hands every stream
// management element it reports to a stream management record, as a
// signed-in connection does: "enabled", "a" and "resumed" with their
// counters and stream id read under the record's bounds, stanzas counted.
// The first byte says how many stanzas were sent before (0 to 127) and
// whether <enable/> went out. Nothing may crash, overread, leak or hang,
// and the record must stay within its bounds whatever the peer claims.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexos.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xmpp/plugin/jexxmppstreammanagement.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"

namespace xmppstreammanagement_fuzz {

namespace {

template <typename Element, typename Attrs>
const Attrs* AttrsOf(const JexSharedPtr* element) {
  const Element* e = (const Element*)element->object;
  return e != nullptr ? (const Attrs*)e->attributes.object : nullptr;
}

void Check(const JexXmppStreamManagement* sm) {
  if (sm->count > JEX_XMPPSM_MAX_UNACKED || sm->bytes > JEX_XMPPSM_MAX_UNACKED_BYTES) abort();
  if (sm->resumable && (sm->id.length == 0 || sm->id.length > JEX_XMPPSM_MAX_ID_LENGTH)) abort();
}

void OnElement(void* user, const char* name, const char* ns, const JexSharedPtr* element) {
  JexXmppStreamManagement* sm = (JexXmppStreamManagement*)user;
  if (strcmp(ns, "urn:xmpp:sm:3") != 0) {
    JexXmppStreamManagementOnReceived(sm);
    return;
  }
  if (strcmp(name, "enabled") == 0) {
    JexXmppStreamManagementOnEnabled(sm,
                                     AttrsOf<JexXmppSmEnabledElement, JexXmppSmEnabledAttrs>(element));
  } else if (strcmp(name, "a") == 0) {
    const JexXmppSmAckAttrs* a = AttrsOf<JexXmppSmAckElement, JexXmppSmAckAttrs>(element);
    if (a != nullptr) JexXmppStreamManagementOnAck(sm, &a->h);
  } else if (strcmp(name, "resumed") == 0) {
    const JexXmppSmResumedAttrs* a = AttrsOf<JexXmppSmResumedElement, JexXmppSmResumedAttrs>(element);
    JexString* texts = nullptr;
    JexSizeT taken = 0;
    if (a != nullptr && JexXmppStreamManagementTakeUnacked(sm, &a->h, &texts, &taken)) {
      if (sm->count != 0) abort();
      for (JexSizeT i = 0; i < taken; ++i)
        if (texts[i].text[texts[i].length] != 0) abort();
    }
    JexXmppStreamManagementFreeTaken(sm, texts, taken);
  } else if (strcmp(name, "failed") == 0) {
    JexXmppStreamManagementOnEnableFailed(sm);
  }
  JexString resume;
  JexStringConstructDefault(&resume, JexAllocatorGetDefault());
  if (JexXmppStreamManagementCanResume(sm) &&
      !JexXmppStreamManagementAppendResume(sm, &resume))
    abort();
  JexStringDestruct(&resume);
  Check(sm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = JexOsInitialize() && JexXmlInitialize();
  if (!started || size == 0) return 0;
  JexXmppStreamManagement sm;
  if (JexXmppStreamManagementConstruct(&sm, JexAllocatorGetDefault()) == nullptr) return 0;
  if ((data[0] & 0x80) != 0) JexXmppStreamManagementEnableSent(&sm);
  for (int i = 0; i < (data[0] & 0x7f); ++i) JexXmppStreamManagementOnSent(&sm, "<m/>", 4);
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnElement, &sm, JexAllocatorGetDefault()) != nullptr) {
    JexXmppStreamParserSetMaxStanzaSize(&p, 4096);
    if (!JexXmppStreamParserFeed(&p, (const char*)data + 1, size - 1) &&
        JexXmppStreamParserGetError(&p) == nullptr)
      abort();
    JexXmppStreamParserDestruct(&p);
  }
  Check(&sm);
  JexXmppStreamManagementDestruct(&sm);
  return 0;
}

}  // namespace xmppstreammanagement_fuzz
