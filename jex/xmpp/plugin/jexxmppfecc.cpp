/*
 * Turns the command list of a received camera-control element into one camera-control message. The
 * entry point checks that the element carries commands, converts them one by one into a local
 * vector, and builds the message from that vector, the source attribute and the caller's sender
 * details. Conversion picks the alternative by the record's kind and reads its attributes through
 * a typed helper. A failed conversion ends the list, but the commands gathered before it are still
 * used.
 */
#include "jex/xmpp/plugin/jexxmppfecc.h"

#include "jex/os/jexlog.h"
#include "jex/signaling/jexsignaling.h"

namespace {

// How long a timed camera movement lasts, in milliseconds.
constexpr int64_t kMoveDuration = 330;

// Borrows the attribute record inside an element; null when the handle or the attributes are
// empty. The casts are unchecked, so Element and Record must match the kind that selected the
// handle.
template <typename Element, typename Record>
const Record* FeccAttributesOf(const JexSharedPtr* h) {
  if (h == nullptr || h->object == nullptr) return nullptr;
  return static_cast<const Record*>(static_cast<const Element*>(h->object)->attributes.object);
}

// One command of a fecc child; false (nothing held) when it does not convert.
bool Convert(JexCameraCommand* c, const JexXmppFeccCommandsCommandRecord* r, JexAllocator* a) {
  switch (r->kind) {
    case JEX_XMPPFECCCOMMANDSCOMMAND_NUDGE: {
      auto* x = FeccAttributesOf<JexXmppFeccNudgeElement, JexXmppFeccNudgeAttrs>(&r->nudge);
      JexCameraNudge n;
      // A failed construction returns before the destruct below, so only a constructed n is ever
      // released.
      if (x == nullptr || JexCameraNudgeConstructString(&n, &x->param, x->nudges, a) == nullptr) return false;
      // The outcome is kept in ok so that n is released whether or not the command could be built
      // from it.
      bool ok = JexCameraCommandConstructNudge(c, &n, a) != nullptr;
      JexCameraNudgeDestruct(&n);
      return ok;
    }
    case JEX_XMPPFECCCOMMANDSCOMMAND_SET: {
      auto* x = FeccAttributesOf<JexXmppFeccSetElement, JexXmppFeccSetAttrs>(&r->set);
      JexCameraSet s;
      if (x == nullptr || JexCameraSetConstructString(&s, &x->param, x->val, a) == nullptr) return false;
      bool ok = JexCameraCommandConstructSet(c, &s, a) != nullptr;
      JexCameraSetDestruct(&s);
      return ok;
    }
    case JEX_XMPPFECCCOMMANDSCOMMAND_MOVE: {
      auto* x = FeccAttributesOf<JexXmppFeccMoveElement, JexXmppFeccMoveAttrs>(&r->move);
      JexCameraMove m;
      // The order of the tests matters: x is checked before its pan and tilt are read, and the
      // command is built only from a constructed move.
      return x != nullptr && JexCameraMoveConstruct(&m, x->pan, x->tilt, kMoveDuration) != nullptr &&
             JexCameraCommandConstructMove(c, &m, a) != nullptr;
    }
    case JEX_XMPPFECCCOMMANDSCOMMAND_MAGNIFY: {
      auto* x = FeccAttributesOf<JexXmppFeccMagnifyElement, JexXmppFeccMagnifyAttrs>(&r->magnify);
      JexCameraMagnify m;
      return x != nullptr && JexCameraMagnifyConstruct(&m, x->zoom, kMoveDuration, a) != nullptr &&
             JexCameraCommandConstructMagnify(c, &m, a) != nullptr;
    }
    case JEX_XMPPFECCCOMMANDSCOMMAND_RPT: {
      auto* x =
          FeccAttributesOf<JexXmppFeccRelativePanTiltElement, JexXmppFeccRelativePanTiltAttrs>(
              &r->rpt);
      JexCameraRelativePanTilt m;
      return x != nullptr && JexCameraRelativePanTiltConstruct(&m, x->pan, x->tilt, kMoveDuration) != nullptr &&
             JexCameraCommandConstructRelativePanTilt(c, &m, a) != nullptr;
    }
    case JEX_XMPPFECCCOMMANDSCOMMAND_RZ: {
      auto* x =
          FeccAttributesOf<JexXmppFeccRelativeZoomElement, JexXmppFeccRelativeZoomAttrs>(&r->rz);
      JexCameraRelativeZoom m;
      return x != nullptr && JexCameraRelativeZoomConstruct(&m, x->zoom, kMoveDuration) != nullptr &&
             JexCameraCommandConstructRelativeZoom(c, &m, a) != nullptr;
    }
    // An unknown kind counts as a failed conversion, so it ends the caller's list and is not
    // skipped over.
    default:
      return false;
  }
}

}  // namespace

JexSharedPtr* JexCameraControlMessageConstructFromXmpp(JexSharedPtr* out, const char* sender,
                                                       bool fromSelf, const JexContact* contact,
                                                       const JexXmppFeccMessage* fecc,
                                                       JexAllocator* allocator) {
  // Done before any check, so out is a constructed, empty handle on the early return too.
  JexSharedPtrConstructDefault(out);
  const JexLogCategory category = JexSignalingGetLogCategory();
  auto* e = fecc != nullptr ? static_cast<const JexXmppFeccMessageElement*>(fecc->object) : nullptr;
  auto* content = e != nullptr ? static_cast<const JexXmppFeccMessageContent*>(e->content.object) : nullptr;
  // The presence bit says whether cmds was set; both it and the handle are tested before the
  // element behind it is read.
  if (content == nullptr || (content->presence & JEX_XMPPFECCMESSAGECONTENT_CMDS) == 0 ||
      content->cmds.object == nullptr) {
    JEX_LOG_WARNING(category, "Camera control from %s without commands dropped", sender ? sender : "room");
    return nullptr;
  }
  auto* cmds = static_cast<const JexXmppFeccCommandsElement*>(content->cmds.object);
  auto* attrs = static_cast<const JexXmppFeccCommandsAttrs*>(cmds->attributes.object);
  JexVector<JexCameraCommand> commands;
  JexVectorCameraCommandConstructDefault(&commands, allocator);
  for (const JexSharedPtr* p = cmds->items.begin; p != cmds->items.end; ++p) {
    auto* r = static_cast<const JexXmppFeccCommandsCommandRecord*>(p->object);
    JexCameraCommand c;
    // Stops at the first failure and does not skip it, so the camera never gets later movements
    // without the one they followed. With a nudge, an unconvertible child and a move, the log
    // names command 1 (counted from 0) and only the nudge is sent.
    if (r == nullptr || !Convert(&c, r, allocator)) {
      JEX_LOG_WARNING(category, "Camera control from %s: command %u not converted; the rest dropped",
                      sender ? sender : "room", (unsigned)(p - cmds->items.begin));
      break;
    }
    // c is released after the push whatever its outcome. A failed push ends the list without a log
    // line, and the commands already held still go into the message.
    bool ok = JexVectorCameraCommandPushBack(&commands, &c);
    JexCameraCommandDestruct(&c);
    if (!ok) break;
  }
  JexSharedPtr* made = nullptr;
  // An empty vector means that the element had no children or that its first one failed; no
  // message is built then and null is returned. Without attributes the message is given a null
  // source.
  if (JexVectorGetSize(&commands) != 0)
    made = JexCameraControlMessageConstruct(out, sender, fromSelf, contact,
                                            attrs != nullptr ? &attrs->source : nullptr, &commands,
                                            allocator);
  else
    JEX_LOG_WARNING(category, "Camera control from %s without commands dropped", sender ? sender : "room");
  // Reached on both branches above; the early return comes before the vector is constructed and so
  // owes it nothing.
  JexVectorCameraCommandDestruct(&commands);
  return made;
}
