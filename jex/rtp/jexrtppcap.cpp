// The RTP capture: pcap records of raw IP (link type 101) built on the
// packet paths and written by a slot writer's thread.
#include "jex/rtp/jexrtppcap.h"

#include <string.h>

#include "jex/os/jexbufferedfilewriter.h"
#include "jex/os/jexlog.h"
#include "jex/os/jexmemory.h"
#include "jex/os/jexmutex.h"
#include "jex/os/jextime.h"
#include "jex/rtp/jexrtcppacket.h"
#include "jex/utils/jexstr.h"

namespace {

// Turns packets handed over by the sending and receiving threads into pcap records and passes them
// to a slot writer, whose own thread puts them in the file. Start opens the file, queues the file
// header and only then raises the flags; Write builds a record in one shared buffer under the
// lock; Stop lowers the flags before it destroys the writer, which drains the queue. Initialize
// has to run first, since it makes the lock the others share.
const JexSizeT kFileHeaderLength = 24;
const JexSizeT kRecordHeaderLength = 16;
const JexSizeT kIpv4HeaderLength = 20;
const JexSizeT kIpv6HeaderLength = 40;
const JexSizeT kUdpHeaderLength = 8;
// Room for the largest record: 16 + 40 + 8 + 1984 = 2048 bytes. The IPv6 header is counted because
// it is the longer one; an IPv4 record needs 20 bytes less.
const JexSizeT kSlotSize = kRecordHeaderLength + kIpv6HeaderLength + kUdpHeaderLength +
                           JEX_RTPPCAP_SNAP_LENGTH;
const uint32_t kLinkTypeRaw = 101;

// Lock order: this lock alone; the producers hold it only to build and
// queue one record, Start and Stop to change the capture.
JexCriticalSection g_lock;
bool g_lockMade = false;
JexLogFileSlotWriter g_writer;
bool g_running = false;  // lock; g_active mirrors it for the packet paths
// Also cleared when the size limit is reached, while g_running stays true so that Stop still
// closes the file.
uint8_t g_active = 0;    // atomic
char g_path[512];
uint64_t g_limit = 0;
// Kept after a stop, so the last capture can still be asked for its counts; the next start clears
// them.
JexRtpPcapCounts g_counts = {};
uint8_t g_record[kSlotSize];  // lock

bool Active() { return __atomic_load_n(&g_active, __ATOMIC_ACQUIRE) != 0; }

void PutBe16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}

// The classic pcap header, microsecond times, little-endian as written.
void FileHeader(uint8_t* h) {
  PutLe32(h, 0xa1b2c3d4);
  PutLe16(h + 4, 2);
  PutLe16(h + 6, 4);
  PutLe32(h + 8, 0);
  PutLe32(h + 12, 0);
  // The longest captured length a record can state, IP and UDP headers included: 1984 + 40 + 8 =
  // 2032.
  PutLe32(h + 16, JEX_RTPPCAP_SNAP_LENGTH + kIpv6HeaderLength + kUdpHeaderLength);
  PutLe32(h + 20, kLinkTypeRaw);
}

// Adds the header as ten big-endian words, folds the carries back into 16 bits and inverts. With
// zero addresses and 100 payload bytes the words 4500, 0080, 4000 and 4011 (hex) add up to C591,
// giving 3A6E.
uint16_t Ipv4Checksum(const uint8_t* h) {
  uint32_t sum = 0;
  for (JexSizeT i = 0; i < kIpv4HeaderLength; i += 2) sum += ((uint32_t)h[i] << 8) | h[i + 1];
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return (uint16_t)~sum;
}

// IP and UDP headers into p for a datagram of n payload bytes; the header
// length. The UDP checksum is left 0 (no checksum), as IPv4 allows and as
// the dissectors accept for captured traffic of either family.
JexSizeT IpUdpHeaders(uint8_t* p, const JexSocketAddress* from, const JexSocketAddress* to,
                      JexSizeT n) {
  // Both ends must share a family. A null or mixed pair takes the IPv4 branch below with addresses
  // and ports left at zero.
  bool v6 = from != nullptr && to != nullptr && from->family == JEX_SOCKETADDRESS_FAMILY_IPV6 &&
            to->family == JEX_SOCKETADDRESS_FAMILY_IPV6;
  bool v4 = from != nullptr && to != nullptr && from->family == JEX_SOCKETADDRESS_FAMILY_IPV4 &&
            to->family == JEX_SOCKETADDRESS_FAMILY_IPV4;
  JexSizeT udpLength = kUdpHeaderLength + n;
  JexSizeT ip;
  if (v6) {
    ip = kIpv6HeaderLength;
    memset(p, 0, ip);
    p[0] = 0x60;
    PutBe16(p + 4, (uint32_t)udpLength);
    p[6] = 17;
    p[7] = 64;
    memcpy(p + 8, from->address, 16);
    memcpy(p + 24, to->address, 16);
  } else {
    ip = kIpv4HeaderLength;
    memset(p, 0, ip);
    p[0] = 0x45;
    PutBe16(p + 2, (uint32_t)(ip + udpLength));
    PutBe16(p + 6, 0x4000);
    p[8] = 64;
    p[9] = 17;
    if (v4) {
      memcpy(p + 12, from->address, 4);
      memcpy(p + 16, to->address, 4);
    }
    // Comes after the length and addresses are in place, while the checksum field itself is still
    // zero from the memset, as the sum requires.
    PutBe16(p + 10, Ipv4Checksum(p));
  }
  uint8_t* u = p + ip;
  PutBe16(u, v4 || v6 ? from->port : 0);
  PutBe16(u + 2, v4 || v6 ? to->port : 0);
  PutBe16(u + 4, (uint32_t)udpLength);
  PutBe16(u + 6, 0);
  return ip + kUdpHeaderLength;
}

}  // namespace

bool JexRtpPcapInitialize(void) {
  if (g_lockMade) return true;
  if (JexCriticalSectionConstruct(&g_lock) == nullptr) return false;
  g_lockMade = true;
  return true;
}

void JexRtpPcapUninitialize(void) {
  if (!g_lockMade) return;
  // A running capture needs the lock to end, so it is stopped before the lock goes.
  JexRtpPcapStop();
  JexCriticalSectionDestruct(&g_lock);
  g_lockMade = false;
}

bool JexRtpPcapStart(const char* path, uint64_t limit) {
  if (!g_lockMade) {
    JEX_LOG_ERROR(JexRtpLogCategory, "RTP capture not started: the RTP module is not running");
    return false;
  }
  if (path == nullptr || path[0] == 0 || strlen(path) >= sizeof g_path) {
    JEX_LOG_ERROR(JexRtpLogCategory, "RTP capture not started: %s", "no usable file path given");
    return false;
  }
  // Zero is replaced before the lower bound is tested, so it selects the default of 64 MiB and is
  // not refused as too small.
  if (limit == 0) limit = JEX_RTPPCAP_DEFAULT_LIMIT;
  if (limit < kFileHeaderLength) {
    JEX_LOG_ERROR(JexRtpLogCategory,
                  "RTP capture not started: a limit of %llu bytes cannot hold the file header",
                  (unsigned long long)limit);
    return false;
  }
  JexCriticalSectionEnter(&g_lock);
  // The flag is set only further down, in a second hold of the lock, so this test relies on one
  // control thread making the starts and stops.
  if (g_running) {
    JexCriticalSectionLeave(&g_lock);
    JEX_LOG_ERROR(JexRtpLogCategory, "RTP capture not started on %s: capturing into %s already",
                  path, g_path);
    return false;
  }
  JexCriticalSectionLeave(&g_lock);
  // Opening the file may wait for the disk: done with no lock held, the
  // packet paths keep going meanwhile.
  if (JexLogFileSlotWriterConstructMode(&g_writer, path, JEX_RTPPCAP_QUEUE_RECORDS, kSlotSize,
                                        JEX_FILEMODE_WriteBinary | JEX_FILEMODE_BIT_PRIVATE,
                                        JexAllocatorGetDefault()) == nullptr) {
    // The file layer logged why the path could not be opened.
    JEX_LOG_ERROR(JexRtpLogCategory, "RTP capture not started: %s cannot be opened for writing",
                  path);
    return false;
  }
  uint8_t header[kFileHeaderLength];
  FileHeader(header);
  // Queued while no producer can queue yet, which makes the file header the first bytes of the
  // file.
  if (!JexLogFileSlotWriterWrite(&g_writer, header, sizeof header) ||
      !JexLogFileSlotWriterStart(&g_writer)) {
    JEX_LOG_ERROR(JexRtpLogCategory, "RTP capture not started: %s cannot be written", path);
    JexLogFileSlotWriterDestruct(&g_writer);
    return false;
  }
  JexCriticalSectionEnter(&g_lock);
  JexStrCopyBounded(g_path, path, sizeof g_path);
  g_limit = limit;
  g_counts = {};
  // The file header counts toward the limit: with a limit of 24 the file holds the header and the
  // first packet already marks the capture full.
  g_counts.bytes = kFileHeaderLength;
  g_running = true;
  __atomic_store_n(&g_active, 1, __ATOMIC_RELEASE);
  JexCriticalSectionLeave(&g_lock);
  JEX_LOG_INFO(JexRtpLogCategory, "RTP capture started: %s, at most %llu bytes", path,
               (unsigned long long)limit);
  return true;
}

void JexRtpPcapStop(void) {
  if (!g_lockMade) return;
  JexCriticalSectionEnter(&g_lock);
  bool running = g_running;
  g_running = false;
  __atomic_store_n(&g_active, 0, __ATOMIC_RELEASE);
  JexRtpPcapCounts counts = g_counts;
  JexCriticalSectionLeave(&g_lock);
  if (!running) return;
  // No producer queues any more (they queue only under the lock, while
  // running): the writer drains the queue and the file is closed.
  JexLogFileSlotWriterDestruct(&g_writer);
  JEX_LOG_INFO(JexRtpLogCategory,
               "RTP capture stopped: %s, %llu packets written (%llu bytes), %llu dropped%s", g_path,
               (unsigned long long)counts.written, (unsigned long long)counts.bytes,
               (unsigned long long)counts.dropped, counts.full ? ", size limit reached" : "");
}

bool JexRtpPcapIsActive(void) { return Active(); }

JexRtpPcapCounts JexRtpPcapGetCounts(void) {
  if (!g_lockMade) return {};
  JexCriticalSectionEnter(&g_lock);
  JexRtpPcapCounts counts = g_counts;
  JexCriticalSectionLeave(&g_lock);
  return counts;
}

void JexRtpPcapWrite(const JexSocketAddress* from, const JexSocketAddress* to,
                     const JexSocketBuffer* buffers, JexSizeT count) {
  // A quick way out without the lock when nothing is captured; the answer may be outdated by the
  // time the lock is held, hence the second test below.
  if (!Active()) return;
  JexSizeT length = 0;
  for (JexSizeT i = 0; i < count; ++i) length += buffers[i].length;
  JexTime now = JexTimeGetCurrentSystemTime();
  JexCriticalSectionEnter(&g_lock);
  if (!g_running || g_counts.full) {
    JexCriticalSectionLeave(&g_lock);
    return;
  }
  uint8_t* r = g_record;
  JexSizeT headers = IpUdpHeaders(r + kRecordHeaderLength, from, to, length);
  // Only the copied bytes are cut. For 3000 bytes over IPv4 the record keeps 28 + 1984 = 2012
  // bytes and states an original length of 3028.
  JexSizeT kept = length < JEX_RTPPCAP_SNAP_LENGTH ? length : JEX_RTPPCAP_SNAP_LENGTH;
  uint8_t* out = r + kRecordHeaderLength + headers;
  JexSizeT left = kept;
  for (JexSizeT i = 0; i < count && left > 0; ++i) {
    JexSizeT n = buffers[i].length < left ? buffers[i].length : left;
    if (n != 0) memcpy(out, buffers[i].data, n);
    out += n;
    left -= n;
  }
  if (now < 0) now = 0;
  PutLe32(r, (uint32_t)(now / 1000000000));
  // The nanoseconds left over within the second, cut to microseconds: 12345678901 ns becomes 12 s
  // and 345678 us.
  PutLe32(r + 4, (uint32_t)(now % 1000000000 / 1000));
  PutLe32(r + 8, (uint32_t)(headers + kept));
  PutLe32(r + 12, (uint32_t)(headers + length));
  JexSizeT size = kRecordHeaderLength + headers + kept;
  // Tested before queueing, so a record is written whole or not at all. The first one that does
  // not fit ends the writing, even if a later, smaller one would still fit.
  if (g_counts.bytes + size > g_limit) {
    g_counts.full = true;
    __atomic_store_n(&g_active, 0, __ATOMIC_RELEASE);
    JEX_LOG_WARNING(JexRtpLogCategory,
                    "RTP capture %s reached its limit of %llu bytes; later packets are not "
                    "written",
                    g_path, (unsigned long long)g_limit);
    JexCriticalSectionLeave(&g_lock);
    return;
  }
  // Only queued records add to the byte count; a dropped one uses up none of the limit.
  if (JexLogFileSlotWriterWrite(&g_writer, r, size)) {
    g_counts.written++;
    g_counts.bytes += size;
  } else {
    g_counts.dropped++;
  }
  JexCriticalSectionLeave(&g_lock);
}
