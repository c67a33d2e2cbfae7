// The library side of the C99 audio frame test: builds the frame a
// microphone frame listener receives and releases it afterwards; builds an
// endpoint and a remote microphone and hands the microphone decoded audio.
#include <stdint.h>

#include <vector>

#include "jex/os/jexmemory.h"
#include "jex/zelkaclient/core/zelkaapi.h"
#include "jex/zelkaclient/core/zelkaapi_impl.h"
#include "jex/zelkaclient/devices/zelkaaudioframe.h"

extern "C" JexSharedVoidPtr* CapiTestMakeAudioFrame(void) {
  std::vector<int16_t> samples(960);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)i;
  JexMediaFormat in16 = 0;
  JexMediaFormatConstructFromCStr(&in16, "in16");
  JexAudioFrame frame;
  if (JexAudioFrameImplConstruct(&frame, in16, samples.data(), 1920, 960, 48000, 2, nullptr,
                                 JexMemoryGetAllocator()) == nullptr)
    return nullptr;
  JexAudioFrameSetEnergy(&frame, -30);
  JexAudioFrameSetSpeechDetected(&frame, true);
  JexMediaFrameSetTimes(&frame, 500, 1000);
  JexSharedVoidPtr* handle = zelkaapi::ConstructExport([&](JexSharedVoidPtr* block) {
    return ZelkaAudioFrameConstruct(block, &frame, JexMemoryGetAllocator());
  });
  JexAudioFrameDestruct(&frame);
  return handle;
}

extern "C" void CapiTestReleaseAudioFrame(JexSharedVoidPtr* frame) {
  ZelkaApiHandleDestruct_(frame, "CapiTestReleaseAudioFrame");
}

// ---- The listener test: an endpoint and a remote microphone of a fake
// participant whose decoded audio the test hands in, as a room would.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "jex/zelkaclient/core/zelkaclient.h"
#include "jex/zelkaclient/endpoint/zelkaendpoint.h"
#include "jex/zelkaclient/core/zelkaexecutor.h"
#include "jex/zelkaclient/core/zelkaidentity.h"
#include "jex/zelkaclient/devices/zelkaremotemicrophone.h"

namespace {

int capiParty, capiSource;
std::string capiFolder;

const ZelkaRemoteSourceOps kCapiSource = {
    .getName = [](void*) { return "Mic"; },
    .getId = [](void*) { return "alice-mic"; },
    .getSignalType = [](void*) { return ""; },
    .getProperty = [](void*, const char*, JexString*) { return false; },
    .requestShow = [](void*, bool) { return true; },
    .getAudioFormat =
        [](void*, uint32_t* rate, uint32_t* channels) {
          *rate = 48000;
          *channels = 1;
          return true;
        },
};
const ZelkaRemoteParticipantOps kCapiParticipant = {
    .getName = [](void*) { return "Alice"; },
    .postMicrophoneEnergy = [](void*, const JexSharedVoidPtr*, int32_t) {},
    .setUnprocessedOpus = [](void*, bool) {},
};

}  // namespace

extern "C" JexSharedVoidPtr* CapiTestMakeEndpoint(void) {
  char folder[] = "/tmp/capiaudioframeXXXXXX";
  if (mkdtemp(folder) == nullptr) return nullptr;
  capiFolder = folder;
  const std::string id = capiFolder + "/machine-id";
  FILE* f = fopen(id.c_str(), "w");
  if (f == nullptr) return nullptr;
  fputs("00112233445566778899aabbccddeeff\n", f);
  fclose(f);
  setenv("TMPDIR", folder, 1);
  ZelkaIdentitySetMachineIdPath_(id.c_str());
  ZelkaEndpointSetWatchInterfaces_(false);
  return zelkaapi::ConstructExport([](JexSharedVoidPtr* block) {
    return ZelkaEndpointConstruct(block, nullptr, 0, 8, nullptr, JexMemoryGetAllocator());
  });
}

extern "C" JexSharedVoidPtr* CapiTestMakeRemoteMicrophone(void) {
  ZelkaRemoteParticipantLink participant;
  ZelkaRemoteSourceLink source;
  JexSharedVoidPtrConstruct(&participant.participant, &capiParty, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  participant.operations = &kCapiParticipant;
  JexSharedVoidPtrConstruct(&source.source, &capiSource, JexMemoryGetAllocator(),
                            [](void*, JexAllocator*) {});
  source.operations = &kCapiSource;
  JexSharedVoidPtr* handle = zelkaapi::ConstructExport([&](JexSharedVoidPtr* block) {
    return ZelkaRemoteMicrophoneConstruct(block, &participant, &source, JexMemoryGetAllocator());
  });
  JexSharedVoidPtrDestruct(&participant.participant);
  JexSharedVoidPtrDestruct(&source.source);
  return handle;
}

// One 10 ms frame of a 440 Hz tone at half scale (mono, 48 kHz, 16 bits),
// decoded and handed to the microphone; then a millisecond's pause.
extern "C" void CapiTestReceiveTone(JexSharedVoidPtr* microphone, int index) {
  int16_t samples[480];
  for (int i = 0; i < 480; ++i)
    samples[i] = (int16_t)(16384.0 * sin(2.0 * M_PI * 440.0 * (index * 480 + i) / 48000.0));
  JexMediaFormat in16 = 0;
  JexMediaFormatConstructFromCStr(&in16, "in16");
  JexAudioFrame frame;
  if (JexAudioFrameImplConstruct(&frame, in16, samples, sizeof samples, 480, 48000, 1, nullptr,
                                 JexMemoryGetAllocator()) != nullptr) {
    ZelkaRemoteMicrophoneAddFrame(
        static_cast<ZelkaRemoteMicrophone*>(ZelkaApiHandleBlock_(microphone, __func__)->object),
        &frame);
    JexAudioFrameDestruct(&frame);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

extern "C" void CapiTestReleaseRemoteMicrophone(JexSharedVoidPtr* microphone) {
  ZelkaRemoteMicrophoneDisable(
      static_cast<ZelkaRemoteMicrophone*>(ZelkaApiHandleBlock_(microphone, __func__)->object));
  ZelkaApiHandleDestruct_(microphone, "CapiTestReleaseRemoteMicrophone");
}

// Releases the endpoint and waits (at most ten seconds) for the library to
// stop; 0 when it did not stop by itself.
extern "C" int CapiTestReleaseEndpoint(JexSharedVoidPtr* endpoint) {
  ZelkaApiHandleDestruct_(endpoint, "CapiTestReleaseEndpoint");
  bool stopped = false;
  for (int i = 0; i < 2000 && !stopped; ++i) {
    ZelkaExecutorJoinCleanUps(true);
    stopped = ZelkaClientGetStartCount() == 0;
    if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (ZelkaClientGetStartCount() > 0) ZelkaClientUninitialize();
  ZelkaEndpointSetWatchInterfaces_(true);
  ZelkaIdentitySetMachineIdPath_(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(capiFolder, ignored);
  return stopped ? 1 : 0;
}
