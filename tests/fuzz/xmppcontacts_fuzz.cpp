// libFuzzer target: arbitrary bytes read as an incoming XMPP stream, every
// stanza handed to the contact management as the connection hands them:
// presences of contacts, iq sets as roster pushes, and iq results and
// errors as the answers to vCard requests. The listener reads every record
// it is handed, so that a record used after it was freed shows under the
// sanitizers; every contact the management keeps or reports has a bare,
// non-empty JID. The connection never connects, so what the management
// would send is refused.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexrandom.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/transport/jexsockettimerloop.h"
#include "jex/transport/jextcptransport.h"
#include "jex/xmpp/plugin/jexxmppcontactmanagement.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppprotocol.h"
#include "jex/xmpp/plugin/jexxmppservice.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza_gen.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "xmppserviceworld.h"

namespace xmppcontacts_fuzz {

namespace {

using World = jexfuzz::XmppServiceWorld;

World* TheWorld() {
  static World* w = new World();
  return w;
}

// A contact's JID is bare and not empty.
void CheckJid(const JexString* jid) {
  if (jid == nullptr || jid->length == 0 || memchr(jid->text, '/', jid->length) != nullptr) abort();
}

volatile size_t g_sum;

void ReadContact(const JexContact* c) {
  CheckJid(&c->id);
  size_t sum = c->name.length + c->handle.length + c->nickname.length + c->photo.length;
  for (const JexContactProperty* p = c->emails.begin; p != c->emails.end; ++p)
    sum += p->value.length + JexVectorGetSize(&p->types);
  for (const JexContactProperty* p = c->telephones.begin; p != c->telephones.end; ++p)
    sum += p->value.length + JexVectorGetSize(&p->types);
  for (const JexString* g = c->groups.begin; g != c->groups.end; ++g) sum += g->length;
  const JexContactPresence p = JexContactGetCurrentPresence(c);
  sum += p.status.length + (size_t)p.state;
  g_sum = g_sum + sum;
}

void OnRoster(JexXmppContactListener*, JexXmppContactManagement*, const JexVector<JexContact>* v) {
  for (const JexContact* c = v->begin; c != v->end; ++c) ReadContact(c);
}
void OnChanged(JexXmppContactListener*, JexXmppContactManagement*, const JexContact* c) {
  ReadContact(c);
}
void OnRemoved(JexXmppContactListener*, JexXmppContactManagement*, const JexString* jid) {
  CheckJid(jid);
}
void OnFinished(JexXmppContactListener*, JexXmppContactManagement*, const JexContact* c, bool) {
  ReadContact(c);
}
const JexXmppContactListenerOps kOps = {.rosterReceived = &OnRoster,
                                        .contactChanged = &OnChanged,
                                        .contactRemoved = &OnRemoved,
                                        .addFinished = &OnFinished,
                                        .removeFinished = &OnFinished};

struct Run {
  JexXmppContactManagement m;
  JexXmppContactListener listener = {&kOps};
};

void OnElement(void* user, const char* name, const char*, const JexSharedPtr* h) {
  JexXmppContactManagement* m = &static_cast<Run*>(user)->m;
  if (strcmp(name, "presence") == 0) {
    JexXmppContactManagementProcessPresence(m, h);
    return;
  }
  if (strcmp(name, "iq") != 0) return;
  const JexXmppIqElement* e = (const JexXmppIqElement*)h->object;
  const JexXmppIqAttrs* at = e != nullptr ? (const JexXmppIqAttrs*)e->attributes.object : nullptr;
  if (at == nullptr) return;
  if (at->type == JEX_XMPPIQATTRSTYPE_Set) {
    JexXmppContactManagementProcessRosterPush(m, h);
  } else if (at->type == JEX_XMPPIQATTRSTYPE_Result || at->type == JEX_XMPPIQATTRSTYPE_Error) {
    JexXmppResponse response;
    JexXmppResponseConstruct(&response, h);
    JexContact c;
    const int32_t code = JexXmppContactManagementReadCardAnswer(m, &response, &c);
    if (code == JEX_XMPPCONTACTRESULT_OK) {
      ReadContact(&c);
      JexContactDestruct(&c);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = TheWorld();
  JexAllocator* a = JexMemoryGetAllocator();
  Run run;
  if (JexXmppContactManagementConstruct(&run.m, &w->service->connection, a) == nullptr) return 0;
  run.m.ops->setListener(&run.m, &run.listener);
  JexXmppStreamParser p;
  if (JexXmppStreamParserConstruct(&p, &OnElement, &run, a) != nullptr) {
    JexXmppStreamParserFeed(&p, (const char*)data, size);
    JexXmppStreamParserDestruct(&p);
  }
  // A look-up by a full JID reads the stored contact of its bare JID.
  JexString jid;
  JexStringConstructCStr(&jid, "bob@example.org/desk", a);
  JexContact found;
  if (run.m.ops->findContact(&run.m, &jid, &found) != nullptr) {
    ReadContact(&found);
    JexContactDestruct(&found);
  }
  JexStringDestruct(&jid);
  run.m.ops->setListener(&run.m, nullptr);
  JexXmppContactManagementDestruct(&run.m);
  return 0;
}

}  // namespace xmppcontacts_fuzz
