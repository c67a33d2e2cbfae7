// Greetings between the service's own components: a hello (the role of
// the sending service and its properties) and the identify request that
// asks a companion for one.
//
// The properties are the application's text. They travel as the hello's
// child element only when the hello they make reads back as a well-formed
// stanza: anything else would let the text change the stanza around it, so
// the hello then goes without them (logged).
#include <string>

#include "jex/os/jexlog.h"
#include "jex/xml/jexxsd.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppcomponent_gen.h"
#include "jex/xmpp/plugin/jexxmppservice_impl.h"
#include "jex/xmpp/plugin/jexxmppstanza.h"
#include "jex/xmpp/plugin/jexxmppstreamparser.h"
#include "jex/xmpp/plugin/jexxmppupdatedisco_gen.h"

namespace {

const char* Role_(int32_t type) {
  switch (type) {
    case JEX_XMPPSERVICETYPE_Client: return "client";
    case JEX_XMPPSERVICETYPE_Muc: return "muc";
    case JEX_XMPPSERVICETYPE_Svcs: return "svcs";
    case JEX_XMPPSERVICETYPE_Admin: return "admin";
    default: return "other";
  }
}

// The hello element read back from its text; false when the text is not
// one well-formed iq whose payload is a hello.
bool ReadHello_(const std::string& properties, const char* role, JexAllocator* a,
                JexSharedPtr* out) {
  const std::string text = std::string("<iq xmlns='jabber:client' type='set' id='h'><hello xmlns='"
                                       JEX_XSD_NAMESPACE_BASE "/ns/JexXmppHello.xsd' type='") +
                           role + "'>" + properties + "</hello></iq>";
  struct Found {
    JexSharedPtr* out;
    int iqs = 0;
    bool hello = false;
  } found{out};
  auto collect = [](void* user, const char* name, const char*, const JexSharedPtr* h) {
    Found* f = static_cast<Found*>(user);
    if (std::string(name) != "iq" || ++f->iqs != 1) return;
    const JexXmppIqElement* e = h != nullptr ? (const JexXmppIqElement*)h->object : nullptr;
    for (const JexSharedPtr* p = e != nullptr ? e->items.begin : nullptr;
         e != nullptr && p != e->items.end && !f->hello; ++p) {
      const JexXmppIqPayloadRecord* r = (const JexXmppIqPayloadRecord*)p->object;
      if (r != nullptr && r->kind == JEX_XMPPIQPAYLOAD_HELLO)
        f->hello = JexSharedPtrConstructCopy(f->out, &r->hello) != nullptr;
    }
  };
  JexXmppStreamParser parser;
  if (JexXmppStreamParserConstruct(&parser, collect, &found, a) == nullptr) return false;
  const bool fed = JexXmppStreamParserFeed(&parser, text.data(), text.size());
  JexXmppStreamParserDestruct(&parser);
  if (found.hello && (!fed || found.iqs != 1)) {
    JexSharedPtrDestruct(out);
    found.hello = false;
  }
  return found.hello;
}

bool SendPayload_(JexXmppService* s, const char* jid, JexSharedPtr* payload) {
  const bool sent =
      JexXmppSignalingConnectionSendIqPayload(&s->connection, JEX_XMPPIQATTRSTYPE_Set, jid,
                                              payload, nullptr, nullptr) != nullptr;
  JexXmppIqPayloadDestruct(payload);
  return sent;
}

}  // namespace

extern "C" {

bool JexXmppServiceSendHello(JexXmppService* s, const char* jid) {
  if (jid == nullptr || jid[0] == '\0') return false;
  JexCriticalSectionEnter(&s->lock);
  const std::string properties(JexStringGetCStr(&s->properties));
  JexCriticalSectionLeave(&s->lock);
  const char* role = Role_(s->type);
  JexSharedPtr hello, payload;
  bool made = ReadHello_(properties, role, s->allocator, &hello);
  if (!made && !properties.empty()) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Hello to %s sent without the properties: they are no XML element", jid);
    made = ReadHello_("", role, s->allocator, &hello);
  }
  if (!made) return false;
  made = JexXmppIqPayloadConstructHello(&payload, &hello, s->allocator) != nullptr;
  JexSharedPtrDestruct(&hello);
  return made && SendPayload_(s, jid, &payload);
}

bool JexXmppServiceSendIdentify(JexXmppService* s, const char* jid) {
  if (jid == nullptr || jid[0] == '\0') return false;
  JexSharedPtr identify, payload;
  if (JexXmppHelloIdentifyConstructDefault(&identify, s->allocator) == nullptr) return false;
  const bool made = JexXmppIqPayloadConstructIdentify(&payload, &identify, s->allocator) != nullptr;
  JexXmppHelloIdentifyDestruct(&identify);
  if (!made) return false;
  // A get: the answer is the hello that follows, not the result.
  const bool sent =
      JexXmppSignalingConnectionSendIqPayload(&s->connection, JEX_XMPPIQATTRSTYPE_Get, jid,
                                              &payload, nullptr, nullptr) != nullptr;
  JexXmppIqPayloadDestruct(&payload);
  return sent;
}

bool JexXmppServiceSendUpdateDisco(JexXmppService* s, const char* jid) {
  if (jid == nullptr || jid[0] == '\0') return false;
  JexString told;
  if (JexStringConstructCStr(&told, jid, s->allocator) == nullptr) return false;
  // Once per discovery run: the peer's rediscovery of us would otherwise
  // answer with an UpdateDisco of its own, and two components would keep
  // each other's discovery running.
  bool fresh = true;
  JexCriticalSectionEnter(&s->lock);
  for (const JexString* it = s->updateTold.begin; fresh && it != s->updateTold.end; ++it)
    fresh = JexStringCompare(it, &told) != 0;
  if (fresh) fresh = JexVectorStringPushBack(&s->updateTold, &told);
  JexCriticalSectionLeave(&s->lock);
  JexStringDestruct(&told);
  if (!fresh) return false;
  JexSharedPtr update, payload;
  if (JexXmppUpdateDiscoUpdateDiscoConstructDefault(&update, s->allocator) == nullptr) return false;
  const bool made = JexXmppIqPayloadConstructUpdateDisco(&payload, &update, s->allocator) != nullptr;
  JexXmppUpdateDiscoUpdateDiscoDestruct(&update);
  return made && SendPayload_(s, jid, &payload);
}

}  // extern "C"
