// The SCIP dialog: the part every SCIP dialog shares (the registration, the
// session, the subscriptions). A dialog is named by two ids, one chosen by
// each side; it sends commands with its header, hears their replies through
// one completion function, and keeps the peer alive with a refresher that
// repeats a stored command whenever a whole period passed without any sign
// of the peer.
//
// Lifecycle. Embedded in its owner object, whose intrusive count the dialog
// map and every command in flight hold a reference on. The owner constructs
// it, the stack adds it to its dialog map, the owner removes it when it ends
// and destructs it with itself. A dialog holds its stack's core from its
// construction to the end of its destruction, which lets go of it last: the
// owner reaches nothing of the stack after the dialog's destruct (a remote
// entity of its own is released before it).
//
// Threads. Commands and completions run on socket-loop and timer threads;
// the refresher on a timer thread. The refresher lock guards the refresher's
// state, command and period and the two URIs; commands are sent and owner
// operations called with it released.
#ifndef JEX_SCIP_PLUGIN_JEXSCIPDIALOG_H
#define JEX_SCIP_PLUGIN_JEXSCIPDIALOG_H

#include "jex/os/jexmutex.h"
#include "jex/os/jexsharedptr.h"
#include "jex/os/jextimer.h"
#include "jex/protocolstack/jexremoteentity.h"
#include "jex/scip/jexscip.h"
#include "jex/utils/jexstring.h"

struct JexScipDialog;
struct JexScipStackCore;

// Owner operations of a dialog.
struct JexScipDialogOps {
  // A received command belongs to this dialog; the reply's result is 200
  // unless the operation sets another one (JexScipReplySetResult).
  void (*processRequest)(JexScipDialog* dialog, const char* senderUri, const JexSharedPtr* command,
                         JexScipReply* reply);
  // Any sign of the peer.
  void (*onPeerAlive)(JexScipDialog* dialog);
  // A 404 ("Unknown dialog") answered one of its commands.
  void (*onDialogGone)(JexScipDialog* dialog);
};

// Completion of a dialog command: the first reply (null when the response
// held none), the replies' "from" text, the transaction, and whether no
// response came at all.
typedef void (*JexScipDialogCompletion)(JexScipDialog* dialog, const JexSharedPtr* reply,
                                        const char* from, JexTransaction* transaction,
                                        bool timedOut, void* data);

typedef enum JexScipRefresherState {
  JEX_SCIPREFRESHERSTATE_Off = 0,
  JEX_SCIPREFRESHERSTATE_Armed = 1,
  JEX_SCIPREFRESHERSTATE_Sending = 2,
  JEX_SCIPREFRESHERSTATE_Alive = 3
} JexScipRefresherState;

struct JexScipDialog;
// The peer's id of a dialog: written on the thread of the first reply,
// read by senders and log lines on others.
inline uint32_t JexScipDialogGetRemoteId(const JexScipDialog* dialog);
inline void JexScipDialogSetRemoteId(JexScipDialog* dialog, uint32_t id);

struct JexScipDialog {
  uint32_t localId;
  uint32_t remoteId;  // 0 until the peer's id is known; read and written atomically
  JexRefCount* owner;
  JexRemoteEntity* remote;  // one reference
  JexScipStackCore* stack;  // held (JexScipStackCoreHold)
  const JexScipDialogOps* ops;
  JexCriticalSection refresherLock;
  JexTimer refreshTimer;
  uint32_t refreshKind;      // the refresh command's kind, 0 until a refresher starts
  JexSharedPtr refreshBody;  // its body
  JexTime refreshPeriod;
  JexScipRefresherState refresherState;
  JexString localUri;   // the commands' "from" attribute when not empty
  JexString remoteUri;  // their "to" attribute when not empty
  JexAllocator* allocator;
};

inline uint32_t JexScipDialogGetRemoteId(const JexScipDialog* dialog) {
  return __atomic_load_n(&dialog->remoteId, __ATOMIC_ACQUIRE);
}
inline void JexScipDialogSetRemoteId(JexScipDialog* dialog, uint32_t id) {
  __atomic_store_n(&dialog->remoteId, id, __ATOMIC_RELEASE);
}

JexScipDialog* JexScipDialogConstruct(JexScipDialog* dialog, uint32_t localId, JexRefCount* owner,
                                      JexRemoteEntity* remote, const char* localUri,
                                      const char* remoteUri, JexScipStackCore* stack,
                                      const JexScipDialogOps* ops, JexAllocator* allocator);
void JexScipDialogDestruct(JexScipDialog* dialog);
// Replace a URI under the refresher lock; false leaves it as it was.
bool JexScipDialogSetLocalUri(JexScipDialog* dialog, const char* text);
bool JexScipDialogSetRemoteUri(JexScipDialog* dialog, const char* text);
// Sends a command of a kind (JEX_SCIPCOMMANDCHOICEKIND_*) with its body.
// Null when it cannot be sent, or when it needs the peer's dialog id that is
// not known yet ("%s missing remote dialog ID").
JexTransaction* JexScipDialogSendCommand(JexScipDialog* dialog, uint32_t kind,
                                         const JexSharedPtr* body,
                                         JexScipDialogCompletion completion, void* data);
// Only when off: keeps the command and sends it once a period passes
// without any sign of the peer.
void JexScipDialogStartRefresher(JexScipDialog* dialog, uint32_t kind, const JexSharedPtr* body,
                                 JexTime period);
// Waits for a running refresh.
void JexScipDialogStopRefresher(JexScipDialog* dialog);
// The peer showed itself: the next refresh is skipped; OnPeerAlive.
void JexScipDialogMarkAlive(JexScipDialog* dialog);
JexScipRefresherState JexScipDialogGetRefresherState(JexScipDialog* dialog);

// Whether a command kind opens a dialog (may go out without the peer's id).
bool JexScipCommandKindOpensDialog(uint32_t kind);

#endif
