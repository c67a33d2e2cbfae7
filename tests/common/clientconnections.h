// Test support: local media connection descriptions for a client media
// session (an audio and a video line, RTP and RTCP multiplexed on
// 127.0.0.1 through the world's UDP transport), so that a session can
// carry local senders and remote sources.
//
//   JexVector<JexConnection> d = ClientTestConnections(&world);
//   JexClientMediaSessionCreateConnections(&session, &d);
//   JexVectorConnectionDestruct(&d);
#ifndef TESTS_COMMON_CLIENTCONNECTIONS_H
#define TESTS_COMMON_CLIENTCONNECTIONS_H

#include "jex/rtp/jexconnection.h"
#include "jex/rtp/jexmediacodec.h"
#include "rtp/rtpsessiontestutil.h"

// Connection ids of the two lines.
#define CLIENT_TEST_AUDIO_ID 1u
#define CLIENT_TEST_VIDEO_ID 2u

// One line with one codec ("opus" or "VP8") and its retransmission format.
inline void ClientTestAddConnection(RtpSessionWorld* w, JexVector<JexConnection>* out, uint32_t id,
                                    int32_t mediaType, const char* codecName, uint32_t rate,
                                    uint32_t channels) {
  JexConnection d;
  JexConnectionConstruct(&d, id, mediaType, 2, Heap());
  d.rtcpMux = true;
  JexVector<JexTransportAddress> a = w->Addresses("127.0.0.1", 0);
  JexComponent c;
  JexComponentConstruct(&c, 0, &a, Heap());
  EXPECT_TRUE(JexVectorComponentPushBack(&d.components, &c));
  JexComponentDestruct(&c);
  JexTransportAddressVectorDestruct(&a);
  JexVector<JexSharedPtr> codecs;
  JexVectorSharedVoidPtrConstructDefault(&codecs, Heap());
  JexSharedPtr codec, rtx;
  JexMediaCodecConstruct(&codec, mediaType, codecName, Heap());
  JexMediaCodecGet(&codec)->clockRate = rate;
  JexMediaCodecGet(&codec)->channels = channels;
  JexMediaCodecConstructRtx(&rtx, mediaType, rate, Heap());
  JexVectorSharedVoidPtrPushBack(&JexMediaCodecGet(&rtx)->associatedCodecs, &codec);
  JexVectorSharedVoidPtrPushBack(&codecs, &codec);
  JexVectorSharedVoidPtrPushBack(&codecs, &rtx);
  JexConnectionSetCodecs(&d, &codecs);
  JexSharedPtrDestruct(&codec);
  JexSharedPtrDestruct(&rtx);
  JexVectorSharedVoidPtrDestruct(&codecs);
  EXPECT_TRUE(JexVectorConnectionPushBack(out, &d));
  JexConnectionDestruct(&d);
}

// The audio ("opus") and video ("VP8") lines; the caller destructs the vector.
inline JexVector<JexConnection> ClientTestConnections(RtpSessionWorld* w) {
  JexVector<JexConnection> d;
  JexVectorConnectionConstructDefault(&d, Heap());
  ClientTestAddConnection(w, &d, CLIENT_TEST_AUDIO_ID, JEX_MEDIATYPE_Audio, "opus", 48000, 2);
  // One channel for video too, as every codec record counts: the signalled
  // form leaves a count of one out and reads it back as one.
  ClientTestAddConnection(w, &d, CLIENT_TEST_VIDEO_ID, JEX_MEDIATYPE_Video, "VP8", 90000, 1);
  return d;
}

#endif  // TESTS_COMMON_CLIENTCONNECTIONS_H
