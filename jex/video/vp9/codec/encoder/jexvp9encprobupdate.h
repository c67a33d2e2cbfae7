// Probability updates of the compressed header: which probabilities of the
// frame context a frame replaces, chosen from the 0s and 1s the frame codes
// with each of them, by comparing bit costs, and written as the standard's
// compressed header reads them (an update flag at probability 252, then a
// sub-exponential difference index, or a 7-bit literal for the vector
// probabilities). Every writer changes the probability in place as the
// decoder will, so the tiles are written with what the decoder reads them
// with. Costs are in 1/512 bit. No state; any thread.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCPROBUPDATE_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCPROBUPDATE_H

#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9probadaptation.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"

extern "C" {

// round(512 log2(256 / p)) for p in 0..256 (p 0 costs as 1): a 0 coded at
// probability p, or a 1 coded at 256 - p.
const uint16_t* JexVp9EncBitCosts(void);
// n0 zeros and n1 ones coded at probability p.
uint64_t JexVp9CostBranch(uint32_t n0, uint32_t n1, uint8_t p);
// The difference index d that the standard's inverse remapping turns into
// p against the old probability q (p != q, both 1..255), and the bits its
// sub-exponential code takes.
uint32_t JexVp9EncRemapProb_(uint8_t p, uint8_t q);
uint32_t JexVp9EncSubexpBits_(uint32_t d);
// Writes d (0..253) with the sub-exponential code, as literal bits.
void JexVp9WriteTermSubexp(JexVp9BoolEncoder* encoder, uint32_t d);
// The best probability between candidate and q (q excluded) and its saving
// over keeping q, update flag and difference code paid; 0 and q when no
// update pays.
int64_t JexVp9ProbDiffUpdateSavingsSearch(const uint32_t counts[2], uint8_t q, uint8_t candidate,
                                          uint8_t* best);
// The same for the pivot (third) node of a coefficient context: counts are
// the branches of the context's eleven nodes, and the eight tail nodes are
// priced at the Pareto row of each probability tried, in steps of step.
int64_t JexVp9ProbDiffUpdateSavingsSearchModel(const uint32_t counts[11][2], uint8_t q,
                                               uint8_t candidate, uint8_t* best, uint32_t step);
// The probability the counts ask for: 128 without counts, else the share
// of zeros rounded, within 1..255.
uint8_t JexVp9EncCandidateProb_(const uint32_t counts[2]);
// One probability of the diff-update kind: the flag, and on an update its
// index; *p updated. noUpdate writes the 0 flag whatever the counts.
void JexVp9CondProbDiffUpdate(JexVp9BoolEncoder* encoder, const uint32_t counts[2], uint8_t* p,
                              bool noUpdate);
// Whether a vector probability's 7-bit update pays: new is odd.
bool JexVp9MvProbUpdateWorthwhile(const uint32_t counts[2], uint8_t old, uint8_t newP);
void JexVp9UpdateMvProb(JexVp9BoolEncoder* encoder, const uint32_t counts[2], uint8_t* p,
                        bool noUpdate);
// The coefficient probabilities of one transform size: update_probs 0, or
// 1 and per node of every context its flag and update, when the updates
// save more than the flags cost. counts are the frame's branch counts
// against context.
void JexVp9UpdateCoefProbs_(JexVp9BoolEncoder* encoder, JexVp9FrameContext* context,
                            const JexVp9FrameCounts* counts, uint32_t txSize, bool noUpdate);
// The compressed header of a frame that codes transforms up to 32x32 (4x4
// only when lossless), with the updates that pay given counts; fc, the
// frame's probabilities (the defaults for the encoder's frames), is
// updated as the decoder will update it. Key frames end after the skip
// probabilities. Under 4 KiB: 1,706 diff-coded probabilities of at most 17
// bits, 65 vector ones of at most 13.
// txSelect: the transform mode that codes a size per block, with the
// updates of the size probabilities that pay for themselves (else the
// largest size up to 32x32 throughout).
void JexVp9EncWriteCompressedHeader_(JexVp9Bitstream* bitstream, JexVp9FrameContext* fc,
                                     const JexVp9FrameCounts* counts, bool lossless,
                                     bool interFrame, bool txSelect = false);
// The same from each probability's branches (as JexVp9EncFrameCountsBranches_
// gives them, or a tally of the frame's recorded symbols) and the coded
// transform blocks of each size.
void JexVp9EncWriteCompressedHeaderOfBranches_(JexVp9Bitstream* bitstream, JexVp9FrameContext* fc,
                                               const JexVp9EncBranchCounts* branches,
                                               const uint32_t txTotals[4], bool lossless,
                                               bool interFrame, bool txSelect);
// The branches of one coefficient context's eleven token-tree nodes from
// its twelve token counts and its end-of-block checks: node 0 is {end of
// block, checks that found more}, the others the tree walk's sums.
void JexVp9EncCoefBranches_(const uint32_t tokens[12], uint32_t checks, uint32_t nodes[11][2]);
// Every probability's branches that counts imply, in the frame context's
// byte order (tree-structured symbols by the walk of their tree): the
// coefficient nodes and tails, partitions, skip, transform sizes, modes,
// is-inter, references, vectors, and the segment-id tree from the segment
// counts. Cleared first.
void JexVp9EncFrameCountsBranches_(const JexVp9FrameCounts* counts, JexVp9EncBranchCounts* branches);
// For each node of tree, the leaf counts under its 0 and its 1 branch;
// returns the sum of all leaf counts.
uint32_t JexVp9TreeBranchCounts(const int8_t* tree, const uint32_t* leafCounts,
                                uint32_t branchCounts[][2]);
// The nodes (at most 16) probabilities of one tree context from the counts
// of its leaves (one per leaf), each as JexVp9CondProbDiffUpdate, or for
// the vector trees as JexVp9UpdateMvProb.
void JexVp9UpdateTreeProbs(JexVp9BoolEncoder* encoder, const int8_t* tree, uint8_t* probs,
                           const uint32_t* leafCounts, uint32_t nodes, bool noUpdate);
void JexVp9UpdateMvTreeProbs(JexVp9BoolEncoder* encoder, const int8_t* tree, uint8_t* probs,
                             const uint32_t* leafCounts, uint32_t nodes, bool noUpdate);
}

#endif
