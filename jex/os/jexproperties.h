// JexProperties: a locked, ordered tree of typed values addressed by path
// keys.
//
// Paths: components separated by "."; inside a component a backslash keeps
// the next character (both stay in the stored key, so "x\.y" is one key of
// four characters); "[n]" (spaces or tabs allowed around n) selects element
// n of a vector value and is not part of the key. An empty component ends
// the path. Functions ending in ByKey take the path as a JexString, the
// others as NUL-terminated text.
//
// Add functions fail on an existing key; Set functions replace a writable
// value and never a read-only one; both create missing intermediate levels
// (as writable nested trees) under writable parents. Getters return
// pointers into the tree, valid until that value is changed or removed.
//
// Every change is announced to the tree's listeners before (event 0) and
// after (event 1) it happens, with the tree's lock held; the lock is
// recursive, so a listener may read the tree.
#ifndef JEX_OS_JEXPROPERTIES_H
#define JEX_OS_JEXPROPERTIES_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexpropertyvalue.h"
#include "jex/os/jexpropertiescontainers_gen.h"
#include "jex/utils/jexavl.h"

struct JexPropertiesListener;

#define JEX_PROPERTIESEVENT_BeforeChange 0
#define JEX_PROPERTIESEVENT_AfterChange 1

// (listener, tree holding the key, key, old value or the first value, new
// value). Values may be null: an added key has no old value, a removed one
// no new value, and the after-removal event has neither.
typedef void (*JexPropertiesListenerCallback)(const JexPropertiesListener* listener,
                                              JexProperties* tree, const JexString* key,
                                              const JexPropertyValue* oldValue,
                                              const JexPropertyValue* newValue);

struct JexPropertiesListener {
  bool allKeys;
  JexString key;  // empty when allKeys
  int32_t event;  // JEX_PROPERTIESEVENT_*
  JexPropertiesListenerCallback callback;
  void* data;  // the registrant's own
};

struct JexProperties {
  JexCriticalSection lock;                  // recursive; guards the tree
  JexMap<JexString, JexPropertyValue> map;  // with the key count and the allocator
  JexVector<JexPropertiesListener> listeners;
  // One block, allocated with the first key, holding the nodes of the
  // first keys and, after them, keyText; null until the first key. Its
  // nodes are never freed one by one: a removed one is kept as a spare.
  JexMapNode<JexString, JexPropertyValue>* nodeBlock;
  JexSizeT nodeBlockUsed;  // nodes of the block handed out so far
  // The texts of the first keys added, one after another (each with its
  // NUL), which the keys wrap instead of owning a block each; null until
  // the first key. A removed key's bytes stay until the tree is destructed.
  char* keyText;
  JexSizeT keyTextUsed;
  // Kept by JexPropertiesClear for the next keys, linked through their
  // left pointers: empty nodes, and nodes still holding a nested tree
  // (cleared) for the next level a path creates.
  JexMapNode<JexString, JexPropertyValue>* spareNodes;
  JexMapNode<JexString, JexPropertyValue>* spareLevels;
};

// Trees.
JexProperties* JexPropertiesConstruct(JexProperties* tree, JexAllocator* allocator);
// Deep copy of every value and of the listener list, from the source's
// allocator.
JexProperties* JexPropertiesConstructCopy(JexProperties* tree, const JexProperties* source);
// Replaces the destination's map and listeners with deep copies of the
// source's; null, with the destination unchanged, on failure.
JexProperties* JexPropertiesAssign(JexProperties* destination, const JexProperties* source);
// Removes every key in key order (announced), then frees the listeners.
void JexPropertiesDestruct(JexProperties* tree);
// Removes every key (announced) and every listener, leaving the tree as a
// new one reads; the key nodes and the key block stay for the keys added
// next, and the nested trees (cleared) for the levels paths create next,
// so that a tree refilled with as many keys allocates nothing.
void JexPropertiesClear(JexProperties* tree);
inline JexAllocator* JexPropertiesGetAllocator(const JexProperties* tree) {
  return tree->map.allocator;
}
JexSizeT JexPropertiesGetCount(JexProperties* tree);
// The top-level keys in key order, replacing out's contents; false (out
// unchanged) when memory runs out.
bool JexPropertiesGetKeys(JexProperties* tree, JexVector<JexString>* out);

// Listeners: key null for all keys. Remove takes away the first listener
// registered with the same key, event, callback and data.
bool JexPropertiesAddListener(JexProperties* tree, const char* key, int32_t event,
                              JexPropertiesListenerCallback callback, void* data);
bool JexPropertiesRemoveListener(JexProperties* tree, const char* key, int32_t event,
                                 JexPropertiesListenerCallback callback, void* data);

// Reading: the value of a top-level key (no path parsing), any kind.
JexPropertyValue* JexPropertiesGetValue(JexProperties* tree, const char* key);
JexPropertyValue* JexPropertiesGetValueByKey(JexProperties* tree, const JexString* key);
// The value a path leads to, any kind.
JexPropertyValue* JexPropertiesGetPathValue(JexProperties* tree, const char* path);
// Path getters by kind: null when the path leads to no value of that kind.
bool* JexPropertiesGetBool(JexProperties* tree, const char* path);
bool* JexPropertiesGetBoolByKey(JexProperties* tree, const JexString* path);
int32_t* JexPropertiesGetInt(JexProperties* tree, const char* path);
int64_t* JexPropertiesGetInt64(JexProperties* tree, const char* path);
uint32_t* JexPropertiesGetUint(JexProperties* tree, const char* path);
// Top-level key only.
uint32_t* JexPropertiesGetUintByKey(JexProperties* tree, const JexString* key);
uint64_t* JexPropertiesGetUint64(JexProperties* tree, const char* path);
JexSizeT* JexPropertiesGetSizeT(JexProperties* tree, const char* path);
double* JexPropertiesGetFloat64(JexProperties* tree, const char* path);
double* JexPropertiesGetFloat64ByKey(JexProperties* tree, const JexString* path);
JexTime* JexPropertiesGetTime(JexProperties* tree, const char* path);
JexString* JexPropertiesGetString(JexProperties* tree, const char* path);
JexString* JexPropertiesGetStringByKey(JexProperties* tree, const JexString* path);
JexProperties* JexPropertiesGetProperties(JexProperties* tree, const char* path);
JexProperties* JexPropertiesGetPropertiesByKey(JexProperties* tree, const JexString* path);
JexPropertyValueVector* JexPropertiesGetVector(JexProperties* tree, const char* path);
// Kinds 17 and 19.
JexSharedVoidPtr* JexPropertiesGetSharedVoidPtr(JexProperties* tree, const char* path);
// Kinds 13 and 21.
void** JexPropertiesGetVoidPtr(JexProperties* tree, const char* path);

// Adding: false when the last component's key exists.
bool JexPropertiesAddBoolByKey(JexProperties* tree, const JexString* path, bool value,
                               bool writable);
bool JexPropertiesAddFloat64(JexProperties* tree, const char* path, double value, bool writable);
bool JexPropertiesAddUintByKey(JexProperties* tree, const JexString* path, uint32_t value,
                               bool writable);
bool JexPropertiesAddStringCStr(JexProperties* tree, const char* path, const char* value,
                                bool writable);
bool JexPropertiesAddStringByKey(JexProperties* tree, const JexString* path, const JexString* value,
                                 bool writable);
bool JexPropertiesAddVector(JexProperties* tree, const char* path,
                            const JexPropertyValueVector* value, bool writable);
// The value carries its own writable flag.
bool JexPropertiesAddValue(JexProperties* tree, const char* path, const JexPropertyValue* value);
bool JexPropertiesAddValueByKey(JexProperties* tree, const JexString* path,
                                const JexPropertyValue* value);
// A top-level key, no path parsing; false when it exists.
bool JexPropertiesInsertValue(JexProperties* tree, const char* key, const JexPropertyValue* value);

// Setting: replaces a writable value or adds a missing one.
bool JexPropertiesSetBool(JexProperties* tree, const char* path, bool value, bool writable);
bool JexPropertiesSetInt(JexProperties* tree, const char* path, int32_t value, bool writable);
bool JexPropertiesSetInt64(JexProperties* tree, const char* path, int64_t value, bool writable);
bool JexPropertiesSetUint(JexProperties* tree, const char* path, uint32_t value, bool writable);
bool JexPropertiesSetUint64(JexProperties* tree, const char* path, uint64_t value, bool writable);
bool JexPropertiesSetSizeT(JexProperties* tree, const char* path, JexSizeT value, bool writable);
bool JexPropertiesSetFloat64(JexProperties* tree, const char* path, double value, bool writable);
bool JexPropertiesSetTime(JexProperties* tree, const char* path, JexTime value, bool writable);
bool JexPropertiesSetVoidPtr(JexProperties* tree, const char* path, void* value, bool writable);
// Stores a copy of the handle (one more use).
bool JexPropertiesSetSharedVoidPtr(JexProperties* tree, const char* path,
                                   const JexSharedVoidPtr* value, bool writable);
bool JexPropertiesSetStringCStr(JexProperties* tree, const char* path, const char* value,
                                bool writable);
bool JexPropertiesSetStringByKey(JexProperties* tree, const JexString* path, const JexString* value,
                                 bool writable);
bool JexPropertiesSetValue(JexProperties* tree, const char* path, const JexPropertyValue* value);
bool JexPropertiesSetValueByKey(JexProperties* tree, const JexString* path,
                                const JexPropertyValue* value);
// A top-level key, no path parsing: replaces it when writable (false when
// read-only), adds it when missing.
bool JexPropertiesUpdate(JexProperties* tree, const char* key, const JexPropertyValue* value);
// Erases a top-level key, read-only or not; false when absent.
bool JexPropertiesRemove(JexProperties* tree, const char* key);

// Listener records, as the listener vector copies them.
JexPropertiesListener* JexPropertiesListenerConstructCopy(JexPropertiesListener* listener,
                                                          const JexPropertiesListener* source);
JexPropertiesListener* JexPropertiesListenerAssign(JexPropertiesListener* listener,
                                                   const JexPropertiesListener* source);
void JexPropertiesListenerDestruct(JexPropertiesListener* listener);

#endif
