/*
 * Runs the SCIP signalling layer: it starts and stops the modules beneath it, builds commands,
 * names result codes, and writes and parses packets. The start goes through a table under one
 * counter, and the table's last entry is the whole SCEL start with a counter of its own. The
 * packet parse variants all lead to JexXsdParseHandle with the SCIP root element, and the handles
 * they return go back through JexScipPacketDelete.
 */
#include "jex/scip/jexscip.h"

#include <string.h>

#include "jex/os/jexos.h"
#include "jex/scel/jexscel.h"
#include "jex/utils/jexinittable.h"
#include "jex/utils/jexutils.h"
#include "jex/xml/jexxmltokenizer.h"
#include "jex/xml/jexxsdparser.h"

const char JexScipNamespace[] = JEX_SCIP_NAMESPACE;

namespace {

int32_t g_scipCounter = 0;

// The last entry runs a table that names the first three modules again. With both counters at
// zero, one SCIP start therefore reaches JexUtils, JexOs and JexXml twice, once from here and once
// through SCEL, and the stop has to undo both.
const JexInitTableEntry kScipTable[] = {
    {&JexUtilsInitialize, &JexUtilsUninitialize, "JexUtils"},
    {&JexOsInitialize, &JexOsUninitialize, "JexOs"},
    {&JexXmlInitialize, &JexXmlUninitialize, "JexXml"},
    {&JexScelInitialize, &JexScelUninitialize, "JexScel"},
};

struct ResultCodeName {
  uint32_t code;
  const char* text;
};

// In ascending order of code: 2xx success, 4xx faults of the request, 5xx
// conditions of the answering side.
const ResultCodeName kResultCodeNames[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {420, "Capabilities not supported"},
    {421, "Update already in progress"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {520, "Busy"},
    {521, "Glare"},
};

}  // namespace

bool JexScipInitialize(void) {
  return JexInitTableInitializeCounted(kScipTable, JEX_INITTABLE_COUNT(kScipTable), &g_scipCounter);
}

void JexScipUninitialize(void) {
  JexInitTableUninitializeCounted(kScipTable, JEX_INITTABLE_COUNT(kScipTable), &g_scipCounter);
}

// SCIP has no category of its own, so this is the invalid index until the SCEL entry of the table
// has run.
JexLogCategory JexScipGetLogCategory(void) { return JexScelGetLogCategory(); }

uint32_t JexScipVersion(void) { return 1; }

const char* JexScipResultCodeToString(uint32_t code) {
  // Exact matches only, found by a linear scan, so the lookup does not rely on the table's order.
  // A gap is not rounded to its class: 406 gives "Unknown error", not the text of 400.
  for (const ResultCodeName& n : kResultCodeNames) {
    if (n.code == code) return n.text;
  }
  return "Unknown error";
}

JexProtocolHeaderInfo* JexProtocolHeaderInfoSharedPtrConstruct(JexProtocolHeaderInfo* h,
                                                               JexAllocator* allocator) {
  return JexProtocolHeaderInfoConstruct(h, allocator);
}

JexProtocolVersionMismatch* JexProtocolVersionMismatchClone(
    JexProtocolVersionMismatch* h, const JexProtocolVersionMismatch* other) {
  return JexProtocolVersionMismatchSharedPtrClone(h, other);
}

JexScipCommand* JexScipCommandConstruct(JexScipCommand* h, const JexProtocolHeaderInfo* header,
                                        const JexScipCommandChoice* choice,
                                        JexAllocator* allocator) {
  // The header is required and the message is not. This test comes before any construction, so h
  // is still untouched when it fails.
  if (h == nullptr || header == nullptr) return nullptr;
  if (JexScipCommandConstructDefault(h, allocator) == nullptr) return nullptr;
  // The new record is this handle's alone: storing shared handles in it
  // copies nothing and cannot fail.
  bool ok = JexScipCommandSetHeaderInfo(h, header) != nullptr;
  // An empty message handle counts as no message: the setter is not called at all, instead of
  // storing an empty choice.
  if (ok && choice != nullptr && choice->object != nullptr)
    ok = JexScipCommandSetChoice(h, choice) != nullptr;
  if (!ok) {
    // Gives up the new record, so a null result leaves the caller nothing to destruct.
    JexScipCommandDestruct(h);
    return nullptr;
  }
  return h;
}

JexScipCommand* JexScipCommandConstructWithHeaderAndChildren(JexScipCommand* h,
                                                             const JexProtocolHeaderInfo* header,
                                                             const JexScipCommandChoice* choice,
                                                             JexAllocator* allocator) {
  return JexScipCommandConstruct(h, header, choice, allocator);
}

bool JexScipPacketWriteDocument(const JexScipPacket* packet, int shortNames, JexString* output) {
  return JexScipPacketWriteElement(packet, "packet", "", JEX_SCIP_NAMESPACE, JEX_SCIP_NAMESPACE,
                                   shortNames, output);
}

JexScipPacket* JexScipPacketParse(const char* text, JexSizeT length, uint32_t options,
                                  JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexScipGetRootElement(), options, allocator);
}

JexScipPacket* JexScipPacketParseCStr(const char* text, uint32_t options, JexAllocator* allocator) {
  // strlen needs a real pointer, so null is turned away before the call.
  if (text == nullptr) return nullptr;
  return JexScipPacketParse(text, strlen(text), options, allocator);
}

JexScipPacket* JexScipPacketParseString(const JexString* text, uint32_t options,
                                        JexAllocator* allocator) {
  // A string object without a buffer is refused just like a missing one.
  if (text == nullptr || text->text == nullptr) return nullptr;
  return JexScipPacketParse(text->text, text->length, options, allocator);
}

JexScipPacket* JexScipPacketParseDefault(const char* text, JexSizeT length,
                                         JexAllocator* allocator) {
  return JexXsdParseHandle(text, length, JexScipGetRootElement(), 0, allocator);
}

JexScipPacket* JexScipPacketParseCStrDefault(const char* text, JexAllocator* allocator) {
  if (text == nullptr) return nullptr;
  return JexXsdParseHandle(text, strlen(text), JexScipGetRootElement(), 0, allocator);
}

// Meant for handles that came from the parse functions. The handle's own block is freed too, so a
// packet on the stack or inside another object takes JexScipPacketDestruct instead.
void JexScipPacketDelete(JexScipPacket* packet) {
  if (packet == nullptr) return;
  // Fetched first because the allocator is recorded in the packet's record, which the handle gives
  // up in the destruct. Swapping the two lines would leave no way to free the block.
  JexAllocator* allocator = JexScipPacketGetAllocator(packet);
  JexScipPacketDestruct(packet);
  // Every packet handle from a parse holds a record, so the allocator is known.
  if (allocator != nullptr) JexAllocatorDeallocate(allocator, packet, sizeof(*packet));
}
