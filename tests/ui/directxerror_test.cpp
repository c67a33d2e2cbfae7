// Windows error names (generated from the platform headers) and the fixed
// descriptions of device codes.
#include <gtest/gtest.h>

#include <string>

#include "jex/ui/jexdirectxerror.h"

// Checks the two lookups on device and system error codes. Names come from a table searched by the
// exact 32-bit value, so a plain code and its 0x8007 form are separate entries: 200 has a name
// while 0x800700C8, the same number wrapped, is "Unknown". Descriptions are written into the
// caller's buffer within the size it gives.
TEST(DirectXError, NamesByExactValue) {
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {{0x8876FFFFu, "Unknown"},
               {0, "S_OK"},
               {1, "S_FALSE"},
               {0x80070001u, "ERROR_INVALID_FUNCTION"},
               {5, "ERROR_ACCESS_DENIED"},
               {0x80070005u, "E_ACCESSDENIED"},
               {0x80070057u, "E_INVALIDARG"},
               {87, "ERROR_INVALID_PARAMETER"},
               {0x2749, "WSAENOTCONN"},
               {0x80072749u, "WSAENOTCONN"},
               {200, "ERROR_RING2SEG_MUST_BE_MOVABLE"},
               {0x800700C8u, "Unknown"},
               {0x80070000u, "Unknown"},
               {0x88760868u, "D3DERR_DEVICELOST"},
               {0x887A0005u, "DXGI_ERROR_DEVICE_REMOVED"},
               {0x88780078u, "DSERR_NODRIVER"}};
  for (const Case& c : cases)
    EXPECT_STREQ(JexDirectXErrorGetName(c.code), c.name) << std::hex << c.code;
  // Strictly ascending codes also rule out duplicates. The loop starts at 1 because it looks back
  // one entry.
  for (JexSizeT i = 1; i < kJexDirectXErrorNameCount; ++i)
    ASSERT_LT(kJexDirectXErrorNames[i - 1].code, kJexDirectXErrorNames[i].code);
}

TEST(DirectXError, Descriptions) {
  char out[256];
  JexDirectXErrorGetDescription(0x88760868u, out, sizeof out);
  EXPECT_STREQ(out, "Device lost");
  JexDirectXErrorGetDescription(0x88960004u, out, sizeof out);
  EXPECT_STREQ(out, "Device invalidated (unplugged, disabled, etc)");
  JexDirectXErrorGetDescription(0x1234u, out, sizeof out);
  EXPECT_STREQ(out, "");
  char untouched[4] = "abc";
  // A size of 0 must write nothing, not even a terminator.
  JexDirectXErrorGetDescription(0x88760868u, untouched, 0);
  EXPECT_STREQ(untouched, "abc");
  char small[5];
  // Five bytes hold four characters and the terminator.
  JexDirectXErrorGetDescription(0x88760868u, small, sizeof small);
  EXPECT_STREQ(small, "Devi");
}
