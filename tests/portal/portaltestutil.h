// Helpers shared by the portal binding tests: a string the writers append
// to, the parse of one global element of a service, and the xmllint check of
// a written document against the service's schema.
#ifndef TESTS_PORTAL_PORTALTESTUTIL_H
#define TESTS_PORTAL_PORTALTESTUTIL_H

#include <string.h>

#include <string>

#include "common/tempfolder.h"
#include "common/xmllint.h"
#include "jex/os/jexmemory.h"
#include "jex/portal/jexportalguestprotocol_gen.h"
#include "jex/portal/jexportalsoap_gen.h"
#include "jex/portal/jexportaluserprotocol_gen.h"
#include "jex/utils/jexstring.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxsdparser.h"

namespace portaltest {

struct Out {
  JexString s;
  Out() { JexStringConstructDefault(&s, JexMemoryGetAllocator()); }
  ~Out() { JexStringDestruct(&s); }
  std::string str() const { return std::string(s.text, s.length); }
};

// The value of the root particle given, or an empty handle.
inline JexSharedPtr ParseRoot(const JexXsdParticle* const* root, const std::string& text,
                              JexAllocator* a) {
  JexSharedPtr value;
  JexSharedPtrConstructDefault(&value);
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, root, 0, a) == nullptr) return value;
  JexSharedPtr* parsed = (JexSharedPtr*)JexXsdParserParse(&parser, text.data(), text.size());
  if (parsed != nullptr) {
    JexSharedPtrAssign(&value, parsed);
    JexBindingFreeHandle(parsed, a);
  }
  JexXsdParserDestruct(&parser);
  return value;
}

// The value of the global element named name among roots (which must hold
// it), or an empty handle.
inline JexSharedPtr ParseGlobal(const JexXsdParticle* const* roots, const std::string& text,
                                const char* name, JexAllocator* a) {
  size_t i = 0;
  while (strcmp(roots[i]->element->name, name) != 0) ++i;
  return ParseRoot(roots + i, text, a);
}

// The document is valid against the schema file (a path below the source
// tree's jex/portal).
inline bool Lint(const std::string& xml, const char* schemaFile) {
  static JexTestTempFolder folder("portallint");
  const std::string schema = std::string(JEX_TEST_GENERATED_DIR "/jex/portal/") + schemaFile;
  return jextest::Xmllint(folder, xml, schema.c_str());
}

// Answers as the portal writes them: a SOAP envelope around body, an
// element of the user or guest service, and a fault with its detail
// element and its text.
inline std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Envelope xmlns=\"" JEX_PORTALSOAP_NAMESPACE
         "\"><Body>" +
         body + "</Body></Envelope>";
}
inline std::string User(const char* element, const std::string& content) {
  return std::string("<") + element + " xmlns=\"" JEX_PORTALUSERPROTOCOL_NAMESPACE "\">" +
         content + "</" + element + ">";
}
inline std::string Guest(const char* element, const std::string& content) {
  return std::string("<") + element + " xmlns=\"" JEX_PORTALGUESTPROTOCOL_NAMESPACE "\">" +
         content + "</" + element + ">";
}
inline std::string Fault(const std::string& text, const char* detail) {
  return Envelope("<Fault><faultcode>s:Server</faultcode><faultstring>" + text +
                  "</faultstring><detail>" + User(detail, "<ErrorMessage>m</ErrorMessage>") +
                  "</detail></Fault>");
}

}  // namespace portaltest

#endif
