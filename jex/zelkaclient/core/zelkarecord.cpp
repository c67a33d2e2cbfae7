// The table-driven runtime of the API value records.
#include "jex/zelkaclient/core/zelkarecord_impl.h"

#include <string.h>

namespace {

void* FieldOf(void* record, const ZelkaRecordField* f) {
  return static_cast<uint8_t*>(record) + f->offset;
}
const void* FieldOf(const void* record, const ZelkaRecordField* f) {
  return static_cast<const uint8_t*>(record) + f->offset;
}

// Copies a scalar field's bytes (constant sizes, so that each copy is one
// load and store).
void CopyScalar(void* to, const void* from, uint8_t kind) {
  switch (kind) {
    case ZELKA_RECORDFIELD_U64:
    case ZELKA_RECORDFIELD_S64:
    case ZELKA_RECORDFIELD_F64:
      memcpy(to, from, 8);
      break;
    case ZELKA_RECORDFIELD_BOOL:
      memcpy(to, from, sizeof(bool));
      break;
    default:
      memcpy(to, from, 4);
      break;
  }
}

void StoreDefault(void* field, const ZelkaRecordField* f) {
  switch (f->kind) {
    case ZELKA_RECORDFIELD_U64:
    case ZELKA_RECORDFIELD_S64:
    case ZELKA_RECORDFIELD_F64:
      memcpy(field, &f->value, 8);
      break;
    case ZELKA_RECORDFIELD_BOOL: {
      bool b = f->value != 0;
      memcpy(field, &b, sizeof b);
      break;
    }
    default: {
      uint32_t v = (uint32_t)f->value;
      memcpy(field, &v, 4);
      break;
    }
  }
}

// A nested record's scalars zero (its own defaults replaced); a record laid
// out elsewhere keeps its own.
void ZeroScalars(const ZelkaRecordType* d, void* x) {
  if (d->ops != nullptr) return;
  for (const ZelkaRecordField* f = d->fields + d->ownedCount; f != d->fields + d->count; ++f) {
    const ZelkaRecordField zero = {f->offset, f->kind, nullptr, f->name, nullptr, 0};
    StoreDefault(FieldOf(x, f), &zero);
  }
}

void LogFieldLost(const ZelkaRecordType* d, const ZelkaRecordField* f) {
  JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s.%s could not be copied; left empty", d->name,
                f->name);
}

// The field row of an export; every generated call names a row of its own
// record, so the index is in range.
const ZelkaRecordField* Row(const ZelkaRecordType* d, uint32_t field) { return d->fields + field; }

}  // namespace

void* ZelkaRecordConstructDefault(const ZelkaRecordType* d, void* x, JexAllocator* allocator) {
  if (d->ops != nullptr) return d->ops->constructDefault(x, allocator);
  for (const ZelkaRecordField* f = d->fields; f != d->fields + d->count; ++f) {
    void* m = FieldOf(x, f);
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT:
        JexStringConstructDefault(static_cast<JexString*>(m), allocator);
        break;
      case ZELKA_RECORDFIELD_ARRAY:
        f->record->vector->constructDefault(m, allocator);
        break;
      case ZELKA_RECORDFIELD_NESTED:
        if (ZelkaRecordConstructDefault(f->record, m, allocator) != nullptr && f->value != 0)
          ZeroScalars(f->record, m);
        break;
      default:
        StoreDefault(m, f);
        break;
    }
  }
  return x;
}

namespace {

// How CopyFields treats x: a constructed record (assign); raw storage; raw
// storage that already holds y's bytes (a nested record of a copied one).
enum CopyMode { kAssign, kConstruct, kConstructOverBytes };

// Copies y's fields into x. A construction copies the record's bytes first,
// which gives every scalar its value at once, and then builds the texts,
// arrays and nested records over their copied bytes (their constructors
// take the storage as raw). A text or array that cannot be copied is left
// empty and logged.
void* CopyFields(const ZelkaRecordType* d, void* x, const void* y, CopyMode mode) {
  bool assign = mode == kAssign;
  if (mode == kConstruct) memcpy(x, y, d->size);
  const ZelkaRecordField* end = d->fields + (assign ? d->count : d->ownedCount);
  for (const ZelkaRecordField* f = d->fields; f != end; ++f) {
    void* to = FieldOf(x, f);
    const void* from = FieldOf(y, f);
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT:
        if (assign && JexStringAssign(static_cast<JexString*>(to),
                                      static_cast<const JexString*>(from)) == nullptr) {
          JexStringClear(static_cast<JexString*>(to));
          LogFieldLost(d, f);
        } else if (!assign &&
                   JexStringConstructCopy(static_cast<JexString*>(to),
                                          static_cast<const JexString*>(from)) == nullptr) {
          LogFieldLost(d, f);
        }
        break;
      case ZELKA_RECORDFIELD_ARRAY:
        if (!(assign ? f->record->vector->assign(to, from) : f->record->vector->copy(to, from)))
          LogFieldLost(d, f);
        break;
      case ZELKA_RECORDFIELD_NESTED:
        if (f->record->ops != nullptr) {
          if (assign) {
            f->record->ops->assign(to, from);
          } else {
            f->record->ops->constructCopy(to, from);
          }
        } else {
          CopyFields(f->record, to, from, assign ? kAssign : kConstructOverBytes);
        }
        break;
      default:
        CopyScalar(to, from, f->kind);
        break;
    }
  }
  return x;
}

}  // namespace

void* ZelkaRecordConstructCopy(const ZelkaRecordType* d, void* x, const void* y) {
  if (d->ops != nullptr) return d->ops->constructCopy(x, y);
  return CopyFields(d, x, y, kConstruct);
}

void* ZelkaRecordAssign(const ZelkaRecordType* d, void* x, const void* y) {
  if (d->ops != nullptr) return d->ops->assign(x, y);
  if (x == y) return x;
  return CopyFields(d, x, y, kAssign);
}

void ZelkaRecordDestruct(const ZelkaRecordType* d, void* x) {
  if (d->ops != nullptr) {
    d->ops->destruct(x);
    return;
  }
  for (const ZelkaRecordField* f = d->fields + d->ownedCount; f != d->fields;) {
    --f;
    void* m = FieldOf(x, f);
    switch (f->kind) {
      case ZELKA_RECORDFIELD_TEXT:
        JexStringDestruct(static_cast<JexString*>(m));
        break;
      case ZELKA_RECORDFIELD_ARRAY:
        f->record->vector->destruct(m);
        break;
      default:
        ZelkaRecordDestruct(f->record, m);
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Exports.

void* ZelkaRecordNew(const ZelkaRecordType* d) {
  JexAllocator* heap = JexMemoryGetAllocator();
  void* x = JexAllocatorAllocate(heap, d->size);
  if (x == nullptr) return nullptr;
  if (ZelkaRecordConstructDefault(d, x, heap) == nullptr) {
    JexAllocatorDeallocate(heap, x, d->size);
    return nullptr;
  }
  return x;
}

void* ZelkaRecordNewCopy(const ZelkaRecordType* d, const void* other, const char* api) {
  if (!ZelkaApiCheckRecord_(other, api)) return nullptr;
  JexAllocator* heap = JexMemoryGetAllocator();
  void* x = JexAllocatorAllocate(heap, d->size);
  if (x == nullptr) return nullptr;
  if (ZelkaRecordConstructCopy(d, x, other) == nullptr) {
    JexAllocatorDeallocate(heap, x, d->size);
    return nullptr;
  }
  return x;
}

void ZelkaRecordDelete(const ZelkaRecordType* d, void* record, const char* api) {
  if (!ZelkaApiCheckRecord_(record, api)) return;
  ZelkaRecordDestruct(d, record);
  JexAllocatorDeallocate(JexMemoryGetAllocator(), record, d->size);
}

const char* ZelkaRecordGetText(const ZelkaRecordType* d, uint32_t field, const void* record,
                               const char* api) {
  if (!ZelkaApiCheckRecord_(record, api)) return "";
  return JexStringGetCStr(static_cast<const JexString*>(FieldOf(record, Row(d, field))));
}

void ZelkaRecordSetText(const ZelkaRecordType* d, uint32_t field, void* record, const char* text,
                        const char* api) {
  if (ZelkaApiCheckRecord_(record, api))
    ZelkaApiSetText_(static_cast<JexString*>(FieldOf(record, Row(d, field))), text, api);
}

const void* ZelkaRecordGetMember(const ZelkaRecordType* d, uint32_t field, const void* record,
                                 const char* api) {
  return ZelkaApiCheckRecord_(record, api) ? FieldOf(record, Row(d, field)) : nullptr;
}

void ZelkaRecordSetNested(const ZelkaRecordType* d, uint32_t field, void* record, const void* value,
                          const char* api) {
  const ZelkaRecordField* f = Row(d, field);
  if (ZelkaApiCheckRecord_(record, api) && ZelkaApiCheckArgument_(value, api, f->name))
    ZelkaRecordAssign(f->record, FieldOf(record, f), value);
}

void ZelkaRecordSetArray(const ZelkaRecordType* d, uint32_t field, void* record,
                         const void* const* items, int32_t count, const char* api) {
  const ZelkaRecordField* f = Row(d, field);
  if (ZelkaApiCheckRecord_(record, api))
    f->record->vector->set(FieldOf(record, f), items, count, api);
}

void ZelkaRecordSetValues(const ZelkaRecordType* d, uint32_t field, void* record,
                          const void* values, int32_t count, const char* api) {
  const ZelkaRecordField* f = Row(d, field);
  if (ZelkaApiCheckRecord_(record, api))
    f->record->vector->setValues(FieldOf(record, f), values, count, api);
}

void** ZelkaRecordGetElements(const ZelkaRecordType* element, const void* vector, JexSizeT* count,
                              const char* api) {
  return element->vector->elements(vector, count, api);
}

void ZelkaRecordGetScalar(const ZelkaRecordType* d, uint32_t field, const void* record, void* value,
                          const char* api) {
  const ZelkaRecordField* f = Row(d, field);
  if (ZelkaApiCheckRecord_(record, api)) CopyScalar(value, FieldOf(record, f), f->kind);
}

void ZelkaRecordSetScalar(const ZelkaRecordType* d, uint32_t field, void* record, const void* value,
                          const char* api) {
  const ZelkaRecordField* f = Row(d, field);
  if (!ZelkaApiCheckRecord_(record, api)) return;
  if (f->kind == ZELKA_RECORDFIELD_ENUM) {
    // The value is read as the 32-bit integer it crosses the boundary as:
    // an undefined value is refused, never loaded as the enumeration.
    int32_t raw;
    memcpy(&raw, value, sizeof raw);
    if (!ZelkaApiCheckEnumeration_(raw, f->enumeration->count, api, f->enumeration->name)) return;
  }
  CopyScalar(FieldOf(record, f), value, f->kind);
}

// ---------------------------------------------------------------------------
// Arrays of texts.

namespace {

using TextOps = zelkarecord::ElementOps<JexString, &JexStringConstructCopy, &JexStringAssign,
                                        &JexStringDestruct>;
using TextThunks = zelkarecord::VectorThunks<TextOps>;

// Set: the items are C texts; the field is replaced by a copy of each text
// in order, one that cannot be stored skipped. The copies are made aside
// first, so that texts read from the field itself survive its emptying.
void SetTexts(void* x, const void* const* items, int32_t count, const char* api) {
  using V = jexcontainers::Vector<TextOps>;
  auto* v = static_cast<JexVector<JexString>*>(x);
  if (!ZelkaApiCheckCount_(count, api)) return;
  if (count > 0 && !ZelkaApiCheckArgument_(items, api, "element list")) return;
  JexVector<JexString> aside;
  zelkaapi::VectorConstructDefault(&aside, v->allocator);
  zelkaapi::AppendTexts<TextOps>(&aside, reinterpret_cast<const char* const*>(items), count, api);
  if (V::Assign(v, &aside) == nullptr) {
    V::Clear(v);
    JEX_LOG_ERROR(ZelkaApiGetLogCategory_(), "%s: the texts were not stored", api);
  }
  V::Destruct(&aside);
}

const ZelkaRecordVectorOps kTextVectorOps = {
    .constructDefault = &TextThunks::ConstructDefault,
    .copy = &TextThunks::Copy,
    .assign = &TextThunks::Assign,
    .destruct = &TextThunks::Destruct,
    .set = &SetTexts,
    .elements = &TextThunks::Elements,
};

}  // namespace

const ZelkaRecordType ZelkaRecordText_ = {"text", sizeof(JexString), 0u, nullptr, nullptr,
                                          &kTextVectorOps, 0u};
