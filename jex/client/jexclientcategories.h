// Private to jex/client: a table of log categories that a module start
// registers (each only while its handle is unregistered) and its stop
// forgets. Shared by the client module and the resource manager.
#ifndef JEX_CLIENT_JEXCLIENTCATEGORIES_H
#define JEX_CLIENT_JEXCLIENTCATEGORIES_H

#include "jex/os/jexlog.h"

struct JexClientCategoryRow {
  JexLogCategory* handle;
  const char* name;
  const char* description;
};

// Always true: a category the log refuses only loses its lines.
template <JexSizeT N>
bool JexClientRegisterCategoryRows(const JexClientCategoryRow (&rows)[N], const char* groups) {
  for (const JexClientCategoryRow& row : rows)
    if (*row.handle == JEX_LOGCATEGORY_INVALID)
      *row.handle = JexLogRegisterCategoryWithGroups(row.name, row.description, groups);
  return true;
}

template <JexSizeT N>
void JexClientForgetCategoryRows(const JexClientCategoryRow (&rows)[N]) {
  for (const JexClientCategoryRow& row : rows) *row.handle = JEX_LOGCATEGORY_INVALID;
}

#endif
