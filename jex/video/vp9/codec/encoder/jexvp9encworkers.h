// The VP9 encoder's worker threads: a pool of "VP9 encoder thread" workers
// built with the encoder (one fewer than the shares a stage splits into:
// the calling thread always works as one more) that sleeps on its queue
// between stages. A stage hands out its shares, runs share 0 on the
// calling thread, and waits on a counting semaphore that each finished
// share releases once, so nobody spins and no worker runs between stages.
//
// Only the thread that owns the encoder (under its lock) runs stages; the
// record lives on the heap, so the encoder record that points to it may be
// copied. A share that cannot be queued (the queue's allocation failed) is
// run on the calling thread.
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWORKERS_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWORKERS_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthreadpool.h"
#include "jex/os/jextypes.h"

#define JEX_VP9_ENCWORKERS_MAX 16

typedef void (*JexVp9EncShareFunction)(void* argument, uint32_t share, uint32_t shares);

typedef struct JexVp9EncWorkers JexVp9EncWorkers;

// One queued share of a stage.
typedef struct JexVp9EncThreadData {
  JexVp9EncWorkers* workers;
  JexVp9EncShareFunction function;
  void* argument;
  uint32_t share;
  uint32_t shares;
} JexVp9EncThreadData;

struct JexVp9EncWorkers {
  JexThreadPool pool;
  JexSemaphore done;  // released once per finished queued share
  uint32_t threads;   // pool workers, 1..JEX_VP9_ENCWORKERS_MAX - 1
  JexVp9EncThreadData data[JEX_VP9_ENCWORKERS_MAX];
  JexAllocator* allocator;
};

extern "C" {

// Null (nothing held) for shares of 1 or less, which need no pool, or when
// the pool, its semaphore or the record cannot be built; *failed tells the
// two apart. At most JEX_VP9_ENCWORKERS_MAX shares.
JexVp9EncWorkers* JexVp9EncWorkersConstruct(uint32_t shares, JexAllocator* allocator, bool* failed);
// Joins the workers and frees the record; null is ignored.
void JexVp9EncWorkersDestruct(JexVp9EncWorkers* workers);
// Runs function(argument, share, shares) for every share 0..shares-1 and
// returns when all have finished: share 0 here, the others on the pool
// (all here when workers is null). shares is capped at the pool's workers
// plus one.
void JexVp9EncWorkersRun(JexVp9EncWorkers* workers, uint32_t shares,
                         JexVp9EncShareFunction function, void* argument);
}

#endif
