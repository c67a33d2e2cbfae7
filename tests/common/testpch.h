// The test programs' precompiled header: GoogleTest, the standard headers
// most test files use and the common fixtures. It is built once per build
// tree and put in front of every test source (tests/CMakeLists.txt), so
// that each file parses only its own headers. Test files still include what
// they use, as if it were not there.
#ifndef TESTS_COMMON_TESTPCH_H
#define TESTS_COMMON_TESTPCH_H

#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/failingallocator.h"
#include "common/logcapture.h"
#include "common/tempfolder.h"
#include "jex/os/jexmemory.h"

#endif
