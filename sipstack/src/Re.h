// libre's headers for the stack's sources, in the order they need each other.
#pragma once

#include <cstring>

// re_dbg.h wants a module name and a level for its own DEBUG_* macros (unused here).
#ifndef DEBUG_MODULE
#define DEBUG_MODULE "sipstack"
#endif
#ifndef DEBUG_LEVEL
#define DEBUG_LEVEL 0
#endif

extern "C" {
#include <re.h>
#include <re_dbg.h>
}
