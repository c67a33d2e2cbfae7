// Values of a document part from shared blocks: the records a reader builds
// for one element of a stream (a stanza) come from a few blocks taken from
// the reader's allocator, each freed as one when its last value goes.
//
// Model: JexBlockAllocatorGet() is one process-wide allocator record, never
// destroyed, so that a value may keep it as its own for life and use it
// from any thread. A reader owns a scope over its allocator and makes it
// active on its thread for the calls that read (Activate ... Deactivate,
// nested scopes restored in turn). While the active scope is open (Begin
// ... End), requests through the record are served from the scope's
// current block, a new one taken when it is full (twice as large, the size
// the scope's new blocks then keep); large requests, and any made while
// the scope is closed, come from the scope's allocator itself; on a thread
// with no active scope, from the process's heap (JexMemoryGetAllocator).
// Every request carries a head naming the block or the allocator that
// served it, so a value is given back on any thread and in any order. A
// block is freed when its last value has gone and its scope has moved past
// it (to another block or Destruct): a value kept for long keeps its
// block. The scope keeps its last block after End and serves the next
// element from it again when nothing in it is held at the element's first
// request (values of the last element its reader lets go at the next one's
// start still count as the block's own), else from the block before it
// when that one is free. A scope is used on one thread at a time.
#ifndef JEX_XML_JEXBLOCKALLOCATOR_H
#define JEX_XML_JEXBLOCKALLOCATOR_H

#include "jex/os/jexallocator.h"

struct JexBlockAllocatorBlock;

struct JexBlockScope {
  JexAllocator* allocator;         // where blocks and large values come from
  JexBlockAllocatorBlock* block;   // the current block, held by the scope; null none
  JexBlockAllocatorBlock* spare;   // the block before, held while a value in it is
  char* next;                      // the free part of the current block
  char* end;
  JexSizeT served;                 // values served from the current block
  JexSizeT freed;                  // of them, freed on the scope's thread while current
  JexSizeT nextSize;               // bytes of a new block's values (grows, never shrinks)
  bool open;                       // Begin called, End not yet
  bool choosing;                   // open, the element's block chosen at its first request
  bool active;                     // active on its thread
  JexBlockScope* outer;            // the scope active on the thread before
};

// The record every scope serves through.
JexAllocator* JexBlockAllocatorGet(void);

void JexBlockScopeConstruct(JexBlockScope* s, JexAllocator* allocator);
// Lets go of the scope's blocks (each freed now, or by its last value) and
// deactivates it.
void JexBlockScopeDestruct(JexBlockScope* s);

// The scope serves the calling thread's requests until Deactivate, which
// restores the scope active before. Deactivate of a scope that is not the
// thread's innermost does nothing.
void JexBlockScopeActivate(JexBlockScope* s);
void JexBlockScopeDeactivate(JexBlockScope* s);

// Requests are served from blocks from Begin to End.
void JexBlockScopeBegin(JexBlockScope* s);
void JexBlockScopeEnd(JexBlockScope* s);

// Blocks made and not yet freed, over every scope of the process.
JexSizeT JexBlockAllocatorGetLiveBlockCount(void);

#endif  // JEX_XML_JEXBLOCKALLOCATOR_H
