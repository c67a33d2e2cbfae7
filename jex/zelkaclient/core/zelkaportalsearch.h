// The portal's search answers in the form the user's search functions read:
// a portal result row becomes a data-form item (one field per name, its
// value the field's one value) and the advanced search's find element is
// read into the portal's one-field queries. Both are registered with the
// portal once per library start (the user module) and taken back at its
// stop, so a portal user's room and user searches give the same room and
// contact records as the XMPP agent's.
//
// Threads. Both functions keep no state and may run on any thread (the
// portal calls them on its session's command thread and on the caller's).
#ifndef JEX_ZELKACLIENT_CORE_ZELKAPORTALSEARCH_H
#define JEX_ZELKACLIENT_CORE_ZELKAPORTALSEARCH_H

#include "jex/os/jexsharedptr.h"
#include "jex/portal/jexportalroomsearch.h"

// The user module's start and stop: the portal gets (loses) the row builder
// and the find reader. Always true.
bool ZelkaPortalSearchRegister_(void);
void ZelkaPortalSearchUnregister_(void);

// The data-form item of a row, in the row's order. "TIMESTAMP", which the
// portal gives as nanoseconds since 1970, becomes a date-time text; every
// other value is kept as it is. False (item untouched) when out of memory.
bool ZelkaPortalSearchBuildItem_(const JexPortalSearchRow* row, JexSharedPtr* item,
                                 JexAllocator* allocator);

// Reads a find element into out: one field condition (Field), or an any-of
// group whose first operand is a field condition (OrFirstField, that
// field). Anything else (no element, no condition, an all-of group, an
// any-of group led by a group, a field without a name) is not read: false
// with the reason logged, out untouched.
bool ZelkaPortalSearchReadFind_(const JexSharedPtr* query, JexPortalSearchFind* out);

#endif  // JEX_ZELKACLIENT_CORE_ZELKAPORTALSEARCH_H
