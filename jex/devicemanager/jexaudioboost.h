// The microphone boost's level choice: the supported step of a control's
// range nearest to a wanted level.
#ifndef JEX_DEVICEMANAGER_JEXAUDIOBOOST_H
#define JEX_DEVICEMANAGER_JEXAUDIOBOOST_H

extern "C" {

// Walks the candidates minimum, minimum + step, ... up to maximum (sums in
// single precision) and keeps the first one nearest to wanted; an exact
// match ends the walk. Only candidates within 30 dB count. A step of 0 or
// less, or one too small to move the sum, ends the walk after the current
// candidate instead of walking for ever. False (chosen untouched) when
// minimum > maximum or no candidate is within 30 dB.
bool JexAudioBoostNearestLevel(float minimum, float maximum, float step, float wanted,
                               float* chosen);

}  // extern "C"

#endif
