/*
 * Turns secrets into printable text for storage and back. The stored form is the prefix followed
 * by base64 of nonce, authentication tag and ciphertext. Sealing uses one key, while opening tries
 * every key found. Text without the prefix counts as clear and is returned as it is.
 */
#include "SecretBox.h"

#include <sodium.h>

#include <vector>

#include "SecretKey.h"

namespace {
const std::string kPrefix = "enc:v1:";
}

bool isSealedSecret(const std::string& stored) {
    return stored.compare(0, kPrefix.size(), kPrefix) == 0;
}

bool sealSecret(const std::string& clear, std::string& sealed) {
    // Emptied before clear is read, so the two arguments must be different strings. An empty
    // secret is stored as empty text and needs no key.
    sealed.clear();
    if (clear.empty()) return true;
    SecretKeyBytes key;
    if (!loadSecretKey(key)) return false;

    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = box.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                          key.data());
    sodium_memzero(key.data(), key.size());

    // The length includes a NUL: a 10-byte secret gives a box of 24 + 16 + 10 = 50 bytes, 68
    // characters and a buffer of 69.
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    sealed = kPrefix + text;
    return true;
}

bool resealSecret(const std::string& clear, const std::string& stored, std::string& sealed) {
    std::string opened;
    // Sealing draws a new nonce and so gives different text each time; reusing the stored text
    // keeps an unchanged secret unchanged in the file.
    if (!clear.empty() && isSealedSecret(stored) && openSecret(stored, opened) && opened == clear) {
        sodium_memzero(opened.data(), opened.size());
        sealed = stored;
        return true;
    }
    if (!opened.empty()) sodium_memzero(opened.data(), opened.size());
    return sealSecret(clear, sealed);
}

bool openSecret(const std::string& stored, std::string& clear) {
    clear.clear();
    if (!isSealedSecret(stored)) {
        clear = stored;
        return true;
    }
    const std::string text = stored.substr(kPrefix.size());
    if (text.empty()) return false;
    std::vector<unsigned char> box(text.size());
    size_t len = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return false;
    // Opening never makes a key: a value sealed with a key that is gone stays unopenable.
    std::vector<SecretKeyBytes> keys;
    if (!findSecretKeys(keys)) return false;
    // The length check above keeps this subtraction from wrapping around.
    std::string out(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    bool opened = false;
    for (const SecretKeyBytes& key : keys) {
        // The tag does not match under a wrong key, so a failure just moves on to the next one.
        opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                            box.data() + crypto_secretbox_NONCEBYTES,
                                            len - crypto_secretbox_NONCEBYTES, box.data(),
                                            key.data()) == 0;
        if (opened) break;
    }
    for (SecretKeyBytes& key : keys) sodium_memzero(key.data(), key.size());
    if (!opened) return false;
    clear = std::move(out);
    return true;
}
