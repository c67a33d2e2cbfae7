// The send path of a media connection: the header extensions that the
// bandwidth feedback type needs and the standard ones the peer negotiated
// (absolute send time, transport-wide sequence), socket precedence per
// traffic class, the protecting FEC packets kept consistent with the header
// actually sent, the estimator's send records and the send itself.
#include <string.h>

#include "jex/mediapayload/jexmediaconnection.h"
#include "jex/mediapayload/jexmediapayloadmodule.h"
#include "jex/mediapayload/jexulpfecrtp.h"
#include "jex/os/jextime.h"

namespace {

const JexSizeT kWriterSize = 32;
// The one-byte elements the send path writes, with their one-byte headers.
const JexSizeT kTfrcElement = 1 + 7;
const JexSizeT kAbsSendTimeElement = 1 + 3;
const JexSizeT kSessionSequenceElement = 1 + 3;
const JexSizeT kTransportWideElement = 1 + 2;

JexLogCategory MediaConnectionSendCategory() {
  return JexMediaPayloadGetCategory(JEX_MPCAT_MediaConnection);
}

const char* SendConnectionName(const JexMediaConnection* c) { return JexStringGetCStr(&c->name); }

bool Usable(uint8_t id) { return id <= JEX_RTP_EXTENSION_READERS; }

// The caller's extension buffer (a reference: writing makes the block the
// writer's own) or a fresh empty one.
bool OpenWriter(JexMediaConnection* c, const JexDataBuffer* extension, JexDataBuffer* writer,
                const char* function) {
  JexDataBufferConstructDefault(writer);
  if (extension != nullptr) {
    JexDataBufferAssign(writer, extension);
    return true;
  }
  if (JexDataBufferReserveDiscard(writer, kWriterSize, c->allocator)) return true;
  JEX_LOG_ERROR(MediaConnectionSendCategory(), "%s: Unable to construct local RTP extension header",
                function);
  return false;
}

bool IsAbaFeedback(int32_t type) {
  return type == JEX_ABA_FEEDBACK_Abafb || type == JEX_ABA_FEEDBACK_OldAbafb;
}

// The bytes of the elements WriteElements writes for the feedback type.
JexSizeT ElementBytes(const JexMediaConnection* c, int32_t type) {
  const bool aba = IsAbaFeedback(type);
  JexSizeT n = 0;
  if (aba && Usable(c->sendIds[JEX_MCID_Tfrc])) n += kTfrcElement;
  if (Usable(c->sendIds[JEX_MCID_AbsSendTime])) n += kAbsSendTimeElement;
  if (aba && Usable(c->sendIds[JEX_MCID_SessionSequence])) n += kSessionSequenceElement;
  if (Usable(c->sendIds[JEX_MCID_TransportWideSequence])) n += kTransportWideElement;
  return n;
}

int32_t FeedbackType(const JexMediaConnection* c) {
  return c->aba != nullptr ? JexAbaGetFeedbackType(c->aba) : -1;
}

JexWireForm WireForm(const JexMediaConnection* c) {
  JexWireForm form;
  JexRtpSessionGetWireForm(&c->session, &form);
  return form;
}

// Writes the elements of the feedback type, and the absolute send time and
// the transport-wide sequence number wherever the peer negotiated them (a
// standard receiver reads them whatever the library's own estimation
// uses: its receive-side estimate the one, its feedback for the sender's
// estimate the other); with dummy every value is 0 and no counter moves.
// *transportWide receives the transport-wide number written (when
// written).
bool WriteElements(JexMediaConnection* c, int32_t type, bool dummy, JexDataBuffer* w,
                   const char* name, bool* haveTransportWide, uint16_t* transportWide) {
  bool aba = IsAbaFeedback(type);
  JexAllocator* a = c->allocator;
  if (aba && Usable(c->sendIds[JEX_MCID_Tfrc])) {
    uint32_t values[2] = {0, 0};
    if (!dummy) {
      int64_t now = JexTimeGetCurrentMonotonicTime();
      int64_t rtt = c->aba != nullptr ? JexAbaGetRoundTripTime(c->aba) / 1000 : 0;
      if (rtt < 0 || rtt > 0xFFFFFF) {
        JEX_LOG_ERROR(MediaConnectionSendCategory(),
                      "%s: Unable to construct TFRC extension header", name);
        return false;
      }
      values[0] = (uint32_t)rtt;
      values[1] = (uint32_t)(now / 1000);
    }
    if (!JexRtpExtensionHeaderAddTfrc(values, w, c->sendIds[JEX_MCID_Tfrc], a)) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to add TFRC extension header to RTP extension header", name);
      return false;
    }
  }
  if (Usable(c->sendIds[JEX_MCID_AbsSendTime])) {
    uint32_t value = 0;
    if (!dummy &&
        JexAbsSendTimeFromNanoseconds(&value, JexTimeGetCurrentMonotonicTime()) == nullptr) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to construct AbsSendTime extension header", name);
      return false;
    }
    if (!JexRtpExtensionHeaderAdd24(value, w, c->sendIds[JEX_MCID_AbsSendTime], a)) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to add AbsSendTime extension header to RTP extension header", name);
      return false;
    }
  }
  if (aba && Usable(c->sendIds[JEX_MCID_SessionSequence])) {
    uint32_t value = 0;
    if (!dummy && c->aba != nullptr) value = JexAbaNextSessionSequence(c->aba);
    if (value > 0xFFFFFF) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to construct session sequence extension header", name);
      return false;
    }
    if (!JexRtpExtensionHeaderAdd24(value, w, c->sendIds[JEX_MCID_SessionSequence], a)) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to add session sequence extension header to RTP extension header",
                    name);
      return false;
    }
  }
  if (Usable(c->sendIds[JEX_MCID_TransportWideSequence])) {
    uint16_t value = 0;
    if (!dummy && c->aba != nullptr) value = JexAbaNextTransportWideSequence(c->aba);
    if (!JexRtpExtensionHeaderAdd16(value, w, c->sendIds[JEX_MCID_TransportWideSequence], a)) {
      JEX_LOG_ERROR(MediaConnectionSendCategory(),
                    "%s: Unable to add transport-wide sequence extension header to RTP extension "
                    "header",
                    name);
      return false;
    }
    *haveTransportWide = true;
    *transportWide = value;
  }
  return true;
}

// Finishes the element area and sets it on the header, or clears the
// header's extension flag when there is none.
bool Attach(JexMediaConnection* c, JexRtpPacket* header, JexDataBuffer* w, const char* name) {
  if (w->length == 0) {
    header->extensionFlag = false;
    return true;
  }
  // Padding is written into the block: make it the writer's own first.
  bool ok = JexDataBufferReserve(w, (w->length + 3) & ~(JexSizeT)3, c->allocator) &&
            JexRtpExtensionHeaderFinish(w) != nullptr &&
            JexRtpPacketSetExtension(header, JEX_RTP_EXTENSION_PROFILE_ONE_BYTE, w);
  if (!ok)
    JEX_LOG_ERROR(MediaConnectionSendCategory(),
                  "%s: Unable to add RTP extension header to RTP header", name);
  return ok;
}

}  // namespace

extern "C" {

uint64_t JexMediaConnectionSendRtp(JexMediaConnection* c, const JexRtpPacket* header,
                                   const JexDataBuffer* extension, const JexDataBuffer* payload,
                                   uint64_t sendArgument, int32_t trafficClass,
                                   const JexVector<JexSharedPtr>* fecPackets) {
  return JexMediaConnectionSendRtpCounted(c, header, extension, payload, sendArgument, trafficClass,
                                          fecPackets, nullptr);
}

uint64_t JexMediaConnectionSendRtpCounted(JexMediaConnection* c, const JexRtpPacket* header,
                                          const JexDataBuffer* extension,
                                          const JexDataBuffer* payload, uint64_t sendArgument,
                                          int32_t trafficClass,
                                          const JexVector<JexSharedPtr>* fecPackets,
                                          uint32_t* rtpBytes) {
  __atomic_add_fetch(&c->sentPackets, 1, __ATOMIC_RELAXED);
  JexRtpPacket copy;
  if (JexRtpPacketConstructCopy(&copy, header) == nullptr) {
    JEX_LOG_ERROR(MediaConnectionSendCategory(), "%s: Unable to construct local copy of RTP header",
                  SendConnectionName(c));
    return 0;
  }
  JexDataBuffer w;
  bool taken = false;
  // The caller's elements, copied so that the ones written here and the
  // padding need no copy of a block the caller still shares.
  if (!JexDataBufferKeeperOpen(&c->sendExtension, &w, extension != nullptr ? extension->data : nullptr,
                               extension != nullptr ? extension->length : 0, kWriterSize,
                               c->allocator, &taken)) {
    JEX_LOG_ERROR(MediaConnectionSendCategory(),
                  "%s: Unable to construct local RTP extension header", SendConnectionName(c));
    JexRtpPacketDestruct(&copy);
    return 0;
  }
  uint64_t bytes = 0;
  int32_t type = FeedbackType(c);
  bool haveTransportWide = false;
  uint16_t transportWide = 0;
  if (WriteElements(c, type, false, &w, SendConnectionName(c), &haveTransportWide,
                    &transportWide) &&
      Attach(c, &copy, &w, SendConnectionName(c))) {
    int32_t precedence = trafficClass >= 0 && trafficClass <= 2 ? c->precedence.rtp[trafficClass]
                                                                : -1;
    if (precedence != -1 && !JexRtpSessionSetRtpPrecedence(&c->session, precedence))
      JEX_LOG_ERROR(MediaConnectionSendCategory(), "%s: Unable to set RTP precedence",
                    SendConnectionName(c));
    if (fecPackets != nullptr) {
      for (const JexSharedPtr* p = fecPackets->begin; p != fecPackets->end; ++p) {
        auto* fec = (JexUlpFecPacket*)JexSharedPtrGet(p);
        if (fec == nullptr || !JexUlpFecPacketUpdateMediaHeader(fec, header, &copy))
          JEX_LOG_ERROR(MediaConnectionSendCategory(),
                        "%s: Unable to update media header for FEC packet", SendConnectionName(c));
      }
    }
    // The transport-wide numbers are recorded in every mode once they
    // are tracked: the next hop answers them, and its answers measure the
    // leg to it while the estimate works from the peer's feedback.
    if (type == JEX_ABA_FEEDBACK_TransportCc || type == JEX_ABA_FEEDBACK_Ccfb ||
        (haveTransportWide && c->aba != nullptr)) {
      JexCriticalSectionEnter(&c->lock);
      int32_t kind = c->mediaKind;
      JexCriticalSectionLeave(&c->lock);
      (void)JexAbaRtpPacketSentIfTracked(c->aba, &copy, payload,
                                         haveTransportWide ? &transportWide : nullptr, kind,
                                         precedence);
    }
    if (JexRtpSessionSendRtp(&c->session, &copy, payload->data, payload->length,
                             (JexTime)sendArgument)) {
      // The form is read once for the packet: the wire's figure and the
      // RTP packet's own part come from the same one, whatever path the
      // next packet takes.
      const JexWireForm form = WireForm(c);
      const uint64_t rtp = payload->length + JexRtpPacketGetHeaderLength(&copy) + copy.paddingCount;
      bytes = rtp + JexWireFormDatagramOverhead(&form);
      if (rtpBytes != nullptr) *rtpBytes = (uint32_t)rtp;
      (void)JexRateTrackerUpdate(&c->sendRate, 8 * bytes, JexTimeGetCurrentMonotonicTime());
    }
  }
  JexRtpPacketDestruct(&copy);
  JexDataBufferKeeperClose(&c->sendExtension, &w, taken);
  return bytes;
}

uint64_t JexMediaConnectionGetWireSize(JexMediaConnection* c, const JexRtpPacket* header,
                                       const JexDataBuffer* extension, JexSizeT payloadLength) {
  const JexWireForm form = WireForm(c);
  const JexSizeT elements = (extension != nullptr ? extension->length : 0) +
                            ElementBytes(c, FeedbackType(c));
  return JexWireFormPacketSize(&form, header->csrcCount, elements, payloadLength,
                               header->paddingCount);
}

uint32_t JexMediaConnectionGetPacketOverhead(JexMediaConnection* c, JexSizeT elementBytes) {
  const JexWireForm form = WireForm(c);
  return (uint32_t)JexWireFormPacketSize(&form, 0, elementBytes + ElementBytes(c, FeedbackType(c)),
                                         0, 0);
}

uint32_t JexMediaConnectionGetDatagramOverhead(JexMediaConnection* c) {
  const JexWireForm form = WireForm(c);
  return JexWireFormDatagramOverhead(&form);
}

bool JexMediaConnectionAddDummyExtensionHeaders(JexMediaConnection* c, JexRtpPacket* header,
                                                const JexDataBuffer* extension) {
  const char* name = "JexMediaConnectionAddDummyExtensionHeaders";
  JexDataBuffer w;
  if (!OpenWriter(c, extension, &w, name)) return false;
  int32_t type = FeedbackType(c);
  bool haveTransportWide = false;
  uint16_t transportWide = 0;
  bool ok = WriteElements(c, type, true, &w, name, &haveTransportWide, &transportWide) &&
            Attach(c, header, &w, name);
  JexDataBufferDestruct(&w);
  return ok;
}

}  // extern "C"
