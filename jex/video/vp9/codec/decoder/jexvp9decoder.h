// The VP9 decoder's module and configuration. The JexVp9Decoder module
// brings up the modules the decoder stands on and the "JexVp9Decoder" log
// category (counted; the last stop undoes the table in reverse).
// JexVp9DecCfg is the plain configuration record the decoder is built from.
#ifndef JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECODER_H
#define JEX_VIDEO_VP9_CODEC_DECODER_JEXVP9DECODER_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/decoder/jexvp9sts.h"

#define JEX_VP9_DEC_MAX_THREADS 16
#define JEX_VP9_DEC_MAX_SLYRS 8

typedef struct JexVp9DecCfg {
  uint32_t maxThreads;               // work areas, 1..16 at construction
  uint32_t maxSLyrs;                 // spatial-layer records, 1..8 at construction
  uint32_t speedMode;                // non-zero: reduced deblocking of non-reference upper layers
  uint32_t interpolationType;        // non-zero: frame interpolation on
  uint32_t encoderVersionToSupport;  // kept for callers
} JexVp9DecCfg;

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
}

#endif
