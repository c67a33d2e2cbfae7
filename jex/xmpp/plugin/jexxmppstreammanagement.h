// Stream management (XEP-0198, urn:xmpp:sm:3) of a client stream: the
// counts of handled stanzas both ways, the stanzas sent and not yet acked,
// and what a resumption on a new connection needs (the stream's id, the
// count to give the server, the stanzas to send again).
//
// Model. The signalling connection owns one record and guards it with its
// send lock; the record does no I/O. After the client has written
// <enable/> every stanza it writes is counted and kept (OnSent) until the
// server's <a h=.../> acks it (OnAck); once <enabled/> is read every
// stanza read is counted (OnReceived), and <r/> is answered with that
// count. A resumption acks what the server's <resumed h=.../> says it
// handled and hands back the rest, oldest first, to be written again
// (TakeUnacked), counted anew from that h.
//
// Bounds. The counters are 32-bit and wrap (2^32 stanzas are one lap); an
// "h" is read as at most ten decimal digits no greater than 2^32 - 1, and
// one that acks more than was sent is refused (the peer is wrong, not
// believed). A stream id longer than 256 bytes or empty makes the stream
// not resumable. At most 512 stanzas or 2 MiB of text wait for an ack;
// past that the oldest are let go and the stream is no longer resumable
// (a resumption could not send them again), which is logged once.
#ifndef JEX_XMPP_PLUGIN_JEXXMPPSTREAMMANAGEMENT_H
#define JEX_XMPP_PLUGIN_JEXXMPPSTREAMMANAGEMENT_H

#include "jex/os/jexallocator.h"
#include "jex/utils/jexstring.h"
#include "jex/xmpp/plugin/jexxmppsm_gen.h"

#define JEX_XMPPSM_MAX_ID_LENGTH 256
#define JEX_XMPPSM_MAX_UNACKED 512
#define JEX_XMPPSM_MAX_UNACKED_BYTES ((JexSizeT)2 << 20)

struct JexXmppStreamManagement {
  bool enableSent;  // <enable/> written: sent stanzas are counted and kept
  bool enabled;     // <enabled/> read: received stanzas are counted
  bool resumable;   // the server offers resumption of this stream under id
  bool overflowed;  // unacked stanzas were let go (logged once)
  bool requested;   // an <r/> is out, not yet answered
  JexString id;
  uint32_t received;  // stanzas of the server handled (the h the client gives)
  uint32_t sent;      // stanzas written since <enable/>
  uint32_t acked;     // the server's last h
  JexString* unacked;  // ring of the texts of the stanzas sent after acked
  JexSizeT head;
  JexSizeT count;
  JexSizeT bytes;  // text held in the ring
  JexAllocator* allocator;
};

// An empty record (nothing enabled); null when memory runs out.
JexXmppStreamManagement* JexXmppStreamManagementConstruct(JexXmppStreamManagement* sm,
                                                          JexAllocator* allocator);
void JexXmppStreamManagementDestruct(JexXmppStreamManagement* sm);
// Forgets the session: nothing enabled, counts 0, the kept stanzas freed.
void JexXmppStreamManagementReset(JexXmppStreamManagement* sm);

// Reads a counter: one to ten decimal digits, at most 2^32 - 1. False (out
// left as it was) for anything else, an empty text included.
bool JexXmppStreamManagementReadCounter(const JexString* text, uint32_t* out);

// <enable/> has been written: counting and keeping start from 0.
void JexXmppStreamManagementEnableSent(JexXmppStreamManagement* sm);
// The server's <enabled/>: received stanzas are counted from 0; the stream
// is resumable when the server says so ("true" or "1") under an id within
// the bound. False (logged) when no <enable/> was written.
bool JexXmppStreamManagementOnEnabled(JexXmppStreamManagement* sm, const JexXmppSmEnabledAttrs* a);
// The server's <failed/> to <enable/>: nothing is counted or kept.
void JexXmppStreamManagementOnEnableFailed(JexXmppStreamManagement* sm);

// A stanza was written (its whole text): counted and kept while enabling
// or enabled. True when an ack should be asked for now (none is out; the
// caller writes <r/> after the stanza).
bool JexXmppStreamManagementOnSent(JexXmppStreamManagement* sm, const char* text, JexSizeT length);
// A stanza was read: counted while enabled.
void JexXmppStreamManagementOnReceived(JexXmppStreamManagement* sm);
// The server's <a/> (or the h of <resumed/> or <failed/>): the stanzas it
// handled are let go. False (nothing changed, logged) for an h that does
// not read or acks more stanzas than were sent.
bool JexXmppStreamManagementOnAck(JexXmppStreamManagement* sm, const JexString* h);

// Whether a resumption may be asked for: enabled, resumable, nothing let go.
bool JexXmppStreamManagementCanResume(const JexXmppStreamManagement* sm);
// The <resume/> element to write on the new stream (the count handled and
// the id). False when the text cannot grow.
bool JexXmppStreamManagementAppendResume(const JexXmppStreamManagement* sm, JexString* text);
// After <resumed h=.../>: acks up to h, then moves the texts still unacked
// out, oldest first (*texts: an array of *taken strings, null when none;
// free it with FreeTaken) and counts sent stanzas from h again, so that
// writing them once more counts and keeps them as new. False (nothing
// taken, nothing changed) when h does not read, acks more than was sent,
// or memory runs out.
bool JexXmppStreamManagementTakeUnacked(JexXmppStreamManagement* sm, const JexString* h,
                                        JexString** texts, JexSizeT* taken);
void JexXmppStreamManagementFreeTaken(JexXmppStreamManagement* sm, JexString* texts,
                                      JexSizeT taken);

#endif
