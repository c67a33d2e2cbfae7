// The VP9 encoder's spatial pre-filter levels and the layers' quality
// levels, both driven by graceful degradation's long-term average of each
// layer's quantiser.
//
// Before each picture the encoder takes the top layer's filter mode
// (JexSpatialFilter: None, Adaptive, Level1, Level2; None for drawn
// pictures) and the level it filters the picture at: a fixed level for
// None (0), Level1 (2) and Level2 (3), the level the long-term average has
// reached for Adaptive (0 up to 4). With exactly two spatial layers the
// base layer's source is smoothed too, at a level of its own that moves
// with its average while its rate is limited. After each picture (coded or
// left out by graceful degradation) every layer's average takes in its
// frame quantiser, on temporal layer 0 only, and the levels move one step
// at a time when the average crosses the thresholds; the layers' quality
// levels (4 best .. 1) follow the averages.
//
// Everything here runs under the encoder's main lock on the encoding
// thread, and touches only the encoder's own members.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSPATIALGD_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCSPATIALGD_H

#include "jex/os/jextypes.h"
#include "jex/video/codeccommon/jexgracefuldegradation.h"

typedef struct JexVp9Encoder JexVp9Encoder;

extern "C" {

// The quantiser the pre-filter's strength rule takes for a VP9 quantiser
// index (0..255): the rule counts base quantiser steps 0..51, five index
// steps each, rounded; indexes above 255 count as 255.
int16_t JexVp9EncSpatialFilterQuantiser_(uint32_t qindex);

// Every layer's long-term average back to neutral (50000), no filter level
// in use, the quality levels from the neutral average. At construction.
void JexVp9EncSpatialGdReset_(JexVp9Encoder* enc);

// The top layer's filter mode for the next picture: the configured
// spatialFilter (held to Level2), None for synthetic pictures.
uint32_t JexVp9EncSpatialFilterMode_(const JexVp9Encoder* enc);

// Before the pre-analysis: the top layer takes the picture's mode; a fixed
// mode sets its level at once (the first picture is filtered too). The
// level the top layer filters the picture at (a JexSpatialFilter value,
// 4 the strongest), and the level layer 0 smooths its source at when
// there are exactly two spatial layers (0 otherwise or with the filter
// off).
uint32_t JexVp9EncTopSpatialLevel_(JexVp9Encoder* enc);
uint32_t JexVp9EncBaseSpatialLevel_(const JexVp9Encoder* enc);

// After a picture, delivered or left out: each layer's long-term average
// from its rate model's frame quantiser (held within the model's bounds)
// when layer 0's frame is on temporal layer 0; at the start of layer 0's
// pattern the top layer's level moves (Adaptive) or is set (the others),
// and the base layer's moves while its rate is limited; then every layer's
// quality level.
void JexVp9EncUpdateLongTermQp_(JexVp9Encoder* enc, uint32_t temporalLayer);

// A layer's quality level from its long-term average against graceful
// degradation's thresholds: 4 up to the first, 3 up to the second, 2 up
// to the fourth, else 1; at most 2 when capped (an Adaptive filter in
// use).
uint8_t JexVp9EncQualityLevelOf_(const JexGdState* g, uint32_t longTermQp, bool capped);

// A layer's quality level after the last picture (0 for a layer out of
// range), and the spatial filter level it used or will use next.
uint8_t JexVp9EncGetLayerQualityLevel(const JexVp9Encoder* enc, uint32_t layer);
uint32_t JexVp9EncGetLayerSpatialFilterLevel(const JexVp9Encoder* enc, uint32_t layer);
// A layer's long-term average quantiser, 0 .. 100000 (50000 neutral).
uint32_t JexVp9EncGetLayerLongTermQp(const JexVp9Encoder* enc, uint32_t layer);
}

#endif
