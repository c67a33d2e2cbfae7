// The demo host's moderation: requests in, commands and answers out.
#include "demo/host/zelkademomoderation.h"

#include <string.h>

#include "jex/os/jexmemory.h"
#include "jex/utils/jexstring.h"
#include "jex/web/jexjson.h"

namespace {

// A parsed document, destructed with the holder.
struct Document {
  // Declared ahead of ok because the initialiser of ok is what fills it in.
  JexJson value;
  bool ok;
  explicit Document(const char* text)
      : ok(JexJsonConstruct(&value, text, JexMemoryGetAllocator()) != nullptr) {}
  Document() : ok(JexJsonConstructObject(&value, JexMemoryGetAllocator()) != nullptr) {}
  // Copying is barred because two holders of one value would each destruct it.
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document() { JexJsonDestruct(&value); }
};

// The member's text, or "" when it is missing or not a string; `present`
// says whether it was a string.
std::string Member(JexJson* object, const char* name, bool* present = nullptr) {
  // An empty string and a missing member both come back as "", so a caller for whom they differ
  // has to ask for present.
  const JexString* s = JexJsonGetString(JexJsonObjectGet(object, name));
  if (present != nullptr) *present = s != nullptr;
  return s != nullptr ? JexStringGetCStr(s) : "";
}

// The compact text of `object`, or "" when memory runs out.
std::string Text(const JexJson* object) {
  JexString out;
  JexStringConstructDefault(&out, JexMemoryGetAllocator());
  // The characters are copied into text here, before out is destructed.
  std::string text = JexJsonSerialize(object, &out) ? JexStringGetCStr(&out) : "";
  JexStringDestruct(&out);
  return text;
}

// {"category", "requestId", "body": {members}} with the members in order;
// a member whose value is null is left out.
std::string Envelope(const char* category, const std::string& id,
                     std::initializer_list<std::pair<const char*, const std::string*>> members) {
  Document outer, body;
  // Once ok turns false the && chain makes no further add, and the caller gets "" instead of a
  // document with members missing.
  bool ok = outer.ok && body.ok;
  for (const auto& m : members)
    if (m.second != nullptr) ok = ok && JexJsonObjectAddString(&body.value, m.first, m.second->c_str());
  ok = ok && JexJsonObjectAddString(&outer.value, "category", category) &&
       JexJsonObjectAddString(&outer.value, "requestId", id.c_str()) &&
       JexJsonObjectAdd(&outer.value, "body", &body.value);
  return ok ? Text(&outer.value) : "";
}

// Whether the participant id names this occupant: its occupant JID, its
// nick, its full or bare JID, or an address whose resource is the nick.
bool Names(const ZelkaDemoModerationOccupant& o, const std::string& id) {
  // Without this an empty id would match an occupant whose nick is empty.
  if (id.empty()) return false;
  if (id == o.occupantJid || id == o.nick || id == o.fullJid) return true;
  // The first slash ends the bare JID, since a resource may hold slashes of its own.
  const size_t slash = o.fullJid.find('/');
  if (slash != std::string::npos && id == o.fullJid.substr(0, slash)) return true;
  // For the id "room@host/ann" the part compared with the nick is "ann".
  const size_t last = id.rfind('/');
  return last != std::string::npos && id.substr(last + 1) == o.nick;
}

}  // namespace

// Each request of an occupant runs through one chain of checks that settles status, reason and
// targets; the messages are built only after it, so a refusal and a success share the same answer
// code. Commands come before the answer in the result.
std::vector<ZelkaDemoModerationMessage> ZelkaDemoModerate(
    const std::string& room, const std::string& sender,
    const std::vector<ZelkaDemoModerationOccupant>& occupants, const std::string& id,
    const std::string& body, std::string* reason) {
  std::vector<ZelkaDemoModerationMessage> out;
  // Points into occupants, so that the sender is later told from the others by address and not by
  // comparing texts again.
  const ZelkaDemoModerationOccupant* from = nullptr;
  for (const ZelkaDemoModerationOccupant& o : occupants)
    if (o.fullJid == sender) from = &o;
  if (from == nullptr) {
    *reason = "dropped: " + sender + " is not an occupant of " + room;
    return out;
  }
  // These outlive the parsed request because the answer needs them. A request refused before they
  // are read is answered with an empty action and no participant.
  std::string status = "ok", entity, action, participant, properties;
  bool hasParticipant = false, hasProperties = false;
  std::vector<const ZelkaDemoModerationOccupant*> targets;
  // Checked in bytes before parsing: 4096 is still parsed, 4097 is not.
  if (body.size() > kZelkaDemoModerationMaxBody) {
    status = "invalidInput";
    *reason = "refused: a request of " + std::to_string(body.size()) + " bytes";
  } else {
    Document request(body.c_str());
    JexJson* inner = request.ok ? JexJsonObjectGet(&request.value, "body") : nullptr;
    if (!request.ok || !JexJsonIsObject(&request.value) || !JexJsonIsObject(inner) ||
        Member(&request.value, "category") != "moderation") {
      status = "invalidInput";
      *reason = "refused: not a moderation request";
    } else {
      // Read before the sender's right is checked, so that an "unauthorized" answer can also name
      // the action and participant asked for.
      entity = Member(inner, "entity");
      action = Member(inner, "action");
      // A participant given as "" counts as present: it names no one and ends as "invalidInput",
      // where a missing one addresses every other occupant.
      participant = Member(inner, "participant", &hasParticipant);
      properties = Member(inner, "properties", &hasProperties);
      // occupants is in joining order, so the first is the moderator. It can't be empty here,
      // since from was found in it.
      if (&occupants.front() != from) {
        status = "unauthorized";
        *reason = "refused: " + sender + " is not the moderator of " + room;
      } else if ((entity != "microphone" && entity != "camera") ||
                 (action != "mute" && action != "unmute")) {
        status = "invalidInput";
        *reason = "refused: " + entity + " " + action + " is not carried";
      } else {
        // One id can reach several occupants, for instance a bare JID present with two resources.
        // The moderator is never a target, so naming itself is refused, while a request without a
        // participant in a room of one is "ok" with 0 targets.
        for (const ZelkaDemoModerationOccupant& o : occupants)
          if (&o != from && (!hasParticipant || Names(o, participant))) targets.push_back(&o);
        if (hasParticipant && targets.empty()) {
          status = "invalidInput";
          *reason = "refused: no occupant " + participant + " in " + room;
        } else {
          *reason = entity + " " + action + (hasProperties ? " (" + properties + ")" : "") +
                    " to " + std::to_string(targets.size()) + " occupant(s)";
        }
      }
    }
  }
  // Each refusal leaves targets empty, and so no command is built. Otherwise one text serves all
  // the targets.
  const std::string command =
      targets.empty() ? ""
                      : Envelope("moderation", id,
                                 {{"entity", &entity},
                                  {"action", &action},
                                  {"properties", hasProperties ? &properties : nullptr}});
  for (const ZelkaDemoModerationOccupant* t : targets)
    if (!command.empty()) out.push_back({t->fullJid, command});
  // The participant is echoed as the sender wrote it, not as the JID it was matched to.
  const std::string answer =
      Envelope("moderationResult", id,
               {{"participant", hasParticipant ? &participant : nullptr},
                {"status", &status},
                {"action", &action}});
  if (!answer.empty()) out.push_back({sender, answer});
  return out;
}
