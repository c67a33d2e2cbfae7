/*
 * Each name's node is built in full before the list is touched, so running out of memory leaves
 * the entries as they were. Construction links the first entry, later additions are compared with
 * that entry alone, and destruction frees each node through the list's own allocator. The lock
 * covers just the comparison and the linking.
 */
#include "jex/signaling/jexleakybucketnamelist.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

using NameNode = JexListNode<JexString>;

// A node holding a copy of the name, not yet linked; null when out of memory.
NameNode* NewName_(JexAllocator* allocator, const char* name) {
  // The caller owns the node until it links it; a node that stays unlinked needs its string
  // destructed and its memory freed.
  NameNode* node = jexcontainers::AllocateOne<NameNode>(allocator);
  if (node == nullptr) return nullptr;
  if (JexStringConstructCStr(&node->element, name, allocator) == nullptr) {
    jexcontainers::FreeOne(allocator, node);
    return nullptr;
  }
  return node;
}

// Takes no lock, so no other thread may still be using the list. Afterwards there is no first
// entry, which JexLeakyBucketNameListAdd reads without a check.
void FreeAll_(JexLeakyBucketNameList* list) {
  while (!JexListIsEmpty(&list->entries)) {
    NameNode* node = JexListBegin<JexString>(&list->entries);
    jexcontainers::Unlink(&node->link);
    JexStringDestruct(&node->element);
    jexcontainers::FreeOne(list->allocator, node);
  }
}

}  // namespace

JexLeakyBucketNameList* JexLeakyBucketNameListConstruct(JexLeakyBucketNameList* list,
                                                        JexAllocator* allocator) {
  list->allocator = allocator;
  jexcontainers::ListInitialize(&list->entries, allocator);
  if (JexCriticalSectionConstruct(&list->lock) == nullptr) return nullptr;
  NameNode* first = NewName_(allocator, "");
  if (first == nullptr) {
    JexCriticalSectionDestruct(&list->lock);
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for a leaky bucket's names");
    return nullptr;
  }
  jexcontainers::LinkBefore(&list->entries.sentinel, &first->link);
  return list;
}

void JexLeakyBucketNameListDestruct(JexLeakyBucketNameList* list) {
  FreeAll_(list);
  JexCriticalSectionDestruct(&list->lock);
}

bool JexLeakyBucketNameListAdd(JexLeakyBucketNameList* list, const char* name) {
  NameNode* node = NewName_(list->allocator, name != nullptr ? name : "");
  if (node == nullptr) {
    JEX_LOG_ERROR(JexSignalingGetLogCategory(), "Out of memory for a leaky bucket name");
    return false;
  }
  JexCriticalSectionEnter(&list->lock);
  // Later entries are not compared: if the first is X, adding Y twice gives X, Y, Y, while adding
  // X changes nothing.
  bool same = JexStringEqual(&JexListBegin<JexString>(&list->entries)->element, &node->element);
  if (!same) jexcontainers::LinkBefore(&list->entries.sentinel, &node->link);
  JexCriticalSectionLeave(&list->lock);
  if (same) {
    JexStringDestruct(&node->element);
    jexcontainers::FreeOne(list->allocator, node);
  }
  return true;
}
