// The SCIP service over its one signalling stack.
#include "jex/scip/plugin/jexscipservice.h"

#include <new>

#include "jex/os/jexmemory.h"

namespace {

void ScipServiceDestroy_(JexRefCount* ref) {
  JexScipService* s = reinterpret_cast<JexScipService*>(ref);
  // Read first, because the memory is given back after the destructor has run.
  JexAllocator* allocator = s->allocator;
  // The last release may come without a Stop. The exchange tests and clears the flag in one step,
  // and a stack that still runs is stopped before its reference goes.
  if (s->running.exchange(false)) JexScipSignalingStackStop(s->stack);
  JexScipSignalingStackRelease(s->stack);
  s->~JexScipService();
  JexAllocatorDeallocate(allocator, s, sizeof(JexScipService));
}

}  // namespace

extern "C" {

JexScipService* JexScipServiceCreate(const char* uri, JexTimerManager* timerManager,
                                     JexAllocator* allocator) {
  if (allocator == nullptr) allocator = JexMemoryGetAllocator();
  void* memory = JexAllocatorAllocate(allocator, sizeof(JexScipService));
  if (memory == nullptr) return nullptr;
  // Built before the service object, so that a failure leaves only raw memory to give back.
  JexScipSignalingStack* stack = JexScipSignalingStackConstruct(uri, timerManager, allocator);
  if (stack == nullptr) {
    JexAllocatorDeallocate(allocator, memory, sizeof(JexScipService));
    return nullptr;
  }
  // The atomic member needs a real construction, which the raw memory from the allocator does not
  // provide.
  JexScipService* s = new (memory) JexScipService();
  JexRefCountConstruct(&s->references, &ScipServiceDestroy_);
  s->stack = stack;
  s->running.store(false);
  s->allocator = allocator;
  return s;
}

void JexScipServiceAddReference(JexScipService* s) {
  if (s != nullptr) JexRefCountAddRef(&s->references);
}

void JexScipServiceRelease(JexScipService* s) {
  if (s != nullptr) JexRefCountRelease(&s->references);
}

void JexScipServiceSetDscp(JexScipService* s, int32_t value) {
  if (s != nullptr) JexScipSignalingStackSetDscp(s->stack, value);
}

bool JexScipServiceAddListener(JexScipService* s, const JexUri* localUri,
                               const JexTransportAddress* address) {
  if (s == nullptr || localUri == nullptr || address == nullptr) return false;
  return JexScipSignalingStackAddListener(s->stack, localUri, address) != nullptr;
}

bool JexScipServiceStart(JexScipService* s) {
  if (s == nullptr) return false;
  if (s->running.load()) return true;
  // The flag is set only after the stack has started, so a failed start leaves the service stopped
  // and Start can be tried again.
  if (!s->stack->ops->start(s->stack)) return false;
  s->running.store(true);
  return true;
}

void JexScipServiceStop(JexScipService* s) {
  // When several threads stop at once, the exchange lets one of them reach the stack; the others
  // read false and leave.
  if (s != nullptr && s->running.exchange(false)) s->stack->ops->stop(s->stack);
}

bool JexScipServiceIsRunning(JexScipService* s) { return s != nullptr && s->running.load(); }

JexScipSignalingStack* JexScipServiceGetStack(JexScipService* s) {
  return s != nullptr ? s->stack->self : nullptr;
}

JexScipSignalingConnection* JexScipServiceGetSignalingConnection(JexScipService* s) {
  return s != nullptr ? s->stack->ops->getSignalingConnection(s->stack) : nullptr;
}

}  // extern "C"
