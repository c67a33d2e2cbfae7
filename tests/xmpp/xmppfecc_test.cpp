// Far-end camera control received as a camera-control message: each kind of
// command in order, a child that does not convert ending the list, and a
// fecc without commands dropped.
#include "jex/xmpp/plugin/jexxmppfecc.h"

#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppfecc_test {

namespace {

// Camera commands are checked from XML to finished message. Read wraps the inner XML in a fecc
// element of this namespace, parses it and builds a camera-control message from the result;
// Describe turns that message into one line, so a test can compare source, kinds and order at
// once. The caller destructs the message only after Read returned true.
const char kFecc[] = "http://xml.zelkaclient.invalid/ns/JexXmppFecc.xsd";

// False can mean that the XML did not parse or that no message came of it; the log count in the
// last test tells the two apart.
bool Read(const std::string& inner, JexSharedPtr* message) {
  Root root("fecc", &JexXmppFeccMessageTypeRef, kFecc);
  JexSharedPtr fecc;
  if (!Parse(root, std::string("<fecc xmlns='") + kFecc + "'>" + inner + "</fecc>", &fecc)) return false;
  bool ok = JexCameraControlMessageConstructFromXmpp(message, "carol@x/desk", false, nullptr, &fecc,
                                                     Heap()) != nullptr;
  // The parsed element is released on success and failure alike. The message is still read
  // afterwards, so it does not borrow from it.
  JexSharedPtrDestruct(&fecc);
  return ok;
}

std::string Describe(const JexSharedPtr* m) {
  std::string out = std::string(JexCameraControlMessageGetSource(m)->text) + ":";
  const JexVector<JexCameraCommand>* v = JexCameraControlMessageGetCommands(m);
  for (const JexCameraCommand* c = v->begin; c != v->end; ++c) {
    // The type decides which member holds the command, so only the matching one is read.
    switch (c->type) {
      case JEX_CAMERACOMMANDTYPE_Nudge: out += " nudge " + std::string(c->nudge.axis.text) + " " + std::to_string(c->nudge.steps); break;
      case JEX_CAMERACOMMANDTYPE_Set: out += " set " + std::string(c->set.name.text); break;
      case JEX_CAMERACOMMANDTYPE_Move: out += " move " + std::to_string(c->move.timeout); break;
      case JEX_CAMERACOMMANDTYPE_Magnify: out += " magnify " + std::to_string(c->magnify.timeout); break;
      case JEX_CAMERACOMMANDTYPE_RelativePanTilt: out += " rpt " + std::to_string(c->relativePanTilt.pan); break;
      case JEX_CAMERACOMMANDTYPE_RelativeZoom: out += " rz " + std::to_string(c->relativeZoom.zoom); break;
      // An unlisted kind still leaves a mark, so it cannot pass unnoticed.
      default: out += " ?"; break;
    }
  }
  return out;
}

TEST(XmppFeccTest, CommandsInOrder) {
  JexSharedPtr m;
  ASSERT_TRUE(Read("<cmds source='cam1'><nudge param='pan' nudges='2'/><set param='zoom' val='1.5'/>"
                   "<move pan='0.5' tilt='-0.5'/><magnify zoom='2'/><rpt pan='1' tilt='0'/>"
                   "<rz zoom='-1'/></cmds>",
                   &m));
  // The XML gives move and magnify no timeout, so the 330 is filled in during the conversion.
  EXPECT_EQ(Describe(&m), "cam1: nudge pan 2 set zoom move 330 magnify 330 rpt 1 rz -1");
  EXPECT_STREQ(JexCameraControlMessageGetSender(&m)->senderId.text, "carol@x/desk");
  JexSharedPtrDestruct(&m);
}

TEST(XmppFeccTest, AnUnknownChildEndsTheListAndNoCommandIsNoMessage) {
  JexSharedPtr m;
  ASSERT_TRUE(Read("<cmds source='cam1'><rz zoom='1'/><x xmlns='urn:other'/><rz zoom='2'/></cmds>", &m));
  // The second rz is well formed, yet it is dropped because it follows the unknown child.
  EXPECT_EQ(Describe(&m), "cam1: rz 1");
  JexSharedPtrDestruct(&m);
  // Capturing starts after the successful read, and the two refused ones, an empty cmds and no
  // cmds at all, must each log the warning once.
  JexTestLogCapture log("all@all");
  EXPECT_FALSE(Read("<cmds source='cam1'/>", &m));
  EXPECT_FALSE(Read("", &m));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Camera control from carol@x/desk without commands dropped"), 2)
      << log.Dump();
}

}  // namespace

}  // namespace xmppfecc_test
