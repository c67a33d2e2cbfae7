// GStreamer's rtpbin as a second RTP/RTCP stack on loopback: one rtpbin
// session sends a PCMU stream with its reports to our RTP session and
// receives ours. Its reports carry a report block about our source whose
// last-SR field echoes our sender report, which shows that it took in both
// our RTP and our RTCP; we receive its RTP and its sender reports.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/peerprocess.h"
#include "rtpsessiontestutil.h"
#include "tests/common/tempfolder.h"

namespace rtpsessiongst_test {

namespace {

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new RtpModuleEnvironment);

// gst-launch-1.0 with the given pipeline, its output in a log file; stopped
// (interrupt, then kill after a bounded wait) by the destructor.
class GstLaunch {
 public:
  GstLaunch(const std::string& pipeline, const std::string& log) {
    pid_ = JexTestForkPeer();
    if (pid_ == 0) {
      FILE* f = freopen(log.c_str(), "w", stdout);
      (void)f;
      dup2(1, 2);
      execl("/bin/sh", "sh", "-c", ("exec gst-launch-1.0 -q " + pipeline).c_str(), (char*)nullptr);
      _exit(127);
    }
  }
  ~GstLaunch() { JexTestStopPeer(pid_, 3, SIGINT); }
  bool Running() { return JexTestPeerRunning(&pid_); }

 private:
  pid_t pid_ = -1;
};

bool HaveGstreamer() {
  return system(
             "gst-inspect-1.0 rtpbin >/dev/null 2>&1 && gst-inspect-1.0 udpsrc >/dev/null 2>&1 "
             "&& gst-inspect-1.0 rtppcmupay >/dev/null 2>&1") == 0;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
  fclose(f);
  return text;
}

JexTime WallClockNow() {
  return (JexTime)std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TEST(RtpSessionGstreamerTest, RtpbinExchangesRtpAndReportsWithUs) {
  // CI installs GStreamer through scripts/packages.txt; without it this
  // test fails rather than passing unnoticed.
  ASSERT_TRUE(HaveGstreamer()) << "gst-launch-1.0 with rtpbin (gstreamer1.0-plugins-good) missing";
  RtpSessionWorld world;
  ASSERT_TRUE(world.ok);
  JexTestTempFolder folder("rtpbin");
  TestDescription d(false, {{0, 8000}});
  JexVector<JexTransportAddress> local = world.Addresses("127.0.0.1", 0);
  // rtpbin's two ports: a pair the system handed out to a probe session.
  uint32_t gstPort;
  {
    TestPeer probe;
    ASSERT_TRUE(probe.Construct(&world, &local, &d.d, nullptr, nullptr, "probe"));
    gstPort = probe.Port(1);
  }
  TestPeer us;
  us.keepRaw = false;
  ASSERT_TRUE(us.Construct(&world, &local, &d.d, nullptr, nullptr, "us"));
  JexTransportAddressVectorDestruct(&local);
  uint32_t ourPort = us.Port(1), ourRtcpPort = us.Port(2);
  ASSERT_EQ(ourRtcpPort, ourPort + 1);
  ASSERT_TRUE(JexRtpSessionStart(&us.session, nullptr, nullptr, nullptr, nullptr, nullptr));

  std::string caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
  std::string pipeline =
      "rtpbin name=rb rtcp-sync-send-time=false "
      "audiotestsrc is-live=true ! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay "
      "! rb.send_rtp_sink_0 "
      "rb.send_rtp_src_0 ! udpsink host=127.0.0.1 port=" +
      std::to_string(ourPort) +
      " sync=false async=false "
      "rb.send_rtcp_src_0 ! udpsink host=127.0.0.1 port=" +
      std::to_string(ourRtcpPort) +
      " sync=false async=false "
      "udpsrc address=127.0.0.1 port=" +
      std::to_string(gstPort) + " caps=\"" + caps +
      "\" ! rb.recv_rtp_sink_0 "
      "rb. ! rtppcmudepay ! fakesink "
      "udpsrc address=127.0.0.1 port=" +
      std::to_string(gstPort + 1) + " ! rb.recv_rtcp_sink_0";
  std::string logPath = folder / "gst.log";
  GstLaunch gst(pipeline, logPath);
  ASSERT_TRUE(gst.Running()) << ReadFile(logPath);

  JexVector<JexTransportAddress> rtp = world.Addresses("127.0.0.1", gstPort);
  JexVector<JexTransportAddress> rtcp = world.Addresses("127.0.0.1", gstPort + 1);
  ASSERT_TRUE(
      JexRtpSessionSetDestinations(&us.session, &rtp, &rtcp, &d.d, 0, nullptr, nullptr, nullptr));
  JexTransportAddressVectorDestruct(&rtp);
  JexTransportAddressVectorDestruct(&rtcp);
  ASSERT_TRUE(
      JexRtcpSessionSetLocalMemberSdesItem(&us.session.rtcp, 0x5eed5eed, 1, "us@127.0.0.1"));

  // 20 ms PCMU packets until rtpbin has reported on our source with our
  // sender report echoed, and we have its RTP and a sender report of it;
  // at most 60 s.
  const uint32_t ssrc = 0x5eed5eed;
  std::vector<uint8_t> payload(160, 0xff);
  bool done = false;
  for (int i = 0; i < 3000 && !done && gst.Running(); ++i) {
    TestRtp p(ssrc, (uint16_t)(1000 + i), 0, 160u * i);
    p.p.marker = i == 0;
    ASSERT_TRUE(
        JexRtpSessionSendRtp(&us.session, &p.p, payload.data(), payload.size(), WallClockNow()));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> l(us.mutex);
    bool echoed = false;
    for (const JexRtcpReportBlock& b : us.reportBlocks)
      if (b.ssrc == ssrc && b.lastSr != 0 && b.extendedHighestSequence >= 1000) echoed = true;
    bool theirRtp = us.rtp.size() >= 10;
    bool theirSr = false;
    for (uint32_t s : us.senderReports)
      if (!us.rtp.empty() && s == us.rtp[0].ssrc) theirSr = true;
    done = echoed && theirRtp && theirSr;
  }
  EXPECT_TRUE(done) << "gst log:\n" << ReadFile(logPath);
  std::lock_guard<std::mutex> l(us.mutex);
  ASSERT_FALSE(us.rtp.empty());
  EXPECT_EQ(us.rtp.back().payloadType, 0);
  EXPECT_FALSE(us.rtp.back().payload.empty());
  EXPECT_TRUE(us.errors.empty());
}

}  // namespace rtpsessiongst_test
