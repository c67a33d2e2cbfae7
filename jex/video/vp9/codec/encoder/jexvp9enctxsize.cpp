// Per-block transform sizes: see jexvp9enctxsize.h.
#include "jex/video/vp9/codec/encoder/jexvp9enctxsize.h"

#include "jex/video/vp9/codec/encoder/jexvp9encprobupdate.h"

namespace {

// Callers must return early for maxTx 0, which would otherwise pick the 32x32 table.
const uint8_t* TxProbs(const JexVp9FrameContext* fc, uint32_t maxTx, uint32_t ctx) {
  return maxTx == 1 ? fc->tx8x8[ctx] : maxTx == 2 ? fc->tx16x16[ctx] : fc->tx32x32[ctx];
}

// The size as the format codes it: "larger than 4x4", then "larger than
// 8x8" and "larger than 16x16" while the block allows more.
template <typename Bit>
void TxSizeBits(uint32_t maxTx, uint32_t tx, Bit bit) {
  // With maxTx 3, tx 1 gives bits 1, 0 and tx 3 gives 1, 1, 1: the largest size needs no closing
  // 0.
  for (uint32_t node = 0; node < maxTx; ++node) {
    bit(node, tx > node ? 1u : 0u);
    if (tx <= node) return;
  }
}

}  // namespace

extern "C" {

uint32_t JexVp9EncTxSizeContext_(const JexVp9BlockModeInfo* above, const JexVp9BlockModeInfo* left,
                                 uint32_t maxTx) {
  uint32_t a = (above != nullptr && !above->skip) ? above->transformSize : maxTx;
  uint32_t l = (left != nullptr && !left->skip) ? left->transformSize : maxTx;
  // A missing neighbour copies the other one; with both missing, each stays at maxTx, so the
  // context is 1 for any nonzero maxTx.
  if (left == nullptr) l = a;
  if (above == nullptr) a = l;
  return (a + l) > maxTx ? 1u : 0u;
}

uint32_t JexVp9EncTxSizeRate_(const JexVp9FrameContext* fc, uint32_t maxTx, uint32_t ctx,
                              uint32_t tx) {
  if (maxTx == 0) return 0;
  const uint8_t* p = TxProbs(fc, maxTx, ctx);
  const uint16_t* costs = JexVp9EncBitCosts();
  uint32_t rate = 0;
  // p[node] is the chance of a 0 bit out of 256, so with 200 a 1 bit is priced at costs[56].
  TxSizeBits(maxTx, tx, [&](uint32_t node, uint32_t b) { rate += costs[b ? 256 - p[node] : p[node]]; });
  return rate;
}

void JexVp9EncWriteTxSize_(JexVp9EncSymbols* symbols, const JexVp9FrameContext* fc, uint32_t maxTx,
                           uint32_t ctx, uint32_t tx) {
  if (maxTx == 0) return;
  const uint8_t* p = TxProbs(fc, maxTx, ctx);
  // Sharing TxSizeBits with the rate keeps the priced bits equal to the written ones.
  TxSizeBits(maxTx, tx, [&](uint32_t node, uint32_t b) { JexVp9EncSymbolsBool(symbols, b, &p[node]); });
}
}
