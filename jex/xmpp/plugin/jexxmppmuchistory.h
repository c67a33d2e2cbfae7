// Room history requests as the client builds them: the apex of a history
// page given by a message id.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPMUCHISTORY_H
#define JEX_XMPP_PLUGIN_JEXXMPPMUCHISTORY_H

#include "jex/xmpp/plugin/jexxmppmuchistory_gen.h"

extern "C" {

// An apex holding the message id as its decimal text; null, nothing held,
// when out of memory.
JexXmppMucHistoryApex* JexXmppMucHistoryGetHistoryApexConstructMessageId(JexXmppMucHistoryApex* h,
                                                                         uint64_t messageId,
                                                                         JexAllocator* allocator);

}  // extern "C"

#endif
