// Lists of signed 32-bit integers as comma-separated decimal text ("1,-2,3"),
// for the list-valued parts of recurrence rules.
#ifndef JEX_CLIENT_JEXINTEGERLIST_H
#define JEX_CLIENT_JEXINTEGERLIST_H

#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

// Reads at most length bytes of text (a NUL inside ends it early): items
// separated by commas, each optional white space, an optional sign and
// decimal digits, within minimum..maximum (inclusive; with foldSign a
// negative item is tested by its absolute value but stored with its sign).
// On success the vector holds exactly the items; on any fault (empty item,
// other separator, out of range, beyond 32 bits, out of memory) it keeps its
// old contents and false is returned. A null text or a length of 0 empties
// the vector (true); a negative length does the same.
bool JexVectorInt32ParseList(JexVector<int32_t>* list, const char* text, int64_t length,
                             int32_t minimum, int32_t maximum, bool foldSign);
// Writes the items as "%d" separated by commas into out; false for an empty
// list (out untouched) or when out cannot grow (out keeps what was written).
bool JexVectorInt32FormatList(const JexVector<int32_t>* list, JexString* out);

#endif  // JEX_CLIENT_JEXINTEGERLIST_H
