// The VP9 decoder's module and configuration. The JexVp9Decoder module
// brings up the modules the decoder stands on and the "JexVp9Decoder" log
// category (counted; the last stop undoes the table in reverse).
// JexVp9DecCfg is the plain configuration record the decoder is built from.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECODER_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECODER_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/os/jexallocator.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmutex.h"
#include "jex/video/codeccommon/jexdecodedimageinfo.h"
#include "jex/video/codeccommon/jexvideoframeinterpolator.h"
#include "jex/video/common/jexvideoframe.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/codec/decoder/jexvp9decstream.h"

#define JEX_VP9_DEC_MAX_THREADS 16
#define JEX_VP9_DEC_MAX_SLYRS 8

typedef struct JexVp9DecCfg {
  uint32_t maxThreads;               // work areas, 1..16 at construction
  uint32_t maxSLyrs;                 // spatial-layer records, 1..8 at construction
  uint32_t speedMode;                // non-zero: reduced deblocking of non-reference upper layers
  uint32_t interpolationType;        // non-zero: frame interpolation on
  uint32_t encoderVersionToSupport;  // kept for callers
} JexVp9DecCfg;

// The spatial-layer decoder: up to eight layers of one source, each with its
// own picture pool and block arrays, decoded through one stream that shares
// the reference slots, the orphan list and the probability contexts across
// layers, in decoding order. Built in caller storage. Decoding takes no
// lock (one caller at a time); output, reset and the setters take the
// decoder's lock.
typedef struct JexVp9Decoder {
  uint32_t maxThreads, maxSLyrs, speedMode, interpolationType;
  uint32_t layersToDecode;
  uint32_t layersDecoded;
  JexVp9DecSLyrData layers[JEX_VP9_DEC_MAX_SLYRS];
  JexVp9DecStream* stream;
  uint32_t lastOutputInterpolated;  // the last output was an interpolated picture
  JexVideoFrameInterpolator* interpolator;  // present while interpolation is on
  JexDecodedImageInfo info;
  JexMovementAlertConfig movementAlert;
  JexMovementAlertState movementState;
  void* receiver;
  JexAllocator* allocator;
  JexAllocator* workAllocator;
  JexCriticalSection lock;
} JexVp9Decoder;

extern "C" {

bool JexVp9DecoderInitialize(void);
void JexVp9DecoderUninitialize(void);
bool JexVp9DecoderInitialize_(void);
void JexVp9DecoderUninitialize_(void);
JexLogCategory JexVp9DecoderGetLogCategory(void);

// Operations on a null configuration log and return null or 0.
JexVp9DecCfg* JexVp9DecCfgConstruct(JexVp9DecCfg* cfg);
JexVp9DecCfg* JexVp9DecCfgConstructCopy(JexVp9DecCfg* dst, const JexVp9DecCfg* src);
JexVp9DecCfg* JexVp9DecCfgAssign(JexVp9DecCfg* dst, const JexVp9DecCfg* src);
void JexVp9DecCfgDestruct(JexVp9DecCfg* cfg);
// Values above 16 threads or 8 layers are refused (logged, value kept).
void JexVp9DecCfgSetMaxThreads(JexVp9DecCfg* cfg, uint32_t n);
void JexVp9DecCfgSetMaxSLyrs(JexVp9DecCfg* cfg, uint32_t n);
void JexVp9DecCfgSetSpeedMode(JexVp9DecCfg* cfg, uint32_t mode);
void JexVp9DecCfgSetInterpolationType(JexVp9DecCfg* cfg, uint32_t type);
void JexVp9DecCfgSetEncoderVersionToSupport(JexVp9DecCfg* cfg, uint32_t version);
uint32_t JexVp9DecCfgGetMaxThreads(const JexVp9DecCfg* cfg);
uint32_t JexVp9DecCfgGetMaxSLyrs(const JexVp9DecCfg* cfg);
uint32_t JexVp9DecCfgGetInterpolationType(const JexVp9DecCfg* cfg);
uint32_t JexVp9DecCfgGetEncoderVersionToSupport(const JexVp9DecCfg* cfg);

// Null (logged, nothing kept) for a configuration outside 1..16 threads or
// 1..8 layers, or when memory runs out.
JexVp9Decoder* JexVp9DecoderConstruct(JexVp9Decoder* dec, const JexVp9DecCfg* cfg, void* receiver,
                                      JexAllocator* allocator, JexAllocator* workAllocator);
void JexVp9DecoderDestruct(JexVp9Decoder* dec);
uint32_t JexVp9DecoderGetMaxSLyrs(const JexVp9Decoder* dec);
// 0, or 8 for 0 layers or more than the decoder was built for.
JexVp9Sts JexVp9DecoderSetNumSLyrsToDecode(JexVp9Decoder* dec, uint32_t n);
void JexVp9DecoderSetInterpolationType(JexVp9Decoder* dec, uint32_t type);
uint32_t JexVp9DecoderGetInterpolationType(JexVp9Decoder* dec);
JexVp9Sts JexVp9DecoderGetMovementAlertConfig(JexVp9Decoder* dec, JexMovementAlertConfig* out);
JexVp9Sts JexVp9DecoderSetMovementAlertConfig(JexVp9Decoder* dec, const JexMovementAlertConfig* in);
JexVp9Sts JexVp9DecoderFrameReset(JexVp9Decoder* dec);
// Decodes one spatial layer's frame or superframe; 0 with *layersDecodedOut
// = spatialLayer + 1, or the status of the failure (2 for a null decoder or
// buffer). The setters, getters and reset given a null decoder, or null
// outs, return 2 (8 where a layer is checked first) or 0 and touch nothing. With analyseMotion the
// movement alert of the decoded-image information is updated from the
// blocks of the configured region (still, moving and fast blocks).
JexVp9Sts JexVp9DecoderDecode(JexVp9Decoder* dec, const JexDataBuffer* data, uint32_t timestamp,
                              uint32_t temporalLayer, uint32_t spatialLayer, bool analyseMotion,
                              uint32_t* layersDecodedOut);
// The picture of layer L: 0, 4 (no interpolator could be built), 8 (no such
// layer), 28 (L was not decoded for this picture and cannot be made from a
// lower one), 30 or 31 (nothing decoded since the last reset). With
// interpolation on, a picture half-way to the previous one may come first
// (interpolatedOut true): the caller asks again for the decoded one. A
// picture shown again (show_existing_frame) whose frame an earlier output
// still holds is given out as a copy of its own (4 when it cannot be made).
JexVp9Sts JexVp9DecoderGetVideoFrame(JexVp9Decoder* dec, uint32_t layer, JexVideoFrame* frameOut,
                                     JexDecodedImageInfo* infoOut, bool* interpolatedOut);
// Makes the picture of layer P from the layer below (Q): every 16x16 block
// is Q's co-located block upsampled (Q's block is intra or predicted from a
// picture of the same instant) or predicted from P's own earlier picture
// of the instant Q's block refers to, with Q's vector doubled and Q's
// residual upsampled. referenceList: the three references of Q's frame;
// on success it holds P's choice (P's own reference, Q's picture, none)
// for the layer above. 0, 4 (no free picture), 28 (nothing to conceal
// from: no lower picture, no known size of P, sizes that are not a
// doubling in at least one direction, a missing reference picture), 23
// (an impossible reference in Q) or 11 (prediction failure).
JexVp9Sts JexVp9ConcealSLyr(JexVp9Decoder* dec, JexVp9DecSLyrData* P,
                            JexVp9FrameBuffer** referenceList);
// The 16x16 blocks of one 64x64 superblock of P's picture `picture`;
// chosenReferences receives P's own reference picture when one is used.
// 0, 23, 28 or 11.
JexVp9Sts JexVp9ConcealSb_(JexVp9DecSLyrData* P, JexVp9FrameBuffer* picture, uint32_t sbCol,
                           uint32_t sbRow, JexVp9FrameBuffer* const* referenceList,
                           JexVp9FrameBuffer** chosenReferences);
uint32_t JexVp9DecoderGetSLyrWidth(JexVp9Decoder* dec, uint32_t layer);
uint32_t JexVp9DecoderGetSLyrHeight(JexVp9Decoder* dec, uint32_t layer);
uint32_t JexVp9DecoderGetSLyrDisplayWidth(JexVp9Decoder* dec, uint32_t layer);
uint32_t JexVp9DecoderGetSLyrDisplayHeight(JexVp9Decoder* dec, uint32_t layer);
// 0, 8 (no such layer) or 36 (render size larger than the frame).
JexVp9Sts JexVp9DecoderGetSLyrCropOffsets(JexVp9Decoder* dec, uint32_t layer, uint16_t* left,
                                          uint16_t* right, uint16_t* top, uint16_t* bottom);
}

#endif
