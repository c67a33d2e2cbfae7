// Room administration queries as the client builds them: a list of items
// (affiliation and role changes), a room lock, or the room PIN exchange.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPMUCADMIN_H
#define JEX_XMPP_PLUGIN_JEXXMPPMUCADMIN_H

#include "jex/xmpp/plugin/jexxmppmucadmin_gen.h"

extern "C" {

// A query holding a copy of the item vector (each item shared); null,
// nothing held, when out of memory.
JexXmppMucAdminQuery* JexXmppMucAdminQueryConstructWithItems(JexXmppMucAdminQuery* h,
                                                             const JexVector<JexSharedPtr>* items,
                                                             JexAllocator* allocator);
// A query holding the lock (shared); null, nothing held, when out of memory.
JexXmppMucAdminQuery* JexXmppMucAdminQueryConstructWithLock(JexXmppMucAdminQuery* h,
                                                            const JexXmppMucAdminLock* lock,
                                                            JexAllocator* allocator);
// Makes the query's choice the pin (shared), copying a shared query first;
// the stored choice, or null with the query unchanged.
JexSharedPtr* JexXmppMucAdminQuerySetPin(JexXmppMucAdminQuery* query, const JexXmppMucAdminPin* pin);

}  // extern "C"

#endif
