// The frame work of the encoder: every superblock is decided once, only
// after the one above it and the one to its left, each row by the thread
// context of its row number; the writers replay every superblock's symbols
// in raster order; a pool that refuses work still finishes (on fewer
// threads); the analysis pass visits every superblock without symbols.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexmemory.h"
#include "jex/video/vp9/codec/decoder/jexvp9dechdr.h"
#include "jex/video/vp9/codec/encoder/jexvp9encoder.h"
#include "jex/video/vp9/codec/encoder/jexvp9encwavefront.h"
#include "video/vp9/codec/encoder/vp9encoderpicture.h"

namespace vp9encwavefront_test {

// What the hooks saw; the wavefront's user pointer (the item's layer)
// points here.
struct WavefrontRecord {
  uint32_t sbCols = 0, sbRows = 0;
  std::vector<std::atomic<uint32_t>> decided;  // per superblock: times decided
  std::vector<std::atomic<uint32_t>> done;     // finished
  std::atomic<uint32_t> orderFaults{0};
  std::atomic<uint32_t> contextFaults{0};
  std::atomic<uint32_t> aboveResets{0}, leftResets{0};
  std::mutex threadsLock;
  std::set<std::thread::id> threads;
  JexVp9FrameContext context = {};
  explicit WavefrontRecord(uint32_t cols, uint32_t rows)
      : sbCols(cols), sbRows(rows), decided(cols * rows), done(cols * rows) {}
};

WavefrontRecord* RecordOf(JexVp9EncThreadCtx* ctx) { return (WavefrontRecord*)ctx->item->layer; }

JexVp9Sts Decide(JexVp9EncThreadCtx* ctx) {
  WavefrontRecord* r = RecordOf(ctx);
  const uint32_t at = ctx->sbRow * r->sbCols + ctx->sbCol;
  if (ctx->sbRow % ctx->item->wavefront->rowThreads != ctx->firstSbRow) r->contextFaults++;
  // What a decision reads must be decided: above, above-left and left
  // (inside the tile column).
  const bool firstCol = ctx->sbCol * 8u == ctx->startCol;
  if (ctx->sbRow > 0 && r->done[at - r->sbCols].load() == 0) r->orderFaults++;
  if (ctx->sbRow > 0 && !firstCol && r->done[at - r->sbCols - 1].load() == 0) r->orderFaults++;
  if (!firstCol && r->done[at - 1].load() == 0) r->orderFaults++;
  {
    std::lock_guard<std::mutex> g(r->threadsLock);
    r->threads.insert(std::this_thread::get_id());
  }
  // Long enough that rows overlap.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  // The superblock's symbols: its raster index in 16 literal bits, and one
  // bit at a context probability, which the decision counts into its
  // thread's record.
  for (int32_t b = 15; b >= 0; --b) JexVp9EncSymbolsLiteral(&ctx->symbols, (at >> b) & 1, 128);
  JexVp9EncSymbolsBool(&ctx->symbols, at & 1, &r->context.skip[0]);
  ctx->symbols.counts->skip[0][at & 1] += 1;
  r->decided[at]++;
  r->done[at] = 1;
  return JEX_VP9_STS_OK;
}

JexVp9Sts Analyse(JexVp9EncThreadCtx* ctx) {
  WavefrontRecord* r = RecordOf(ctx);
  r->decided[ctx->sbRow * r->sbCols + ctx->sbCol]++;
  return JEX_VP9_STS_OK;
}

void ResetAbove(JexVp9EncThreadCtx* ctx) { RecordOf(ctx)->aboveResets++; }
void ResetLeft(JexVp9EncThreadCtx* ctx) { RecordOf(ctx)->leftResets++; }

struct WavefrontCase {
  uint32_t miCols, miRows, columns, threads;
  bool refusingPool;  // every item the pool is handed fails to queue
};

void RunWavefront(const WavefrontCase& c) {
  SCOPED_TRACE(testing::Message() << c.miCols << "x" << c.miRows << " units, " << c.columns
                                  << " columns, " << c.threads << " threads"
                                  << (c.refusingPool ? ", refusing pool" : ""));
  JexTestFailingAllocator poolAllocator, allocator;
  bool failed = false;
  JexVp9EncWorkers* workers = JexVp9EncWorkersConstruct(c.threads, poolAllocator.Get(), &failed);
  ASSERT_FALSE(failed);
  JexVp9EncWavefront* w = JexVp9EncWavefrontConstruct(workers, allocator.Get());
  ASSERT_NE(w, nullptr);
  if (c.refusingPool) poolAllocator.FailAt(1, true);
  const uint32_t sbCols = (c.miCols + 7) / 8, sbRows = (c.miRows + 7) / 8;
  for (int frame = 0; frame < 2; ++frame) {
    WavefrontRecord record(sbCols, sbRows);
    record.context.skip[0] = 100;
    const uint32_t rows = JexVp9EncWavefrontRowThreads(c.columns, c.threads, sbRows);
    ASSERT_TRUE(JexVp9EncWavefrontPrepare(w, &record, c.columns, rows, c.miCols, c.miRows));
    EXPECT_LE(w->columns * w->rowThreads, std::max(c.columns, c.threads));
    w->counting = true;
    w->decide = Decide;
    w->resetAbove = ResetAbove;
    w->resetLeft = ResetLeft;
    w->recordContext = &record.context;
    w->expectedSymbols = 16;
    ASSERT_EQ(JexVp9EncWavefrontModeDecision(w), JEX_VP9_STS_OK);
    for (uint32_t i = 0; i < sbCols * sbRows; ++i) ASSERT_EQ(record.decided[i].load(), 1u) << i;
    EXPECT_EQ(record.orderFaults.load(), 0u);
    EXPECT_EQ(record.contextFaults.load(), 0u);
    EXPECT_EQ(record.aboveResets.load(), c.columns);
    EXPECT_EQ(record.leftResets.load(), c.columns * sbRows);
    if (!c.refusingPool && w->columns * w->rowThreads > 1 && workers != nullptr) {
      EXPECT_GT(record.threads.size(), 1u);
    }
    // The merged counts: one skip flag per superblock.
    EXPECT_EQ(w->counts->skip[0][0] + w->counts->skip[0][1], sbCols * sbRows);

    // Each tile reads back its superblocks' indices in raster order.
    std::vector<std::vector<uint8_t>> buffers(w->columns);
    for (uint32_t b = 0; b < w->columns; ++b) {
      buffers[b].assign(JexVp9EncWavefrontColumnSymbols(w, b) + 64, 0);
      w->items[b].tileBuffer = buffers[b].data();
      w->items[b].tileCapacity = buffers[b].size();
    }
    ASSERT_EQ(JexVp9EncWavefrontWriteTiles(w, &record.context), JEX_VP9_STS_OK);
    for (uint32_t b = 0; b < w->columns; ++b) {
      const JexVp9EncThreadCtx* ctx = JexVp9EncWavefrontContext(w, b, 0);
      JexVp9BoolDecoder d;
      ASSERT_TRUE(JexVp9BoolDecoderStart(&d, buffers[b].data(), ctx->tileSize));
      for (uint32_t r = 0; r < sbRows; ++r)
        for (uint32_t col = ctx->startCol / 8u; col < (ctx->endCol + 7u) / 8u; ++col) {
          const uint32_t at = r * sbCols + col;
          ASSERT_EQ(JexVp9BoolDecoderReadLiteral(&d, 16), at) << "tile " << b;
          ASSERT_EQ(JexVp9BoolDecoderRead(&d, 100), at & 1);
        }
    }

    // The analysis pass: every superblock once, nothing recorded.
    WavefrontRecord analysed(sbCols, sbRows);
    ASSERT_TRUE(JexVp9EncWavefrontPrepare(w, &analysed, c.columns, rows, c.miCols, c.miRows));
    w->analyse = Analyse;
    JexVp9EncWavefrontAnalysis(w);
    for (uint32_t i = 0; i < sbCols * sbRows; ++i) ASSERT_EQ(analysed.decided[i].load(), 1u) << i;
    EXPECT_EQ(analysed.leftResets.load(), 0u);
  }
  poolAllocator.FailAt(0);
  JexVp9EncWavefrontDestruct(w);
  JexVp9EncWorkersDestruct(workers);
  EXPECT_EQ(allocator.Problems(), "");
  EXPECT_EQ(poolAllocator.Problems(), "");
}

TEST(Vp9EncWavefront, SuperblocksFollowTheRowAboveOnEveryThreadCount) {
  const WavefrontCase cases[] = {
      {8, 8, 1, 1, false},     // one superblock, everything on the caller
      {80, 96, 1, 1, false},   // 10 x 12 superblocks, one thread
      {80, 96, 1, 2, false},   // rows on two threads
      {80, 96, 1, 4, false},   {80, 96, 2, 4, false},  // two columns of two rows each
      {130, 45, 2, 8, false},  // odd sizes, 17 x 6 superblocks
      {80, 96, 4, 2, false},   // more columns than threads: one row thread each
      {160, 64, 1, 16, false}, // more threads than rows
      {80, 96, 1, 4, true},    // the pool refuses: the rows run here in row order
      {80, 96, 2, 4, true},
  };
  for (const WavefrontCase& c : cases) RunWavefront(c);
}

TEST(Vp9EncWavefront, RowThreadsStayWithinThePoolAndTheRows) {
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(1, 1, 10), 1u);
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(1, 4, 10), 4u);
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(2, 4, 10), 2u);
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(4, 2, 10), 1u);
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(1, 16, 3), 3u);
  EXPECT_EQ(JexVp9EncWavefrontRowThreads(64, 16, 3), 1u);
}

TEST(Vp9EncWavefront, ConstructionUndoesEveryStepOnFailure) {
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexVp9EncWavefront* w = JexVp9EncWavefrontConstruct(nullptr, a);
    if (w == nullptr) return false;
    JexVp9EncWavefrontDestruct(w);
    return true;
  });
}

// Thread counts that deal the rows unevenly (3 rows on 5 threads, 8 and 16
// threads over 2 columns) give the bytes of one thread, in key and inter
// frames of two layers.
TEST(Vp9EncWavefront, EveryThreadCountGivesTheBytesOfOne) {
  ASSERT_TRUE(JexVp9EncoderModuleInitialize());
  const uint32_t width = 720, height = 400;
  std::vector<Picture> pictures;
  for (uint32_t i = 0; i < 3; ++i) pictures.push_back(MakePicture(width, height, 11 + i));
  for (uint32_t tiles : {0u, 1u}) {
    std::vector<std::vector<uint8_t>> reference;
    for (uint32_t threads : {1u, 3u, 5u, 8u, 16u}) {
      SCOPED_TRACE(testing::Message() << "log2 tiles " << tiles << ", threads " << threads);
      JexVp9EncoderCodingParams config;
      JexVp9EncoderCodingParamsConstructDefault(&config, width, height);
      config.numSpatialLayers = 2;
      config.tileColumnsLog2 = tiles;
      config.maxThreads = threads;
      JexVp9Encoder encoder;
      ASSERT_NE(JexVp9EncoderConstruct(&encoder, &config, nullptr), nullptr);
      std::vector<std::vector<uint8_t>> frames;
      for (uint32_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        std::vector<uint8_t> out((size_t)width * height * 4);
        uint64_t size = 0;
        ASSERT_EQ(JexVp9EncoderEncode(&encoder, p.y.data(), width, p.u.data(), p.v.data(),
                                      (width + 1) / 2, i == 0, out.data(), out.size(), &size,
                                      nullptr),
                  JEX_VP9_STS_OK);
        out.resize(size);
        frames.push_back(out);
      }
      JexVp9EncoderDestruct(&encoder);
      if (reference.empty()) reference = frames;
      EXPECT_EQ(frames, reference);
    }
  }
  JexVp9EncoderModuleUninitialize();
}

}  // namespace vp9encwavefront_test
