// Frame pool core: keeps whole frame objects of one kind for reuse, so that
// a steady stream of frames allocates nothing. Each record holds the frame
// object (which starts with its JexMediaFrame), the count block of the
// handle it goes out in, and a reference to the pool core while it is out.
//
// A record goes back to the pool when its handle's last strong reference
// goes (its property tree is cleared then, its nodes kept) and its last
// weak reference has gone too: only then is nobody left who could read it.
// Past the capacity, records are destroyed instead. Frames may be taken
// and released on any thread; frames outlive their pool's handles (the
// last of them frees the core).
#ifndef JEX_UTILS_JEXMEDIAFRAMEPOOL_H
#define JEX_UTILS_JEXMEDIAFRAMEPOOL_H

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexmediaframe.h"

// Destroys a frame object the pool does not keep (not its record's block).
typedef void (*JexMediaFramePoolDestroy)(void* object);

extern "C" {

// The shared core in core: objects of objectSize bytes, at most capacity
// of them idle. Null, nothing held, on allocation failure.
JexSharedPtr* JexMediaFramePoolCoreConstruct(JexSharedPtr* core, JexSizeT objectSize,
                                             uint64_t capacity, JexMediaFramePoolDestroy destroy,
                                             JexAllocator* allocator);
// An idle object (*fresh false, as its last user left it but for its
// properties, which are cleared), else the unfilled object of a new record
// (*fresh true); null when none can be had.
void* JexMediaFramePoolCoreTake(const JexSharedPtr* core, bool* fresh);
// Gives back a taken record: a fresh one the caller could not build (freed
// without its destroy), or a built one it cannot use (destroyed).
void JexMediaFramePoolCoreDiscard(const JexSharedPtr* core, void* object, bool built);
// Puts a built object into handle (which must be constructed; its old
// object is released), never failing.
void JexMediaFramePoolCoreHandOut(const JexSharedPtr* core, void* object, JexSharedPtr* handle);
// Idle records now (for tests and statistics).
uint64_t JexMediaFramePoolCoreGetIdleCount(const JexSharedPtr* core);

}  // extern "C"

#endif
