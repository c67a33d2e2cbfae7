// Parses arbitrary bytes as a one-byte-form header extension area with every
// reader installed; whatever is stored must be readable and free cleanly,
// and a parse that reports success must have stored something.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "jex/mediapayload/jexrtpextensionheader.h"
#include "jex/os/jexdatabuffer.h"
#include "jex/os/jexmemory.h"

namespace rtpextension_fuzz {

// Copies the input into a JexDataBuffer, parses it once into an empty payload, then checks the
// parser's verdict against the list the payload holds. Everything but the constant reader list is
// built anew for each input, so a failure reproduces from its input alone. A broken check calls
// abort, which the fuzzer records as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JexAllocator* allocator = JexMemoryGetAllocator();
  JexDataBuffer buffer;
  JexDataBufferConstructDefault(&buffer);
  // An empty input still asks for one byte, while length below stays 0.
  buffer.block = JexDataBufferBlockAllocate(size == 0 ? 1 : size, allocator);
  if (buffer.block == nullptr) return 0;
  buffer.data = JexDataBufferBlockGetBytes(buffer.block);
  if (size != 0) memcpy(buffer.data, data, size);
  buffer.length = size;
  // A reader's position is its index in the table, so inserting one shifts those after it; slots 8
  // and 9 stay null.
  static const JexRtpExtensionHeaderReader kReaders[JEX_RTP_EXTENSION_READERS] = {
      JexRtpExtensionHeaderReadAudioLevel,
      JexRtpExtensionHeaderReadAudioLevel,
      JexRtpExtensionHeaderReadSelectedSourceIdentifier,
      JexRtpExtensionHeaderReadAbsSendTime,
      JexRtpExtensionHeaderReadFrameMarking,
      JexRtpExtensionHeaderReadTfrc,
      JexRtpExtensionHeaderReadSessionSequence,
      JexRtpExtensionHeaderReadSelectedSourceGeneration,
      nullptr,
      nullptr,
      JexRtpExtensionHeaderReadMid,
      JexRtpExtensionHeaderReadStreamId,
      JexRtpExtensionHeaderReadRepairedStreamId,
      JexRtpExtensionHeaderReadTransportWideSequence,
  };
  JexRtpExtensionHeaderReaderTable table = {};
  for (int i = 0; i < JEX_RTP_EXTENSION_READERS; ++i) table.entries[i] = {kReaders[i], nullptr};
  JexMediaPayload payload;
  JexMediaPayloadConstruct(&payload, allocator);
  bool ok = JexRtpExtensionHeaderParserParseExtension(&table, &buffer, &payload);
  // Checked both ways: a parse that reports failure must also leave the payload empty.
  if (ok != (payload.size != 0)) abort();
  JexSizeT seen = 0;
  // Addresses are compared, so two nodes with the same key would abort, as the lookup can return
  // only one of them.
  for (const JexMediaPayloadNode* n = payload.head; n != nullptr; n = n->next, ++seen)
    if (JexMediaPayloadFind(&payload, n->description.key) != &n->description) abort();
  if (seen != payload.size) abort();
  JexMediaPayloadDestruct(&payload);
  JexDataBufferDestruct(&buffer);
  return 0;
}

}  // namespace rtpextension_fuzz
