/*
 * Checks the log record value behind the exported functions: its zeroed start, copying, null
 * records and filling from a framework record. A record holds plain pointers to its texts, so a
 * copy shares them, and whoever supplies a text must keep it alive while a record refers to it.
 * Records made by the construct functions are given back with the destruct function, while the
 * last test fills one on the stack and reads its fields directly.
 */
#include <gtest/gtest.h>

#include "jex/zelkaclient/core/zelkalogrecord.h"

namespace {

TEST(ZelkaLogRecordValue, DefaultIsZero) {
  ZelkaLogRecord* record = ZelkaLogRecordConstructDefaultNative();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(ZelkaLogRecordGetlevelNative(record), 0);
  EXPECT_EQ(ZelkaLogRecordGetcategoryNameNative(record), 0u);
  EXPECT_EQ(ZelkaLogRecordGetnameNative(record), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetfileNative(record), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetlineNative(record), 0);
  EXPECT_EQ(ZelkaLogRecordGetfunctionNameNative(record), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetmessageNative(record), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetthreadNameNative(record), nullptr);
  EXPECT_EQ(ZelkaLogRecordGeteventTimeNative(record), 0u);
  ZelkaLogRecordDestructNative(record);
}

TEST(ZelkaLogRecordValue, CopyRefersToTheSameTexts) {
  static const char kMessage[] = "hello";
  ZelkaLogRecord* record = ZelkaLogRecordConstructDefaultNative();
  ZelkaLogRecordSetlevelNative(record, 3);
  ZelkaLogRecordSetcategoryNameNative(record, 7);
  ZelkaLogRecordSetmessageNative(record, kMessage);
  ZelkaLogRecordSetlineNative(record, 42);
  ZelkaLogRecordSeteventTimeNative(record, 1234567890123ull);
  ZelkaLogRecord* copy = ZelkaLogRecordConstructCopyNative(record);
  // The source goes before the copy is read, so a copy that still leaned on it would show up here.
  ZelkaLogRecordDestructNative(record);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ZelkaLogRecordGetlevelNative(copy), 3);
  EXPECT_EQ(ZelkaLogRecordGetcategoryNameNative(copy), 7u);
  // Compares addresses, not characters: the copy must point at the same array.
  EXPECT_EQ(ZelkaLogRecordGetmessageNative(copy), kMessage);
  EXPECT_EQ(ZelkaLogRecordGetlineNative(copy), 42);
  EXPECT_EQ(ZelkaLogRecordGeteventTimeNative(copy), 1234567890123ull);
  ZelkaLogRecordDestructNative(copy);
}

TEST(ZelkaLogRecordValue, NullRecordIsRefused) {
  EXPECT_EQ(ZelkaLogRecordConstructCopyNative(nullptr), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetmessageNative(nullptr), nullptr);
  EXPECT_EQ(ZelkaLogRecordGetlineNative(nullptr), 0);
  // These two calls return nothing to compare; the test passes if they leave a null record alone.
  ZelkaLogRecordSetlineNative(nullptr, 1);
  ZelkaLogRecordDestructNative(nullptr);
}

TEST(ZelkaLogRecordValue, FromFrameworkRecord) {
  JexLogCategory category = JexLogRegisterCategory("logrecordtest", "log record test");
  JexLogRecord in{};
  in.level = static_cast<JexLogLevel>(2);
  in.category = category;
  in.file = "a.cpp";
  in.line = 9;
  in.function = "Fn";
  in.message = "text";
  in.threadName = "worker";
  in.threadId = 77;
  in.time = 5000;
  ZelkaLogRecord out{};
  // File, function, message and thread name are taken over as pointers, hence the address
  // comparisons below. The name is not a field of the input: it is looked up from the category
  // registered above and compared as text.
  ZelkaLogRecordFromJexLogRecord(&out, &in);
  EXPECT_EQ(out.level, 2);
  EXPECT_EQ(out.categoryName, static_cast<uint64_t>(category));
  EXPECT_STREQ(out.name, "logrecordtest");
  EXPECT_EQ(out.file, in.file);
  EXPECT_EQ(out.line, 9);
  EXPECT_EQ(out.functionName, in.function);
  EXPECT_EQ(out.message, in.message);
  EXPECT_EQ(out.threadName, in.threadName);
  EXPECT_EQ(out.threadId, 77u);
  EXPECT_EQ(out.eventTime, 5000u);
}

}  // namespace
