// Formatted appends into a fixed character buffer.
#include <gtest/gtest.h>

#include "jex/utils/jexstrbuffer.h"

TEST(StrBuffer, CutTextAdvancesPastTheSize) {
  char buffer[4];
  JexStrBuffer b;
  JexStrBufferConstruct(&b);
  EXPECT_EQ(b.buffer, nullptr);
  b.buffer = buffer;
  b.size = sizeof(buffer);
  // Position and return value count the text as if it had fitted: 5, though just "hel" and the
  // zero are stored.
  EXPECT_EQ(JexStrBufferAppendFormatted(&b, "%s", "hello"), 5);
  EXPECT_STREQ(buffer, "hel");
  EXPECT_EQ(b.position, 5u);
  EXPECT_EQ(JexStrBufferAppendFormatted(&b, "%d", 42), 2);
  EXPECT_EQ(b.position, 7u);
  EXPECT_STREQ(buffer, "hel");
  JexStrBuffer c;
  JexStrBufferConstructCopy(&c, &b);
  EXPECT_EQ(c.position, 7u);

  char big[16];
  JexStrBuffer d = {big, sizeof(big), 0};
  JexStrBufferAppendFormatted(&d, "%s-", "ab");
  // Writing resumes at position 3, over the zero that ended the first piece.
  JexStrBufferAppendFormatted(&d, "%u", 7u);
  EXPECT_STREQ(big, "ab-7");
  EXPECT_EQ(d.position, 4u);
}
