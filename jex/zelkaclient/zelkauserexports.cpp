// The user's callback-vector accessors of the public interface.
#include "jex/zelkaclient/zelkaapi_impl.h"
#include "jex/zelkaclient/zelkarecords_gen.h"

// The C linkage keeps the exported name unmangled, so callers can look it up as it stands. The
// array is given back through the matching Free function.
extern "C" ZELKA_EXPORT const ZelkaContact** ZelkaUserOnGetCurrentRosterCompleteGetrosterArrayNative(
    const JexVector<ZelkaContact>* roster, JexSizeT* count) {
  return (const ZelkaContact**)zelkaapi::GetElementArray<ZelkaContact>(roster, count, __func__);
}

// Takes the array together with its element count. The count is an int32_t here but a JexSizeT in
// the getter, so the caller converts it.
extern "C" ZELKA_EXPORT void ZelkaUserOnGetCurrentRosterCompleteFreerosterArrayNative(
    const ZelkaContact** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaUserTokenInfo** ZelkaUserOnTokenReceivedGettokensArrayNative(
    const JexVector<ZelkaUserTokenInfo>* tokens, JexSizeT* count) {
  // Passing __func__ tells the shared helper which export was called.
  return (const ZelkaUserTokenInfo**)zelkaapi::GetElementArray<ZelkaUserTokenInfo>(tokens, count,
                                                                                  __func__);
}

extern "C" ZELKA_EXPORT void ZelkaUserOnTokenReceivedFreetokensArrayNative(
    const ZelkaUserTokenInfo** array, int32_t count) {
  // The cast drops the element type and const, because one helper frees the arrays of all three
  // pairs.
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}

extern "C" ZELKA_EXPORT const ZelkaUserAuthenticationInfo**
ZelkaUserOnAuthTypesGetauthTypesArrayNative(const JexVector<ZelkaUserAuthenticationInfo>* authTypes,
                                            JexSizeT* count) {
  return (const ZelkaUserAuthenticationInfo**)zelkaapi::GetElementArray<ZelkaUserAuthenticationInfo>(
      authTypes, count, __func__);
}

// Only for arrays from the matching authTypes getter.
extern "C" ZELKA_EXPORT void ZelkaUserOnAuthTypesFreeauthTypesArrayNative(
    const ZelkaUserAuthenticationInfo** array, int32_t count) {
  ZelkaApiFreeElementArray_((void*)array, count, __func__);
}
