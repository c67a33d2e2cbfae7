// The user's callback-vector accessors of the public interface.
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/core/zelkarecords_gen.h"

// Lets an application that cannot walk a JexVector read the lists passed to the user's callbacks
// as plain arrays of element pointers. The exports come in pairs: one builds the array from the
// vector and reports its length through count, the other takes the array and that length back to
// release it. The getters share one template, instantiated per record type, and the releases share
// one untyped function. The application therefore keeps the count beside the array until it calls
// the matching release.
extern "C" ZELKA_EXPORT const ZelkaContact** ZelkaUserOnGetCurrentRosterCompleteGetrosterArrayNative(
    const JexVector<ZelkaContact>* roster, JexSizeT* count) {
  return (const ZelkaContact**)zelkaapi::GetElementArray<ZelkaContact>(roster, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnGetCurrentRosterCompleteFreerosterArrayNative(
    const ZelkaContact** array, int32_t count) {
  // The cast drops both the element type and the const, since the shared release works on a bare
  // pointer and a count. The count is int32_t here but JexSizeT in the getter, so the caller
  // converts it in between.
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaUserTokenInfo** ZelkaUserOnTokenReceivedGettokensArrayNative(
    const JexVector<ZelkaUserTokenInfo>* tokens, JexSizeT* count) {
  // The cast is spelt out because C++ does not convert a T** to a const T** implicitly.
  return (const ZelkaUserTokenInfo**)zelkaapi::GetElementArray<ZelkaUserTokenInfo>(tokens, count,
                                                                                  __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnTokenReceivedFreetokensArrayNative(
    const ZelkaUserTokenInfo** array, int32_t count) {
  // The name passed on is this export's own, so a message from the shared release can be told from
  // one about another list.
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaUserAuthenticationInfo**
ZelkaUserOnAuthTypesGetauthTypesArrayNative(const JexVector<ZelkaUserAuthenticationInfo>* authTypes,
                                            JexSizeT* count) {
  return (const ZelkaUserAuthenticationInfo**)zelkaapi::GetElementArray<ZelkaUserAuthenticationInfo>(
      authTypes, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnAuthTypesFreeauthTypesArrayNative(
    const ZelkaUserAuthenticationInfo** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnRoomSearchResultsGetroomInfoArrayNative(
    const JexVector<ZelkaRoomInfo>* roomInfo, JexSizeT* count) {
  // Search, favorite and recent results all carry ZelkaRoomInfo, so their three getters do the
  // same work and differ only in the name they report.
  return (const ZelkaRoomInfo**)zelkaapi::GetElementArray<ZelkaRoomInfo>(roomInfo, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnRoomSearchResultsFreeroomInfoArrayNative(const ZelkaRoomInfo** array,
                                                                 int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnFavoriteRoomResultsGetroomInfoArrayNative(
    const JexVector<ZelkaRoomInfo>* roomInfo, JexSizeT* count) {
  return (const ZelkaRoomInfo**)zelkaapi::GetElementArray<ZelkaRoomInfo>(roomInfo, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnFavoriteRoomResultsFreeroomInfoArrayNative(const ZelkaRoomInfo** array,
                                                                 int32_t count) {
  // The compiler cannot tell this array from one of the other room lists, as the pointer types are
  // identical; keeping getter and release paired is up to the caller.
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaRoomInfo** ZelkaUserOnRecentRoomResultsGetroomInfoArrayNative(
    const JexVector<ZelkaRoomInfo>* roomInfo, JexSizeT* count) {
  return (const ZelkaRoomInfo**)zelkaapi::GetElementArray<ZelkaRoomInfo>(roomInfo, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnRecentRoomResultsFreeroomInfoArrayNative(const ZelkaRoomInfo** array,
                                                                 int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaContactInfo** ZelkaUserOnUserSearchResultsGetcontactsArrayNative(
    const JexVector<ZelkaContactInfo>* contacts, JexSizeT* count) {
  // The elements are ZelkaContactInfo, not the ZelkaContact of the roster, so the two kinds of
  // array cannot be exchanged without a cast.
  return (const ZelkaContactInfo**)zelkaapi::GetElementArray<ZelkaContactInfo>(contacts, count, __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnUserSearchResultsFreecontactsArrayNative(const ZelkaContactInfo** array,
                                                                 int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}
