/* The test effect kit's controls: what the tests read and change in the
 * kit that tests/zelkaclient/fakeeffectkit.c builds. */
#ifndef TESTS_ZELKACLIENT_FAKEEFFECTKIT_H
#define TESTS_ZELKACLIENT_FAKEEFFECTKIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fake_effect_kit_state {
  int32_t version;         /* what effect_kit_get_version_int answers */
  char fail[64];           /* the entry that fails while named here */
  int32_t drawMisses;      /* draws answering -1 before one draws; < 0: for ever */
  int32_t logLevel;        /* the last level set; -1 before */
  int32_t surfaceWidth, surfaceHeight;
  int32_t surfaceChanges, effectSizeChanges;
  int32_t framesPushed, framesDrawn, drawCalls;
  int32_t glLoaded;
  char lastMethod[64];
  char lastArgument[4200];
  char loadedEffect[4096];
  char resourceFolder[4096];
  int32_t configuration[4];
  uint8_t flags[2];
  int32_t logArguments[2];
  int32_t liveObjects;     /* kit objects made and not yet freed */
} fake_effect_kit_state;

typedef fake_effect_kit_state* (*fake_effect_kit_get_state_function)(void);
typedef void (*fake_effect_kit_log_from_thread_function)(int32_t level, const char* domain,
                                                        const char* message);

#ifdef __cplusplus
}
#endif

#endif
