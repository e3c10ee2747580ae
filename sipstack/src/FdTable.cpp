/*
 * Raises the soft descriptor limit as far as the hard limit and a fixed bound allow, sizes libre's
 * poll table to match, and keeps that size for readers such as the connection guard's derived
 * total.
 */
#include "FdTable.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Log.h"
#include "Re.h"

namespace sipstack {
namespace {

// The size reported until a sizing succeeds; atomic, so reading it needs no lock.
std::atomic<int> tableSize{1024};

}  // namespace

int sizeDescriptorTable() {
    struct rlimit rl {};
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
        SLOG(2, "stack", "descriptor limit unknown (%s); poll table stays at %d", strerror(errno),
             tableSize.load());
        return tableSize.load();
    }
    // the table costs a few dozen bytes per entry: bounded, so that an unlimited hard limit
    // does not cost megabytes
    const rlim_t bound = static_cast<rlim_t>(kMaxDescriptorTable);
    rlim_t want = rl.rlim_max == RLIM_INFINITY ? bound : std::min(rl.rlim_max, bound);
    if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur < want) {
        struct rlimit raised = rl;
        raised.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            rl.rlim_cur = want;
        else
            SLOG(3, "stack", "descriptor limit not raised to %lu: %s", static_cast<unsigned long>(want),
                 strerror(errno));
    }
    // rl holds the raised limit only if setrlimit succeeded, so after a refusal the table follows
    // the old limit, again capped at the bound.
    int size = static_cast<int>(rl.rlim_cur == RLIM_INFINITY ? bound : std::min(rl.rlim_cur, bound));
    int err = fd_setsize(size);
    if (err) {
        SLOG(2, "stack", "poll table not sized to %d: %s", size, strerror(err));
        return tableSize.load();
    }
    tableSize.store(size);
    SLOG(5, "stack", "poll table for %d descriptors", size);
    return size;
}

int descriptorTableSize() { return tableSize.load(); }

}  // namespace sipstack
