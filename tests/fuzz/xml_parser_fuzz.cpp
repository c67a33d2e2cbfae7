// libFuzzer target: the schema-driven parser over the test descriptor set,
// one-shot and as a stream with a notify handler, with every flag mix.
#include <stddef.h>
#include <stdint.h>

#include "jex/os/jexmemory.h"
#include "jex/xml/jexxsdparser.h"
#include "xml/testschema.h"

namespace xml_parser_fuzz {

using namespace xmltest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t flags = data[0] & 0x0E;
  const JexXsdParticle* const* roots[] = {&kDocRootCell,     &kCountRootCell, &kAllRootCell,
                                          &kDerivedRootCell, &kNestRootCell,  &kStreamRootCell};
  const JexXsdParticle* const* root = roots[(data[0] >> 4) % 6];
  const char* text = (const char*)data + 1;
  size_t length = size - 1;
  JexXsdParser parser;
  if (JexXsdParserConstruct(&parser, root, flags, JexMemoryGetAllocator()) == nullptr) return 0;
  JexXsdParserSetNonStrict(&parser, data[0] & 1);
  JexXsdParserRegisterElementHandler(&parser, "msg", XT_NS,
                                     [](JexXsdParser*, const char*, const char*, const char*, void*,
                                        bool* store, void*) { *store = (*store && false); });
  TestValue* value = (TestValue*)JexXsdParserParse(&parser, text, length);
  delete value;
  // The same bytes as a stream fed in two pieces.
  size_t half = length / 2;
  JexXsdParserReset(&parser);
  for (int i = 0; i < 2; ++i) {
    JexXmlCharSource source = {[](JexXmlCharSource*, char*) { return 1; },
                               i == 0 ? text : text + half, i == 0 ? text + half : text + length};
    JexXsdParserParseSource(&parser, &source);
  }
  JexXsdParserDestruct(&parser);
  return 0;
}

}  // namespace xml_parser_fuzz
