/*
 * Exercises a store that keeps the latest log records in a fixed number of slots, numbers them
 * from 1 and hands them out in pages. The fixture feeds records straight into the store's sink
 * callback and turns query results into plain indices and texts; the last test instead registers
 * the sink and logs from several threads. A query takes the last index already seen and returns
 * the index to go on from. The allocator is asked for problems only after the store and the record
 * pointers are gone.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "jex/os/jexlogrecordstore.h"
#include "jex/utils/jexcontainers_gen.h"

namespace {

class RecordStoreTest : public ::testing::Test {
 protected:
  RecordStoreTest() {
    // The result is kept for a later check because a fatal gtest assertion cannot be used in a
    // constructor.
    started_ = JexLogInitialize();
    category_ = JexLogRegisterCategory("StoreTest", "Log record store tests");
    other_ = JexLogRegisterCategory("StoreOther", "Log record store tests, second category");
  }
  ~RecordStoreTest() override { JexLogUninitialize(); }

  static void Put(JexLogRecordStore* store, JexLogLevel level, JexLogCategory category,
                  const std::string& message) {
    JexLogRecord record = {};
    record.level = level;
    record.category = category;
    record.file = "file.cpp";
    record.line = 12;
    record.function = "Function";
    record.message = message.c_str();
    record.threadName = "worker";
    record.threadId = 77;
    record.time = 1700000000000000000LL;
    // Calling the callback directly leaves out the log core, so the store needs no registration
    // and the record reaches it on this thread before Put returns.
    store->sink.callback(&store->sink, &record);
  }

  struct Page {
    uint64_t next;
    std::vector<uint64_t> indices;
    std::vector<std::string> messages;
  };
  // Runs one query and flattens the result. Records after index from are wanted, so 0 starts at
  // the oldest; a null filter argument does not restrict the result.
  static Page Query(JexLogRecordStore* store, uint64_t from, JexSizeT max,
                    const char* body = nullptr, const char* notInBody = nullptr,
                    const char* levelCategory = nullptr) {
    JexVector<JexSharedPtr> out;
    JexVectorSharedVoidPtrConstructDefault(&out, store->allocator);
    Page page;
    page.next = JexLogRecordStoreQuery(store, from, max, body, notInBody, levelCategory, &out);
    for (JexSharedPtr* p = out.begin; p != out.end; ++p) {
      auto* r = static_cast<JexLogStoredRecord*>(JexSharedPtrGet(p));
      page.indices.push_back(r->index);
      // The text has to be copied here: the vector's destruction below gives up the pointers that
      // hold the records.
      page.messages.push_back(JexStringGetCStr(&r->message));
    }
    JexVectorSharedVoidPtrDestruct(&out);
    return page;
  }

  bool started_;
  JexLogCategory category_, other_;
  JexTestFailingAllocator allocator_;
};

TEST_F(RecordStoreTest, StoredRecordIsACopyOfEveryField) {
  ASSERT_TRUE(started_);
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 4, allocator_), nullptr);
  std::string message = "hello store";
  Put(&store, JEX_LOGLEVEL_WARNING, category_, message);
  // Overwrites the caller's text after the record was stored; a store that had kept only the
  // pointer would now show "changed".
  message.assign("changed");
  JexVector<JexSharedPtr> out;
  JexVectorSharedVoidPtrConstructDefault(&out, allocator_);
  // The largest JexSizeT serves as "no limit" on the page. The result 1 is the index of the last
  // record looked at.
  EXPECT_EQ(JexLogRecordStoreQuery(&store, 0, (JexSizeT)-1, nullptr, nullptr, nullptr, &out), 1u);
  ASSERT_EQ(JexVectorGetSize(&out), 1u);
  auto* r = static_cast<JexLogStoredRecord*>(JexSharedPtrGet(out.begin));
  EXPECT_EQ(r->index, 1u);
  EXPECT_EQ(r->level, JEX_LOGLEVEL_WARNING);
  EXPECT_EQ(r->category, category_);
  EXPECT_STREQ(JexStringGetCStr(&r->categoryName), "StoreTest");
  EXPECT_STREQ(JexStringGetCStr(&r->file), "file.cpp");
  EXPECT_EQ(r->line, 12);
  EXPECT_STREQ(JexStringGetCStr(&r->function), "Function");
  EXPECT_STREQ(JexStringGetCStr(&r->message), "hello store");
  EXPECT_STREQ(JexStringGetCStr(&r->threadName), "worker");
  EXPECT_EQ(r->threadId, 77u);
  EXPECT_EQ(r->time, 1700000000000000000LL);
  // The record outlives the store while the query's pointer holds it.
  JexLogRecordStoreDestruct(&store);
  EXPECT_STREQ(JexStringGetCStr(&r->message), "hello store");
  // Gives up the last hold on the record, which must happen before the allocator is checked for
  // leftovers.
  JexVectorSharedVoidPtrDestruct(&out);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(RecordStoreTest, EmptyStoreAnswersNothingAndIndexZero) {
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 10, allocator_), nullptr);
  Page page = Query(&store, 0, (JexSizeT)-1);
  EXPECT_EQ(page.next, 0u);
  EXPECT_TRUE(page.indices.empty());
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(RecordStoreTest, ZeroCapacityIsRefused) {
  JexLogRecordStore store;
  EXPECT_EQ(JexLogRecordStoreConstruct(&store, 0, allocator_), nullptr);
  // Destructing after a refused construction has to be harmless, so callers can clean up the same
  // way in both cases.
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(RecordStoreTest, OverwrittenRecordsAreSkipped) {
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 1000, allocator_), nullptr);
  for (int i = 1; i <= 1500; ++i) Put(&store, JEX_LOGLEVEL_INFO, category_, std::to_string(i));
  EXPECT_EQ(store.count, 1500u);
  EXPECT_EQ(JexVectorGetSize(&store.records), 1000u);
  Page page = Query(&store, 0, (JexSizeT)-1);
  ASSERT_FALSE(page.indices.empty());
  // With 1000 slots and 1500 records, 501 is the oldest that could still be in a slot, yet the
  // query starts at 502. It therefore returns 502 to 1500, which is 999 records, one fewer than
  // the capacity.
  EXPECT_EQ(page.indices.front(), 502u);
  EXPECT_EQ(page.messages.front(), "502");
  EXPECT_EQ(page.indices.back(), 1500u);
  EXPECT_EQ(page.indices.size(), 999u);
  EXPECT_EQ(page.next, 1500u);
  // Nothing new: nothing returned, same index.
  Page again = Query(&store, page.next, (JexSizeT)-1);
  EXPECT_TRUE(again.indices.empty());
  EXPECT_EQ(again.next, 1500u);
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

// A page holds at most maxRecords records, and its next index resumes right
// after the last one, so pages together hold every match exactly once.
TEST_F(RecordStoreTest, PagesHoldAtMostMaxRecordsAndLoseNothing) {
  struct Row {
    JexSizeT max;
    const char* body;
    const char* notInBody;
    const char* levelCategory;
    std::vector<int> expected;  // message numbers
  };
  std::vector<int> all, even, errorsOfOther;
  for (int i = 1; i <= 50; ++i) {
    all.push_back(i);
    if (i % 2 == 0) even.push_back(i);
    if (i % 5 == 0) errorsOfOther.push_back(i);
  }
  // Leaves out 7, 17, 27, 37 and 47, so 45 numbers remain.
  std::vector<int> notSeven;
  for (int i : all)
    if (std::to_string(i).find('7') == std::string::npos) notSeven.push_back(i);
  // The row with empty strings expects the same as the null rows: an empty filter lets everything
  // through. The page sizes include ones that divide the number of matches (10 into 50) and ones
  // that do not (7 into 50, where the eighth page holds just record 50).
  const Row rows[] = {
      {10, nullptr, nullptr, nullptr, all},
      {7, "", "", "", all},
      {1, nullptr, nullptr, nullptr, all},
      {4, "even", nullptr, nullptr, even},
      {3, nullptr, "7", nullptr, notSeven},
      {2, nullptr, nullptr, "=error@StoreOther", errorsOfOther},
      {1000, nullptr, nullptr, nullptr, all},
  };
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 100, allocator_), nullptr);
  for (int i = 1; i <= 50; ++i) {
    // Every fifth record is an error in the second category, so "=error@StoreOther" matches 5, 10
    // and so on up to 50. The words even and odd give the body filter something to match and
    // contain no digit that could upset the "7" row.
    bool special = i % 5 == 0;
    Put(&store, special ? JEX_LOGLEVEL_ERROR : JEX_LOGLEVEL_INFO, special ? other_ : category_,
        std::to_string(i) + (i % 2 == 0 ? " even" : " odd"));
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.max);
    std::vector<int> seen;
    uint64_t from = 0;
    // The bound ends the test if a query never stops advancing. The longest row, one record per
    // page, needs 51 queries: 50 full pages and an empty one.
    for (int guard = 0; guard < 200; ++guard) {
      Page page = Query(&store, from, row.max, row.body, row.notInBody, row.levelCategory);
      EXPECT_LE(page.indices.size(), row.max);
      EXPECT_GE(page.next, from);
      // std::stoi stops at the space, so "12 even" gives 12.
      for (const std::string& m : page.messages) seen.push_back(std::stoi(m));
      // A full page resumes right after its last record; otherwise
      // everything was looked at.
      if (page.indices.size() == row.max)
        EXPECT_EQ(page.next, page.indices.back());
      else
        EXPECT_EQ(page.next, 50u);
      // An unchanged index means there is nothing left. With pages of 10 the fifth page ends at
      // 50, and the sixth comes back empty with 50 again.
      if (page.next == from) break;
      from = page.next;
    }
    EXPECT_EQ(from, 50u);
    EXPECT_EQ(seen, row.expected);
  }
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

TEST_F(RecordStoreTest, ZeroMaxRecordsReturnsNothingAndKeepsTheIndex) {
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 10, allocator_), nullptr);
  for (int i = 0; i < 5; ++i) Put(&store, JEX_LOGLEVEL_INFO, category_, "x");
  // Records 3 to 5 would match, but none may be returned, so the index stays at 2; moving it on
  // would make the caller miss them.
  Page page = Query(&store, 2, 0);
  EXPECT_TRUE(page.indices.empty());
  EXPECT_EQ(page.next, 2u);
  JexLogRecordStoreDestruct(&store);
}

TEST_F(RecordStoreTest, ConstructionUndoesEverythingOnAllocationFailure) {
  // The callback tells the helper whether construction succeeded. It destructs the store on both
  // paths, so a half-built store must be left in a state that can be destructed.
  JexTestForEachAllocationFailure([](JexAllocator* a) {
    JexLogRecordStore store;
    if (JexLogRecordStoreConstruct(&store, 8, a) == nullptr) {
      JexLogRecordStoreDestruct(&store);
      return false;
    }
    JexLogRecordStoreDestruct(&store);
    return true;
  });
}

TEST_F(RecordStoreTest, RecordThatCannotBeAllocatedIsDroppedWithoutCounting) {
  JexLogRecordStore store;
  ASSERT_NE(JexLogRecordStoreConstruct(&store, 8, allocator_), nullptr);
  Put(&store, JEX_LOGLEVEL_INFO, category_, "first");
  // Moves the failing allocation one further each round, so that each allocation made while
  // storing a record fails once. The first round that no longer reaches its failing allocation
  // stores the record and ends the loop, which is why exactly one "maybe" gets in.
  for (JexSizeT n = 1; n <= 12; ++n) {
    allocator_.FailAt(n);
    Put(&store, JEX_LOGLEVEL_INFO, category_, "maybe");
    if (!allocator_.FailureHit()) break;
    EXPECT_EQ(store.count, 1u) << n;
  }
  allocator_.NeverFail();
  EXPECT_EQ(store.count, 2u);
  Page page = Query(&store, 0, (JexSizeT)-1);
  // The indices have no gap: the failed attempts did not use up a number.
  EXPECT_EQ(page.indices, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(page.messages, (std::vector<std::string>{"first", "maybe"}));
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

// Writers log through the log core while a reader pages with a small
// maxRecords: every record is read once, in index order.
TEST_F(RecordStoreTest, PagingWhileWritersLogSeesEveryRecordOnce) {
  const int kThreads = 4, kPerThread = 1500;
  JexLogRecordStore store;
  // Room for all 6000 records, so no slot has to be used twice while the reader is behind.
  ASSERT_NE(JexLogRecordStoreConstruct(&store, kThreads * kPerThread, allocator_), nullptr);
  ASSERT_TRUE(JexLogSinkSetFilter(&store.sink, "=info@StoreTest", false));
  ASSERT_TRUE(JexLogRegisterSink(&store.sink));
  std::atomic<bool> done{false};
  std::vector<uint64_t> seenIndices;
  std::vector<std::string> seenMessages;
  std::thread reader([&] {
    uint64_t from = 0;
    for (;;) {
      // Read before the query on purpose. Once done is seen as true all writers have finished, so
      // the query that follows covers everything; read after the query, it could hide records
      // logged in between.
      bool finished = done.load();
      Page page = Query(&store, from, 37, "msg");
      EXPECT_LE(page.indices.size(), 37u);
      seenIndices.insert(seenIndices.end(), page.indices.begin(), page.indices.end());
      seenMessages.insert(seenMessages.end(), page.messages.begin(), page.messages.end());
      bool more = page.next != from;
      from = page.next;
      if (finished && !more) break;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        JEX_LOG_INFO(category_, "msg %d %d", t, i);
        // The sink's filter takes info only. If these got in, the body filter would hide them, but
        // they would use up indices and the gap check below would fail.
        if (i % 100 == 0) JEX_LOG_DEBUG(category_, "not stored");
      }
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  // Unregistered before the store is destructed, so that the log no longer delivers to it.
  EXPECT_TRUE(JexLogUnregisterSink(&store.sink));
  ASSERT_EQ(seenIndices.size(), (size_t)kThreads * kPerThread);
  for (size_t i = 0; i < seenIndices.size(); ++i) ASSERT_EQ(seenIndices[i], i + 1);
  // Threads may interleave in any way, but each thread's own messages must appear in the order it
  // logged them.
  std::vector<int> nextPerThread(kThreads, 0);
  for (const std::string& m : seenMessages) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(m.c_str(), "msg %d %d", &t, &i), 2) << m;
    ASSERT_EQ(i, nextPerThread[t]++) << m;
  }
  JexLogRecordStoreDestruct(&store);
  EXPECT_EQ(allocator_.Problems(), "");
}

}  // namespace
