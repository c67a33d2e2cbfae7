// Reading unprotected RTP and RTCP for the media router: just enough of
// each header to route a packet, with every length checked against the
// datagram, never allocating. Bounds: a datagram of at most 65535 bytes;
// ZELKA_ROUTER_MAX_RTCP_PARTS packets of an RTCP compound routed (as many
// as one datagram of 1500 bytes can hold; the rest are checked, ignored
// and counted); at most ZELKA_ROUTER_MAX_NAMED_SSRCS media SSRCs named by
// one feedback packet (the rest are ignored and counted).
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZELKA_ROUTER_MAX_RTCP_PARTS 128
#define ZELKA_ROUTER_MAX_NAMED_SSRCS 16

// RTCP packet types the router tells apart.
#define ZELKA_ROUTER_RTCP_SR 200
#define ZELKA_ROUTER_RTCP_RR 201
#define ZELKA_ROUTER_RTCP_RTPFB 205
#define ZELKA_ROUTER_RTCP_PSFB 206

// One packet of a compound: where it is, its type and format, and for
// feedback the media SSRCs it names (NACK, PLI: the media source field;
// FIR, TMMBR, TMMBN: each FCI entry; REMB: its SSRC list).
struct ZelkaRouterRtcpPart {
  uint32_t offset, length;
  uint8_t packetType, format;
  bool feedback;
  uint32_t senderSsrc;
  uint32_t namedSsrcs[ZELKA_ROUTER_MAX_NAMED_SSRCS];
  uint32_t namedCount;
  uint32_t ignoredNames;  // names past the bound
};

struct ZelkaRouterRtcpCompound {
  ZelkaRouterRtcpPart parts[ZELKA_ROUTER_MAX_RTCP_PARTS];
  uint32_t count;
  uint32_t ignoredParts;  // well-formed packets past the bound, not routed
};

inline uint32_t ZelkaRouterRead32(const uint8_t* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// True for a well-formed RTP header (version 2, CSRCs, extension and
// padding inside the datagram); fills the SSRC.
inline bool ZelkaRouterReadRtp(const uint8_t* p, size_t n, uint32_t* ssrc) {
  if (n < 12 || (p[0] >> 6) != 2) return false;
  size_t header = 12 + 4 * (size_t)(p[0] & 0x0F);
  if (header > n) return false;
  if ((p[0] & 0x10) != 0) {
    if (header + 4 > n) return false;
    size_t words = (size_t)p[header + 2] << 8 | p[header + 3];
    header += 4 + 4 * words;
    if (header > n) return false;
  }
  if ((p[0] & 0x20) != 0) {
    uint8_t pad = p[n - 1];
    if (pad == 0 || header + pad > n) return false;
  }
  *ssrc = ZelkaRouterRead32(p + 8);
  return true;
}

// Splits a compound into its packets; false (nothing routed) when any
// packet's length passes the end, the version is not 2, or a feedback
// packet is shorter than its common header. A compound of more packets
// than the bound (a receiver's NACKs after a long loss may each be a
// packet of their own) keeps its first ones and counts the rest.
inline bool ZelkaRouterReadRtcp(const uint8_t* p, size_t n, ZelkaRouterRtcpCompound* out) {
  out->count = 0;
  out->ignoredParts = 0;
  if (n < 8) return false;
  size_t at = 0;
  while (at < n) {
    if (n - at < 4 || (p[at] >> 6) != 2) return false;
    size_t length = 4 * ((size_t)(p[at + 2] << 8 | p[at + 3]) + 1);
    if (length > n - at) return false;
    if (out->count == ZELKA_ROUTER_MAX_RTCP_PARTS) {
      const uint8_t type = p[at + 1];
      if ((type == ZELKA_ROUTER_RTCP_RTPFB || type == ZELKA_ROUTER_RTCP_PSFB) && length < 12)
        return false;
      ++out->ignoredParts;
      at += length;
      continue;
    }
    ZelkaRouterRtcpPart* part = &out->parts[out->count++];
    const uint8_t* q = p + at;
    part->offset = (uint32_t)at;
    part->length = (uint32_t)length;
    part->packetType = q[1];
    part->format = q[0] & 0x1F;
    part->senderSsrc = length >= 8 ? ZelkaRouterRead32(q + 4) : 0;
    part->namedCount = 0;
    part->ignoredNames = 0;
    part->feedback = q[1] == ZELKA_ROUTER_RTCP_RTPFB || q[1] == ZELKA_ROUTER_RTCP_PSFB;
    auto name = [part](uint32_t ssrc) {
      for (uint32_t i = 0; i < part->namedCount; ++i)
        if (part->namedSsrcs[i] == ssrc) return;
      if (part->namedCount < ZELKA_ROUTER_MAX_NAMED_SSRCS)
        part->namedSsrcs[part->namedCount++] = ssrc;
      else
        ++part->ignoredNames;
    };
    if (part->feedback) {
      if (length < 12) return false;
      const uint8_t* fci = q + 12;
      size_t fciLength = length - 12;
      bool rtpfb = q[1] == ZELKA_ROUTER_RTCP_RTPFB;
      if (rtpfb && (part->format == 3 || part->format == 4)) {
        // TMMBR, TMMBN: entries of SSRC and bit-rate fields.
        for (size_t i = 0; i + 8 <= fciLength; i += 8) name(ZelkaRouterRead32(fci + i));
      } else if (!rtpfb && part->format == 4) {
        // FIR: entries of SSRC and sequence number.
        for (size_t i = 0; i + 8 <= fciLength; i += 8) name(ZelkaRouterRead32(fci + i));
      } else if (!rtpfb && part->format == 15 && fciLength >= 8 && fci[0] == 'R' &&
                 fci[1] == 'E' && fci[2] == 'M' && fci[3] == 'B') {
        // REMB: a count of SSRCs, the rate, then the SSRCs.
        size_t count = fci[4];
        for (size_t i = 0; i < count && 8 + 4 * i + 4 <= fciLength; ++i)
          name(ZelkaRouterRead32(fci + 8 + 4 * i));
      } else {
        // NACK, PLI, SLI, RPSI and the rest name the media source field.
        name(ZelkaRouterRead32(q + 8));
      }
    }
    at += length;
  }
  return true;
}

// One reception report block of a sender or receiver report.
struct ZelkaRouterReportBlock {
  uint32_t ssrc;             // the media source reported on
  uint8_t fractionLost;      // of 256, since the reporter's previous report
  int32_t cumulativeLost;    // 24-bit signed, sign-extended
  uint32_t extendedHighest;  // extended highest sequence number received
  uint32_t jitter;           // interarrival jitter, in the stream's timestamp units
  uint32_t lastSr;           // middle 32 bits of the NTP time of the last SR heard; 0: none
  uint32_t delaySinceLastSr; // in 1/65536 s
};

#define ZELKA_ROUTER_MAX_REPORT_BLOCKS 31

// Reads one SR or RR packet of a compound (`q`, `length` bytes, as split
// by ZelkaRouterReadRtcp): for an SR the middle 32 bits of its NTP time in
// `ntpMiddle` (0 for an RR), and its report blocks, at most the 31 the
// count field can give. False for another packet type or when the count
// of blocks passes the packet's end.
inline bool ZelkaRouterReadReports(const uint8_t* q, size_t length, uint32_t* ntpMiddle,
                                   ZelkaRouterReportBlock* blocks, uint32_t* count) {
  *count = 0;
  *ntpMiddle = 0;
  if (length < 8) return false;
  size_t at;
  if (q[1] == ZELKA_ROUTER_RTCP_SR) {
    if (length < 28) return false;
    *ntpMiddle = ZelkaRouterRead32(q + 10);
    at = 28;
  } else if (q[1] == ZELKA_ROUTER_RTCP_RR) {
    at = 8;
  } else {
    return false;
  }
  const uint32_t n = q[0] & 0x1F;
  if (at + 24 * (size_t)n > length) return false;
  for (uint32_t i = 0; i < n; ++i, at += 24) {
    ZelkaRouterReportBlock* b = &blocks[i];
    const uint8_t* p = q + at;
    b->ssrc = ZelkaRouterRead32(p);
    b->fractionLost = p[4];
    uint32_t lost = (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
    b->cumulativeLost = (lost & 0x800000) ? (int32_t)(lost | 0xFF000000u) : (int32_t)lost;
    b->extendedHighest = ZelkaRouterRead32(p + 8);
    b->jitter = ZelkaRouterRead32(p + 12);
    b->lastSr = ZelkaRouterRead32(p + 16);
    b->delaySinceLastSr = ZelkaRouterRead32(p + 20);
  }
  *count = n;
  return true;
}

// Where the payload of a well-formed RTP packet (ZelkaRouterReadRtp) lies:
// after the CSRCs and the header extension, before any padding.
inline void ZelkaRouterRtpPayload(const uint8_t* p, size_t n, size_t* offset, size_t* length) {
  size_t header = 12 + 4 * (size_t)(p[0] & 0x0F);
  if ((p[0] & 0x10) != 0) header += 4 + 4 * ((size_t)p[header + 2] << 8 | p[header + 3]);
  size_t end = (p[0] & 0x20) != 0 ? n - p[n - 1] : n;
  *offset = header;
  *length = end - header;
}

// One element of an RTP header extension block (RFC 8285): its id and its
// bytes, which lie inside the block.
struct ZelkaRouterElement {
  uint8_t id;
  uint8_t length;
  const uint8_t* data;
};

// The elements of a header extension block `e` of `size` bytes (its
// profile and length words included) in the one-byte (0xBEDE) or the
// two-byte form (0x100X), at most `most` of them, in order; padding is
// skipped, and the reading stops at an element that passes the block or, in
// the one-byte form, at id 15. Returns how many were read; *form is 1 or
// 2, 0 for a block of another profile (no elements).
inline uint32_t ZelkaRouterReadElements(const uint8_t* e, size_t size, ZelkaRouterElement* out,
                                        uint32_t most, int* form) {
  *form = 0;
  if (size < 4) return 0;
  const uint16_t profile = (uint16_t)(e[0] << 8 | e[1]);
  const bool oneByte = profile == 0xBEDE, twoByte = (profile & 0xFFF0) == 0x1000;
  if (!oneByte && !twoByte) return 0;
  *form = oneByte ? 1 : 2;
  uint32_t count = 0;
  size_t at = 4;
  while (at < size && count < most) {
    if (e[at] == 0) {  // padding between elements
      ++at;
      continue;
    }
    uint32_t id, length;
    size_t head;
    if (oneByte) {
      id = e[at] >> 4;
      length = (e[at] & 0x0F) + 1u;
      head = 1;
      if (id == 15) break;  // the rest is not to be read
    } else {
      if (at + 2 > size) break;
      id = e[at];
      length = e[at + 1];
      head = 2;
    }
    if (at + head + length > size) break;
    out[count++] = {(uint8_t)id, (uint8_t)length, e + at + head};
    at += head + length;
  }
  return count;
}

// Where the element `id` of a well-formed RTP packet (ZelkaRouterReadRtp)
// lies: its offset in the packet and its length; false when the packet
// has no such element.
inline bool ZelkaRouterFindElement(const uint8_t* p, size_t n, uint8_t id, size_t* offset,
                                   size_t* length) {
  if (id == 0 || (p[0] & 0x10) == 0) return false;
  const size_t fixed = 12 + 4 * (size_t)(p[0] & 0x0F);
  const size_t size = 4 + 4 * ((size_t)p[fixed + 2] << 8 | p[fixed + 3]);
  if (fixed + size > n) return false;
  ZelkaRouterElement elements[32];
  int form = 0;
  const uint32_t count = ZelkaRouterReadElements(p + fixed, size, elements, 32, &form);
  for (uint32_t i = 0; i < count; ++i)
    if (elements[i].id == id) {
      *offset = (size_t)(elements[i].data - p);
      *length = elements[i].length;
      return true;
    }
  return false;
}

// What the router reads of a VP9 payload descriptor: the frame bounds, the
// layer ids, whether the picture is predicted from an earlier one, and the
// spatial layers' sizes when a scalability structure carries them.
#define ZELKA_ROUTER_VP9_MAX_LAYERS 8
struct ZelkaRouterVp9 {
  bool start, end;      // B: first packet of a layer frame; E: its last
  bool interPicture;    // P: predicted from an earlier picture
  uint8_t spatialId;    // 0 without layer ids
  uint8_t temporalId;
  bool hasPictureId;    // I
  uint16_t pictureId;   // 7 or 15 bits as sent
  uint8_t layerCount;   // spatial layers with sizes in a scalability structure; 0: none
  uint16_t widths[ZELKA_ROUTER_VP9_MAX_LAYERS], heights[ZELKA_ROUTER_VP9_MAX_LAYERS];
};

// Reads the descriptor at the start of a VP9 RTP payload; false when a
// field it announces passes the payload's end or no frame data follows.
inline bool ZelkaRouterReadVp9(const uint8_t* d, size_t n, ZelkaRouterVp9* out) {
  if (n < 1) return false;
  const uint8_t flags = d[0];
  const bool picture = flags & 0x80, inter = flags & 0x40, layers = flags & 0x20,
             flexible = flags & 0x10, structure = flags & 0x02;
  out->start = flags & 0x08;
  out->end = flags & 0x04;
  out->interPicture = inter;
  out->spatialId = out->temporalId = 0;
  out->hasPictureId = picture;
  out->pictureId = 0;
  out->layerCount = 0;
  size_t at = 1;
  if (picture) {
    if (at >= n) return false;
    const bool wide = d[at] & 0x80;  // a 15-bit or 7-bit picture id
    if (wide && at + 1 >= n) return false;
    out->pictureId = wide ? (uint16_t)((d[at] & 0x7F) << 8 | d[at + 1]) : d[at];
    at += wide ? 2 : 1;
  }
  if (layers) {
    if (at >= n) return false;
    out->temporalId = d[at] >> 5;
    out->spatialId = (d[at] >> 1) & 0x07;
    at += flexible ? 1 : 2;  // the non-flexible mode adds TL0PICIDX
  }
  if (flexible && inter) {
    // Up to three reference differences, each telling whether another follows.
    for (int i = 0; i < 3; ++i) {
      if (at >= n) return false;
      const bool more = d[at++] & 0x01;
      if (!more) break;
    }
  }
  if (structure) {
    if (at >= n) return false;
    const uint8_t count = (uint8_t)((d[at] >> 5) + 1);
    const bool sizes = d[at] & 0x10, groups = d[at] & 0x08;
    ++at;
    if (sizes) {
      if (at + 4 * (size_t)count > n) return false;
      for (uint8_t i = 0; i < count; ++i, at += 4) {
        out->widths[i] = (uint16_t)(d[at] << 8 | d[at + 1]);
        out->heights[i] = (uint16_t)(d[at + 2] << 8 | d[at + 3]);
      }
      out->layerCount = count;
    }
    if (groups) {
      if (at >= n) return false;
      const uint8_t pictures = d[at++];
      for (uint8_t i = 0; i < pictures; ++i) {
        if (at >= n) return false;
        at += 1 + (size_t)((d[at] >> 2) & 0x03);  // T, U, R and R reference differences
        if (at > n) return false;
      }
    }
  }
  return at < n;
}

// The blocks of a RED payload (RFC 2198): each redundant block's header
// (F set, payload type, timestamp offset, length) then the primary's one
// byte (F clear, payload type); the blocks' data follow in that order, the
// primary's last.
#define ZELKA_ROUTER_RED_MAX_BLOCKS 16
struct ZelkaRouterRed {
  uint32_t count;  // blocks, the primary last
  uint32_t headerOffsets[ZELKA_ROUTER_RED_MAX_BLOCKS];  // where each block's payload type byte is
  size_t primaryOffset, primaryLength;                  // the primary's data in the payload
};

// Reads a RED payload; false when a header or a block's length passes the
// payload's end or there are more blocks than the bound.
inline bool ZelkaRouterReadRed(const uint8_t* d, size_t n, ZelkaRouterRed* out) {
  out->count = 0;
  size_t at = 0, data = 0;
  for (;;) {
    if (at >= n || out->count == ZELKA_ROUTER_RED_MAX_BLOCKS) return false;
    out->headerOffsets[out->count++] = (uint32_t)at;
    if ((d[at] & 0x80) == 0) {
      ++at;
      break;
    }
    if (at + 4 > n) return false;
    data += (size_t)(d[at + 2] & 0x03) << 8 | d[at + 3];
    at += 4;
  }
  if (at + data > n) return false;
  out->primaryOffset = at + data;
  out->primaryLength = n - out->primaryOffset;
  return true;
}
