/*
 * Keeps the settings key as a base64 password item in the Secret Service through libsecret's
 * blocking calls. Lookup and save both skip the service when no session bus is found, and both run
 * under a Deadline whose thread cancels the call after 1.5 seconds. An error in either one sets
 * storeGone, after which both return false at once and the caller has to use its key file.
 */
#include "SecretStore.h"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr auto kTimeout = std::chrono::milliseconds(1500);

const SecretSchema* schema() {
    // Static, so the returned pointer stays valid. Lookup and save share this schema and the pair
    // purpose=settings, which is how one finds the item of the other.
    static const SecretSchema s = {
        "org.vorlane.SettingsKey",
        SECRET_SCHEMA_NONE,
        {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Only a session bus that is already there is asked; no bus is ever launched for this.
bool sessionBusPresent() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && *addr) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    // Without an address variable the usual socket is tried, for example /run/user/1000/bus.
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Once the store failed or timed out, it is not asked again in this process.
std::atomic<bool> storeGone{false};

// Cancels `cancellable` unless done() is called within the timeout.
class Deadline {
public:
    explicit Deadline(GCancellable* c) : cancellable(c), thread([this] { run(); }) {}
    ~Deadline() {
        {
            // Setting the flag under the mutex ensures that run() sees it even if it has not begun
            // to wait; the join then ensures that the thread no longer uses the cancellable.
            std::lock_guard<std::mutex> l(m);
            finished = true;
        }
        cv.notify_all();
        thread.join();
    }
    bool expired() const { return fired; }

private:
    void run() {
        std::unique_lock<std::mutex> l(m);
        if (!cv.wait_for(l, kTimeout, [this] { return finished; })) {
            fired = true;
            g_cancellable_cancel(cancellable);
        }
    }
    GCancellable* cancellable;
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::atomic<bool> fired{false};
    // Declared last because members are initialised in this order: run() uses the mutex, the
    // condition variable and both flags as soon as the thread starts.
    std::thread thread;
};

}  // namespace

bool secretStoreLookup(SecretKeyBytes& key) {
    if (storeGone || !sessionBusPresent()) return false;
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    gchar* text = nullptr;
    {
        // The inner scope ends the deadline thread before the cancellable is released.
        Deadline deadline(cancellable);
        text = secret_password_lookup_sync(schema(), cancellable, &error, "purpose", "settings", nullptr);
    }
    g_object_unref(cancellable);
    if (error) {
        storeGone = true;
        g_error_free(error);
    }
    // No text without an error means that no item is stored; storeGone stays false, so a save can
    // still follow.
    if (!text) return false;
    size_t len = 0;
    // A longer value fails to decode, and the length check refuses a shorter one.
    const bool ok = sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &len,
                                      nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                    len == key.size();
    secret_password_free(text);
    return ok;
}

bool secretStoreSave(const SecretKeyBytes& key) {
    if (storeGone || !sessionBusPresent()) return false;
    // 32 bytes give 44 base64 characters, plus the terminating null: 45 bytes.
    char text[sodium_base64_ENCODED_LEN(32, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    GCancellable* cancellable = g_cancellable_new();
    GError* error = nullptr;
    gboolean ok = FALSE;
    {
        Deadline deadline(cancellable);
        ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Vorlane settings key",
                                        text, cancellable, &error, "purpose", "settings", nullptr);
    }
    sodium_memzero(text, sizeof text);
    g_object_unref(cancellable);
    if (error) {
        storeGone = true;
        g_error_free(error);
    }
    return ok == TRUE;
}
