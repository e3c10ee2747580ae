// The event loop's descriptor table: sized to the process's descriptor limit.
#pragma once

namespace sipstack {

// Raises the soft descriptor limit to the hard one (at most kMaxDescriptorTable) and sizes
// libre's poll table to it. Call after libre_init and before the loop or any socket starts.
// Returns the table size.
int sizeDescriptorTable();
// The size set last (1024 before the first call).
int descriptorTableSize();

constexpr int kMaxDescriptorTable = 65536;

}  // namespace sipstack
