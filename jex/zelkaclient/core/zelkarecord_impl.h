// Private: the table-driven runtime of the API value records. Included only
// by the generated zelkarecords_gen.cpp (and the tests).
//
// A record laid out by the generator is a plain struct described by a
// constant table: one row per field with its offset, kind, API name, the
// record it holds and its default. One routine per operation walks the
// table (construct, copy, assign, destruct), and one per export kind does
// the argument checks and the work, so that the generated source holds the
// tables and one-line functions. A record laid out elsewhere (a framework or
// calendar record under its API name) is described by its own operations
// instead; its field rows still serve the exports.
//
// ConstructCopy and Assign of a laid-out record do not fail: a text or array
// that cannot be copied is left empty and the failure logged with the record
// and field names.
#ifndef JEX_ZELKACLIENT_CORE_ZELKARECORD_IMPL_H
#define JEX_ZELKACLIENT_CORE_ZELKARECORD_IMPL_H

#include "jex/zelkaclient/core/zelkaapi_impl.h"

// ---------------------------------------------------------------------------
// Tables.

// A field's kind: its stored form.
enum ZelkaRecordFieldKind : uint8_t {
  ZELKA_RECORDFIELD_TEXT = 0,    // JexString, set and read as C text
  ZELKA_RECORDFIELD_ARRAY = 1,   // JexVector of the row's record
  ZELKA_RECORDFIELD_NESTED = 2,  // the row's record, held by value
  ZELKA_RECORDFIELD_U32 = 3,     // uint32_t
  ZELKA_RECORDFIELD_S32 = 4,     // int32_t
  ZELKA_RECORDFIELD_U64 = 5,     // uint64_t
  ZELKA_RECORDFIELD_F64 = 6,     // double
  ZELKA_RECORDFIELD_BOOL = 7,    // bool
  ZELKA_RECORDFIELD_ENUM = 8,    // a 32-bit enumeration; Set refuses an undefined value
  ZELKA_RECORDFIELD_S64 = 9,     // int64_t
};

// An enumeration a field holds: its C name (for the logged reason) and its
// count of values, numbered from 0.
struct ZelkaRecordEnum {
  const char* name;
  int32_t count;
};

struct ZelkaRecordType;

struct ZelkaRecordField {
  uint32_t offset;
  uint8_t kind;                        // ZELKA_RECORDFIELD_...
  const ZelkaRecordType* record;       // nested and array: the record held; else null
  const char* name;                    // the field's API name
  const ZelkaRecordEnum* enumeration;  // enum: its values; else null
  // A scalar's value after ConstructDefault (f64: the double's bits); for a
  // nested record, 1 when it starts with its scalars zero instead of its
  // own defaults.
  uint64_t value;
};

// The operations of a record laid out elsewhere, over untyped storage, with
// the contracts of the record's own functions (a copy may fail: null).
struct ZelkaRecordOps {
  void* (*constructDefault)(void* x, JexAllocator* allocator);
  void* (*constructCopy)(void* x, const void* y);
  void* (*assign)(void* x, const void* y);
  void (*destruct)(void* x);
};

// The operations of a JexVector of a record, by the container templates.
// copy leaves x empty (with y's allocator) and assign leaves x cleared when
// they fail.
struct ZelkaRecordVectorOps {
  void (*constructDefault)(void* x, JexAllocator* allocator);
  bool (*copy)(void* x, const void* y);
  bool (*assign)(void* x, const void* y);
  void (*destruct)(void* x);
  // An array field's Set (zelkaapi::SetRecordArray) and GetArray
  // (zelkaapi::GetElementArray).
  void (*set)(void* x, const void* const* items, int32_t count, const char* api);
  void** (*elements)(const void* x, JexSizeT* count, const char* api);
  // A value array's Set from count values (null for record vectors).
  void (*setValues)(void* x, const void* values, int32_t count, const char* api);
};

struct ZelkaRecordType {
  const char* name;  // the API name
  uint32_t size;
  uint32_t count;
  const ZelkaRecordField* fields;      // owned rows first (below)
  const ZelkaRecordOps* ops;           // laid out elsewhere: its operations; null: the rows say
  const ZelkaRecordVectorOps* vector;  // when the record is an array element; else null
  // The rows that hold storage (texts, arrays, nested records) come first,
  // in storage order, the scalars after them: a copy takes the record's
  // bytes and then builds the first ownedCount rows, a destruct releases
  // only those.
  uint32_t ownedCount;
};

// The element "record" of an array of texts: no fields of its own, only the
// vector operations, whose Set takes C texts and whose GetArray hands out
// C texts.
extern const ZelkaRecordType ZelkaRecordText_;

// ---------------------------------------------------------------------------
// The record operations. x is raw storage for Construct..., a constructed
// record otherwise; each returns x (null only where a record laid out
// elsewhere fails).

void* ZelkaRecordConstructDefault(const ZelkaRecordType* d, void* x, JexAllocator* allocator);
void* ZelkaRecordConstructCopy(const ZelkaRecordType* d, void* x, const void* y);
void* ZelkaRecordAssign(const ZelkaRecordType* d, void* x, const void* y);
// Destroys the fields in reverse storage order.
void ZelkaRecordDestruct(const ZelkaRecordType* d, void* x);

// ---------------------------------------------------------------------------
// The exports' work. api is the export's name (its __func__) for the logged
// reason of a refused argument; a null record reads as "", zero or null and
// is not changed.

// ConstructDefaultNative, ConstructCopyNative: a record from the heap
// allocator, or null. DestructNative: destroys and frees it.
void* ZelkaRecordNew(const ZelkaRecordType* d);
// The table of the record with that API name, or null: for code that walks
// whole records (the statistics' JSON form). Defined by the generated source.
const ZelkaRecordType* ZelkaRecordTypeFind(const char* name);
void* ZelkaRecordNewCopy(const ZelkaRecordType* d, const void* other, const char* api);
void ZelkaRecordDelete(const ZelkaRecordType* d, void* record, const char* api);

// Text fields: the C text; Set copies it (a null text changes nothing).
const char* ZelkaRecordGetText(const ZelkaRecordType* d, uint32_t field, const void* record,
                               const char* api);
void ZelkaRecordSetText(const ZelkaRecordType* d, uint32_t field, void* record, const char* text,
                        const char* api);
// Nested and array fields: the field itself, or null.
const void* ZelkaRecordGetMember(const ZelkaRecordType* d, uint32_t field, const void* record,
                                 const char* api);
// A nested field's Set assigns a copy of value (a null value is refused).
void ZelkaRecordSetNested(const ZelkaRecordType* d, uint32_t field, void* record, const void* value,
                          const char* api);
// An array field's Set: copies of count records, replacing the field's.
void ZelkaRecordSetArray(const ZelkaRecordType* d, uint32_t field, void* record,
                         const void* const* items, int32_t count, const char* api);
// A value array's Set: the count values, replacing the field's.
void ZelkaRecordSetValues(const ZelkaRecordType* d, uint32_t field, void* record,
                          const void* values, int32_t count, const char* api);
// GetArray of an array of element records or values: pointers to the
// vector's elements.
void** ZelkaRecordGetElements(const ZelkaRecordType* element, const void* vector, JexSizeT* count,
                              const char* api);
// Scalars, through the field's bytes: Get leaves *value as it was for a null
// record; Set refuses an enumeration value outside the enumeration.
void ZelkaRecordGetScalar(const ZelkaRecordType* d, uint32_t field, const void* record, void* value,
                          const char* api);
void ZelkaRecordSetScalar(const ZelkaRecordType* d, uint32_t field, void* record, const void* value,
                          const char* api);

template <typename V>
inline V ZelkaRecordGet(const ZelkaRecordType* d, uint32_t field, const void* record,
                        const char* api) {
  V value{};
  ZelkaRecordGetScalar(d, field, record, &value, api);
  return value;
}
// The value is taken by reference and handed on as bytes: an enumeration
// value from the application is never loaded before it is checked.
template <typename V>
inline void ZelkaRecordSet(const ZelkaRecordType* d, uint32_t field, void* record, const V& value,
                           const char* api) {
  ZelkaRecordSetScalar(d, field, record, &value, api);
}

// ---------------------------------------------------------------------------
// The families of the generated source.

// The named operations of a laid-out record T, described by the table d.
#define ZELKA_RECORD_DEFINE(T, d)                                                         \
  T* T##ConstructDefault(T* x, JexAllocator* allocator) {                                 \
    return static_cast<T*>(ZelkaRecordConstructDefault(&d, x, allocator));                \
  }                                                                                       \
  T* T##ConstructCopy(T* x, const T* y) {                                                 \
    return static_cast<T*>(ZelkaRecordConstructCopy(&d, x, y));                           \
  }                                                                                       \
  T* T##Assign(T* x, const T* y) { return static_cast<T*>(ZelkaRecordAssign(&d, x, y)); } \
  void T##Destruct(T* x) { ZelkaRecordDestruct(&d, x); }

namespace zelkarecord {

// The element operations of the container templates over a record's named
// operations (prefix##ConstructCopy, ##Assign, ##Destruct).
template <typename T, T* (*copy)(T*, const T*), T* (*assign)(T*, const T*), void (*destruct)(T*)>
struct ElementOps {
  using Type = T;
  static constexpr bool kPlain = false;
  static bool Copy(T* to, const T* from) { return copy(to, from) != nullptr; }
  static bool Assign(T* to, const T* from) { return assign(to, from) != nullptr; }
  static void Destruct(T* x) { destruct(x); }
};

template <typename Ops>
struct VectorThunks {
  using T = typename Ops::Type;
  using V = JexVector<T>;
  using C = jexcontainers::Vector<Ops>;
  static void ConstructDefault(void* x, JexAllocator* allocator) {
    C::ConstructDefault(static_cast<V*>(x), allocator);
  }
  static bool Copy(void* x, const void* y) {
    if (C::ConstructCopy(static_cast<V*>(x), static_cast<const V*>(y)) != nullptr) return true;
    C::ConstructDefault(static_cast<V*>(x), static_cast<const V*>(y)->allocator);
    return false;
  }
  static bool Assign(void* x, const void* y) {
    if (C::Assign(static_cast<V*>(x), static_cast<const V*>(y)) != nullptr) return true;
    C::Clear(static_cast<V*>(x));
    return false;
  }
  static void Destruct(void* x) { C::Destruct(static_cast<V*>(x)); }
  static void Set(void* x, const void* const* items, int32_t count, const char* api) {
    zelkaapi::SetRecordArray<Ops>(static_cast<V*>(x), reinterpret_cast<const T* const*>(items),
                                  count, api);
  }
  static void** Elements(const void* x, JexSizeT* count, const char* api) {
    return zelkaapi::GetElementArray<T>(static_cast<const V*>(x), count, api);
  }
  static constexpr ZelkaRecordVectorOps kOps = {
      .constructDefault = &ConstructDefault,
      .copy = &Copy,
      .assign = &Assign,
      .destruct = &Destruct,
      .set = &Set,
      .elements = &Elements,
  };
};

// The vector operations of a value array of plain T: Set builds the new
// values aside and then takes their place, so values may point into the
// vector itself; nothing changes when the storage cannot be had.
template <typename T>
struct ValueVectorThunks {
  using C = jexcontainers::Vector<JexPlainElementOps<T>>;
  using V = JexVector<T>;
  static void SetValues(void* x, const void* values, int32_t count, const char* api) {
    if (!ZelkaApiCheckCount_(count, api)) return;
    if (count > 0 && !ZelkaApiCheckArgument_(values, api, "value list")) return;
    V* v = static_cast<V*>(x);
    V fresh;
    zelkaapi::VectorConstructDefault(&fresh, v->allocator);
    const T* items = static_cast<const T*>(values);
    for (int32_t i = 0; i < count; ++i) {
      if (!C::PushBack(&fresh, items + i)) {
        C::Destruct(&fresh);
        JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the values could not be stored", api);
        return;
      }
    }
    C::Destruct(v);
    *v = fresh;
  }
  static constexpr ZelkaRecordVectorOps kOps = {
      .constructDefault = &VectorThunks<JexPlainElementOps<T>>::ConstructDefault,
      .copy = &VectorThunks<JexPlainElementOps<T>>::Copy,
      .assign = &VectorThunks<JexPlainElementOps<T>>::Assign,
      .destruct = &VectorThunks<JexPlainElementOps<T>>::Destruct,
      .elements = &VectorThunks<JexPlainElementOps<T>>::Elements,
      .setValues = &SetValues};
};

template <typename T, T* (*constructDefault)(T*, JexAllocator*), T* (*constructCopy)(T*, const T*),
          T* (*assign)(T*, const T*), void (*destruct)(T*)>
struct RecordThunks {
  static void* ConstructDefault(void* x, JexAllocator* a) {
    return constructDefault(static_cast<T*>(x), a);
  }
  static void* ConstructCopy(void* x, const void* y) {
    return constructCopy(static_cast<T*>(x), static_cast<const T*>(y));
  }
  static void* Assign(void* x, const void* y) {
    return assign(static_cast<T*>(x), static_cast<const T*>(y));
  }
  static void Destruct(void* x) { destruct(static_cast<T*>(x)); }
  static constexpr ZelkaRecordOps kOps = {.constructDefault = &ConstructDefault,
                                          .constructCopy = &ConstructCopy,
                                          .assign = &Assign,
                                          .destruct = &Destruct};
};

}  // namespace zelkarecord

// The vector operations of records of C type T whose named operations start
// with prefix: a ZelkaRecordVectorOps constant.
#define ZELKA_RECORD_VECTOR_OPS(T, prefix)                                                      \
  zelkarecord::VectorThunks<zelkarecord::ElementOps<T, &prefix##ConstructCopy, &prefix##Assign, \
                                                    &prefix##Destruct>>::kOps
// The vector operations of a value array of plain C type T.
#define ZELKA_VALUE_VECTOR_OPS(T) zelkarecord::ValueVectorThunks<T>::kOps
// The operations of a record of C type T laid out elsewhere, whose named
// operations start with prefix: a ZelkaRecordOps constant.
#define ZELKA_RECORD_OPS(T, prefix)                                                                \
  zelkarecord::RecordThunks<T, &prefix##ConstructDefault, &prefix##ConstructCopy, &prefix##Assign, \
                            &prefix##Destruct>::kOps

#endif
