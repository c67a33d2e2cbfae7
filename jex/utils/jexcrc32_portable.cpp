// Table-driven CRC-32, the reference of every processor variant.
//
// The standard byte-wise step is crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8).
// Eight bytes at a time use seven more tables (slicing by eight): table k
// advances a byte value over k further zero bytes, so the eight lookups
// together equal eight byte-wise steps.
#include <string.h>

#include "jex/utils/jexcrc32_impl.h"

namespace {

struct Crc32Tables {
  uint32_t t[8][256];
};

constexpr Crc32Tables MakeCrc32Tables() {
  Crc32Tables tables{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    tables.t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = tables.t[0][previous & 0xFFu] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr Crc32Tables kCrc32 = MakeCrc32Tables();
static_assert(kCrc32.t[0][1] == 0x77073096u, "CRC-32 table");
static_assert(kCrc32.t[0][255] == 0x2D02EF8Du, "CRC-32 table");

}  // namespace

uint32_t JexCrc32Portable(uint32_t crc, const uint8_t* p, JexSizeT length) {
  while (length >= 8) {
    uint32_t low;
    uint32_t high;
    memcpy(&low, p, 4);
    memcpy(&high, p + 4, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    low = __builtin_bswap32(low);
    high = __builtin_bswap32(high);
#endif
    low ^= crc;
    crc = kCrc32.t[7][low & 0xFFu] ^ kCrc32.t[6][(low >> 8) & 0xFFu] ^
          kCrc32.t[5][(low >> 16) & 0xFFu] ^ kCrc32.t[4][low >> 24] ^ kCrc32.t[3][high & 0xFFu] ^
          kCrc32.t[2][(high >> 8) & 0xFFu] ^ kCrc32.t[1][(high >> 16) & 0xFFu] ^
          kCrc32.t[0][high >> 24];
    p += 8;
    length -= 8;
  }
  while (length-- > 0) {
    crc = kCrc32.t[0][(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

const JexCrc32Routine g_jexCrc32Portable = {.update = JexCrc32Portable, .name = "portable"};
