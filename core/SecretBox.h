// Sealing of the settings file's secrets ("password", "turnCredential") with the user's key.
// A sealed value is "enc:v1:" + base64(nonce | secretbox ciphertext); any other text is a
// clear value written by an older version and is read as it is.
#pragma once

#include <string>

// true when `stored` carries the sealed prefix.
bool isSealedSecret(const std::string& stored);

// The sealed text of `clear` (empty stays empty). false when no key is available.
bool sealSecret(const std::string& clear, std::string& sealed);

// As sealSecret, but keeps `stored` when it is a sealed value of the same clear text, so that
// saving an unchanged secret again writes the same bytes. A clear stored value is never kept.
bool resealSecret(const std::string& clear, const std::string& stored, std::string& sealed);

// The clear text of a stored value. A sealed value that cannot be opened (another user's file,
// a lost key) gives the empty text and false.
bool openSecret(const std::string& stored, std::string& clear);
