#include "jex/xmpp/plugin/jexxmppstreamparser.h"

#include <string.h>

#include "jex/os/jexallocator.h"
#include "jex/os/jexlog.h"
#include "jex/xmpp/plugin/jexxmpp.h"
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
    {"enabled", "urn:xmpp:sm:3"},
    {"resumed", "urn:xmpp:sm:3"},
    {"failed", "urn:xmpp:sm:3"},
    {"r", "urn:xmpp:sm:3"},
    {"a", "urn:xmpp:sm:3"},
};

// The start tag every stream is read inside of.
const char kPrime[] = "<root xmlns=\"" JEX_XMPP_ROOT_NAMESPACE "\">";

void OnParsedElement_(JexXsdParser* parser, const char* name, const char* ns, const char*,
                      void* value, bool* store, void* userData) {
  (void)parser;
  JexXmppStreamParser* p = (JexXmppStreamParser*)userData;
  const JexSharedPtr* h = (const JexSharedPtr*)value;
  // The element is complete: what its reader or its owner adds to it later
  // comes from the allocator, not from its blocks.
  JexBlockScopeEnd(&p->blocks);
  if (h != nullptr && h->object != nullptr && !p->restartPending)
    p->onElement(p->userData, name, ns, h);
  *store = false;  // reported, not kept
}

// A stanza skipped by the schema-driven parser's recovery.
void OnParserDropped_(JexXsdParser*, const char* name, const JexXsdPendingElement* element,
                      void* userData) {
  JexXmppStreamParser* p = (JexXmppStreamParser*)userData;
  if (p->onDropped == nullptr || p->restartPending) return;
  JexXmppStreamDropped d;
  struct {
    const char* name;
    JexString* field;
  } const fields[] = {{"id", &d.id}, {"type", &d.type}, {"from", &d.from}, {"to", &d.to}};
  for (const auto& f : fields) {
    JexStringWrapCStrLen(f.field, "", 0, nullptr);
    JexXsdPendingElementGetAttribute(element, f.name, f.field);
  }
  p->onDropped(p->userData, name, &d);
}

// ---------------------------------------------------------------------------
// The stanza size limit. The reader's tokenizer handlers count before they
// hand each event to the schema-driven parser's own: an element is a stanza
// when it stands directly in the primed root (framed streams) or in a TCP
// stream's "stream" element, and its bytes count from its start tag on.
// Text is delivered at least every JEX_XMLPARSER_TEXT_CHUNK bytes and
// attribute values are bounded, so an element over the limit is stopped
// within a few KiB of it; what holds no event (comments, white space in a
// tag) is caught at the end of the Feed.

JexXmppStreamParser* StreamReader_(JexXmlParser* tokenizer) {
  return (JexXmppStreamParser*)((JexXsdParser*)JexXmlParserGetUserData(tokenizer))->userData;
}

void Fail_(JexXmppStreamParser* p, const char* condition) {
  if (p->error == nullptr) p->error = condition;
}

// False, with the stream failed, once the open stanza is over the limit.
bool WithinLimit_(JexXmppStreamParser* p) {
  const JexXmlParser* t = &p->parser.tokenizer;
  if (p->stanzaDepth == 0 || t->position - p->stanzaStart <= p->maxStanzaSize) return true;
  if (p->error == nullptr)
    JEX_LOG_ERROR(JexXmppGetLogCategory(),
                  "An element of the stream is longer than %lu bytes: the stream ends",
                  (unsigned long)p->maxStanzaSize);
  Fail_(p, "policy-violation");
  return false;
}

bool IsStream_(const JexString* name) {
  const char* colon = (const char*)memchr(name->text, ':', name->length);
  const char* local = colon != nullptr ? colon + 1 : name->text;
  return name->length - (JexSizeT)(local - name->text) == 6 && memcmp(local, "stream", 6) == 0;
}

// The local name of a qualified name.
JexSizeT LocalStart_(const JexString* name) {
  const char* colon = (const char*)memchr(name->text, ':', name->length);
  return colon != nullptr ? (JexSizeT)(colon + 1 - name->text) : 0;
}

bool StartElement_(JexXmlParser* t, const JexString* name) {
  JexXmppStreamParser* p = StreamReader_(t);
  if (p->restartPending) return true;
  if (p->stanzaDepth == 0) {
    if (t->depth == 2 && IsStream_(name)) {
      p->streamOpen = true;
      if (p->onHeader != nullptr) {
        p->headerPending = true;
        JexString* fields[] = {&p->header.id, &p->header.from, &p->header.to, &p->header.version,
                               &p->header.ns};
        for (JexString* f : fields) JexStringClear(f);
      }
    } else if (t->depth == 2 || (t->depth == 3 && p->streamOpen)) {
      // The handler runs once the name and the byte after it are read.
      p->stanzaDepth = t->depth;
      JexBlockScopeBegin(&p->blocks);
      JexSizeT tag = name->length + 2;
      p->stanzaStart = t->position > tag ? t->position - tag : 0;
    }
  }
  return WithinLimit_(p) && p->startElement(t, name);
}

bool EndOfStartElement_(JexXmlParser* t, const JexString* name) {
  JexXmppStreamParser* p = StreamReader_(t);
  if (p->restartPending) return true;
  bool ok = p->endOfStartElement == nullptr || p->endOfStartElement(t, name);
  if (ok && p->headerPending) {
    p->headerPending = false;
    p->onHeader(p->userData, &p->header);
  }
  return ok;
}

bool EndElement_(JexXmlParser* t, const JexString* name) {
  JexXmppStreamParser* p = StreamReader_(t);
  if (p->restartPending) return true;
  JexSizeT depth = t->depth;  // the ending element's
  if (!WithinLimit_(p)) return false;
  bool ok = p->endElement(t, name);
  if (depth == p->stanzaDepth) {
    p->stanzaDepth = 0;
    JexBlockScopeEnd(&p->blocks);
  } else if (p->stanzaDepth == 0 && depth == 2 && p->streamOpen) {
    p->streamOpen = false;
    if (p->onHeader != nullptr && !p->restartPending) p->onHeader(p->userData, nullptr);
  }
  return ok;
}

bool Attribute_(JexXmlParser* t, const JexString* name, const JexString* value) {
  JexXmppStreamParser* p = StreamReader_(t);
  if (p->restartPending) return true;
  if (p->headerPending) {
    const JexSizeT local = LocalStart_(name);
    const char* n = name->text + local;
    JexString* field = nullptr;
    if (strcmp(name->text, "xmlns") == 0) field = &p->header.ns;
    else if (local == 0 && strcmp(n, "id") == 0) field = &p->header.id;
    else if (local == 0 && strcmp(n, "from") == 0) field = &p->header.from;
    else if (local == 0 && strcmp(n, "to") == 0) field = &p->header.to;
    else if (local == 0 && strcmp(n, "version") == 0) field = &p->header.version;
    if (field != nullptr && JexStringAssign(field, value) == nullptr) Fail_(p, "resource-constraint");
  }
  return WithinLimit_(p) && p->attribute(t, name, value);
}

bool CharData_(JexXmlParser* t, const JexString* text) {
  JexXmppStreamParser* p = StreamReader_(t);
  if (p->restartPending) return true;
  return WithinLimit_(p) && p->charData(t, text);
}

// A source over [cursor, end) that pauses at its end instead of ending the
// document: the stream goes on with the next Feed.
int Pause_(JexXmlCharSource*, char*) { return 1; }

// Not every step of the parser can report a refused allocation; a stream
// that lost one may have lost an element, so it fails as a whole.
bool FeedBytes_(JexXmppStreamParser* p, const char* bytes, JexSizeT length) {
  JexXmlCharSource source = {&Pause_, bytes, bytes + length};
  JexSizeT failures = JexAllocatorGetFailureCount();
  const bool activated = !p->blocks.active;
  if (activated) JexBlockScopeActivate(&p->blocks);
  bool ok = JexXsdParserParseSource(&p->parser, &source) &&
            p->parser.state != JEX_XSDPARSER_STATE_FAILED;
  if (activated) JexBlockScopeDeactivate(&p->blocks);
  if (p->restartPending) return true;  // what followed is not read
  if (!ok && p->error == nullptr) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "The stream is not XML: %s",
                  JexXmlParserGetErrorText(&p->parser.tokenizer));
    Fail_(p, "not-well-formed");
  }
  if (ok && !WithinLimit_(p)) ok = false;
  if (ok && JexAllocatorGetFailureCount() != failures) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Out of memory reading the stream");
    Fail_(p, "resource-constraint");
    ok = false;
  }
  if (!ok) p->parser.state = JEX_XSDPARSER_STATE_FAILED;
  return ok;
}

}  // namespace

namespace {

// Builds the schema-driven parser and primes it with the root element.
bool BuildParser_(JexXmppStreamParser* p) {
  p->stanzaStart = 0;
  p->stanzaDepth = 0;
  p->streamOpen = false;
  p->headerPending = false;
  p->restartPending = false;
  if (JexXsdParserConstruct(&p->parser, JexXmppRootGetDescriptor(), 0, p->allocator) == nullptr)
    return false;
  JexXsdParserSetNonStrict(&p->parser, 1);
  JexXsdParserSetValueAllocator(&p->parser, JexBlockAllocatorGet());
  JexXsdParserSetUserData(&p->parser, p);
  JexXsdParserSetDroppedHandler(&p->parser, &OnParserDropped_);
  {
    JexXmlParser* t = &p->parser.tokenizer;
    p->startElement = JexXmlParserSetStartElementHandler(t, &StartElement_);
    p->endOfStartElement = JexXmlParserSetEndOfStartElementHandler(t, &EndOfStartElement_);
    p->endElement = JexXmlParserSetEndElementHandler(t, &EndElement_);
    p->attribute = JexXmlParserSetAttributeHandler(t, &Attribute_);
    p->charData = JexXmlParserSetCharDataHandler(t, &CharData_);
  }
  for (const Reported_& r : kReported) {
    if (!JexXsdParserRegisterElementHandler(&p->parser, r.name, r.ns, &OnParsedElement_))
      goto on_error;
  }
  if (!FeedBytes_(p, kPrime, sizeof kPrime - 1)) goto on_error;
  return true;
on_error:
  JexXsdParserDestruct(&p->parser);
  return false;
}

void Rebuild_(JexXmppStreamParser* p) {
  p->unknownElementsBefore += JexXsdParserGetWildcardMatchCount(&p->parser);
  JexXsdParserDestruct(&p->parser);
  JexBlockScopeEnd(&p->blocks);
  if (!BuildParser_(p)) {
    JEX_LOG_ERROR(JexXmppGetLogCategory(), "Out of memory restarting the stream");
    Fail_(p, "resource-constraint");
    p->built = false;
  }
}

}  // namespace

JexXmppStreamParser* JexXmppStreamParserConstruct(JexXmppStreamParser* p,
                                                  JexXmppStreamElementFunc onElement,
                                                  void* userData, JexAllocator* allocator) {
  if (p == nullptr || onElement == nullptr || allocator == nullptr) return nullptr;
  p->onElement = onElement;
  p->userData = userData;
  p->onHeader = nullptr;
  p->onDropped = nullptr;
  p->allocator = allocator;
  p->built = true;
  p->feeding = false;
  p->maxStanzaSize = JEX_XMPPSTREAMPARSER_DEFAULT_MAX_STANZA_SIZE;
  p->error = nullptr;
  p->unknownElementsBefore = 0;
  JexBlockScopeConstruct(&p->blocks, allocator);
  JexString* fields[] = {&p->header.id, &p->header.from, &p->header.to, &p->header.version,
                         &p->header.ns};
  for (JexString* f : fields) JexStringConstructDefault(f, allocator);
  if (BuildParser_(p)) return p;
  for (JexString* f : fields) JexStringDestruct(f);
  JexBlockScopeDestruct(&p->blocks);
  return nullptr;
}

void JexXmppStreamParserDestruct(JexXmppStreamParser* p) {
  if (p == nullptr) return;
  if (p->built) JexXsdParserDestruct(&p->parser);
  JexBlockScopeDestruct(&p->blocks);
  JexString* fields[] = {&p->header.id, &p->header.from, &p->header.to, &p->header.version,
                         &p->header.ns};
  for (JexString* f : fields) JexStringDestruct(f);
}

void JexXmppStreamParserSetHeaderCallback(JexXmppStreamParser* p,
                                          JexXmppStreamHeaderFunc onHeader) {
  if (p != nullptr) p->onHeader = onHeader;
}

void JexXmppStreamParserSetDroppedCallback(JexXmppStreamParser* p,
                                           JexXmppStreamDroppedFunc onDropped) {
  if (p != nullptr) p->onDropped = onDropped;
}

void JexXmppStreamParserRestart(JexXmppStreamParser* p) {
  if (p == nullptr || !p->built || p->parser.state == JEX_XSDPARSER_STATE_FAILED) return;
  p->restartPending = true;
  if (!p->feeding) Rebuild_(p);
}

bool JexXmppStreamParserRestartsAfter(const char* name, const char* ns) {
  if (name == nullptr || ns == nullptr) return false;
  return (strcmp(name, "proceed") == 0 && strcmp(ns, "urn:ietf:params:xml:ns:xmpp-tls") == 0) ||
         (strcmp(name, "success") == 0 && strcmp(ns, "urn:ietf:params:xml:ns:xmpp-sasl") == 0);
}

void JexXmppStreamParserSetMaxStanzaSize(JexXmppStreamParser* p, JexSizeT bytes) {
  if (p != nullptr)
    p->maxStanzaSize = bytes != 0 ? bytes : JEX_XMPPSTREAMPARSER_DEFAULT_MAX_STANZA_SIZE;
}

uint64_t JexXmppStreamParserGetUnknownElementCount(const JexXmppStreamParser* p) {
  if (p == nullptr) return 0;
  return p->unknownElementsBefore + (p->built ? JexXsdParserGetWildcardMatchCount(&p->parser) : 0);
}

const char* JexXmppStreamParserGetError(const JexXmppStreamParser* p) {
  return p != nullptr ? p->error : nullptr;
}

bool JexXmppStreamParserFeed(JexXmppStreamParser* p, const char* bytes, JexSizeT length) {
  if (p == nullptr || (bytes == nullptr && length > 0)) return false;
  if (!p->built || p->parser.state == JEX_XSDPARSER_STATE_FAILED) return false;
  p->feeding = true;
  bool ok = FeedBytes_(p, bytes, length);
  p->feeding = false;
  if (p->restartPending) {
    Rebuild_(p);
    ok = p->built;
  }
  return ok;
}
