// Session capabilities: what one side of a signalling session offers (the
// sources it can send, keyed by source id, and per media connection a media
// description, keyed by connection id, with a few session-wide values), the
// ways two of them are combined, and the end reasons of signalling dialogs.
//
// A capabilities record lives in storage its owner provides and holds deep
// copies of everything in it; the owner (session dialog, Jingle session,
// room) guards it with its own lock. Both sets keep their entries in key
// order and never hold two entries with one key: adding a duplicate logs an
// error and keeps the entry already there.
#ifndef JEX_SIGNALING_JEXSESSIONDIALOG_H
#define JEX_SIGNALING_JEXSESSIONDIALOG_H

#include "jex/rtp/jexmediadescription.h"
#include "jex/signaling/jexsource.h"
#include "jex/utils/jexavl.h"

typedef struct JexSessionCapabilities {
  JexSet<JexSource> sources;  // ordered by id (JexStringCompare); count and node allocator inside
  bool sourcesPresent;        // set whenever sources were added, even none
  JexSet<JexMediaDescription> connections;  // ordered by connection id
  bool connectionsPresent;
  JexVector<JexString> extensions;  // extension body ids of a SCEL description
  bool extensionsPresent;
  uint32_t bandwidth;
  uint64_t marker;  // 0 when new; all bits set by the SCEL reading and the room
  bool focus;
  bool markerFlag;  // false when new; set with the marker. Peers without it get sources unasked.
  bool iceRestartSupported;  // true when new
  bool midsAndRids;          // false when new
  JexAllocator* allocator;
} JexSessionCapabilities;

// Empty sets and extensions, the values above; then adds the given sources
// and connections (either may be null; duplicates are logged and skipped).
// Cannot fail as a whole.
JexSessionCapabilities* JexSessionCapabilitiesConstruct(
    JexSessionCapabilities* capabilities, const JexVector<JexSource>* sources,
    const JexVector<JexMediaDescription>* connections, uint32_t bandwidth, bool focus,
    JexAllocator* allocator);
// Copies both sets, every value and the other's allocators; null (nothing
// kept) when out of memory.
JexSessionCapabilities* JexSessionCapabilitiesConstructCopy(JexSessionCapabilities* capabilities,
                                                            const JexSessionCapabilities* other);
// Replaces both sets with copies of the other's and takes every other value;
// the allocator stays. Null leaves the record as it was.
JexSessionCapabilities* JexSessionCapabilitiesAssign(JexSessionCapabilities* capabilities,
                                                     const JexSessionCapabilities* other);
void JexSessionCapabilitiesDestruct(JexSessionCapabilities* capabilities);

// Inserts a copy of each source in vector order; a source whose id is there
// already, or that cannot be copied, is logged and skipped. Marks sources
// present. False when any source was skipped.
bool JexSessionCapabilitiesAddSources(JexSessionCapabilities* capabilities,
                                      const JexVector<JexSource>* sources);
// The same for media descriptions, keyed by connection id.
bool JexSessionCapabilitiesAddConnections(JexSessionCapabilities* capabilities,
                                          const JexVector<JexMediaDescription>* connections);
// Appends a copy of every source in id order (a copy that fails is left out).
void JexSessionCapabilitiesGetSources(const JexSessionCapabilities* capabilities,
                                      JexVector<JexSource>* sources);
// Appends a copy of every description in connection-id order.
void JexSessionCapabilitiesGetConnections(const JexSessionCapabilities* capabilities,
                                          JexVector<JexMediaDescription>* connections);

// Folds the other's entries in, one's own winning on equal keys. Always true.
bool JexSessionCapabilitiesMerge(JexSessionCapabilities* capabilities,
                                 const JexSessionCapabilities* other, JexAllocator* allocator);
// Folds the other's entries in, the other's winning on equal keys. Always true.
bool JexSessionCapabilitiesMergeOverride(JexSessionCapabilities* capabilities,
                                         const JexSessionCapabilities* other,
                                         JexAllocator* allocator);
// Takes the other's complete sets and appends to the six vectors what was
// added, removed and changed (the new entry of each changed key). Always
// true; any of the vectors may be null.
bool JexSessionCapabilitiesReplace(JexSessionCapabilities* capabilities,
                                   const JexSessionCapabilities* other,
                                   JexVector<JexSource>* addedSources,
                                   JexVector<JexSource>* removedSources,
                                   JexVector<JexSource>* changedSources,
                                   JexVector<JexMediaDescription>* addedConnections,
                                   JexVector<JexMediaDescription>* removedConnections,
                                   JexVector<JexMediaDescription>* changedConnections);
// Drops one's own entries whose keys the other holds (each set only when
// one's own was added to and the other's is not empty). Always true.
bool JexSessionCapabilitiesRemove(JexSessionCapabilities* capabilities,
                                  const JexSessionCapabilities* other, JexAllocator* allocator);

// Dialog end reasons

typedef int32_t JexSessionDialogEndReason;
#define JEX_SESSIONDIALOGENDREASON_ConnectionFailure 0
#define JEX_SESSIONDIALOGENDREASON_NoResponse 1
#define JEX_SESSIONDIALOGENDREASON_ProtocolViolation 2
#define JEX_SESSIONDIALOGENDREASON_Unauthorized 3
#define JEX_SESSIONDIALOGENDREASON_RemoteBusy 4
#define JEX_SESSIONDIALOGENDREASON_Glare 5
#define JEX_SESSIONDIALOGENDREASON_RemoteReject 6
#define JEX_SESSIONDIALOGENDREASON_RemoteTerminated 7
#define JEX_SESSIONDIALOGENDREASON_Expired 8
#define JEX_SESSIONDIALOGENDREASON_MiscLocalError 9
#define JEX_SESSIONDIALOGENDREASON_MiscRemoteError 10
#define JEX_SESSIONDIALOGENDREASON_TerminateCompleted 11

// "Connection failure", "No response", ...; "?" for any other value.
const char* JexSessionDialogEndReasonGetName(JexSessionDialogEndReason reason);

#endif
