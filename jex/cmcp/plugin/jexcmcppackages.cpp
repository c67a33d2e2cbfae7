/*
 * Converts between conference package XML and the plain records an application uses, in both
 * directions. Each reader parses a document into reference-counted package records, looks through
 * them with null-tolerant accessors, and copies what it needs into a JexCmcpPackageContent, which
 * must be constructed first because its lists supply the allocators. Each writer builds package
 * records from roster members or mesh nodes and serialises them into the output string at the very
 * end. Success is carried in a flag that stops further work while the cleanup below it still runs.
 * The focus and node functions in the middle own the mesh records and their vectors.
 */
#include "jex/cmcp/plugin/jexcmcppackages.h"

#include <stdio.h>
#include <string.h>

#include "jex/scel/eventpackages/jexeventpackages.h"
#include "jex/os/jexarenaallocator.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/signaling/jexsignalingconversions.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Views into the package records: never copies, null for an empty handle.
template <typename T>
T* Record_(const JexSharedPtr* handle) {
  // A handle that exists but holds no object gives null as well, because the cast passes a null
  // pointer through.
  return handle == nullptr ? nullptr : static_cast<T*>(handle->object);
}
// Every element record starts with its content and attribute handles.
template <typename Element, typename Content>
Content* Content_(const JexSharedPtr* element) {
  // Two steps that can each end in null: the element record behind the handle, then the content
  // record behind its first handle. One null check by the caller therefore covers a missing
  // element and a missing content.
  Element* e = Record_<Element>(element);
  return e == nullptr ? nullptr : Record_<Content>(&e->content);
}
template <typename Element, typename Attrs>
Attrs* Attrs_(const JexSharedPtr* element) {
  Element* e = Record_<Element>(element);
  return e == nullptr ? nullptr : Record_<Attrs>(&e->attributes);
}

// Tells the generic vector how to copy and destroy an element that owns strings and a URI. Copy
// turns the null of a failed copy constructor into false, so a failed append can be reported.
struct FocusOps : JexElementOpsBase {
  using Type = JexCmcpFocusEntry;
  static bool Copy(JexCmcpFocusEntry* to, const JexCmcpFocusEntry* from) {
    return JexCmcpFocusEntryConstructCopy(to, from) != nullptr;
  }
  static void Destruct(JexCmcpFocusEntry* x) { JexCmcpFocusEntryDestruct(x); }
};
using FocusVector = jexcontainers::Vector<FocusOps>;

struct NodeOps : JexElementOpsBase {
  using Type = JexCmcpMeshNode;
  static bool Copy(JexCmcpMeshNode* to, const JexCmcpMeshNode* from) {
    return JexCmcpMeshNodeConstructCopy(to, from) != nullptr;
  }
  static void Destruct(JexCmcpMeshNode* x) { JexCmcpMeshNodeDestruct(x); }
};
using NodeVector = jexcontainers::Vector<NodeOps>;

// The decimal value of a whole number text; 0 for anything else (an empty
// text, a sign, other characters, or more than 32 bits).
uint32_t DurationBits_(const JexString* text) {
  // The header's bit set as a worked case: "13" is 8 + 4 + 1, so the entry is named by its
  // conference URI, is hidden and is not selectable. "4294967295" is the largest text accepted;
  // "4294967296", "+1" and "1 " all give 0.
  const char* s = JexStringGetCStr(text);
  JexSizeT n = JexStringGetLength(text);
  if (n == 0) return 0;
  uint64_t value = 0;
  for (JexSizeT i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    value = value * 10 + (uint64_t)(s[i] - '0');
    // Checked after every digit, so value is at most 0xFFFFFFFF before the next multiplication and
    // the 64-bit sum cannot wrap, however long the text is.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return (uint32_t)value;
}

// The comparison is exact, including case. A null b matches nothing, so a caller that passes no
// name simply gets no match.
bool Equal_(const JexString* a, const char* b) {
  return b != nullptr && strcmp(JexStringGetCStr(a), b) == 0;
}

// The list an entry of that event goes to.
JexVector<JexRosterMember>* ListOf_(JexCmcpPackageContent* content, uint32_t event) {
  // An event that is neither leave nor update counts as a join. ReserveLists_ has to sort entries
  // the same way, since AddParticipant_ writes into the chosen list without checking its capacity.
  return event == JEX_PARTPKGPARTICIPANTEVENT_Leave    ? &content->left
         : event == JEX_PARTPKGPARTICIPANTEVENT_Update ? &content->updated
                                                       : &content->joined;
}

// One participant entry as a roster member, made in place at the end of the
// list of its event (room was reserved for it). An entry that names nobody
// is skipped (logged); false only when memory runs out.
bool AddParticipant_(const JexSharedPtr* element, const char* dialogName, const char* localUri,
                     JexCmcpPackageContent* content) {
  JexPartPkgParticipantContent* p =
      Content_<JexPartPkgParticipantElement, JexPartPkgParticipantContent>(element);
  // An element without content is passed over without a log line. ReserveLists_ leaves such
  // elements out of its counts too.
  if (p == nullptr) return true;
  uint32_t bits = DurationBits_(&p->duration);
  bool byConference = (bits & 1u) != 0;
  // The identity of the member depends on bit 1: with it the conference URI becomes the id and the
  // participant URI the second id; without it the participant URI is the id and no second id is
  // assigned.
  const JexString* id = byConference ? &p->confUri : &p->participantUri;
  if (JexStringGetLength(id) == 0) {
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Participant package: an entry without %s skipped",
                    byConference ? "confUri" : "participantUri");
    return true;
  }
  JexVector<JexRosterMember>* list = ListOf_(content, p->event);
  JexAllocator* allocator = list->allocator;
  // This is the unused slot just past the last element. The member does not belong to the list
  // until end is advanced at the bottom, so a failure on the way only has to destroy this one slot
  // and the list stays consistent.
  JexRosterMember* member = list->end;
  // Built with the list's allocator, not the one that holds the package records, because the
  // member must outlive those records.
  if (JexRosterMemberConstruct(member, JexStringGetCStr(id), allocator) == nullptr) return false;
  bool ok = true;
  if (byConference) ok = JexStringAssign(&member->secondId, &p->participantUri) != nullptr;
  ok = ok && JexStringAssign(&member->name, &p->displayText) != nullptr;
  if (ok && (p->presence & JEX_PARTPKGPARTICIPANTCONTENT_METADATA) != 0)
    ok = JexStringAssign(&member->information, &p->metaData) != nullptr;
  // Only the types 1 to 4 are taken over. For 0, 5 or an absent type, kind keeps the value the
  // constructor gave it.
  if ((p->presence & JEX_PARTPKGPARTICIPANTCONTENT_PARTICIPANTTYPE) != 0 &&
      p->participantType >= 1 && p->participantType <= 4)
    member->kind = (int32_t)p->participantType;
  // The name that is compared follows the choice of id: the conference URI against dialogName, the
  // participant URI against localUri. One entry is never tested against both.
  member->local = byConference ? Equal_(&p->confUri, dialogName)
                               : Equal_(&p->participantUri, localUri);
  member->recording = (bits & 2u) != 0;
  member->hidden = (bits & 4u) != 0;
  // This bit is inverted: 8 switches the flag off, so an entry with no bits set, or with an
  // unreadable duration, is selectable.
  member->selectable = (bits & 8u) == 0;
  // A leaving member is recorded without its sources, even when the entry lists some.
  if (ok && p->event != JEX_PARTPKGPARTICIPANTEVENT_Leave && !JexVectorIsEmpty(&p->source)) {
    // Sources are made in place too: a copy of each would double the work.
    JexVector<JexSource>* sources = &member->sources;
    // Room for all sources is made first, since the loop constructs at sources->end without
    // checking capacity. It is an upper bound, because sources that cannot be read take no slot.
    ok = JexVectorSourceReserve(sources, JexVectorGetSize(&p->source));
    for (const JexSharedPtr* s = p->source.begin; ok && s != p->source.end; ++s) {
      if (JexSourceConstructFromProtocolSource(sources->end, s, allocator) == nullptr) {
        JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                        "Participant package: a source of [%s] cannot be read; skipped",
                        JexStringGetCStr(id));
        // end is not advanced here, so the next source is constructed in the same slot and the
        // list has no gap. The member itself is kept.
        continue;
      }
      ++sources->end;
    }
  }
  if (!ok) {
    JexRosterMemberDestruct(member);
    return false;
  }
  ++list->end;
  return true;
}

// Room for every entry in the list of its event, so that entries are made
// in place and never moved.
bool ReserveLists_(const JexPartPkgParticipantPackageContent* c, JexCmcpPackageContent* content) {
  // Counts first, then reserves once per list. Entries that AddParticipant_ later skips for want
  // of an id are counted too, so the room can be larger than needed but not smaller.
  JexSizeT counts[3] = {0, 0, 0};
  for (const JexSharedPtr* p = c->participant.begin; p != c->participant.end; ++p) {
    JexPartPkgParticipantContent* entry =
        Content_<JexPartPkgParticipantElement, JexPartPkgParticipantContent>(p);
    // Event numbers above 2 are counted in slot 0, matching the fallback to the joined list in
    // ListOf_. Events 0, 0, 1 and 7 give the counts 3, 1 and 0.
    if (entry != nullptr) ++counts[entry->event <= 2 ? entry->event : 0];
  }
  // The order here is joined, left, updated, because the index is the event's number, while
  // ListOf_ chooses by the event's name. If the enum values change, this array must change with
  // them. The present size is added to each count, so entries already in a list keep their place
  // in the reckoning.
  JexVector<JexRosterMember>* lists[3] = {&content->joined, &content->left, &content->updated};
  for (int i = 0; i < 3; ++i)
    if (!JexVectorRosterMemberReserve(lists[i], JexVectorGetSize(lists[i]) + counts[i]))
      return false;
  return true;
}

// One focus of a mesh entry: a focus entry, or for a leave the focus's id
// in the node's left list.
bool AddFocus_(const JexSharedPtr* element, const char* conferenceId, JexCmcpMeshNode* node) {
  JexMeshPkgFocusContent* f = Content_<JexMeshPkgFocusElement, JexMeshPkgFocusContent>(element);
  if (f == nullptr) return true;
  // A focus that leaves is reduced to its id; its display text, contact and version are not read.
  if (f->event == JEX_MESHPKGFOCUSEVENT_Leave)
    return JexVectorStringPushBack(&node->leftFoci, &f->id);
  // Assembled in a local record and then copied into the node, so the local one is destroyed at
  // the end whether or not the append succeeded.
  JexCmcpFocusEntry focus;
  if (JexCmcpFocusEntryConstruct(&focus, node->foci.allocator) == nullptr) return false;
  bool ok = JexStringAssign(&focus.id, &f->id) != nullptr &&
            JexStringAssign(&focus.displayText, &f->displayText) != nullptr;
  if (ok) {
    // What decides is whether the element was present, not whether it has text: a conference id
    // that is present but empty stays empty and is not replaced by the member's own.
    if ((f->presence & JEX_MESHPKGFOCUSCONTENT_CONFERENCEID) != 0)
      ok = JexStringAssign(&focus.conferenceId, &f->conferenceId) != nullptr;
    else
      ok = JexStringAssignCStr(&focus.conferenceId, conferenceId != nullptr ? conferenceId : "") !=
           nullptr;
  }
  // Only the first URI of the list is looked at. One that cannot be parsed costs the focus its
  // contact, not its place: hasContactUri stays false, ok stays true and the focus is still added.
  if (ok && !JexVectorIsEmpty(&f->contactUri)) {
    JexUri uri;
    if (JexUriConstructStr(&uri, JexStringGetCStr(f->contactUri.begin), node->foci.allocator) !=
        nullptr) {
      ok = JexUriAssign(&focus.contactUri, &uri) != nullptr;
      focus.hasContactUri = ok;
      JexUriDestruct(&uri);
    } else {
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Mesh package: contact URI of focus [%s] cannot be read",
                      JexStringGetCStr(&f->id));
    }
  }
  if ((f->presence & JEX_MESHPKGFOCUSCONTENT_VERSION) != 0) focus.version = f->version;
  ok = ok && JexVectorCmcpFocusEntryPushBack(&node->foci, &focus);
  JexCmcpFocusEntryDestruct(&focus);
  return ok;
}

// Parses with the package's own parser; the handle is deleted by the caller.
template <typename Package, typename Parse>
Package* Parse_(const char* document, const char* name, Parse parse, JexAllocator* allocator) {
  // A null document never reaches the parser and is reported just like a text that fails to parse.
  // The caller sees null in both cases and has nothing to delete.
  Package* package = document == nullptr ? nullptr : parse(document, 0, allocator);
  if (package == nullptr)
    JEX_LOG_WARNING(JexSignalingGetLogCategory(), "Not a %s package; ignored", name);
  return package;
}

}  // namespace

JexCmcpFocusEntry* JexCmcpFocusEntryConstruct(JexCmcpFocusEntry* focus, JexAllocator* allocator) {
  // Zeroing gives hasContactUri and version their false and 0; the constructors below then set up
  // the members that own memory.
  memset(static_cast<void*>(focus), 0, sizeof *focus);
  JexStringConstructDefault(&focus->id, allocator);
  JexStringConstructDefault(&focus->displayText, allocator);
  JexStringConstructDefault(&focus->conferenceId, allocator);
  // The one step here that is checked for failure. The three strings made before it are undone in
  // reverse order, so a null result leaves nothing for the caller to destruct.
  if (JexUriConstructDefault(&focus->contactUri, allocator) == nullptr) {
    JexStringDestruct(&focus->conferenceId);
    JexStringDestruct(&focus->displayText);
    JexStringDestruct(&focus->id);
    return nullptr;
  }
  return focus;
}

JexCmcpFocusEntry* JexCmcpFocusEntryConstructCopy(JexCmcpFocusEntry* focus,
                                                  const JexCmcpFocusEntry* other) {
  // The copy takes its allocator from the source's id string. All members are constructed before
  // the first assignment, so a failed assignment can be undone with the ordinary destructor.
  if (JexCmcpFocusEntryConstruct(focus, other->id.allocator) == nullptr) return nullptr;
  if (JexStringAssign(&focus->id, &other->id) == nullptr ||
      JexStringAssign(&focus->displayText, &other->displayText) == nullptr ||
      JexStringAssign(&focus->conferenceId, &other->conferenceId) == nullptr ||
      JexUriAssign(&focus->contactUri, &other->contactUri) == nullptr) {
    JexCmcpFocusEntryDestruct(focus);
    return nullptr;
  }
  focus->hasContactUri = other->hasContactUri;
  focus->version = other->version;
  return focus;
}

void JexCmcpFocusEntryDestruct(JexCmcpFocusEntry* focus) {
  // Expects a record whose construction succeeded. It releases what the members own, not the
  // record's own storage, which lets it serve stack variables and vector elements alike.
  JexUriDestruct(&focus->contactUri);
  JexStringDestruct(&focus->conferenceId);
  JexStringDestruct(&focus->displayText);
  JexStringDestruct(&focus->id);
}

JexCmcpMeshNode* JexCmcpMeshNodeConstruct(JexCmcpMeshNode* node, JexAllocator* allocator) {
  // Clears hasGateway along with everything else. The results of the member constructors are not
  // checked, and node itself is what comes back.
  memset(static_cast<void*>(node), 0, sizeof *node);
  JexStringConstructDefault(&node->id, allocator);
  JexStringConstructDefault(&node->gateway, allocator);
  JexVectorCmcpFocusEntryConstructDefault(&node->foci, allocator);
  JexVectorStringConstructDefault(&node->leftFoci, allocator);
  return node;
}

JexCmcpMeshNode* JexCmcpMeshNodeConstructCopy(JexCmcpMeshNode* node, const JexCmcpMeshNode* other) {
  JexCmcpMeshNodeConstruct(node, other->id.allocator);
  // The empty vectors made by the constructor are destroyed first, because the copy constructor
  // builds a vector in raw storage instead of assigning to a live one.
  JexVectorCmcpFocusEntryDestruct(&node->foci);
  JexVectorStringDestruct(&node->leftFoci);
  bool foci = JexVectorCmcpFocusEntryConstructCopy(&node->foci, &other->foci) != nullptr;
  bool left = JexVectorStringConstructCopy(&node->leftFoci, &other->leftFoci) != nullptr;
  // A vector whose copy failed is made empty again before anything else happens. Both vectors are
  // thus in a constructed state when the destructor below runs, whichever of the two copies
  // failed.
  if (!foci) JexVectorCmcpFocusEntryConstructDefault(&node->foci, other->id.allocator);
  if (!left) JexVectorStringConstructDefault(&node->leftFoci, other->id.allocator);
  if (!foci || !left || JexStringAssign(&node->id, &other->id) == nullptr ||
      JexStringAssign(&node->gateway, &other->gateway) == nullptr) {
    JexCmcpMeshNodeDestruct(node);
    return nullptr;
  }
  node->hasGateway = other->hasGateway;
  return node;
}

void JexCmcpMeshNodeDestruct(JexCmcpMeshNode* node) {
  JexVectorStringDestruct(&node->leftFoci);
  JexVectorCmcpFocusEntryDestruct(&node->foci);
  JexStringDestruct(&node->gateway);
  JexStringDestruct(&node->id);
}

JexVector<JexCmcpFocusEntry>* JexVectorCmcpFocusEntryConstructDefault(
    JexVector<JexCmcpFocusEntry>* vector, JexAllocator* allocator) {
  // The vector wrappers from here on give the template's operations plain names that the header
  // can declare, since FocusVector and NodeVector exist only inside this source file.
  return FocusVector::ConstructDefault(vector, allocator);
}
JexVector<JexCmcpFocusEntry>* JexVectorCmcpFocusEntryConstructCopy(
    JexVector<JexCmcpFocusEntry>* vector, const JexVector<JexCmcpFocusEntry>* other) {
  return FocusVector::ConstructCopy(vector, other);
}
bool JexVectorCmcpFocusEntryPushBack(JexVector<JexCmcpFocusEntry>* vector,
                                     const JexCmcpFocusEntry* focus) {
  return FocusVector::PushBack(vector, focus);
}
void JexVectorCmcpFocusEntryDestruct(JexVector<JexCmcpFocusEntry>* vector) {
  FocusVector::Destruct(vector);
}
JexVector<JexCmcpMeshNode>* JexVectorCmcpMeshNodeConstructDefault(
    JexVector<JexCmcpMeshNode>* vector, JexAllocator* allocator) {
  return NodeVector::ConstructDefault(vector, allocator);
}
JexVector<JexCmcpMeshNode>* JexVectorCmcpMeshNodeConstructCopy(
    JexVector<JexCmcpMeshNode>* vector, const JexVector<JexCmcpMeshNode>* other) {
  return NodeVector::ConstructCopy(vector, other);
}
bool JexVectorCmcpMeshNodePushBack(JexVector<JexCmcpMeshNode>* vector,
                                   const JexCmcpMeshNode* node) {
  return NodeVector::PushBack(vector, node);
}
void JexVectorCmcpMeshNodeDestruct(JexVector<JexCmcpMeshNode>* vector) {
  NodeVector::Destruct(vector);
}

void JexCmcpPackageContentConstruct(JexCmcpPackageContent* content, JexAllocator* allocator) {
  // The structure is not zeroed, so each field has to be set here; a list added to the record
  // needs a line here and one in the destructor. The same allocator goes to all lists, and the
  // readers fetch it back from joined, selected or added.
  content->full = false;
  JexVectorRosterMemberConstructDefault(&content->joined, allocator);
  JexVectorRosterMemberConstructDefault(&content->updated, allocator);
  JexVectorRosterMemberConstructDefault(&content->left, allocator);
  JexVectorStringConstructDefault(&content->selected, allocator);
  JexVectorCmcpMeshNodeConstructDefault(&content->added, allocator);
  JexVectorCmcpMeshNodeConstructDefault(&content->changed, allocator);
  JexVectorStringConstructDefault(&content->removed, allocator);
}

void JexCmcpPackageContentDestruct(JexCmcpPackageContent* content) {
  JexVectorStringDestruct(&content->removed);
  JexVectorCmcpMeshNodeDestruct(&content->changed);
  JexVectorCmcpMeshNodeDestruct(&content->added);
  JexVectorStringDestruct(&content->selected);
  JexVectorRosterMemberDestruct(&content->left);
  JexVectorRosterMemberDestruct(&content->updated);
  JexVectorRosterMemberDestruct(&content->joined);
}

bool JexCmcpReadParticipantPackage(const char* document, const char* dialogName,
                                   const char* localUri, JexCmcpPackageContent* content) {
  // The package's records live only for this call and every entry is made
  // with the content's allocator: they come from an arena, freed at once.
  JexArenaAllocator arena;
  // The arena draws on the content's own allocator. From here on every way out has to destruct it,
  // including the early return after a failed parse.
  JexAllocator* records = JexArenaAllocatorConstruct(&arena, content->joined.allocator, 0, 0);
  JexPartPkgParticipantPackage* package = Parse_<JexPartPkgParticipantPackage>(
      document, "participant", &JexPartPkgParticipantPackageParseXml, records);
  if (package == nullptr) {
    JexArenaAllocatorDestruct(&arena);
    return false;
  }
  using Element = JexPartPkgParticipantPackageElement;
  JexPartPkgParticipantPackageAttrs* attrs =
      Attrs_<Element, JexPartPkgParticipantPackageAttrs>(package);
  // A package without attributes counts as a partial change. When parsing fails this line is not
  // reached and full keeps its earlier value.
  content->full = attrs != nullptr &&
                  attrs->status == JEX_PARTPKGPARTICIPANTPACKAGEATTRSSTATUS_Full;
  JexPartPkgParticipantPackageContent* c =
      Content_<Element, JexPartPkgParticipantPackageContent>(package);
  // The reservation has to come before the first AddParticipant_. A package without content is a
  // success that adds nothing.
  bool ok = c == nullptr || ReserveLists_(c, content);
  if (c != nullptr)
    for (const JexSharedPtr* p = c->participant.begin; ok && p != c->participant.end; ++p)
      ok = AddParticipant_(p, dialogName, localUri, content);
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Participant package: out of memory");
  // Every record, text and handle of the package came from the arena: they
  // go with its chunks, without a walk that would release them one by one.
  JexArenaAllocatorDestruct(&arena);
  return ok;
}

bool JexCmcpReadSelectedParticipantPackage(const char* document, JexCmcpPackageContent* content) {
  // The records are parsed with the content's allocator directly, with no arena, and are therefore
  // released by the explicit delete at the end. This reader leaves content->full alone.
  JexSelPartPkgSelectedParticipantPackage* package =
      Parse_<JexSelPartPkgSelectedParticipantPackage>(
          document, "selected-participant", &JexSelPartPkgSelectedParticipantPackageParseXml,
          content->selected.allocator);
  if (package == nullptr) return false;
  JexSelPartPkgSelectedParticipantPackageContent* c =
      Content_<JexSelPartPkgSelectedParticipantPackageElement,
               JexSelPartPkgSelectedParticipantPackageContent>(package);
  bool ok = true;
  if (c != nullptr) {
    for (const JexSharedPtr* s = c->selectedParticipant.begin;
         ok && s != c->selectedParticipant.end; ++s) {
      using Element = JexSelPartPkgSelectedParticipantElement;
      JexSelPartPkgSelectedParticipantAttrs* a =
          Attrs_<Element, JexSelPartPkgSelectedParticipantAttrs>(s);
      JexSelPartPkgSelectedParticipantContent* t =
          Content_<Element, JexSelPartPkgSelectedParticipantContent>(s);
      // The attribute is preferred even when text is there as well, and its presence bit decides,
      // not its length. An entry with neither attributes naming an id nor content is passed over
      // silently.
      if (a != nullptr && (a->presence & JEX_SELPARTPKGSELECTEDPARTICIPANTATTRIBUTES_ID) != 0)
        ok = JexVectorStringPushBack(&content->selected, &a->id);
      else if (t != nullptr)
        ok = JexVectorStringPushBack(&content->selected, &t->content);
    }
  }
  if (!ok)
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Selected-participant package: out of memory");
  JexSelPartPkgSelectedParticipantPackageDelete(package);
  return ok;
}

bool JexCmcpReadMeshPackage(const char* document, const char* conferenceId,
                            JexCmcpPackageContent* content) {
  JexMeshPkgMeshPackage* package = Parse_<JexMeshPkgMeshPackage>(
      document, "mesh", &JexMeshPkgMeshPackageParseXml, content->added.allocator);
  if (package == nullptr) return false;
  using Element = JexMeshPkgMeshPackageElement;
  JexMeshPkgMeshPackageAttrs* attrs = Attrs_<Element, JexMeshPkgMeshPackageAttrs>(package);
  content->full = attrs != nullptr && attrs->status == JEX_MESHPKGMESHPACKAGEATTRSSTATUS_Full;
  JexMeshPkgMeshPackageContent* c = Content_<Element, JexMeshPkgMeshPackageContent>(package);
  bool ok = true;
  if (c != nullptr) {
    for (const JexSharedPtr* e = c->meshes.begin; ok && e != c->meshes.end; ++e) {
      JexMeshPkgMeshContent* mesh = Content_<JexMeshPkgMeshElement, JexMeshPkgMeshContent>(e);
      if (mesh == nullptr) continue;
      // A removed node needs only its id, so its gateway and foci are not read. A failed append is
      // noticed by the loop condition after the continue.
      if (mesh->event == JEX_MESHPKGMESHEVENT_Remove) {
        ok = JexVectorStringPushBack(&content->removed, &mesh->id);
        continue;
      }
      // Filled completely before it is appended, because the append makes a copy and later changes
      // to this local node would not reach the list. The destructor below runs on success and
      // failure alike.
      JexCmcpMeshNode node;
      JexCmcpMeshNodeConstruct(&node, content->added.allocator);
      ok = JexStringAssign(&node.id, &mesh->id) != nullptr;
      if (ok && (mesh->presence & JEX_MESHPKGMESHCONTENT_GATEWAY) != 0) {
        ok = JexStringAssign(&node.gateway, &mesh->gateway) != nullptr;
        node.hasGateway = ok;
      }
      // Foci that leave are collected in the node's left list whatever the mesh event is; the
      // distinction by event matters only for the list the node goes to.
      for (const JexSharedPtr* f = mesh->foci.begin; ok && f != mesh->foci.end; ++f)
        ok = AddFocus_(f, conferenceId, &node);
      // Remove was dealt with above, so any event other than update ends up here as an added node.
      JexVector<JexCmcpMeshNode>* list =
          mesh->event == JEX_MESHPKGMESHEVENT_Update ? &content->changed : &content->added;
      ok = ok && JexVectorCmcpMeshNodePushBack(list, &node);
      JexCmcpMeshNodeDestruct(&node);
    }
  }
  if (!ok) JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Mesh package: out of memory");
  JexMeshPkgMeshPackageDelete(package);
  return ok;
}

namespace {

// The bit set a receiving member decodes from the duration text.
uint32_t DurationOf_(const JexRosterMember* r) {
  // Bit 1 is always set, because the writer always names members by their conference URI. A member
  // that is recording and not selectable gives 1 + 2 + 8 = 11; a plain selectable one gives 1.
  return 1u | (r->recording ? 2u : 0u) | (r->hidden ? 4u : 0u) | (r->selectable ? 0u : 8u);
}

// Returns a pointer to one of the two existing strings, not a copy, so it is good only while the
// member lives and is unchanged.
const JexString* OrId_(const JexString* text, const JexRosterMember* r) {
  return JexStringGetLength(text) != 0 ? text : &r->id;
}

// An empty list of element handles.
JexVector<JexSharedPtr> Handles_(JexAllocator* allocator) {
  // Nothing is allocated until the first append, and begin equals end, so loops and emptiness
  // tests work at once. The caller destructs the vector once it has been filled.
  return {allocator, nullptr, nullptr, nullptr};
}

bool AppendParticipant_(JexVector<JexSharedPtr>* list, const JexRosterMember* r, uint32_t event,
                        JexAllocator* allocator) {
  // Twelve characters hold any 32-bit value, which takes up to ten digits, plus the terminator.
  char digits[12];
  snprintf(digits, sizeof digits, "%u", DurationOf_(r));
  JexString duration;
  if (JexStringConstructCStr(&duration, digits, allocator) == nullptr) return false;
  JexPartPkgParticipant participant;
  // When the second id is empty, the id is written in both places. Reading such an entry back
  // therefore gives a member whose second id equals its id instead of being empty.
  bool ok = JexPartPkgParticipantConstruct(&participant, OrId_(&r->secondId, r), OrId_(&r->name, r),
                                           &r->id, &duration, event, allocator) != nullptr;
  // Released before the result is tested, so that both outcomes free it. The participant must not
  // depend on this string afterwards.
  JexStringDestruct(&duration);
  if (!ok) return false;
  // A kind outside 1 to 4 is written as 0, which AddParticipant_ ignores when it reads the entry.
  ok = JexPartPkgParticipantSetParticipantType(
           &participant, r->kind >= 1 && r->kind <= 4 ? (uint32_t)r->kind : 0u) != nullptr;
  if (ok && JexStringGetLength(&r->information) != 0)
    ok = JexPartPkgParticipantSetMetaData(&participant, &r->information) != nullptr;
  if (ok && !JexVectorIsEmpty(&r->sources)) {
    JexVector<JexSharedPtr> sources = Handles_(allocator);
    for (const JexSource* s = r->sources.begin; ok && s != r->sources.end; ++s) {
      JexProtocolSource element;
      ok = JexSourceToProtocolSource(&element, s, allocator) != nullptr;
      // The element was not constructed, so the loop is left before the destruct below. Unlike the
      // reader, which skips a source it cannot read, the writer gives up the whole participant.
      if (!ok) break;
      ok = JexProtocolSourceVectorPushBack(&sources, &element);
      JexSharedPtrDestruct(&element);
    }
    ok = ok && JexPartPkgParticipantSetSource(&participant, &sources) != nullptr;
    JexProtocolSourceVectorDestruct(&sources);
  }
  ok = ok && JexPartPkgParticipantVectorPushBack(list, &participant);
  // The local handle is dropped on every path after construction, whether or not the participant
  // reached the list.
  JexSharedPtrDestruct(&participant);
  return ok;
}

bool AppendFocus_(JexVector<JexSharedPtr>* list, const JexString* id, uint32_t event,
                  const JexCmcpFocusEntry* entry, JexAllocator* allocator) {
  JexMeshPkgFocus focus;
  if (JexMeshPkgFocusConstruct(&focus, id, event, allocator) == nullptr) return false;
  bool ok = true;
  // A null entry stands for a focus that leaves: only its id and event are written. Otherwise
  // empty texts are left out, while the version is written even when it is 0.
  if (entry != nullptr) {
    if (JexStringGetLength(&entry->displayText) != 0)
      ok = JexMeshPkgFocusSetDisplayText(&focus, &entry->displayText) != nullptr;
    if (ok && JexStringGetLength(&entry->conferenceId) != 0)
      ok = JexMeshPkgFocusSetConferenceId(&focus, &entry->conferenceId) != nullptr;
    if (ok && entry->hasContactUri) {
      // The package takes a list of contact URIs, so the single one is wrapped in a list of one.
      // AddFocus_ reads back just that first element.
      JexVector<JexString> uris;
      JexVectorStringConstructDefault(&uris, allocator);
      JexString uri;
      JexStringConstructDefault(&uri, allocator);
      ok = JexUriToString(&entry->contactUri, &uri, false) != nullptr &&
           JexVectorStringPushBack(&uris, &uri) &&
           JexMeshPkgFocusSetContactUri(&focus, &uris) != nullptr;
      JexStringDestruct(&uri);
      JexVectorStringDestruct(&uris);
    }
    ok = ok && JexMeshPkgFocusSetVersion(&focus, entry->version) != nullptr;
  }
  ok = ok && JexMeshPkgFocusVectorPushBack(list, &focus);
  JexSharedPtrDestruct(&focus);
  return ok;
}

bool AppendMesh_(JexVector<JexSharedPtr>* list, const JexCmcpMeshNode* node, uint32_t event,
                 const JexString* removedId, JexAllocator* allocator) {
  JexMeshPkgMesh mesh;
  // Exactly one of node and removedId supplies the id. With a null node, removedId must not be
  // null, and the mesh carries nothing but id and event.
  if (JexMeshPkgMeshConstruct(&mesh, node != nullptr ? &node->id : removedId, event, allocator) ==
      nullptr)
    return false;
  bool ok = true;
  if (node != nullptr) {
    if (node->hasGateway) ok = JexMeshPkgMeshSetGateway(&mesh, &node->gateway) != nullptr;
    JexVector<JexSharedPtr> foci = Handles_(allocator);
    // Current foci are written as joins even inside an updated node. An update with foci a and b
    // and left focus c yields join a, join b, leave c.
    for (const JexCmcpFocusEntry* f = node->foci.begin; ok && f != node->foci.end; ++f)
      ok = AppendFocus_(&foci, &f->id, JEX_MESHPKGFOCUSEVENT_Join, f, allocator);
    // For an added node the left list is ignored, since only an update can report that a focus has
    // gone.
    if (event == JEX_MESHPKGMESHEVENT_Update)
      for (const JexString* id = node->leftFoci.begin; ok && id != node->leftFoci.end; ++id)
        ok = AppendFocus_(&foci, id, JEX_MESHPKGFOCUSEVENT_Leave, nullptr, allocator);
    if (ok && !JexVectorIsEmpty(&foci)) ok = JexMeshPkgMeshSetFoci(&mesh, &foci) != nullptr;
    JexMeshPkgFocusVectorDestruct(&foci);
  }
  ok = ok && JexMeshPkgMeshVectorPushBack(list, &mesh);
  JexSharedPtrDestruct(&mesh);
  return ok;
}

}  // namespace

bool JexCmcpWriteParticipantPackage(bool full, const JexVector<JexRosterMember>* joined,
                                    const JexVector<JexRosterMember>* updated,
                                    const JexVector<JexRosterMember>* left, JexString* output) {
  JexAllocator* allocator = output->allocator;
  JexPartPkgParticipantPackage package;
  if (JexPartPkgParticipantPackageConstruct(&package, allocator) == nullptr) return false;
  bool ok = JexPartPkgParticipantPackageSetVersion(&package, 72) != nullptr &&
            JexPartPkgParticipantPackageSetStatus(
                &package, full ? JEX_PARTPKGPARTICIPANTPACKAGEATTRSSTATUS_Full
                               : JEX_PARTPKGPARTICIPANTPACKAGEATTRSSTATUS_Partial) != nullptr;
  JexVector<JexSharedPtr> participants = Handles_(allocator);
  // The two arrays run in parallel: position i pairs a list with the event its entries get. All
  // three lists are written whatever full says, so the caller decides what belongs in a full
  // package.
  const JexVector<JexRosterMember>* lists[3] = {joined, updated, left};
  const uint32_t events[3] = {JEX_PARTPKGPARTICIPANTEVENT_Join, JEX_PARTPKGPARTICIPANTEVENT_Update,
                              JEX_PARTPKGPARTICIPANTEVENT_Leave};
  for (int i = 0; i < 3; ++i) {
    if (lists[i] == nullptr) continue;
    for (const JexRosterMember* r = lists[i]->begin; ok && r != lists[i]->end; ++r)
      ok = AppendParticipant_(&participants, r, events[i], allocator);
  }
  if (ok && !JexVectorIsEmpty(&participants))
    ok = JexPartPkgParticipantPackageSetParticipant(&package, &participants) != nullptr;
  JexPartPkgParticipantVectorDestruct(&participants);
  // Output has supplied only its allocator up to this point. A failure while the package is being
  // built therefore leaves its text as it was; only a failure during writing can leave part of a
  // document.
  ok = ok && JexPartPkgParticipantPackageWriteXml(&package, 1, output);
  JexSharedPtrDestruct(&package);
  return ok;
}

bool JexCmcpWriteSelectedParticipantPackage(const char* conferenceId,
                                            const JexRosterMember* members, JexSizeT count,
                                            bool byId, JexString* output) {
  JexAllocator* allocator = output->allocator;
  JexSelPartPkgSelectedParticipantPackage package;
  if (JexSelPartPkgSelectedParticipantPackageConstruct(&package, allocator) == nullptr)
    return false;
  bool ok = JexSelPartPkgSelectedParticipantPackageSetVersion(&package, 72) != nullptr &&
            JexSelPartPkgSelectedParticipantPackageSetConferenceCStr(
                &package, conferenceId != nullptr ? conferenceId : "") != nullptr;
  JexVector<JexSharedPtr> entries = Handles_(allocator);
  // With a count of 0 members is never read, and the package goes out without entries.
  for (JexSizeT i = 0; ok && i < count; ++i) {
    const JexRosterMember* r = &members[i];
    JexSelPartPkgSelectedParticipant entry;
    // Both forms read back as the member's id: with byId the id is the text and there is no
    // attribute; without it the id is in the attribute, which the reader prefers to the text.
    ok = JexSelPartPkgSelectedParticipantConstruct(&entry, byId ? &r->id : OrId_(&r->secondId, r),
                                                   (uint32_t)i, allocator) != nullptr;
    if (!ok) break;
    ok = JexSelPartPkgSelectedParticipantSetActive(&entry, true) != nullptr &&
         (byId || JexSelPartPkgSelectedParticipantSetId(&entry, &r->id) != nullptr) &&
         JexSelPartPkgSelectedParticipantVectorPushBack(&entries, &entry);
    JexSharedPtrDestruct(&entry);
  }
  if (ok && !JexVectorIsEmpty(&entries))
    ok = JexSelPartPkgSelectedParticipantPackageSetSelectedParticipant(&package, &entries) !=
         nullptr;
  JexSelPartPkgSelectedParticipantVectorDestruct(&entries);
  ok = ok && JexSelPartPkgSelectedParticipantPackageWriteXml(&package, 1, output);
  JexSharedPtrDestruct(&package);
  return ok;
}

bool JexCmcpWriteMeshPackage(bool full, const JexVector<JexCmcpMeshNode>* added,
                             const JexVector<JexCmcpMeshNode>* updated,
                             const JexVector<JexString>* removed, JexString* output) {
  JexAllocator* allocator = output->allocator;
  JexMeshPkgMeshPackage package;
  if (JexMeshPkgMeshPackageConstruct(&package, allocator) == nullptr) return false;
  bool ok = JexMeshPkgMeshPackageSetVersion(&package, 72) != nullptr &&
            JexMeshPkgMeshPackageSetStatus(
                &package, full ? JEX_MESHPKGMESHPACKAGEATTRSSTATUS_Full
                               : JEX_MESHPKGMESHPACKAGEATTRSSTATUS_Partial) != nullptr;
  JexVector<JexSharedPtr> meshes = Handles_(allocator);
  if (added != nullptr)
    for (const JexCmcpMeshNode* n = added->begin; ok && n != added->end; ++n)
      ok = AppendMesh_(&meshes, n, JEX_MESHPKGMESHEVENT_Add, nullptr, allocator);
  // A full package describes the whole mesh, so updated and removed are dropped here even when the
  // caller passes them.
  if (!full && updated != nullptr)
    for (const JexCmcpMeshNode* n = updated->begin; ok && n != updated->end; ++n)
      ok = AppendMesh_(&meshes, n, JEX_MESHPKGMESHEVENT_Update, nullptr, allocator);
  if (!full && removed != nullptr)
    for (const JexString* id = removed->begin; ok && id != removed->end; ++id)
      ok = AppendMesh_(&meshes, nullptr, JEX_MESHPKGMESHEVENT_Remove, id, allocator);
  // The element that holds the meshes is set only when there is at least one, so a change without
  // nodes gives a package with just its version and status.
  if (ok && !JexVectorIsEmpty(&meshes))
    ok = JexMeshPkgMeshPackageSetMeshes(&package, &meshes) != nullptr;
  JexMeshPkgMeshVectorDestruct(&meshes);
  ok = ok && JexMeshPkgMeshPackageWriteXml(&package, 1, output);
  JexSharedPtrDestruct(&package);
  return ok;
}
