// libre's headers for the stack's sources, in the order they need each other.
#pragma once

#include <cstring>

extern "C" {
#include <re.h>
#include <re_dbg.h>
}
