/*
 * Starts and stops the module and puts thin entry points over the generated schema bindings, for
 * names, for writing and for parsing packets. Text comes in through a parse that yields an
 * allocated handle and leaves through writers that append to the caller's string. Handles are
 * reference counted, so deleting one drops its share of the record and frees the handle's own
 * block.
 */
#include "jex/cmcp/plugin/jexcmcp.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/scel/jexscel.h"
#include "jex/utils/jexcontainers_gen.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

const char JexCmcpNamespace[] = JEX_CMCP_NAMESPACE;

namespace {

// Passed by address to both the counted start and the counted stop; a change made anywhere else
// would unbalance them.
int32_t g_cmcpCounter = 0;

const JexInitTableEntry kCmcpTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
};

struct ResponseCodeName {
  uint32_t code;
  const char* text;
};

// In ascending order of code: 2xx success, 4xx faults of the request, 5xx
// conditions of the answering side.
const ResponseCodeName kResponseCodeNames[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {458, "No session"},
    {459, "Unknown session"},
    {460, "Unknown conference"},
    {461, "Already in conference"},
    {462, "Unknown participant"},
    {463, "Unknown source"},
    {464, "Wrong source type"},
    {465, "Glare"},
    {466, "Session in use"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {560, "Conference full"},
    {561, "Conference locked"},
};

}  // namespace

bool JexCmcpInitialize(void) {
  return JexInitTableInitializeCounted(kCmcpTable, JEX_INITTABLE_COUNT(kCmcpTable), &g_cmcpCounter);
}

void JexCmcpUninitialize(void) {
  JexInitTableUninitializeCounted(kCmcpTable, JEX_INITTABLE_COUNT(kCmcpTable), &g_cmcpCounter);
}

JexLogCategory JexCmcpGetLogCategory(void) { return JexScelGetLogCategory(); }

uint32_t JexCmcpGetVersion(void) { return 5; }

const char* JexCmcpResponseCodeGetName(uint32_t code) {
  // Codes must match exactly and are not rounded to their class: 404 gives "Unknown dialog", while
  // 406 has no entry and falls through to "Unknown error".
  for (const ResponseCodeName& n : kResponseCodeNames) {
    if (n.code == code) return n.text;
  }
  return "Unknown error";
}

const char* JexCmcpCommandChoiceGetName(uint32_t kind) {
  // None is caught here so that it gets the same text as a number beyond the kinds, which the
  // generated function deals with.
  if (kind == JEX_CMCPCOMMANDCHOICEKIND_None) return "Unknown enum";
  return JexCmcpCommandChoiceKindToString(kind);
}

bool JexCmcpRequestWrite(const JexCmcpRequest* request, const char* name, const char* prefix,
                         const char* ns, int shortNames, JexString* output) {
  return JexCmcpRequestWriteElement(request, name, prefix, ns, ns, shortNames, output);
}

bool JexCmcpResponseWrite(const JexCmcpResponse* response, const char* name, const char* prefix,
                          const char* ns, int shortNames, JexString* output) {
  return JexCmcpResponseWriteElement(response, name, prefix, ns, ns, shortNames, output);
}

bool JexCmcpPacketDocumentConvC2Xml(const JexCmcpPacket* packet, int shortNames,
                                    JexString* output) {
  return JexCmcpPacketWriteElement(packet, "packet", "", JEX_CMCP_NAMESPACE, JEX_CMCP_NAMESPACE,
                                   shortNames, output);
}

JexCmcpPacket* JexCmcpPacketParseText(const char* text, JexSizeT length, uint32_t strict,
                                      JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexCmcpGetRootElement(), strict, allocator);
}

JexCmcpPacket* JexCmcpPacketParse(const char* text, uint32_t strict, JexAllocator* allocator) {
  // strlen must not be given a null pointer, so the test comes before the call.
  if (text == nullptr) return nullptr;
  return JexCmcpPacketParseText(text, strlen(text), strict, allocator);
}

void JexCmcpPacketDelete(JexCmcpPacket* packet) {
  if (packet == nullptr) return;
  // The allocator is recorded in the shared record, so it has to be fetched before the destruct
  // gives up this handle's hold on that record.
  JexAllocator* allocator = JexCmcpPacketGetAllocator(packet);
  JexCmcpPacketDestruct(packet);
  // This frees the handle's block, not the record, which lives on while other handles share it.
  // Without a recorded allocator the handle is destructed but its block stays.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, packet, sizeof(*packet));
}

JexCmcpPacket* JexCmcpPacketSharedPtrConstruct(JexCmcpPacket* h, JexCmcpPacketElement* record,
                                               JexAllocator* allocator) {
  if (h == nullptr || record == nullptr) return nullptr;
  // The deleter is stored with the count and disposes of the record when the last handle goes.
  return JexSharedPtrConstruct(h, record, allocator, &JexCmcpPacketDeleter);
}

JexVector<JexSharedPtr>* JexCmcpHandleVectorConstructFromArray(JexVector<JexSharedPtr>* x,
                                                               JexSizeT count,
                                                               const JexSharedPtr* handles,
                                                               JexAllocator* allocator) {
  if (x == nullptr || (handles == nullptr && count != 0)) return nullptr;
  // Taking 0 apart keeps a null handles pointer out of the range constructor.
  if (count == 0) return JexVectorSharedVoidPtrConstructDefault(x, allocator);
  // The end is one past the last handle: a count of 3 copies handles[0] to handles[2].
  return JexVectorSharedVoidPtrConstructRange(x, handles, handles + count, allocator);
}
