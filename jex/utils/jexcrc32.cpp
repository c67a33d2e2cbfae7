// CRC-32: the dispatch point. The first update installs the fastest variant
// the processor has (jexcrc32_<isa>.cpp, else the portable slicing by eight
// of jexcrc32_portable.cpp); tests and benchmarks force one through
// JexCrc32ForceVariant_.
#include "jex/utils/jexcrc32.h"

#include <string.h>

#include "jex/os/jexcpufeatures.h"
#include "jex/utils/jexcrc32_impl.h"

namespace {

// Fastest first.
const JexCpuVariant<JexCrc32Routine> kVariants[] = {
    {&g_jexCrc32Pclmul, JEX_CPU_PCLMUL | JEX_CPU_SSE41},
    {&g_jexCrc32Portable, 0},
};

JexCpuDispatch g_dispatch(kVariants);

}  // namespace

uint32_t JexCrc32Update(uint32_t crc, const void* data, JexSizeT length) {
  const JexCrc32Routine* routine = g_dispatch.Get();
  if (length == 0) return crc;
  return ~routine->update(~crc, static_cast<const uint8_t*>(data), length);
}

bool JexCrc32ForceVariant_(const char* name) { return g_dispatch.Force(name); }

const char* JexCrc32GetVariant_(void) { return g_dispatch.Get()->name; }
