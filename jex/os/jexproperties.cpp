// The property tree: path parsing, the lookup, add and set walks, change
// announcements and deep copies.
#include "jex/os/jexproperties.h"

#include <string.h>

#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexcontainers_impl.h"

namespace {

using Map = JexMap<JexString, JexPropertyValue>;
using Node = JexMapNode<JexString, JexPropertyValue>;

class Hold_ {
 public:
  explicit Hold_(JexCriticalSection* section) : section_(section) {
    if (section_ != nullptr) JexCriticalSectionEnter(section_);
  }
  ~Hold_() {
    if (section_ != nullptr) JexCriticalSectionLeave(section_);
  }
  Hold_(const Hold_&) = delete;
  Hold_& operator=(const Hold_&) = delete;

 private:
  JexCriticalSection* section_;
};

// A string that refers to bytes it does not own (nothing to destruct); the
// allocator is the one copies of it are made from.
inline JexString View_(const char* text, JexSizeT length, JexAllocator* allocator) {
  JexString s;
  s.allocator = allocator;
  s.text = const_cast<char*>(text);
  s.length = length;
  s.capacity = 0;
  return s;
}

inline JexSizeT Length_(const char* text) { return text == nullptr ? 0 : strlen(text); }

// ---------------------------------------------------------------------------
// Paths

struct Component {
  JexString key;  // a view into the path or into the reader's buffer
  bool hasIndex;
  int64_t index;  // negative: selects no element
};

// Reads a path one component at a time. A component without "[" is a view
// into the path itself; one with brackets is gathered into a buffer (the
// index text is not part of the key).
class PathReader {
 public:
  PathReader(const char* path, JexSizeT length) : pos_(path), end_(path + length) {}
  ~PathReader() {
    if (heap_ != nullptr) JexAllocatorDeallocate(heapAllocator_, heap_, heapSize_);
  }
  PathReader(const PathReader&) = delete;
  PathReader& operator=(const PathReader&) = delete;

  // Whether the next component is empty (which ends the path).
  bool AtEnd() const { return pos_ >= end_ || *pos_ == '.'; }

  // Reads the next component; false at the end of the path or when the
  // key buffer cannot be had.
  bool Next(Component* c, JexAllocator* allocator) {
    if (AtEnd()) return false;
    const char* start = pos_;
    bool bracket = false;
    const char* p = pos_;
    while (p < end_ && *p != '.') {
      if (*p == '\\') {
        p += p + 1 < end_ ? 2 : 1;
        continue;
      }
      if (*p == '[') bracket = true;
      ++p;
    }
    c->hasIndex = false;
    c->index = 0;
    if (!bracket) {
      c->key = View_(start, (JexSizeT)(p - start), allocator);
    } else if (!Gather_(start, p, c, allocator)) {
      return false;
    }
    pos_ = p < end_ ? p + 1 : p;  // past the dot
    return true;
  }

 private:
  bool Reserve_(JexSizeT n, JexAllocator* allocator) {
    if (n <= sizeof inline_ || n <= heapSize_) return true;
    char* block = static_cast<char*>(JexAllocatorAllocateArray(allocator, n, 1));
    if (block == nullptr) return false;
    if (heap_ != nullptr) JexAllocatorDeallocate(heapAllocator_, heap_, heapSize_);
    heap_ = block;
    heapSize_ = n;
    heapAllocator_ = allocator;
    return true;
  }

  // Parses "[", spaces or tabs, an optional "-" and decimal digits, spaces
  // or tabs, "]" at p; on success sets the index and returns the position
  // after the bracket, else null.
  const char* Index_(const char* p, const char* last, int64_t* index) {
    const char* q = p + 1;
    while (q < last && (*q == ' ' || *q == '\t')) ++q;
    bool negative = false;
    if (q < last && *q == '-') {
      negative = true;
      ++q;
    }
    const char* digits = q;
    int64_t n = 0;
    while (q < last && *q >= '0' && *q <= '9') {
      // Past any vector's size anyway: saturate instead of overflowing.
      if (n < INT64_MAX / 10 - 9) n = n * 10 + (*q - '0');
      ++q;
    }
    if (q == digits) return nullptr;
    while (q < last && (*q == ' ' || *q == '\t')) ++q;
    if (q >= last || *q != ']') return nullptr;
    *index = negative ? -n : n;
    if (negative && n == 0) *index = 0;
    return q + 1;
  }

  bool Gather_(const char* start, const char* last, Component* c, JexAllocator* allocator) {
    if (!Reserve_((JexSizeT)(last - start), allocator)) return false;
    char* out = heap_ != nullptr ? heap_ : inline_;
    JexSizeT n = 0;
    const char* p = start;
    while (p < last) {
      if (*p == '\\') {
        out[n++] = *p++;
        if (p < last) out[n++] = *p++;
        continue;
      }
      if (*p == '[') {
        int64_t index = 0;
        const char* after = Index_(p, last, &index);
        if (after != nullptr) {
          c->hasIndex = true;
          c->index = index;
          p = after;
          continue;
        }
        // Not closed: no index, and the bracket stays part of the key.
        c->hasIndex = false;
      }
      out[n++] = *p++;
    }
    c->key = View_(out, n, allocator);
    return true;
  }

  const char* pos_;
  const char* end_;
  char inline_[128];
  char* heap_ = nullptr;
  JexSizeT heapSize_ = 0;
  JexAllocator* heapAllocator_ = nullptr;
};

// ---------------------------------------------------------------------------
// Announcements and key changes

// Tells the tree's listeners about one change. The listener list is copied
// once, before the change (listeners may change the list): a change whose
// listeners cannot be copied is not made, so nobody misses one.
//
// A tree being destructed cannot refuse: its announcer (`live`) walks the
// list itself by position, re-reading its bounds after every call.
class Announcer {
 public:
  explicit Announcer(JexProperties* tree, bool live = false)
      : tree_(tree), listening_(tree->listeners.begin != tree->listeners.end), live_(live) {
    if (listening_ && !live_) {
      ok_ = JexVectorPropertiesListenerConstructCopy(&copy_, &tree->listeners) != nullptr;
    }
  }
  ~Announcer() {
    if (listening_ && !live_ && ok_) JexVectorPropertiesListenerDestruct(&copy_);
  }
  Announcer(const Announcer&) = delete;
  Announcer& operator=(const Announcer&) = delete;

  bool Ok() const { return ok_; }
  bool Listening() const { return listening_ && ok_; }

  void Tell(int32_t event, const JexString* key, const JexPropertyValue* oldValue,
            const JexPropertyValue* newValue) {
    if (!Listening()) return;
    JexVector<JexPropertiesListener>* list = live_ ? &tree_->listeners : &copy_;
    for (JexSizeT i = 0; i < (JexSizeT)(list->end - list->begin); ++i) {
      JexPropertiesListener* l = list->begin + i;
      if (l->event != event || l->callback == nullptr) continue;
      if (!l->allKeys && !JexStringEqual(&l->key, key)) continue;
      l->callback(l, tree_, key, oldValue, newValue);
    }
  }

 private:
  JexProperties* tree_;
  bool listening_;
  bool live_;
  bool ok_ = true;
  JexVector<JexPropertiesListener> copy_;
};


// The nodes of a tree's node block; the block's key texts follow them.
constexpr JexSizeT kBlockNodes = 8;

inline bool InBlock_(const JexProperties* tree, const Node* node) {
  return tree->nodeBlock != nullptr && node >= tree->nodeBlock &&
         node < tree->nodeBlock + kBlockNodes;
}

// A node no key uses any more: a node of the block is kept as a spare,
// another freed.
inline void ReleaseNode_(JexProperties* tree, Node* node) {
  if (InBlock_(tree, node)) {
    node->left = tree->spareNodes;
    tree->spareNodes = node;
  } else {
    jexcontainers::FreeOne(tree->map.allocator, node);
  }
}

// Unlinks a node and destructs its key and value.
void EraseNode_(JexProperties* tree, Node* node) {
  jexcontainers::UnlinkAvlNode(node, &tree->map.head);
  --tree->map.count;
  JexStringDestruct(&node->key);
  JexPropertyValueDestruct(&node->value);
  ReleaseNode_(tree, node);
}

// Empties the map, unannounced, leaves first: each node is unlinked from
// its parent and handed to take (which owns it from then on).
template <typename Take>
void TakeEveryNode_(JexProperties* tree, Take take) {
  Node* head = &tree->map.head;
  Node* n = head->left;
  while (n != nullptr) {
    if (n->left != nullptr) {
      n = n->left;
      continue;
    }
    if (n->right != nullptr) {
      n = n->right;
      continue;
    }
    Node* parent = n->parent;
    *n->slot = nullptr;
    take(n);
    n = parent != head ? parent : nullptr;
  }
  tree->map.count = 0;
}

// Destructs every key and value, unannounced.
void EraseAll_(JexProperties* tree) {
  TakeEveryNode_(tree, [tree](Node* n) {
    // A key in the block and a value that owns nothing need no destruct.
    if (n->key.capacity != 0) JexStringDestruct(&n->key);
    if (n->value.type > JEX_PROPERTYTYPE_VoidPtr) JexPropertyValueDestruct(&n->value);
    ReleaseNode_(tree, n);
  });
}

void RemoveNode_(JexProperties* tree, Node* node, Announcer* announcer) {
  if (!announcer->Listening()) {
    EraseNode_(tree, node);
    return;
  }
  announcer->Tell(JEX_PROPERTIESEVENT_BeforeChange, &node->key, &node->value, nullptr);
  // The key outlives its node for the announcement after the removal.
  JexString key;
  JexStringConstructDefault(&key, node->key.allocator);
  JexStringAssignMove(&key, &node->key);
  EraseNode_(tree, node);
  announcer->Tell(JEX_PROPERTIESEVENT_AfterChange, &key, nullptr, nullptr);
  JexStringDestruct(&key);
}

// Replaces a writable value, announcing before and after.
bool Replace_(JexProperties* tree, const JexString* key, JexPropertyValue* target,
              const JexPropertyValue* value) {
  if (target->writable == 0) return false;
  Announcer announcer(tree);
  if (!announcer.Ok()) return false;
  announcer.Tell(JEX_PROPERTIESEVENT_BeforeChange, key, target, value);
  if (JexPropertyValueAssign(target, value) == nullptr) return false;
  announcer.Tell(JEX_PROPERTIESEVENT_AfterChange, key, target, target);
  return true;
}

// Element n of a vector value when the component has an index and the
// value is a vector; the value itself otherwise; null for an index that
// selects no element.
JexPropertyValue* Select_(JexPropertyValue* value, const Component& c) {
  if (!c.hasIndex || value->type != JEX_PROPERTYTYPE_Vector) return value;
  JexPropertyValueVector* v = &value->payload.vectorValue;
  if (c.index < 0 || (uint64_t)c.index >= (uint64_t)(v->end - v->begin)) return nullptr;
  return v->begin + c.index;
}

// The order of the map's keys (bytes compared unsigned, then the length)
// for the n bytes at a against b. The first bytes decide most comparisons
// between distinct keys, without a call.
inline int KeyOrder_(const char* a, JexSizeT n, const JexString* b) {
  const char* t = b->text;
  JexSizeT bn = b->length;
  if (n != 0 && bn != 0 && a[0] != t[0]) return (int)(unsigned char)a[0] - (int)(unsigned char)t[0];
  JexSizeT common = n < bn ? n : bn;
  JexSizeT i = 0;
  // Keys are short: eight bytes at a time, ordered as big-endian words.
  for (; i + 8 <= common; i += 8) {
    uint64_t x, y;
    memcpy(&x, a + i, 8);
    memcpy(&y, t + i, 8);
    if (x != y) {
      x = __builtin_bswap64(x);
      y = __builtin_bswap64(y);
      return x < y ? -1 : 1;
    }
  }
  for (; i < common; ++i) {
    if (a[i] != t[i]) return (int)(unsigned char)a[i] - (int)(unsigned char)t[i];
  }
  return n < bn ? -1 : (n > bn ? 1 : 0);
}

// The node of a key, or null: a descent that stops at the equal key.
inline Node* FindKey_(Map* map, const char* key, JexSizeT n) {
  Node* node = map->head.left;
  while (node != nullptr) {
    int order = KeyOrder_(key, n, &node->key);
    if (order == 0) return node;
    node = order < 0 ? node->left : node->right;
  }
  return nullptr;
}

// Where a missing key's node would be linked: its parent and the link.
struct Place_ {
  Node* parent;
  Node** slot;
};

// The node of a key, or null with the place its node would take.
inline Node* Locate_(Map* map, const char* key, JexSizeT n, Place_* place) {
  Node* parent = &map->head;
  Node** slot = &map->head.left;
  for (Node* node = map->head.left; node != nullptr;) {
    int order = KeyOrder_(key, n, &node->key);
    if (order == 0) return node;
    parent = node;
    slot = order < 0 ? &node->left : &node->right;
    node = *slot;
  }
  place->parent = parent;
  place->slot = slot;
  return nullptr;
}

// The bytes of a tree's key texts in its node block: a frame's attributes
// and a settings tree's names fit, each key wrapping its text there instead
// of a block of its own; later keys own theirs.
constexpr JexSizeT kKeyTextBytes = 192;
constexpr JexSizeT kNodeBlockBytes = kBlockNodes * sizeof(Node) + kKeyTextBytes;

// The tree's node block, allocated with its first key; false when it
// cannot be had.
bool HaveBlock_(JexProperties* tree) {
  if (tree->nodeBlock != nullptr) return true;
  void* block = JexAllocatorAllocate(tree->map.allocator, kNodeBlockBytes);
  if (block == nullptr) return false;
  tree->nodeBlock = static_cast<Node*>(block);
  tree->nodeBlockUsed = 0;
  tree->keyText = reinterpret_cast<char*>(tree->nodeBlock + kBlockNodes);
  tree->keyTextUsed = 0;
  return true;
}

// A node for a new key: a spare, the block's next or one of its own; null
// when memory runs out.
Node* TakeNode_(JexProperties* tree) {
  if (Node* node = tree->spareNodes) {
    tree->spareNodes = node->left;
    return node;
  }
  if (!HaveBlock_(tree)) return nullptr;
  if (tree->nodeBlockUsed < kBlockNodes) return tree->nodeBlock + tree->nodeBlockUsed++;
  return jexcontainers::AllocateOne<Node>(tree->map.allocator);
}

// The key of a new node: its text in the tree's key block while there is
// room, else a copy of its own; false when the block or the copy cannot be
// had.
bool PlaceKey_(JexProperties* tree, JexString* key, const char* text, JexSizeT n) {
  JexAllocator* allocator = tree->map.allocator;
  if (n >= kKeyTextBytes || tree->keyTextUsed + n + 1 > kKeyTextBytes)
    return JexStringConstructCStrLen(key, text, n, allocator) != nullptr;
  // A spare node (of a copy, which owns its nodes one by one) may come
  // before the tree has its block.
  if (!HaveBlock_(tree)) return false;
  char* at = tree->keyText + tree->keyTextUsed;
  memcpy(at, text, n);
  at[n] = 0;
  tree->keyTextUsed += n + 1;
  JexStringWrapCStrLen(key, at, n, allocator);
  return true;
}

// A node for a key the tree does not hold, with a copy of the value or,
// with take, the value itself (then left owning nothing), linked at the
// place the key's descent found; null when memory runs out.
Node* InsertNode_(JexProperties* tree, const Place_& place, const JexString* key,
                  JexPropertyValue* value, bool take) {
  Map* map = &tree->map;
  Node* node = TakeNode_(tree);
  if (node == nullptr) return nullptr;
  if (!PlaceKey_(tree, &node->key, key->text, key->length)) {
    ReleaseNode_(tree, node);
    return nullptr;
  }
  if (take) {
    memcpy((void*)&node->value, (const void*)value, sizeof *value);
    JexPropertyValueConstructBool(value, false, false);
  } else if (value->type <= JEX_PROPERTYTYPE_VoidPtr) {
    // Kinds up to the plain pointer own nothing (nor a type name): the
    // copy is the value's bytes.
    memcpy((void*)&node->value, (const void*)value, sizeof *value);
  } else if (value->type == JEX_PROPERTYTYPE_String && tree->keyText != nullptr &&
             value->payload.stringValue.length < kKeyTextBytes - tree->keyTextUsed) {
    // A short text (a codec's name) joins the keys in the block: the value
    // wraps it, and a later text replacing it gets a block of its own.
    const JexString* text = &value->payload.stringValue;
    char* at = tree->keyText + tree->keyTextUsed;
    memcpy(at, text->text, text->length);
    at[text->length] = 0;
    tree->keyTextUsed += text->length + 1;
    memcpy((void*)&node->value, (const void*)value, sizeof *value);
    JexStringWrapCStrLen(&node->value.payload.stringValue, at, text->length, map->allocator);
  } else if (JexPropertyValueConstructCopy(&node->value, value) == nullptr) {
    JexStringDestruct(&node->key);
    ReleaseNode_(tree, node);
    return nullptr;
  }
  node->left = node->right = nullptr;
  node->parent = place.parent;
  node->slot = place.slot;
  node->height = 1;
  *place.slot = node;
  ++map->count;
  jexcontainers::RebalanceAfterInsert(place.parent, node, &map->head);
  return node;
}

// Adds a key holding a copy of the value, or, with `take`, the value
// itself (which is then left owning nothing); false when the key is
// present. A caller that has just searched the key passes the place its
// search found (used only when no listener may have changed the tree
// since).
bool AddKey_(JexProperties* tree, const JexString* key, JexPropertyValue* value, bool take,
             const Place_* known = nullptr) {
  Announcer announcer(tree);
  if (!announcer.Ok()) return false;
  Place_ place;
  if (announcer.Listening()) {
    announcer.Tell(JEX_PROPERTIESEVENT_BeforeChange, key, nullptr, value);
    known = nullptr;
  }
  if (known != nullptr)
    place = *known;
  else if (Locate_(&tree->map, key->text, key->length, &place) != nullptr)
    return false;
  Node* node = InsertNode_(tree, place, key, value, take);
  if (node == nullptr) return false;
  announcer.Tell(JEX_PROPERTIESEVENT_AfterChange, key, nullptr, &node->value);
  return true;
}

Node* Find_(JexProperties* tree, JexString* key) {
  key->allocator = tree->map.allocator;
  return FindKey_(&tree->map, key->text, key->length);
}

// The bytes that make a path more than one plain key: the dot, the
// backslash and the opening bracket; for NUL-terminated text also the NUL.
struct PathBytes_ {
  bool special[256];
};
constexpr PathBytes_ MakePathBytes_() {
  PathBytes_ t{};
  t.special[(unsigned char)'.'] = true;
  t.special[(unsigned char)'\\'] = true;
  t.special[(unsigned char)'['] = true;
  t.special[0] = true;
  return t;
}
constexpr PathBytes_ kPathBytes_ = MakePathBytes_();

// Length of the leading run of the path without a dot, backslash or
// bracket, so the length of the whole path when it is one plain component.
inline JexSizeT PlainRun_(const char* path, JexSizeT length) {
  JexSizeT i = 0;
  while (i < length && (!kPathBytes_.special[(unsigned char)path[i]] || path[i] == 0)) ++i;
  return i;
}

// ---------------------------------------------------------------------------
// Walks

// The same for NUL-terminated text, which it reads only once: the path is
// one plain component when the run ends at the terminator.
inline JexSizeT PlainTextRun_(const char* path) {
  JexSizeT i = 0;
  while (!kPathBytes_.special[(unsigned char)path[i]]) ++i;
  return i;
}

// A path of one plain component: the key itself, no parsing.
JexPropertyValue* LookupPlain_(JexProperties* tree, const char* key, JexSizeT length) {
  if (tree == nullptr || length == 0) return nullptr;
  Hold_ top(&tree->lock);
  Node* node = FindKey_(&tree->map, key, length);
  return node == nullptr ? nullptr : &node->value;
}

JexPropertyValue* Lookup_(JexProperties* tree, const char* path, JexSizeT length) {
  if (tree == nullptr || path == nullptr) return nullptr;
  if (length != 0 && PlainRun_(path, length) == length) return LookupPlain_(tree, path, length);
  Hold_ top(&tree->lock);
  PathReader reader(path, length);
  Component c;
  if (!reader.Next(&c, tree->map.allocator)) return nullptr;
  JexProperties* current = tree;
  for (;;) {
    Node* node;
    {
      Hold_ nested(current != tree ? &current->lock : nullptr);
      node = Find_(current, &c.key);
    }
    if (node == nullptr) return nullptr;
    JexPropertyValue* value = Select_(&node->value, c);
    if (value == nullptr) return nullptr;
    if (reader.AtEnd()) return value;
    if (value->type != JEX_PROPERTYTYPE_Properties || value->payload.propertiesValue == nullptr) {
      return nullptr;
    }
    current = value->payload.propertiesValue;
    if (!reader.Next(&c, current->map.allocator)) return nullptr;
  }
}

// A new, empty, writable nested tree under the key.
bool CreateLevel_(JexProperties* tree, JexString* key) {
  JexAllocator* allocator = tree->map.allocator;
  JexProperties* level;
  if (Node* spare = tree->spareLevels) {
    // A level a clear kept: empty, as a new one; its node joins the others.
    tree->spareLevels = spare->left;
    level = spare->value.payload.propertiesValue;
    spare->left = tree->spareNodes;
    tree->spareNodes = spare;
  } else {
    level = static_cast<JexProperties*>(JexAllocatorAllocate(allocator, sizeof(JexProperties)));
    if (level == nullptr) return false;
    if (JexPropertiesConstruct(level, allocator) == nullptr) {
      JexAllocatorDeallocate(allocator, level, sizeof(JexProperties));
      return false;
    }
  }
  JexPropertyValue value;
  JexPropertyValueConstructBool(&value, false, true);
  value.type = JEX_PROPERTYTYPE_Properties;
  value.payload.propertiesValue = level;
  bool added = AddKey_(tree, key, &value, true);
  JexPropertyValueDestruct(&value);
  return added;
}

enum WalkMode { kAdd, kSet };

// plain: the path is known to be one plain component (or empty).
bool Walk_(JexProperties* tree, const char* path, JexSizeT length, const JexPropertyValue* value,
           WalkMode mode, bool plain) {
  if (tree == nullptr || path == nullptr || value == nullptr) return false;
  Hold_ top(&tree->lock);
  if (length != 0 && plain) {
    // One plain component: the key is the path itself, in the top-level
    // tree; a writable value is replaced straight away when nobody listens.
    Place_ place;
    Node* node = Locate_(&tree->map, path, length, &place);
    if (node != nullptr && mode == kSet && tree->listeners.begin == tree->listeners.end) {
      JexPropertyValue* target = &node->value;
      if (target->writable == 0) return false;
      // Kinds up to the plain pointer own nothing: the payload is the value.
      if (target->type == value->type && value->type <= JEX_PROPERTYTYPE_VoidPtr) {
        target->payload = value->payload;
        return true;
      }
      return JexPropertyValueAssign(target, value) != nullptr;
    }
    JexString key = View_(path, length, tree->map.allocator);
    if (node == nullptr)
      return AddKey_(tree, &key, const_cast<JexPropertyValue*>(value), false, &place);
    if (mode == kAdd) return false;
    return Replace_(tree, &key, &node->value, value);
  }
  PathReader reader(path, length);
  Component c;
  if (!reader.Next(&c, tree->map.allocator)) return false;
  JexProperties* current = tree;
  bool currentWritable = true;
  while (!reader.AtEnd()) {
    JexProperties* next = nullptr;
    bool nextWritable = false;
    {
      Hold_ nested(current != tree ? &current->lock : nullptr);
      Node* node = Find_(current, &c.key);
      if (node == nullptr) {
        if (c.hasIndex || !currentWritable || !CreateLevel_(current, &c.key)) return false;
        node = Find_(current, &c.key);
        if (node == nullptr) return false;
      }
      JexPropertyValue* reached = Select_(&node->value, c);
      if (reached == nullptr || reached->type != JEX_PROPERTYTYPE_Properties ||
          reached->payload.propertiesValue == nullptr) {
        return false;
      }
      next = reached->payload.propertiesValue;
      nextWritable = reached->writable != 0;
    }
    current = next;
    currentWritable = nextWritable;
    if (!reader.Next(&c, current->map.allocator)) return false;
  }

  Hold_ nested(current != tree ? &current->lock : nullptr);
  Node* node = Find_(current, &c.key);
  if (mode == kAdd) {
    if (!c.hasIndex) {
      if (node != nullptr) return false;
      return AddKey_(current, &c.key, const_cast<JexPropertyValue*>(value), false);
    }
    if (node == nullptr || node->value.type != JEX_PROPERTYTYPE_Vector ||
        node->value.writable == 0 || c.index < 0) {
      return false;
    }
    JexPropertyValueVector* v = &node->value.payload.vectorValue;
    if ((uint64_t)c.index > (uint64_t)(v->end - v->begin)) return false;
    Announcer announcer(current);
    if (!announcer.Ok()) return false;
    announcer.Tell(JEX_PROPERTIESEVENT_BeforeChange, &c.key, nullptr, value);
    JexPropertyValue* inserted = JexVectorPropertyValueInsert(v, v->begin + c.index, value);
    if (inserted == nullptr) return false;
    announcer.Tell(JEX_PROPERTIESEVENT_AfterChange, &c.key, nullptr, inserted);
    return true;
  }
  if (node == nullptr) {
    if (c.hasIndex) return false;
    return AddKey_(current, &c.key, const_cast<JexPropertyValue*>(value), false);
  }
  JexPropertyValue* target = Select_(&node->value, c);
  if (target == nullptr) return false;
  return Replace_(current, &c.key, target, value);
}

inline bool WalkCStr_(JexProperties* tree, const char* path, const JexPropertyValue* value,
                      WalkMode mode) {
  if (path == nullptr) return false;
  JexSizeT run = PlainTextRun_(path);
  if (path[run] == 0) return Walk_(tree, path, run, value, mode, true);
  return Walk_(tree, path, run + strlen(path + run), value, mode, false);
}

inline bool WalkKey_(JexProperties* tree, const JexString* path, const JexPropertyValue* value,
                     WalkMode mode) {
  if (path == nullptr) return false;
  return Walk_(tree, path->text, path->length, value, mode,
               PlainRun_(path->text, path->length) == path->length);
}

// A string value that refers to the caller's text, copied into the tree
// with the tree's allocator.
inline JexPropertyValue StringView_(const char* text, JexSizeT length, JexAllocator* allocator,
                                    bool writable) {
  JexPropertyValue value;
  JexPropertyValueConstructBool(&value, false, writable);
  value.type = JEX_PROPERTYTYPE_String;
  value.payload.stringValue = View_(text, length, allocator);
  return value;
}

// Moves a map's nodes into an empty map (the root's links point at the
// head of the map that holds it).
void MoveMap_(Map* to, Map* from) {
  Node* root = from->head.left;
  to->head.left = root;
  if (root != nullptr) {
    root->parent = &to->head;
    root->slot = &to->head.left;
  }
  to->count = from->count;
  from->head.left = nullptr;
  from->count = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Listener records

JexPropertiesListener* JexPropertiesListenerConstructCopy(JexPropertiesListener* listener,
                                                          const JexPropertiesListener* source) {
  if (JexStringConstructCopy(&listener->key, &source->key) == nullptr) return nullptr;
  listener->allKeys = source->allKeys;
  listener->event = source->event;
  listener->callback = source->callback;
  listener->data = source->data;
  return listener;
}

JexPropertiesListener* JexPropertiesListenerAssign(JexPropertiesListener* listener,
                                                   const JexPropertiesListener* source) {
  if (JexStringAssign(&listener->key, &source->key) == nullptr) return nullptr;
  listener->allKeys = source->allKeys;
  listener->event = source->event;
  listener->callback = source->callback;
  listener->data = source->data;
  return listener;
}

void JexPropertiesListenerDestruct(JexPropertiesListener* listener) {
  JexStringDestruct(&listener->key);
}

// ---------------------------------------------------------------------------
// Trees

JexProperties* JexPropertiesConstruct(JexProperties* tree, JexAllocator* allocator) {
  if (tree == nullptr || allocator == nullptr) return nullptr;
  if (JexCriticalSectionConstruct(&tree->lock) == nullptr) return nullptr;
  JexMapPropertyValueConstruct(&tree->map, allocator);
  JexVectorPropertiesListenerConstructDefault(&tree->listeners, allocator);
  tree->nodeBlock = nullptr;
  tree->nodeBlockUsed = 0;
  tree->keyText = nullptr;
  tree->keyTextUsed = 0;
  tree->spareNodes = nullptr;
  tree->spareLevels = nullptr;
  return tree;
}

JexProperties* JexPropertiesConstructCopy(JexProperties* tree, const JexProperties* source) {
  if (tree == nullptr || source == nullptr) return nullptr;
  JexProperties* from = const_cast<JexProperties*>(source);
  Hold_ hold(&from->lock);
  if (JexCriticalSectionConstruct(&tree->lock) == nullptr) return nullptr;
  if (JexMapPropertyValueConstructCopy(&tree->map, &from->map) == nullptr) goto on_error_lock;
  if (JexVectorPropertiesListenerConstructCopy(&tree->listeners, &from->listeners) == nullptr)
    goto on_error_map;
  tree->nodeBlock = nullptr;  // the copied keys own their nodes and texts
  tree->nodeBlockUsed = 0;
  tree->keyText = nullptr;
  tree->keyTextUsed = 0;
  tree->spareNodes = nullptr;
  tree->spareLevels = nullptr;
  return tree;

on_error_map:
  JexMapPropertyValueDestruct(&tree->map);
on_error_lock:
  JexCriticalSectionDestruct(&tree->lock);
  return nullptr;
}

JexProperties* JexPropertiesAssign(JexProperties* destination, const JexProperties* source) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (destination == source) return destination;
  JexProperties* from = const_cast<JexProperties*>(source);
  Hold_ hold(&destination->lock);
  JexAllocator* allocator = destination->map.allocator;
  Map map;
  JexMapPropertyValueConstruct(&map, allocator);
  for (Node* n = JexMapPropertyValueBegin(&from->map); n != JexMapPropertyValueEnd(&from->map);
       n = JexMapPropertyValueNext(n)) {
    JexString key = View_(n->key.text, n->key.length, allocator);
    JexMapInsertResult<JexString, JexPropertyValue> result;
    JexMapPropertyValueInsert(&result, &map, &key, &n->value);
    if (!result.inserted) {
      JexMapPropertyValueDestruct(&map);
      return nullptr;
    }
  }
  JexVector<JexPropertiesListener> listeners;
  if (JexVectorPropertiesListenerConstructCopy(&listeners, &from->listeners) == nullptr) {
    JexMapPropertyValueDestruct(&map);
    return nullptr;
  }
  EraseAll_(destination);
  MoveMap_(&destination->map, &map);
  JexVectorPropertiesListenerDestruct(&destination->listeners);
  destination->listeners = listeners;
  return destination;
}

void JexPropertiesDestruct(JexProperties* tree) {
  if (tree == nullptr) return;
  JexCriticalSectionEnter(&tree->lock);
  {
    Announcer announcer(tree, true);
    if (!announcer.Listening()) {
      EraseAll_(tree);
    } else {
      for (;;) {
        Node* first = JexMapPropertyValueBegin(&tree->map);
        if (first == JexMapPropertyValueEnd(&tree->map)) break;
        RemoveNode_(tree, first, &announcer);
      }
    }
  }
  JexVectorPropertiesListenerDestruct(&tree->listeners);
  while (Node* spare = tree->spareNodes) {
    tree->spareNodes = spare->left;
    if (!InBlock_(tree, spare)) jexcontainers::FreeOne(tree->map.allocator, spare);
  }
  while (Node* spare = tree->spareLevels) {
    tree->spareLevels = spare->left;
    JexPropertyValueDestruct(&spare->value);
    if (!InBlock_(tree, spare)) jexcontainers::FreeOne(tree->map.allocator, spare);
  }
  if (tree->nodeBlock != nullptr)
    JexAllocatorDeallocate(tree->map.allocator, tree->nodeBlock, kNodeBlockBytes);
  tree->nodeBlock = nullptr;
  tree->keyText = nullptr;
  tree->keyTextUsed = 0;
  JexCriticalSectionLeave(&tree->lock);
  JexCriticalSectionDestruct(&tree->lock);
}

void JexPropertiesClear(JexProperties* tree) {
  if (tree == nullptr) return;
  Hold_ hold(&tree->lock);
  {
    // Listeners hear every removal, as at destruction.
    Announcer announcer(tree, true);
    if (announcer.Listening()) {
      for (;;) {
        Node* first = JexMapPropertyValueBegin(&tree->map);
        if (first == JexMapPropertyValueEnd(&tree->map)) break;
        RemoveNode_(tree, first, &announcer);
      }
    }
  }
  // Each node is emptied and kept.
  TakeEveryNode_(tree, [tree](Node* n) {
    JexStringDestruct(&n->key);
    JexPropertyValue* v = &n->value;
    Node** spares = &tree->spareNodes;
    if (v->type == JEX_PROPERTYTYPE_Properties && v->payload.propertiesValue != nullptr &&
        v->payload.propertiesValue->map.allocator == tree->map.allocator) {
      JexPropertiesClear(v->payload.propertiesValue);
      spares = &tree->spareLevels;
    } else {
      JexPropertyValueDestruct(v);
    }
    n->left = *spares;
    *spares = n;
  });
  JexVectorPropertiesListenerDestruct(&tree->listeners);
  JexVectorPropertiesListenerConstructDefault(&tree->listeners, tree->map.allocator);
  // No key wraps the block any more.
  tree->keyTextUsed = 0;
}

JexSizeT JexPropertiesGetCount(JexProperties* tree) {
  Hold_ hold(&tree->lock);
  return tree->map.count;
}

bool JexPropertiesGetKeys(JexProperties* tree, JexVector<JexString>* out) {
  if (tree == nullptr || out == nullptr) return false;
  Hold_ hold(&tree->lock);
  JexVector<JexString> keys;
  JexVectorStringConstructDefault(&keys, out->allocator);
  if (!JexVectorStringReserve(&keys, tree->map.count)) return false;
  for (Node* n = JexMapPropertyValueBegin(&tree->map); n != JexMapPropertyValueEnd(&tree->map);
       n = JexMapPropertyValueNext(n)) {
    JexString key = View_(n->key.text, n->key.length, out->allocator);
    if (!JexVectorStringPushBack(&keys, &key)) {
      JexVectorStringDestruct(&keys);
      return false;
    }
  }
  JexVectorStringSwap(out, &keys);
  JexVectorStringDestruct(&keys);
  return true;
}

bool JexPropertiesAddListener(JexProperties* tree, const char* key, int32_t event,
                              JexPropertiesListenerCallback callback, void* data) {
  if (tree == nullptr || callback == nullptr) return false;
  Hold_ hold(&tree->lock);
  JexPropertiesListener listener;
  listener.allKeys = key == nullptr;
  listener.key =
      View_(key != nullptr ? key : JexStringGetEmptyText(), Length_(key), tree->map.allocator);
  listener.event = event;
  listener.callback = callback;
  listener.data = data;
  return JexVectorPropertiesListenerPushBack(&tree->listeners, &listener);
}

bool JexPropertiesRemoveListener(JexProperties* tree, const char* key, int32_t event,
                                 JexPropertiesListenerCallback callback, void* data) {
  if (tree == nullptr) return false;
  Hold_ hold(&tree->lock);
  for (JexPropertiesListener* l = tree->listeners.begin; l != tree->listeners.end; ++l) {
    if (l->event != event || l->callback != callback || l->data != data) continue;
    if (l->allKeys != (key == nullptr)) continue;
    if (key != nullptr && !JexStringEqualCStr(&l->key, key)) continue;
    JexVectorPropertiesListenerErase(&tree->listeners, l);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Reading

JexPropertyValue* JexPropertiesGetValueByKey(JexProperties* tree, const JexString* key) {
  if (tree == nullptr || key == nullptr) return nullptr;
  Hold_ hold(&tree->lock);
  JexString view = View_(key->text, key->length, tree->map.allocator);
  Node* node = Find_(tree, &view);
  return node == nullptr ? nullptr : &node->value;
}

JexPropertyValue* JexPropertiesGetValue(JexProperties* tree, const char* key) {
  if (key == nullptr) return nullptr;
  JexString view = View_(key, Length_(key), nullptr);
  return JexPropertiesGetValueByKey(tree, &view);
}

JexPropertyValue* JexPropertiesGetPathValue(JexProperties* tree, const char* path) {
  return Lookup_(tree, path, Length_(path));
}

namespace {

inline JexPropertyValue* LookupCStr_(JexProperties* tree, const char* path) {
  if (path == nullptr) return nullptr;
  JexSizeT run = PlainTextRun_(path);
  if (path[run] == 0) return run == 0 ? nullptr : LookupPlain_(tree, path, run);
  return Lookup_(tree, path, run + strlen(path + run));
}
inline JexPropertyValue* LookupKey_(JexProperties* tree, const JexString* path) {
  return path == nullptr ? nullptr : Lookup_(tree, path->text, path->length);
}

}  // namespace

bool* JexPropertiesGetBool(JexProperties* tree, const char* path) {
  return JexPropertyValueGetBool(LookupCStr_(tree, path));
}
bool* JexPropertiesGetBoolByKey(JexProperties* tree, const JexString* path) {
  return JexPropertyValueGetBool(LookupKey_(tree, path));
}
int32_t* JexPropertiesGetInt(JexProperties* tree, const char* path) {
  return JexPropertyValueGetInt(LookupCStr_(tree, path));
}
int64_t* JexPropertiesGetInt64(JexProperties* tree, const char* path) {
  return JexPropertyValueGetInt64(LookupCStr_(tree, path));
}
uint32_t* JexPropertiesGetUint(JexProperties* tree, const char* path) {
  return JexPropertyValueGetUint(LookupCStr_(tree, path));
}
uint32_t* JexPropertiesGetUintByKey(JexProperties* tree, const JexString* key) {
  return JexPropertyValueGetUint(JexPropertiesGetValueByKey(tree, key));
}
uint64_t* JexPropertiesGetUint64(JexProperties* tree, const char* path) {
  return JexPropertyValueGetUint64(LookupCStr_(tree, path));
}
JexSizeT* JexPropertiesGetSizeT(JexProperties* tree, const char* path) {
  return JexPropertyValueGetSizeT(LookupCStr_(tree, path));
}
double* JexPropertiesGetFloat64(JexProperties* tree, const char* path) {
  return JexPropertyValueGetFloat64(LookupCStr_(tree, path));
}
double* JexPropertiesGetFloat64ByKey(JexProperties* tree, const JexString* path) {
  return JexPropertyValueGetFloat64(LookupKey_(tree, path));
}
JexTime* JexPropertiesGetTime(JexProperties* tree, const char* path) {
  return JexPropertyValueGetTime(LookupCStr_(tree, path));
}
JexString* JexPropertiesGetString(JexProperties* tree, const char* path) {
  return JexPropertyValueGetString(LookupCStr_(tree, path));
}
JexString* JexPropertiesGetStringByKey(JexProperties* tree, const JexString* path) {
  return JexPropertyValueGetString(LookupKey_(tree, path));
}
JexProperties* JexPropertiesGetProperties(JexProperties* tree, const char* path) {
  return JexPropertyValueGetProperties(LookupCStr_(tree, path));
}
JexProperties* JexPropertiesGetPropertiesByKey(JexProperties* tree, const JexString* path) {
  return JexPropertyValueGetProperties(LookupKey_(tree, path));
}
JexPropertyValueVector* JexPropertiesGetVector(JexProperties* tree, const char* path) {
  return JexPropertyValueGetVector(LookupCStr_(tree, path));
}
JexSharedVoidPtr* JexPropertiesGetSharedVoidPtr(JexProperties* tree, const char* path) {
  return JexPropertyValueGetSharedVoidPtr(LookupCStr_(tree, path));
}
void** JexPropertiesGetVoidPtr(JexProperties* tree, const char* path) {
  return JexPropertyValueGetVoidPtr(LookupCStr_(tree, path));
}

// ---------------------------------------------------------------------------
// Adding

bool JexPropertiesAddBoolByKey(JexProperties* tree, const JexString* path, bool value,
                               bool writable) {
  JexPropertyValue v;
  JexPropertyValueConstructBool(&v, value, writable);
  return WalkKey_(tree, path, &v, kAdd);
}

bool JexPropertiesAddFloat64(JexProperties* tree, const char* path, double value, bool writable) {
  JexPropertyValue v;
  JexPropertyValueConstructFloat64(&v, value, writable);
  return WalkCStr_(tree, path, &v, kAdd);
}

bool JexPropertiesAddUintByKey(JexProperties* tree, const JexString* path, uint32_t value,
                               bool writable) {
  JexPropertyValue v;
  JexPropertyValueConstructUint(&v, value, writable);
  return WalkKey_(tree, path, &v, kAdd);
}

bool JexPropertiesAddStringCStr(JexProperties* tree, const char* path, const char* value,
                                bool writable) {
  if (tree == nullptr || value == nullptr) return false;
  JexPropertyValue v = StringView_(value, Length_(value), tree->map.allocator, writable);
  return WalkCStr_(tree, path, &v, kAdd);
}

bool JexPropertiesAddStringByKey(JexProperties* tree, const JexString* path, const JexString* value,
                                 bool writable) {
  if (tree == nullptr || value == nullptr) return false;
  JexPropertyValue v = StringView_(value->text, value->length, tree->map.allocator, writable);
  return WalkKey_(tree, path, &v, kAdd);
}

bool JexPropertiesAddVector(JexProperties* tree, const char* path,
                            const JexPropertyValueVector* value, bool writable) {
  if (value == nullptr) return false;
  JexPropertyValue v;
  JexPropertyValueConstructBool(&v, false, writable);
  v.type = JEX_PROPERTYTYPE_Vector;
  v.payload.vectorValue = *value;  // a view: the walk copies it
  return WalkCStr_(tree, path, &v, kAdd);
}

bool JexPropertiesAddValue(JexProperties* tree, const char* path, const JexPropertyValue* value) {
  return WalkCStr_(tree, path, value, kAdd);
}

bool JexPropertiesAddValueByKey(JexProperties* tree, const JexString* path,
                                const JexPropertyValue* value) {
  return WalkKey_(tree, path, value, kAdd);
}

bool JexPropertiesInsertValue(JexProperties* tree, const char* key, const JexPropertyValue* value) {
  if (tree == nullptr || key == nullptr || value == nullptr) return false;
  Hold_ hold(&tree->lock);
  JexString view = View_(key, Length_(key), tree->map.allocator);
  return AddKey_(tree, &view, const_cast<JexPropertyValue*>(value), false);
}

// ---------------------------------------------------------------------------
// Setting

#define JEX_PROPERTIES_SET_(Name, CType)                                                           \
  bool JexPropertiesSet##Name(JexProperties* tree, const char* path, CType value, bool writable) { \
    JexPropertyValue v;                                                                            \
    JexPropertyValueConstruct##Name(&v, value, writable);                                          \
    return WalkCStr_(tree, path, &v, kSet);                                                        \
  }

JEX_PROPERTIES_SET_(Bool, bool)
JEX_PROPERTIES_SET_(Int, int32_t)
JEX_PROPERTIES_SET_(Int64, int64_t)
JEX_PROPERTIES_SET_(Uint, uint32_t)
JEX_PROPERTIES_SET_(Uint64, uint64_t)
JEX_PROPERTIES_SET_(SizeT, JexSizeT)
JEX_PROPERTIES_SET_(Float64, double)
JEX_PROPERTIES_SET_(Time, JexTime)
JEX_PROPERTIES_SET_(VoidPtr, void*)

#undef JEX_PROPERTIES_SET_

bool JexPropertiesSetSharedVoidPtr(JexProperties* tree, const char* path,
                                   const JexSharedVoidPtr* value, bool writable) {
  if (value == nullptr) return false;
  JexPropertyValue v;
  JexPropertyValueConstructBool(&v, false, writable);
  v.type = JEX_PROPERTYTYPE_SharedVoidPtr;
  v.payload.sharedPtrValue = *value;  // a view: the walk copies it (one more use)
  return WalkCStr_(tree, path, &v, kSet);
}

bool JexPropertiesSetStringCStr(JexProperties* tree, const char* path, const char* value,
                                bool writable) {
  if (tree == nullptr || value == nullptr) return false;
  JexPropertyValue v = StringView_(value, Length_(value), tree->map.allocator, writable);
  return WalkCStr_(tree, path, &v, kSet);
}

bool JexPropertiesSetStringByKey(JexProperties* tree, const JexString* path, const JexString* value,
                                 bool writable) {
  if (tree == nullptr || value == nullptr) return false;
  JexPropertyValue v = StringView_(value->text, value->length, tree->map.allocator, writable);
  return WalkKey_(tree, path, &v, kSet);
}

bool JexPropertiesSetValue(JexProperties* tree, const char* path, const JexPropertyValue* value) {
  return WalkCStr_(tree, path, value, kSet);
}

bool JexPropertiesSetValueByKey(JexProperties* tree, const JexString* path,
                                const JexPropertyValue* value) {
  return WalkKey_(tree, path, value, kSet);
}

bool JexPropertiesUpdate(JexProperties* tree, const char* key, const JexPropertyValue* value) {
  if (tree == nullptr || key == nullptr || value == nullptr) return false;
  Hold_ hold(&tree->lock);
  JexString view = View_(key, Length_(key), tree->map.allocator);
  Node* node = Find_(tree, &view);
  if (node == nullptr) return AddKey_(tree, &view, const_cast<JexPropertyValue*>(value), false);
  return Replace_(tree, &view, &node->value, value);
}

bool JexPropertiesRemove(JexProperties* tree, const char* key) {
  if (tree == nullptr || key == nullptr) return false;
  Hold_ hold(&tree->lock);
  JexString view = View_(key, Length_(key), tree->map.allocator);
  Node* node = Find_(tree, &view);
  if (node == nullptr) return false;
  Announcer announcer(tree);
  if (!announcer.Ok()) return false;
  RemoveNode_(tree, node, &announcer);
  return true;
}
