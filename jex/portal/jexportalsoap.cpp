#include "jex/portal/jexportalsoap.h"

#include <string.h>

#include "jex/xml/jexxsdparser.h"

JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeConstruct(JexPortalSoapEnvelopeType* h,
                                                         const JexPortalSoapBodyType* body,
                                                         JexAllocator* allocator) {
  if (h == nullptr || body == nullptr || allocator == nullptr) return nullptr;
  return JexPortalSoapEnvelopeTypeConstruct(h, body, allocator);
}

JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeConstructDefault(JexPortalSoapEnvelopeType* h,
                                                                JexAllocator* allocator) {
  return JexPortalSoapEnvelopeTypeConstructDefault(h, allocator);
}

bool JexPortalSoapEnvelopeTypeElementEncode(const JexPortalSoapEnvelopeType* h, const char* name,
                                            const char* prefix, const char* ns,
                                            const char* nsContext, int option, JexString* output) {
  return JexPortalSoapEnvelopeTypeWrite(h, name, prefix, ns, nsContext, option, output);
}

bool JexPortalSoapEnvelopeEncodeRoot(const JexPortalSoapEnvelopeType* h, int option,
                                     JexString* output) {
  return JexPortalSoapEnvelopeTypeElementEncode(h, "Envelope", "", JEX_PORTALSOAP_NAMESPACE,
                                                JEX_PORTALSOAP_NAMESPACE, option, output);
}

JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeCreateFromXml(const JexString* text,
                                                             uint32_t options,
                                                             JexAllocator* allocator) {
  if (text == nullptr || text->text == nullptr || allocator == nullptr) return nullptr;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, JexPortalSoapGetRootElement(), options, allocator) == nullptr)
    return nullptr;
  auto* h = (JexPortalSoapEnvelopeType*)JexXsdParserParse(&parser, text->text,
                                                          strlen(text->text));
  JexXsdParserDestruct(&parser);
  return h;
}

void JexPortalSoapEnvelopeDelete(JexPortalSoapEnvelopeType* h) {
  if (h == nullptr) return;
  // The storage came from the allocator the envelope was built with.
  JexAllocator* allocator = h->allocator;
  JexSharedPtrDestruct(h);
  JexAllocatorDeallocate(allocator, h, sizeof(*h));
}

JexPortalSoapFaultType* JexPortalSoapFaultConstructDefault(JexPortalSoapFaultType* h,
                                                          JexAllocator* allocator) {
  return JexPortalSoapFaultTypeConstructDefault(h, allocator);
}

bool JexPortalSoapFaultTypeElementEncode(const JexPortalSoapFaultType* h, const char* name,
                                         const char* prefix, const char* ns, const char* nsContext,
                                         int option, JexString* output) {
  return JexPortalSoapFaultTypeWrite(h, name, prefix, ns, nsContext, option, output);
}
