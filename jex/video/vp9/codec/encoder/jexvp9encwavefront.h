// The frame work of one VP9 layer frame spread over the encoder's threads:
// superblock decisions in a wavefront, then the tiles written in parallel.
//
// Mode decision: each tile column is a work item; its superblock rows are
// dealt to the column's row threads (row r to thread r mod n), and a
// thread starts superblock c of row r only once row r - 1 has finished
// superblock c, so the superblocks above, to the left and above-left are
// always decided (nothing a decision reads lies further right in the row
// above). A thread that has to wait sleeps on a condition of its own until
// the row above is a few superblocks further on (so that it does not wait
// again at the next one); only the thread of the row below is woken, and
// only once the row it waits on has got that far. Tile columns run in
// parallel; the
// calling thread codes column 0 (and the last row thread of each column
// runs on the thread of its column's item) and then sleeps on the frame
// barrier until every column is done. Each row thread records its
// superblocks' symbols and counts into its own context; the counts are
// added into the frame's under the thread lock when the thread ends.
//
// Writing: once the frame's probabilities are chosen, one tile writer per
// column replays the recorded symbols superblock by superblock, in raster
// order, into the column's tile buffer.
//
// Threads: the caller plus the pool of JexVp9EncWorkers. Every item that
// is posted needs a thread of its own while it waits for its row threads,
// so the pool holds at least (columns x row threads) - 1 workers; an item
// that cannot be posted runs on the thread that posted it, which then runs
// the rows of every context that did not get a thread in row order (so the
// lowest unfinished row can always go on: nothing deadlocks). All threads
// of a stage are joined before the stage returns.
//
// Lock order: the thread lock is a leaf (no other lock is taken under it).
#ifndef JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWAVEFRONT_H
#define JEX_VIDEO_VP9_CODEC_ENCODER_JEXVP9ENCWAVEFRONT_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexcondition.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jextypes.h"
#include "jex/video/vp9/codec/common/jexvp9sts.h"
#include "jex/video/vp9/codec/encoder/jexvp9encbitwriter.h"
#include "jex/video/vp9/codec/encoder/jexvp9encsymbols.h"
#include "jex/video/vp9/codec/encoder/jexvp9encworkers.h"

#define JEX_VP9_WAVEFRONT_MAX_COLUMNS 64
// Thread contexts: columns x row threads never exceed the larger of the
// column count and the thread count.
#define JEX_VP9_WAVEFRONT_MAX_CONTEXTS 64

typedef struct JexVp9EncWavefront JexVp9EncWavefront;
typedef struct JexVp9EncThreadCtx JexVp9EncThreadCtx;

// A per-superblock step: the context's sbCol, sbRow and sbIndex say which.
typedef JexVp9Sts (*JexVp9EncSbFunction)(JexVp9EncThreadCtx* ctx);
// A per-context step (clearing the above or left contexts of its tile).
typedef void (*JexVp9EncCtxFunction)(JexVp9EncThreadCtx* ctx);

// One tile column of a stage.
typedef struct JexVp9EncWorkItem {
  JexVp9EncWavefront* wavefront;
  void* layer;     // the layer being coded (the encoder's record)
  uint32_t index;  // tile-column index
  int32_t done;    // row threads of this column that have finished
  JexSemaphore barrier;  // released when all row threads of the column have finished
  uint16_t* progress;    // per superblock row: 1 + the last finished superblock column
  // Tile writing: the column's own buffer (the caller keeps it large
  // enough for every symbol of the tile).
  uint8_t* tileBuffer;
  uint64_t tileCapacity;
} JexVp9EncWorkItem;

// One row thread of a column.
struct JexVp9EncThreadCtx {
  JexVp9Sts status;   // 0, or what stopped the thread
  uint32_t tileSize;  // bytes of the written tile
  uint16_t startCol, endCol;  // tile bounds in 8x8 units, endCol exclusive
  uint16_t startRow, endRow;  // always 0 and miRows: one tile row
  uint32_t firstSbRow;        // the thread's first superblock row
  uint32_t sbIndex;           // raster index of the current superblock
  uint16_t sbCol, sbRow;      // current superblock
  uint32_t qIndexSum;         // sum over its blocks of quantiser x 8x8 units
  uint32_t spareSum;          // cleared per frame; nothing adds to it
  JexVp9EncSymbols symbols;   // what its superblocks write, with their counts
  JexVp9Bitstream bitstream;  // the tile's bytes (context 0 of a column)
  JexVp9BoolEncoder boolEncoder;
  JexVp9EncWorkItem* item;
  void* coder;  // the encoder's coding state of this thread
  JexAllocator* allocator;
  // The wait for the row above (under the thread lock): asleep on
  // progressed until row waitRow's progress reaches waitNeed (0: awake).
  JexCondition progressed;
  uint32_t waitRow, waitNeed;
};

struct JexVp9EncWavefront {
  JexVp9EncWorkers* workers;  // the pool (null: everything on the caller)
  JexCriticalSection lock;    // the thread lock
  JexSemaphore frameBarrier;  // released once per column when all columns are done
  uint32_t barrierCount;
  JexAllocator* allocator;
  // The stage being run.
  uint32_t columns, rowThreads;
  uint32_t miCols, miRows, sbCols, sbRows;
  bool counting;  // count the symbols into counts
  JexVp9EncSbFunction decide;       // per superblock in mode decision
  JexVp9EncSbFunction project;      // after each decision, or null
  JexVp9EncSbFunction analyse;      // per superblock in the analysis pre-pass
  JexVp9EncCtxFunction resetAbove;  // by the thread that starts at row 0
  JexVp9EncCtxFunction resetLeft;   // at every superblock row
  bool analysing;
  const JexVp9FrameContext* recordContext;  // the symbols are recorded against it
  size_t expectedSymbols;                   // room each context starts with
  JexVp9FrameCounts* counts;  // the frame's merged counts
  // Where each superblock's symbols are in its thread's record (raster
  // index), and every key's probability for the writers.
  size_t* sbSymbolStart;
  size_t* sbSymbolEnd;
  uint32_t sbCapacity;
  uint8_t probabilities[JEX_VP9_ENCSYMBOL_KEYS];
  JexVp9EncWorkItem items[JEX_VP9_WAVEFRONT_MAX_COLUMNS];
  uint16_t* progress;  // columns x sbRows counters
  uint32_t progressCapacity;
  JexVp9EncThreadCtx contexts[JEX_VP9_WAVEFRONT_MAX_CONTEXTS];
  // The segment-id tree probabilities the tiles are written with (the
  // frame header's), set before JexVp9EncWavefrontWriteTiles.
  uint8_t segmentTreeProbs[7];
};

extern "C" {

// Null, nothing held and the reason logged, when a lock, semaphore or
// record cannot be built. workers (may be null) stays the caller's.
JexVp9EncWavefront* JexVp9EncWavefrontConstruct(JexVp9EncWorkers* workers, JexAllocator* allocator);
// Null is ignored; no stage may be running.
void JexVp9EncWavefrontDestruct(JexVp9EncWavefront* wavefront);
// Row threads per column for a layer of sbRows superblock rows in columns
// tile columns on threads threads (the caller's among them): as many as
// the threads give each column, at least 1 and at most sbRows.
uint32_t JexVp9EncWavefrontRowThreads(uint32_t columns, uint32_t threads, uint32_t sbRows);
// Sets a stage up: columns (1..64) of the given picture size, rowThreads
// per column (columns x rowThreads at most 64); room for the superblock
// marks. With a pool, columns x rowThreads is held within its threads and
// the caller's. False (logged) when the room cannot be allocated.
bool JexVp9EncWavefrontPrepare(JexVp9EncWavefront* wavefront, void* layer, uint32_t columns,
                               uint32_t rowThreads, uint32_t miCols, uint32_t miRows);
// The thread context of row thread thread of column column.
JexVp9EncThreadCtx* JexVp9EncWavefrontContext(JexVp9EncWavefront* wavefront, uint32_t column,
                                              uint32_t thread);

// Mode decision of every column (counts cleared and merged when counting);
// returns the first status other than 0 of a context, else 0.
JexVp9Sts JexVp9EncWavefrontModeDecision(JexVp9EncWavefront* wavefront);
// The analysis pre-pass: analyse (and project, when set) per superblock,
// no counting and no status.
void JexVp9EncWavefrontAnalysis(JexVp9EncWavefront* wavefront);
// Writes every column's recorded symbols with the probabilities of context
// into its item's tile buffer (context 0's bitstream and tileSize hold the
// result); 0, or the status of the first column that failed.
JexVp9Sts JexVp9EncWavefrontWriteTiles(JexVp9EncWavefront* wavefront,
                                       const JexVp9FrameContext* context);
// The symbols a column recorded (its tile writer needs at most one byte
// per symbol and a few for the finish).
size_t JexVp9EncWavefrontColumnSymbols(const JexVp9EncWavefront* wavefront, uint32_t column);

// The workers handed to the pool, each with its record.
void JexVp9EncModeDecisionTileWorker_(void* item);
void JexVp9EncModeDecisionRowWorker_(void* ctx);
void JexVp9EncAnalysisTileWorker_(void* item);
void JexVp9EncAnalysisRowWorker_(void* ctx);
void JexVp9EncTileWriterWorker_(void* item);
// Replays one superblock's recorded symbols into the context's boolean
// encoder.
void JexVp9EncWriteSuperblock_(JexVp9EncWavefront* wavefront, JexVp9EncThreadCtx* writer,
                               uint32_t sbRow, uint32_t sbCol);
}

#endif
