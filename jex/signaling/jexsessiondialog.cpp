/*
 * Keeps what each side of a session offers as two ordered sets, sources by id and media
 * descriptions by connection id, and combines the sets of two records. Every set operation is a
 * template over an Ops struct that says how to copy, compare, log and append one element type, so
 * both sets share one body of code. Union and subtraction walk the ordered trees, collect the
 * result in a scratch vector, then clear the own set and refill it through AddAll; replacement
 * reports differences first and copies the other set afterwards. Nothing here takes a lock, so a
 * caller holds its own around each call.
 */
#include "jex/signaling/jexsessiondialog.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

// Sources keyed by id, in JexStringCompare order.
struct SourceKeyOps : JexElementOpsBase {
  using Type = JexSource;
  // The construct functions return null on failure, which this turns into the bool the tree and
  // vector templates work with.
  static bool Copy(JexSource* to, const JexSource* from) {
    return JexSourceConstructCopy(to, from) != nullptr;
  }
  static void Destruct(JexSource* x) { JexSourceDestruct(x); }
  // Looks at the id alone, so two sources with the same id and different streams count as one key.
  // Equal below is the separate test for content, and ReplaceSet needs both to tell a changed
  // entry from a new one.
  static int Compare(const JexSource* a, const JexSource* b) {
    return JexStringCompare(&a->id, &b->id);
  }
  static bool Equal(const JexSource* a, const JexSource* b) { return JexSourceEqual(a, b); }
  static bool PushBack(JexVector<JexSource>* v, const JexSource* x) {
    return JexVectorSourcePushBack(v, x);
  }
  // AddAll calls this for each element that was not inserted, whatever stopped the insertion.
  static void LogDuplicate(const JexSource* x) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Attempted to add duplicate source: %s",
                  JexStringGetCStr(&x->id));
  }
};

// Media descriptions keyed by connection id, ascending.
struct ConnectionKeyOps : JexElementOpsBase {
  using Type = JexMediaDescription;
  static bool Copy(JexMediaDescription* to, const JexMediaDescription* from) {
    return JexMediaDescriptionConstructCopy(to, from) != nullptr;
  }
  static void Destruct(JexMediaDescription* x) { JexMediaDescriptionDestruct(x); }
  // Order comes from the connection id only; the rest of the description plays no part until Equal
  // is asked.
  static int Compare(const JexMediaDescription* a, const JexMediaDescription* b) {
    // Two comparisons give the sign directly, without a difference that could wrap for unsigned
    // ids: 1 against 2 gives -1, 2 against 1 gives 1, equal ids give 0.
    return a->connectionId < b->connectionId ? -1 : (a->connectionId > b->connectionId ? 1 : 0);
  }
  static bool Equal(const JexMediaDescription* a, const JexMediaDescription* b) {
    return JexMediaDescriptionEqual(a, b);
  }
  static bool PushBack(JexVector<JexMediaDescription>* v, const JexMediaDescription* x) {
    return JexVectorMediaDescriptionPushBack(v, x);
  }
  static void LogDuplicate(const JexMediaDescription* x) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Attempted to add duplicate connection: %u",
                  x->connectionId);
  }
};

// A set is an AVL tree whose nodes carry a key and no value; the whole element is the key, though
// Ops::Compare reads just its id.
template <typename Ops>
using SetOf = jexcontainers::Avl<JexSet<typename Ops::Type>, JexSetNode<typename Ops::Type>, Ops,
                                 jexcontainers::NoValueOps>;

// Scratch lists use the same Ops, so elements in them are destructed the same way as those in the
// trees.
template <typename Ops>
using VectorOf = jexcontainers::Vector<Ops>;

// Inserts a copy of each element in order; duplicates and failed copies are
// logged and skipped. False when any was skipped.
template <typename Ops>
bool AddAll(JexSet<typename Ops::Type>* set, const JexVector<typename Ops::Type>* items) {
  using T = typename Ops::Type;
  // Stays true for an empty vector, since nothing was skipped.
  bool all = true;
  for (const T* p = items->begin; p != items->end; ++p) {
    JexAvlInsertResult<JexSetNode<T>> r;
    // The set has no values, so a typed null fills the value argument.
    SetOf<Ops>::InsertImpl(&r, set, p, (const void*)nullptr);
    if (!r.inserted) {
      Ops::LogDuplicate(p);
      all = false;
    }
  }
  return all;
}

template <typename Ops>
void AppendAll(const JexSet<typename Ops::Type>* set, JexVector<typename Ops::Type>* out) {
  // The cast serves the iteration helpers; this walk only reads the set.
  auto* s = const_cast<JexSet<typename Ops::Type>*>(set);
  // Walking from Begin with Next yields key order, and entries already in the output vector stay
  // in front of the new ones.
  for (auto* n = SetOf<Ops>::Begin(s); n != SetOf<Ops>::End(s); n = SetOf<Ops>::Next(n))
    (void)Ops::PushBack(out, &n->key);
}

// One ordered pass over both sets into a vector: on equal keys the own
// entry is taken when ownWins, else the other's. Then the own set is
// cleared and refilled from the vector.
template <typename Ops>
void Union(JexSet<typename Ops::Type>* own, const JexSet<typename Ops::Type>* other, bool ownWins,
           JexAllocator* allocator) {
  using T = typename Ops::Type;
  using Set = SetOf<Ops>;
  // The other set is only read; the cast is there for Begin, End and Next.
  auto* o = const_cast<JexSet<T>*>(other);
  JexVector<T> merged;
  VectorOf<Ops>::ConstructDefault(&merged, allocator);
  auto* a = Set::Begin(own);
  auto* b = Set::Begin(o);
  // With own keys 1 and 3 and other keys 2 and 3, the pass appends own 1, other 2, then a single 3
  // taken from the side that wins. Both sets must be sorted by the same Compare, or equal keys
  // would not meet.
  while (a != Set::End(own) && b != Set::End(o)) {
    int c = Ops::Compare(&a->key, &b->key);
    if (c < 0) {
      (void)Ops::PushBack(&merged, &a->key);
      a = Set::Next(a);
    } else if (c > 0) {
      (void)Ops::PushBack(&merged, &b->key);
      b = Set::Next(b);
    } else {
      (void)Ops::PushBack(&merged, ownWins ? &a->key : &b->key);
      a = Set::Next(a);
      b = Set::Next(b);
    }
  }
  // At most one of these two loops has anything left; its remaining keys are all greater than
  // those already merged.
  for (; a != Set::End(own); a = Set::Next(a)) (void)Ops::PushBack(&merged, &a->key);
  for (; b != Set::End(o); b = Set::Next(b)) (void)Ops::PushBack(&merged, &b->key);
  // Clearing has to wait until here, because the loops above read the own nodes in place.
  Set::Clear(own);
  (void)AddAll<Ops>(own, &merged);
  VectorOf<Ops>::Destruct(&merged);
}

// Keeps only the own entries whose keys the other does not hold.
template <typename Ops>
void Subtract(JexSet<typename Ops::Type>* own, const JexSet<typename Ops::Type>* other,
              JexAllocator* allocator) {
  using T = typename Ops::Type;
  using Set = SetOf<Ops>;
  auto* o = const_cast<JexSet<T>*>(other);
  JexVector<T> kept;
  VectorOf<Ops>::ConstructDefault(&kept, allocator);
  for (auto* a = Set::Begin(own); a != Set::End(own); a = Set::Next(a)) {
    // Find gives End for a key that is absent. With own keys 1, 2, 3 and other keys 2, 5, the kept
    // ones are 1 and 3, and 5 has no effect.
    if (Set::Find(o, &a->key) == Set::End(o)) (void)Ops::PushBack(&kept, &a->key);
  }
  // The survivors are copied out before the tree is emptied, so no node is removed while the loop
  // above still steps through the tree.
  Set::Clear(own);
  (void)AddAll<Ops>(own, &kept);
  VectorOf<Ops>::Destruct(&kept);
}

// Reports the differences of old and new, then makes the own set a copy of
// the other's.
template <typename Ops>
void ReplaceSet(JexSet<typename Ops::Type>* own, const JexSet<typename Ops::Type>* other,
                JexVector<typename Ops::Type>* added, JexVector<typename Ops::Type>* removed,
                JexVector<typename Ops::Type>* changed) {
  using T = typename Ops::Type;
  using Set = SetOf<Ops>;
  auto* o = const_cast<JexSet<T>*>(other);
  auto* a = Set::Begin(own);
  auto* b = Set::Begin(o);
  // A null vector means the caller does not want that kind of difference; the walk goes on just
  // the same.
  auto report = [](JexVector<T>* v, const T* x) {
    if (v != nullptr) (void)Ops::PushBack(v, x);
  };
  while (a != Set::End(own) || b != Set::End(o)) {
    // A side that has run out counts as greater than everything, so the rest of the other side
    // drains through the first two branches. Own keys a, b against other keys b, c: a is removed,
    // b is compared by content, then own is at its end, c becomes 1 and the other's c is reported
    // as added.
    int c = a == Set::End(own) ? 1 : (b == Set::End(o) ? -1 : Ops::Compare(&a->key, &b->key));
    if (c < 0) {
      report(removed, &a->key);
      a = Set::Next(a);
    } else if (c > 0) {
      report(added, &b->key);
      b = Set::Next(b);
    } else {
      // The key is on both sides, so only a difference in content is reported, and with the new
      // entry rather than the old one.
      if (!Ops::Equal(&a->key, &b->key)) report(changed, &b->key);
      a = Set::Next(a);
      b = Set::Next(b);
    }
  }
  // The reports must be complete by now, since the removed entries are copied out of the nodes
  // that this frees.
  Set::Clear(own);
  for (auto* n = Set::Begin(o); n != Set::End(o); n = Set::Next(n)) {
    JexAvlInsertResult<JexSetNode<T>> r;
    Set::InsertImpl(&r, own, &n->key, (const void*)nullptr);
  }
}

}  // namespace

JexSessionCapabilities* JexSessionCapabilitiesConstruct(
    JexSessionCapabilities* capabilities, const JexVector<JexSource>* sources,
    const JexVector<JexMediaDescription>* connections, uint32_t bandwidth, bool focus,
    JexAllocator* allocator) {
  // Both sets and the extension vector are constructed before anything is added, so the add calls
  // below start from valid empty containers.
  SetOf<SourceKeyOps>::Construct(&capabilities->sources, allocator);
  capabilities->sourcesPresent = false;
  SetOf<ConnectionKeyOps>::Construct(&capabilities->connections, allocator);
  capabilities->connectionsPresent = false;
  JexVectorStringConstructDefault(&capabilities->extensions, allocator);
  capabilities->extensionsPresent = false;
  capabilities->bandwidth = bandwidth;
  capabilities->marker = 0;
  capabilities->focus = focus;
  capabilities->markerFlag = false;
  capabilities->iceRestartSupported = true;
  capabilities->midsAndRids = false;
  capabilities->allocator = allocator;
  // A null vector leaves the presence flag false, while an empty one sets it, because the add
  // function marks the set present in either case.
  if (sources != nullptr) (void)JexSessionCapabilitiesAddSources(capabilities, sources);
  if (connections != nullptr) (void)JexSessionCapabilitiesAddConnections(capabilities, connections);
  return capabilities;
}

namespace {

// Copies the plain values and presence flags but not the allocator, which the callers treat
// differently: a copy-construct takes the other's, an assign keeps its own.
void CopyValues(JexSessionCapabilities* to, const JexSessionCapabilities* from) {
  to->sourcesPresent = from->sourcesPresent;
  to->connectionsPresent = from->connectionsPresent;
  to->extensionsPresent = from->extensionsPresent;
  to->bandwidth = from->bandwidth;
  to->marker = from->marker;
  to->focus = from->focus;
  to->markerFlag = from->markerFlag;
  to->iceRestartSupported = from->iceRestartSupported;
  to->midsAndRids = from->midsAndRids;
}

// Moves a tree to other storage: the root's links to its head are the only
// ones that name the tree record itself.
template <typename T>
void MoveSet(JexSet<T>* to, JexSet<T>* from) {
  *to = *from;
  // An empty tree has no root and so nothing to relink. Otherwise the root still points at the old
  // record's head, and later tree changes through parent or slot would write into storage that is
  // going away.
  if (to->head.left != nullptr) {
    to->head.left->parent = &to->head;
    to->head.left->slot = &to->head.left;
  }
  // Leaves the old record as an empty set, so that the nodes have one owner.
  from->head.left = nullptr;
  from->count = 0;
}

}  // namespace

namespace {

// Copies both sets and the extensions with the given allocators; null
// (nothing kept) when out of memory.
JexSessionCapabilities* CopyParts(JexSessionCapabilities* capabilities,
                                  const JexSessionCapabilities* other,
                                  JexAllocator* sourceAllocator,
                                  JexAllocator* connectionAllocator,
                                  JexAllocator* extensionAllocator) {
  using Sources = SetOf<SourceKeyOps>;
  using Connections = SetOf<ConnectionKeyOps>;
  auto* o = const_cast<JexSessionCapabilities*>(other);
  // All three containers are constructed before the first step that can fail, so the error path
  // can destruct all of them no matter how far the copy got.
  Sources::Construct(&capabilities->sources, sourceAllocator);
  Connections::Construct(&capabilities->connections, connectionAllocator);
  JexVectorStringConstructDefault(&capabilities->extensions, extensionAllocator);
  // A null root is an empty set and needs no copying. The new root is given this record's head as
  // parent and the head's left link as its slot.
  if (o->sources.head.left != nullptr &&
      !Sources::CopySubtree(&capabilities->sources, o->sources.head.left,
                            &capabilities->sources.head, &capabilities->sources.head.left))
    goto on_error;
  // The count is carried over by hand, once the whole subtree has been copied.
  capabilities->sources.count = o->sources.count;
  if (o->connections.head.left != nullptr &&
      !Connections::CopySubtree(&capabilities->connections, o->connections.head.left,
                                &capabilities->connections.head,
                                &capabilities->connections.head.left))
    goto on_error;
  capabilities->connections.count = o->connections.count;
  if (JexVectorStringAssign(&capabilities->extensions, &other->extensions) == nullptr)
    goto on_error;
  CopyValues(capabilities, other);
  return capabilities;

// Reached with some containers filled and others still empty; they are destructed in the reverse
// of the order they were constructed in.
on_error:
  JexVectorStringDestruct(&capabilities->extensions);
  Connections::Destruct(&capabilities->connections);
  Sources::Destruct(&capabilities->sources);
  return nullptr;
}

}  // namespace

JexSessionCapabilities* JexSessionCapabilitiesConstructCopy(JexSessionCapabilities* capabilities,
                                                            const JexSessionCapabilities* other) {
  // Each container keeps the allocator of its counterpart, which need not be the same as the
  // record's own allocator field.
  if (CopyParts(capabilities, other, other->sources.allocator, other->connections.allocator,
                other->extensions.allocator) == nullptr)
    return nullptr;
  capabilities->allocator = other->allocator;
  return capabilities;
}

JexSessionCapabilities* JexSessionCapabilitiesAssign(JexSessionCapabilities* capabilities,
                                                     const JexSessionCapabilities* other) {
  if (capabilities == other) return capabilities;
  // Built aside with this record's allocators and moved in, so that a
  // failure leaves the record whole.
  JexSessionCapabilities copy;
  // The nodes are allocated with this record's allocators, so after the move the sets can go on
  // using the allocators they had before.
  if (CopyParts(&copy, other, capabilities->sources.allocator,
                capabilities->connections.allocator,
                capabilities->extensions.allocator) == nullptr)
    return nullptr;
  // The old contents go only now, when nothing that follows can fail.
  JexSessionCapabilitiesDestruct(capabilities);
  MoveSet(&capabilities->sources, &copy.sources);
  MoveSet(&capabilities->connections, &copy.connections);
  // A plain struct copy hands over the vector's storage. The local copy is not destructed
  // afterwards, which leaves this record as the one owner.
  capabilities->extensions = copy.extensions;
  // The values come from the other record: the copy holds only its sets.
  CopyValues(capabilities, other);
  return capabilities;
}

void JexSessionCapabilitiesDestruct(JexSessionCapabilities* capabilities) {
  JexVectorStringDestruct(&capabilities->extensions);
  SetOf<ConnectionKeyOps>::Destruct(&capabilities->connections);
  SetOf<SourceKeyOps>::Destruct(&capabilities->sources);
}

bool JexSessionCapabilitiesAddSources(JexSessionCapabilities* capabilities,
                                      const JexVector<JexSource>* sources) {
  bool all = AddAll<SourceKeyOps>(&capabilities->sources, sources);
  capabilities->sourcesPresent = true;
  return all;
}

bool JexSessionCapabilitiesAddConnections(JexSessionCapabilities* capabilities,
                                          const JexVector<JexMediaDescription>* connections) {
  bool all = AddAll<ConnectionKeyOps>(&capabilities->connections, connections);
  capabilities->connectionsPresent = true;
  return all;
}

void JexSessionCapabilitiesGetSources(const JexSessionCapabilities* capabilities,
                                      JexVector<JexSource>* sources) {
  AppendAll<SourceKeyOps>(&capabilities->sources, sources);
}

void JexSessionCapabilitiesGetConnections(const JexSessionCapabilities* capabilities,
                                          JexVector<JexMediaDescription>* connections) {
  AppendAll<ConnectionKeyOps>(&capabilities->connections, connections);
}

namespace {

bool MergeSets(JexSessionCapabilities* capabilities, const JexSessionCapabilities* other,
               bool ownWins, JexAllocator* allocator) {
  // Merging a record with itself changes nothing, whichever side wins.
  if (capabilities == other) return true;
  // An empty other set leaves both the own set and its presence flag alone, even when the other's
  // flag is set. Bandwidth, extensions and the remaining values are never merged.
  if (other->sources.count != 0) {
    Union<SourceKeyOps>(&capabilities->sources, &other->sources, ownWins, allocator);
    capabilities->sourcesPresent = true;
  }
  if (other->connections.count == 0) return true;
  Union<ConnectionKeyOps>(&capabilities->connections, &other->connections, ownWins, allocator);
  capabilities->connectionsPresent = true;
  return true;
}

}  // namespace

bool JexSessionCapabilitiesMerge(JexSessionCapabilities* capabilities,
                                 const JexSessionCapabilities* other, JexAllocator* allocator) {
  // The allocator serves only the scratch vectors; the sets' nodes come from the allocator inside
  // each set.
  return MergeSets(capabilities, other, true, allocator);
}

bool JexSessionCapabilitiesMergeOverride(JexSessionCapabilities* capabilities,
                                         const JexSessionCapabilities* other,
                                         JexAllocator* allocator) {
  return MergeSets(capabilities, other, false, allocator);
}

bool JexSessionCapabilitiesReplace(JexSessionCapabilities* capabilities,
                                   const JexSessionCapabilities* other,
                                   JexVector<JexSource>* addedSources,
                                   JexVector<JexSource>* removedSources,
                                   JexVector<JexSource>* changedSources,
                                   JexVector<JexMediaDescription>* addedConnections,
                                   JexVector<JexMediaDescription>* removedConnections,
                                   JexVector<JexMediaDescription>* changedConnections) {
  // This test is needed for correctness: ReplaceSet clears the own set before it copies from the
  // other, so a record replaced by itself would end up empty.
  if (capabilities == other) return true;
  ReplaceSet<SourceKeyOps>(&capabilities->sources, &other->sources, addedSources, removedSources,
                           changedSources);
  // Set without regard to the other's flag or size, so replacing with an empty set still leaves
  // this one marked present.
  capabilities->sourcesPresent = true;
  ReplaceSet<ConnectionKeyOps>(&capabilities->connections, &other->connections, addedConnections,
                               removedConnections, changedConnections);
  capabilities->connectionsPresent = true;
  return true;
}

bool JexSessionCapabilitiesRemove(JexSessionCapabilities* capabilities,
                                  const JexSessionCapabilities* other, JexAllocator* allocator) {
  if (capabilities == other) {
    // Removing a record's own entries from itself empties what was added.
    if (capabilities->sourcesPresent) SetOf<SourceKeyOps>::Clear(&capabilities->sources);
    // Presence flags stay as they are after a removal, so a set can be empty and still be marked
    // present.
    if (capabilities->connectionsPresent)
      SetOf<ConnectionKeyOps>::Clear(&capabilities->connections);
    return true;
  }
  // Nothing can be dropped when either side is empty, and skipping the call avoids rebuilding the
  // tree for no change.
  if (capabilities->sourcesPresent && other->sources.count != 0)
    Subtract<SourceKeyOps>(&capabilities->sources, &other->sources, allocator);
  if (capabilities->connectionsPresent && other->connections.count != 0)
    Subtract<ConnectionKeyOps>(&capabilities->connections, &other->connections, allocator);
  return true;
}

const char* JexSessionDialogEndReasonGetName(JexSessionDialogEndReason reason) {
  // Indexed by the reason value, so the order must follow the JEX_SESSIONDIALOGENDREASON
  // constants: 0 is "Connection failure", 5 is "Rejected due to glare", 11 is "Terminate
  // completed". A new reason needs its text at the matching place.
  static const char* const kNames[] = {
      "Connection failure",         "No response",          "Protocol violation",
      "Unauthorized",               "Remote is busy",       "Rejected due to glare",
      "Remote reject",              "Remote terminated",    "Expired",
      "Miscellaneous local error",  "Miscellaneous remote error", "Terminate completed",
  };
  // The bound is the table's own length, 12 entries, so -1 and 12 both give "?".
  if (reason < 0 || reason >= (JexSessionDialogEndReason)(sizeof kNames / sizeof kNames[0]))
    return "?";
  return kNames[reason];
}
