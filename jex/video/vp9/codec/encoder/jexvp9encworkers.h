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
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthreadpool.h"
#include "jex/os/jextypes.h"

struct JexVp9LoopFilterInfo;
struct JexVp9FrameBuffer;

#define JEX_VP9_ENCWORKERS_MAX 16
// Barriers of the pre-analysis, numbered 1..8 (index k - 1).
#define JEX_VP9_ENC_BARRIERS 8
// Analysed layers with bands and block shares: up to three spatial layers
// and the analysis layer below them.
#define JEX_VP9_ENC_BAND_LAYERS 4
// Bytes of an analysis thread's scratch block.
#define JEX_VP9_ENC_THREAD_SCRATCH 1096

typedef void (*JexVp9EncShareFunction)(void* argument, uint32_t share, uint32_t shares);

typedef struct JexVp9EncWorkers JexVp9EncWorkers;

// One queued share of a stage.
typedef struct JexVp9EncShareItem {
  JexVp9EncWorkers* workers;
  JexVp9EncShareFunction function;
  void* argument;
  uint32_t share;
  uint32_t shares;
} JexVp9EncShareItem;

struct JexVp9EncWorkers {
  JexThreadPool pool;
  JexSemaphore done;  // released once per finished queued share
  uint32_t threads;   // pool workers, 1..JEX_VP9_ENCWORKERS_MAX - 1
  JexVp9EncShareItem data[JEX_VP9_ENCWORKERS_MAX];
  JexAllocator* allocator;
};

typedef struct JexVp9EncAnalysisThreads JexVp9EncAnalysisThreads;

// One analysis thread's record: its shares of the analysed layers (index 0
// is the reference layer, the lowest analysed one, then each layer above
// it), fixed for a configuration, and its outputs of the current frame.
typedef struct JexVp9EncThreadData {
  uint32_t index;  // 0 runs on the calling thread
  JexVp9EncAnalysisThreads* threads;
  void* frame;  // the frame's work, set before the records are posted
  // Whole 16x16 blocks [blockFirst, blockEnd) of each layer, raster order.
  uint32_t blockFirst[JEX_VP9_ENC_BAND_LAYERS], blockEnd[JEX_VP9_ENC_BAND_LAYERS];
  // The band of each layer in chroma rows (luma rows: twice these), the
  // last band reaching the layer's padded height.
  uint32_t chromaRowFirst[JEX_VP9_ENC_BAND_LAYERS], chromaRowCount[JEX_VP9_ENC_BAND_LAYERS];
  // The band in 4-row units of the reference layer.
  uint32_t unitFirst, unitCount;
  uint8_t bandAbove, bandBelow;  // a band lies above / below this one
  // Outputs of the frame.
  uint32_t staticBlocks, largestMetric, motionCost, motionBlocks;
  // The frame's analysis pictures: the one compared with (b) and the one
  // filtered into (c), set before the records are posted.
  uint8_t pictureB, pictureC;
  // The temporal filter's working block (a range-mapped 16x16 luma block
  // and the low-pass's rows), the thread's own.
  alignas(16) uint8_t scratch[JEX_VP9_ENC_THREAD_SCRATCH];
} JexVp9EncThreadData;

// The size of an analysed layer as the bands and shares need it.
typedef struct JexVp9EncBandLayer {
  uint32_t height;         // luma rows
  uint32_t paddedHeight;   // luma rows of its padded planes (even)
  uint32_t blocks16;       // 16x16 blocks covering it
  uint32_t wholeBlocks16;  // whole 16x16 blocks inside it (the shares)
} JexVp9EncBandLayer;

// Runs `carried` records from `first` on, contiguous in threads->data, on
// one thread as one participant: each step for every record it carries,
// then the barrier once (the calling thread stands in for records the pool
// refused this way).
typedef void (*JexVp9EncAnalysisRoutine)(JexVp9EncThreadData* first, uint32_t carried);

// The analysis threads: T records, the thread lock and the eight barriers.
// Records 1..T-1 run on the workers' pool, record 0 on the calling thread,
// which alone waits for the end. Built once per configuration.
struct JexVp9EncAnalysisThreads {
  uint32_t count;   // T, 1..JEX_VP9_ENCWORKERS_MAX
  uint32_t layers;  // analysed layers with bands
  JexVp9EncWorkers* workers;  // null: every record on the calling thread
  JexCriticalSection lock;    // the thread lock
  int32_t counters[JEX_VP9_ENC_BARRIERS];
  JexSemaphore semaphores[JEX_VP9_ENC_BARRIERS];
  uint32_t waiters;  // threads taking part in the frame (under the lock)
  // Frame sums of the threads' outputs (under the lock).
  uint32_t staticBlocks, largestMetric, motionCost, motionBlocks;
  JexVp9EncThreadData data[JEX_VP9_ENCWORKERS_MAX];
  JexVp9EncAnalysisRoutine routine;  // of the frame under way
  JexAllocator* allocator;
};


extern "C" {

// The analysis thread count T for maxThreads over a reference layer of the
// given height and 16x16 block count: every band at least 2 units of 4
// rows and one block; 1 below 16 rows; 0 when maxThreads is not 1..16.
uint32_t JexVp9EncAnalysisThreadCount_(uint32_t maxThreads, uint32_t height, uint32_t blocks16);
// layers[0] is the reference layer, each next one the layer above
// (count 1..JEX_VP9_ENC_BAND_LAYERS). Null (logged, nothing held) for an
// invalid maxThreads or a failed allocation, lock or semaphore. workers may
// be null, and must have at least T - 1 threads otherwise.
JexVp9EncAnalysisThreads* JexVp9EncAnalysisThreadsConstruct(uint32_t maxThreads,
                                                            const JexVp9EncBandLayer* layers,
                                                            uint32_t count,
                                                            JexVp9EncWorkers* workers,
                                                            JexAllocator* allocator);
// Frees the record (the pool is its owner's); null is ignored.
void JexVp9EncAnalysisThreadsDestruct(JexVp9EncAnalysisThreads* threads);
// One frame's pass: zeroes the counters, sums and outputs, points every
// record at frame, posts records T-1 down to 1 and runs record 0 here (with
// every record from the first the pool refused down to 1), then waits T
// times on the eighth barrier.
void JexVp9EncAnalysisThreadsRun(JexVp9EncAnalysisThreads* threads, void* frame,
                                 JexVp9EncAnalysisRoutine routine);
// Barrier k (1..7) for a participant carrying `carried` records: arrives
// (the last arrival zeroes the counter and releases one permit per
// participant), then waits. A barrier may be entered again in the same
// frame only with another barrier between the two: a participant could
// otherwise arrive again before a slower one took its permit, and take it.
void JexVp9EncBarrier_(JexVp9EncAnalysisThreads* threads, uint32_t k, uint32_t carried);
void JexVp9EncBarrierArrive_(JexVp9EncAnalysisThreads* threads, uint32_t k, uint32_t carried);
void JexVp9EncBarrierWait_(JexVp9EncAnalysisThreads* threads, uint32_t k);
// The eighth barrier: arrives only; the last arrival releases T permits,
// which the calling thread takes after its own records.
void JexVp9EncBarrierFinal_(JexVp9EncAnalysisThreads* threads, uint32_t carried);

// Null (nothing held) for shares of 1 or less, which need no pool, or when
// the pool, its semaphore or the record cannot be built; *failed tells the
// two apart. At most JEX_VP9_ENCWORKERS_MAX shares.
JexVp9EncWorkers* JexVp9EncWorkersConstruct(uint32_t shares, JexAllocator* allocator, bool* failed);
// As JexVp9EncWorkersConstruct, with the pool's threads at the given
// priority (jexthread.h's scale; the construct above uses the normal one).
JexVp9EncWorkers* JexVp9EncWorkersConstructWithPriority(uint32_t shares, int32_t priority,
                                                        JexAllocator* allocator, bool* failed);
// Threads of the pool beside the calling thread for maxThreads: one fewer
// than the most shares a stage runs at once, the T analysis threads or the
// C tile columns of R row workers each, and never more than maxThreads
// threads in all (a configured tile count above the thread count runs its
// columns in turn). 0: no pool. At most JEX_VP9_ENCWORKERS_MAX - 1.
uint32_t JexVp9EncPoolThreads_(uint32_t maxThreads, uint32_t analysisThreads,
                               uint32_t tileColumns, uint32_t rowWorkers);
// The split of a layer's frame work for maxThreads (1..16). Tile columns:
// the asked log2 count, or, for JEX_VP9_ENC_TILES_BY_THREADS
// (jexvp9encoder.h), 1 when maxThreads is above 1 and else 0; held within
// what VP9 allows for a layer of sbCols superblock columns (a layer too
// narrow for two keeps one).
uint32_t JexVp9EncTileColumnsLog2_(uint32_t asked, uint32_t maxThreads, uint32_t sbCols);
// Row workers of each tile column of a layer of sbRows superblock rows:
// maxThreads / 2 when maxThreads is above 1, else maxThreads, at most
// sbRows and at least 1 (a pool smaller than columns x row workers holds
// them lower, JexVp9EncWavefrontPrepare).
uint32_t JexVp9EncRowWorkers_(uint32_t maxThreads, uint32_t sbRows);
// Loop-filters a layer's picture over cols x rows superblocks of the given
// size in samples. With a pool (threads->workers), a worker filters luma
// while the calling thread filters both chroma planes; both arrive at a
// two-party join under the thread lock, the second releasing the eighth
// semaphore twice, and the caller takes both permits. Without one, or when
// the pool refuses the item, the caller filters every plane. The bytes are
// those of one pass either way: the two touch different planes and only
// read the edge words.
void JexVp9EncLoopFilterLayer_(JexVp9EncAnalysisThreads* threads,
                               const JexVp9LoopFilterInfo* info, JexVp9FrameBuffer* picture,
                               uint32_t cols, uint32_t rows, uint32_t width, uint32_t height);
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
