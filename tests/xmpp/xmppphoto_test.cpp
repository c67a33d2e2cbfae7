// Received photos as photo messages: an image with its format, size,
// rotation, mirroring and time; each status the schema names, read with the
// texts the client writes; data or format that do not read; a time that
// does not parse; the room as sender.
#include "jex/xmpp/plugin/jexxmppphoto.h"

#include <gtest/gtest.h>

#include <string>

#include "common/logcapture.h"
#include "xmpp/xmppbindingtest.h"

namespace xmppphoto_test {

namespace {

const char kPhoto[] = "http://xml.zelkaclient.invalid/ns/JexXmppPhoto.xsd";

// The photo message of the markup inside a photo element; null on failure.
bool Read(const std::string& inner, JexSharedPtr* message, const char* sender = "bob@x/desk") {
  Root root("photo", &JexXmppFotoTypeRef, kPhoto);
  JexSharedPtr photo;
  if (!Parse(root, std::string("<photo xmlns='") + kPhoto + "' id='c-7'>" + inner + "</photo>", &photo))
    return false;
  bool ok = JexPhotoMessageConstructFromXmpp(message, sender, false, nullptr, &photo, Heap()) != nullptr;
  JexSharedPtrDestruct(&photo);
  return ok;
}

TEST(XmppPhotoTest, AnImageBecomesAPhotoMessage) {
  JexSharedPtr m;
  ASSERT_TRUE(Read("<image width='2' height='1' format='MJPG' rotation='90' mirrored='true' "
                   "time='2026-12-17T10:00:00Z'><data>/9j/AA==</data></image>",
                   &m));
  const JexPhotoMessage* p = JexPhotoMessageGet(&m);
  EXPECT_EQ(p->kind, JEX_PHOTOMESSAGE_IMAGE);
  EXPECT_STREQ(p->id.text, "c-7");
  EXPECT_STREQ(p->sender.senderId.text, "bob@x/desk");
  EXPECT_EQ(std::string(p->image.text, p->image.length), std::string("\xff\xd8\xff\x00", 4));
  char format[8];
  EXPECT_STREQ(JexMediaFormatGetCStr(&p->format, format), "MJPG");
  EXPECT_EQ(p->width, 2u);
  EXPECT_EQ(p->height, 1u);
  EXPECT_EQ(p->rotation, 90);
  EXPECT_TRUE(p->mirrored);
  ASSERT_TRUE(p->hasTime);
  EXPECT_EQ(p->time, 1797501600ll * 1000000000ll);
  JexSharedPtrDestruct(&m);
}

TEST(XmppPhotoTest, StatusesReadAsTheClientWritesThem) {
  struct Case {
    std::string inner;
    int32_t kind;
  } cases[] = {
      {"<error>invalid</error>", JEX_PHOTOMESSAGE_INVALID},
      {"<error>failed</error>", JEX_PHOTOMESSAGE_FAILED},
      {"<error>rejected</error>", JEX_PHOTOMESSAGE_REJECTED},
      {"", JEX_PHOTOMESSAGE_REJECTED},
      {"<error>melted</error>", JEX_PHOTOMESSAGE_FAILED},
  };
  for (const Case& c : cases) {
    JexSharedPtr m;
    ASSERT_TRUE(Read(c.inner, &m)) << c.inner;
    EXPECT_EQ(JexPhotoMessageGet(&m)->kind, c.kind) << c.inner;
    EXPECT_EQ(JexPhotoMessageGet(&m)->image.length, 0u);
    JexSharedPtrDestruct(&m);
  }
  // What the client writes, read back.
  for (JexXmppPhotoError e : {JEX_XMPPPHOTOERROR_Invalid, JEX_XMPPPHOTOERROR_Rejected, JEX_XMPPPHOTOERROR_Failed}) {
    JexString id;
    JexStringConstructCStr(&id, "c-7", Heap());
    JexXmppFoto photo;
    ASSERT_NE(JexXmppFotoConstructWithError(&photo, e, &id, Heap()), nullptr);
    JexSharedPtr m;
    ASSERT_NE(JexPhotoMessageConstructFromXmpp(&m, nullptr, true, nullptr, &photo, Heap()), nullptr);
    const int32_t expected = e == JEX_XMPPPHOTOERROR_Invalid  ? JEX_PHOTOMESSAGE_INVALID
                             : e == JEX_XMPPPHOTOERROR_Failed ? JEX_PHOTOMESSAGE_FAILED
                                                              : JEX_PHOTOMESSAGE_REJECTED;
    EXPECT_EQ(JexPhotoMessageGet(&m)->kind, expected);
    JexSharedPtrDestruct(&m);
    JexXmppFotoDestruct(&photo);
    JexStringDestruct(&id);
  }
}

TEST(XmppPhotoTest, BadImagesAreDroppedWithTheirReason) {
  JexTestLogCapture log("all@all");
  JexSharedPtr m;
  EXPECT_FALSE(Read("<image width='2' height='1' format='MJPG'><data>not base64!</data></image>", &m));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid photo data received from bob@x/desk"), 1) << log.Dump();
  EXPECT_FALSE(Read("<image width='2' height='1' format=''><data>AAAA</data></image>", &m, nullptr));
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_ERROR, "Invalid photo format received from room"), 1) << log.Dump();
  // A time that does not parse is left out, the photo kept.
  ASSERT_TRUE(Read("<image width='2' height='1' format='MJPG' time='yesterday'><data>AAAA</data></image>",
                   &m, nullptr));
  EXPECT_FALSE(JexPhotoMessageGet(&m)->hasTime);
  EXPECT_EQ(log.Count(JEX_LOGLEVEL_WARNING, "Invalid photo timestamp received from room. Ignoring."), 1);
  JexSharedPtrDestruct(&m);
}

}  // namespace

}  // namespace xmppphoto_test
