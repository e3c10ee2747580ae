#include "SecretKey.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "SecretStore.h"
#include "SettingsFile.h"

namespace {

std::mutex cacheMutex;
std::map<std::string, std::vector<SecretKeyBytes>> cache;  // by key-file path

std::string homeDir() {
    const char* home = std::getenv("HOME");
    if (home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_dir ? pw->pw_dir : "";
    return {};
}

std::string configDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask, and the home
    // directory's .config is used.
    if (xdg && xdg[0] == '/') return xdg;
    const std::string home = homeDir();
    return home.empty() ? std::string() : home + "/.config";
}

bool makeDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
    return false;
}

bool readAll(int fd, unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads an existing key file; tightens a file that others could read.
bool readKeyFile(const std::string& path, SecretKeyBytes& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    // The checks use the open descriptor, so they concern the very file that is read next. The
    // size must be exactly 32 bytes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
              st.st_size == static_cast<off_t>(key.size());
    if (ok && (st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    ok = ok && readAll(fd, key.data(), key.size());
    ::close(fd);
    return ok;
}

// Writes a new key file with mode 0600 from the first byte on; when another process made one
// meanwhile, that one wins and is read instead.
bool createKeyFile(const std::string& path, SecretKeyBytes& key) {
    // The key is written under a temporary name and then linked to its final path, so no reader
    // meets a half-written key there. Unlike rename, link fails when the path exists and so cannot
    // replace a key already in use.
    const std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 &&
              ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
              ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::link(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        // On success key now holds the other process's bytes instead of the ones passed in.
        if (errno == EEXIST) ok = readKeyFile(path, key);
    }
    ::unlink(tmp.c_str());
    return ok;
}

}  // namespace

std::string secretKeyFilePath() {
    const std::string dir = configDir();
    return dir.empty() ? std::string() : dir + "/vorlane/secret.key";
}

namespace {

// The keys there are for a key-file path, the credential store's first, then the key file's
// when it differs (it was made while the store did not answer). Caller holds cacheMutex.
std::vector<SecretKeyBytes> knownKeys(const std::string& path) {
    const auto cached = cache.find(path);
    if (cached != cache.end()) return cached->second;
    std::vector<SecretKeyBytes> keys;
    SecretKeyBytes key;
    if (secretStoreLookup(key)) keys.push_back(key);
    if (!path.empty() && readKeyFile(path, key) && (keys.empty() || keys.front() != key))
        keys.push_back(key);
    sodium_memzero(key.data(), key.size());
    if (!keys.empty()) cache[path] = keys;
    return keys;
}

}  // namespace

bool findSecretKeys(std::vector<SecretKeyBytes>& keys) {
    keys.clear();
    if (sodium_init() < 0) return false;
    std::lock_guard<std::mutex> lock(cacheMutex);
    keys = knownKeys(secretKeyFilePath());
    return !keys.empty();
}

bool loadSecretKey(SecretKeyBytes& key) {
    if (sodium_init() < 0) return false;
    const std::string path = secretKeyFilePath();

    std::lock_guard<std::mutex> lock(cacheMutex);
    const std::vector<SecretKeyBytes> keys = knownKeys(path);
    if (!keys.empty()) {
        key = keys.front();
        return true;
    }
    // No key anywhere: make one. A store that does not answer leaves it in the key file.
    randombytes_buf(key.data(), key.size());
    bool found = secretStoreSave(key);
    if (!found && !path.empty()) {
        const std::string dir = path.substr(0, path.rfind('/'));
        found = makeDir(dir.substr(0, dir.rfind('/'))) && makeDir(dir) && createKeyFile(path, key);
    }
    if (!found) {
        settingsLog(1, "no key for the account secrets could be stored");
        return false;
    }
    cache[path] = {key};
    return true;
}
