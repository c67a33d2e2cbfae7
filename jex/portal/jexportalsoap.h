// The SOAP 1.1 envelope of the portal's web services: wrapping a Body into
// an envelope, writing it, and reading an answer into a new envelope.
//
// A request is built bottom-up: the operation's element value, a C0 holding
// it as one alternative of the Body (JexPortalSoapBodyTypeC0Construct<Alt>),
// a default Body whose child is set to that C0 (JexXsdChildHandleSetChild or
// the Body's setter), then the envelope. Every level is a copy-on-write
// handle: wrapping shares the values below, nothing is copied.
#ifndef JEX_PORTAL_JEXPORTALSOAP_H
#define JEX_PORTAL_JEXPORTALSOAP_H

#include "jex/portal/jexportalsoap_gen.h"
#include "jex/portal/jexportalsoapbody_gen.h"

// A new envelope sharing body, without Header; null on allocation failure
// (nothing kept, the Body's use count as it was).
JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeConstruct(JexPortalSoapEnvelopeType* h,
                                                         const JexPortalSoapBodyType* body,
                                                         JexAllocator* allocator);
// A default envelope: an empty Body, no Header; null on allocation failure.
JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeConstructDefault(JexPortalSoapEnvelopeType* h,
                                                                JexAllocator* allocator);
// The envelope's element writer (writer arguments as every generated writer).
bool JexPortalSoapEnvelopeTypeElementEncode(const JexPortalSoapEnvelopeType* h, const char* name,
                                            const char* prefix, const char* ns,
                                            const char* nsContext, int option, JexString* output);
// Appends "Envelope" declaring the SOAP namespace as the default namespace;
// false when an append fails (what was appended stays).
bool JexPortalSoapEnvelopeEncodeRoot(const JexPortalSoapEnvelopeType* h, int option,
                                     JexString* output);
// Parses text (up to its first NUL byte) into a new envelope whose handle
// storage comes from allocator; null for a null text or allocator or when the
// parse fails (logged by the parser). Free it with JexPortalSoapEnvelopeDelete.
JexPortalSoapEnvelopeType* JexPortalSoapEnvelopeCreateFromXml(const JexString* text,
                                                             uint32_t options,
                                                             JexAllocator* allocator);
// Releases an envelope of JexPortalSoapEnvelopeCreateFromXml and frees its
// handle storage; null does nothing.
void JexPortalSoapEnvelopeDelete(JexPortalSoapEnvelopeType* h);

// A default fault: empty code and string, nothing else; null on failure.
JexPortalSoapFaultType* JexPortalSoapFaultConstructDefault(JexPortalSoapFaultType* h,
                                                          JexAllocator* allocator);
bool JexPortalSoapFaultTypeElementEncode(const JexPortalSoapFaultType* h, const char* name,
                                         const char* prefix, const char* ns, const char* nsContext,
                                         int option, JexString* output);

#endif  // JEX_PORTAL_JEXPORTALSOAP_H
