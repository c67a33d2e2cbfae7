// Property values: construction, deep copies, assignment and release of
// the 22 kinds, and insertion into vectors of values.
#include "jex/os/jexpropertyvalue.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/os/jexproperties.h"

namespace {

// Depends on the numbering of the kinds: 14 (String) to 21 (Wrapper) hold something to release,
// while 0 to 13 can be copied as bytes. VoidPtr is 13 and so counts as plain, because its pointer
// is borrowed. A new kind that owns something must be numbered inside this range.
inline bool OwnsPayload_(JexPropertyType type) {
  return type >= JEX_PROPERTYTYPE_String && type <= JEX_PROPERTYTYPE_Wrapper;
}

// Covers 19 (SharedPtr), 20 (WeakPtr) and 21 (Wrapper). The untyped handles, 17 and 18, fall
// outside it, so their type name stays empty.
inline bool HasTypeName_(JexPropertyType type) {
  return type >= JEX_PROPERTYTYPE_SharedPtr && type <= JEX_PROPERTYTYPE_Wrapper;
}

// Wraps the shared empty text with length 0 and no allocator, so a value without a type name needs
// no allocation and this step has no failure to report.
inline void SetEmptyName_(JexString* name) {
  JexStringWrapCStrLen(name, JexStringGetEmptyText(), 0, nullptr);
}

// Overwrites every field without releasing what was there. Use it on raw storage, or on a value
// whose contents have already been released or moved out; on a value that still owns something it
// would leak.
JexPropertyValue* Init_(JexPropertyValue* value, JexPropertyType type, bool writable) {
  value->writable = writable ? 1 : 0;
  value->type = type;
  // Clears the whole union, not just the member about to be set. Properties and Wrapper values
  // thus start with a null pointer, and a later bytewise copy of the union reads no unset bytes.
  memset((void*)&value->payload, 0, sizeof value->payload);
  SetEmptyName_(&value->typeName);
  value->wrapperOps = nullptr;
  value->wrapperSize = 0;
  return value;
}

// A failed constructor leaves a read-only false that owns nothing.
JexPropertyValue* Fail_(JexPropertyValue* value) {
  // Goes through Init_, which releases nothing, so a constructor must first release whatever it
  // has already built. The null result lets callers write "return Fail_(value)".
  Init_(value, JEX_PROPERTYTYPE_Bool, false);
  return nullptr;
}

// Wrapped objects live in storage from the default allocator (the heap
// before the default has been installed; both are the same heap).
JexAllocator* WrapperAllocator_(void) {
  JexAllocator* allocator = JexAllocatorGetDefault();
  if (allocator == nullptr || allocator->allocate == nullptr) allocator = JexMemoryGetAllocator();
  return allocator;
}

// Takes both the node and its contents from the source tree's allocator. FreeTree_ later finds the
// allocator through the copy's own map, so the copy has to record the same one.
JexProperties* CopyTree_(const JexProperties* source) {
  JexAllocator* allocator = source->map.allocator;
  JexProperties* tree =
      static_cast<JexProperties*>(JexAllocatorAllocate(allocator, sizeof(JexProperties)));
  if (tree == nullptr) return nullptr;
  if (JexPropertiesConstructCopy(tree, source) == nullptr) {
    // Construction failed, so only the raw node is given back; running the destructor on it would
    // be wrong.
    JexAllocatorDeallocate(allocator, tree, sizeof(JexProperties));
    return nullptr;
  }
  return tree;
}

void FreeTree_(JexProperties* tree) {
  if (tree == nullptr) return;
  // Read before the destruct, because the allocator is recorded inside the tree that is about to
  // be torn down.
  JexAllocator* allocator = tree->map.allocator;
  JexPropertiesDestruct(tree);
  JexAllocatorDeallocate(allocator, tree, sizeof(JexProperties));
}

// Returns owned storage holding a copy of the object, or null if either the allocation or the copy
// fails. The size must be kept with the value, since FreeWrapped_ passes it back to the allocator.
void* CopyWrapped_(const void* object, JexSizeT size, const JexPropertyWrapperOps* ops) {
  JexAllocator* allocator = WrapperAllocator_();
  void* storage = JexAllocatorAllocateArray(allocator, 1, size);
  if (storage == nullptr) return nullptr;
  if (!ops->copyConstruct(storage, object)) {
    // The object was not constructed, so its storage is freed without calling destroy.
    JexAllocatorDeallocate(allocator, storage, size);
    return nullptr;
  }
  return storage;
}

void FreeWrapped_(void* storage, JexSizeT size, const JexPropertyWrapperOps* ops) {
  if (storage == nullptr) return;
  // The object is destroyed first and its storage freed second; destroy itself must not free the
  // storage.
  if (ops != nullptr && ops->destroy != nullptr) ops->destroy(storage);
  JexAllocatorDeallocate(WrapperAllocator_(), storage, size);
}

// Chooses the release by the current kind, so type, wrapperOps and wrapperSize must still describe
// the payload. Afterwards the type and the payload bytes are stale: the caller has to overwrite
// them at once, with MovePayload_ or Init_, or a second release would free the same things again.
void ReleasePayload_(JexPropertyValue* value) {
  JexPropertyPayload* p = &value->payload;
  switch (value->type) {
    case JEX_PROPERTYTYPE_String:
      JexStringDestruct(&p->stringValue);
      break;
    case JEX_PROPERTYTYPE_Properties:
      FreeTree_(p->propertiesValue);
      break;
    case JEX_PROPERTYTYPE_Vector:
      JexVectorPropertyValueDestruct(&p->vectorValue);
      break;
    case JEX_PROPERTYTYPE_SharedVoidPtr:
    case JEX_PROPERTYTYPE_SharedPtr:
      JexSharedPtrDestruct(&p->sharedPtrValue);
      break;
    case JEX_PROPERTYTYPE_WeakVoidPtr:
    case JEX_PROPERTYTYPE_WeakPtr:
      JexWeakPtrDestruct(&p->weakPtrValue);
      break;
    case JEX_PROPERTYTYPE_Wrapper:
      FreeWrapped_(p->voidPtrValue, value->wrapperSize, value->wrapperOps);
      break;
    default:
      break;
  }
  JexStringDestruct(&value->typeName);
  // The name is made valid again because MovePayload_ or Init_ may not be the next thing to look
  // at it, and a second destruct must not see the old buffer.
  SetEmptyName_(&value->typeName);
}

// Copies the source's payload (and type name) into value, which Init_ made
// of the source's kind. False, with nothing left to release, on failure.
bool CopyPayload_(JexPropertyValue* value, const JexPropertyValue* source) {
  JexPropertyPayload* to = &value->payload;
  const JexPropertyPayload* from = &source->payload;
  // The name is copied before the payload. If it fails, there is no payload to undo; if the
  // payload fails later, the common exit below releases the name.
  if (HasTypeName_(source->type) &&
      JexStringConstructCopy(&value->typeName, &source->typeName) == nullptr) {
    SetEmptyName_(&value->typeName);
    return false;
  }
  bool ok = true;
  switch (source->type) {
    case JEX_PROPERTYTYPE_String:
      ok = JexStringConstructCopy(&to->stringValue, &from->stringValue) != nullptr;
      break;
    case JEX_PROPERTYTYPE_Properties:
      // A null tree is copied as null and counts as success; only a tree that exists and cannot be
      // copied is a failure.
      if (from->propertiesValue != nullptr) {
        to->propertiesValue = CopyTree_(from->propertiesValue);
        ok = to->propertiesValue != nullptr;
      }
      break;
    case JEX_PROPERTYTYPE_Vector:
      ok = JexVectorPropertyValueConstructCopy(&to->vectorValue, &from->vectorValue) != nullptr;
      break;
    case JEX_PROPERTYTYPE_SharedVoidPtr:
    case JEX_PROPERTYTYPE_SharedPtr:
      // Copying a handle adds a reference and reports no failure, so ok stays true here and for
      // the weak handles.
      JexSharedPtrConstructCopy(&to->sharedPtrValue, &from->sharedPtrValue);
      break;
    case JEX_PROPERTYTYPE_WeakVoidPtr:
    case JEX_PROPERTYTYPE_WeakPtr:
      JexWeakPtrConstructCopy(&to->weakPtrValue, &from->weakPtrValue);
      break;
    case JEX_PROPERTYTYPE_Wrapper:
      // Ops and size travel with the storage, because FreeWrapped_ needs both when the copy is
      // released.
      value->wrapperOps = source->wrapperOps;
      value->wrapperSize = source->wrapperSize;
      if (from->voidPtrValue != nullptr) {
        to->voidPtrValue =
            CopyWrapped_(from->voidPtrValue, source->wrapperSize, source->wrapperOps);
        ok = to->voidPtrValue != nullptr;
      }
      break;
    default:
      // Plain kinds, 0 to 13, are copied as the whole union, whichever member is in use. For
      // VoidPtr this copies the address, so both values point at the same object and neither owns
      // it.
      memcpy((void*)to, (const void*)from, sizeof *to);
      break;
  }
  // Common exit for a failed payload: drops the name made above and clears the union, so that no
  // half-built member is left behind.
  if (!ok) {
    JexStringDestruct(&value->typeName);
    SetEmptyName_(&value->typeName);
    memset((void*)to, 0, sizeof *to);
  }
  return ok;
}

// Moves the payload, type name and wrapper fields of `from` into `to`,
// whose own payload has been released; `from` is left owning nothing.
void MovePayload_(JexPropertyValue* to, JexPropertyValue* from) {
  // The writable flag is deliberately absent from these copies: JexPropertyValueAssign relies on
  // the destination keeping its own.
  to->type = from->type;
  memcpy((void*)&to->payload, (const void*)&from->payload, sizeof to->payload);
  to->typeName = from->typeName;
  to->wrapperOps = from->wrapperOps;
  to->wrapperSize = from->wrapperSize;
  // Both structs now hold the same pointers. Resetting the source without a release leaves one
  // owner, so each buffer is freed once.
  Init_(from, JEX_PROPERTYTYPE_Bool, false);
}

// Assignment in place for kinds that keep the destination's storage (its
// allocator); false when the kinds do not allow it or it fails.
bool AssignInPlace_(JexPropertyValue* destination, const JexPropertyValue* source, bool* failed) {
  // The caller has checked that both values are of the same kind, so one switch on the source's
  // kind is enough to pick the union member on both sides. A true result means the case was
  // handled here, and failed then tells whether it worked; false sends the caller to the
  // copy-and-replace route with nothing changed.
  JexPropertyPayload* to = &destination->payload;
  const JexPropertyPayload* from = &source->payload;
  *failed = false;
  switch (source->type) {
    case JEX_PROPERTYTYPE_String:
      *failed = JexStringAssign(&to->stringValue, &from->stringValue) == nullptr;
      return true;
    case JEX_PROPERTYTYPE_Properties:
      // Assignment needs a tree on both sides. With either one null, the general route copies or
      // drops the tree instead.
      if (to->propertiesValue == nullptr || from->propertiesValue == nullptr) return false;
      *failed = JexPropertiesAssign(to->propertiesValue, from->propertiesValue) == nullptr;
      return true;
    case JEX_PROPERTYTYPE_SharedVoidPtr:
    case JEX_PROPERTYTYPE_SharedPtr:
    case JEX_PROPERTYTYPE_WeakVoidPtr:
    case JEX_PROPERTYTYPE_WeakPtr:
    case JEX_PROPERTYTYPE_Wrapper: {
      // Wrapped objects can be assigned in place only if both sides have the same ops and size,
      // both hold an object, and the ops supply assign, which is optional. Otherwise the object is
      // replaced by a fresh copy.
      if (source->type == JEX_PROPERTYTYPE_Wrapper &&
          (destination->wrapperOps != source->wrapperOps ||
           destination->wrapperSize != source->wrapperSize || to->voidPtrValue == nullptr ||
           from->voidPtrValue == nullptr || source->wrapperOps->assign == nullptr)) {
        return false;
      }
      // The new type name is made first so that a failure changes nothing.
      JexString name;
      // Equal names skip the allocation. For the untyped handles both names are normally empty, so
      // nothing is renamed.
      bool rename = !JexStringEqual(&destination->typeName, &source->typeName);
      if (rename && JexStringConstructCopy(&name, &source->typeName) == nullptr) {
        *failed = true;
        return true;
      }
      if (source->type == JEX_PROPERTYTYPE_Wrapper) {
        if (!source->wrapperOps->assign(to->voidPtrValue, from->voidPtrValue)) {
          // The unused new name has to be released here, as the destination has not taken it over
          // yet.
          if (rename) JexStringDestruct(&name);
          *failed = true;
          return true;
        }
      } else if (source->type == JEX_PROPERTYTYPE_SharedVoidPtr ||
                 source->type == JEX_PROPERTYTYPE_SharedPtr) {
        JexSharedPtrAssign(&to->sharedPtrValue, &from->sharedPtrValue);
      } else {
        JexWeakPtrAssign(&to->weakPtrValue, &from->weakPtrValue);
      }
      if (rename) {
        // The old name is released before the struct is overwritten. The new one is taken over as
        // it stands, so the local must not be destructed afterwards.
        JexStringDestruct(&destination->typeName);
        destination->typeName = name;
      }
      return true;
    }
    // Vectors land here, so assigning one vector to another builds a full copy and then replaces
    // the old one.
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Constructors

#define JEX_PROPERTYVALUE_PLAIN_(Name, CType, Kind, Field)                                  \
  JexPropertyValue* JexPropertyValueConstruct##Name(JexPropertyValue* value, CType payload, \
                                                    bool writable) {                        \
    Init_(value, Kind, writable);                                                           \
    value->payload.Field = payload;                                                         \
    return value;                                                                           \
  }

// These constructors copy no owned data and return value in every case. VoidPtr stores the address
// as given, and destructing the value leaves the pointed-to object alone.
JEX_PROPERTYVALUE_PLAIN_(Bool, bool, JEX_PROPERTYTYPE_Bool, boolValue)
JEX_PROPERTYVALUE_PLAIN_(Int, int32_t, JEX_PROPERTYTYPE_Int, intValue)
JEX_PROPERTYVALUE_PLAIN_(Int16, int16_t, JEX_PROPERTYTYPE_Int16, int16Value)
JEX_PROPERTYVALUE_PLAIN_(Int64, int64_t, JEX_PROPERTYTYPE_Int64, int64Value)
JEX_PROPERTYVALUE_PLAIN_(Uint, uint32_t, JEX_PROPERTYTYPE_Uint, uintValue)
JEX_PROPERTYVALUE_PLAIN_(Uint16, uint16_t, JEX_PROPERTYTYPE_Uint16, uint16Value)
JEX_PROPERTYVALUE_PLAIN_(Uint64, uint64_t, JEX_PROPERTYTYPE_Uint64, uint64Value)
JEX_PROPERTYVALUE_PLAIN_(SizeT, JexSizeT, JEX_PROPERTYTYPE_SizeT, sizeTValue)
JEX_PROPERTYVALUE_PLAIN_(Float32, float, JEX_PROPERTYTYPE_Float32, float32Value)
JEX_PROPERTYVALUE_PLAIN_(Float64, double, JEX_PROPERTYTYPE_Float64, float64Value)
JEX_PROPERTYVALUE_PLAIN_(Time, JexTime, JEX_PROPERTYTYPE_Time, timeValue)
JEX_PROPERTYVALUE_PLAIN_(MediaFormat, JexMediaFormat, JEX_PROPERTYTYPE_MediaFormat,
                         mediaFormatValue)
JEX_PROPERTYVALUE_PLAIN_(VoidPtr, void*, JEX_PROPERTYTYPE_VoidPtr, voidPtrValue)

#undef JEX_PROPERTYVALUE_PLAIN_

JexPropertyValue* JexPropertyValueConstructResolution(JexPropertyValue* value,
                                                      const JexResolution* payload, bool writable) {
  // A null payload is not an error here: the size stays 0 by 0 from Init_, whereas a null string,
  // tree or vector makes its constructor fail.
  Init_(value, JEX_PROPERTYTYPE_Resolution, writable);
  if (payload != nullptr) value->payload.resolutionValue = *payload;
  return value;
}

JexPropertyValue* JexPropertyValueConstructString(JexPropertyValue* value, const JexString* payload,
                                                  bool writable) {
  Init_(value, JEX_PROPERTYTYPE_String, writable);
  // Null payloads are refused here, while the C string constructor below turns null text into an
  // empty string.
  if (payload == nullptr ||
      JexStringConstructCopy(&value->payload.stringValue, payload) == nullptr) {
    return Fail_(value);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructStringCStr(JexPropertyValue* value, const char* text,
                                                      JexAllocator* allocator, bool writable) {
  Init_(value, JEX_PROPERTYTYPE_String, writable);
  if (JexStringConstructCStr(&value->payload.stringValue, text != nullptr ? text : "", allocator) ==
      nullptr) {
    return Fail_(value);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructProperties(JexPropertyValue* value,
                                                      const JexProperties* payload, bool writable) {
  Init_(value, JEX_PROPERTYTYPE_Properties, writable);
  if (payload == nullptr) return Fail_(value);
  value->payload.propertiesValue = CopyTree_(payload);
  if (value->payload.propertiesValue == nullptr) return Fail_(value);
  return value;
}

JexPropertyValue* JexPropertyValueConstructVector(JexPropertyValue* value,
                                                  const JexPropertyValueVector* payload,
                                                  bool writable) {
  Init_(value, JEX_PROPERTYTYPE_Vector, writable);
  if (payload == nullptr ||
      JexVectorPropertyValueConstructCopy(&value->payload.vectorValue, payload) == nullptr) {
    return Fail_(value);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructSharedVoidPtr(JexPropertyValue* value,
                                                         const JexSharedVoidPtr* payload,
                                                         bool writable) {
  Init_(value, JEX_PROPERTYTYPE_SharedVoidPtr, writable);
  // Null means an empty handle, not a failure: the value still has kind SharedVoidPtr and is
  // destructed as such.
  if (payload == nullptr) {
    JexSharedVoidPtrConstructDefault(&value->payload.sharedPtrValue);
  } else {
    JexSharedVoidPtrConstructCopy(&value->payload.sharedPtrValue, payload);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructWeakVoidPtr(JexPropertyValue* value,
                                                       const JexWeakVoidPtr* payload,
                                                       bool writable) {
  Init_(value, JEX_PROPERTYTYPE_WeakVoidPtr, writable);
  if (payload == nullptr) {
    JexWeakVoidPtrConstructDefault(&value->payload.weakPtrValue);
  } else {
    JexWeakVoidPtrConstructCopy(&value->payload.weakPtrValue, payload);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructSharedPtr(JexPropertyValue* value,
                                                     const JexSharedPtr* payload,
                                                     const char* typeName, JexAllocator* allocator,
                                                     bool writable) {
  Init_(value, JEX_PROPERTYTYPE_SharedPtr, writable);
  // The name comes first because it is the step that can fail. At that point no reference has been
  // taken, so Fail_ has nothing to undo.
  if (JexStringConstructCStr(&value->typeName, typeName != nullptr ? typeName : "", allocator) ==
      nullptr) {
    return Fail_(value);
  }
  if (payload == nullptr) {
    JexSharedPtrConstructDefault(&value->payload.sharedPtrValue);
  } else {
    JexSharedPtrConstructCopy(&value->payload.sharedPtrValue, payload);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructWeakPtr(JexPropertyValue* value,
                                                   const JexWeakPtr* payload, const char* typeName,
                                                   JexAllocator* allocator, bool writable) {
  Init_(value, JEX_PROPERTYTYPE_WeakPtr, writable);
  // Same order as for the typed shared handle: name first, then the weak reference, which needs no
  // undoing.
  if (JexStringConstructCStr(&value->typeName, typeName != nullptr ? typeName : "", allocator) ==
      nullptr) {
    return Fail_(value);
  }
  if (payload == nullptr) {
    JexWeakPtrConstructDefault(&value->payload.weakPtrValue);
  } else {
    JexWeakPtrConstructCopy(&value->payload.weakPtrValue, payload);
  }
  return value;
}

JexPropertyValue* JexPropertyValueConstructWrapper(JexPropertyValue* value, const void* object,
                                                   JexSizeT size, const char* typeName,
                                                   const JexPropertyWrapperOps* ops,
                                                   bool writable) {
  Init_(value, JEX_PROPERTYTYPE_Wrapper, writable);
  // Copying and destroying are required of every wrapper, but assign may be null; AssignInPlace_
  // checks for that.
  if (object == nullptr || size == 0 || ops == nullptr || ops->copyConstruct == nullptr ||
      ops->destroy == nullptr) {
    return Fail_(value);
  }
  if (JexStringConstructCStr(&value->typeName, typeName != nullptr ? typeName : "",
                             WrapperAllocator_()) == nullptr) {
    return Fail_(value);
  }
  value->payload.voidPtrValue = CopyWrapped_(object, size, ops);
  if (value->payload.voidPtrValue == nullptr) {
    // Fail_ overwrites the name without releasing it, so the name must be destructed first.
    JexStringDestruct(&value->typeName);
    return Fail_(value);
  }
  // Set only once the object exists.
  value->wrapperOps = ops;
  value->wrapperSize = size;
  return value;
}

JexPropertyValue* JexPropertyValueConstructCopy(JexPropertyValue* value,
                                                const JexPropertyValue* source) {
  // The value must be raw or released storage and must not be the source itself, as Init_ would
  // wipe the payload before it is copied.
  Init_(value, source->type, source->writable != 0);
  if (!CopyPayload_(value, source)) return Fail_(value);
  return value;
}

JexPropertyValue* JexPropertyValueAssign(JexPropertyValue* destination,
                                         const JexPropertyValue* source) {
  // Tested before the self-assignment check, so assigning a read-only value to itself also returns
  // null.
  if (destination->writable == 0) return nullptr;
  if (destination == source) return destination;
  if (destination->type == source->type) {
    if (!OwnsPayload_(source->type)) {
      destination->payload = source->payload;
      return destination;
    }
    bool failed = false;
    if (AssignInPlace_(destination, source, &failed)) return failed ? nullptr : destination;
  }
  // Another kind (or one without in-place assignment): copy first, so that
  // a failure leaves the destination as it was.
  JexPropertyValue copy;
  if (JexPropertyValueConstructCopy(&copy, source) == nullptr) return nullptr;
  // Releasing after the copy also matters when the source lives inside the destination. If the
  // destination is a vector and the source is its element Int 5, the copy holds 5 before the
  // vector and that element are freed.
  ReleasePayload_(destination);
  MovePayload_(destination, &copy);
  return destination;
}

JexPropertyValue* JexPropertyValueAssignElement(JexPropertyValue* destination,
                                                const JexPropertyValue* source) {
  if (destination == source) return destination;
  JexPropertyValue copy;
  // There is no in-place attempt here, even for equal kinds: the old payload is given up only once
  // a complete copy exists.
  if (JexPropertyValueConstructCopy(&copy, source) == nullptr) return nullptr;
  ReleasePayload_(destination);
  MovePayload_(destination, &copy);
  destination->writable = copy.writable;
  return destination;
}

void JexPropertyValueDestruct(JexPropertyValue* value) {
  if (value == nullptr) return;
  ReleasePayload_(value);
  // Leaves a plain value behind, so a second destruct finds no payload to release.
  Init_(value, JEX_PROPERTYTYPE_Bool, false);
}

// ---------------------------------------------------------------------------
// Views and conversions

#define JEX_PROPERTYVALUE_VIEW_(Name, CType, Kind, Field)                             \
  CType* JexPropertyValueGet##Name(JexPropertyValue* value) {                         \
    return value != nullptr && value->type == Kind ? &value->payload.Field : nullptr; \
  }

// Each view demands the exact kind and points into the value itself, so it goes stale once the
// value is destructed or takes another kind. The writable flag is not consulted: it governs
// JexPropertyValueAssign, not writes through a view.
JEX_PROPERTYVALUE_VIEW_(Bool, bool, JEX_PROPERTYTYPE_Bool, boolValue)
JEX_PROPERTYVALUE_VIEW_(Int, int32_t, JEX_PROPERTYTYPE_Int, intValue)
JEX_PROPERTYVALUE_VIEW_(Int64, int64_t, JEX_PROPERTYTYPE_Int64, int64Value)
JEX_PROPERTYVALUE_VIEW_(Uint, uint32_t, JEX_PROPERTYTYPE_Uint, uintValue)
JEX_PROPERTYVALUE_VIEW_(Uint64, uint64_t, JEX_PROPERTYTYPE_Uint64, uint64Value)
JEX_PROPERTYVALUE_VIEW_(SizeT, JexSizeT, JEX_PROPERTYTYPE_SizeT, sizeTValue)
JEX_PROPERTYVALUE_VIEW_(Float32, float, JEX_PROPERTYTYPE_Float32, float32Value)
JEX_PROPERTYVALUE_VIEW_(Float64, double, JEX_PROPERTYTYPE_Float64, float64Value)
JEX_PROPERTYVALUE_VIEW_(Time, JexTime, JEX_PROPERTYTYPE_Time, timeValue)
JEX_PROPERTYVALUE_VIEW_(String, JexString, JEX_PROPERTYTYPE_String, stringValue)
JEX_PROPERTYVALUE_VIEW_(Vector, JexPropertyValueVector, JEX_PROPERTYTYPE_Vector, vectorValue)

#undef JEX_PROPERTYVALUE_VIEW_

JexProperties* JexPropertyValueGetProperties(JexPropertyValue* value) {
  // Returns the tree pointer itself, not the address of the member. The value keeps ownership, so
  // the caller must not free it.
  return value != nullptr && value->type == JEX_PROPERTYTYPE_Properties
             ? value->payload.propertiesValue
             : nullptr;
}

JexSharedVoidPtr* JexPropertyValueGetSharedVoidPtr(JexPropertyValue* value) {
  if (value == nullptr) return nullptr;
  // Typed and untyped shared handles use the same union member, so one view serves both.
  if (value->type != JEX_PROPERTYTYPE_SharedVoidPtr && value->type != JEX_PROPERTYTYPE_SharedPtr) {
    return nullptr;
  }
  return &value->payload.sharedPtrValue;
}

void** JexPropertyValueGetVoidPtr(JexPropertyValue* value) {
  if (value == nullptr) return nullptr;
  if (value->type != JEX_PROPERTYTYPE_VoidPtr && value->type != JEX_PROPERTYTYPE_Wrapper) {
    return nullptr;
  }
  // For a wrapper, the object is one step further: the result points to the storage pointer. That
  // storage stays owned by the value and is what FreeWrapped_ will destroy.
  return &value->payload.voidPtrValue;
}

#define JEX_PROPERTYVALUE_TO_(Name, CType, Kind, Field)                            \
  CType* JexPropertyValueTo##Name(const JexPropertyValue* value, CType* out) {     \
    if (value == nullptr || out == nullptr || value->type != Kind) return nullptr; \
    *out = value->payload.Field;                                                   \
    return out;                                                                    \
  }

// No numeric conversion takes place. Asking for a Uint from a value holding Int 5 returns null and
// leaves out untouched.
JEX_PROPERTYVALUE_TO_(Bool, bool, JEX_PROPERTYTYPE_Bool, boolValue)
JEX_PROPERTYVALUE_TO_(Int, int32_t, JEX_PROPERTYTYPE_Int, intValue)
JEX_PROPERTYVALUE_TO_(Uint, uint32_t, JEX_PROPERTYTYPE_Uint, uintValue)
JEX_PROPERTYVALUE_TO_(SizeT, JexSizeT, JEX_PROPERTYTYPE_SizeT, sizeTValue)
JEX_PROPERTYVALUE_TO_(Float64, double, JEX_PROPERTYTYPE_Float64, float64Value)
JEX_PROPERTYVALUE_TO_(Time, JexTime, JEX_PROPERTYTYPE_Time, timeValue)

#undef JEX_PROPERTYVALUE_TO_

JexString* JexPropertyValueToString(const JexPropertyValue* value, JexString* out) {
  if (value == nullptr || out == nullptr || value->type != JEX_PROPERTYTYPE_String) return nullptr;
  // Assigns rather than constructs, so out must already be a constructed string.
  return JexStringAssign(out, &value->payload.stringValue);
}

// ---------------------------------------------------------------------------
// Vectors of values

JexPropertyValue* JexVectorPropertyValueInsert(JexPropertyValueVector* vector,
                                               JexPropertyValue* position,
                                               const JexPropertyValue* value) {
  JexSizeT size = (JexSizeT)(vector->end - vector->begin);
  if (position < vector->begin || position > vector->end) return nullptr;
  // Kept as an index because growing may move the storage and leave position dangling.
  JexSizeT index = (JexSizeT)(position - vector->begin);
  // The copy first: the value may lie inside the vector.
  JexPropertyValue copy;
  if (JexPropertyValueConstructCopy(&copy, value) == nullptr) return nullptr;
  if (vector->end == vector->capacityEnd) {
    // Values hold no pointers into themselves, so they move bytewise.
    JexSizeT capacity = size == 0 ? 2 : 2 * size;
    JexAllocator* allocator = vector->allocator;
    JexPropertyValue* storage = static_cast<JexPropertyValue*>(JexAllocatorReallocateArray(
        allocator, vector->begin, size, capacity, sizeof(JexPropertyValue)));
    if (storage == nullptr) {
      // The copy was not handed to the vector, so it is released here; begin, end and capacityEnd
      // have not been touched.
      JexPropertyValueDestruct(&copy);
      return nullptr;
    }
    // All three pointers are rebuilt from the new block. With 4 values in a full vector, capacity
    // becomes 8, end is storage + 4 and capacityEnd is storage + 8.
    vector->begin = storage;
    vector->end = storage + size;
    vector->capacityEnd = storage + capacity;
  }
  JexPropertyValue* at = vector->begin + index;
  // The ranges overlap, hence memmove. Inserting at index 1 of 3 shifts elements 1 and 2 to places
  // 2 and 3; appending has nothing to shift.
  if (index != size)
    memmove((void*)(at + 1), (const void*)at, (size - index) * sizeof(JexPropertyValue));
  // The vector's slot takes over what the copy owns, so the local is not destructed. The slot's
  // old bytes are overwritten without a release, as their owner was shifted up or the slot was
  // unused.
  memcpy((void*)at, (const void*)&copy, sizeof copy);
  ++vector->end;
  return at;
}
