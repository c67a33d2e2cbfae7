// The schema-binding runtime: record operations driven by the member tables
// of the generated bindings.
#include "jex/xml/jexbinding.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xml/jexbinding_impl.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxmlwriter.h"
#include "jex/xml/jexxsd.h"

namespace {

// The stored forms of the member kinds.
enum Form : uint8_t {
  // The form fixes the C++ type at a member's offset and how it is built, copied and released. The
  // scalar forms own no memory, so Destruct passes them over; the others hold storage or a
  // reference count.
  kString,
  kUint,
  kBool,
  kUint64,
  kHandle,
  kHandles,
  kUints,
  kStrings,
  kUint16
};

// By kind; a signed 32-bit member is stored like an unsigned one, a double
// (copied bit for bit) like a 64-bit one.
constexpr Form kFormOfKind[] = {kString,  kUint,    kBool,   kUint64, kUint,   kHandle,
                                kHandles, kHandle,  kUints,  kStrings, kStrings, kString,
                                kString,  kUint,    kUint16, kUint64, kUint64};
// Form is one byte wide, so sizeof counts the rows: 17 here, which makes JEX_BINDING_DOUBLE 16. A
// kind inserted before it without a row in the table stops the build instead of shifting every
// later kind onto a wrong form.
static_assert(sizeof(kFormOfKind) == JEX_BINDING_DOUBLE + 1, "a form for every kind");

// The kind indexes the table without a range check, so a member table may use only kinds that have
// a row.
inline Form FormOf(const JexBindingMember* m) { return kFormOfKind[m->kind]; }

// Builds an empty value in raw memory: zero, false, an empty text, handle or list. Nothing held at
// p is released first, so a live value must go through Destruct before this is called on it.
inline void Default(Form f, void* p, JexAllocator* a) {
  switch (f) {
    case kString:
      JexStringConstructDefault((JexString*)p, a);
      break;
    case kUint:
      *(uint32_t*)p = 0;
      break;
    case kBool:
      *(bool*)p = false;
      break;
    case kUint64:
      *(uint64_t*)p = 0;
      break;
    case kUint16:
      *(uint16_t*)p = 0;
      break;
    case kHandle:
      JexSharedPtrConstructDefault((JexSharedPtr*)p);
      break;
    case kHandles:
      JexVectorSharedVoidPtrConstructDefault((JexVector<JexSharedPtr>*)p, a);
      break;
    case kUints:
      JexVectorUint32ConstructDefault((JexVector<uint32_t>*)p, a);
      break;
    case kStrings:
      JexVectorStringConstructDefault((JexVector<JexString>*)p, a);
      break;
  }
}

// Builds a copy at p, which must be raw memory. Handles are shared, not cloned. After false the
// callers treat p as holding nothing: they set no presence bit or kind for it, so it is never
// destructed.
bool CopyConstruct(Form f, void* p, const void* q) {
  switch (f) {
    case kString:
      return JexStringConstructCopy((JexString*)p, (const JexString*)q) != nullptr;
    case kUint:
      *(uint32_t*)p = *(const uint32_t*)q;
      return true;
    case kBool:
      *(bool*)p = *(const bool*)q;
      return true;
    case kUint64:
      *(uint64_t*)p = *(const uint64_t*)q;
      return true;
    case kUint16:
      *(uint16_t*)p = *(const uint16_t*)q;
      return true;
    case kHandle:
      return JexSharedPtrConstructCopy((JexSharedPtr*)p, (const JexSharedPtr*)q) != nullptr;
    case kHandles:
      return JexVectorSharedVoidPtrConstructCopy((JexVector<JexSharedPtr>*)p,
                                                 (const JexVector<JexSharedPtr>*)q) != nullptr;
    case kUints:
      return JexVectorUint32ConstructCopy((JexVector<uint32_t>*)p, (const JexVector<uint32_t>*)q) !=
             nullptr;
    case kStrings:
      return JexVectorStringConstructCopy((JexVector<JexString>*)p,
                                          (const JexVector<JexString>*)q) != nullptr;
  }
  // Reached only with a value outside the enumeration, since each form returns from its own case.
  return false;
}

// Replaces a value that is already constructed at p, where CopyConstruct needs raw memory. Mixing
// the two up either loses what p held or reads garbage as a live object.
bool Assign(Form f, void* p, const void* q) {
  switch (f) {
    case kString:
      return JexStringAssign((JexString*)p, (const JexString*)q) != nullptr;
    case kHandle:
      return JexSharedPtrAssign((JexSharedPtr*)p, (const JexSharedPtr*)q) != nullptr;
    case kHandles:
      return JexVectorSharedVoidPtrAssign((JexVector<JexSharedPtr>*)p,
                                          (const JexVector<JexSharedPtr>*)q) != nullptr;
    case kUints:
      return JexVectorUint32Assign((JexVector<uint32_t>*)p, (const JexVector<uint32_t>*)q) !=
             nullptr;
    case kStrings:
      return JexVectorStringAssign((JexVector<JexString>*)p, (const JexVector<JexString>*)q) !=
             nullptr;
    // Scalars have nothing to release, so building over the old value is the same as assigning it.
    default:
      return CopyConstruct(f, p, q);
  }
}

// Ends the value but does not rebuild it: memory that stays in use afterwards needs Default, a
// copy or a moved-in value before the record is released again.
inline void Destruct(Form f, void* p) {
  switch (f) {
    case kString:
      JexStringDestruct((JexString*)p);
      break;
    case kHandle:
      JexSharedPtrDestruct((JexSharedPtr*)p);
      break;
    case kHandles:
      JexVectorSharedVoidPtrDestruct((JexVector<JexSharedPtr>*)p);
      break;
    case kUints:
      JexVectorUint32Destruct((JexVector<uint32_t>*)p);
      break;
    case kStrings:
      JexVectorStringDestruct((JexVector<JexString>*)p);
      break;
    default:
      break;
  }
}

// Stores a number given as 64 bits into a scalar member.
void StoreNumber(Form f, void* p, uint64_t v) {
  // Table defaults are kept as 64 bits and narrowed to the member here: any value but 0 makes a
  // bool true, and a 32-bit or 16-bit member keeps the low bits. Text, handle and list forms match
  // no line and stay untouched.
  if (f == kUint) *(uint32_t*)p = (uint32_t)v;
  if (f == kBool) *(bool*)p = v != 0;
  if (f == kUint64) *(uint64_t*)p = v;
  if (f == kUint16) *(uint16_t*)p = (uint16_t)v;
}

// Offsets count bytes from the start of the record, hence the char pointer.
inline char* At(void* r, uint32_t offset) { return (char*)r + offset; }
inline const char* At(const void* r, uint32_t offset) { return (const char*)r + offset; }

// A negative presenceOffset marks a record with no optional members; callers then get null and
// must not set bits.
inline uint32_t* Presence(const JexBindingRecord* d, void* r) {
  return d->presenceOffset < 0 ? nullptr : (uint32_t*)At(r, (uint32_t)d->presenceOffset);
}
// Member bits are numbered from 1, with 0 for a member that is always there: bit 1 gives mask 1,
// bit 3 gives mask 4, and bit 32 is the last that fits the presence word.
inline uint32_t Bit(const JexBindingMember* m) { return m->bit == 0 ? 0u : 1u << (m->bit - 1); }
// The test for bit 0 comes first so that a record without a presence word is never read at its
// negative offset. A member with a bit therefore needs a record that has the word.
inline bool Present(const JexBindingRecord* d, const JexBindingMember* m, const void* r) {
  return m->bit == 0 || (*(const uint32_t*)At(r, (uint32_t)d->presenceOffset) & Bit(m)) != 0;
}
inline JexAllocator** AllocatorOf(const JexBindingRecord* d, void* r) {
  return (JexAllocator**)At(r, d->allocatorOffset);
}

// Calls f for each member whose bit is set in mask, or for every member of a
// record too large for the masks.
template <typename F>
inline void ForEachMember(const JexBindingRecord* d, uint64_t mask, F f) {
  // The masks have 64 bits, so a larger record offers every member to f. Callbacks must for this
  // reason repeat the tests the mask stands for, such as a null construct function or a missing
  // default, and cannot rely on having been preselected.
  if (d->count > 64) {
    for (const JexBindingMember* m = d->members; m != d->members + d->count; ++m) f(m);
    return;
  }
  // Clearing the lowest set bit each round visits members in table order. Mask 10 (binary 1010)
  // calls f for member 1, becomes 8, calls f for member 3 and becomes 0.
  for (; mask != 0; mask &= mask - 1) f(&d->members[__builtin_ctzll(mask)]);
}

// Destructs what the record holds: required members always, optional ones only when their presence
// bit is set, as the memory of an absent one was never built. The record's own memory and its
// presence word are left alone, so this may run only once per record.
void Release(const JexBindingRecord* d, void* r) {
  uint32_t presence = d->presenceOffset < 0 ? 0u : *Presence(d, r);
  ForEachMember(d, d->releaseMask, [&](const JexBindingMember* m) {
    if (m->bit == 0 || (presence & Bit(m)) != 0) Destruct(FormOf(m), At(r, m->offset));
  });
}

// Copy-on-write of the record behind h with the record's copy function.
template <typename F>
bool MakeUniqueWith(JexSharedPtr* h, JexSizeT size, F copy) {
  // An empty handle has no record to copy and counts as a failure, so setters built on this cannot
  // create a record by themselves.
  if (h == nullptr || h->object == nullptr) return false;
  // A count of 1 means this handle is the only holder and the record may be changed where it is.
  // The acquire load keeps the changes that follow from moving ahead of the check.
  if (h->refCount != nullptr && __atomic_load_n(&h->refCount->useCount, __ATOMIC_ACQUIRE) == 1)
    return true;
  JexAllocator* a = h->allocator;
  void* r = JexAllocatorAllocate(a, size);
  if (r == nullptr) return false;
  // A copy function that fails has already released its members, so only the memory is left to
  // give back. The handle still refers to the old record.
  if (!copy(r, h->object)) {
    JexAllocatorDeallocate(a, r, size);
    return false;
  }
  JexSharedPtr fresh;
  // The record is complete at this point, so when no count block can be made the deleter has to
  // release both its members and its memory; freeing the memory alone would leak what the members
  // hold.
  if (JexSharedPtrConstruct(&fresh, r, a, h->deleter) == nullptr) {
    h->deleter(r, a);
    return false;
  }
  // The new handle is in place before the old one is dropped. Copying the struct changes no count;
  // the destruct then takes away the one reference this handle had, and other holders keep the old
  // record as it was.
  JexSharedPtr old = *h;
  *h = fresh;
  JexSharedPtrDestruct(&old);
  return true;
}

// Allocates a record, fills it with fill (which undoes itself on failure)
// and wraps it in a new handle.
template <typename F>
JexSharedPtr* NewRecord(JexSharedPtr* h, JexAllocator* a, JexSizeT size,
                        JexSharedPtrDeleter deleter, F fill) {
  if (h == nullptr) return nullptr;
  // A construction that fails leaves an empty handle, so that a caller's
  // clean-up path may destruct it like any other.
  JexSharedPtrConstructDefault(h);
  // Checked after the handle is emptied, so this failure also leaves something that can be
  // destructed.
  if (a == nullptr) return nullptr;
  // The record and its count block in one allocation: a parsed document
  // makes and drops thousands of them.
  void* r = JexSharedPtrAllocateInline(a, size);
  if (r == nullptr) return nullptr;
  // As fill has undone its own work, only the block is freed, and h stays the empty handle set
  // above.
  if (!fill(r)) {
    JexSharedPtrFreeInline(r);
    return nullptr;
  }
  return JexSharedPtrConstructInline(h, r, deleter);
}

// The namespace of the children: none when the context is already the
// schema's, else the schema's, which then becomes the children's context.
// A record without a namespace of its own (null) writes its children in
// the one in force.
void ChildNamespace(const char* context, const char* schemaNs, const char** ns,
                    const char** childContext) {
  // With schema "urn:a" and context "urn:a" the children get the namespace "" and keep the
  // context. With context "urn:b" or null they get "urn:a" for both, so that the declaration is
  // written once and records nested deeper find it already in force.
  if (schemaNs == nullptr || (context != nullptr && strcmp(context, schemaNs) == 0)) {
    *ns = "";
    *childContext = context;
  } else {
    *ns = schemaNs;
    *childContext = schemaNs;
  }
}

// A double as XML Schema writes it: "%f" for a finite value (the output
// grows as far as the digits need), the schema's names for the others.
bool AppendDouble(JexString* output, double v) {
  // NaN is the only value that differs from itself. It has to be caught first, because both
  // comparisons below are false for it and it would reach the "%f" format.
  if (v != v) return JexStringAppendCStr(output, "NaN") != nullptr;
  // The bound is the largest finite double, so only infinity lies above it, and only negative
  // infinity below its negative.
  if (v > 1.7976931348623157e308) return JexStringAppendCStr(output, "INF") != nullptr;
  if (v < -1.7976931348623157e308) return JexStringAppendCStr(output, "-INF") != nullptr;
  // "%f" writes six digits after the point and no exponent: 2.5 becomes 2.500000.
  return JexStringAppendFormatted(output, "%f", v) != nullptr;
}

inline const char* NameOf(const JexBindingMember* m, int shortNames) {
  // A member without a short name has an empty text there, not null, and keeps its long name even
  // when short names are asked for.
  return shortNames != 0 && m->shortName[0] != 0 ? m->shortName : m->name;
}

// A CStr setter: the text built in the handle's allocator, then stored.
template <typename F>
JexString* SetFromCStr(JexAllocator* a, const char* value, F set) {
  // The setters pass the allocator read from the handle, which is null for an empty handle.
  // Setting a text on an empty handle thus ends here with null.
  if (value == nullptr || a == nullptr) return nullptr;
  JexString text;
  if (JexStringConstructCStr(&text, value, a) == nullptr) return nullptr;
  // The setter stores a copy and answers with the address of the member inside the record, so the
  // result outlives the temporary text destructed next.
  JexString* result = (JexString*)set(&text);
  JexStringDestruct(&text);
  return result;
}

// The element record of a sequence type, and of a choice type.
struct ElementRecord {
  // Every path that builds this record must construct both handles, if only as empty ones, because
  // the deleter destructs the two without a test.
  JexSharedPtr content;
  JexSharedPtr attributes;
  // Kept in the record because parts built later, when a lazy start is completed or a setter finds
  // a part missing, must come from the same allocator.
  JexAllocator* allocator;
};
struct ChoiceRecord {
  // Each handle refers to one item record of the choice, in document order; the item itself knows
  // which alternative it is.
  JexVector<JexSharedPtr> items;
  JexSharedPtr attributes;
  JexAllocator* allocator;
};

// Members of a two-level value start as new values of their own type,
// unless they already hold one.
bool ConstructOwnTypeMembers(const JexBindingRecord* d, void* r, JexAllocator* allocator) {
  bool ok = true;
  ForEachMember(d, d->constructMask, [&](const JexBindingMember* m) {
    JexSharedPtr* p = (JexSharedPtr*)At(r, m->offset);
    // The loop cannot be left early, so a failure turns the remaining calls into no-ops. Skipped
    // too are optional members, members without a constructor, and handles that already hold a
    // value, which makes a second run on the same record harmless.
    if (!ok || m->bit != 0 || m->construct == nullptr || p->object != nullptr) return;
    // Built in a local handle and moved in only on success, so a failed member is still the empty
    // handle it was. Members made before it stay in the record for its owner to release.
    JexSharedPtr made;
    ok = m->construct(&made, allocator) != nullptr;
    if (ok) *p = made;
  });
  return ok;
}

// The lazy start the parser asked for: taken by the first record made
// without constructor values, which reports itself here.
struct LazyStart {
  // Raised by JexBindingConstructLazy and lowered by the first JexBindingRecordNew that takes it,
  // so at most one record per request starts unfinished.
  bool requested;
  // Description and address of the record that took the request, both null while none has. The
  // address is only compared or completed while the handle being filled keeps the record alive.
  const JexBindingRecord* d;
  void* record;
};
// One per thread, so that parses on different threads cannot take each other's requests.
thread_local LazyStart t_lazy = {false, nullptr, nullptr};

}  // namespace

// ---------------------------------------------------------------------------
// Records.

JexSharedPtr* JexBindingRecordNew(const JexBindingRecord* d, JexSharedPtr* h,
                                  JexAllocator* allocator, const void* const* values, uint32_t form,
                                  bool parseDefaults) {
  // Constructor values mean an application is making the record and expects it whole, so only a
  // call without values may take the lazy start.
  bool lazy = t_lazy.requested && values == nullptr;
  // Withdrawn before anything is built: further records made by the same fill function are
  // complete, even if this one fails.
  if (lazy) t_lazy.requested = false;
  JexSharedPtr* made = NewRecord(h, allocator, d->size, d->deleter, [&](void* r) {
    *AllocatorOf(d, r) = allocator;
    uint32_t* presence = Presence(d, r);
    // Optional members stay raw memory until set, and a zero bit is the only sign of that. The
    // word must be cleared before any step that can lead to Release.
    if (presence != nullptr) *presence = 0;
    // All required members are constructed before the first step that can fail, which is what lets
    // Release run on the half-filled record further down.
    ForEachMember(d, d->constructMask, [&](const JexBindingMember* m) {
      if (m->bit != 0) return;
      Form f = FormOf(m);
      Default(f, At(r, m->offset), allocator);
      // Default has already stored zero, so only other defaults need writing.
      if (m->value != 0) StoreNumber(f, At(r, m->offset), m->value);
    });
    // During such a construction an optional member with a schema default is stored and marked
    // present, so readers see the default as if the document had given it. A required member got
    // its value in the loop above.
    if (parseDefaults) {
      ForEachMember(d, d->parseDefaultMask, [&](const JexBindingMember* m) {
        if (m->bit == 0 || m->hasDefault == 0) return;
        StoreNumber(FormOf(m), At(r, m->offset), m->value);
        *presence |= Bit(m);
      });
    }
    bool ok = true;
    // values runs parallel to ctor, not to the member table: with ctor {2, 0}, values[0] goes to
    // member 2 and values[1] to member 0. The values are assigned and no presence bit is set, so
    // ctor may name only members that are always present.
    for (uint32_t i = 0; ok && values != nullptr && i < d->ctorCount; ++i) {
      const JexBindingMember* m = &d->members[d->ctor[i]];
      void* p = At(r, m->offset);
      // Null means the caller gave no value; the default stays.
      if (values[i] == nullptr) continue;
      // Only texts come in two shapes, C string or JexString, and form tells which for the whole
      // call. Any other value must point to the member's stored type.
      if (FormOf(m) == kString) {
        ok = form == JEX_BINDING_CSTR
                 ? JexStringAssignCStr((JexString*)p, (const char*)values[i]) != nullptr
                 : JexStringAssign((JexString*)p, (const JexString*)values[i]) != nullptr;
      } else {
        ok = Assign(FormOf(m), p, values[i]);
      }
    }
    // Runs after the caller's values, so a nested value that was passed in is kept and no default
    // is built just to be replaced. A lazy record skips it; JexBindingRecordComplete does it
    // later.
    if (!lazy) ok = ok && ConstructOwnTypeMembers(d, r, allocator);
    if (!ok) Release(d, r);
    return ok;
  });
  // Reported only when the handle was really made, so that JexBindingConstructLazy never sees the
  // address of a freed record.
  if (lazy && made != nullptr) {
    t_lazy.d = d;
    t_lazy.record = made->object;
  }
  return made;
}

// Finishes a record that was started lazily, adding only nested values the parse did not deliver.
// A null description or an empty handle means there is nothing to finish and counts as success.
bool JexBindingRecordComplete(const JexBindingRecord* d, JexSharedPtr* h) {
  if (d == nullptr || h == nullptr || h->object == nullptr) return true;
  return ConstructOwnTypeMembers(d, h->object, *AllocatorOf(d, h->object));
}

// Runs a fill function so that the first record it makes skips its nested values. When pending
// comes back set, the caller owes the handle a JexBindingRecordComplete with that description;
// when it comes back null after success, the value is already whole.
bool JexBindingConstructLazy(JexSharedPtr* (*fill)(JexSharedPtr*, JexAllocator*), JexSharedPtr* h,
                             JexAllocator* allocator, const JexBindingRecord** pending) {
  *pending = nullptr;
  LazyStart saved = t_lazy;  // a lazy start may be under way further out
  t_lazy = LazyStart{true, nullptr, nullptr};
  bool ok = fill(h, allocator) != nullptr;
  // The outcome is read and the outer state put back before any return, so a failing fill cannot
  // leave a request behind for some unrelated record.
  LazyStart taken = t_lazy;
  t_lazy = saved;
  // Success without a taker means that fill made no record through the lazy path, so nothing is
  // pending.
  if (!ok || taken.d == nullptr) return ok;
  if (taken.record == h->object) {
    *pending = taken.d;
    return true;
  }
  // The lazy record is one the handle's record holds inside: completed now,
  // as only the handle's own record is completed later.
  ok = ConstructOwnTypeMembers(taken.d, taken.record, *AllocatorOf(taken.d, taken.record));
  // A value whose inner record could not be finished is dropped whole; the caller gets false and
  // not a partly built handle.
  if (!ok) JexSharedPtrDestruct(h);
  return ok;
}

// Members go first, since Release reads the presence word and the handles from the memory freed on
// the next line.
void JexBindingRecordDelete(const JexBindingRecord* d, void* record, JexAllocator* allocator) {
  Release(d, record);
  JexAllocatorDeallocate(allocator, record, d->size);
}

// For a record whose memory belongs to the caller: members are ended, the block is not freed.
void JexBindingRecordDestructMembers(const JexBindingRecord* d, void* record) {
  if (record != nullptr) Release(d, record);
}

// Fills raw memory r from s. Shallow copies share nested records by count; deep ones clone them
// through the member's clone function. On failure everything built is released again and the
// caller has only the memory to free.
void* JexBindingRecordCopy(const JexBindingRecord* d, void* r, const void* s, bool deep) {
  if (r == nullptr || s == nullptr) return nullptr;
  JexAllocator* a = *(JexAllocator* const*)At(s, d->allocatorOffset);
  *AllocatorOf(d, r) = a;
  uint32_t* presence = Presence(d, r);
  if (presence != nullptr) *presence = 0;
  const JexBindingMember* end = d->members + d->count;
  // Two passes on purpose: once every required member is a valid empty value, a failure anywhere
  // in the second pass can be undone by Release without knowing how far the copy got.
  for (const JexBindingMember* m = d->members; m != end; ++m) {
    if (m->bit == 0) Default(FormOf(m), At(r, m->offset), a);
  }
  for (const JexBindingMember* m = d->members; m != end; ++m) {
    // An absent optional member is raw memory in the source and must not be read; it stays absent
    // in the copy.
    if (!Present(d, m, s)) continue;
    Form f = FormOf(m);
    void* p = At(r, m->offset);
    const void* q = At(s, m->offset);
    bool ok;
    if (deep && (f == kHandle || f == kHandles)) {
      // Clone functions build into raw memory, so the empty value from the first pass is ended
      // first. Optional members were never built and need no such step.
      if (m->bit == 0) Destruct(f, p);
      ok = f == kHandle
               ? m->clone((JexSharedPtr*)p, (const JexSharedPtr*)q) != nullptr
               : JexBindingVectorClone((JexVector<JexSharedPtr>*)p,
                                       (const JexVector<JexSharedPtr>*)q, m->clone) != nullptr;
      if (!ok && m->bit == 0)
        Default(f, p, a);  // released for the clone: kept valid for the unwind
    } else {
      // Required members already hold an empty value and are assigned; optional ones are raw
      // memory and are constructed.
      ok = m->bit == 0 ? Assign(f, p, q) : CopyConstruct(f, p, q);
    }
    if (!ok) {
      // The optional member that failed has no presence bit yet, so Release passes over its raw
      // memory.
      Release(d, r);
      return nullptr;
    }
    // Marked only after the copy succeeded. For a required member Bit is 0 and the word does not
    // change.
    if (presence != nullptr) *presence |= Bit(m);
  }
  return r;
}

bool JexBindingRecordMakeUnique(const JexBindingRecord* d, JexSharedPtr* h) {
  // The copy is shallow: nested records are shared between the old and the new record until one of
  // them is changed in turn. A setter that goes deeper must therefore make each level unique on
  // its way down.
  return MakeUniqueWith(
      h, d->size, [d](void* r, const void* s) { return JexBindingRecordCopy(d, r, s, false); });
}

JexSharedPtr* JexBindingRecordClone(const JexBindingRecord* d, JexSharedPtr* h,
                                    const JexSharedPtr* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  // Cloning an empty handle gives an empty handle and a non-null result, which keeps null free to
  // mean failure.
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  const void* s = other->object;
  JexAllocator* a = *(JexAllocator* const*)At(s, d->allocatorOffset);
  // The deep copy shares no nested record with the source, provided the clone functions in the
  // tables do the same for theirs.
  return NewRecord(h, a, d->size, d->deleter,
                   [&](void* r) { return JexBindingRecordCopy(d, r, s, true) != nullptr; });
}

JexAllocator* JexBindingRecordGetAllocator(const JexBindingRecord* d, const JexSharedPtr* h) {
  return JexBindingHandleGetAllocator(h, d->allocatorOffset);
}

// A record its handle holds alone (every record a parse is filling) is
// already unique: only a shared one goes through the copy-on-write.
static inline bool HeldAlone_(const JexSharedPtr* h) {
  // A handle without a count block is not taken as sole holder and goes on to the copy path.
  return h != nullptr && h->object != nullptr && h->refCount != nullptr &&
         __atomic_load_n(&h->refCount->useCount, __ATOMIC_ACQUIRE) == 1;
}

// Stores a copy of value in the member at index and returns the member's address, or null on
// failure. The index is not checked against the table. If the record was shared, h refers to a new
// copy afterwards, so pointers into the old record no longer show the change.
void* JexBindingSet(const JexBindingRecord* d, JexSharedPtr* h, uint32_t index, const void* value) {
  if (value == nullptr || (!HeldAlone_(h) && !JexBindingRecordMakeUnique(d, h))) return nullptr;
  void* r = h->object;
  const JexBindingMember* m = &d->members[index];
  void* p = At(r, m->offset);
  uint32_t* presence = Presence(d, r);
  // The member already holds a constructed value, because it is required or was set before, so it
  // is assigned. Otherwise its memory is raw and the value has to be constructed.
  if (m->bit == 0 || presence == nullptr || (*presence & Bit(m)) != 0) {
    return Assign(FormOf(m), p, value) ? p : nullptr;
  }
  // A text set for the first time is built with the record's allocator,
  // as a later set keeps it: the value may be another's or own none (a
  // wrapped text).
  const Form f = FormOf(m);
  const JexString* text = (const JexString*)value;
  if (f == kString ? JexStringConstructCStrLen((JexString*)p, text->text, text->length,
                                               *AllocatorOf(d, r)) == nullptr
                   : !CopyConstruct(f, p, value))
    return nullptr;
  *presence |= Bit(m);
  return p;
}

JexString* JexBindingSetCStr(const JexBindingRecord* d, JexSharedPtr* h, uint32_t index,
                             const char* value) {
  // The lookup of the allocator also covers an empty handle: it gives null, and SetFromCStr
  // refuses before any text is built.
  return SetFromCStr(JexBindingRecordGetAllocator(d, h), value,
                     [&](const JexString* text) { return JexBindingSet(d, h, index, text); });
}

// Raw markup (kept unknown elements, any-type content) goes out unchanged
// only when it is a well-formed fragment: a value the application set cannot
// close the element around it or add elements beside it.
static bool WriteRaw_(const JexString* text, const char* name, const char* ns,
                      const char* nsContext, int shortNames, JexString* output) {
  // Succeeds for most calls in one step. Only after a failure is the fragment checked on its own,
  // to tell malformed markup, which is logged, from other causes such as memory running out, which
  // are not.
  if (JexStringConvC2XmlRaw(text, name, "", ns, nsContext, shortNames, output)) return true;
  if (!JexXmlIsWellFormedFragment(text->text, text->length, output->allocator))
    JEX_LOG_ERROR(JexXmlParserGetLogCategory(),
                  "Raw XML of <%s> is not a well-formed fragment; the document is not written",
                  name[0] != 0 ? name : "unparsed");
  return false;
}

// Writes the members in table order, so the order of the table is the order of the elements in the
// document. On false the output may already hold part of the record and has to be discarded by the
// caller.
bool JexBindingContentWrite(const JexBindingRecord* d, const JexSharedPtr* h, const char* nsContext,
                            int shortNames, JexString* output) {
  // A missing record has no children to write, which is a success; JexBindingElementWrite by
  // contrast refuses a missing element.
  if (h == nullptr || h->object == nullptr) return true;
  const void* r = h->object;
  const char* childNs;
  const char* childContext;
  ChildNamespace(nsContext, d->ns, &childNs, &childContext);
  for (const JexBindingMember* m = d->members; m != d->members + d->count; ++m) {
    // Required members are always written, even at their default; optional ones only once they
    // were set.
    if (!Present(d, m, r)) continue;
    const void* p = At(r, m->offset);
    const char* name = NameOf(m, shortNames);
    bool ok = true;
    switch (m->kind) {
      // The address of a text is passed as a handle pointer only to fit the common writer
      // signature. A writer in the table for a text member must read it as a JexString.
      case JEX_BINDING_STRING:
        // A text element in a namespace of its own has a writer declaring it.
        ok = m->write != nullptr
                 ? m->write((const JexSharedPtr*)p, name, "", childNs, childContext, shortNames, output)
                 : JexStringConvC2Xml((const JexString*)p, name, "", childNs, childContext,
                                      shortNames, output);
        break;
      case JEX_BINDING_XML:
        ok = WriteRaw_((const JexString*)p, name, childNs, childContext, shortNames, output);
        break;
      case JEX_BINDING_UINT:
        ok = JexUintConvC2Xml((const uint32_t*)p, name, "", childNs, childContext, shortNames,
                              output);
        break;
      case JEX_BINDING_BOOL:
        ok = JexBoolConvC2Xml((const bool*)p, name, "", childNs, childContext, shortNames, output);
        break;
      case JEX_BINDING_UINT64:
        ok = JexUint64ConvC2Xml((const uint64_t*)p, name, "", childNs, childContext, shortNames,
                                output);
        break;
      case JEX_BINDING_INT:
        ok =
            JexIntConvC2Xml((const int32_t*)p, name, "", childNs, childContext, shortNames, output);
        break;
      case JEX_BINDING_INT64:
        ok = JexInt64ConvC2Xml((const int64_t*)p, name, "", childNs, childContext, shortNames,
                               output);
        break;
      case JEX_BINDING_UINT16:
        ok = JexUint16ConvC2Xml((const uint16_t*)p, name, "", childNs, childContext, shortNames,
                                output);
        break;
      case JEX_BINDING_DOUBLE:
        // The tags are written here because the text comes from AppendDouble, which knows the
        // schema's names for NaN and the infinities.
        ok = JexXmlAppendStartTag(name, "", childNs, output) &&
             AppendDouble(output, *(const double*)p) && JexXmlAppendEndTag(name, "", output);
        break;
      case JEX_BINDING_ENUM:
        // A value outside the enumeration gives an element without text, and not a failure.
        ok = JexBindingEnumWrite(m->enumeration, *(const uint32_t*)p, name, "", childNs, output);
        break;
      case JEX_BINDING_ELEMENT:
        // A base part (no name of its own) not yet given writes no children.
        if (name[0] == 0 && ((const JexSharedPtr*)p)->object == nullptr) break;
        // An empty handle that does have a name still reaches the writer. With
        // JexBindingElementWrite behind it that means false, so a required element never filled in
        // stops the document.
        ok = m->write((const JexSharedPtr*)p, name, "", childNs, childContext, shortNames, output);
        break;
      case JEX_BINDING_ELEMENTS: {
        const JexVector<JexSharedPtr>* list = (const JexVector<JexSharedPtr>*)p;
        // For lists, hasDefault serves as a marker for the minimum count. Without the marker an
        // empty list writes nothing and succeeds. An optional list that was never set does not get
        // this far.
        if (m->hasDefault == JEX_BINDING_AT_LEAST_ONE && list->begin == list->end) {
          JEX_LOG_ERROR(JexXmlParserGetLogCategory(),
                        "<%s> needs at least one element; the document is not written", name);
          ok = false;
          break;
        }
        ok = JexBindingVectorWrite(m->write, list, name, "", childNs, childContext, shortNames,
                                   output);
        break;
      }
      case JEX_BINDING_GROUP:
        // A group adds no element of its own, so it gets neither name nor namespace. It receives
        // the outer context, not childContext, because no tag written here has declared this
        // record's namespace.
        ok = m->write((const JexSharedPtr*)p, "", "", "", nsContext, shortNames, output);
        break;
      case JEX_BINDING_UINTS:
        ok = JexUintVectorConvC2Xml((const JexVector<uint32_t>*)p, name, "", childNs, childContext,
                                    shortNames, output);
        break;
      case JEX_BINDING_STRINGS:
        ok = JexStringVectorConvC2Xml((const JexVector<JexString>*)p, name, "", childNs,
                                      childContext, shortNames, output);
        break;
      // Kept elements carry their own tags, so they are written without a name around them, one
      // after the other until one fails.
      case JEX_BINDING_UNPARSED_ELEMENTS:
        for (const JexString* e = ((const JexVector<JexString>*)p)->begin;
             ok && e != ((const JexVector<JexString>*)p)->end; ++e)
          ok = WriteRaw_(e, "", "", childContext, shortNames, output);
        break;
      // Unparsed attribute text has no place among the children and is passed over here;
      // JexBindingAttributesWrite takes care of it.
      default:
        break;
    }
    if (!ok) return false;
  }
  return true;
}

// Adds the attributes to a start tag that is still open, each with a leading blank. It must
// therefore run between JexXmlAppendStartTagOpen and the ">" that closes the tag.
bool JexBindingAttributesWrite(const JexBindingRecord* d, const JexSharedPtr* h,
                               JexString* output) {
  if (h == nullptr || h->object == nullptr) return true;
  const void* r = h->object;
  for (const JexBindingMember* m = d->members; m != d->members + d->count; ++m) {
    if (!Present(d, m, r)) continue;
    const void* p = At(r, m->offset);
    // This text holds whole attributes, names included, so it must not be wrapped in a name and
    // quotes like the others.
    if (m->kind == JEX_BINDING_UNPARSED_TEXT) {
      if (!JexXmlAppendUnparsedAttribute((const JexString*)p, output)) return false;
      continue;
    }
    // Every append is checked: a failed one ends the writer with false, never
    // a shortened attribute reported as written.
    bool ok = JexStringAppendCStr(output, " ") != nullptr &&
              JexStringAppendCStr(output, m->name) != nullptr &&
              JexStringAppendCStr(output, "=\"") != nullptr;
    switch (m->kind) {
      case JEX_BINDING_STRING:
        // Escaping keeps a quote or angle bracket in the value from ending the attribute early.
        ok = ok && JexXmlAppendEscapedText((const JexString*)p, output);
        break;
      case JEX_BINDING_UINT:
        ok = ok && JexStringAppendFormatted(output, "%u", (unsigned)*(const uint32_t*)p) != nullptr;
        break;
      case JEX_BINDING_UINT64:
        ok = ok && JexStringAppendFormatted(output, "%llu",
                                            (unsigned long long)*(const uint64_t*)p) != nullptr;
        break;
      case JEX_BINDING_BOOL:
        ok = ok && JexStringAppendCStr(output, *(const bool*)p ? "true" : "false") != nullptr;
        break;
      case JEX_BINDING_INT:
        ok = ok && JexStringAppendFormatted(output, "%d", (int)*(const int32_t*)p) != nullptr;
        break;
      case JEX_BINDING_INT64:
        ok = ok && JexStringAppendFormatted(output, "%lld", (long long)*(const int64_t*)p) != nullptr;
        break;
      case JEX_BINDING_UINT16:
        ok = ok && JexStringAppendFormatted(output, "%u", (unsigned)*(const uint16_t*)p) != nullptr;
        break;
      case JEX_BINDING_DOUBLE:
        ok = ok && AppendDouble(output, *(const double*)p);
        break;
      case JEX_BINDING_ENUM:
        // An unknown value writes no text; only a failed append fails.
        if (ok && *(const uint32_t*)p < m->enumeration->count) {
          ok = JexBindingEnumAppendString(m->enumeration, *(const uint32_t*)p, output) != nullptr;
        }
        break;
      default:
        break;
    }
    // The closing quote is added only if name and value went out whole.
    if (!ok || JexStringAppendCStr(output, "\"") == nullptr) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Two-level values.

void* JexBindingWrapperSet(const JexBindingRecord* type, const JexBindingRecord* content,
                           JexSharedPtr* h, uint32_t index, const void* value) {
  // Both levels may be shared. The type record is made unique first, so that the content handle
  // found next lies in the copy this handle alone holds; JexBindingSet then does the same for the
  // content record.
  if (value == nullptr || !JexBindingRecordMakeUnique(type, h)) return nullptr;
  // The first member of the type's table has to be the handle of the content record.
  JexSharedPtr* c = (JexSharedPtr*)At(h->object, type->members[0].offset);
  return JexBindingSet(content, c, index, value);
}

JexString* JexBindingWrapperSetCStr(const JexBindingRecord* type, const JexBindingRecord* content,
                                    JexSharedPtr* h, uint32_t index, const char* value) {
  return SetFromCStr(JexBindingRecordGetAllocator(type, h), value, [&](const JexString* text) {
    return JexBindingWrapperSet(type, content, h, index, text);
  });
}

const void* JexBindingWrapperGet(const JexBindingRecord* type, const JexBindingRecord* content,
                                const JexSharedPtr* h, uint32_t index) {
  // Null stands for every way a value can be missing: no type record, no content record, an index
  // past the table, or an optional member not set. Otherwise the result points into the record and
  // lasts only as long as that record does.
  if (h == nullptr || h->object == nullptr) return nullptr;
  const JexSharedPtr* c = (const JexSharedPtr*)At(h->object, type->members[0].offset);
  if (c->object == nullptr || index >= content->count) return nullptr;
  const JexBindingMember* m = &content->members[index];
  if (!Present(content, m, c->object)) return nullptr;
  return At(c->object, m->offset);
}

bool JexBindingWrapperWrite(JexBindingWriteFunc content, const JexSharedPtr* h, const char* name,
                            const char* prefix, const char* ns, const char* nsContext, int option,
                            JexString* output) {
  // Without a name only the content is written, as when the value sits directly inside an element
  // that its caller has opened.
  bool tags = name != nullptr && name[0] != 0;
  if (tags && (!JexXmlAppendStartTagOpen(name, prefix, ns, output) ||
               JexStringAppendCStr(output, ">") == nullptr))
    return false;
  // The content handle leads the type record.
  const JexSharedPtr* c = (const JexSharedPtr*)h->object;
  // The empty name tells the content writer to add no tags of its own, since they are written
  // here. h must hold a record, as its object is read without a test.
  if (!content(c, "", "", ns, nsContext, option, output)) return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

bool JexBindingExtensionWrite(JexBindingWriteFunc base, JexBindingWriteFunc content,
                              const JexSharedPtr* h, uint32_t baseOffset, uint32_t contentOffset,
                              const char* name, const char* prefix, const char* ns,
                              const char* nsContext, int option, JexString* output) {
  bool tags = name != nullptr && name[0] != 0;
  if (tags && (!JexXmlAppendStartTagOpen(name, prefix, ns, output) ||
               JexStringAppendCStr(output, ">") == nullptr))
    return false;
  // The base's members come first, directly inside the element.
  const JexSharedPtr* b = (const JexSharedPtr*)At(h->object, baseOffset);
  const JexSharedPtr* c = (const JexSharedPtr*)At(h->object, contentOffset);
  // A base that was never given is left out, while the content writer is called in any case and
  // decides itself about an empty handle.
  if (b->object != nullptr && !base(b, "", "", ns, nsContext, option, output)) return false;
  if (!content(c, "", "", ns, nsContext, option, output)) return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// ---------------------------------------------------------------------------
// Handles.

JexSharedPtr* JexBindingHandleAssign(JexSharedPtr* h, const JexSharedPtr* other) {
  // The same count block means both handles already hold a reference to it, so copying the words
  // needs no change of count. This also covers assigning a handle to itself and two empty handles,
  // whose blocks are both null.
  if (h->refCount == other->refCount) {
    *h = *other;
    return h;
  }
  return JexSharedPtrAssign(h, other);
}

JexAllocator* JexBindingHandleGetAllocator(const JexSharedPtr* h, uint32_t allocatorOffset) {
  return h != nullptr && h->object != nullptr
             ? *(JexAllocator* const*)At(h->object, allocatorOffset)
             : nullptr;
}

bool JexBindingMakeUnique(JexSharedPtr* h, JexSizeT size,
                          void* (*copy)(void* record, const void* other)) {
  // Adapts a copy function that reports failure by null to the true or false the copy-on-write
  // expects. As there, a failing copy must have undone itself.
  return MakeUniqueWith(h, size, [copy](void* r, const void* s) { return copy(r, s) != nullptr; });
}

// Builds x in raw memory with the allocator of y. After null, x holds nothing that may be
// destructed, which is why JexBindingRecordCopy gives a required member a fresh empty value in
// that case.
JexVector<JexSharedPtr>* JexBindingVectorClone(JexVector<JexSharedPtr>* x,
                                               const JexVector<JexSharedPtr>* y,
                                               JexBindingCloneFunc clone) {
  if (x == nullptr || y == nullptr) return nullptr;
  JexVectorSharedVoidPtrConstructDefault(x, y->allocator);
  // Room for all elements is taken at once, so the pushes below need not move the list as it
  // grows.
  if (!JexVectorSharedVoidPtrReserve(x, JexVectorGetSize(y))) return nullptr;
  for (const JexSharedPtr* e = y->begin; e != y->end; ++e) {
    JexSharedPtr c;
    JexSharedPtrConstructDefault(&c);
    // The vector takes a reference of its own when the handle is pushed. The clone starts with a
    // count of 1, goes to 2 in the list and is back at 1 when the local handle is destructed.
    bool ok = clone(&c, e) != nullptr && JexVectorSharedVoidPtrPushBack(x, &c);
    JexSharedPtrDestruct(&c);
    if (!ok) {
      JexVectorSharedVoidPtrDestruct(x);
      return nullptr;
    }
  }
  return x;
}

bool JexBindingVectorWrite(JexBindingWriteFunc write, const JexVector<JexSharedPtr>* x,
                           const char* name, const char* prefix, const char* ns,
                           const char* nsContext, int shortNames, JexString* output) {
  // Each element gets the same name and its own tags; the first failure ends the list, and an
  // empty list writes nothing.
  for (const JexSharedPtr* e = x->begin; e != x->end; ++e) {
    if (!write(e, name, prefix, ns, nsContext, shortNames, output)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Element records of sequence types.

JexSharedPtr* JexBindingElementNew(const JexBindingElement* d, JexSharedPtr* h,
                                   JexAllocator* allocator, const void* const* contentValues,
                                   const void* const* attributeValues, uint32_t form) {
  return NewRecord(h, allocator, sizeof(ElementRecord), d->deleter, [&](void* record) {
    ElementRecord* e = (ElementRecord*)record;
    e->allocator = allocator;
    // NewRecord leaves an empty handle on failure, so at this point there is nothing to undo.
    if (JexBindingRecordNew(d->content, &e->content, allocator, contentValues, form, false) ==
        nullptr)
      return false;
    if (JexBindingRecordNew(d->attributes, &e->attributes, allocator, attributeValues, form,
                            false) == nullptr) {
      // The content record was complete and would leak, because a failed fill only gets its block
      // freed and the deleter never runs.
      JexSharedPtrDestruct(&e->content);
      return false;
    }
    return true;
  });
}

JexSharedPtr* JexBindingElementNewParsed(const JexBindingElement* d, JexSharedPtr* h,
                                         JexAllocator* allocator) {
  return NewRecord(h, allocator, sizeof(ElementRecord), d->deleter, [&](void* record) {
    ElementRecord* e = (ElementRecord*)record;
    e->allocator = allocator;
    // The attribute record is left out at first: the parser hands one over through
    // JexBindingElementTypeTake, or ElementRecordOf builds it on the first set. Emptying the
    // handle before the content is built keeps the record valid either way.
    JexSharedPtrConstructDefault(&e->attributes);
    return JexBindingRecordNew(d->content, &e->content, allocator, nullptr, JEX_BINDING_CSTR,
                               false) != nullptr;
  });
}

bool JexBindingElementStartLazy(const JexBindingElement* d, JexSharedPtr* h,
                                JexAllocator* allocator, const JexBindingRecord** pending) {
  *pending = d->content;
  // Allocates the element alone, with both handles empty, and reports the content record as
  // pending. After the parse the caller has to pass that description to JexBindingElementComplete,
  // which fills in the content if none was delivered.
  auto start = [&](void* record) {
    ElementRecord* e = (ElementRecord*)record;
    e->allocator = allocator;
    JexSharedPtrConstructDefault(&e->attributes);
    JexSharedPtrConstructDefault(&e->content);
    return true;
  };
  return NewRecord(h, allocator, sizeof(ElementRecord), d->deleter, start) != nullptr;
}

bool JexBindingElementComplete(const JexBindingRecord* content, JexSharedPtr* h) {
  if (content == nullptr || h == nullptr || h->object == nullptr) return true;
  ElementRecord* e = (ElementRecord*)h->object;
  // Content handed over by the parser is kept; only a missing one is replaced by a default record.
  // The attribute handle may still be empty after this.
  if (e->content.object != nullptr) return true;
  return JexBindingRecordNew(content, &e->content, e->allocator, nullptr, JEX_BINDING_CSTR,
                             false) != nullptr;
}

// Either handle may be empty by now, for example after a lazy start that was abandoned. The nested
// records go only if this element held the last reference to them.
void JexBindingElementDelete(void* record, JexAllocator* allocator) {
  ElementRecord* e = (ElementRecord*)record;
  JexSharedPtrDestruct(&e->content);
  JexSharedPtrDestruct(&e->attributes);
  JexAllocatorDeallocate(allocator, record, sizeof(ElementRecord));
}

bool JexBindingElementMakeUnique(JexSharedPtr* h) {
  // The copy shares content and attributes with the old element, so a count goes up for each and
  // no nested record is duplicated. A setter has to make the nested record unique as well before
  // changing it.
  return MakeUniqueWith(h, sizeof(ElementRecord), [](void* r, const void* s) {
    ElementRecord* e = (ElementRecord*)r;
    const ElementRecord* o = (const ElementRecord*)s;
    JexSharedPtrConstructCopy(&e->content, &o->content);
    JexSharedPtrConstructCopy(&e->attributes, &o->attributes);
    e->allocator = o->allocator;
    return true;
  });
}

void* JexBindingElementRecordCopy(void* record, const void* other) {
  ElementRecord* e = (ElementRecord*)record;
  const ElementRecord* o = (const ElementRecord*)other;
  JexSharedPtrConstructCopy(&e->content, &o->content);
  JexSharedPtrConstructCopy(&e->attributes, &o->attributes);
  e->allocator = o->allocator;
  return e;
}

// Clones both nested records, so later changes to either element do not show in the other. An
// empty source gives an empty handle.
JexSharedPtr* JexBindingElementClone(const JexBindingElement* d, JexSharedPtr* h,
                                     const JexSharedPtr* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  const ElementRecord* s = (const ElementRecord*)other->object;
  JexAllocator* allocator = s->allocator;
  return NewRecord(h, allocator, sizeof(ElementRecord), d->deleter, [&](void* record) {
    ElementRecord* e = (ElementRecord*)record;
    e->allocator = allocator;
    if (JexBindingRecordClone(d->content, &e->content, &s->content) == nullptr) return false;
    if (JexBindingRecordClone(d->attributes, &e->attributes, &s->attributes) == nullptr) {
      // The content clone is already made, and nothing but this line would release it when the
      // attributes fail.
      JexSharedPtrDestruct(&e->content);
      return false;
    }
    return true;
  });
}

JexSharedPtr* JexBindingElementSetRecord(JexSharedPtr* h, uint32_t which,
                                         const JexSharedPtr* value) {
  if (value == nullptr || !JexBindingElementMakeUnique(h)) return nullptr;
  // Read after the copy-on-write, which may have given the handle another record; a pointer taken
  // earlier could refer to the one still shared.
  ElementRecord* e = (ElementRecord*)h->object;
  return JexBindingHandleAssign(which == 0 ? &e->content : &e->attributes, value);
}

namespace {
// The element's content (which 0) or attribute record after copy-on-write of
// the element, built when the element has none; null on failure.
JexSharedPtr* ElementRecordOf(const JexBindingElement* d, JexSharedPtr* h, uint32_t which,
                              const JexBindingRecord** record) {
  if (!JexBindingElementMakeUnique(h)) return nullptr;
  ElementRecord* e = (ElementRecord*)h->object;
  JexSharedPtr* r = which == 0 ? &e->content : &e->attributes;
  *record = which == 0 ? d->content : d->attributes;
  // Elements started by the parser may lack either record, so the first set builds it with default
  // values.
  if (r->object == nullptr) {
    // Built aside, so that a failure leaves the element with the empty handle it had and not with
    // a half-made record.
    JexSharedPtr fresh;
    if (JexBindingRecordNew(*record, &fresh, e->allocator, nullptr, JEX_BINDING_CSTR, false) ==
        nullptr)
      return nullptr;
    JexSharedPtrDestruct(r);
    *r = fresh;
  }
  return r;
}
}  // namespace

void* JexBindingElementSet(const JexBindingElement* d, JexSharedPtr* h, uint32_t which,
                           uint32_t index, const void* value) {
  const JexBindingRecord* record;
  // Makes the element unique and finds or builds the nested record; JexBindingSet then makes that
  // nested record unique too. Skipping either level would change a value other handles can see.
  JexSharedPtr* r = ElementRecordOf(d, h, which, &record);
  return r == nullptr ? nullptr : JexBindingSet(record, r, index, value);
}

JexString* JexBindingElementSetCStr(const JexBindingElement* d, JexSharedPtr* h, uint32_t which,
                                    uint32_t index, const char* value) {
  const JexBindingRecord* record;
  JexSharedPtr* r = ElementRecordOf(d, h, which, &record);
  return r == nullptr ? nullptr : JexBindingSetCStr(record, r, index, value);
}

bool JexBindingElementWrite(const JexBindingElement* d, const JexSharedPtr* h, const char* name,
                            const char* prefix, const char* ns, const char* nsContext,
                            int shortNames, JexString* output) {
  // An element that must be written but does not exist is an error, and false stops the whole
  // document.
  if (h == nullptr || h->object == nullptr) return false;
  const ElementRecord* e = (const ElementRecord*)h->object;
  // Attributes live in the start tag, so without a name they are left out along with the tags and
  // only the children are written.
  bool tags = name != nullptr && name[0] != 0;
  if (tags && !(JexXmlAppendStartTagOpen(name, prefix, ns, output) &&
                JexBindingAttributesWrite(d->attributes, &e->attributes, output) &&
                JexStringAppendCStr(output, ">") != nullptr)) {
    return false;
  }
  // A namespace the start tag declares is the one in force for the content.
  const char* inside = tags && ns != nullptr && ns[0] != 0 ? ns : nsContext;
  if (!JexBindingContentWrite(d->content, &e->content, inside, shortNames, output)) return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// ---------------------------------------------------------------------------
// Choice types and their items.

namespace {

// The kind is the first word of every item record, so it can be read through any item handle
// without its description.
inline uint32_t* KindOf(void* r) { return (uint32_t*)r; }
// An alternative's kind is its position from 1, unless the table numbers
// its alternatives itself: then every row carries its kind in value
// (distinct, gaps allowed), so that kinds follow a published numbering.
inline bool Numbered(const JexBindingChoice* d) {
  // The first row decides for the whole table: 0 there means kinds by position, anything else
  // means each row must carry its own kind.
  return d->count > 0 && d->alternatives[0].value != 0;
}
inline uint32_t KindAt(const JexBindingChoice* d, uint32_t i) {
  // In a table numbered 10, 20 the row at index 1 has kind 20; in a table without numbers it has
  // kind 2.
  return Numbered(d) ? (uint32_t)d->alternatives[i].value : i + 1;
}
inline const JexBindingMember* Alternative(const JexBindingChoice* d, uint32_t kind) {
  // Kind 0 is reserved for an item that holds nothing, in both ways of numbering.
  if (kind == 0) return nullptr;
  // Positions start at 1, so kind 1 is row 0, and a kind above the count has no alternative.
  if (!Numbered(d)) return kind <= d->count ? &d->alternatives[kind - 1] : nullptr;
  for (uint32_t i = 0; i < d->count; ++i) {
    if (d->alternatives[i].value == kind) return &d->alternatives[i];
  }
  return nullptr;
}

void ReleaseItem(const JexBindingChoice* d, void* r) {
  // Only the alternative named by the kind is alive in the record. Setting the kind to 0
  // afterwards makes a second release do nothing.
  const JexBindingMember* m = Alternative(d, *KindOf(r));
  if (m != nullptr) Destruct(FormOf(m), At(r, m->offset));
  *KindOf(r) = 0;
}

// Copies into raw memory. The kind stays 0 until the value stands, so an item whose copy failed
// counts as empty and no unbuilt value is ever destructed.
bool CopyItem(const JexBindingChoice* d, void* r, const void* s, bool deep) {
  *(JexAllocator**)At(r, d->itemAllocatorOffset) =
      *(JexAllocator* const*)At(s, d->itemAllocatorOffset);
  *KindOf(r) = 0;
  uint32_t kind = *(const uint32_t*)s;
  const JexBindingMember* m = Alternative(d, kind);
  // An item of kind 0, or of a kind the table does not know, is copied as an empty item and counts
  // as success.
  if (m == nullptr) return true;
  void* p = At(r, m->offset);
  const void* q = At(s, m->offset);
  // Texts are copied in either mode. Handles and lists of handles are shared in a shallow copy and
  // cloned one by one in a deep one.
  bool ok = !deep || (FormOf(m) != kHandle && FormOf(m) != kHandles)
                ? CopyConstruct(FormOf(m), p, q)
            : FormOf(m) == kHandle
                ? m->clone((JexSharedPtr*)p, (const JexSharedPtr*)q) != nullptr
                : JexBindingVectorClone((JexVector<JexSharedPtr>*)p,
                                        (const JexVector<JexSharedPtr>*)q, m->clone) != nullptr;
  if (!ok) return false;
  *KindOf(r) = kind;
  return true;
}

}  // namespace

JexSharedPtr* JexBindingItemNew(const JexBindingChoice* d, JexSharedPtr* h, JexAllocator* allocator,
                                uint32_t kind, const void* value, uint32_t form) {
  const JexBindingMember* m = Alternative(d, kind);
  // Kind 0 asks for an empty item and needs no value; any other kind must be in the table and come
  // with one.
  if (kind != 0 && (m == nullptr || value == nullptr)) return nullptr;
  return NewRecord(h, allocator, d->itemSize, d->itemDeleter, [&](void* r) {
    *(JexAllocator**)At(r, d->itemAllocatorOffset) = allocator;
    *KindOf(r) = 0;
    if (m == nullptr) return true;
    void* p = At(r, m->offset);
    bool ok;
    // Handles are shared with the caller's and take no notice of form. Whatever is left is built
    // as a text, so a choice table may list only texts, handles and lists of handles.
    if (FormOf(m) == kHandle || FormOf(m) == kHandles) {
      ok = CopyConstruct(FormOf(m), p, value);
    } else if (form == JEX_BINDING_CSTR) {
      ok = JexStringConstructCStr((JexString*)p, (const char*)value, allocator) != nullptr;
    } else {
      const JexString* text = (const JexString*)value;
      ok = JexStringConstructCStrLen((JexString*)p, text->text, text->length, allocator) != nullptr;
    }
    // The kind is what makes the value count as alive, so it is written only once the value is
    // built.
    if (ok) *KindOf(r) = kind;
    return ok;
  });
}

void* JexBindingItemRecordCopy(const JexBindingChoice* d, void* record, const void* other) {
  if (record == nullptr || other == nullptr) return nullptr;
  return CopyItem(d, record, other, false) ? record : nullptr;
}

void JexBindingItemRelease(const JexBindingChoice* d, void* record) {
  if (record != nullptr) ReleaseItem(d, record);
}

void JexBindingItemDelete(const JexBindingChoice* d, void* record, JexAllocator* allocator) {
  ReleaseItem(d, record);
  JexAllocatorDeallocate(allocator, record, d->itemSize);
}

bool JexBindingItemMakeUnique(const JexBindingChoice* d, JexSharedPtr* h) {
  // The value of the copied item is shared when it is a handle, so changing the record behind it
  // needs its own copy-on-write.
  return MakeUniqueWith(h, d->itemSize,
                        [d](void* r, const void* s) { return CopyItem(d, r, s, false); });
}

JexSharedPtr* JexBindingItemClone(const JexBindingChoice* d, JexSharedPtr* h,
                                  const JexSharedPtr* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  const void* s = other->object;
  JexAllocator* a = *(JexAllocator* const*)At(s, d->itemAllocatorOffset);
  // Like the shallow copy but with the alternative's clone function, so the new item shares no
  // nested handle with the source.
  return NewRecord(h, a, d->itemSize, d->itemDeleter,
                   [&](void* r) { return CopyItem(d, r, s, true); });
}

void* JexBindingItemSet(const JexBindingChoice* d, JexSharedPtr* h, uint32_t kind,
                        const void* value, uint32_t form) {
  const JexBindingMember* m = Alternative(d, kind);
  if (m == nullptr || value == nullptr) return nullptr;
  if (FormOf(m) == kString && form == JEX_BINDING_CSTR) {
    JexString wrapped;
    // Only a view on the caller's characters, which nothing has to release. Calling back with it
    // leaves one path that builds texts, and that path copies the characters into the item's
    // allocator.
    JexStringWrapCStrLen(&wrapped, (const char*)value, strlen((const char*)value), nullptr);
    return JexBindingItemSet(d, h, kind, &wrapped, JEX_BINDING_JEXSTRING);
  }
  if (!JexBindingItemMakeUnique(d, h)) return nullptr;
  void* r = h->object;
  void* p = At(r, m->offset);
  // The new value is built first: value may be the one the item holds.
  if (FormOf(m) == kHandle) {
    // With a handle the item itself holds alone, the count goes from 1 to 2 here and back to 1 at
    // the release. Releasing first would take it to 0 and delete the record about to be stored.
    JexSharedPtr copy;
    JexSharedPtrConstructCopy(&copy, (const JexSharedPtr*)value);
    // Ends whichever alternative the item held, which may be of another form than the new one, and
    // sets the kind to 0. The place is then raw memory and the copy is moved in without a change
    // of count.
    ReleaseItem(d, r);
    *(JexSharedPtr*)p = copy;
  } else if (FormOf(m) == kHandles) {
    JexVector<JexSharedPtr> copy;
    // Fails before the old value is touched, so the item keeps what it had.
    if (!CopyConstruct(kHandles, &copy, value)) return nullptr;
    ReleaseItem(d, r);
    *(JexVector<JexSharedPtr>*)p = copy;
  } else {
    const JexString* text = (const JexString*)value;
    JexString built;
    JexAllocator* a = *(JexAllocator* const*)At(r, d->itemAllocatorOffset);
    // A text that cannot be built leaves the item as it was.
    if (JexStringConstructCStrLen(&built, text->text, text->length, a) == nullptr) return nullptr;
    ReleaseItem(d, r);
    *(JexString*)p = built;
  }
  *KindOf(r) = kind;
  return p;
}

uint32_t JexBindingItemGetKind(const JexSharedPtr* h) {
  // An empty handle and an item that holds nothing both read as 0.
  return h != nullptr && h->object != nullptr ? *(const uint32_t*)h->object : 0u;
}

const char* JexBindingItemKindToString(const JexBindingChoice* d, uint32_t kind) {
  const JexBindingMember* m = Alternative(d, kind);
  if (m == nullptr) return "Unknown enum";
  // Unparsed content has no element name of its own in the table, so a fixed word stands in for
  // it.
  return m->kind == JEX_BINDING_UNPARSED_TEXT ? "unparsed" : m->name;
}

bool JexBindingItemWrite(const JexBindingChoice* d, const JexSharedPtr* h, const char* nsContext,
                         int shortNames, JexString* output) {
  if (h == nullptr || h->object == nullptr) return true;
  const void* r = h->object;
  const JexBindingMember* m = Alternative(d, *(const uint32_t*)r);
  // An empty item, or one whose kind the table lacks, writes nothing and does not stop the
  // document.
  if (m == nullptr) return true;
  const char* childNs;
  const char* childContext;
  ChildNamespace(nsContext, d->ns, &childNs, &childContext);
  const void* p = At(r, m->offset);
  const char* name = NameOf(m, shortNames);
  if (m->kind == JEX_BINDING_UNPARSED_TEXT) {
    return WriteRaw_((const JexString*)p, "", "", childContext, shortNames, output);
  }
  // Handle forms are tested before the text case because their stored value is no JexString; they
  // rely on the table giving them a writer.
  if (FormOf(m) == kHandle)
    return m->write((const JexSharedPtr*)p, name, "", childNs, childContext, shortNames, output);
  if (FormOf(m) == kHandles) {
    return JexBindingVectorWrite(m->write, (const JexVector<JexSharedPtr>*)p, name, "", childNs,
                                 childContext, shortNames, output);
  }
  if (m->write != nullptr)  // a text alternative in a namespace of its own
    return m->write((const JexSharedPtr*)p, name, "", childNs, childContext, shortNames, output);
  return JexStringConvC2Xml((const JexString*)p, name, "", childNs, childContext, shortNames,
                            output);
}

JexSharedPtr* JexBindingChoiceNew(const JexBindingChoice* d, JexSharedPtr* h,
                                  JexAllocator* allocator, const JexVector<JexSharedPtr>* items) {
  return NewRecord(h, allocator, sizeof(ChoiceRecord), d->deleter, [&](void* record) {
    ChoiceRecord* e = (ChoiceRecord*)record;
    e->allocator = allocator;
    JexVectorSharedVoidPtrConstructDefault(&e->items, allocator);
    // The attributes are built only when the items were copied. Whichever of the two fails, the
    // attribute handle owns nothing, so releasing the items undoes everything.
    if ((items != nullptr && JexVectorSharedVoidPtrAssign(&e->items, items) == nullptr) ||
        JexBindingRecordNew(d->attributes, &e->attributes, allocator, nullptr, JEX_BINDING_CSTR,
                            false) == nullptr) {
      JexVectorSharedVoidPtrDestruct(&e->items);
      return false;
    }
    return true;
  });
}

bool JexBindingChoiceStartLazy(const JexBindingChoice* d, JexSharedPtr* h, JexAllocator* allocator,
                               const JexBindingRecord** pending) {
  *pending = d->attributes;
  // The items list is usable from the start, because the parser swaps its own list into it. Only
  // the attribute record is left pending, for JexBindingChoiceComplete to build if the document
  // brings none.
  auto start = [&](void* record) {
    ChoiceRecord* e = (ChoiceRecord*)record;
    e->allocator = allocator;
    JexVectorSharedVoidPtrConstructDefault(&e->items, allocator);
    JexSharedPtrConstructDefault(&e->attributes);
    return true;
  };
  return NewRecord(h, allocator, sizeof(ChoiceRecord), d->deleter, start) != nullptr;
}

bool JexBindingChoiceComplete(const JexBindingRecord* attributes, JexSharedPtr* h) {
  if (attributes == nullptr || h == nullptr || h->object == nullptr) return true;
  ChoiceRecord* e = (ChoiceRecord*)h->object;
  // Attributes already taken from the parse stay, so completing twice changes nothing.
  if (e->attributes.object != nullptr) return true;
  return JexBindingRecordNew(attributes, &e->attributes, e->allocator, nullptr, JEX_BINDING_CSTR,
                             false) != nullptr;
}

void JexBindingChoiceDelete(void* record, JexAllocator* allocator) {
  ChoiceRecord* e = (ChoiceRecord*)record;
  // Drops one reference for each item; an item that other lists still hold lives on.
  JexVectorSharedVoidPtrDestruct(&e->items);
  JexSharedPtrDestruct(&e->attributes);
  JexAllocatorDeallocate(allocator, record, sizeof(ChoiceRecord));
}

bool JexBindingChoiceMakeUnique(JexSharedPtr* h) {
  return MakeUniqueWith(h, sizeof(ChoiceRecord), [](void* r, const void* s) {
    ChoiceRecord* e = (ChoiceRecord*)r;
    const ChoiceRecord* o = (const ChoiceRecord*)s;
    // A new list with the same items: each handle is copied and its count raised, while the item
    // records stay shared. This is the only step that can fail, so it comes before the others and
    // leaves nothing to undo.
    if (JexVectorSharedVoidPtrConstructCopy(&e->items, &o->items) == nullptr) return false;
    JexSharedPtrConstructCopy(&e->attributes, &o->attributes);
    e->allocator = o->allocator;
    return true;
  });
}

JexSharedPtr* JexBindingChoiceClone(const JexBindingChoice* d, JexSharedPtr* h,
                                    const JexSharedPtr* other) {
  if (h == nullptr || other == nullptr) return nullptr;
  if (other->object == nullptr) return JexSharedPtrConstructDefault(h);
  const ChoiceRecord* s = (const ChoiceRecord*)other->object;
  JexAllocator* allocator = s->allocator;
  return NewRecord(h, allocator, sizeof(ChoiceRecord), d->deleter, [&](void* record) {
    ChoiceRecord* e = (ChoiceRecord*)record;
    e->allocator = allocator;
    // Clones the items one by one through the table's item clone function. A failure has already
    // released those cloned so far.
    if (JexBindingVectorClone(&e->items, &s->items, d->itemClone) == nullptr) return false;
    if (JexBindingRecordClone(d->attributes, &e->attributes, &s->attributes) == nullptr) {
      // The cloned items would leak if the attributes fail, as the deleter does not run for a
      // record never finished.
      JexVectorSharedVoidPtrDestruct(&e->items);
      return false;
    }
    return true;
  });
}

JexVector<JexSharedPtr>* JexBindingChoiceSetItems(JexSharedPtr* h,
                                                  const JexVector<JexSharedPtr>* items) {
  // Copy-on-write first, so that a list shared with other handles keeps its items.
  if (items == nullptr || !JexBindingChoiceMakeUnique(h)) return nullptr;
  return JexVectorSharedVoidPtrAssign(&((ChoiceRecord*)h->object)->items, items);
}

JexSharedPtr* JexBindingChoiceSetAttributes(JexSharedPtr* h, const JexSharedPtr* value) {
  if (value == nullptr || !JexBindingChoiceMakeUnique(h)) return nullptr;
  return JexBindingHandleAssign(&((ChoiceRecord*)h->object)->attributes, value);
}

void* JexBindingChoiceSet(const JexBindingChoice* d, JexSharedPtr* h, uint32_t index,
                          const void* value) {
  if (!JexBindingChoiceMakeUnique(h)) return nullptr;
  // The attribute record is made unique inside JexBindingSet. It must exist by now: on a choice
  // started lazily and not yet completed the handle is empty and the set gives null.
  return JexBindingSet(d->attributes, &((ChoiceRecord*)h->object)->attributes, index, value);
}

JexString* JexBindingChoiceSetCStr(const JexBindingChoice* d, JexSharedPtr* h, uint32_t index,
                                   const char* value) {
  if (!JexBindingChoiceMakeUnique(h)) return nullptr;
  return JexBindingSetCStr(d->attributes, &((ChoiceRecord*)h->object)->attributes, index, value);
}

bool JexBindingChoiceWrite(const JexBindingChoice* d, const JexSharedPtr* h, const char* name,
                           const char* prefix, const char* ns, const char* nsContext,
                           int shortNames, JexString* output) {
  // As for elements, a missing record is an error here and not an empty element.
  if (h == nullptr || h->object == nullptr) return false;
  const ChoiceRecord* e = (const ChoiceRecord*)h->object;
  bool tags = name != nullptr && name[0] != 0;
  if (tags && !(JexXmlAppendStartTagOpen(name, prefix, ns, output) &&
                JexBindingAttributesWrite(d->attributes, &e->attributes, output) &&
                JexStringAppendCStr(output, ">") != nullptr)) {
    return false;
  }
  // When the start tag has declared a namespace, the items are inside it and need not declare it
  // again: with ns "urn:a" and outer context "urn:b" they see "urn:a". Without tags, or with an
  // empty ns, the outer context still holds.
  const char* inside = tags && ns != nullptr && ns[0] != 0 ? ns : nsContext;
  // The items get no name from here because each one writes the name of its own alternative.
  if (!JexBindingVectorWrite(d->itemWrite, &e->items, "", "", "", inside, shortNames, output))
    return false;
  return !tags || JexXmlAppendEndTag(name, prefix, output);
}

// ---------------------------------------------------------------------------
// Enumerations.

bool JexBindingEnumFromString(const JexBindingEnum* d, uint32_t* value, const JexString* text) {
  if (value == nullptr || text == nullptr) return false;
  // Names are short: a text of a name's length is compared in place
  // (a name holds no NUL before its end, so equal bytes mean equal texts).
  for (uint32_t i = 0; i < d->count; ++i) {
    const char* name = d->names[i];
    // Comparing lengths first keeps "on" from matching "one" and bounds the memcmp. The match is
    // exact, case and blanks included, and the index of the name is the value.
    if (strlen(name) == text->length && memcmp(text->text, name, text->length) == 0) {
      *value = i;
      return true;
    }
  }
  return false;
}

const char* JexBindingEnumToString(const JexBindingEnum* d, uint32_t value) {
  // Gives a text in every case and so suits messages. Code that writes documents tests the range
  // itself, so this marker does not end up in them.
  return value < d->count ? d->names[value] : "ERROR!";
}

JexString* JexBindingEnumAppendString(const JexBindingEnum* d, uint32_t value, JexString* output) {
  // Null here can mean an unknown value as well as a failed append. JexBindingAttributesWrite
  // therefore checks the range before calling.
  if (value >= d->count) return nullptr;
  return JexStringAppendCStr(output, d->names[value]);
}

bool JexBindingEnumWrite(const JexBindingEnum* d, uint32_t value, const char* name,
                         const char* prefix, const char* ns, JexString* output) {
  if (!JexXmlAppendStartTag(name, prefix, ns, output)) return false;
  // An unknown value skips the text and goes on, leaving an element without content; only a failed
  // append ends the writer.
  if (value < d->count && JexStringAppendCStr(output, d->names[value]) == nullptr) return false;
  return name == nullptr || name[0] == 0 || JexXmlAppendEndTag(name, prefix, output);
}

namespace {
// The parser's slot for an enumeration value. The value comes first, so a pointer to the holder
// can be read as a pointer to a plain uint32_t.
struct EnumHolder {
  uint32_t value;
  // Zero until a name was recognised; it tells a real first value, which is 0 as well, from a text
  // that named nothing.
  uint32_t matched;
};
}  // namespace

void JexBindingEnumConvert(const JexBindingEnum* d, void* value, const JexString* text) {
  EnumHolder* holder = (EnumHolder*)value;
  // Without a match the holder keeps its earlier state, so a fresh one stays unmatched. What
  // happens then is up to the copy function: JexBindingCopyEnum refuses, while the other two put a
  // replacement value in its place.
  if (JexBindingEnumFromString(d, &holder->value, text)) {
    holder->matched = 1;
    return;
  }
  JEX_LOG_ERROR(d->logCategory(), "%s: \"%s\" names no value; the member is not stored",
                d->typeName, text->text);
}

// ---------------------------------------------------------------------------
// Parser thunks.

namespace {
template <typename T, Form f>
void* NewValue(JexAllocator* a) {
  // T and f must describe the same type: T gives the size, f the way it is built. FreeValue needs
  // the same pair, since it hands the size back to the allocator.
  T* v = (T*)JexAllocatorAllocate(a, sizeof(T));
  if (v != nullptr) Default(f, v, a);
  return v;
}
template <typename T, Form f>
void FreeValue(void* v, JexAllocator* a) {
  if (v == nullptr) return;
  Destruct(f, v);
  JexAllocatorDeallocate(a, v, sizeof(T));
}
}  // namespace

// Named functions stand in front of the templates so that each stored type has one pair of
// addresses. JexBindingFindInPlace recognises a type by its create and destroy functions, so a
// second pair for the same type would not be found in the table.
void* JexBindingNewString(JexAllocator* a) { return NewValue<JexString, kString>(a); }
void JexBindingFreeString(void* v, JexAllocator* a) { FreeValue<JexString, kString>(v, a); }
// The target must already be constructed, as it is after the matching create function.
bool JexBindingAssignString(void* v, const void* c) { return Assign(kString, v, c); }
void* JexBindingNewUint(JexAllocator* a) { return NewValue<uint32_t, kUint>(a); }
void JexBindingFreeUint(void* v, JexAllocator* a) { FreeValue<uint32_t, kUint>(v, a); }
bool JexBindingAssignUint(void* v, const void* c) { return Assign(kUint, v, c); }
void* JexBindingNewBool(JexAllocator* a) { return NewValue<bool, kBool>(a); }
void JexBindingFreeBool(void* v, JexAllocator* a) { FreeValue<bool, kBool>(v, a); }
bool JexBindingAssignBool(void* v, const void* c) { return Assign(kBool, v, c); }
void* JexBindingNewUint64(JexAllocator* a) { return NewValue<uint64_t, kUint64>(a); }
void JexBindingFreeUint64(void* v, JexAllocator* a) { FreeValue<uint64_t, kUint64>(v, a); }
bool JexBindingAssignUint64(void* v, const void* c) { return Assign(kUint64, v, c); }
void* JexBindingNewUint16(JexAllocator* a) { return NewValue<uint16_t, kUint16>(a); }
void JexBindingFreeUint16(void* v, JexAllocator* a) { FreeValue<uint16_t, kUint16>(v, a); }
bool JexBindingAssignUint16(void* v, const void* c) { return Assign(kUint16, v, c); }
void* JexBindingNewHandle(JexAllocator* a) { return NewValue<JexSharedPtr, kHandle>(a); }
void JexBindingFreeHandle(void* v, JexAllocator* a) { FreeValue<JexSharedPtr, kHandle>(v, a); }
bool JexBindingAssignHandle(void* v, const void* c) { return Assign(kHandle, v, c); }
void* JexBindingNewHandles(JexAllocator* a) {
  return NewValue<JexVector<JexSharedPtr>, kHandles>(a);
}
void JexBindingFreeHandles(void* v, JexAllocator* a) {
  FreeValue<JexVector<JexSharedPtr>, kHandles>(v, a);
}
// Shares the handle: the list takes a reference of its own and the caller keeps his.
// JexBindingPushHandleTake moves the handle instead.
bool JexBindingPushHandle(void* v, const void* c) {
  return JexVectorSharedVoidPtrPushBack((JexVector<JexSharedPtr>*)v, (const JexSharedPtr*)c);
}
bool JexBindingPushHandleTake(void* v, void* c) {
  JexVector<JexSharedPtr>* list = (JexVector<JexSharedPtr>*)v;
  // True for a full list and also for one without a block, where all three pointers are equal.
  if (list->end == list->capacityEnd) {
    // Room for four at first (most lists of children hold one to four, and
    // one grown from two would move its handles and take a second block),
    // then twice as many. The handles held move into the new block as their
    // four words, their counts as they were, where a copy and a release of
    // each changed every count twice.
    const JexSizeT size = (JexSizeT)(list->end - list->begin);
    // The capacity goes 0, 4, 8, 16: the fifth handle moves four into a block of eight.
    const JexSizeT capacity = size == 0 ? 4 : 2 * size;
    JexSharedPtr* block = (JexSharedPtr*)JexAllocatorReallocateArray(
        list->allocator, list->begin, (JexSizeT)(list->capacityEnd - list->begin), capacity,
        sizeof(JexSharedPtr));
    // The list's pointers are changed only after the new block is there, and the handle in c has
    // not been moved yet, so the caller still owns it.
    if (block == nullptr) return false;
    list->begin = block;
    // Both ends are derived again from the new block, since the handles may have moved.
    list->end = block + size;
    list->capacityEnd = block + capacity;
  }
  // The four words move; the count stays as it was.
  *list->end++ = *(JexSharedPtr*)c;
  // Emptied so that the caller's later destruct does not take away the reference that now belongs
  // to the list.
  JexSharedPtrConstructDefault((JexSharedPtr*)c);
  return true;
}
void* JexBindingNewStrings(JexAllocator* a) { return NewValue<JexVector<JexString>, kStrings>(a); }
void JexBindingFreeStrings(void* v, JexAllocator* a) {
  FreeValue<JexVector<JexString>, kStrings>(v, a);
}
bool JexBindingPushString(void* v, const void* c) {
  return JexVectorStringPushBack((JexVector<JexString>*)v, (const JexString*)c);
}
void* JexBindingNewUints(JexAllocator* a) { return NewValue<JexVector<uint32_t>, kUints>(a); }
void JexBindingFreeUints(void* v, JexAllocator* a) { FreeValue<JexVector<uint32_t>, kUints>(v, a); }
bool JexBindingPushUint(void* v, const void* c) {
  return JexVectorUint32PushBack((JexVector<uint32_t>*)v, (const uint32_t*)c);
}
void* JexBindingNewEnum(JexAllocator* a) {
  EnumHolder* v = (EnumHolder*)JexAllocatorAllocate(a, sizeof(EnumHolder));
  // The enumeration slot is no Form of its own, because it carries the matched flag; it starts as
  // value 0 and unmatched.
  if (v != nullptr) *v = EnumHolder{0, 0};
  return v;
}
void JexBindingFreeEnum(void* v, JexAllocator* a) {
  if (v != nullptr) JexAllocatorDeallocate(a, v, sizeof(EnumHolder));
}
bool JexBindingCopyEnum(void* v, const void* c) {
  const EnumHolder* from = (const EnumHolder*)c;
  // False keeps an unknown name from being stored, so an optional member stays absent and does not
  // turn into the first value.
  if (from->matched == 0) return false;
  *(EnumHolder*)v = *from;
  return true;
}
// An unknown text leaves the zero-initialised slot: the first value.
bool JexBindingCopyEnumOrZero(void* v, const void* c) {
  // The replacement is marked as matched, so that a later JexBindingCopyEnum from this slot
  // accepts it like a recognised name.
  const EnumHolder* from = (const EnumHolder*)c;
  *(EnumHolder*)v = from->matched != 0 ? *from : EnumHolder{0, 1};
  return true;
}
bool JexBindingCopyEnumOr(void* v, const void* c, uint32_t unknownValue) {
  // As above with a value chosen by the caller: with unknownValue 7 an unknown text gives value 7,
  // matched, while a known name keeps its own value.
  const EnumHolder* from = (const EnumHolder*)c;
  *(EnumHolder*)v = from->matched != 0 ? *from : EnumHolder{unknownValue, 1};
  return true;
}
// For types whose text needs no check; both arguments are ignored.
bool JexBindingAcceptAnyText(const void*, const JexString*) { return true; }

namespace {
template <Form f>
bool ConstructInPlace(void* v, JexAllocator* a) {
  // The value lives in memory the parser provides, so nothing is allocated and this cannot fail.
  // The result only serves the signature shared with other forms.
  Default(f, v, a);
  return true;
}
template <Form f>
void DestructInPlace(void* v) {
  Destruct(f, v);
}
bool ConstructEnumInPlace(void* v, JexAllocator*) {
  *(EnumHolder*)v = EnumHolder{0, 0};
  return true;
}
// The slot owns nothing, but the form needs a function to call.
void DestructEnumInPlace(void*) {}

template <typename T, Form f>
constexpr JexBindingInPlace InPlace(void* (*create)(JexAllocator*),
                                    void (*destroy)(void*, JexAllocator*)) {
  // The parser's frame has a fixed space for a value. A type that outgrows it must stop the build,
  // as constructing it there would write past the space.
  static_assert(sizeof(T) <= JEX_BINDING_INPLACE_MAX, "the parser's frames hold the value");
  return JexBindingInPlace{create,
                           destroy,
                           (uint32_t)sizeof(T),
                           &ConstructInPlace<f>,
                           &DestructInPlace<f>,
                           f == kString,
                           nullptr,
                           nullptr};
}

// The order matters: JexBindingInPlaceIsPlain takes the rows at index 2 to 6, from uint32_t to
// uint16_t, as the plain ones. A new row that owns memory belongs outside that range, and a new
// plain one inside it with the bounds moved along.
const JexBindingInPlace kInPlaceForms[] = {
    InPlace<JexString, kString>(&JexBindingNewString, &JexBindingFreeString),
    InPlace<JexSharedPtr, kHandle>(&JexBindingNewHandle, &JexBindingFreeHandle),
    InPlace<uint32_t, kUint>(&JexBindingNewUint, &JexBindingFreeUint),
    {&JexBindingNewEnum, &JexBindingFreeEnum, (uint32_t)sizeof(EnumHolder), &ConstructEnumInPlace,
     &DestructEnumInPlace, false, nullptr, nullptr},
    InPlace<bool, kBool>(&JexBindingNewBool, &JexBindingFreeBool),
    InPlace<uint64_t, kUint64>(&JexBindingNewUint64, &JexBindingFreeUint64),
    InPlace<uint16_t, kUint16>(&JexBindingNewUint16, &JexBindingFreeUint16),
    InPlace<JexVector<JexSharedPtr>, kHandles>(&JexBindingNewHandles, &JexBindingFreeHandles),
    InPlace<JexVector<JexString>, kStrings>(&JexBindingNewStrings, &JexBindingFreeStrings),
    InPlace<JexVector<uint32_t>, kUints>(&JexBindingNewUints, &JexBindingFreeUints),
};
// The enumeration row is written out by hand and so misses the size check that InPlace makes for
// the others.
static_assert(sizeof(EnumHolder) <= JEX_BINDING_INPLACE_MAX, "the parser's frames hold the value");
}  // namespace

namespace {
// An ordinary create function given the query allocator gets no memory and returns null, which the
// caller reads as having no form.
void* RefuseAllocation(JexAllocator*, JexSizeT) { return nullptr; }
void IgnoreDeallocation(JexAllocator*, void*, JexSizeT) {}
}  // namespace

JexAllocator* JexBindingInPlaceQuery(void) {
  // Its address is what counts: a create function that knows the query recognises it by
  // JexBindingInPlaceQuery and returns its form in place of a new value. One static object keeps
  // that address the same for every call.
  static JexAllocator query = {
      .allocate = &RefuseAllocation,
      .deallocate = &IgnoreDeallocation,
      .maximumSize = 0,
  };
  return &query;
}

// Plain values own no memory, so a caller may treat them as bare bytes.
bool JexBindingInPlaceIsPlain(const JexBindingInPlace* form) {
  // The number, enumeration and boolean forms: the third to the seventh.
  return form != nullptr && form >= &kInPlaceForms[2] && form <= &kInPlaceForms[6];
}

const JexBindingInPlace* JexBindingFindInPlace(void* (*create)(JexAllocator*),
                                               void (*destroy)(void*, JexAllocator*)) {
  if (create == nullptr) return nullptr;
  // A known create function with a foreign destroy function gives null at once: the pair does not
  // belong together, and the form would release the value in another way than the caller asked
  // for.
  for (const JexBindingInPlace& form : kInPlaceForms)
    if (form.create == create) return form.destroy == destroy ? &form : nullptr;
  // Every other create paired with the handle destroy is a handle thunk of
  // jexbinding_impl.h, which answers the query with its form.
  if (destroy != &JexBindingFreeHandle) return nullptr;
  // With this allocator the result is a form or null, never a value, so nothing has to be freed.
  const JexBindingInPlace* form = (const JexBindingInPlace*)create(JexBindingInPlaceQuery());
  // The form's own destroy function and size are checked again, as these forms come from outside
  // the table and its assertions.
  return form != nullptr && form->destroy == destroy && form->size <= JEX_BINDING_INPLACE_MAX
             ? form
             : nullptr;
}

// Meant for the three list forms only; whatever is not a list of handles or texts is read as a
// list of numbers.
inline bool ListEmpty_(Form f, const void* p) {
  if (f == kHandles)
    return ((const JexVector<JexSharedPtr>*)p)->begin == ((const JexVector<JexSharedPtr>*)p)->end;
  if (f == kStrings)
    return ((const JexVector<JexString>*)p)->begin == ((const JexVector<JexString>*)p)->end;
  return ((const JexVector<uint32_t>*)p)->begin == ((const JexVector<uint32_t>*)p)->end;
}

// Appends the elements of a run to a list member already holding some.
static bool AppendRun_(Form f, void* p, const void* q) {
  // Elements are copied one at a time, so those appended before a failure stay in the list. The
  // caller gets false and must give up the record.
  switch (f) {
    case kHandles:
      for (const JexSharedPtr* e = ((const JexVector<JexSharedPtr>*)q)->begin;
           e != ((const JexVector<JexSharedPtr>*)q)->end; ++e)
        if (!JexVectorSharedVoidPtrPushBack((JexVector<JexSharedPtr>*)p, e)) return false;
      return true;
    case kStrings:
      for (const JexString* e = ((const JexVector<JexString>*)q)->begin;
           e != ((const JexVector<JexString>*)q)->end; ++e)
        if (!JexVectorStringPushBack((JexVector<JexString>*)p, e)) return false;
      return true;
    case kUints:
      for (const uint32_t* e = ((const JexVector<uint32_t>*)q)->begin;
           e != ((const JexVector<uint32_t>*)q)->end; ++e)
        if (!JexVectorUint32PushBack((JexVector<uint32_t>*)p, e)) return false;
      return true;
    default:
      return false;
  }
}

// Stores a parsed child in the member whose particle it matched. particles runs parallel to the
// member table, so entry i belongs to member i, and particles are told apart by address.
bool JexBindingParticleSet(const JexBindingRecord* d, const JexXsdParticle* const* particles,
                           void* value, const void* child, const JexXsdParticle* particle) {
  for (uint32_t i = 0; i < d->count; ++i) {
    if (particles[i] != particle) continue;
    // In an any-order group a repeated member may come in several runs
    // (features, an identity, more features): a later run is appended to
    // what the earlier ones stored, never put in their place.
    JexSharedPtr* h = (JexSharedPtr*)value;
    const JexBindingMember* m = &d->members[i];
    Form f = FormOf(m);
    // Only a list that was stored before can need appending. The record is made unique ahead of
    // the change because AppendRun_ writes straight into the list, without the copy-on-write that
    // JexBindingSet would do.
    if ((f == kHandles || f == kStrings || f == kUints) && h->object != nullptr &&
        Present(d, m, h->object) && JexBindingRecordMakeUnique(d, h)) {
      void* held = At(h->object, m->offset);
      // A first run [a, b] followed by [c] gives [a, b, c]. While the held list is still empty the
      // plain set below does the job in one assignment.
      if (!ListEmpty_(f, held)) return AppendRun_(f, held, child);
    }
    return JexBindingSet(d, h, i, child) != nullptr;
  }
  // The particle belongs to none of the members, and the caller learns that the child was not
  // stored.
  return false;
}

// Like JexBindingParticleSet, but it may take the child's handle instead of sharing it, which
// saves a change of count up and down. The child stays a valid handle afterwards and can be
// destructed as usual.
bool JexBindingParticleTake(const JexBindingRecord* d, const JexXsdParticle* const* particles,
                            void* value, void* child, const JexXsdParticle* particle) {
  for (uint32_t i = 0; i < d->count; ++i) {
    if (particles[i] != particle) continue;
    const JexBindingMember* m = &d->members[i];
    // Texts, numbers and lists are copied, and repeated runs of a list are appended there.
    if (FormOf(m) != kHandle) return JexBindingParticleSet(d, particles, value, child, particle);
    JexSharedPtr* h = (JexSharedPtr*)value;
    if (!HeldAlone_(h) && !JexBindingRecordMakeUnique(d, h)) return false;
    void* r = h->object;
    JexSharedPtr* p = (JexSharedPtr*)At(r, m->offset);
    uint32_t* presence = Presence(d, r);
    // The member already holds a constructed handle, so the two can trade places. Otherwise its
    // memory is raw, and a swap would hand garbage to the child.
    if (m->bit == 0 || presence == nullptr || (*presence & Bit(m)) != 0) {
      // The member's old handle goes with the child's frame.
      JexSharedPtrSwap(p, (JexSharedPtr*)child);
      return true;
    }
    *p = *(JexSharedPtr*)child;
    // The reference has moved to the member; were the child left as it was, its destruct would
    // drop a count the member relies on.
    JexSharedPtrConstructDefault((JexSharedPtr*)child);
    *presence |= Bit(m);
    return true;
  }
  return false;
}

bool JexBindingAttributeSet(const JexBindingRecord* d, const JexXsdAttributeUse* const* uses,
                            void* value, const void* child, const JexXsdAttributeUse* use) {
  // Members from the unparsed text on have no attribute use to compare, so the search ends there.
  // In the table that member has to come after all attributes that have one.
  for (uint32_t i = 0; i < d->count && d->members[i].kind != JEX_BINDING_UNPARSED_TEXT; ++i) {
    if (uses[i] == use) return JexBindingSet(d, (JexSharedPtr*)value, i, child) != nullptr;
  }
  return false;
}

bool JexBindingElementTypeSet(void* value, const void* child, const JexXsdParticle* particle) {
  const JexSharedPtr* record = (const JexSharedPtr*)child;
  if (record->object == nullptr) return true;  // the record built with the type stays
  // Anything other than the attributes particle is taken as the content record.
  uint32_t which = particle->kind == JEX_XSDPARTICLE_ATTRIBUTES ? 1u : 0u;
  return JexBindingElementSetRecord((JexSharedPtr*)value, which, record) != nullptr;
}

bool JexBindingElementBaseSet(const JexBindingElement* d, void* value, const void* child,
                              const JexXsdParticle* particle) {
  JexSharedPtr* h = (JexSharedPtr*)value;
  // The base value arrives by itself and is stored as member 0 of the content record, so a table
  // of this shape must have its base first.
  if (particle->kind == JEX_XSDPARTICLE_TYPEREF)
    return JexBindingElementSet(d, h, 0, 0, child) != nullptr;
  const JexSharedPtr* record = (const JexSharedPtr*)child;
  const ElementRecord* e = (const ElementRecord*)h->object;
  // The content record about to be stored would replace the one that already holds the base, and
  // the base would be lost with it. It is carried over first, unless the child is empty or is the
  // very record the element holds.
  if (particle->kind != JEX_XSDPARTICLE_ATTRIBUTES && record->object != nullptr && e != nullptr &&
      e->content.object != nullptr && record->object != e->content.object) {
    // The parser's own record: shared with nobody, so set in place.
    const void* base = At(e->content.object, d->content->members[0].offset);
    if (JexBindingSet(d->content, (JexSharedPtr*)record, 0, base) == nullptr) return false;
  }
  return JexBindingElementTypeSet(value, child, particle);
}

bool JexBindingItemParticleSet(const JexBindingChoice* d, const JexXsdParticle* const* particles,
                               void* value, const void* child, const JexXsdParticle* particle) {
  for (uint32_t i = 0; i < d->count; ++i) {
    if (particles[i] == particle) {
      // The kind comes from KindAt and not from the index, because a numbered table has kinds that
      // differ from the positions.
      return JexBindingItemSet(d, (JexSharedPtr*)value, KindAt(d, i), child,
                               JEX_BINDING_JEXSTRING) != nullptr;
    }
  }
  return false;
}

bool JexBindingItemParticleTake(const JexBindingChoice* d, const JexXsdParticle* const* particles,
                                void* value, void* child, const JexXsdParticle* particle) {
  for (uint32_t i = 0; i < d->count; ++i) {
    if (particles[i] != particle) continue;
    const uint32_t kind = KindAt(d, i);
    const JexBindingMember* m = Alternative(d, kind);
    JexSharedPtr* h = (JexSharedPtr*)value;
    // Only single handles can be moved. Texts and lists go through JexBindingItemSet, which builds
    // a copy.
    if (m == nullptr || FormOf(m) != kHandle)
      return JexBindingItemSet(d, h, kind, child, JEX_BINDING_JEXSTRING) != nullptr;
    if (!HeldAlone_(h) && !JexBindingItemMakeUnique(d, h)) return false;
    void* r = h->object;
    // The handle is moved out and the child emptied before the old value is released, so the
    // reference is held in one place throughout and the count does not change.
    JexSharedPtr taken = *(JexSharedPtr*)child;
    JexSharedPtrConstructDefault((JexSharedPtr*)child);
    // Ends the item's former alternative, whatever its form, and leaves raw memory for the moved
    // handle. The kind is 0 only until the two writes after this are done.
    ReleaseItem(d, r);
    *(JexSharedPtr*)At(r, m->offset) = taken;
    *KindOf(r) = kind;
    return true;
  }
  return false;
}

bool JexBindingChoiceTypeTake(void* value, void* child, const JexXsdParticle* particle) {
  JexSharedPtr* h = (JexSharedPtr*)value;
  // Anything but the attributes is the list of items gathered by the parser. It is swapped in
  // whole, and the former list, normally empty, goes away with the child.
  if (particle->kind != JEX_XSDPARTICLE_ATTRIBUTES) {
    if (!JexBindingChoiceMakeUnique(h)) return false;
    return JexVectorSharedVoidPtrSwap(&((ChoiceRecord*)h->object)->items,
                                      (JexVector<JexSharedPtr>*)child);
  }
  JexSharedPtr* record = (JexSharedPtr*)child;
  if (record->object == nullptr) return true;  // the record built with the type stays
  // Made unique only when there is something to store, so an absent attribute record costs no
  // copy.
  if (!JexBindingChoiceMakeUnique(h)) return false;
  return JexSharedPtrSwap(&((ChoiceRecord*)h->object)->attributes, record);
}

bool JexBindingElementTypeTake(void* value, void* child, const JexXsdParticle* particle) {
  JexSharedPtr* record = (JexSharedPtr*)child;
  if (record->object == nullptr) return true;  // the record built with the type stays
  JexSharedPtr* h = (JexSharedPtr*)value;
  // Needed before the swap: exchanging a handle inside a shared element would change it for every
  // other holder, and hand their record to the child.
  if (!JexBindingElementMakeUnique(h)) return false;
  ElementRecord* e = (ElementRecord*)h->object;
  // The record formerly in the element ends up in the child's handle and is released along with
  // it.
  return JexSharedPtrSwap(particle->kind == JEX_XSDPARTICLE_ATTRIBUTES ? &e->attributes
                                                                       : &e->content,
                          record);
}

bool JexBindingChoiceTypeSet(void* value, const void* child, const JexXsdParticle* particle) {
  // The copying counterpart of JexBindingChoiceTypeTake: the child is const, so the items are
  // shared by count and the child keeps its own list.
  if (particle->kind != JEX_XSDPARTICLE_ATTRIBUTES) {
    return JexBindingChoiceSetItems((JexSharedPtr*)value, (const JexVector<JexSharedPtr>*)child) !=
           nullptr;
  }
  const JexSharedPtr* record = (const JexSharedPtr*)child;
  if (record->object == nullptr) return true;  // the record built with the type stays
  return JexBindingChoiceSetAttributes((JexSharedPtr*)value, record) != nullptr;
}
