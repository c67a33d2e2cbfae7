// The libraries' precompiled header in the trees that build them for their
// checks (cmake/JexModule.cmake): the standard headers that most library
// sources reach through the core's own headers. Sources still include what
// they use, as if it were not there.
#ifndef JEX_OS_JEXLIBRARYPCH_H
#define JEX_OS_JEXLIBRARYPCH_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#endif
