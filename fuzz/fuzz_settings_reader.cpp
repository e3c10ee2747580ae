// Feeds arbitrary bytes to the settings-file reader as the file's content: the accounts store's
// load (which may rewrite the older layout) and the audio section's load; then a save of what
// was loaded, which must load again as the same number of accounts (records that cannot be
// read stay as they are, and nothing that could be read is lost).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AudioDeviceHelper.h"
#include "ConfigManager.h"
#include "pj/log.h"

// The audio pair uses no member of the helper and no part of the SIP stack; these stand in for
// the helper's device-side constructor and destructor.
AudioDeviceHelper::AudioDeviceHelper() {}
AudioDeviceHelper::~AudioDeviceHelper() {}

// The settings store writes its lines to the stack's log; without the stack they are dropped.
extern "C" void pj_log_write(int, const char*, const char*, ...) {}

namespace {

std::string workDir;

void emptyDir(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") ::unlink((dir + "/" + n).c_str());
        }
        ::closedir(d);
    }
}

void removeWorkDirs() {
    emptyDir(workDir);
    ::rmdir(workDir.c_str());
    const std::string config = workDir + "-config";
    emptyDir(config + "/vorlane");
    ::rmdir((config + "/vorlane").c_str());
    ::rmdir(config.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/vorlane-fuzz-settings-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    workDir = tmpl;
    const std::string config = workDir + "-config";
    ::mkdir(config.c_str(), 0700);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    std::atexit(removeWorkDirs);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emptyDir(workDir);
    const std::string path = workDir + "/vorlane_accounts.json";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::unique_ptr<ConfigManager> store(createConfigManager(path));
    std::vector<SipAccountConfig> accounts;
    std::string defaultId;
    const bool loaded = store->loadAccounts(accounts, defaultId);

    AudioDeviceHelper helper;
    helper.loadAudioConfig(path);

    if (loaded && store->saveAccounts(accounts, defaultId)) {
        std::vector<SipAccountConfig> again;
        std::string againDefault;
        if (!store->loadAccounts(again, againDefault) || again.size() != accounts.size()) std::abort();
    }
    return 0;
}
