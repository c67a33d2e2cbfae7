/*
 * A context is built field by field, reflector, id, then properties, and either all three exist or
 * none is kept. Both constructors undo a failure by jumping to the label for the last field that
 * was built and falling through to the earlier ones. Assignment has no such undo and works on a
 * context that is already constructed.
 */
#include "jex/signaling/jexreflectorcontext.h"

JexReflectorContext* JexReflectorContextConstructDefault(JexReflectorContext* context,
                                                         JexAllocator* allocator) {
  return JexReflectorContextConstruct(context, nullptr, nullptr, allocator);
}

namespace {

// Constructs the target in both cases, so the undo path and the destructor can treat a null
// argument like any other string.
JexString* CopyOrEmpty(JexString* to, const JexString* from, JexAllocator* allocator) {
  if (from == nullptr) return JexStringConstructDefault(to, allocator);
  return JexStringConstructCStrLen(to, JexStringGetCStr(from), JexStringGetLength(from),
                                   allocator);
}

}  // namespace

JexReflectorContext* JexReflectorContextConstruct(JexReflectorContext* context,
                                                  const JexString* reflector, const JexString* id,
                                                  JexAllocator* allocator) {
  if (CopyOrEmpty(&context->reflector, reflector, allocator) == nullptr) return nullptr;
  if (CopyOrEmpty(&context->id, id, allocator) == nullptr) goto undo_reflector;
  if (JexPropertiesConstruct(&context->properties, allocator) == nullptr) goto undo_id;
  return context;

// A failed property set enters here and releases id, then reflector; a failed id enters one label
// lower, since id was never built. A new field needs its own label above these.
undo_id:
  JexStringDestruct(&context->id);
undo_reflector:
  JexStringDestruct(&context->reflector);
  return nullptr;
}

JexReflectorContext* JexReflectorContextConstructCopy(JexReflectorContext* context,
                                                      const JexReflectorContext* other) {
  if (JexStringConstructCopy(&context->reflector, &other->reflector) == nullptr) return nullptr;
  if (JexStringConstructCopy(&context->id, &other->id) == nullptr) goto undo_reflector;
  if (JexPropertiesConstructCopy(&context->properties, &other->properties) == nullptr) goto undo_id;
  return context;

undo_id:
  JexStringDestruct(&context->id);
undo_reflector:
  JexStringDestruct(&context->reflector);
  return nullptr;
}

JexReflectorContext* JexReflectorContextAssign(JexReflectorContext* context,
                                               const JexReflectorContext* other) {
  if (context == other) return context;
  // Stops at the first failure: if id cannot be copied, reflector is already the new one and
  // properties are still the old ones.
  if (JexStringAssign(&context->reflector, &other->reflector) == nullptr ||
      JexStringAssign(&context->id, &other->id) == nullptr ||
      JexPropertiesAssign(&context->properties, &other->properties) == nullptr)
    return nullptr;
  return context;
}

void JexReflectorContextDestruct(JexReflectorContext* context) {
  JexPropertiesDestruct(&context->properties);
  JexStringDestruct(&context->id);
  JexStringDestruct(&context->reflector);
}
