/*
 * Runs an outside plug-in against the virtual renderer with a fake local renderer below it, and
 * checks both directions of traffic. The fixture registers the test plug-in in a registry, which
 * hands it its interface tables, and keeps a borrowed pointer to the renderer made for it. Tests
 * raise the renderer's hooks to push participants, streams and frames up to the plug-in, and call
 * the tables to send requests and commands down to the fake. Plug-in state and the fake's pointer
 * are global, so each test starts by resetting them and must register before it uses a table.
 */
#include "jex/zelkaclient/renderers/zelkavirtualrendererplugin.h"

#include <gtest/gtest.h>

#include "jex/os/jexmemory.h"
#include "jex/video/common/jexvideoformat.h"
#include "jex/zelkaclient/renderers/zelkapluginregistry.h"
#include "tests/common/logcapture.h"
#include "tests/zelkaclient/fakelocalrenderer.h"
#include "tests/zelkaclient/testplugin.h"

namespace {

class ZelkaVirtualRendererPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    *TestPluginGetState() = TestPluginState{};
    // Must be set before the registration below, which is expected to return this very address as
    // the plug-in's instance.
    TestPluginGetState()->instance = &instance_;
    gLocal = &local_;
    ZelkaVirtualRendererSetLocalRendererOps(&kFakeOps);
    ASSERT_NE(ZelkaPluginConstruct(&registry_, nullptr, JexMemoryGetAllocator()), nullptr);
    ZelkaPlugin* r = ZelkaPluginGet(&registry_, "test");
    ASSERT_EQ(ZelkaPluginRegister(r, TestPluginDescriptor()), &instance_);
    // Borrowed from the registry's plug-in: vr_ must not be used once registry_ is destructed.
    vr_ = static_cast<ZelkaVirtualRenderer*>(
        ZelkaVirtualRendererPluginGetVirtualRenderer(ZelkaPluginGetVirtualRendererPlugin(r))
            ->object);
  }
  // The tables go back first, then the registry. The fake operations are taken away last, so that
  // whatever the registry's end asks of a local renderer still meets the fake.
  void TearDown() override {
    TestPluginReleaseTables();
    JexSharedVoidPtrDestruct(&registry_);
    ZelkaVirtualRendererSetLocalRendererOps(nullptr);
    gLocal = nullptr;
  }
  JexTestLogCapture log_{"all@all"};
  FakeLocalRenderer local_;
  JexSharedVoidPtr registry_;
  ZelkaVirtualRenderer* vr_ = nullptr;
  int instance_ = 0;
};

TEST_F(ZelkaVirtualRendererPluginTest, AnOutsidePluginDrawsStreamsThroughTheTables) {
  TestPluginState* st = TestPluginGetState();
  ASSERT_NE(st->participantTable, nullptr);
  ASSERT_NE(st->rendererTable, nullptr);
  // userData is the address one pointer before the table.
  EXPECT_EQ(st->rendererTable->userData, (void*)((char*)st->rendererTable - sizeof(void*)));
  EXPECT_STREQ(ZelkaVirtualRendererGetId(vr_), "VirtualRendererPlugin_5618432187");
  ASSERT_TRUE(TestPluginConstructRenderers());

  ZelkaVirtualRendererParticipantInfo who = {false, "ivy", "Ivy", "I", nullptr};
  uint64_t key = ZelkaVirtualRendererOnParticipantAdded_(&local_.hooks, &who);
  char name[8] = {};
  // The result is the name's length without its terminator: 3 for "Ivy" in a buffer of 8.
  EXPECT_EQ(st->participantTable->copyParticipantName(st->participantTable->userData,
                                                      (int64_t)key, name, sizeof name),
            3u);
  EXPECT_STREQ(name, "Ivy");
  int cameraStream;
  ZelkaVirtualRendererStreamInfo camera = {"ivy", false, ZELKA_VIRTUALRENDERERDEVICE_RemoteCamera,
                                           0, 0, "Camera", "cam-ivy", &cameraStream};
  uint64_t id = ZelkaVirtualRendererOnStreamAdded_(&local_.hooks, &camera);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(st->streamsAdded, 1);
  EXPECT_EQ(st->lastStream, id);
  EXPECT_EQ(st->rendererTable->streamParticipant(st->renderers[0], id), (int64_t)key);

  // Two renderers ask for the stream: the folded request is the widest
  // area and the shortest interval; releases fall back and finally stop.
  std::string stream = "stream " + std::to_string((uintptr_t)&cameraStream);
  // Empties the fake's record, so that the comparison below sees just the five calls that follow.
  local_.Take();
  EXPECT_TRUE(TestPluginRequest(0, id, 640, 360, 66666666));
  EXPECT_TRUE(TestPluginRequest(1, id, 1280, 720, 33333333));
  // The fold stays 1280x720@30, as renderer 1 still asks for more. The effect shows after its
  // release: 640x360 comes back at 30, not at the 15 first asked (1e9 / 66666666 is 15, 1e9 /
  // 33333333 is 30).
  EXPECT_TRUE(TestPluginRequest(0, id, 640, 360, 33333333));  // overwrites its own
  EXPECT_TRUE(TestPluginRelease(1, id));
  EXPECT_TRUE(TestPluginRelease(0, id));
  EXPECT_FALSE(TestPluginRelease(0, id));  // nothing left to release
  // Not selected by the room: no generation, so every change goes out On
  // (the repeated fold too: it asks Auto of a stream stored On).
  EXPECT_EQ(local_.Take(), (std::vector<std::string>{
                               stream + " 640x360@15 state 1", stream + " 1280x720@30 state 1",
                               stream + " 1280x720@30 state 1", stream + " 640x360@30 state 1",
                               stream + " 0x0@0 state 1"}));

  // Frames reach the listener and go back through entry 12.
  JexVideoFrame frame;
  ASSERT_NE(JexVideoFrameConstructFromKnownFormat(&frame, JexVideoFourcc("I420"), 32, 16, nullptr,
                                                  0, nullptr, JexMemoryGetAllocator(),
                                                  JexMemoryGetAllocator()),
            nullptr);
  ZelkaVirtualRendererOnFrame_(&local_.hooks, id, &frame);
  // The frame count of 1 below depends on this call reaching no listener.
  ZelkaVirtualRendererOnFrame_(&local_.hooks, id + 1, &frame);  // no such stream
  JexVideoFrameDestruct(&frame);
  EXPECT_EQ(st->frames, 1);
  EXPECT_EQ(st->framesReturned, 1);
  EXPECT_EQ(st->lastWidth, 32u);
  EXPECT_EQ(st->lastPlanes, 3);

  // {1, 3}, {9, 7}: two stops (the second repeats the first's action),
  // each a pan/tilt and a zoom command.
  EXPECT_TRUE(TestPluginSendCommands(id));
  EXPECT_EQ(local_.lastCommandCount, 4u);
  EXPECT_FALSE(TestPluginSendUnknownFirstCommand(id));

  ZelkaVirtualRendererOnStreamRemoved_(&local_.hooks, id);
  EXPECT_EQ(st->streamsRemoved, 1);
  TestPluginFinish();
  EXPECT_EQ(st->unregisteredContext, (void*)st);
  EXPECT_EQ(log_.Count(JEX_LOGLEVEL_ERROR, "Plugin destruct renderer"), 1) << log_.Dump();
}

TEST_F(ZelkaVirtualRendererPluginTest, StaleHandlesAreRefused) {
  TestPluginState* st = TestPluginGetState();
  ASSERT_TRUE(TestPluginConstructRenderers());
  const ZelkaVirtualRendererInterface* t = st->rendererTable;
  ZelkaVirtualRendererPluginStreamRequest request = {640, 360, 33333333, false, {}};
  EXPECT_FALSE(t->requestStream(nullptr, 1, &request));
  EXPECT_FALSE(t->requestStream(st->renderers[0], 1, nullptr));
  EXPECT_FALSE(t->requestStream(st->renderers[0], 999, &request));  // no such stream
  // 2 is the answer for a stream that cannot be found, and below also for a plug-in that is gone.
  EXPECT_EQ(t->streamType(st->renderers[0], 999), 2);
  EXPECT_EQ(st->participantTable->unregisterListener(nullptr, 1), nullptr);
  // The registry goes: the plug-in is unregistered; the tables it still
  // holds answer nothing.
  JexSharedVoidPtrDestruct(&registry_);
  // TearDown destructs the registry again, so the handle has to be made an empty one first.
  JexSharedVoidPtrConstructDefault(&registry_);
  EXPECT_EQ(st->unregisters, 1);
  EXPECT_EQ(t->streamType(st->renderers[0], 1), 2);
  EXPECT_EQ(t->constructRenderer(t->userData), nullptr);
  EXPECT_GE(log_.Count(JEX_LOGLEVEL_WARNING, "Zelka renderer plugin is not valid"), 1);
}

}  // namespace
