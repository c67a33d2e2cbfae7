// Component directory: the XMPP client's table of the service components
// it has discovered, each with its features, and the listener that hears of
// new or changed components and of connectivity changes.
//
// Any thread may call it (the XMPP client's threads and the application).
// Lock order: the map lock guards the map and the two lists; the listener
// lock guards replacing the listener; the listener reader/writer lock is
// taken last. Notifications run under a read hold of the reader/writer lock
// only (skipped when a writer is there), never while the map lock is held,
// so a listener may call back into the directory.
#ifndef JEX_SIGNALING_JEXCOMPONENTDIRECTORY_H
#define JEX_SIGNALING_JEXCOMPONENTDIRECTORY_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexrwlock.h"
#include "jex/os/jexsharedptr.h"
#include "jex/utils/jexhashmap.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexvector.h"
#include "jex/utils/jexvectorstring.h"

// What the directory holds per component, behind a JexSharedPtr.
typedef struct JexComponentInfo {
  JexString id;  // the component's address, the directory key
  JexVector<JexString> features;
} JexComponentInfo;

// Wraps a built record in a new handle; null (record still the caller's)
// when the count block cannot be made.
JexSharedPtr* JexComponentInfoConstruct(JexSharedPtr* out, JexComponentInfo* record,
                                        JexSharedPtrDeleter deleter, JexAllocator* allocator);
// Releases id and features.
void JexComponentInfoDestruct(JexComponentInfo* info);

typedef struct JexComponentDirectoryListener JexComponentDirectoryListener;
typedef struct JexComponentDirectoryListenerOps {
  // Slot 0: a component was added or changed.
  void (*componentChanged)(JexComponentDirectoryListener* listener, const JexSharedPtr* info);
  void (*reserved)(JexComponentDirectoryListener* listener);
  // Slot 2: a component's connectivity changed.
  void (*connectivityChanged)(JexComponentDirectoryListener* listener, const JexSharedPtr* info,
                              int32_t state);
} JexComponentDirectoryListenerOps;
struct JexComponentDirectoryListener {
  const JexComponentDirectoryListenerOps* ops;
};

// The owner's operations (the XMPP client's component management).
typedef struct JexComponentDirectoryOwnerOps {
  void (*startMonitoring)(void* owner, const JexString* id);
  void (*stopMonitoring)(void* owner, const JexString* id);
  void (*updateConnectivity)(void* owner, const JexString* id, int32_t state);
} JexComponentDirectoryOwnerOps;

typedef struct JexComponentDirectory {
  const JexComponentDirectoryOwnerOps* ops;
  void* owner;
  JexVector<JexStringPair> namePairs;  // kept for the XMPP client, read with names
  JexVector<JexString> names;
  JexUnorderedMap<JexString, JexSharedPtr> components;  // address -> JexComponentInfo handle
  JexComponentDirectoryListener* listener;
  JexCriticalSection mapLock;       // first: the map and the lists
  JexCriticalSection listenerLock;  // second: replacing the listener
  JexRwLock listenerRwLock;         // notifications read, replacement writes
  JexAllocator* allocator;
} JexComponentDirectory;

// Null (locks deleted, nothing kept) when out of memory.
JexComponentDirectory* JexComponentDirectoryConstruct(JexComponentDirectory* directory, void* owner,
                                                      const JexComponentDirectoryOwnerOps* ops,
                                                      JexAllocator* allocator);
void JexComponentDirectoryDestruct(JexComponentDirectory* directory);
// Stores the info under its id; a new or different info is told to the
// listener. False only when a new entry cannot be made.
bool JexComponentDirectoryUpdate(JexComponentDirectory* directory, const JexSharedPtr* info);
// A new reference to the component's info, or null when unknown.
JexSharedPtr* JexComponentDirectoryFind(JexComponentDirectory* directory, const JexString* id,
                                        JexSharedPtr* out);
// Tells the listener of a known component's connectivity; nothing for an
// unknown one.
void JexComponentDirectoryNotifyConnectivity(JexComponentDirectory* directory, const JexString* id,
                                             int32_t state);
bool JexComponentDirectorySetListener(JexComponentDirectory* directory,
                                      JexComponentDirectoryListener* listener);
// Copies of both lists; false when out of memory.
bool JexComponentDirectoryGetLists(JexComponentDirectory* directory,
                                   JexVector<JexStringPair>* namePairs, JexVector<JexString>* names);

#endif
