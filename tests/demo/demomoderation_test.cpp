// The demo host's moderation decisions: who may moderate, whom a request
// reaches, what the commands and the answer say.
#include "demo/host/zelkademomoderation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/web/jexjson.h"

namespace {

// Equal as JSON values (the writer orders members its own way).
bool SameJson(const std::string& a, const std::string& b) {
  // An empty string is not JSON, so it never reaches the parser and equals only another empty
  // string.
  if (a.empty() || b.empty()) return a == b;
  JexJson x, y;
  // Each parse has its own statement, so y is constructed even when x fails; both are destructed
  // below on every path.
  const bool first = JexJsonConstruct(&x, a.c_str(), JexMemoryGetAllocator()) != nullptr;
  const bool second = JexJsonConstruct(&y, b.c_str(), JexMemoryGetAllocator()) != nullptr;
  // Two texts that both fail to parse count as different, so malformed output cannot match a
  // malformed expectation.
  const bool parsed = first && second;
  const bool same = parsed && JexJsonEqual(&x, &y);
  JexJsonDestruct(&x);
  JexJsonDestruct(&y);
  return same;
}

const std::string kRoom = "demo_t@rooms.demo.invalid";
// Order matters: the table expects only the first entry, alice, to be allowed to moderate, and the
// test picks its JIDs by index.
const std::vector<ZelkaDemoModerationOccupant> kOccupants = {
    {"alice_t@demo.invalid/r1", kRoom + "/alice", "alice"},
    {"bob_t@demo.invalid/r2", kRoom + "/bob", "bob"},
    {"carol_t@demo.invalid/r3", kRoom + "/carol", "carol"},
};

// The body is pasted in as raw JSON, so a string value must bring its own quotes. The request id
// is not in here; it goes to ZelkaDemoModerate as a separate argument.
std::string Request(const std::string& body) {
  return "{\"category\":\"moderation\",\"body\":" + body + "}";
}

// An empty participant drops that member altogether, while an empty action is still written as "".
// Nothing is escaped, so arguments must hold no quotes or backslashes.
std::string Answer(const std::string& id, const std::string& participant,
                   const std::string& status, const std::string& action) {
  return "{\"category\":\"moderationResult\",\"requestId\":\"" + id + "\",\"body\":{" +
         (participant.empty() ? "" : "\"participant\":\"" + participant + "\",") +
         "\"status\":\"" + status + "\",\"action\":\"" + action + "\"}}";
}

struct Case {
  const char* name;
  std::string sender;
  std::string body;
  std::vector<std::string> to;  // the commands' recipients, then the sender
  std::string command;          // the command each recipient gets ("": none)
  std::string answer;
};

TEST(DemoModeration, DecidesWhoIsToldWhat) {
  const std::string alice = kOccupants[0].fullJid, bob = kOccupants[1].fullJid,
                    carol = kOccupants[2].fullJid;
  // The command names no participant; being addressed to bob's full JID is what singles him out.
  const std::string cameraMute =
      "{\"category\":\"moderation\",\"requestId\":\"r\",\"body\":{\"entity\":\"camera\","
      "\"action\":\"mute\"}}";
  // Refused rows expect one message, the answer to the sender. An answer repeats the participant
  // as the request spelled it, nick or occupant JID. An unknown entity still gets its action
  // echoed, but the overlong request does not: its properties value alone has
  // kZelkaDemoModerationMaxBody characters, so the JSON around it takes it past that length.
  const std::vector<Case> cases = {
      {"a hard mute of one participant, named by its occupant JID", alice,
       Request("{\"participant\":\"" + kRoom + "/bob\",\"entity\":\"camera\",\"action\":\"mute\"}"),
       {bob, alice}, cameraMute, Answer("r", kRoom + "/bob", "ok", "mute")},
      {"a soft mute of everyone else keeps its properties", alice,
       Request("{\"entity\":\"microphone\",\"action\":\"mute\",\"properties\":\"canUnmute\"}"),
       {bob, carol, alice},
       "{\"category\":\"moderation\",\"requestId\":\"r\",\"body\":{\"entity\":\"microphone\","
       "\"action\":\"mute\",\"properties\":\"canUnmute\"}}",
       Answer("r", "", "ok", "mute")},
      {"a participant named by its nick", alice,
       Request("{\"participant\":\"carol\",\"entity\":\"camera\",\"action\":\"unmute\"}"),
       {carol, alice},
       "{\"category\":\"moderation\",\"requestId\":\"r\",\"body\":{\"entity\":\"camera\","
       "\"action\":\"unmute\"}}",
       Answer("r", "carol", "ok", "unmute")},
      {"only the first occupant moderates", bob,
       Request("{\"participant\":\"alice\",\"entity\":\"camera\",\"action\":\"mute\"}"), {bob}, "",
       Answer("r", "alice", "unauthorized", "mute")},
      {"no occupant of that id", alice,
       Request("{\"participant\":\"dave\",\"entity\":\"camera\",\"action\":\"mute\"}"), {alice}, "",
       Answer("r", "dave", "invalidInput", "mute")},
      {"a command the host does not carry", alice,
       Request("{\"entity\":\"LectureMode\",\"action\":\"StartLecture\"}"), {alice}, "",
       Answer("r", "", "invalidInput", "StartLecture")},
      {"not JSON", alice, "{\"category\":", {alice}, "", Answer("r", "", "invalidInput", "")},
      {"another category", alice,
       "{\"category\":\"moderationAuthorization\",\"body\":{\"role\":\"moderator\"}}", {alice}, "",
       Answer("r", "", "invalidInput", "")},
      {"a body that is not an object", alice, "{\"category\":\"moderation\",\"body\":\"x\"}",
       {alice}, "", Answer("r", "", "invalidInput", "")},
      {"too long", alice,
       Request("{\"entity\":\"camera\",\"action\":\"mute\",\"properties\":\"" +
               std::string(kZelkaDemoModerationMaxBody, 'x') + "\"}"),
       {alice}, "", Answer("r", "", "invalidInput", "")},
      {"a sender who is not an occupant is not answered", "mallory@demo.invalid/x",
       Request("{\"entity\":\"camera\",\"action\":\"mute\"}"), {}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each row, so text left by an earlier row cannot satisfy the check that every
    // outcome gives a reason.
    std::string reason;
    const std::vector<ZelkaDemoModerationMessage> out =
        ZelkaDemoModerate(kRoom, c.sender, kOccupants, "r", c.body, &reason);
    EXPECT_FALSE(reason.empty());
    // Must stop the test on a mismatch, because the loop indexes c.to by positions in out.
    ASSERT_EQ(out.size(), c.to.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].to, c.to[i]);
      // The last message is the answer and those before it are commands: of three, 0 and 1 match
      // c.command and 2 matches c.answer. A lone message is the answer.
      EXPECT_TRUE(SameJson(out[i].body, i + 1 < out.size() ? c.command : c.answer)) << out[i].body;
    }
  }
}

// The same sender may moderate in the table above; without occupants she is not in the room, so
// not even an answer goes out.
TEST(DemoModeration, AnEmptyRoomTellsNobody) {
  std::string reason;
  EXPECT_TRUE(ZelkaDemoModerate(kRoom, "alice_t@demo.invalid/r1", {}, "r",
                                Request("{\"entity\":\"camera\",\"action\":\"mute\"}"), &reason)
                  .empty());
}

}  // namespace
