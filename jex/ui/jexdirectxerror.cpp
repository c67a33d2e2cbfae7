// Names and descriptions of Windows error values.
#include "jex/ui/jexdirectxerror.h"

#include <algorithm>
#include <cstring>

namespace {

// The fixed texts of device codes the diagnostics meet most.
struct Description {
  // One row of the text table below: an exact error value and its fixed text. Text lives in the
  // program image, so rows own nothing.
  uint32_t code;
  const char* text;
};
// Searched from the front by JexDirectXErrorGetDescription, so the rows need no order.
const Description kDescriptions[] = {
    {0x88760005u, "This object is already initialized"},
    {0x88760868u, "Device lost"},
    {0x88760869u, "Device not reset"},
    {0x8876086Au, "Not available"},
    {0x8876086Cu, "Invalid call"},
    {0x8876087Du, "Contect protection not available"},
    {0x88780078u, "No sound driver is available for use"},
    {0x887A0005u, "Hardware device removed."},
    {0x887A0006u, "Device hung due to badly formed commands."},
    {0x887A0007u, "Device reset due to a badly formed command."},
    {0x887C0003u, "Therea are too many unique view objects."},
    {0x88960004u, "Device invalidated (unplugged, disabled, etc)"},
    {0x88990003u, "The requested opertion is not supported."},
};

}  // namespace

// Binary search, which depends on the name table being sorted by code.
const char* JexDirectXErrorGetName(uint32_t code) {
  const JexDirectXErrorName* end = kJexDirectXErrorNames + kJexDirectXErrorNameCount;
  const JexDirectXErrorName* at = std::lower_bound(
      kJexDirectXErrorNames, end, code,
      [](const JexDirectXErrorName& row, uint32_t value) { return row.code < value; });
  // The search stops at the first row not below code, which may belong to a larger value or be the
  // end; only an equal code counts as found.
  return at != end && at->code == code ? at->name : "Unknown";
}

void JexDirectXErrorGetDescription(uint32_t code, char* out, JexSizeT size) {
  if (size == 0) return;
  out[0] = '\0';
  for (const Description& d : kDescriptions) {
    if (d.code != code) continue;
    // One byte is kept for the terminator: with size 8, "Device lost" is cut to the seven
    // characters "Device " and a NUL.
    JexSizeT length = std::min<JexSizeT>(strlen(d.text), size - 1);
    memcpy(out, d.text, length);
    out[length] = '\0';
    return;
  }
}
