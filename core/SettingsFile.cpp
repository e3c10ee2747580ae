#include "SettingsFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <vector>

#include <pj/log.h>

#include "JsonNesting.h"

namespace {

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Whether a file exists at path (any type).
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Temporary files that a writer killed mid-save left behind; any older than a minute is stale.
void removeStaleTemporaries(const std::string& path) {
    const std::string dir = directoryOf(path);
    const auto slash = path.rfind('/');
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".tmp-";
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const time_t now = ::time(nullptr);
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string full = dir + "/" + name;
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && now - st.st_mtime > 60)
            ::unlink(full.c_str());
    }
    ::closedir(d);
}

// "<path>.bad-<YYYYMMDD-HHMMSS>[-N]", a name that no file has yet.
std::string unusedBadName(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = path + ".bad-" + stamp;
    for (int n = 2; exists(name) && n < 1000; ++n) name = path + ".bad-" + stamp + "-" + std::to_string(n);
    return name;
}

}  // namespace

std::string readFileToString(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    if (st.st_size > kMaxSettingsFileSize) {
        // Not read at all: no settings file grows this large. It goes aside whole, so that no
        // writer replaces it and nothing of it is lost.
        ::close(fd);
        const std::string aside = unusedBadName(path);
        if (exists(aside) || ::rename(path.c_str(), aside.c_str()) != 0) {
            const int error = errno;
            settingsLog(1, "settings file " + path + " is larger than " + std::to_string(kMaxSettingsFileSize) +
                               " bytes and could not be moved aside (" + systemErrorText() +
                               "); it is left unchanged and not read");
            errno = error;
            throw std::runtime_error("settings file too large");
        }
        settingsLog(2, "settings file " + path + " is larger than " + std::to_string(kMaxSettingsFileSize) +
                           " bytes; it is not read and is kept as " + aside);
        return {};
    }
    std::string text;
    text.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    for (;;) {
        if (got == text.size()) text.resize(got + 4096);  // the file may have grown meanwhile
        const ssize_t n = ::read(fd, &text[got], text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got > static_cast<size_t>(kMaxSettingsFileSize)) break;
    }
    ::close(fd);
    text.resize(got);
    return text;
}

bool writeStringToFile(const std::string& requested, const std::string& text) {
    // A symbolic link stays a link: the file it points to is the one replaced.
    std::string path = requested;
    struct stat link {};
    if (::lstat(requested.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* real = ::realpath(requested.c_str(), nullptr);
        if (!real) return false;
        path = real;
        std::free(real);
    }
    // A file this user may not write stays as it is, as a rewrite in place would leave it: the
    // rename would otherwise replace it, and with it whatever the writer could not read.
    if (exists(path) && ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
    removeStaleTemporaries(path);
    // The same bytes as the file holds: nothing to write (and no fsync to wait for).
    struct stat held {};
    if (::stat(path.c_str(), &held) == 0 && S_ISREG(held.st_mode) &&
        static_cast<size_t>(held.st_size) == text.size() && readFileToString(path) == text)
        return true;
    errno = 0;
    std::string tmpl = path + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());  // mode 0600
    if (fd < 0) return false;
    const std::string tmp(name.data());

    // A file that exists keeps its permissions; a new one stays readable by the user only,
    // since it carries the protected secrets.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);

    bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = error;  // the reason, for the caller's message
        return false;
    }
    // Make the rename itself durable.
    const int dfd = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string serializeSettings(const nlohmann::json& document) {
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
}

bool keepUnreadableCopy(const std::string& path, const std::string& text) {
    const std::string copy = unusedBadName(path);
    const bool ok = !exists(copy) && writeStringToFile(copy, text);
    const int error = errno;
    if (ok)
        settingsLog(2, "settings file " + path + " could not be read; its content is kept in " + copy);
    else
        settingsLog(1, "settings file " + path + " could not be read and no copy could be kept (" +
                           systemErrorText() + "); it is left unchanged");
    errno = error;
    return ok;
}

nlohmann::json parseSettings(const std::string& text) {
    if (!jsonNestingWithin(text.data(), text.size()))
        throw nlohmann::json::parse_error::create(
            101, 0, "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels", nullptr);
    return nlohmann::json::parse(text, nullptr, true, false);
}

std::string systemErrorText() {
    return errno != 0 ? std::string(std::strerror(errno)) : std::string("reason unknown");
}

void settingsLog(int level, const std::string& text) {
    pj_log_write(level, "[ConfigManager]", "%s", text.c_str());
}
