// XML writers: tags and the values of the built-in simple types, appended to
// a JexString. Every function returns false as soon as an append fails
// (allocation failure); the output then holds a truncated document that the
// caller discards. Names, prefixes and namespaces are NUL-terminated; a null
// pointer counts as empty. No function logs.
//
// The contract of a generated complex-type writer
// (object, element name, prefix, namespace, enclosing namespace, short-names
// flag, output):
// 1. The start tag with JexXmlAppendStartTagOpen when the type has
//    attributes, else JexXmlAppendStartTag, passing the element's namespace
//    only when it differs from the enclosing one (an empty one otherwise).
// 2. Each present attribute: a space, its name, "=\"", the value written by
//    its typed writer with an empty element name, and "\"". The kept
//    "unparsed" attribute text is written with JexXmlAppendUnparsedAttribute,
//    which escapes it like every other attribute value, so that text a peer
//    sent cannot close the attribute and add markup.
// 3. ">"; each present child member in descriptor order through its typed
//    writer or its type's writer, with the element's namespace as the
//    enclosing namespace, under the descriptor's long name (its short name
//    when the short-names flag is non-zero and it has one).
// 4. The kept wildcard fragments with JexStringVectorConvC2XmlRaw and an
//    empty element name.
// 5. JexXmlAppendEndTag.
// A writer called with an empty element name writes only the content.
#ifndef JEX_XML_JEXXMLWRITER_H
#define JEX_XML_JEXXMLWRITER_H

#include "jex/os/jextypes.h"
#include "jex/utils/jexvector.h"

struct JexString;
struct JexDataBuffer;

// "<", "prefix:" when prefix and namespace are both non-empty, the name,
// " xmlns[:prefix]=\"namespace\"" when the namespace is non-empty, ">".
// An empty name writes nothing and succeeds.
bool JexXmlAppendStartTag(const char* name, const char* prefix, const char* ns, JexString* output);
// The same without the final ">".
bool JexXmlAppendStartTagOpen(const char* name, const char* prefix, const char* ns,
                              JexString* output);
// "</", "prefix:" when the prefix is non-empty, the name, ">".
bool JexXmlAppendEndTag(const char* name, const char* prefix, JexString* output);

// The text with the double quote, "&" and "<" escaped.
bool JexXmlAppendEscapedText(const JexString* text, JexString* output);
// " unparsed=\"" + the kept text escaped + "\"".
bool JexXmlAppendUnparsedAttribute(const JexString* text, JexString* output);

// Typed value writers: start tag (when the element name is non-empty), the
// value text, end tag. The enclosing namespace and the short-names flag are
// accepted for the common writer signature and not used.
bool JexBoolConvC2Xml(const bool* value, const char* name, const char* prefix, const char* ns,
                      const char* enclosingNs, int shortNames, JexString* output);
bool JexInt8ConvC2Xml(const int8_t* value, const char* name, const char* prefix, const char* ns,
                      const char* enclosingNs, int shortNames, JexString* output);
bool JexUint8ConvC2Xml(const uint8_t* value, const char* name, const char* prefix, const char* ns,
                       const char* enclosingNs, int shortNames, JexString* output);
bool JexInt16ConvC2Xml(const int16_t* value, const char* name, const char* prefix, const char* ns,
                       const char* enclosingNs, int shortNames, JexString* output);
bool JexUint16ConvC2Xml(const uint16_t* value, const char* name, const char* prefix, const char* ns,
                        const char* enclosingNs, int shortNames, JexString* output);
bool JexIntConvC2Xml(const int32_t* value, const char* name, const char* prefix, const char* ns,
                     const char* enclosingNs, int shortNames, JexString* output);
bool JexUintConvC2Xml(const uint32_t* value, const char* name, const char* prefix, const char* ns,
                      const char* enclosingNs, int shortNames, JexString* output);
bool JexInt64ConvC2Xml(const int64_t* value, const char* name, const char* prefix, const char* ns,
                       const char* enclosingNs, int shortNames, JexString* output);
bool JexUint64ConvC2Xml(const uint64_t* value, const char* name, const char* prefix, const char* ns,
                        const char* enclosingNs, int shortNames, JexString* output);
bool JexFloat32ConvC2Xml(const float* value, const char* name, const char* prefix, const char* ns,
                         const char* enclosingNs, int shortNames, JexString* output);
bool JexFloat64ConvC2Xml(const double* value, const char* name, const char* prefix, const char* ns,
                         const char* enclosingNs, int shortNames, JexString* output);
// Escaped text.
bool JexStringConvC2Xml(const JexString* value, const char* name, const char* prefix,
                        const char* ns, const char* enclosingNs, int shortNames, JexString* output);
// The text unchanged: for raw XML the parser kept (captured elements,
// any-type content), which the parser stores escaped. Text that is not a
// well-formed fragment (JexXmlIsWellFormedFragment) is refused with false
// before anything is appended, so that a value set by the application can
// neither end the element around it nor add markup beside it.
bool JexStringConvC2XmlRaw(const JexString* value, const char* name, const char* prefix,
                           const char* ns, const char* enclosingNs, int shortNames,
                           JexString* output);
// Standard base64 with padding.
bool JexDataBufferConvC2Xml(const JexDataBuffer* value, const char* name, const char* prefix,
                            const char* ns, const char* enclosingNs, int shortNames,
                            JexString* output);
// One element per entry; an entry that fails is skipped; always true.
bool JexStringVectorConvC2Xml(const JexVector<JexString>* value, const char* name,
                              const char* prefix, const char* ns, const char* enclosingNs,
                              int shortNames, JexString* output);
bool JexUintVectorConvC2Xml(const JexVector<uint32_t>* value, const char* name, const char* prefix,
                            const char* ns, const char* enclosingNs, int shortNames,
                            JexString* output);
// Each entry unchanged (inside tags when a name is given, back to back
// otherwise); an entry refused by JexStringConvC2XmlRaw is left out; always
// true.
bool JexStringVectorConvC2XmlRaw(const JexVector<JexString>* value, const char* name,
                                 const char* prefix, const char* ns, const char* enclosingNs,
                                 int shortNames, JexString* output);

#endif
