/* The reference effect kit's constants and, in its test builds, its fault
 * controls (kits/reference/referencekit.c). */
#ifndef KITS_REFERENCE_REFERENCEKIT_H
#define KITS_REFERENCE_REFERENCEKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixels within this distance of pure green (RGB in 0..1) show the
 * background picture. */
#define REFERENCE_KIT_KEY_DISTANCE 0.3f

typedef struct reference_effect_kit_fault_state {
  int32_t version;    /* what effect_kit_get_version_int answers */
  int32_t drawMisses; /* draws answering -1 before one draws; < 0: for ever */
  int32_t drawDelay;  /* microseconds each draw takes at least */
  /* Logs through the application's callback from a thread of the kit. */
  void (*logFromThread)(int32_t level, const char* message);
} reference_effect_kit_fault_state;

typedef reference_effect_kit_fault_state* (*reference_effect_kit_faults_function)(void);

#ifdef __cplusplus
}
#endif

#endif
