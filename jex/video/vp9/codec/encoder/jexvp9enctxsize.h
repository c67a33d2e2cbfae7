// The transform size of a block in frames that choose it per block: its
// context from the neighbours, its rate and its symbols, as the format
// reads them right after the block's skip and reference flags. No state.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCTXSIZE_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCTXSIZE_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9mvref.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

// The frame header's transform mode that codes a size per block.
#define JEX_VP9_ENC_TX_MODE_SELECT 4

extern "C" {

// Context (0 or 1) of a block whose largest transform is maxTx (0 4x4 ..
// 3 32x32) from the records above and left (null where the frame or the
// tile ends): a skipped neighbour counts as maxTx.
uint32_t JexVp9EncTxSizeContext_(const JexVp9BlockModeInfo* above, const JexVp9BlockModeInfo* left,
                                 uint32_t maxTx);
// The rate of size tx (0 .. maxTx), in 1/512 bit, and its symbols.
uint32_t JexVp9EncTxSizeRate_(const JexVp9FrameContext* fc, uint32_t maxTx, uint32_t ctx,
                              uint32_t tx);
void JexVp9EncWriteTxSize_(JexVp9EncSymbols* symbols, const JexVp9FrameContext* fc, uint32_t maxTx,
                           uint32_t ctx, uint32_t tx);
}

#endif
