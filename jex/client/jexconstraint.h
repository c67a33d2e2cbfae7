// Constraint objects and the process-wide registry of their types.
//
// A constraint is a small typed value (a width limit, a frame-interval
// limit, a preference, ...) held through a shared pointer and made by name:
// the registry maps a type name to an id and to the pair of functions that
// create and destroy objects of that type. The JexConstraintFactory module
// creates the registry, the JexConstraints module fills it with the nine
// types of the system. The registry has no lock: it is filled and emptied
// while the library starts and stops, and only read in between; the
// per-type instance counter is atomic, so creations may race.
#ifndef JEX_CLIENT_JEXCONSTRAINT_H
#define JEX_CLIENT_JEXCONSTRAINT_H

#include <atomic>

#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"

#define JEX_CONSTRAINT_KIND 5

struct JexConstraint {
  uint32_t typeId;          // the registered id of its type
  uint32_t instanceNumber;  // the type's instance count at creation
  uint32_t kind;            // always JEX_CONSTRAINT_KIND
  void* owner;              // the object the constraint belongs to
  JexAllocator* allocator;
  union {  // by type: 32 bits (sizes, preference) or 64 bits (intervals, rates)
    uint32_t u32;
    float f32;
    uint64_t u64;
    int64_t i64;
  } value;
};

// (type id, instance number, owner, allocator) -> a new handle or null.
typedef JexSharedPtr* (*JexConstraintCreateFunc)(uint32_t typeId, uint32_t instance, void* owner,
                                                 JexAllocator* allocator);
// Releases the handle's reference and frees the handle.
typedef void (*JexConstraintDestroyFunc)(JexSharedPtr* handle, JexAllocator* allocator);

struct JexConstraintTypeEntry {
  JexString name;
  uint32_t id;
  JexConstraintCreateFunc create;
  JexConstraintDestroyFunc destroy;
  std::atomic<uint32_t> instanceCount;  // numbers the objects made of this type
};

struct JexConstraintRegistry {
  JexConstraintTypeEntry** types;  // registered types, in registration order
  JexSizeT count;
  JexSizeT capacity;
  uint32_t nextId;  // starts at 1, only grows
  JexAllocator* allocator;
};

typedef JexVector<JexSharedPtr> JexConstraintVector;

// The nine type names.
extern const char JexMinWidthConstraint[];
extern const char JexMaxWidthConstraint[];
extern const char JexMinHeightConstraint[];
extern const char JexMaxHeightConstraint[];
extern const char JexMinFrameIntervalConstraint[];
extern const char JexMaxFrameIntervalConstraint[];
extern const char JexDecodePixelRateConstraint[];
extern const char JexPreferenceConstraint[];
extern const char JexBitrateConstraint[];

// Null while the JexConstraintFactory module is not running.
JexConstraintRegistry* JexConstraintRegistryGet(void);
// The JexConstraintFactory module: creates the registry unless it exists
// (false only when it cannot be made); destroys it.
bool JexConstraintRegistryStart(void);
void JexConstraintRegistryStop(void);

// The new type's id; 0 for a name already registered or out of memory.
uint32_t JexConstraintRegistryRegister(JexConstraintRegistry* registry, const char* name,
                                       JexConstraintCreateFunc create,
                                       JexConstraintDestroyFunc destroy);
// False only when the name cannot be built; an unknown name gives true.
bool JexConstraintRegistryUnregister(JexConstraintRegistry* registry, const char* name);
// A new handle of a registered type, or null (unknown type, out of memory).
// The caller copies it where it keeps it and releases it.
JexSharedPtr* JexConstraintRegistryCreate(JexConstraintRegistry* registry, const char* typeName,
                                          void* owner);
void JexConstraintRegistryRelease(JexConstraintRegistry* registry, JexSharedPtr* handle);
// The type name of an id, or null.
const char* JexConstraintRegistryGetName(const JexConstraintRegistry* registry, uint32_t id);

// The first handle of the vector whose object has that type and owner.
const JexSharedPtr* JexConstraintsFind(const JexConstraintVector* constraints,
                                       const char* typeName, const void* owner);
// Its object, or null.
JexConstraint* JexConstraintsFindObject(const JexConstraintVector* constraints,
                                        const char* typeName, const void* owner);

// Vectors of handles: copies share the objects.
JexConstraintVector* JexConstraintVectorConstruct(JexConstraintVector* v, JexAllocator* allocator);
JexConstraintVector* JexConstraintVectorConstructCopy(JexConstraintVector* v,
                                                      const JexConstraintVector* other);
bool JexConstraintVectorAssign(JexConstraintVector* v, const JexConstraintVector* other);
bool JexConstraintVectorPushBack(JexConstraintVector* v, const JexSharedPtr* handle);
void JexConstraintVectorClear(JexConstraintVector* v);
void JexConstraintVectorDestruct(JexConstraintVector* v);

// The JexConstraints module: registers the nine types (true); unregisters
// them in the same order and returns the last result.
bool JexConstraintsInitialize(void);
bool JexConstraintsUninitializeTypes(void);
void JexConstraintsUninitialize(void);

#endif  // JEX_CLIENT_JEXCONSTRAINT_H
