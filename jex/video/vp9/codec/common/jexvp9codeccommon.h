// The JexVp9CodecCommon module: the VP9 code that the encoder and the
// decoder share. Its first start starts the modules it stands on, registers
// the "JexVp9CodecCommon" log category and fills the kernel jump table;
// later starts only count, and the last stop undoes the table in reverse.
// Starts and stops run on the thread that starts the library's modules.
#ifndef JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMON_H
#define JEX_VIDEO_VP9_CODEC_COMMON_JEXVP9CODECCOMMON_H

#include "jex/os/jexlog.h"
#include "jex/os/jextypes.h"

extern "C" {

// Counted start; false (count unchanged) when a module below fails.
bool JexVp9CodecCommonInitialize(void);
// Counted stop.
void JexVp9CodecCommonUninitialize(void);

// The module's own entry of its table: registers the category unless it is
// registered and fills the jump table; always true.
bool JexVp9CodecCommonInitialize_(void);
// Forgets the category index (the category stays registered); the slots
// keep their kernels.
void JexVp9CodecCommonUninitialize_(void);

// The category index, JEX_LOGCATEGORY_INVALID while the module is stopped.
JexLogCategory JexVp9CodecCommonGetLogCategory(void);
}

#endif
