// Why a file of the data directory could not be written, in the few kinds the user is told.
#pragma once

#include <string>

enum class SaveError {
    None,
    DiskFull,   // no space (or quota) left
    ReadOnly,   // the file system is mounted read-only
    Denied,     // the user may not write there
    NotAFile,   // a directory (or other non-file) stands where the file belongs
    NoKey,      // no key to protect the stored secrets
    Other,
};

// The kind of a failed write of `path`, from the system's error number and what the file
// system says now.
SaveError saveErrorFor(const std::string& path, int systemError);
