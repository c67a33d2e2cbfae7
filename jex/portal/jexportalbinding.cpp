#include "jex/portal/jexportalbinding.h"

#include "jex/xml/jexxsdparser.h"

// The bindings' messages are the parser's: they arise while a document is read.
JexLogCategory JexPortalBindingGetLogCategory(void) {
  return (JexLogCategory)JexXsdParserGetLogCategory();
}
