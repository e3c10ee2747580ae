// A fixed bound on the nesting of every JSON document the program reads. The readers and
// writers of the JSON libraries recurse once per level, so a hostile file nested deep enough
// would overflow the stack; such a file is treated as unreadable instead.
#pragma once

#include <cstddef>

constexpr int kMaxJsonNesting = 128;

// Whether no array or object in the text is nested deeper than maxDepth levels. Brackets inside
// strings do not count; the text need not be valid JSON (the parser judges that).
bool jsonNestingWithin(const char* text, std::size_t size, int maxDepth = kMaxJsonNesting);
