// Reconfiguration of a VP9 encoder built from a JexVp9EncoderConfig: a new
// configuration between pictures is compared with the active one and
// applied as a rebuild (new size, synthetic content, temporal mode, spatial
// layer count or a layer's spatial mode, quality layer count or uncovered
// region handling: new layers, a key picture next), a new worker pool (only
// maxThreads changed) or new parameters read from the next picture on.
//
// The new layers or workers are built before the running ones are let go,
// so any failure (a refused value, an allocation, a thread start) leaves
// the previous configuration active and encoding, and the call says so
// (JEX_VP9STS_ReconfigureReverted). Called with the encoder's main lock
// held, between pictures.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRECONFIGURE_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCRECONFIGURE_H

#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"

// How a new configuration differs from the active one.
typedef enum JexVp9EncChangeKind {
  JEX_VP9_ENC_CHANGE_PARAMETERS = 0,
  JEX_VP9_ENC_CHANGE_THREADS = 1,
  JEX_VP9_ENC_CHANGE_REBUILD = 2,
} JexVp9EncChangeKind;

extern "C" {

// The change kind of going from active to next (both non-empty).
JexVp9EncChangeKind JexVp9EncChangeKind_(const JexVp9EncoderConfig* active,
                                         const JexVp9EncoderConfig* next);
// Builds the encoder's layers and workers from its active configuration
// (1 to 3 spatial layers of at most one quality layer each): true, or
// false with the reason in *status and the encoder as it was.
bool JexVp9EncoderReconstructEncoderConfig(JexVp9Encoder* encoder, JexVp9Sts* status);
// Applies config (kept as a deep clone in the inactive slot, which becomes
// active): JEX_VP9STS_Ok; JEX_VP9STS_ReconfigureReverted when it could
// not be applied and the previous configuration (or an encoder's coding
// parameters, for one built from them) runs on; JEX_VP9STS_InvalidCodec
// for a null or destructed encoder.
JexVp9Sts JexVp9EncoderSetEncoderConfig_(JexVp9Encoder* encoder, const JexVp9EncoderConfig* config);

}

#endif
