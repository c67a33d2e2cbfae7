// Base64 coding (RFC 4648).
#include "jex/utils/jexbase64.h"

#include <string.h>

#include "jex/utils/jexstring.h"

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr uint8_t kPad = 0x40;
constexpr uint8_t kInvalid = 0x80;

// Standard alphabet -> 0..63, "=" -> kPad, everything else kInvalid.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kInvalid;
    for (int i = 0; i < 64; ++i) value[(uint8_t)kStandard[i]] = (uint8_t)i;
    value[(uint8_t)'='] = kPad;
  }
};
constexpr DecodeTable kDecode;

// The four places of a group, each value pre-shifted into its bits of the
// 24-bit result; pad and invalid bytes set the top byte.
struct ShiftedTables {
  uint32_t place[4][256];
  constexpr ShiftedTables() : place() {
    for (int i = 0; i < 256; ++i) {
      const uint8_t v = DecodeTable().value[i];
      for (int k = 0; k < 4; ++k)
        place[k][i] = (v & (kPad | kInvalid)) ? 0xFF000000u : (uint32_t)v << (18 - 6 * k);
    }
  }
};
constexpr ShiftedTables kShifted;

// Two output characters per 12 input bits, so that a group of three bytes is
// two table reads.
struct PairTable {
  char pairs[4096][2];
  constexpr explicit PairTable(const char* alphabet) : pairs() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = alphabet[i >> 6];
      pairs[i][1] = alphabet[i & 63];
    }
  }
};
constexpr PairTable kStandardPairs(kStandard);
constexpr PairTable kUrlSafePairs(kUrlSafe);

JexSizeT EncodeImpl(const uint8_t* p, JexSizeT length, char* out, const char* alphabet,
                    const PairTable& pairs) {
  char* start = out;
  JexSizeT i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
    memcpy(out, pairs.pairs[v >> 12], 2);
    memcpy(out + 2, pairs.pairs[v & 0xFFF], 2);
    out += 4;
  }
  const JexSizeT rest = length - i;
  if (rest == 1) {
    const uint8_t b0 = p[i];
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[(b0 & 3) << 4];
    out[2] = '=';
    out[3] = '=';
    out += 4;
  } else if (rest == 2) {
    const uint8_t b0 = p[i], b1 = p[i + 1];
    out[0] = alphabet[b0 >> 2];
    out[1] = alphabet[((b0 << 4) & 63) | (b1 >> 4)];
    out[2] = alphabet[(b1 & 15) << 2];
    out[3] = '=';
    out += 4;
  }
  *out = '\0';
  return (JexSizeT)(out - start);
}

// Decodes at most length bytes of text, ending early at a NUL. A group is
// checked whole before any of its bytes is written, so the output never
// exceeds 3 * (length / 4) bytes, even for malformed text.
bool DecodeImpl(const char* text, JexSizeT length, uint8_t* out, JexSizeT* outLength) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
  uint8_t* o = out;
  JexSizeT i = 0;
  while (i < length && p[i] != 0) {
    if (length - i < 4) return false;  // the text ends inside the group
    const uint32_t v = kShifted.place[0][p[i]] | kShifted.place[1][p[i + 1]] |
                       kShifted.place[2][p[i + 2]] | kShifted.place[3][p[i + 3]];
    if ((v & 0xFF000000u) == 0) {
      o[0] = (uint8_t)(v >> 16);
      o[1] = (uint8_t)(v >> 8);
      o[2] = (uint8_t)v;
      o += 3;
      i += 4;
      continue;
    }
    const uint8_t d0 = kDecode.value[p[i]], d1 = kDecode.value[p[i + 1]];
    const uint8_t d2 = kDecode.value[p[i + 2]], d3 = kDecode.value[p[i + 3]];
    // Padding, a bad byte or a NUL (which decodes as invalid) in the group.
    if ((d0 | d1) & (kPad | kInvalid)) return false;
    if ((d2 & kInvalid) || (d3 & kInvalid)) return false;
    if (d2 == kPad) {
      if (d3 != kPad) return false;
      if (i + 4 < length && p[i + 4] != 0) return false;  // "==" only in the last group
      *o++ = (uint8_t)(d0 << 2 | d1 >> 4);
      break;
    }
    *o++ = (uint8_t)(d0 << 2 | d1 >> 4);
    *o++ = (uint8_t)(d1 << 4 | d2 >> 2);
    if (d3 != kPad) *o++ = (uint8_t)(d2 << 6 | d3);
    i += 4;
  }
  if (outLength != nullptr) *outLength = (JexSizeT)(o - out);
  return true;
}

}  // namespace

JexSizeT JexBase64Encode(const void* data, JexSizeT length, char* output, bool urlSafe) {
  return EncodeImpl(static_cast<const uint8_t*>(data), length, output,
                    urlSafe ? kUrlSafe : kStandard, urlSafe ? kUrlSafePairs : kStandardPairs);
}

bool JexBase64Decode(const char* text, void* output, JexSizeT* outLength) {
  return DecodeImpl(text, strlen(text), static_cast<uint8_t*>(output), outLength);
}

bool JexBase64EncodeToString(const void* data, JexSizeT length, JexString* string, bool urlSafe) {
  if (length == 0) return true;
  if (length > ((JexSizeT)-1 / 4) * 3 - 3) return false;
  const JexSizeT encoded = (length + 2) / 3 * 4;
  const JexSizeT start = string->length;
  if (encoded > (JexSizeT)-1 - 1 - start) return false;
  if (!JexStringReserve(string, start + encoded)) return false;
  // Storage is capacity + 1 bytes, so the terminator fits after the text.
  JexBase64Encode(data, length, string->text + start, urlSafe);
  JexStringIncreaseLength(string, encoded);
  return true;
}

bool JexBase64DecodeToString(const char* text, JexSizeT textLength, JexString* string) {
  const JexSizeT room = textLength / 4 * 3;
  const JexSizeT start = string->length;
  if (room != 0 && !JexStringReserve(string, start + room)) return false;
  if (room == 0) {
    // Nothing to decode into: only an empty text is valid.
    return textLength == 0 || text[0] == '\0';
  }
  JexSizeT decoded = 0;
  if (!DecodeImpl(text, textLength, reinterpret_cast<uint8_t*>(string->text) + start, &decoded)) {
    string->text[start] = '\0';
    return false;
  }
  JexStringIncreaseLength(string, decoded);
  return true;
}
