/*
 * Writes a 64-bit message id as decimal text and builds the history apex from it; the largest id,
 * 18446744073709551615, takes 20 digits of the 24-byte buffer.
 */
#include "jex/xmpp/plugin/jexxmppmuchistory.h"

#include "jex/utils/jexstr.h"

JexXmppMucHistoryApex* JexXmppMucHistoryGetHistoryApexConstructMessageId(JexXmppMucHistoryApex* h,
                                                                         uint64_t messageId,
                                                                         JexAllocator* allocator) {
  char text[24];  // the longest 64-bit decimal and its terminator
  JexSnprintf(text, sizeof text, "%llu", (unsigned long long)messageId);
  return JexXmppMucHistoryApexConstructApexmessageidCStr(h, text, allocator);
}
