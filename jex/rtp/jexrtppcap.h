// JexRtpPcap: a packet capture of the RTP and RTCP that the RTP sessions of
// this process send and receive, in the clear (before protection on the
// way out, after it on the way in), as a pcap file with link type raw IP:
// each packet is one IPv4 or IPv6 record with a UDP header carrying the
// real addresses and ports of the path, so that Wireshark and tshark read
// it (`tshark -d udp.port==N,rtp`, or their RTP heuristics).
//
// Lifecycle. The module entry constructs the capture's lock; the
// application's control thread starts a capture on a path of its own
// choosing (never one from the network) and stops it; the module's stop
// ends a capture still running. While a capture runs, the sessions' packet
// paths (socket-timer loop threads, the sending thread, the RTCP timer
// threads) hand each packet over: the record is built and copied into a
// bounded queue under a short lock, and the capture's own writer thread
// writes it to the file, so no packet path ever waits for the disk. A
// packet that finds the queue full is dropped and counted. Once the file
// would grow past its limit the capture stops writing, logging that once.
//
// The file is created readable and writable by its owner only (it holds
// media in the clear); a symbolic link at the path is refused.
#ifndef JEX_RTP_JEXRTPPCAP_H
#define JEX_RTP_JEXRTPPCAP_H

#include "jex/os/jextypes.h"
#include "jex/transport/jextransport.h"
#include "jex/transport/jextransportaddress.h"

// The file size bound used when a start gives none.
#define JEX_RTPPCAP_DEFAULT_LIMIT (64ull * 1024 * 1024)
// Bytes of a packet kept in its record; a longer packet is kept cut to this
// (the record says how long it was).
#define JEX_RTPPCAP_SNAP_LENGTH 1984
// Records the writer thread may have outstanding.
#define JEX_RTPPCAP_QUEUE_RECORDS 1024

struct JexRtpPcapCounts {
  uint64_t written;  // records handed to the writer thread
  uint64_t dropped;  // records lost to a full queue
  uint64_t bytes;    // the file's size once those records are written
  bool full;         // the size bound was reached
};

extern "C" {

// Module entries (the RTP module's table).
bool JexRtpPcapInitialize(void);
// Ends a capture still running, then frees the lock.
void JexRtpPcapUninitialize(void);

// Starts capturing into path (created, or truncated, with owner-only
// access). limit: the file's largest size in bytes, at least the file
// header; 0 takes JEX_RTPPCAP_DEFAULT_LIMIT. False, with the reason logged,
// when the module is not started, a capture already runs, the limit is
// below the file header, or the file cannot be opened.
bool JexRtpPcapStart(const char* path, uint64_t limit);
// Writes what was handed over, closes the file and logs the counts; nothing
// when no capture runs.
void JexRtpPcapStop(void);
// Cheap: whether packets are wanted now.
bool JexRtpPcapIsActive(void);
// The running (or last) capture's counts.
JexRtpPcapCounts JexRtpPcapGetCounts(void);

// One packet from one socket address to another, given as the pieces it
// was sent in. Addresses of different or unknown families are written as
// 0.0.0.0:0.
void JexRtpPcapWrite(const JexSocketAddress* from, const JexSocketAddress* to,
                     const JexSocketBuffer* buffers, JexSizeT count);

}  // extern "C"

#endif
