// SSE4.1 (selection by the byte blend) plane step of the temporal filter kernels.
#include "jex/video/common/jextemporalfilter_x86_impl.h"

extern "C" void JexTFilterPlaneSse41_(const uint8_t* cur, JexSizeT curPitch, const uint8_t* ref,
                                     JexSizeT refPitch, uint8_t* out, JexSizeT outPitch,
                                     uint32_t size, uint32_t mode, uint32_t blendT,
                                     uint32_t countC, uint32_t* count, uint32_t* sumD) {
  TFilterPlane_(cur, curPitch, ref, refPitch, out, outPitch, size, mode, blendT, countC, count,
                sumD);
}
