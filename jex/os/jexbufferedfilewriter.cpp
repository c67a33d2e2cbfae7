// Buffered file writers over the lock-free rings.
#include "jex/os/jexbufferedfilewriter.h"

#include <string.h>

#include <atomic>

#include "jex/os/jextime.h"

namespace {

inline int32_t LoadFlag(int32_t& flag) {
  return std::atomic_ref<int32_t>(flag).load(std::memory_order_acquire);
}
inline void StoreFlag(int32_t& flag, int32_t value) {
  std::atomic_ref<int32_t>(flag).store(value, std::memory_order_release);
}

void* ByteWriterThread(JexThread*, void* argument) {
  JexLogFileWriter* writer = (JexLogFileWriter*)argument;
  for (;;) {
    // The stop flag is read before draining: everything handed over before
    // Stop set it is then in the ring and written below.
    bool stopping = LoadFlag(writer->stop) != 0;
    JexSizeT n;
    while ((n = JexByteRingRead(&writer->ring, writer->chunk, writer->chunkSize)) > 0)
      JexFileWrite(&writer->file, writer->chunk, n);
    if (stopping) break;
    JexSemaphoreWaitTimeout(&writer->semaphore, JEX_TIME_INFINITE);
  }
  return nullptr;
}

void* SlotWriterThread(JexThread*, void* argument) {
  JexLogFileSlotWriter* writer = (JexLogFileSlotWriter*)argument;
  for (;;) {
    // Read before draining, so that every message pushed before Stop cleared
    // the flag is written before the thread ends.
    bool running = LoadFlag(writer->running) != 0;
    JexSizeT size = writer->slotSize;
    while (JexSlotQueuePop(&writer->queue, writer->message, &size)) {
      JexFileWrite(&writer->file, writer->message, size);
      size = writer->slotSize;
    }
    if (!running) break;
    // The queue is empty (a full queue pops like any other, so this never
    // spins): sleep until the producer hands over more, or Stop.
    JexSemaphoreWaitTimeout(&writer->semaphore, JEX_TIME_INFINITE);
  }
  return nullptr;
}

}  // namespace

JexLogFileWriter* JexLogFileWriterConstruct(JexLogFileWriter* writer, const char* path,
                                            JexSizeT bufferSize, JexAllocator* allocator) {
  memset(writer, 0, sizeof *writer);
  writer->allocator = allocator;
  writer->bufferSize = bufferSize;
  writer->chunkSize = bufferSize / 4 > 0 ? bufferSize / 4 : 1;
  if (JexFileConstructCStr(&writer->file, path, JEX_FILEMODE_WriteBinary, allocator) == nullptr)
    return nullptr;
  return writer;
}

bool JexLogFileWriterStart(JexLogFileWriter* writer) {
  if (LoadFlag(writer->running)) return false;
  JexAllocator* allocator = writer->allocator;
  writer->chunk = (uint8_t*)JexAllocatorAllocateArray(allocator, writer->chunkSize, 1);
  if (writer->chunk == nullptr) return false;
  StoreFlag(writer->stop, 0);
  const char* name = writer->file.path.string.text;
  bool threadMade = JexThreadConstruct(&writer->thread, name, JexThreadGetNormalPriority(), nullptr,
                                       ByteWriterThread, writer) != nullptr;
  bool semaphoreMade = threadMade && JexSemaphoreConstruct(&writer->semaphore) != nullptr;
  bool ringMade = semaphoreMade && JexByteRingConstruct(&writer->ring, writer->bufferSize, name,
                                                        allocator) != nullptr;
  if (ringMade && JexThreadStart(&writer->thread)) {
    StoreFlag(writer->running, 1);
    return true;
  }
  if (ringMade) JexByteRingDestruct(&writer->ring);
  if (semaphoreMade) JexSemaphoreDestruct(&writer->semaphore);
  if (threadMade) JexThreadDestruct(&writer->thread);  // never started: ends without running
  JexAllocatorDeallocate(allocator, writer->chunk, writer->chunkSize);
  writer->chunk = nullptr;
  return false;
}

bool JexLogFileWriterStop(JexLogFileWriter* writer) {
  if (!LoadFlag(writer->running)) return false;
  StoreFlag(writer->stop, 1);
  StoreFlag(writer->running, 0);
  JexSemaphoreRelease(&writer->semaphore);
  JexThreadJoin(&writer->thread);
  // What was handed over is in the file, not only in the stream's buffer.
  JexFileFlush(&writer->file);
  JexByteRingDestruct(&writer->ring);
  JexSemaphoreDestruct(&writer->semaphore);
  JexThreadDestruct(&writer->thread);
  JexAllocatorDeallocate(writer->allocator, writer->chunk, writer->chunkSize);
  writer->chunk = nullptr;
  StoreFlag(writer->stop, 0);
  return true;
}

void JexLogFileWriterDestruct(JexLogFileWriter* writer) {
  if (LoadFlag(writer->running)) JexLogFileWriterStop(writer);
  JexFileDestruct(&writer->file);
}

bool JexLogFileWriterWrite(JexLogFileWriter* writer, const void* data, JexSizeT n) {
  if (!LoadFlag(writer->running)) return JexFileWrite(&writer->file, data, n) == n;
  if (n >= writer->bufferSize) return false;
  bool queued = JexByteRingWrite(&writer->ring, data, n);
  JexSemaphoreRelease(&writer->semaphore);
  return queued;
}

bool JexLogFileWriterRewind(JexLogFileWriter* writer) {
  if (LoadFlag(writer->running)) return false;
  JexFileSetPosition(&writer->file, 0);
  return true;
}

JexLogFileSlotWriter* JexLogFileSlotWriterConstruct(JexLogFileSlotWriter* writer, const char* path,
                                                    JexSizeT slotCount, JexSizeT slotSize,
                                                    JexAllocator* allocator) {
  return JexLogFileSlotWriterConstructMode(writer, path, slotCount, slotSize,
                                           JEX_FILEMODE_WriteBinary, allocator);
}

JexLogFileSlotWriter* JexLogFileSlotWriterConstructMode(JexLogFileSlotWriter* writer,
                                                        const char* path, JexSizeT slotCount,
                                                        JexSizeT slotSize, uint32_t fileMode,
                                                        JexAllocator* allocator) {
  memset(writer, 0, sizeof *writer);
  writer->allocator = allocator;
  writer->slotSize = slotSize;
  JexSizeT messageBytes = slotSize > 0 ? slotSize : 1;
  writer->message = (uint8_t*)JexAllocatorAllocateArray(allocator, messageBytes, 1);
  if (writer->message == nullptr) return nullptr;
  bool threadMade = JexThreadConstruct(&writer->thread, path, JexThreadGetNormalPriority(), nullptr,
                                       SlotWriterThread, writer) != nullptr;
  bool queueMade = threadMade &&
                   JexSlotQueueConstruct(&writer->queue, slotSize, slotCount, allocator) != nullptr;
  bool fileMade = queueMade &&
                  JexFileConstructCStr(&writer->file, path, fileMode, allocator) != nullptr;
  bool semaphoreMade = fileMade && JexSemaphoreConstruct(&writer->semaphore) != nullptr;
  if (semaphoreMade) return writer;
  if (fileMade) JexFileDestruct(&writer->file);
  if (queueMade) JexSlotQueueDestruct(&writer->queue);
  if (threadMade) JexThreadDestruct(&writer->thread);
  JexAllocatorDeallocate(allocator, writer->message, messageBytes);
  writer->message = nullptr;
  return nullptr;
}

bool JexLogFileSlotWriterStart(JexLogFileSlotWriter* writer) {
  if (LoadFlag(writer->running)) return true;
  if (writer->thread.state == 2) {
    // Stopped before: a joined thread cannot start again, make a new one.
    JexThreadDestruct(&writer->thread);
    if (JexThreadConstruct(&writer->thread, writer->file.path.string.text,
                           JexThreadGetNormalPriority(), nullptr, SlotWriterThread,
                           writer) == nullptr)
      return false;
  }
  StoreFlag(writer->running, 1);
  if (!JexThreadStart(&writer->thread)) {
    StoreFlag(writer->running, 0);
    return false;
  }
  return true;
}

void JexLogFileSlotWriterStop(JexLogFileSlotWriter* writer) {
  if (!LoadFlag(writer->running)) return;
  StoreFlag(writer->running, 0);
  JexSemaphoreRelease(&writer->semaphore);
  JexThreadJoin(&writer->thread);
  JexFileFlush(&writer->file);
}

void JexLogFileSlotWriterDestruct(JexLogFileSlotWriter* writer) {
  JexLogFileSlotWriterStop(writer);
  JexSemaphoreDestruct(&writer->semaphore);
  JexFileDestruct(&writer->file);
  JexSlotQueueDestruct(&writer->queue);
  JexThreadDestruct(&writer->thread);
  if (writer->message != nullptr)
    JexAllocatorDeallocate(writer->allocator, writer->message,
                           writer->slotSize > 0 ? writer->slotSize : 1);
  writer->message = nullptr;
}

bool JexLogFileSlotWriterWrite(JexLogFileSlotWriter* writer, const void* data, JexSizeT n) {
  if (!LoadFlag(writer->running)) return JexFileWrite(&writer->file, data, n) == n;
  if (n > writer->slotSize) return false;
  bool queued = JexSlotQueuePush(&writer->queue, data, n);
  JexSemaphoreRelease(&writer->semaphore);
  return queued;
}

bool JexLogFileSlotWriterRewind(JexLogFileSlotWriter* writer) {
  if (LoadFlag(writer->running)) return false;
  JexFileSetPosition(&writer->file, 0);
  return true;
}
