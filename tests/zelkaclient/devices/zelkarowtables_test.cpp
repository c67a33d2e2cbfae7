// The tables through which the devices, renderers and endpoint call the
// rows above them: each is filled with the higher row's own functions
// before the test program's first line runs, with no object made.
#include <gtest/gtest.h>

#include "jex/zelkaclient/devices/zelkadeviceendpoint.h"
#include "jex/zelkaclient/devices/zelkarendererstreams.h"
#include "jex/zelkaclient/devices/zelkaroomsenders.h"
#include "jex/zelkaclient/endpoint/zelkaendpointdevicecalls.h"
#include "jex/zelkaclient/renderers/zelkalocalrenderer.h"
#include "jex/zelkaclient/renderers/zelkaparticipantidentity.h"
#include "jex/zelkaclient/room/zelkaparticipant.h"

namespace {

// Compares each entry with the address of the function meant for it. Two entries of the same
// signature could be swapped, or one left null, and the program would still compile; this test
// would then fail.
TEST(ZelkaRowTablesTest, TheLocalRendererFillsTheSourcesTable) {
  const ZelkaRendererStreamOps* ops = ZelkaRendererStreams_();
  // Fatal, because the lines below read through the pointer.
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->get, &ZelkaLocalRendererGet);
  EXPECT_EQ(ops->getName, &ZelkaLocalRendererGetName);
  EXPECT_EQ(ops->streamConstruct, &ZelkaLocalRendererStreamConstruct);
  EXPECT_EQ(ops->addStream, &ZelkaLocalRendererAddStream);
  EXPECT_EQ(ops->removeStream, &ZelkaLocalRendererRemoveStream);
  EXPECT_EQ(ops->streamStop, &ZelkaLocalRendererStreamStop);
  EXPECT_EQ(ops->streamDeliverFrame, &ZelkaLocalRendererStreamDeliverFrame);
  EXPECT_EQ(ops->streamsGetBestFormat, &ZelkaLocalRendererStreamsGetBestFormat);
  EXPECT_EQ(ops->streamSetStaticPosition, &ZelkaLocalRendererStreamSetStaticPosition);
  EXPECT_EQ(ops->setStreamPosition, &ZelkaLocalRendererSetStreamPosition);
  EXPECT_EQ(ops->streamSetCameraControl, &ZelkaLocalRendererStreamSetCameraControl);
  EXPECT_EQ(ops->streamIsOfRenderer, &ZelkaLocalRendererStreamIsOfRenderer);
  EXPECT_EQ(ops->streamGetLabel, &ZelkaLocalRendererStreamGetLabel);
  EXPECT_EQ(ops->sinkStream, &ZelkaLocalRendererSinkStream_);
  EXPECT_EQ(ops->placeSourceStream, &ZelkaLocalRendererPlaceSourceStream_);
  EXPECT_EQ(ops->appendSinkStats, &ZelkaLocalRendererAppendSinkStats_);
}

// This single table mixes functions of the endpoint with those of the local camera, microphone,
// monitor and virtual sources, so the devices reach all of them through one pointer.
TEST(ZelkaRowTablesTest, TheEndpointFillsTheDevicesTable) {
  const ZelkaDeviceEndpointOps* ops = ZelkaDeviceEndpoints_();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->get, &ZelkaEndpointGet);
  EXPECT_EQ(ops->getLock, &ZelkaEndpointGetLock_);
  EXPECT_EQ(ops->executeAsync, &ZelkaEndpointExecuteAsync);
  EXPECT_EQ(ops->isAudioDeviceWhitelisted, &ZelkaEndpointIsAudioDeviceWhitelisted);
  EXPECT_EQ(ops->notifyDeviceState, &ZelkaEndpointNotifyDeviceState_);
  EXPECT_EQ(ops->getResourceManagerFactors, &ZelkaEndpointGetResourceManagerFactors_);
  EXPECT_EQ(ops->localCameraNotifyStateUpdate, &ZelkaLocalCameraNotifyStateUpdate);
  EXPECT_EQ(ops->localMicrophoneNotifyStateUpdate, &ZelkaLocalMicrophoneNotifyStateUpdate);
  EXPECT_EQ(ops->localMicrophonePostEnergy, &ZelkaLocalMicrophonePostEnergy_);
  EXPECT_EQ(ops->localMonitorNotifyStateUpdate, &ZelkaLocalMonitorNotifyStateUpdate);
  EXPECT_EQ(ops->virtualSourcePostOnEndpoint, &ZelkaVirtualSourcePostOnEndpoint_);
  EXPECT_EQ(ops->virtualSourceEndpointProfile, &ZelkaVirtualSourceEndpointProfile_);
}

// Checks the addresses first and then calls through the table, so the handling of null is tested
// on the path that the renderers use.
TEST(ZelkaRowTablesTest, TheRoomFillsTheParticipantIdentityTable) {
  const ZelkaParticipantIdentityOps* ops = ZelkaParticipantIdentity_();
  ASSERT_NE(ops, nullptr);
  EXPECT_EQ(ops->getId, &ZelkaParticipantGetId);
  EXPECT_EQ(ops->getName, &ZelkaParticipantGetName);
  EXPECT_EQ(ops->isLocal, &ZelkaParticipantIsLocal);
  // A null handle reads as no participant through the table too.
  EXPECT_STREQ(ops->getId(nullptr), "");
  // EXPECT_STREQ treats a null pointer as different from "", so this requires a real empty string
  // that callers can print or compare without a check.
  EXPECT_STREQ(ops->getName(nullptr), "");
  EXPECT_FALSE(ops->isLocal(nullptr));
}

// No room is made here, so the operations must have been registered before the test ran. The flag
// picks one of two operations for a kind, and both have to be present for both virtual sources.
TEST(ZelkaRowTablesTest, TheVirtualSourcesMeetTheRoomFromTheStart) {
  EXPECT_NE(ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_VirtualVideoSource, true), nullptr);
  EXPECT_NE(ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_VirtualVideoSource, false), nullptr);
  EXPECT_NE(ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_VirtualAudioSource, true), nullptr);
  EXPECT_NE(ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_VirtualAudioSource, false), nullptr);
  // A receiver kind takes no sender operations.
  ZelkaRoomSetSenderOperations_(ZELKA_ROOMDEVICE_Speaker,
                                ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_VirtualAudioSource,
                                                             true),
                                nullptr);
  // A real operation was passed for the speaker, so null here shows that the call stored nothing.
  // The other slot is not checked: it was given null, and finding null there would prove nothing.
  EXPECT_EQ(ZelkaRoomGetSenderOperation_(ZELKA_ROOMDEVICE_Speaker, true), nullptr);
}

}  // namespace
