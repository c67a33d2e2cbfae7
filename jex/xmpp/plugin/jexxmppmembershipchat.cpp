// Chat lines of a membership that the room has not shown delivered: sent
// while in the room, held while it is lost or being entered again, sent
// again once it is back, or told as not delivered when it is left first
// (a line out but not shown back too).
#include <stdio.h>
#include <string.h>

#include "jex/os/jexlog.h"
#include "jex/os/jextime.h"
#include "jex/signaling/jexsignaling.h"
#include "jex/xmpp/plugin/jexxmppmembership_impl.h"

using namespace jexmembership;

namespace {

const char kIdPrefix_[] = "zc";

JexXmppMembershipChatLine* Lines_(JexXmppMembership* m) { return m->chat.lines; }

// Under the lock: lines sent longer ago than the keep bound count as
// delivered (a room that shows nothing back) and are freed.
void Forget_(JexXmppMembership* m, JexTime now) {
  for (JexXmppMembershipChatLine* l = Lines_(m); l != Lines_(m) + JEX_XMPPMEMBERSHIP_CHAT_LINES;
       ++l)
    if (l->state == JEX_XMPPCHATLINE_Sent && now - l->sentAt > JEX_XMPPMEMBERSHIP_CHAT_KEEP) {
      l->state = JEX_XMPPCHATLINE_Free;
      JexStringClear(&l->text);
    }
}

// Under the lock: a free line, or null when all are taken.
JexXmppMembershipChatLine* FreeLine_(JexXmppMembership* m) {
  for (JexXmppMembershipChatLine* l = Lines_(m); l != Lines_(m) + JEX_XMPPMEMBERSHIP_CHAT_LINES;
       ++l)
    if (l->state == JEX_XMPPCHATLINE_Free) return l;
  return nullptr;
}

// The number of an id this outbox gave ("zc" and digits), or 0.
uint64_t NumberOf_(const JexString* id) {
  const char* t = JexStringGetCStr(id);
  if (strncmp(t, kIdPrefix_, sizeof kIdPrefix_ - 1) != 0) return 0;
  t += sizeof kIdPrefix_ - 1;
  uint64_t n = 0;
  int digits = 0;
  for (; *t >= '0' && *t <= '9'; ++t, ++digits) {
    if (digits == 19) return 0;  // beyond any number given
    n = n * 10 + (uint64_t)(*t - '0');
  }
  return *t == '\0' && digits > 0 ? n : 0;
}

void IdOf_(uint64_t number, JexString* out) {
  char text[32];
  snprintf(text, sizeof text, "%s%llu", kIdPrefix_, (unsigned long long)number);
  JexStringAssignCStr(out, text);
}

// Sends the line (under the lock on entry; released around the send and
// taken again). False when the room refused it: the line is then held.
bool SendLine_(JexXmppMembership* m, JexXmppMembershipChatLine* l) {
  Text text(m->allocator), id(m->allocator);
  const bool copied = JexStringAssign(&text.s, &l->text) != nullptr;
  IdOf_(l->number, &id.s);
  const uint64_t number = l->number;
  l->state = JEX_XMPPCHATLINE_Sent;
  l->sentAt = JexTimeGetCurrentMonotonicTime();
  JexCriticalSectionLeave(&m->lock);
  const bool sent = copied && JexXmppMembershipSendChatLine(m, &text.s, &id.s);
  JexCriticalSectionEnter(&m->lock);
  // The line may have been bounced, shown back or held meanwhile: only a
  // line still out as this send left it is held for a failed send.
  if (!sent && l->state == JEX_XMPPCHATLINE_Sent && l->number == number)
    l->state = JEX_XMPPCHATLINE_Held;
  return sent;
}

// Under the lock: while in the room, the held lines go out in order until
// one is refused; how many went.
size_t FlushLocked_(JexXmppMembership* m) {
  size_t sent = 0;
  while (m->state == JEX_XMPPMEMBERSHIP_In && !m->chat.waiting) {
    JexXmppMembershipChatLine* next = nullptr;
    for (JexXmppMembershipChatLine& l : m->chat.lines)
      if (l.state == JEX_XMPPCHATLINE_Held && (next == nullptr || l.order < next->order)) next = &l;
    if (next == nullptr || !SendLine_(m, next)) break;
    ++sent;
  }
  return sent;
}

}  // namespace

extern "C" {

void JexXmppMembershipChatConstruct(JexXmppMembership* m) {
  for (JexXmppMembershipChatLine& l : m->chat.lines) {
    l.state = JEX_XMPPCHATLINE_Free;
    l.number = l.order = 0;
    l.sentAt = 0;
    JexStringConstructDefault(&l.text, m->allocator);
  }
  m->chat.nextNumber = m->chat.nextOrder = 1;
  m->chat.awaited = 0;
  m->chat.waiting = false;
  m->chat.waitUntil = 0;
}

void JexXmppMembershipChatDestruct(JexXmppMembership* m) {
  for (JexXmppMembershipChatLine& l : m->chat.lines) JexStringDestruct(&l.text);
}

bool JexXmppMembershipChatSend(JexXmppMembership* m, const JexString* text) {
  if (text == nullptr) return false;
  JexCriticalSectionEnter(&m->lock);
  const int32_t st = m->state;
  const bool in = st == JEX_XMPPMEMBERSHIP_In;
  const bool away = st == JEX_XMPPMEMBERSHIP_Lost ||
                    (st == JEX_XMPPMEMBERSHIP_Entering && m->rejoining);
  Forget_(m, JexTimeGetCurrentMonotonicTime());
  JexXmppMembershipChatLine* l = in || away ? FreeLine_(m) : nullptr;
  if (l == nullptr || JexStringAssign(&l->text, text) == nullptr) {
    JexCriticalSectionLeave(&m->lock);
    if (in || away)
      JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                      "Chat line to %s refused: %d lines not yet shown delivered",
                      JexStringGetCStr(&m->roomJid), JEX_XMPPMEMBERSHIP_CHAT_LINES);
    return false;
  }
  l->number = m->chat.nextNumber++;
  l->order = m->chat.nextOrder++;
  l->state = JEX_XMPPCHATLINE_Held;
  if (in) {
    // Lines still held (the room came back a moment ago) go out first; a
    // line the connection refused stays held for the next chance.
    (void)FlushLocked_(m);
  } else {
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "Chat line to %s held until the room is entered again",
                 JexStringGetCStr(&m->roomJid));
  }
  JexCriticalSectionLeave(&m->lock);
  return true;
}

void JexXmppMembershipChatShownBack(JexXmppMembership* m, const char* body) {
  if (body == nullptr) return;
  JexCriticalSectionEnter(&m->lock);
  // The oldest line out with that text.
  JexXmppMembershipChatLine* found = nullptr;
  for (JexXmppMembershipChatLine& l : m->chat.lines)
    if (l.state == JEX_XMPPCHATLINE_Sent && strcmp(JexStringGetCStr(&l.text), body) == 0 &&
        (found == nullptr || l.order < found->order))
      found = &l;
  if (found != nullptr) {
    found->state = JEX_XMPPCHATLINE_Free;
    JexStringClear(&found->text);
  }
  JexCriticalSectionLeave(&m->lock);
}

void JexXmppMembershipChatBounced(JexXmppMembership* m, const JexString* id) {
  const uint64_t number = NumberOf_(id);
  if (number == 0) return;
  JexCriticalSectionEnter(&m->lock);
  for (JexXmppMembershipChatLine& l : m->chat.lines)
    if (l.state == JEX_XMPPCHATLINE_Sent && l.number == number) {
      l.state = JEX_XMPPCHATLINE_Held;
      JEX_LOG_INFO(JexSignalingGetLogCategory(),
                   "Chat line to %s came back: held until the room is entered again",
                   JexStringGetCStr(&m->roomJid));
    }
  JexCriticalSectionLeave(&m->lock);
}

void JexXmppMembershipChatOnLost(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  Forget_(m, JexTimeGetCurrentMonotonicTime());
  m->chat.awaited = m->roster.size;
  m->chat.waiting = false;
  size_t held = 0;
  for (JexXmppMembershipChatLine& l : m->chat.lines)
    if (l.state == JEX_XMPPCHATLINE_Sent) {
      l.state = JEX_XMPPCHATLINE_Held;
      ++held;
    }
  JexCriticalSectionLeave(&m->lock);
  if (held != 0)
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "%zu chat lines to %s not shown delivered: held until the room is entered again",
                 held, JexStringGetCStr(&m->roomJid));
}

void JexXmppMembershipChatOnBack(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  bool held = false;
  for (const JexXmppMembershipChatLine& l : m->chat.lines)
    held = held || l.state == JEX_XMPPCHATLINE_Held;
  if (held && m->roster.size < m->chat.awaited) {
    m->chat.waiting = true;
    m->chat.waitUntil = JexTimeGetCurrentMonotonicTime() + JEX_XMPPMEMBERSHIP_CHAT_WAIT;
    JexCriticalSectionLeave(&m->lock);
    JEX_LOG_INFO(JexSignalingGetLogCategory(),
                 "Held chat lines to %s wait for the occupants it had to be back",
                 JexStringGetCStr(&m->roomJid));
    JexXmppMembershipPingSooner(m);  // its ticks end the wait
    return;
  }
  const size_t sent = FlushLocked_(m);
  JexCriticalSectionLeave(&m->lock);
  if (sent != 0)
    JEX_LOG_INFO(JexSignalingGetLogCategory(), "%zu held chat lines sent to %s again", sent,
                 JexStringGetCStr(&m->roomJid));
}

void JexXmppMembershipChatOnOccupant(JexXmppMembership* m) {
  JexCriticalSectionEnter(&m->lock);
  if (!m->chat.waiting || m->state != JEX_XMPPMEMBERSHIP_In ||
      (m->roster.size < m->chat.awaited && JexTimeGetCurrentMonotonicTime() < m->chat.waitUntil)) {
    JexCriticalSectionLeave(&m->lock);
    return;
  }
  m->chat.waiting = false;
  const size_t sent = FlushLocked_(m);
  JexCriticalSectionLeave(&m->lock);
  JEX_LOG_INFO(JexSignalingGetLogCategory(), "%zu held chat lines sent to %s again", sent,
               JexStringGetCStr(&m->roomJid));
}

void JexXmppMembershipChatOnEnded(JexXmppMembership* m) {
  // Told in order, one at a time, the lock not held around the listener.
  for (;;) {
    Text text(m->allocator);
    JexCriticalSectionEnter(&m->lock);
    JexXmppMembershipChatLine* next = nullptr;
    m->chat.waiting = false;
    // A line out but not shown back may have gone down with the
    // connection (or the room) that ends the membership: it is told as
    // well, since nothing says the room had it (the keep bound forgot the
    // lines a room that shows nothing back had long had).
    Forget_(m, JexTimeGetCurrentMonotonicTime());
    for (JexXmppMembershipChatLine& l : m->chat.lines)
      if ((l.state == JEX_XMPPCHATLINE_Held || l.state == JEX_XMPPCHATLINE_Sent) &&
          (next == nullptr || l.order < next->order))
        next = &l;
    if (next != nullptr) {
      JexStringSwap(&text.s, &next->text);
      next->state = JEX_XMPPCHATLINE_Free;
    }
    JexCriticalSectionLeave(&m->lock);
    if (next == nullptr) return;
    JEX_LOG_WARNING(JexSignalingGetLogCategory(),
                    "Chat line to %s not delivered: the room was left",
                    JexStringGetCStr(&m->roomJid));
    JexXmppMembershipTell(m, [&](JexRoomMembershipListenerPtr* l) {
      if ((*l)->MessageNotDelivered != nullptr) (*l)->MessageNotDelivered(l, &text.s);
    });
  }
}

}  // extern "C"
