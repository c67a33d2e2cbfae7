// The portal service, its signalling connection and search.
#include <gtest/gtest.h>

#include "jex/portal/jexportalservice.h"

TEST(PortalServiceHeader, TableHasItsSlots) {
  EXPECT_EQ(sizeof(JexPortalServiceTable), 34 * sizeof(void*));
}
