/*
 * Gives three generated package types a common set of text entry points. Parsing runs from a
 * NUL-terminated string to the form with a length, then through Parse_ to the schema parser, with
 * the type's root descriptors choosing the schema. Writing goes straight to the generated element
 * writers, either with the document's fixed name and namespace or with names the caller supplies.
 * A parsed handle ends in the Delete of its type, which gives the block back to the allocator the
 * package itself reports.
 */
#include "jex/scel/eventpackages/jexeventpackages.h"

#include <string.h>

#include "jex/scel/jexscel.h"
#include "jex/xml/jexxsdparser.h"

namespace {

// A parse of one package document: the handle block, or null when nothing
// (or a handle without a record) came out of it.
void* Parse_(const JexXsdParticle* const* roots, const char* text, JexSizeT length,
             uint32_t options, JexAllocator* allocator) {
  // The result is untyped. Each caller casts it to the record its roots describe, and nothing
  // checks that pairing, so roots and cast must be changed together.
  return JexXsdParseHandle(text, length, roots, options, allocator);
}

}  // namespace

JexLogCategory JexEventPackagesGetLogCategory(void) { return JexScelGetLogCategory(); }

// Passes the package namespace twice, as the element's own and as the context's. A caller that
// needs another element name or prefix uses JexPartPkgParticipantPackageWrite.
bool JexPartPkgParticipantPackageWriteXml(const JexPartPkgParticipantPackage* package, int compact,
                                          JexString* output) {
  return JexPartPkgParticipantPackageWriteElement(package, "content", "", JEX_PARTPKG_NAMESPACE,
                                                  JEX_PARTPKG_NAMESPACE, compact, output);
}

// Differs from the participant form in its record and namespace; both namespace arguments have to
// stay the mesh one.
bool JexMeshPkgMeshPackageWriteXml(const JexMeshPkgMeshPackage* package, int compact,
                                   JexString* output) {
  return JexMeshPkgMeshPackageWriteElement(package, "content", "", JEX_MESHPKG_NAMESPACE,
                                           JEX_MESHPKG_NAMESPACE, compact, output);
}

// Hands length and options to the parser as given and does not test text for null; that test is in
// JexPartPkgParticipantPackageParseXml.
JexPartPkgParticipantPackage* JexPartPkgParticipantPackageParseXmlText(const char* text,
                                                                       JexSizeT length,
                                                                       uint32_t options,
                                                                       JexAllocator* allocator) {
  return (JexPartPkgParticipantPackage*)Parse_(JexPartPkgGetRootElement(), text, length, options,
                                               allocator);
}

JexMeshPkgMeshPackage* JexMeshPkgMeshPackageParseXmlText(const char* text, JexSizeT length,
                                                         uint32_t options, JexAllocator* allocator) {
  return (JexMeshPkgMeshPackage*)Parse_(JexMeshPkgGetRootElement(), text, length, options,
                                        allocator);
}

JexPartPkgParticipantPackage* JexPartPkgParticipantPackageParseXml(const char* text,
                                                                   uint32_t strict,
                                                                   JexAllocator* allocator) {
  // strlen must not see a null pointer, so this test comes first. Measuring with strlen also means
  // that text after the first NUL is not parsed.
  if (text == nullptr) return nullptr;
  return JexPartPkgParticipantPackageParseXmlText(text, strlen(text), strict, allocator);
}

// strict goes on unchanged as the options of the form with a length.
JexMeshPkgMeshPackage* JexMeshPkgMeshPackageParseXml(const char* text, uint32_t strict,
                                                     JexAllocator* allocator) {
  if (text == nullptr) return nullptr;
  return JexMeshPkgMeshPackageParseXmlText(text, strlen(text), strict, allocator);
}

// Forwards its arguments in the same order and returns the writer's result, so a false here means
// a failed append.
bool JexPartPkgParticipantPackageWrite(const JexPartPkgParticipantPackage* h, const char* name,
                                       const char* prefix, const char* ns, const char* nsContext,
                                       int compact, JexString* output) {
  return JexPartPkgParticipantPackageWriteElement(h, name, prefix, ns, nsContext, compact, output);
}

// Writes a single participant without the package around it, under whatever element name the
// caller gives.
bool JexPartPkgParticipantWrite(const JexPartPkgParticipant* h, const char* name,
                                const char* prefix, const char* ns, const char* nsContext,
                                int compact, JexString* output) {
  return JexPartPkgParticipantWriteElement(h, name, prefix, ns, nsContext, compact, output);
}

bool JexMeshPkgMeshPackageWrite(const JexMeshPkgMeshPackage* h, const char* name,
                                const char* prefix, const char* ns, const char* nsContext,
                                int compact, JexString* output) {
  return JexMeshPkgMeshPackageWriteElement(h, name, prefix, ns, nsContext, compact, output);
}

void JexPartPkgParticipantPackageDelete(JexPartPkgParticipantPackage* package) {
  if (package == nullptr) return;
  // The allocator has to be read before the destruct, because it is obtained from the package that
  // the destruct takes apart.
  JexAllocator* allocator = JexPartPkgParticipantPackageGetAllocator(package);
  JexPartPkgParticipantPackageDestruct(package);
  // Only the handle's own block is freed here, with the record's size; the destruct has dealt with
  // the contents. Without an allocator the package is destructed but its block stays. A package
  // that is a local variable or a member must therefore be destructed, not passed here.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, package, sizeof(*package));
}

// Keeps the order of the participant form: allocator, destruct, deallocate.
void JexMeshPkgMeshPackageDelete(JexMeshPkgMeshPackage* package) {
  if (package == nullptr) return;
  JexAllocator* allocator = JexMeshPkgMeshPackageGetAllocator(package);
  JexMeshPkgMeshPackageDestruct(package);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, package, sizeof(*package));
}

// The selected-participant document shares the element name "content" with the other two packages,
// so the namespace is what tells them apart.
bool JexSelPartPkgSelectedParticipantPackageWriteXml(
    const JexSelPartPkgSelectedParticipantPackage* package, int compact, JexString* output) {
  return JexSelPartPkgSelectedParticipantPackageWriteElement(
      package, "content", "", JEX_SELPARTPKG_NAMESPACE, JEX_SELPARTPKG_NAMESPACE, compact, output);
}

// The selected-participant roots belong with this cast; those of the participant package describe
// a different record.
JexSelPartPkgSelectedParticipantPackage* JexSelPartPkgSelectedParticipantPackageParseXmlText(
    const char* text, JexSizeT length, uint32_t options, JexAllocator* allocator) {
  return (JexSelPartPkgSelectedParticipantPackage*)Parse_(JexSelPartPkgGetRootElement(), text,
                                                          length, options, allocator);
}

JexSelPartPkgSelectedParticipantPackage* JexSelPartPkgSelectedParticipantPackageParseXml(
    const char* text, uint32_t strict, JexAllocator* allocator) {
  // Null text gives null without reaching the parser, as in the other two packages.
  if (text == nullptr) return nullptr;
  return JexSelPartPkgSelectedParticipantPackageParseXmlText(text, strlen(text), strict,
                                                             allocator);
}

// The size passed on is that of this package's record, so the three Delete functions are not
// interchangeable.
void JexSelPartPkgSelectedParticipantPackageDelete(JexSelPartPkgSelectedParticipantPackage* package) {
  if (package == nullptr) return;
  JexAllocator* allocator = JexSelPartPkgSelectedParticipantPackageGetAllocator(package);
  JexSelPartPkgSelectedParticipantPackageDestruct(package);
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, package, sizeof(*package));
}
