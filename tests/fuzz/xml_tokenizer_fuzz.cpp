// libFuzzer target: the XML tokenizer over arbitrary bytes, whole and in
// pieces through a pausing source; both readings must agree.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "jex/os/jexmemory.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

namespace xml_tokenizer_fuzz {

namespace {

// The handlers append a one-letter tag plus text, without separators: `<a b="c">t</a>` logs as
// SaAb=c>CtEa.
struct Events {
  std::string log;
};

bool Start(JexXmlParser* p, const JexString* n) {
  ((Events*)JexXmlParserGetUserData(p))->log.append("S").append(n->text, n->length);
  return true;
}
bool Attr(JexXmlParser* p, const JexString* n, const JexString* v) {
  ((Events*)JexXmlParserGetUserData(p))
      ->log.append("A")
      .append(n->text, n->length)
      .append("=")
      .append(v->text, v->length);
  return true;
}
bool EndOfStart(JexXmlParser* p, const JexString*) {
  ((Events*)JexXmlParserGetUserData(p))->log.append(">");
  return true;
}
bool End(JexXmlParser* p, const JexString* n) {
  ((Events*)JexXmlParserGetUserData(p))->log.append("E").append(n->text, n->length);
  return true;
}
// Each call adds its own C, so text split differently in the two readings, say Cab against CaCb,
// makes the logs differ.
bool Text(JexXmlParser* p, const JexString* t) {
  ((Events*)JexXmlParserGetUserData(p))->log.append("C").append(t->text, t->length);
  return true;
}

struct Pausing {
  // Must stay the first member: PausingRead is handed a pointer to it and casts that back to
  // Pausing.
  JexXmlCharSource base;
  const uint8_t* data;
  size_t size;
  size_t at;
  bool pause;
};

// For the bytes "ab" the calls give pause, a, pause, b, end. The end test comes before the flip,
// so at never passes size and the end itself is not preceded by a pause.
int PausingRead(JexXmlCharSource* s, char* c) {
  Pausing* self = (Pausing*)s;
  if (self->at == self->size) return JEX_XMLCHARSOURCE_END;
  self->pause = !self->pause;
  if (self->pause) return 1;
  *c = (char)self->data[self->at++];
  return JEX_XMLCHARSOURCE_OK;
}

bool Run(const uint8_t* data, size_t size, bool pieces, Events* events, std::string* error) {
  JexXmlParser parser;
  if (JexXmlParserConstruct(&parser, 4, events, JexMemoryGetAllocator()) == nullptr) return false;
  JexXmlParserSetStartElementHandler(&parser, Start);
  JexXmlParserSetAttributeHandler(&parser, Attr);
  JexXmlParserSetEndOfStartElementHandler(&parser, EndOfStart);
  JexXmlParserSetEndElementHandler(&parser, End);
  JexXmlParserSetCharDataHandler(&parser, Text);
  bool ok;
  if (pieces) {
    Pausing source{{PausingRead, nullptr, nullptr}, data, size, 0, false};
    // A true result short of the finished state means the source paused; the next call goes on
    // from the source's own at. A false result ends the loop.
    while ((ok = JexXmlParserParse(&parser, &source.base)) &&
           parser.state != JEX_XMLPARSER_STATE_FINISHED) {
    }
  } else {
    JexXsdPlainSource source;
    ok = JexXmlParserParse(
        &parser, JexXsdPlainSourceConstruct(&source, (const char*)data, (const char*)data + size));
  }
  *error = parser.errorText.text;
  // The error text lives in the parser, so it has to be copied out before this.
  JexXmlParserDestruct(&parser);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Events whole, pieces;
  std::string wholeError, piecesError;
  bool a = Run(data, size, false, &whole, &wholeError);
  bool b = Run(data, size, true, &pieces, &piecesError);
  // Failed readings must agree too, in the events logged before the failure and in the error text.
  if (a != b || whole.log != pieces.log || wholeError != piecesError) __builtin_trap();
  return 0;
}

}  // namespace xml_tokenizer_fuzz
