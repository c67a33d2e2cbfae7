// The demo host's moderation: what it does with a moderation request that
// an occupant sends to its room (a JSON application message, not chat).
//
// Model. The room's moderator is its longest-present occupant (the one who
// made the room, until it leaves; then the next). A request from anyone
// else is answered "unauthorized"; from someone who is not an occupant it
// is dropped. A "moderation" request for the microphone or the camera with
// the action "mute" or "unmute" goes to its target (the occupant the
// request's participant id names: its occupant JID, nick or JID) or, with
// no participant, to every other occupant, as a command from the room
// ({"category": "moderation", "requestId", "body": {"entity", "action",
// "properties"}}, properties only when the request had them: a request
// that says "canUnmute" is a soft mute). The moderator is answered with a
// "moderationResult" carrying the request id, the participant, the action
// and the status ("ok", "unauthorized", "invalidInput"). The host only
// relays: the paused participant stops sending what it was told to.
//
// Pure: no lock, no I/O; the host calls it with copies of the room's
// occupants and sends what it returns.
#ifndef DEMO_HOST_ZELKADEMOMODERATION_H
#define DEMO_HOST_ZELKADEMOMODERATION_H

#include <string>
#include <vector>

// An occupant of the room, in the order they joined.
struct ZelkaDemoModerationOccupant {
  std::string fullJid;      // the user's full JID
  std::string occupantJid;  // room@domain/nick: the participant id members see
  std::string nick;
};

// A message the host sends from the room's JID.
struct ZelkaDemoModerationMessage {
  std::string to;  // a full JID
  std::string body;
};

// The largest request taken; a longer body is answered "invalidInput".
constexpr size_t kZelkaDemoModerationMaxBody = 4096;

// The messages to send for the request `body` (request id `id`, possibly
// empty) that `sender` (a full JID) sent to `room`: the commands to the
// targets, then the answer to the sender. Empty when the sender is not an
// occupant. `reason` gets one line on what was done, for the host's log.
std::vector<ZelkaDemoModerationMessage> ZelkaDemoModerate(
    const std::string& room, const std::string& sender,
    const std::vector<ZelkaDemoModerationOccupant>& occupants, const std::string& id,
    const std::string& body, std::string* reason);

#endif
