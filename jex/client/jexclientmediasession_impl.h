// The media session's internal containers, shared by its source files.
#ifndef JEX_CLIENT_JEXCLIENTMEDIASESSION_IMPL_H
#define JEX_CLIENT_JEXCLIENTMEDIASESSION_IMPL_H

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "jex/client/jexclient.h"
#include "jex/client/jexclientmediasession.h"

// A remote source's owner holder: shared by every receiver of one
// registration; the last release hands the handle back to the owner.
struct JexClientRemoteHolder {
  JexClientMediaSession* session;
  void* ownerHandle;
  int32_t referenceCount;
  // The lip-sync group of the participant the source belongs to
  // (JexClientAvSyncKey of its name); 0 none.
  uint64_t syncGroup;
};

struct JexClientRemoteSourceEntry {
  JexSource* source;  // the registry's copy
  JexMediaConnection* connection;
};

// A codec handle the registry holds; released with the registry.
struct JexClientCodecHold {
  JexSharedPtr codec;
  JexClientCodecHold() { JexSharedPtrConstructDefault(&codec); }
  JexClientCodecHold(const JexClientCodecHold&) = delete;
  JexClientCodecHold& operator=(const JexClientCodecHold&) = delete;
  ~JexClientCodecHold() { JexSharedPtrDestruct(&codec); }
};

struct JexClientSourceRegistry {
  std::unordered_map<std::string, JexClientSender*> localSources;   // local-source lock
  std::unordered_map<uint32_t, JexClientSender*> localSsrcs;        // local-source lock
  std::unordered_map<std::string, JexClientRemoteSourceEntry> remoteSources;  // remote lock
  std::unordered_map<uint32_t, JexClientReceiver*> remoteSsrcs;     // remote-source lock
  std::vector<JexClientMediaConnectionEntry> connections;           // connection lock
  std::vector<JexClientListener> showListeners;                     // connection lock
  std::vector<JexClientListener> hideListeners;                     // connection lock
  // The send side's listener lists (connection lock).
  std::vector<JexClientListener> encoderCreatedListeners;
  std::vector<JexClientListener> encoderDestroyedListeners;
  std::vector<JexClientListener> sendBandwidthListeners;
  // The decoder cache, under the remote-source lock: receivers of video
  // streams from least to most recently used.
  JexClientReceiver* cacheOldest = nullptr;
  JexClientReceiver* cacheNewest = nullptr;
  // The receive statistics' stall lines ("not decoding", "not displaying"):
  // when each was last logged (ns, monotonic; 0 never) and the stalls found
  // since (jexclientmediasessionstats.cpp).
  std::atomic<int64_t> stallLoggedAt[2] = {0, 0};
  std::atomic<uint32_t> stallsUnlogged[2] = {0, 0};
  JexSizeT cacheCount = 0;
  // Receive path: listeners told of every decoder a receiver creates or
  // drops (connection lock).
  std::vector<JexClientListener> decoderCreatedListeners;
  std::vector<JexClientListener> decoderDestroyedListeners;
  // The FEC codec the peer offered, by media connection id (connection lock).
  std::unordered_map<uint32_t, JexClientCodecHold> fecCodecs;
};

// Takes a receiver out of the decoder cache (under the remote-source lock).
void JexClientDecoderCacheUnlink(JexClientSourceRegistry* registry, JexClientReceiver* receiver);


// The media kind of a connection, read under its own lock.
int32_t JexClientMediaSessionConnectionKind(JexMediaConnection* connection);

#endif  // JEX_CLIENT_JEXCLIENTMEDIASESSION_IMPL_H
