// Internal log helpers over pj_log_write, and the routing of libre's own debug lines.
#pragma once

#include "pj/log.h"

namespace sipstack {

// Sends libre's debug output to the pj log (errors at level 2, warnings 3, the rest 5), under
// the drop log's rate; off, libre writes to stderr itself.
void routeLibreDebug(bool on);

}  // namespace sipstack

#define SLOG(level, sender, ...)                                              \
    do {                                                                      \
        if ((level) <= pj_log_get_level()) pj_log_write((level), (sender), __VA_ARGS__); \
    } while (0)
