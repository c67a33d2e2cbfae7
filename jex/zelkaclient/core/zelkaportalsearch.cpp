// The portal's search rows as data-form items and the find element read
// into the portal's queries.
#include "jex/zelkaclient/core/zelkaportalsearch.h"

#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/xmpp/plugin/jexxmppadvancedsearch_gen.h"
#include "jex/xmpp/plugin/jexxmppcore.h"
#include "jex/xmpp/plugin/jexxmppdataforms_gen.h"
#include "jex/xmpp/plugin/jexxmppdatetime.h"

namespace {

// The category of the search that asked: its refusal and the reason go
// together.
JexLogCategory PortalSearchLog_() { return JexSignalingGetLogCategory(); }

// A decimal count of nanoseconds as a date-time text; false for anything
// else (kept as it is then).
bool PortalTimeText_(const JexString* value, char* text, JexSizeT size) {
  const char* p = JexStringGetCStr(value);
  // Without this an empty text would skip the loop and come out as the date-time of 0 instead of
  // being kept as it is.
  if (p == nullptr || *p == '\0') return false;
  int64_t t = 0;
  for (; *p != '\0'; ++p) {
    // A sign, a space or a point ends the reading too, so "-5" and "1.5" are not taken as times.
    if (*p < '0' || *p > '9') return false;
    const int64_t d = *p - '0';
    // Tested before the multiplication, since signed overflow is undefined. With t at
    // 922337203685477580 a last digit 7 gives exactly INT64_MAX and passes; for 8 the bound drops
    // to 922337203685477579 and the text is refused.
    if (t > (INT64_MAX - d) / 10) return false;
    t = t * 10 + d;
  }
  return JexXmppDateTimeFormat(t, text, size) > 0;
}

// One field of the item: var name, one value.
bool PortalPushField_(JexVector<JexSharedPtr>* fields, const JexString* name, const char* value,
                      JexAllocator* a) {
  JexVector<JexString> values;
  if (JexVectorStringConstructDefault(&values, a) == nullptr) return false;
  JexSharedPtr f;
  // From here each step runs only if the one before succeeded, and a failure still reaches the
  // release of values below.
  bool ok = JexVectorStringAddCStr(&values, value, false);
  if (ok) ok = JexXmppDataFieldConstructDefault(&f, a) != nullptr;
  if (ok) {
    ok = JexXmppDataFieldSetVar(&f, name) != nullptr &&
         JexXmppDataFieldSetValues(&f, &values) != nullptr &&
         JexVectorSharedVoidPtrPushBack(fields, &f);
    // Releases the local handle whether or not the push succeeded; after a push the vector's own
    // entry keeps the field alive.
    JexXmppDataFieldDestruct(&f);
  }
  JexVectorStringDestruct(&values);
  return ok;
}

// Null for a null handle, a handle without an object and an element without attributes alike, so
// the caller needs one check. The cast is unchecked: the caller must have seen the field kind
// first.
const JexXmppAdvancedSearchFieldTypeAttrs* PortalFieldAttrs_(const JexSharedPtr* field) {
  const auto* e = field != nullptr
                      ? static_cast<const JexXmppAdvancedSearchFieldTypeElement*>(field->object)
                      : nullptr;
  return e != nullptr ? static_cast<const JexXmppAdvancedSearchFieldTypeAttrs*>(e->attributes.object)
                      : nullptr;
}

bool PortalRefuse_(const char* reason) {
  JEX_LOG_WARNING(PortalSearchLog_(), "Portal search expression not read: %s", reason);
  return false;
}

// The condition's name and value into out.
bool PortalReadField_(const JexSharedPtr* field, int32_t kind, JexPortalSearchFind* out) {
  const JexXmppAdvancedSearchFieldTypeAttrs* attrs = PortalFieldAttrs_(field);
  // Only the name is required; a condition with an empty value is still read.
  if (attrs == nullptr || JexStringGetLength(&attrs->name) == 0)
    return PortalRefuse_("a field condition without a name");
  JexString name, value;
  // Both texts are copied before out is written, so a failed copy leaves out as it was.
  if (JexStringConstructCopy(&name, &attrs->name) == nullptr) return PortalRefuse_("out of memory");
  if (JexStringConstructCopy(&value, &attrs->value) == nullptr) {
    JexStringDestruct(&name);
    return PortalRefuse_("out of memory");
  }
  bool ok = JexStringAssign(&out->field, &name) != nullptr;
  if (ok) ok = JexStringAssign(&out->value, &value) != nullptr;
  JexStringDestruct(&value);
  JexStringDestruct(&name);
  if (!ok) return PortalRefuse_("out of memory");
  // Set last, so the kind changes only once both texts are stored.
  out->kind = kind;
  return true;
}

}  // namespace

bool ZelkaPortalSearchBuildItem_(const JexPortalSearchRow* row, JexSharedPtr* item,
                                 JexAllocator* allocator) {
  if (row == nullptr || item == nullptr || allocator == nullptr) return false;
  JexVector<JexSharedPtr> fields;
  if (JexVectorSharedVoidPtrConstructDefault(&fields, allocator) == nullptr) return false;
  bool ok = true;
  // Names and values pair by position and the shorter list ends the loop: three names with two
  // values give two fields. The first field that fails ends it as well.
  for (const JexString *n = row->names.begin, *v = row->values.begin;
       ok && n != row->names.end && v != row->values.end; ++n, ++v) {
    // value may point into this buffer, so it must be used within the same pass.
    char time[32];
    const char* value = JexStringEqualCStr(n, "TIMESTAMP") && PortalTimeText_(v, time, sizeof time)
                            ? time
                            : JexStringGetCStr(v);
    ok = PortalPushField_(&fields, n, value, allocator);
  }
  JexSharedPtr built;
  if (ok) ok = JexXmppDataItemConstruct(&built, &fields, allocator) != nullptr;
  // Released before ok is looked at, which covers both exits.
  JexVectorSharedVoidPtrDestruct(&fields);
  if (!ok) {
    JEX_LOG_ERROR(PortalSearchLog_(), "Portal search row dropped: out of memory");
    return false;
  }
  // The old handle goes only once the new item exists, so item must hold a constructed handle on
  // entry. built is not destructed afterwards, because its share now belongs to item.
  JexSharedPtrDestruct(item);
  *item = built;  // the handle moves
  return true;
}

bool ZelkaPortalSearchReadFind_(const JexSharedPtr* query, JexPortalSearchFind* out) {
  if (out == nullptr) return false;
  const auto* find = query != nullptr
                         ? static_cast<const JexXmppAdvancedSearchFindTypeElement*>(query->object)
                         : nullptr;
  if (find == nullptr) return PortalRefuse_("no find element");
  // Checked before the count, so that an empty find is logged with its own reason.
  if (find->items.begin == find->items.end) return PortalRefuse_("no condition");
  if (JexVectorGetSize(&find->items) != 1) return PortalRefuse_("more than one operand");
  const auto* record =
      static_cast<const JexXmppAdvancedSearchFindTypeItemRecord*>(find->items.begin->object);
  // A null record counts as having no kind and is refused further down, so record is not null
  // wherever it is used below.
  const uint32_t kind = record != nullptr ? record->kind : JEX_XMPPADVANCEDSEARCHFINDTYPEITEM_NONE;
  if (kind == JEX_XMPPADVANCEDSEARCHFINDTYPEITEM_FIELD)
    return PortalReadField_(&record->field, JEX_PORTALSEARCHFIND_Field, out);
  if (kind == JEX_XMPPADVANCEDSEARCHFINDTYPEITEM_ANDGROUP)
    return PortalRefuse_("an all-of group");
  // Catches every remaining kind; past this line the operand is an any-of group.
  if (kind != JEX_XMPPADVANCEDSEARCHFINDTYPEITEM_ORGROUP) return PortalRefuse_("no condition");
  const auto* group = static_cast<const JexXmppAdvancedSearchOrTypeElement*>(record->orGroup.object);
  if (group == nullptr || group->items.begin == group->items.end)
    return PortalRefuse_("an empty any-of group");
  const auto* first =
      static_cast<const JexXmppAdvancedSearchOrTypeItemRecord*>(group->items.begin->object);
  if (first == nullptr || first->kind != JEX_XMPPADVANCEDSEARCHORTYPEITEM_FIELD)
    return PortalRefuse_("an any-of group led by a group");
  // Later operands are neither examined nor logged: a group of fields A, B and C is read as A
  // alone, and the kind tells the portal that it came from a group.
  return PortalReadField_(&first->field, JEX_PORTALSEARCHFIND_OrFirstField, out);
}

bool ZelkaPortalSearchRegister_(void) {
  JexPortalSearchSetRowBuilder(&ZelkaPortalSearchBuildItem_);
  JexPortalSearchSetFindReader(&ZelkaPortalSearchReadFind_);
  return true;
}

void ZelkaPortalSearchUnregister_(void) {
  // Taken back in the reverse order of registration.
  JexPortalSearchSetFindReader(nullptr);
  JexPortalSearchSetRowBuilder(nullptr);
}
