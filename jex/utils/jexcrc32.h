// CRC-32 of ISO 3309 / IEEE 802.3 (reflected polynomial 0xEDB88320).
#ifndef JEX_UTILS_JEXCRC32_H
#define JEX_UTILS_JEXCRC32_H

#include "jex/os/jextypes.h"

// Continues a CRC-32 over length bytes. The running value is complemented
// before and after, so a first call with crc 0 gives the standard checksum
// and chained calls continue it: the CRC of "123456789" is 0xCBF43926, the
// CRC of no bytes is 0.
uint32_t JexCrc32Update(uint32_t crc, const void* data, JexSizeT length);

#endif
