// The random module: the pool's use of the DRBG (seen through a draw hook
// that numbers every byte it hands out) and the default generator.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "jex/os/jexrandom.h"
#include "jex/os/jexrandom_impl.h"
#include "jex/utils/jexrandomlcg.h"

namespace {

// Each draw is recorded; its bytes carry the draw number and the offset.
struct DrawLog {
  std::vector<size_t> sizes;
  bool fail = false;
  static bool Draw(void* context, uint8_t* out, JexSizeT n) {
    DrawLog* log = static_cast<DrawLog*>(context);
    if (log->fail) return false;
    log->sizes.push_back(n);
    for (JexSizeT i = 0; i < n; ++i) out[i] = (uint8_t)(log->sizes.size() * 16 + i % 7);
    return true;
  }
};

class RandomPool : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(JexRandomInitialize());
    JexRandomSetDrawHook(DrawLog::Draw, &log_);
  }
  void TearDown() override {
    JexRandomSetDrawHook(nullptr, nullptr);
    JexRandomUninitialize();
  }
  DrawLog log_;
};

}  // namespace

TEST_F(RandomPool, TwoRequestsOf300RefillBetween) {
  std::vector<uint8_t> a(300), b(300);
  ASSERT_TRUE(JexRandomGetBytes(a.data(), 300));
  EXPECT_EQ(log_.sizes, std::vector<size_t>({500}));
  ASSERT_TRUE(JexRandomGetBytes(b.data(), 300));
  EXPECT_EQ(log_.sizes, std::vector<size_t>({500, 500}));
  // The second request takes the first 300 bytes of the new pool.
  for (size_t i = 0; i < 300; ++i) ASSERT_EQ(b[i], (uint8_t)(2 * 16 + i % 7)) << i;
}

TEST_F(RandomPool, LargeRequestsGoStraightToTheDrbg) {
  std::vector<uint8_t> big(1200);
  ASSERT_TRUE(JexRandomGetBytes(big.data(), big.size()));
  EXPECT_EQ(log_.sizes, std::vector<size_t>({500, 500, 500}));
  // 500 + 500 direct, the last 200 from the (refilled) pool.
  EXPECT_EQ(big[0], 1 * 16);
  EXPECT_EQ(big[500], 2 * 16);
  EXPECT_EQ(big[1000], 3 * 16);
  // The pool keeps 300 bytes: a request of 300 draws nothing more.
  std::vector<uint8_t> rest(300);
  ASSERT_TRUE(JexRandomGetBytes(rest.data(), 300));
  EXPECT_EQ(log_.sizes.size(), 3u);
  EXPECT_EQ(rest[0], (uint8_t)(3 * 16 + 200 % 7));
}

TEST_F(RandomPool, ZeroBytesDrawNothingAndFailuresReport) {
  EXPECT_TRUE(JexRandomGetBytes(nullptr, 0));
  EXPECT_TRUE(log_.sizes.empty());
  log_.fail = true;
  uint8_t b[10];
  EXPECT_FALSE(JexRandomGetBytes(b, sizeof(b)));
  log_.fail = false;
  EXPECT_TRUE(JexRandomGetBytes(b, sizeof(b)));
}

TEST(Random, RealBytesFromTheDrbg) {
  ASSERT_TRUE(JexRandomInitialize());
  ASSERT_TRUE(JexRandomInitialize());  // counted
  std::set<std::string> seen;          // first 16 bytes of each draw
  for (size_t n : {1u, 16u, 499u, 500u, 501u, 2000u}) {
    std::vector<uint8_t> b(n);
    ASSERT_TRUE(JexRandomGetBytes(b.data(), n));
    if (n >= 16) {
      EXPECT_TRUE(seen.insert(std::string(b.begin(), b.begin() + 16)).second);
    }
  }
  JexRandomUninitialize();
  uint8_t b[4];
  EXPECT_TRUE(JexRandomGetBytes(b, 4));  // still started once
  JexRandomUninitialize();
  EXPECT_FALSE(JexRandomGetBytes(b, 4));
}

TEST(Random, DefaultGeneratorIsALockedLcg) {
  ASSERT_TRUE(JexRandomInitialize());
  JexRandomGenerator* g = JexRandomGetDefault();
  ASSERT_NE(g, nullptr);
  // From any thread at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([g] {
      for (int i = 0; i < 1000; ++i) {
        uint32_t u = JexRandomGetUniform(g, 10);
        EXPECT_LT(u, 10u);
      }
    });
  for (auto& t : threads) t.join();
  JexRandomUninitialize();
}

TEST(Random, ConcurrentRequestsNeverShareBytes) {
  ASSERT_TRUE(JexRandomInitialize());
  std::vector<std::vector<uint8_t>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&results, t] {
      for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b(16);
        ASSERT_TRUE(JexRandomGetBytes(b.data(), 16));
        results[t].insert(results[t].end(), b.begin(), b.end());
      }
    });
  for (auto& t : threads) t.join();
  std::set<std::string> blocks;
  for (auto& r : results)
    for (size_t i = 0; i < r.size(); i += 16)
      EXPECT_TRUE(blocks.insert(std::string(r.begin() + i, r.begin() + i + 16)).second);
  JexRandomUninitialize();
}

// A socket thread draws bytes (a WebSocket frame's mask) while the last user
// stops the module and another starts it again: each draw gets bytes or a
// refusal, never a torn-down pool (ThreadSanitizer reports any unordered
// access to the count or the pool).
TEST(Random, DrawsWhileTheModuleStopsAndStartsAgain) {
  ASSERT_TRUE(JexRandomInitialize());
  std::atomic<bool> stop{false};
  std::atomic<int> drawn{0};
  std::thread drawer([&] {
    uint8_t mask[4];
    while (!stop.load()) {
      if (JexRandomGetBytes(mask, sizeof mask)) drawn.fetch_add(1);
      EXPECT_LT(JexRandomGetUniform(JexRandomGetDefault(), 10), 10u);
    }
  });
  for (int i = 0; i < 200; ++i) {
    JexRandomUninitialize();
    ASSERT_TRUE(JexRandomInitialize());
  }
  while (drawn.load() == 0) std::this_thread::yield();
  stop = true;
  drawer.join();
  uint8_t after[4];
  EXPECT_TRUE(JexRandomGetBytes(after, sizeof after));
  JexRandomUninitialize();
  EXPECT_FALSE(JexRandomGetBytes(after, sizeof after));
}
