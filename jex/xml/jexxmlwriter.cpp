// The XML writers.
#include "jex/xml/jexxmlwriter.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "jex/os/jexdatabuffer.h"
#include "jex/utils/jexbase64.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexxmltokenizer.h"

namespace {

// Turns C values into XML text appended to the caller's output string. The typed writers funnel
// into Element_, which writes a start tag, runs a callback for the content and writes the matching
// end tag; Formatted_ supplies that callback for numbers of bounded length. No state is kept
// between calls, so the output string alone carries progress, and calls must come in document
// order. An empty element name suppresses both tags, which lets the same writers fill attribute
// values.
inline bool Empty_(const char* s) { return s == nullptr || *s == 0; }

bool Append_(JexString* output, const char* s) { return JexStringAppendCStr(output, s) != nullptr; }

// Measures with strlen, so the text must be non-null; StartTag_ calls it only after Empty_ has
// ruled null out.
bool AppendEscapedCStr_(JexString* output, const char* s) {
  return JexXmlStringAppendEscapedCStrLen(output, s, strlen(s)) != nullptr;
}

// With name "a", prefix "p" and namespace "u" this writes <p:a xmlns:p="u">; without the prefix,
// <a xmlns="u">; with the prefix but no namespace, just <a>. Name and prefix are appended as they
// stand, so they must already be valid in a tag.
bool StartTag_(const char* name, const char* prefix, const char* ns, JexString* output,
               bool close) {
  if (Empty_(name)) return true;
  // A prefix without a namespace is dropped, since this tag would use it without declaring it.
  bool prefixed = !Empty_(prefix) && !Empty_(ns);
  if (!Append_(output, "<")) return false;
  if (prefixed && (!Append_(output, prefix) || !Append_(output, ":"))) return false;
  if (!Append_(output, name)) return false;
  if (!Empty_(ns)) {
    if (!Append_(output, " xmlns")) return false;
    if (prefixed && (!Append_(output, ":") || !Append_(output, prefix))) return false;
    // Namespaces come from descriptors; escaping keeps a stray quote harmless.
    if (!Append_(output, "=\"") || !AppendEscapedCStr_(output, ns) || !Append_(output, "\""))
      return false;
  }
  // With close false the tag stays open for attributes and the caller owes the ">". An empty name
  // returned earlier, so in that case no ">" is owed.
  return !close || Append_(output, ">");
}

// Start tag, the text made by body(output), end tag.
template <typename Body>
bool Element_(const char* name, const char* prefix, const char* ns, JexString* output, Body body) {
  // A failure at any step returns at once and leaves what was already appended, the start tag
  // included; nothing is rolled back.
  if (!StartTag_(name, prefix, ns, output, true)) return false;
  if (!body(output)) return false;
  // The end tag carries the prefix only where the start tag declared it.
  return JexXmlAppendEndTag(name, Empty_(ns) ? nullptr : prefix, output);
}

// The text is appended unescaped, so formats must not yield markup characters; the numeric ones
// used here do not.
template <typename... Args>
bool Formatted_(const char* name, const char* prefix, const char* ns, JexString* output,
                const char* format, Args... args) {
  return Element_(name, prefix, ns, output, [&](JexString* out) {
    // The longest texts fit: a 64-bit integer takes at most 20 characters, and the largest float
    // under "%f" takes 39 digits, a point, 6 decimals and perhaps a sign, 47 in all. snprintf cuts
    // longer text silently, so check this size before adding a format.
    char text[64];
    snprintf(text, sizeof text, format, args...);
    return Append_(out, text);
  });
}

}  // namespace

bool JexXmlAppendStartTag(const char* name, const char* prefix, const char* ns, JexString* output) {
  return StartTag_(name, prefix, ns, output, true);
}

bool JexXmlAppendStartTagOpen(const char* name, const char* prefix, const char* ns,
                              JexString* output) {
  return StartTag_(name, prefix, ns, output, false);
}

// It cannot see the namespace, so the caller must pass the prefix only if the start tag carried
// it; otherwise the two tags would not match.
bool JexXmlAppendEndTag(const char* name, const char* prefix, JexString* output) {
  if (Empty_(name)) return true;
  if (!Append_(output, "</")) return false;
  if (!Empty_(prefix) && (!Append_(output, prefix) || !Append_(output, ":"))) return false;
  return Append_(output, name) && Append_(output, ">");
}

bool JexXmlAppendEscapedText(const JexString* text, JexString* output) {
  return JexXmlStringAppendEscaped(output, text) != nullptr;
}

// Belongs between JexXmlAppendStartTagOpen and the closing ">"; the leading space separates it
// from what precedes. The text a"b comes out as unparsed="a&quot;b".
bool JexXmlAppendUnparsedAttribute(const JexString* text, JexString* output) {
  return Append_(output, " unparsed=\"") && JexXmlStringAppendEscaped(output, text) != nullptr &&
         Append_(output, "\"");
}

bool JexBoolConvC2Xml(const bool* value, const char* name, const char* prefix, const char* ns,
                      const char*, int, JexString* output) {
  // Read as a byte: a stored 2 is true as well.
  uint8_t byte;
  // Copying the byte avoids loading a bool that holds neither 0 nor 1, which the language leaves
  // undefined.
  memcpy(&byte, value, 1);
  return Element_(name, prefix, ns, output,
                  [&](JexString* out) { return Append_(out, byte != 0 ? "true" : "false"); });
}

bool JexInt8ConvC2Xml(const int8_t* value, const char* name, const char* prefix, const char* ns,
                      const char*, int, JexString* output) {
  // Printed as a number, not a character: 65 gives "65", not "A".
  return Formatted_(name, prefix, ns, output, "%d", (int)*value);
}

bool JexUint8ConvC2Xml(const uint8_t* value, const char* name, const char* prefix, const char* ns,
                       const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%u", (unsigned)*value);
}

bool JexInt16ConvC2Xml(const int16_t* value, const char* name, const char* prefix, const char* ns,
                       const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%d", (int)*value);
}

bool JexUint16ConvC2Xml(const uint16_t* value, const char* name, const char* prefix, const char* ns,
                        const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%u", (unsigned)*value);
}

bool JexIntConvC2Xml(const int32_t* value, const char* name, const char* prefix, const char* ns,
                     const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%d", (int)*value);
}

bool JexUintConvC2Xml(const uint32_t* value, const char* name, const char* prefix, const char* ns,
                      const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%u", (unsigned)*value);
}

bool JexInt64ConvC2Xml(const int64_t* value, const char* name, const char* prefix, const char* ns,
                       const char*, int, JexString* output) {
  // int64_t is plain long on some platforms, so the cast makes the argument match "%lld"
  // everywhere.
  return Formatted_(name, prefix, ns, output, "%lld", (long long)*value);
}

bool JexUint64ConvC2Xml(const uint64_t* value, const char* name, const char* prefix, const char* ns,
                        const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%llu", (unsigned long long)*value);
}

bool JexFloat32ConvC2Xml(const float* value, const char* name, const char* prefix, const char* ns,
                         const char*, int, JexString* output) {
  return Formatted_(name, prefix, ns, output, "%f", (double)*value);
}

bool JexFloat64ConvC2Xml(const double* value, const char* name, const char* prefix, const char* ns,
                         const char*, int, JexString* output) {
  // "%f" of a large double runs to hundreds of digits: format into the output.
  return Element_(name, prefix, ns, output, [&](JexString* out) {
    // For example, 1e300 needs 301 digits, a point and 6 decimals, 308 characters, far beyond the
    // buffer in Formatted_.
    return JexStringAppendFormatted(out, "%f", *value) != nullptr;
  });
}

bool JexStringConvC2Xml(const JexString* value, const char* name, const char* prefix,
                        const char* ns, const char*, int, JexString* output) {
  return Element_(name, prefix, ns, output,
                  [&](JexString* out) { return JexXmlStringAppendEscaped(out, value) != nullptr; });
}

bool JexStringConvC2XmlRaw(const JexString* value, const char* name, const char* prefix,
                           const char* ns, const char*, int, JexString* output) {
  // Checked before Element_ runs, so a refusal leaves the output untouched. "<b>x</b>" passes,
  // while "</a><b>" is refused because it closes an element it never opened.
  if (!JexXmlIsWellFormedFragment(value->text, value->length, output->allocator)) return false;
  return Element_(name, prefix, ns, output,
                  [&](JexString* out) { return JexStringAppend(out, value) != nullptr; });
}

bool JexDataBufferConvC2Xml(const JexDataBuffer* value, const char* name, const char* prefix,
                            const char* ns, const char*, int, JexString* output) {
  // The same allocator and size must be used again when the block is released below.
  JexAllocator* allocator = output->allocator != nullptr ? output->allocator
                                                         : JexAllocatorGetDefault();
  JexSizeT size = JEX_BASE64_ENCODED_SIZE(value->length);
  char* block = (char*)JexAllocatorAllocateArray(allocator, size, 1);
  if (block == nullptr) return false;
  JexSizeT length = JexBase64Encode(value->data, value->length, block, false);
  // Base64 uses only letters, digits, "+", "/" and "=", so it needs no escaping. The result is
  // held in ok so that the block is released on failure too.
  bool ok = Element_(name, prefix, ns, output, [&](JexString* out) {
    return JexStringAppendCStrLen(out, block, length) != nullptr;
  });
  JexAllocatorDeallocate(allocator, block, size);
  return ok;
}

bool JexStringVectorConvC2Xml(const JexVector<JexString>* value, const char* name,
                              const char* prefix, const char* ns, const char* enclosingNs,
                              int shortNames, JexString* output) {
  for (const JexString* s = value->begin; s != value->end; ++s)
    JexStringConvC2Xml(s, name, prefix, ns, enclosingNs, shortNames, output);
  return true;
}

bool JexUintVectorConvC2Xml(const JexVector<uint32_t>* value, const char* name, const char* prefix,
                            const char* ns, const char* enclosingNs, int shortNames,
                            JexString* output) {
  // The values 1 and 2 under the name "n" give <n>1</n><n>2</n>, with no element around the list.
  // An empty vector writes nothing.
  for (const uint32_t* v = value->begin; v != value->end; ++v)
    JexUintConvC2Xml(v, name, prefix, ns, enclosingNs, shortNames, output);
  return true;
}

bool JexStringVectorConvC2XmlRaw(const JexVector<JexString>* value, const char* name,
                                 const char* prefix, const char* ns, const char* enclosingNs,
                                 int shortNames, JexString* output) {
  // A refused fragment leaves no empty tags behind, because the check comes before its start tag,
  // and the entries after it are still written.
  for (const JexString* s = value->begin; s != value->end; ++s)
    JexStringConvC2XmlRaw(s, name, prefix, ns, enclosingNs, shortNames, output);
  return true;
}
