// Fills a file system up, for tests of saves on a full disk.
#pragma once

#include <string>

namespace vorlane::test {

// Writes "<dir>/filler" until the file system refuses more (down to the last byte); true once
// it is full.
bool fillFileSystem(const std::string& dir);

} // namespace vorlane::test
