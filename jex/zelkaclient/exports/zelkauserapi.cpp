// The user's exports: thin checks in front of the user object.
// The plain exports are generated from tools/genexports/tables/zelkauserapi.txt.
#include <vector>

#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"
#include "jex/zelkaclient/user/zelkauser.h"
#include "jex/zelkaclient/user/zelkauserrooms.h"
#include "zelkaapi_userobject.h"

namespace {

using TextOps = zelkarecord::ElementOps<JexString, &JexStringConstructCopy, &JexStringAssign,
                                        &JexStringDestruct>;
using Codes = JexPlainElementOps<int32_t>;

// A text argument the user cannot do without: null is refused, logged.
bool Given(const char* text, const char* api, const char* what) {
  return ZelkaApiCheckArgument_(text, api, what);
}

// The C texts of a vector of strings (valid while the vector lives).
std::vector<const char*> CTexts(const JexVector<JexString>* v) {
  std::vector<const char*> out;
  for (const JexString* s = v != nullptr ? v->begin : nullptr; v != nullptr && s != v->end; ++s)
    out.push_back(JexStringGetCStr(s));
  return out;
}

}  // namespace

extern "C" {

ZELKA_EXPORT JexSharedVoidPtr* ZelkaUserConstructNative(const JexSharedVoidPtr* endpoint) {
  ZELKA_API_HANDLES(nullptr, &endpoint);
  return zelkaapi::ConstructExport(
      [&](JexSharedVoidPtr* handle) {
        return ZelkaUserConstruct(handle, endpoint, JexMemoryGetAllocator());
      },
      __func__);
}

ZELKA_EXPORT const char* ZelkaUserGetIdNative(const JexSharedVoidPtr* user) {
  ZELKA_API_HANDLES("", &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  return u != nullptr ? JexStringGetCStr(ZelkaUserGetId(user)) : "";
}

ZELKA_EXPORT bool ZelkaUserLoginNative(JexSharedVoidPtr* user, const char* userName,
                                       const char* password, const char* host, uint32_t port,
                                       const char* scheme, ZelkaUserOnLoginComplete onLoginComplete,
                                       ZelkaUserOnLoggedOut onLoggedOut,
                                       ZelkaUserOnConnectionStatusChanged onConnectionStatusChanged,
                                       ZelkaUserOnTokenReceived onTokenReceived,
                                       ZelkaUserOnWebProxyCredentialsRequest onProxyRequest) {
  ZELKA_API_HANDLES(false, &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  if (u == nullptr || !Given(userName, __func__, "user name") ||
      !Given(password, __func__, "password") || !Given(host, __func__, "host"))
    return false;
  const ZelkaUserLoginCallbacks callbacks = {onLoginComplete, onLoggedOut,
                                             onConnectionStatusChanged, onTokenReceived,
                                             onProxyRequest};
  return ZelkaUserLogin(u, userName, password, host, port, scheme, &callbacks);
}

ZELKA_EXPORT bool ZelkaUserLoginWithAccessTokenNative(
    JexSharedVoidPtr* user, const char* accessToken, const char* host, uint32_t port,
    const char* scheme, ZelkaUserOnLoginComplete onLoginComplete, ZelkaUserOnLoggedOut onLoggedOut,
    ZelkaUserOnConnectionStatusChanged onConnectionStatusChanged,
    ZelkaUserOnTokenReceived onTokenReceived,
    ZelkaUserOnWebProxyCredentialsRequest onProxyRequest) {
  ZELKA_API_HANDLES(false, &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  if (u == nullptr || !Given(accessToken, __func__, "access token") ||
      !Given(host, __func__, "host"))
    return false;
  const ZelkaUserLoginCallbacks callbacks = {onLoginComplete, onLoggedOut,
                                             onConnectionStatusChanged, onTokenReceived,
                                             onProxyRequest};
  return ZelkaUserLoginWithAccessToken(u, accessToken, host, port, scheme, &callbacks);
}

ZELKA_EXPORT bool ZelkaUserGetFavoriteRoomsNative(JexSharedVoidPtr* user, int32_t start,
                                                  int32_t max,
                                                  ZelkaUserOnFavoriteRoomResults onResults) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserGetFavoriteRooms(ZelkaUserGet(user, __func__), start, max, onResults);
}

ZELKA_EXPORT bool ZelkaUserGetRecentRoomsNative(JexSharedVoidPtr* user, int32_t start, int32_t max,
                                                ZelkaUserOnRecentRoomResults onResults) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserGetRecentRooms(ZelkaUserGet(user, __func__), start, max, onResults);
}

#define ZELKA_USER_TEXT_SEARCH(Name)                                                  \
  ZELKA_EXPORT bool ZelkaUser##Name##Native(JexSharedVoidPtr* user, const char* text, \
                                            int32_t start, int32_t max,               \
                                            ZelkaUserOnRoomSearchResults onResults) { \
    ZELKA_API_HANDLES(false, &user);                                                  \
    ZelkaUser* u = ZelkaUserGet(user, __func__);                                      \
    return u != nullptr && Given(text, __func__, "text") &&                           \
           ZelkaUser##Name(u, text, start, max, onResults);                           \
  }
ZELKA_USER_TEXT_SEARCH(SearchRooms)
ZELKA_USER_TEXT_SEARCH(SearchTopicRooms)
ZELKA_USER_TEXT_SEARCH(SearchConversationRooms)
ZELKA_USER_TEXT_SEARCH(SearchRoomsWithName)
ZELKA_USER_TEXT_SEARCH(SearchRoomsWithSubject)
ZELKA_USER_TEXT_SEARCH(SearchRoomsWithOwner)
#undef ZELKA_USER_TEXT_SEARCH

ZELKA_EXPORT bool ZelkaUserAdvancedSearchRoomsNative(
    JexSharedVoidPtr* user, const JexVector<int32_t>* fieldSet,
    const JexVector<int32_t>* fieldRelations, const JexVector<JexString>* fieldValues,
    const char* requestText, int32_t start, int32_t max, ZelkaUserOnRoomSearchResults onResults) {
  ZELKA_API_HANDLES(false, &user);
  ZelkaUser* u = ZelkaUserGet(user, __func__);
  if (u == nullptr || !Given(requestText, __func__, "request text")) return false;
  const std::vector<const char*> values = CTexts(fieldValues);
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
  return ZelkaUserAdvancedSearchUsers(
      u, fieldSet != nullptr ? fieldSet->begin : nullptr,
      fieldSet != nullptr ? JexVectorGetSize(fieldSet) : 0,
      values.empty() ? nullptr : values.data(), values.size(), requestText, start, max, onResults);
}

ZELKA_EXPORT bool ZelkaUserGetRecordingServiceProfilesNative(
    JexSharedVoidPtr* user, ZelkaUserOnGetRecordingServiceProfiles onComplete) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserGetRecordingServiceProfiles(ZelkaUserGet(user, __func__), onComplete);
}

ZELKA_EXPORT bool ZelkaUserRegisterCallEventListenerNative(JexSharedVoidPtr* user,
                                                           ZelkaUserOnCallInvited onCallInvited) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserRegisterCallEventListener(ZelkaUserGet(user, __func__), onCallInvited);
}

ZELKA_EXPORT bool ZelkaUserUnregisterCallEventListenerNative(JexSharedVoidPtr* user) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserUnregisterCallEventListener(ZelkaUserGet(user, __func__));
}

ZELKA_EXPORT bool ZelkaUserRegisterRoomEventListenerNative(
    JexSharedVoidPtr* user, ZelkaUserOnRoomInvited onRoomInvited,
    ZelkaUserOnRoomInviteCancelled onRoomInviteCancelled) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserRegisterRoomEventListener(ZelkaUserGet(user, __func__), onRoomInvited,
                                            onRoomInviteCancelled);
}

ZELKA_EXPORT bool ZelkaUserUnregisterRoomEventListenerNative(JexSharedVoidPtr* user) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserUnregisterRoomEventListener(ZelkaUserGet(user, __func__));
}

ZELKA_EXPORT bool ZelkaUserGetCurrentRosterNative(JexSharedVoidPtr* user,
                                                  ZelkaUserOnGetCurrentRosterComplete onComplete) {
  ZELKA_API_HANDLES(false, &user);
  return ZelkaUserGet(user, __func__) != nullptr && ZelkaUserGetCurrentRoster(user, onComplete);
}

// ---- Vectors and arrays

ZELKA_EXPORT JexVector<JexString>* ZelkaUserVectorJexStringAllocateNative(void) {
  return zelkaapi::VectorAllocate<TextOps>();
}
ZELKA_EXPORT void ZelkaUserVectorJexStringDeallocateNative(JexVector<JexString>* vector) {
  zelkaapi::VectorDeallocate<TextOps>(vector, __func__);
}

#define ZELKA_USER_CODE_VECTOR(Name)                                                     \
  ZELKA_EXPORT JexVector<int32_t>* ZelkaUserVector##Name##AllocateNative(void) {          \
    return zelkaapi::VectorAllocate<Codes>();                                             \
  }                                                                                       \
  ZELKA_EXPORT void ZelkaUserVector##Name##DeallocateNative(JexVector<int32_t>* vector) { \
    zelkaapi::VectorDeallocate<Codes>(vector, __func__);                                  \
  }
ZELKA_USER_CODE_VECTOR(ZelkaRoomSearchField)
ZELKA_USER_CODE_VECTOR(ZelkaRoomSearchFieldRelation)
ZELKA_USER_CODE_VECTOR(ZelkaUserSearchField)
#undef ZELKA_USER_CODE_VECTOR

#define ZELKA_USER_CODE_ARRAY(Search, field)                                                  \
  ZELKA_EXPORT void ZelkaUser##Search##Set##field##ArrayNative(JexVector<int32_t>* vector,     \
                                                               const int32_t* items,          \
                                                               int32_t count) {               \
    zelkaapi::AppendValues(vector, items, count, __func__);                                   \
  }                                                                                           \
  ZELKA_EXPORT const int32_t** ZelkaUser##Search##Get##field##ArrayNative(                     \
      const JexVector<int32_t>* vector, JexSizeT* count) {                                    \
    return (const int32_t**)zelkaapi::GetElementArray(vector, count, __func__);               \
  }                                                                                           \
  ZELKA_EXPORT void ZelkaUser##Search##Free##field##ArrayNative(const int32_t** array,         \
                                                                int32_t count) {              \
    ZelkaApiFreeElementArray_((void*)array, count, __func__);                                 \
  }
ZELKA_USER_CODE_ARRAY(AdvancedSearchRooms, fieldSet)
ZELKA_USER_CODE_ARRAY(AdvancedSearchRooms, fieldRelations)
ZELKA_USER_CODE_ARRAY(AdvancedSearchUsers, fieldSet)
#undef ZELKA_USER_CODE_ARRAY

#define ZELKA_USER_TEXT_ARRAY(Search)                                                         \
  ZELKA_EXPORT void ZelkaUser##Search##SetfieldValuesArrayNative(                              \
      JexVector<JexString>* vector, const char* const* items, int32_t count) {                \
    zelkaapi::AppendTexts<TextOps>(vector, items, count, __func__);          \
  }                                                                                           \
  ZELKA_EXPORT const char** ZelkaUser##Search##GetfieldValuesArrayNative(                      \
      const JexVector<JexString>* vector, JexSizeT* count) {                                  \
    return (const char**)zelkaapi::GetElementArray(vector, count, __func__);                  \
  }                                                                                           \
  ZELKA_EXPORT void ZelkaUser##Search##FreefieldValuesArrayNative(const char** array,          \
                                                                  int32_t count) {            \
    ZelkaApiFreeElementArray_((void*)array, count, __func__);                                 \
  }
ZELKA_USER_TEXT_ARRAY(AdvancedSearchRooms)
ZELKA_USER_TEXT_ARRAY(AdvancedSearchUsers)
#undef ZELKA_USER_TEXT_ARRAY

}  // extern "C"
