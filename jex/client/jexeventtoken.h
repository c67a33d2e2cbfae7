// Event tokens: shared handles whose creation raises an "added" event and
// whose last release raises the matching "removed" event.
//
// Model. A token is a JexSharedPtr to a small record from the owner's
// allocator. The root of every chain is an owner token, which keeps the
// owner's weak self reference; every other token keeps a strong handle of
// its parent token and of its object (a participant or a source handle),
// and optionally a third strong handle. Building a token promotes the
// owner's weak reference found at the root and, when that succeeds, runs
// the start handler; the deleter promotes it again and, when that succeeds,
// runs the end handler, then lets go of the object and the parent. Since a
// token holds its parent, end events come out child first, whatever order
// the holders release in; no end event comes before its start or twice.
//
// Threads. Tokens are built and released on any thread; their counts are the
// shared pointer's atomic counts. Handlers run on the releasing thread with
// no lock of this module held.
#ifndef JEX_CLIENT_JEXEVENTTOKEN_H
#define JEX_CLIENT_JEXEVENTTOKEN_H

#include "jex/os/jexallocator.h"
#include "jex/os/jexsharedptr.h"

// Start handler: object is the token's object handle (for an owner token the
// promoted owner handle), owner the owner object, parent and third the
// token's parent and third handle (empty pointers when absent).
typedef void (*JexEventTokenStartHandler)(const JexSharedPtr* object, void* owner,
                                          const JexSharedPtr* parent, const JexSharedPtr* third);
// End handler: object as for the start handler, owner the owner object.
typedef void (*JexEventTokenEndHandler)(const JexSharedPtr* object, void* owner);

// The record a token points at. object is the first member, so an end
// handler given the record can read the handle it names.
struct JexEventTokenRecord {
  JexSharedPtr object;  // participant or source handle; empty for an owner token
  JexSharedPtr parent;  // the parent token; empty for an owner token
  JexSharedPtr third;   // an optional third strong handle; empty when none
  JexWeakPtr self;      // owner token only: the owner's weak self reference
  void* owner;          // the owner object
  JexEventTokenEndHandler end;
  bool started;  // the start step ran (so the end step must)
};

extern "C" {

// Builds an owner token: copies self, runs start with the owner (when self
// promotes) and makes the shared pointer. Null when the record cannot be
// allocated (nothing raised); when only the shared pointer fails, the end
// step runs at once, so start and end stay paired, and null is returned.
JexSharedPtr* JexEventTokenConstructOwner(JexSharedPtr* token, const JexWeakPtr* self,
                                          void* owner, JexEventTokenStartHandler start,
                                          JexEventTokenEndHandler end, JexAllocator* allocator);
// Builds a child token of parent (which must not be empty) naming object
// (and third, may be null): the owner is the parent's. Failures as above.
JexSharedPtr* JexEventTokenConstruct(JexSharedPtr* token, const JexSharedPtr* parent,
                                     const JexSharedPtr* object, const JexSharedPtr* third,
                                     JexEventTokenStartHandler start, JexEventTokenEndHandler end,
                                     JexAllocator* allocator);
// The owner object of a token (through its chain); null for an empty token.
void* JexEventTokenGetOwner(const JexSharedPtr* token);
// The object handle a token names; null for an empty or owner token.
const JexSharedPtr* JexEventTokenGetObject(const JexSharedPtr* token);

}  // extern "C"

#endif  // JEX_CLIENT_JEXEVENTTOKEN_H
