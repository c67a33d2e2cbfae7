// The user's exports: thin checks in front of the user object.
// The plain exports are generated from tools/genexports/tables/zelkauserapi.txt.
#include <vector>

#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "zelkaapi_userobject.h"

namespace {

// A text argument the user cannot do without: null is refused, logged.
bool Given(const char* text, const char* api, const char* what) {
  // The argument's name goes into the check with the export's name, so a refusal can be traced to
  // one parameter of one call.
  return ZelkaApiCheckArgument_(text, api, what);
}

// The C texts of a vector of strings (valid while the vector lives).
std::vector<const char*> CTexts(const JexVector<JexString>* v) {
  std::vector<const char*> out;
  // The null test on v comes first in the condition, so v->end is not read for a null vector and
  // the result is simply empty. Two strings give two pointers in the same order; the characters
  // are not copied.
  for (const JexString* s = v != nullptr ? v->begin : nullptr; v != nullptr && s != v->end; ++s)
    out.push_back(JexStringGetCStr(s));
  return out;
}

}  // namespace

extern "C" {

ZELKA_EXPORT const char* ZelkaUserGetIdNative(const JexSharedVoidPtr* user) {
  ZELKA_API_HANDLES("", &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  // One branch returns a string literal and the other a pointer into the user's id, so the caller
  // must not free or change the result. The lookup of u serves only as the check; the id is read
  // through the handle.
  return u != nullptr ? JexStringGetCStr(ZelkaUserGetId(user)) : "";
}

ZELKA_EXPORT bool ZelkaUserAdvancedSearchRoomsNative(
    JexSharedVoidPtr* user, const JexVector<int32_t>* fieldSet,
    const JexVector<int32_t>* fieldRelations, const JexVector<JexString>* fieldValues,
    const char* requestText, int32_t start, int32_t max, ZelkaUserOnRoomSearchResults onResults) {
  ZELKA_API_HANDLES(false, &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  // The user is tested first, and a refused user ends the test, so a missing request text is not
  // reported in the same call.
  if (u == nullptr || !Given(requestText, __func__, "request text")) return false;
  // The pointer array lives until this function returns, while the texts it points to belong to
  // fieldValues. Both have to stay in place during the call below.
  const std::vector<const char*> values = CTexts(fieldValues);
  // A null vector becomes a null pointer with length 0. The three lengths travel separately and
  // are not compared here: two fields, one relation and two values arrive as 2, 1 and 2.
  return ZelkaUserAdvancedSearchRooms(
      u, fieldSet != nullptr ? fieldSet->begin : nullptr,
      fieldSet != nullptr ? JexVectorGetSize(fieldSet) : 0,
      fieldRelations != nullptr ? fieldRelations->begin : nullptr,
      fieldRelations != nullptr ? JexVectorGetSize(fieldRelations) : 0,
      values.empty() ? nullptr : values.data(), values.size(), requestText, start, max, onResults);
}

ZELKA_EXPORT bool ZelkaUserAdvancedSearchUsersNative(JexSharedVoidPtr* user,
                                                     const JexVector<int32_t>* fieldSet,
                                                     const JexVector<JexString>* fieldValues,
                                                     const char* requestText, int32_t start,
                                                     int32_t max,
                                                     ZelkaUserOnUserSearchResults onResults) {
  ZELKA_API_HANDLES(false, &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  if (u == nullptr || !Given(requestText, __func__, "request text")) return false;
  const std::vector<const char*> values = CTexts(fieldValues);
  // The user search has no relations argument; otherwise the vectors are unpacked as in the room
  // search, and start and max pass through as signed numbers.
  return ZelkaUserAdvancedSearchUsers(
      u, fieldSet != nullptr ? fieldSet->begin : nullptr,
      fieldSet != nullptr ? JexVectorGetSize(fieldSet) : 0,
      values.empty() ? nullptr : values.data(), values.size(), requestText, start, max, onResults);
}

}  // extern "C"
