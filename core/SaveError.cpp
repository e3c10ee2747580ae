/*
 * Sorts a failed write into a SaveError kind. A read-only file system or a non-file at the path
 * outranks the error number; free space and directory access are checked only when that number
 * settles nothing.
 */
#include "SaveError.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

SaveError saveErrorFor(const std::string& path, int systemError) {
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statvfs fs {};
    const bool haveFs = ::statvfs(dir.c_str(), &fs) == 0;
    if (haveFs && (fs.f_flag & ST_RDONLY)) return SaveError::ReadOnly;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return SaveError::NotAFile;
    switch (systemError) {
    case ENOSPC:
    case EDQUOT: return SaveError::DiskFull;
    case EROFS: return SaveError::ReadOnly;
    case EACCES:
    case EPERM: return SaveError::Denied;
    case EISDIR: return SaveError::NotAFile;
    default: break;
    }
    // Root may also use the reserved blocks: with 100 free but 0 available, only other users get
    // DiskFull.
    if (haveFs && (::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0) return SaveError::DiskFull;
    if (::access(dir.c_str(), W_OK) != 0) return errno == EROFS ? SaveError::ReadOnly : SaveError::Denied;
    return SaveError::Other;
}
