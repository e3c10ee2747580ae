#include "FillDisk.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace vorlane::test {

bool fillFileSystem(const std::string& dir)
{
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'x');
    bool full = false;
    for (int i = 0; i < 100000 && !full; ++i)
        full = ::write(fd, block.data(), block.size()) < 0 && errno == ENOSPC;
    // Small writes use up what is left of the last page.
    for (int i = 0; i < 4096 && full; ++i)
        if (::write(fd, "x", 1) < 0)
            break;
    ::close(fd);
    return full;
}

} // namespace vorlane::test
