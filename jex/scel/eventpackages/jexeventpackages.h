// Conference event packages: the participant package (the roster), the
// selected-participant package (who is selected for viewing) and the mesh
// package (meshes and their foci), each a "content" document of its own
// schema (records, writers and parser descriptors in jexpartpkg_gen.h,
// jexselpartpkg_gen.h and jexmeshpkg_gen.h), parsed from and written to text.
//
// Packages are copy-on-write handles. Writers append to a JexString and
// return false when an append fails (the output then holds a partial
// document that must not be sent). Parses take text from a conference
// server and return null for anything that is no package.
#ifndef JEX_SCEL_EVENTPACKAGES_JEXEVENTPACKAGES_H
#define JEX_SCEL_EVENTPACKAGES_JEXEVENTPACKAGES_H

#include "jex/scel/eventpackages/jexmeshpkg_gen.h"
#include "jex/scel/eventpackages/jexpartpkg_gen.h"
#include "jex/scel/eventpackages/jexselpartpkg_gen.h"
#include "jex/os/jexlog.h"

// The category where the bindings log an unknown enumeration text: the
// schema bindings' "JexScel" category.
JexLogCategory JexEventPackagesGetLogCategory(void);

// The package as the document element "content" declaring its namespace;
// compact writes the short element names. False when an append fails.
bool JexPartPkgParticipantPackageWriteXml(const JexPartPkgParticipantPackage* package, int compact,
                                          JexString* output);
bool JexMeshPkgMeshPackageWriteXml(const JexMeshPkgMeshPackage* package, int compact,
                                   JexString* output);
bool JexSelPartPkgSelectedParticipantPackageWriteXml(
    const JexSelPartPkgSelectedParticipantPackage* package, int compact, JexString* output);

// The element writers under their package names.
bool JexPartPkgParticipantPackageWrite(const JexPartPkgParticipantPackage* h, const char* name,
                                       const char* prefix, const char* ns, const char* nsContext,
                                       int compact, JexString* output);
bool JexPartPkgParticipantWrite(const JexPartPkgParticipant* h, const char* name,
                                const char* prefix, const char* ns, const char* nsContext,
                                int compact, JexString* output);
bool JexMeshPkgMeshPackageWrite(const JexMeshPkgMeshPackage* h, const char* name,
                                const char* prefix, const char* ns, const char* nsContext,
                                int compact, JexString* output);

// Parses a package document (text up to its NUL; strict: the parser's
// flags, 0 for subscribers). The result is a new handle allocated from the
// allocator and owned by the caller (dispose of it with the Delete of its
// type), or null for a null text or allocator, a parser that cannot be
// made, or a text that is no package. The ...Text forms take a length.
JexPartPkgParticipantPackage* JexPartPkgParticipantPackageParseXml(const char* text,
                                                                   uint32_t strict,
                                                                   JexAllocator* allocator);
JexPartPkgParticipantPackage* JexPartPkgParticipantPackageParseXmlText(const char* text,
                                                                       JexSizeT length,
                                                                       uint32_t strict,
                                                                       JexAllocator* allocator);
JexMeshPkgMeshPackage* JexMeshPkgMeshPackageParseXml(const char* text, uint32_t strict,
                                                     JexAllocator* allocator);
JexMeshPkgMeshPackage* JexMeshPkgMeshPackageParseXmlText(const char* text, JexSizeT length,
                                                         uint32_t strict, JexAllocator* allocator);
JexSelPartPkgSelectedParticipantPackage* JexSelPartPkgSelectedParticipantPackageParseXml(
    const char* text, uint32_t strict, JexAllocator* allocator);
JexSelPartPkgSelectedParticipantPackage* JexSelPartPkgSelectedParticipantPackageParseXmlText(
    const char* text, JexSizeT length, uint32_t strict, JexAllocator* allocator);
// Release a parsed handle and free its block. Null is ignored.
void JexPartPkgParticipantPackageDelete(JexPartPkgParticipantPackage* package);
void JexMeshPkgMeshPackageDelete(JexMeshPkgMeshPackage* package);
void JexSelPartPkgSelectedParticipantPackageDelete(JexSelPartPkgSelectedParticipantPackage* package);

#endif
