// The demo's conference host: an XMPP component on the demo's Prosody that
// hosts its rooms and hands out the media route.
//
// Model. The host signs in to the server's component port as one component
// domain and stands behind that service's hosted room service. A room
// exists while it has occupants: the first join makes it, the last leave
// ends it with its conference. Every occupant is accepted as a member
// (rooms are open, nobody is anonymous), hears of the others and they of
// it; room messages go to everyone in the room. A media `start` from an
// occupant opens the room's conference (one per room, its id made from
// the random module) and is answered with a `conf` naming the media
// router's JID and the conference id. The router is an in-process object
// (demo/router/zelkademorouter.h); a host without one refuses every start.
// A Jingle session-initiate to the router's JID is taken only from an
// occupant of a room whose conference is open: it opens the participant's
// leg in the router (named by the participant's full JID, one transport
// per content named by its media kind), hands each transport the offer's
// ICE and DTLS description and answers with a session-accept carrying the
// router's, Opus asked for in packets every other participant takes. A
// transport-info or transport-replace with new ICE credentials restarts the
// router's transports of the content it names (answered with the router's
// new ones), one of the fragment in use adds its trickled candidates. A new
// initiate from the same participant replaces its old session and leg;
// leaving the room, or the session's end, closes them.
// Conference control (CMCP, carried in iqs to the component) takes a
// conferenceJoin only from an occupant of the room whose conference it
// names and accepts it at once; each member's participant package lists
// the conference's members (id: the occupant JID, name: the nick, sources:
// those its session with the router offers), and its selected participants
// are all the others, pushed again whenever one joins, changes or leaves.
//
// Threads. The host runs its own socket loop and timers; the room service
// and the Jingle sessions call the host on the socket thread, the room
// service under its lock, and the host's own lock guards its rooms and
// sessions (taken inside the room service's, never around a call into it
// or into a session). A thread of the host's accepts taken sessions, so
// that the session-accept follows the answer to the initiate, and ends
// those whose router transports failed. Create waits
// a bounded time for the sign-in. The process-wide transport manager gets
// the host's UDP transport when it has none, for the candidates' addresses.
#ifndef DEMO_HOST_ZELKADEMOHOST_H
#define DEMO_HOST_ZELKADEMOHOST_H

#include <stdint.h>

#include "demo/router/zelkademorouter.h"

typedef struct ZelkaDemoHost ZelkaDemoHost;

typedef struct ZelkaDemoHostConfig {
  const char* serverAddress;  // the component port, "address:port" (numeric)
  const char* serverDomain;   // the XMPP server's domain
  const char* domain;         // the component's domain: rooms are "name@" it
  const char* secret;         // the component secret
  const char* routerJid;      // the media router's full JID given in `conf`
  ZelkaDemoRouter* router;    // null: media starts are refused
  uint32_t maxOccupants;      // a room's limit; 0: 16
  uint32_t signInSeconds;     // the bound on the sign-in; 0: 10
  bool withholdConference;    // failure drills: a start is taken, no `conf` follows
  // failure drills: the session-accept names a DTLS fingerprint that is not
  // the router's certificate's (the client's DTLS must refuse the router)
  bool answerWrongFingerprint;
  // tests: the acceptor thread waits until this many sessions are taken
  // before it accepts the first (0 or 1: each at once), so that what the
  // participants send after their initiates is handled first
  uint32_t acceptTogether;
  // null: none; else a file the conference-control exchanges are written
  // to, as one CMCP packet document (requests and responses in order,
  // each after a comment naming its direction and peer)
  const char* transcriptPath;
  // null: none; else the account whose participants show every other
  // participant's video as a tile of tileWidth x tileHeight (a full JID
  // matches when it starts with the account and '_' or '@'): the router
  // sends them only the VP9 spatial layers that size takes. For a viewer
  // whose client does not tell the conference its show sizes; the
  // viewer's own conferenceShow of a source overrides it.
  const char* tileAccount;
  uint32_t tileWidth, tileHeight;
} ZelkaDemoHostConfig;

// Counts of what the host did, for tests and the demo's summary.
typedef struct ZelkaDemoHostStats {
  uint32_t rooms;          // rooms with occupants now
  uint32_t occupants;      // occupants in all rooms now
  uint32_t conferences;    // conferences opened since start
  uint32_t startsRefused;  // media starts refused since start
  uint32_t sessions;       // Jingle sessions with the router now
  uint32_t sessionsAccepted;  // session-initiates accepted since start
  uint32_t sessionsRefused;   // session-initiates refused since start
  uint32_t joins;             // conference-control joins accepted since start
  uint32_t joinsRefused;      // conference-control joins refused since start
  uint32_t legsFailed;        // legs the router reported failed since start
} ZelkaDemoHostStats;

extern "C" {

// A host signed in to the server; null with a logged reason when the
// configuration is incomplete, the runtime cannot be built, or the server
// does not accept the component within the bound.
ZelkaDemoHost* ZelkaDemoHostCreate(const ZelkaDemoHostConfig* config);
// Signs out and frees the host; the router is the caller's and stays.
// Every function below takes a null host as nothing to do (false, no
// counts).
void ZelkaDemoHostDestroy(ZelkaDemoHost* host);
void ZelkaDemoHostGetStats(ZelkaDemoHost* host, ZelkaDemoHostStats* out);
// The conference id of a room ("name@domain"), copied into out (size
// bytes); false when the room has none or out is too small.
bool ZelkaDemoHostGetConference(ZelkaDemoHost* host, const char* room, char* out, uint32_t size);
// An event of the router (its onEvent hands them here): a failed
// transport ends its participant's session and leg (on the host's own
// thread, soon after the call), so that the client learns at once that
// media will not flow; others are logged.
void ZelkaDemoHostRouterEvent(ZelkaDemoHost* host, const char* legId, const char* transportName,
                              ZelkaDemoRouterEvent event);
// Whether the host's component connection is still signed in.
bool ZelkaDemoHostSignedIn(ZelkaDemoHost* host);

}  // extern "C"

#endif
