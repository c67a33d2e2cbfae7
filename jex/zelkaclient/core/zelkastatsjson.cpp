// The JSON form of the statistics records, walked over the records' tables.
#include "jex/zelkaclient/core/zelkastatsjson.h"

#include <math.h>
#include <string.h>
#include <zlib.h>

#include "jex/os/jexlog.h"
#include "jex/utils/jexbase64.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaclientcategories.h"
#include "jex/zelkaclient/core/zelkarecord_impl.h"

namespace {

// Turns a statistics record into JSON by walking its field table, so there is no separate field
// list per record here. ZelkaStatsRecordToJson finds the table by name, WriteRecord goes through
// its fields, and WriteField picks the JSON form by kind, calling back into WriteRecord for nested
// records and array elements. A false result passes straight up, so the first failure ends the
// walk. ZelkaStatsCompress works apart from this, on finished text.
const char* const kFormats[] = {
    "ZELKA_MEDIAFORMAT_IN16", "ZELKA_MEDIAFORMAT_FL32", "ZELKA_MEDIAFORMAT_NULL",
    "ZELKA_MEDIAFORMAT_I420", "ZELKA_MEDIAFORMAT_YU12", "ZELKA_MEDIAFORMAT_YUYV",
    "ZELKA_MEDIAFORMAT_YUY2", "ZELKA_MEDIAFORMAT_yuvs", "ZELKA_MEDIAFORMAT_2vuy",
    "ZELKA_MEDIAFORMAT_UYVY", "ZELKA_MEDIAFORMAT_HDYC", "ZELKA_MEDIAFORMAT_yuv2",
    "ZELKA_MEDIAFORMAT_yuvu", "ZELKA_MEDIAFORMAT_NV12", "ZELKA_MEDIAFORMAT_NV21",
    "ZELKA_MEDIAFORMAT_24BG", "ZELKA_MEDIAFORMAT_raw",  "ZELKA_MEDIAFORMAT_BGRA",
    "ZELKA_MEDIAFORMAT_RGBA", "ZELKA_MEDIAFORMAT_ARGB", "ZELKA_MEDIAFORMAT_BYR1",
    "ZELKA_MEDIAFORMAT_BYR2", "ZELKA_MEDIAFORMAT_JPEG", "ZELKA_MEDIAFORMAT_MJPG",
    "ZELKA_MEDIAFORMAT_dmb1", "ZELKA_MEDIAFORMAT_avc1", "ZELKA_MEDIAFORMAT_hvc1",
    "ZELKA_MEDIAFORMAT_M420", "ZELKA_MEDIAFORMAT_420f", "ZELKA_MEDIAFORMAT_420v",
    "ZELKA_MEDIAFORMAT_Y8"};
// The media format code is the index into kFormats, so the texts must stand in the enumeration's
// order; this check catches a wrong count but not two swapped entries.
static_assert(sizeof(kFormats) / sizeof(kFormats[0]) == ZELKA_MEDIAFORMAT_Y8 + 1,
              "one text per media format");

// Copies the bytes out instead of casting the address, which puts no demand on alignment at that
// offset. V must have the size of the stored field.
template <typename V>
V Read(const void* record, uint32_t offset) {
  V value;
  memcpy(&value, static_cast<const char*>(record) + offset, sizeof(V));
  return value;
}

bool WriteRecord(const ZelkaRecordType* type, const void* record, JexJson* object);

// Adds an empty object or array member and returns it in place: the
// nested records are written straight into the document, never built
// aside and copied in.
JexJson* AddEmpty(JexJson* object, const char* name, bool array) {
  JexJson empty;
  if ((array ? JexJsonConstructArray(&empty, object->allocator)
             : JexJsonConstructObject(&empty, object->allocator)) == nullptr)
    return nullptr;
  bool added = JexJsonObjectAdd(object, name, &empty);
  JexJsonDestruct(&empty);
  return added ? JexJsonObjectGet(object, name) : nullptr;
}

// An array of element records as a JSON array member.
bool WriteArray(const ZelkaRecordField* field, const void* vector, JexJson* object) {
  // The element type is known only through the field's table, so the vector is viewed as bytes and
  // stepped by the record size: with 24-byte elements, 72 bytes between begin and end make three
  // passes.
  const auto* v = static_cast<const JexVector<char>*>(vector);
  JexJson* array = AddEmpty(object, field->name, true);
  if (array == nullptr) return false;
  JexJson empty;
  if (JexJsonConstructObject(&empty, object->allocator) == nullptr) return false;
  bool ok = true;
  uint32_t size = field->record->size;
  for (const char* e = v->begin; ok && e != v->end; e += size) {
    ok = JexJsonArrayAppend(array, &empty);
    // The same empty object is appended on each pass, so the one to fill is the element now last
    // in the array, found at size minus one.
    JexJson* element = ok ? JexJsonArrayGetElement(array, JexJsonArrayGetSize(array) - 1) : nullptr;
    ok = element != nullptr && WriteRecord(field->record, e, element);
  }
  JexJsonDestruct(&empty);
  return ok;
}

bool WriteField(const ZelkaRecordField* field, const void* record, JexJson* object) {
  const void* at = static_cast<const char*>(record) + field->offset;
  switch (field->kind) {
    case ZELKA_RECORDFIELD_TEXT:
      return JexJsonObjectAddString(object, field->name,
                                    JexStringGetCStr(static_cast<const JexString*>(at)));
    case ZELKA_RECORDFIELD_ARRAY:
      return WriteArray(field, at, object);
    case ZELKA_RECORDFIELD_NESTED: {
      JexJson* nested = AddEmpty(object, field->name, false);
      return nested != nullptr && WriteRecord(field->record, at, nested);
    }
    case ZELKA_RECORDFIELD_U32:
      return JexJsonObjectAddUint64(object, field->name, Read<uint32_t>(record, field->offset));
    case ZELKA_RECORDFIELD_S32:
      return JexJsonObjectAddInt64(object, field->name, Read<int32_t>(record, field->offset));
    case ZELKA_RECORDFIELD_U64:
      return JexJsonObjectAddUint64(object, field->name, Read<uint64_t>(record, field->offset));
    case ZELKA_RECORDFIELD_F64: {
      // NaN and the infinities have no JSON form: such a measurement is
      // left out rather than making the whole document invalid.
      double value = Read<double>(record, field->offset);
      return !isfinite(value) || JexJsonObjectAddFloat64(object, field->name, value);
    }
    case ZELKA_RECORDFIELD_BOOL:
      return JexJsonObjectAddBool(object, field->name, Read<bool>(record, field->offset) ? 1 : 0);
    case ZELKA_RECORDFIELD_ENUM: {
      if (field->enumeration == nullptr || strcmp(field->enumeration->name, "ZelkaMediaFormat") != 0)
        return JexJsonObjectAddInt64(object, field->name, Read<int32_t>(record, field->offset));
      const char* text = ZelkaMediaFormatGetName(Read<int32_t>(record, field->offset));
      // A code outside the table gives null, and the member is skipped with true, so the rest of
      // the record is still written.
      return text == nullptr || JexJsonObjectAddString(object, field->name, text);
    }
    default:
      // A kind without a case here fails the whole document, so a new kind in the tables needs its
      // own case.
      return false;
  }
}

bool WriteRecord(const ZelkaRecordType* type, const void* record, JexJson* object) {
  for (uint32_t i = 0; i < type->count; ++i) {
    if (!WriteField(&type->fields[i], record, object)) return false;
  }
  return true;
}

}  // namespace

const char* ZelkaMediaFormatGetName(int32_t format) {
  if (format < 0 || format > ZELKA_MEDIAFORMAT_Y8) return nullptr;
  return kFormats[format];
}

// `stats` is read through the offsets of the table named by `record`, so the name must be that of
// the type `stats` points to.
bool ZelkaStatsRecordToJson(const char* record, const void* stats, JexJson* object) {
  const ZelkaRecordType* type = ZelkaRecordTypeFind(record);
  if (type == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "No statistics record named %s", record);
    return false;
  }
  if (!WriteRecord(type, stats, object)) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to write %s to Json.", record);
    return false;
  }
  return true;
}

JexJson* ZelkaEndpointStatsToJson(const ZelkaEndpointStats* stats, JexJson* object,
                                  JexAllocator* allocator) {
  if (JexJsonConstructObject(object, allocator) == nullptr) return nullptr;
  if (ZelkaStatsRecordToJson("ZelkaEndpointStats", stats, object)) return object;
  // WriteRecord may have added some members already, so the object built above is destructed
  // before null is returned.
  JexJsonDestruct(object);
  return nullptr;
}

// Unlike ZelkaEndpointStatsToJson, this expects an object the caller has already constructed, and
// leaves it to the caller on failure.
bool ZelkaRoomStatsToJson(const ZelkaRoomStats* stats, JexJson* object) {
  return ZelkaStatsRecordToJson("ZelkaRoomStats", stats, object);
}

bool ZelkaUserStatsToJson(const ZelkaUserStats* stats, JexJson* object) {
  return ZelkaStatsRecordToJson("ZelkaUserStats", stats, object);
}

bool ZelkaParticipantStatsToJson(const ZelkaParticipantStats* stats, JexJson* object) {
  return ZelkaStatsRecordToJson("ZelkaParticipantStats", stats, object);
}

bool ZelkaStatsCompress(const char* text, JexString* out, JexAllocator* allocator) {
  // `out` is constructed before the other steps that can fail, so after their failures it is an
  // empty string the caller still has to destruct.
  if (JexStringConstructDefault(out, allocator) == nullptr) return false;
  // The text goes with its terminating NUL, as the service reads it.
  uLong length = (uLong)strlen(text) + 1;
  // compressBound gives the largest output for this length, so a single compress2 call cannot run
  // out of room.
  uLongf bound = compressBound(length);
  auto* buffer = static_cast<Bytef*>(JexAllocatorAllocate(allocator, bound));
  if (buffer == nullptr) {
    JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to allocate the compression buffer.");
    return false;
  }
  memset(buffer, 0, bound);
  // compress2 takes the buffer's capacity in size and replaces it with the compressed length;
  // bound stays unchanged because the deallocation needs the allocated size.
  uLongf size = bound;
  bool ok = compress2(buffer, &size, reinterpret_cast<const Bytef*>(text), length,
                      Z_DEFAULT_COMPRESSION) == Z_OK;
  if (!ok) JEX_LOG_ERROR(ZelkaEndpointObjectLogCategory_(), "Failed to compress the statistics.");
  ok = ok && JexBase64EncodeToString(buffer, size, out, false);
  JexAllocatorDeallocate(allocator, buffer, bound);
  if (!ok) JexStringClear(out);
  return ok;
}
