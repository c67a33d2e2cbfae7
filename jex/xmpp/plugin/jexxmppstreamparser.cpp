#include "jex/xmpp/plugin/jexxmppstreamparser.h"

#include <string.h>

#include "jex/os/jexallocator.h"
#include "jex/xmpp/plugin/jexxmpproot_gen.h"

namespace {

// The elements reported, with the namespace their descriptors name.
struct Reported_ {
  const char* name;
  const char* ns;
};
const Reported_ kReported[] = {
    {"features", "http://etherx.jabber.org/streams"},
    {"error", "http://etherx.jabber.org/streams"},
    {"starttls", "urn:ietf:params:xml:ns:xmpp-tls"},
    {"proceed", "urn:ietf:params:xml:ns:xmpp-tls"},
    {"failure", "urn:ietf:params:xml:ns:xmpp-tls"},
    {"mechanisms", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"abort", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"auth", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"challenge", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"response", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"success", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"failure", "urn:ietf:params:xml:ns:xmpp-sasl"},
    {"handshake", "jabber:component:accept"},
    {"message", "jabber:client"},
    {"presence", "jabber:client"},
    {"iq", "jabber:client"},
    {"open", "urn:ietf:params:xml:ns:xmpp-framing"},
    {"close", "urn:ietf:params:xml:ns:xmpp-framing"},
};

// The start tag every stream is read inside of.
const char kPrime[] = "<root xmlns=\"" JEX_XMPP_ROOT_NAMESPACE "\">";

void OnElement_(JexXsdParser* parser, const char* name, const char* ns, const char*, void* value,
                bool* store, void* userData) {
  (void)parser;
  JexXmppStreamParser* p = (JexXmppStreamParser*)userData;
  const JexSharedPtr* h = (const JexSharedPtr*)value;
  if (h != nullptr && h->object != nullptr) p->onElement(p->userData, name, ns, h);
  *store = false;  // reported, not kept
}

// A source over [cursor, end) that pauses at its end instead of ending the
// document: the stream goes on with the next Feed.
int Pause_(JexXmlCharSource*, char*) { return 1; }

// Not every step of the parser can report a refused allocation; a stream
// that lost one may have lost an element, so it fails as a whole.
bool FeedBytes_(JexXmppStreamParser* p, const char* bytes, JexSizeT length) {
  JexXmlCharSource source = {&Pause_, bytes, bytes + length};
  JexSizeT failures = JexAllocatorGetFailureCount();
  bool ok = JexXsdParserParseSource(&p->parser, &source) &&
            p->parser.state != JEX_XSDPARSER_STATE_FAILED;
  if (ok && JexAllocatorGetFailureCount() != failures) {
    p->parser.state = JEX_XSDPARSER_STATE_FAILED;
    ok = false;
  }
  return ok;
}

}  // namespace

JexXmppStreamParser* JexXmppStreamParserConstruct(JexXmppStreamParser* p,
                                                  JexXmppStreamElementFunc onElement,
                                                  void* userData, JexAllocator* allocator) {
  if (p == nullptr || onElement == nullptr || allocator == nullptr) return nullptr;
  p->onElement = onElement;
  p->userData = userData;
  if (JexXsdParserConstruct(&p->parser, JexXmppRootGetDescriptor(), 0, allocator) == nullptr)
    return nullptr;
  JexXsdParserSetNonStrict(&p->parser, 1);
  JexXsdParserSetUserData(&p->parser, p);
  for (const Reported_& r : kReported) {
    if (!JexXsdParserRegisterElementHandler(&p->parser, r.name, r.ns, &OnElement_)) goto on_error;
  }
  if (!FeedBytes_(p, kPrime, sizeof kPrime - 1)) goto on_error;
  return p;
on_error:
  JexXsdParserDestruct(&p->parser);
  return nullptr;
}

void JexXmppStreamParserDestruct(JexXmppStreamParser* p) {
  if (p != nullptr) JexXsdParserDestruct(&p->parser);
}

bool JexXmppStreamParserFeed(JexXmppStreamParser* p, const char* bytes, JexSizeT length) {
  if (p == nullptr || (bytes == nullptr && length > 0)) return false;
  if (p->parser.state == JEX_XSDPARSER_STATE_FAILED) return false;
  return FeedBytes_(p, bytes, length);
}
