// Buffered file writers for real-time threads: the producer copies data into
// a lock-free ring and wakes the writer's own thread, which writes it to the
// file. While a writer is not running, writes go straight to the file on the
// caller's thread.
//
// One producer thread writes; Start, Stop, Rewind and Destruct come from the
// owner's control thread, never while the producer is writing.
#ifndef JEX_OS_JEXBUFFEREDFILEWRITER_H
#define JEX_OS_JEXBUFFEREDFILEWRITER_H

#include "jex/os/jexfile.h"
#include "jex/os/jexring.h"
#include "jex/os/jexsemaphore.h"
#include "jex/os/jexthread.h"

// Over a byte ring of bufferSize bytes; the thread writes in chunks of a
// quarter of the ring so that the producer can refill the rest meanwhile.
typedef struct JexLogFileWriter {
  JexAllocator* allocator;
  JexByteRing ring;  // named after the file path
  JexThread thread;
  JexSemaphore semaphore;
  JexFile file;
  JexSizeT bufferSize;
  JexSizeT chunkSize;  // bufferSize / 4, at least 1
  uint8_t* chunk;
  int32_t stop;
  int32_t running;
} JexLogFileWriter;

// Opens the file for binary writing (truncating); null when it cannot be
// opened. Not running.
JexLogFileWriter* JexLogFileWriterConstruct(JexLogFileWriter* writer, const char* path,
                                            JexSizeT bufferSize, JexAllocator* allocator);
// Builds the ring and starts the writer thread; false when already running
// or when something cannot be made.
bool JexLogFileWriterStart(JexLogFileWriter* writer);
// Lets the thread write everything handed over, then joins it; false when
// not running.
bool JexLogFileWriterStop(JexLogFileWriter* writer);
void JexLogFileWriterDestruct(JexLogFileWriter* writer);
// Running: false when n is not below the buffer size or when the bytes not
// yet written leave no room (the data is refused, nothing already queued is
// lost). Not running: whether every byte reached the file.
bool JexLogFileWriterWrite(JexLogFileWriter* writer, const void* data, JexSizeT n);
// Back to the start of the file; only while not running.
bool JexLogFileWriterRewind(JexLogFileWriter* writer);

// Over a slot queue: whole messages of up to slotSize bytes.
typedef struct JexLogFileSlotWriter {
  JexAllocator* allocator;
  JexSlotQueue queue;
  JexThread thread;
  JexSemaphore semaphore;
  JexFile file;
  uint8_t* message;  // slotSize bytes
  JexSizeT slotSize;
  int32_t running;
} JexLogFileSlotWriter;

// Builds the message buffer, the writer thread (not started), the queue, the
// file (binary, truncating) and the semaphore; null when one fails.
JexLogFileSlotWriter* JexLogFileSlotWriterConstruct(JexLogFileSlotWriter* writer, const char* path,
                                                    JexSizeT slotCount, JexSizeT slotSize,
                                                    JexAllocator* allocator);
// The same with the file's JexFileMode given (a write mode, possibly with
// JEX_FILEMODE_BIT_PRIVATE).
JexLogFileSlotWriter* JexLogFileSlotWriterConstructMode(JexLogFileSlotWriter* writer,
                                                        const char* path, JexSizeT slotCount,
                                                        JexSizeT slotSize, uint32_t fileMode,
                                                        JexAllocator* allocator);
// True at once when running.
bool JexLogFileSlotWriterStart(JexLogFileSlotWriter* writer);
// Lets the thread write every queued message, then joins it.
void JexLogFileSlotWriterStop(JexLogFileSlotWriter* writer);
void JexLogFileSlotWriterDestruct(JexLogFileSlotWriter* writer);
// Running: false when n exceeds the slot size or every slot is still taken
// (the message is dropped). Not running: whether the message reached the
// file.
bool JexLogFileSlotWriterWrite(JexLogFileSlotWriter* writer, const void* data, JexSizeT n);
bool JexLogFileSlotWriterRewind(JexLogFileSlotWriter* writer);

#endif
