// The virtual source core: what the virtual audio and video sources do
// alike, written once over either record. Both keep the same members for
// it: head (constructed flag, weak self), endpoint (weak), allocator,
// bufferAllocator, name, id and listenerLock, which guards the listener
// that hears of released application buffers.
//
// A source record is allocated from its allocator and built in place;
// everything a failed construction built is undone by the source itself
// before DeleteSource gives the record back.
//
// Every routine that logs takes the name of the source's operation it runs
// for (the caller's __func__), so that its lines name that operation.
//
// Application buffers. Each frame over an application's buffer carries its
// own weak reference to the source (NewBufferReference), freed by
// BufferReleased on whatever thread drops the frame's last reference: the
// buffer may come back long after the source is gone.
#ifndef JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCE_H
#define JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCE_H

#include <string.h>

#include <new>
#include <type_traits>

#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jexproperties.h"
#include "jex/os/jexsharedptr.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"

// A log line of the source operation function.
#define ZELKA_VIRTUALSOURCE_LOG(level, category, function, ...) \
  JexLogPrintf(JEX_LOGLEVEL_##level, (category), __FILE__, __LINE__, (function), __VA_ARGS__)

namespace zelkavirtualsource {

struct Hold {
  explicit Hold(JexCriticalSection* s) : section(s) { JexCriticalSectionEnter(s); }
  ~Hold() { JexCriticalSectionLeave(section); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  JexCriticalSection* section;
};

inline void* ForwardAllocate(JexAllocator*, JexSizeT size) {
  return JexAllocatorAllocate(JexAllocatorGetDefault(), size);
}
inline void ForwardDeallocate(JexAllocator*, void* pointer, JexSizeT size) {
  JexAllocatorDeallocate(JexAllocatorGetDefault(), pointer, size);
}

// A new record of the source's type from allocator, with its allocator,
// its buffer allocator (the process default, unlimited, no context yet)
// and a weak reference to the endpoint (empty for a null or empty one);
// null when there is no memory.
template <typename T>
T* NewSource(JexAllocator* allocator, const JexSharedVoidPtr* endpoint) {
  void* storage = JexAllocatorAllocate(allocator, sizeof(T));
  if (storage == nullptr) return nullptr;
  T* s = new (storage) T();
  s->allocator = allocator;
  s->bufferAllocator = {&ForwardAllocate, &ForwardDeallocate, (JexSizeT)-1, nullptr};
  if (endpoint != nullptr && !JexSharedPtrIsNull(endpoint))
    JexWeakVoidPtrConstructFromShared(&s->endpoint, endpoint);
  else
    JexWeakVoidPtrConstructDefault(&s->endpoint);
  return s;
}

// Gives back a record NewSource made whose construction failed (its own
// members undone already).
template <typename T>
void DeleteSource(T* s, JexAllocator* allocator) {
  JexWeakVoidPtrDestruct(&s->endpoint);
  s->~T();
  JexAllocatorDeallocate(allocator, s, sizeof *s);
}

// The end of a source's destruct: the weak references of a constructed
// source (done: true), then the record.
template <typename T>
void FreeSource(T* s, bool constructed) {
  JexAllocator* a = s->allocator;
  if (constructed) {
    JexWeakVoidPtrDestruct(&s->endpoint);
    JexWeakVoidPtrDestruct(&s->head.weakSelf);
  }
  s->~T();
  JexAllocatorDeallocate(a, s, sizeof *s);
}

// The handle exists: the source keeps its weak self (which the buffer
// allocator's context points to) and counts as constructed; logged as
// "Constructed virtual <kind> source <id>".
template <typename T>
T* AfterSharedPtr(T* s, const JexSharedVoidPtr* self, JexLogCategory category, const char* function,
                  const char* kind) {
  ZelkaApiObjectStoreSelf_(&s->head, self);
  s->bufferAllocator.context = &s->head.weakSelf;
  s->head.constructed = 1;
  ZELKA_VIRTUALSOURCE_LOG(DEBUG, category, function, "Constructed virtual %s source %s", kind,
                          s->id.text);
  return s;
}

// Builds a source of kind ("audio", "video") with the id behind handle:
// NewSource, then build(s, &built) makes the source's own members, counting
// each in built, and true when all are made; the handle with deleter comes
// last, then after (the source's ImplConstructAfterSharedPtr). On any
// failure undo(s, built) releases what build made, in reverse, and the
// result is null with handle empty. A null id is refused with one error.
template <typename T, typename Build, typename Undo>
JexSharedVoidPtr* Construct(JexSharedVoidPtr* handle, const JexSharedVoidPtr* endpoint,
                            const char* id, JexAllocator* allocator, JexLogCategory category,
                            const char* function, const char* kind,
                            void (*deleter)(void*, JexAllocator*),
                            T* (*after)(T*, const JexSharedVoidPtr*), Build build, Undo undo) {
  JexSharedVoidPtrConstructDefault(handle);
  if (id == nullptr) {
    ZELKA_VIRTUALSOURCE_LOG(ERROR, category, function, "A virtual %s source needs an id", kind);
    return nullptr;
  }
  T* s = NewSource<T>(allocator, endpoint);
  if (s == nullptr) return nullptr;
  int built = 0;
  if (build(s, &built) && JexSharedVoidPtrConstruct(handle, s, allocator, deleter) != nullptr) {
    after(s, handle);
    return handle;
  }
  undo(s, built);
  DeleteSource(s, allocator);
  JexSharedVoidPtrConstructDefault(handle);
  return nullptr;
}

// A weak reference to the source for one frame over an application's
// buffer, from the heap (the frame may outlive the source's allocator);
// null when there is no memory.
template <typename T>
JexWeakVoidPtr* NewBufferReference(T* s) {
  JexAllocator* heap = JexMemoryGetAllocator();
  auto* weak = static_cast<JexWeakVoidPtr*>(JexAllocatorAllocate(heap, sizeof(JexWeakVoidPtr)));
  if (weak == nullptr) return nullptr;
  JexWeakVoidPtrConstructCopy(weak, &s->head.weakSelf);
  return weak;
}
inline void FreeBufferReference(JexWeakVoidPtr* weak) {
  JexWeakVoidPtrDestruct(weak);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), weak, sizeof *weak);
}

// The application's buffer came back: the source's Listener (read under
// listenerLock) hears of it while the source lives; the frame's reference
// is freed either way.
template <typename T, auto Listener>
void BufferReleased(JexWeakVoidPtr* weak, void* data, JexSizeT size) {
  JexSharedVoidPtr strong;
  if (JexSharedVoidPtrConstructFromWeakPtr(&strong, weak) != nullptr) {
    auto* s = static_cast<T*>(strong.object);
    typename std::remove_reference<decltype(s->*Listener)>::type callback;
    {
      Hold hold(&s->listenerLock);
      callback = s->*Listener;
    }
    if (callback != nullptr) zelkaapi::CallApp(callback, &strong, data, size);
    JexSharedVoidPtrDestruct(&strong);
  }
  FreeBufferReference(weak);
}

// The source a reconfigure job was posted for; null (logged as
// "<type> is invalid") when the job holds none.
template <typename T>
T* ReconfigureTarget(JexProperties* properties, JexSharedVoidPtr** handle, JexLogCategory category,
                     const char* function, const char* type) {
  *handle = JexPropertiesGetSharedVoidPtr(properties, "pointer");
  if (*handle == nullptr || JexSharedPtrIsNull(*handle)) {
    ZELKA_VIRTUALSOURCE_LOG(WARNING, category, function, "%s is invalid", type);
    return nullptr;
  }
  return static_cast<T*>((*handle)->object);
}

// The file-playback setting under the caller's lock: an empty path turns
// playback off when it is on; any other path is kept in file when accept
// takes it (ends in the file type it plays, names a regular file, and can
// be stored) and turns playback on. A refused name changes nothing: the
// next start plays what was accepted last.
template <typename Accept>
bool SetFilePlayback(bool* enabled, const char* path, const char* name, JexLogCategory category,
                     const char* function, Accept accept) {
  JexSizeT length = path != nullptr ? strlen(path) : 0;
  if (length == 0 && *enabled) {
    *enabled = false;
    ZELKA_VIRTUALSOURCE_LOG(INFO, category, function, "%s disabling file playback.", name);
    return true;
  }
  if (!accept(length)) {
    ZELKA_VIRTUALSOURCE_LOG(ERROR, category, function,
                            "%s failed to enable file playback, invalid file name.", name);
    return false;
  }
  *enabled = true;
  ZELKA_VIRTUALSOURCE_LOG(INFO, category, function, "%s enabling file playback.", name);
  return true;
}

}  // namespace zelkavirtualsource

#undef ZELKA_VIRTUALSOURCE_LOG

#endif  // JEX_ZELKACLIENT_DEVICES_ZELKAVIRTUALSOURCE_H
