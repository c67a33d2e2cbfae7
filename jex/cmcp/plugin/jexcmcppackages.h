// The three conference packages a member follows, read into the records an
// application works with: the participant package into roster members, the
// selected-participant package into ids, the mesh package into mesh nodes.
//
// Participant entries carry their meaning in the decimal bit set of their
// duration text: 1 names the participant by its conference URI (else by its
// participant URI); 2 and 4 set the first two of the roster member's three
// media flags; 8 clears the third (set by default). A text that is not
// wholly a number counts as 0.
#ifndef JEX_CMCP_PLUGIN_JEXCMCPPACKAGES_H
#define JEX_CMCP_PLUGIN_JEXCMCPPACKAGES_H

#include "jex/signaling/jexsignalingrecords.h"
#include "jex/utils/jexstring.h"
#include "jex/utils/jexuri.h"
#include "jex/utils/jexvector.h"

// One focus of a mesh node.
typedef struct JexCmcpFocusEntry {
  JexString id;
  JexString displayText;   // empty when absent
  JexString conferenceId;  // the focus's own, else the member's conference id
  JexUri contactUri;       // the first contact URI; valid only with hasContactUri
  bool hasContactUri;
  uint32_t version;  // 0 when absent
} JexCmcpFocusEntry;

// One node of a mesh: its foci, and for an updated node the ids of the foci
// that left it.
typedef struct JexCmcpMeshNode {
  JexString id;
  JexString gateway;  // valid only with hasGateway
  bool hasGateway;
  JexVector<JexCmcpFocusEntry> foci;
  JexVector<JexString> leftFoci;
} JexCmcpMeshNode;

// Empty texts and lists; null when out of memory.
JexCmcpFocusEntry* JexCmcpFocusEntryConstruct(JexCmcpFocusEntry* focus, JexAllocator* allocator);
JexCmcpFocusEntry* JexCmcpFocusEntryConstructCopy(JexCmcpFocusEntry* focus,
                                                  const JexCmcpFocusEntry* other);
void JexCmcpFocusEntryDestruct(JexCmcpFocusEntry* focus);
JexCmcpMeshNode* JexCmcpMeshNodeConstruct(JexCmcpMeshNode* node, JexAllocator* allocator);
JexCmcpMeshNode* JexCmcpMeshNodeConstructCopy(JexCmcpMeshNode* node, const JexCmcpMeshNode* other);
void JexCmcpMeshNodeDestruct(JexCmcpMeshNode* node);

JexVector<JexCmcpFocusEntry>* JexVectorCmcpFocusEntryConstructDefault(
    JexVector<JexCmcpFocusEntry>* vector, JexAllocator* allocator);
JexVector<JexCmcpFocusEntry>* JexVectorCmcpFocusEntryConstructCopy(
    JexVector<JexCmcpFocusEntry>* vector, const JexVector<JexCmcpFocusEntry>* other);
// Appends a copy; false (vector unchanged) when out of memory.
bool JexVectorCmcpFocusEntryPushBack(JexVector<JexCmcpFocusEntry>* vector,
                                     const JexCmcpFocusEntry* focus);
void JexVectorCmcpFocusEntryDestruct(JexVector<JexCmcpFocusEntry>* vector);
JexVector<JexCmcpMeshNode>* JexVectorCmcpMeshNodeConstructDefault(
    JexVector<JexCmcpMeshNode>* vector, JexAllocator* allocator);
JexVector<JexCmcpMeshNode>* JexVectorCmcpMeshNodeConstructCopy(
    JexVector<JexCmcpMeshNode>* vector, const JexVector<JexCmcpMeshNode>* other);
bool JexVectorCmcpMeshNodePushBack(JexVector<JexCmcpMeshNode>* vector, const JexCmcpMeshNode* node);
void JexVectorCmcpMeshNodeDestruct(JexVector<JexCmcpMeshNode>* vector);

// What a package document says, read. Lists the document does not use stay
// empty. Construct before reading, destruct after.
typedef struct JexCmcpPackageContent {
  bool full;                          // status full (else a change)
  JexVector<JexRosterMember> joined;  // participant package
  JexVector<JexRosterMember> updated;
  JexVector<JexRosterMember> left;
  JexVector<JexString> selected;       // selected-participant package, in order
  JexVector<JexCmcpMeshNode> added;    // mesh package
  JexVector<JexCmcpMeshNode> changed;  // updated nodes
  JexVector<JexString> removed;        // ids of removed nodes
} JexCmcpPackageContent;

void JexCmcpPackageContentConstruct(JexCmcpPackageContent* content, JexAllocator* allocator);
void JexCmcpPackageContentDestruct(JexCmcpPackageContent* content);

// The participant package. dialogName is the member's own name, localUri
// the connection's; together they mark the entry that describes the local
// user. False (logged) when the text is no participant package or memory
// runs out; the content then holds what was read so far.
bool JexCmcpReadParticipantPackage(const char* document, const char* dialogName,
                                   const char* localUri, JexCmcpPackageContent* content);
// The selected-participant package: per entry, its id attribute when
// present, else its text.
bool JexCmcpReadSelectedParticipantPackage(const char* document, JexCmcpPackageContent* content);
// The mesh package; conferenceId fills the foci that name none.
bool JexCmcpReadMeshPackage(const char* document, const char* conferenceId,
                            JexCmcpPackageContent* content);

// The writers, with the short element names, appended to output (false
// when memory runs out or a roster member cannot be converted; output then
// holds a partial document that must not be sent). Version 72 throughout.
//
// A participant package, status full or partial: joined entries with event
// join, then updated ones with update, then left ones with leave (any list
// may be null). An entry's participantUri is the member's second id (its id
// when that is empty), displayText its name (its id when empty), confUri its
// id, duration the bit set described above.
bool JexCmcpWriteParticipantPackage(bool full, const JexVector<JexRosterMember>* joined,
                                    const JexVector<JexRosterMember>* updated,
                                    const JexVector<JexRosterMember>* left, JexString* output);
// A selected-participant package for the conference: per member in order,
// generation = its position, active; its text is its id when byId is set,
// else its second id (its id when that is empty) with the id as attribute.
bool JexCmcpWriteSelectedParticipantPackage(const char* conferenceId,
                                            const JexRosterMember* members, JexSizeT count,
                                            bool byId, JexString* output);
// A mesh package: status full with the added nodes only, or partial with
// added (event add), updated (update, with their left foci as leave) and
// removed ids (remove).
bool JexCmcpWriteMeshPackage(bool full, const JexVector<JexCmcpMeshNode>* added,
                             const JexVector<JexCmcpMeshNode>* updated,
                             const JexVector<JexString>* removed, JexString* output);

#endif
