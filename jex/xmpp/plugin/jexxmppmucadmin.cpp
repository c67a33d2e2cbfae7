/*
 * Builds room administration queries around a choice of items, lock or PIN. The two constructors
 * make a local choice and hand it to WithChoice_, which puts it in a new default query and gives
 * the local one up on every path. JexXmppMucAdminQuerySetPin instead changes a query that already
 * exists, using that query's own allocator.
 */
#include "jex/xmpp/plugin/jexxmppmucadmin.h"

namespace {

// A default query holding the choice; null, nothing held, on failure.
JexXmppMucAdminQuery* WithChoice_(JexXmppMucAdminQuery* h, JexXmppMucAdminQueryChoice* choice,
                                  JexAllocator* allocator) {
  if (JexXmppMucAdminQueryConstructDefault(h, allocator) == nullptr) goto on_query;
  // The query must exist before the choice is set, so a failure here also destructs the query,
  // while a failed construction skips that step.
  if (JexXmppMucAdminQuerySetChoice(h, choice) == nullptr) goto on_set;
  JexXmppMucAdminQueryChoiceDestruct(choice);
  return h;
on_set:
  JexXmppMucAdminQueryDestruct(h);
on_query:
  JexXmppMucAdminQueryChoiceDestruct(choice);
  return nullptr;
}

}  // namespace

JexXmppMucAdminQuery* JexXmppMucAdminQueryConstructWithItems(JexXmppMucAdminQuery* h,
                                                             const JexVector<JexSharedPtr>* items,
                                                             JexAllocator* allocator) {
  JexXmppMucAdminQueryChoice choice;
  if (JexXmppMucAdminQueryChoiceConstructItems(&choice, items, allocator) == nullptr) return nullptr;
  return WithChoice_(h, &choice, allocator);
}

JexXmppMucAdminQuery* JexXmppMucAdminQueryConstructWithLock(JexXmppMucAdminQuery* h,
                                                            const JexXmppMucAdminLock* lock,
                                                            JexAllocator* allocator) {
  JexXmppMucAdminQueryChoice choice;
  if (JexXmppMucAdminQueryChoiceConstructLock(&choice, lock, allocator) == nullptr) return nullptr;
  return WithChoice_(h, &choice, allocator);
}

JexSharedPtr* JexXmppMucAdminQuerySetPin(JexXmppMucAdminQuery* query, const JexXmppMucAdminPin* pin) {
  // A query that yields no allocator is refused before anything is built, so there is nothing to
  // undo.
  JexAllocator* allocator = JexXmppMucAdminQueryGetAllocator(query);
  if (allocator == nullptr) return nullptr;
  JexXmppMucAdminQueryChoice choice;
  if (JexXmppMucAdminQueryChoiceConstructPin(&choice, pin, allocator) == nullptr) return nullptr;
  JexSharedPtr* stored = JexXmppMucAdminQuerySetChoice(query, &choice);
  // The local choice goes whether or not the set worked; a null result is passed on to the caller.
  JexXmppMucAdminQueryChoiceDestruct(&choice);
  return stored;
}
