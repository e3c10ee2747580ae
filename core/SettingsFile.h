// File primitives shared by the two writers of the settings file.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The largest settings file that is read: far beyond any real one (a few kilobytes an account),
// small enough that reading and parsing it stays quick.
constexpr long long kMaxSettingsFileSize = 16 * 1024 * 1024;

// The whole file; empty when it does not exist, cannot be opened or is no regular file. A file
// larger than kMaxSettingsFileSize is not read: it is renamed to "<path>.bad-<stamp>" (logged)
// and the text is empty; when it cannot be renamed, std::runtime_error is thrown (errno tells
// why), so that no writer replaces it.
std::string readFileToString(const std::string& path);

// Replaces the file atomically: the text goes to a temporary file in the same directory, is
// flushed to disk and renamed over the old file, so a crash or a full disk never leaves a
// truncated file. false when anything failed or the existing file may not be written by
// this user; the old file is then untouched, and errno tells why when the system said.
// A symbolic link is kept and its target replaced. When the file already holds exactly `text`,
// nothing is written and the result is true.
bool writeStringToFile(const std::string& path, const std::string& text);

// The file's serialised form: two-space indentation, keys sorted, UTF-8 as is, final "\n".
// Throws nlohmann::json::type_error for text that is not valid UTF-8.
std::string serializeSettings(const nlohmann::json& document);

// Keeps a copy of file content that a writer is about to drop as
// "<path>.bad-<YYYYMMDD-HHMMSS>[-N]" and logs a line naming it. Returns false when the copy
// could not be written (errno then tells why).
bool keepUnreadableCopy(const std::string& path, const std::string& text);

// Parses the file's text (exactly one JSON value, no comments). Throws
// nlohmann::json::parse_error also for a document nested deeper than kMaxJsonNesting levels,
// which the library's recursive writer and copies could not handle.
nlohmann::json parseSettings(const std::string& text);

// One line of the settings store to the stack's log (the program's log file once the core has
// installed its writer; the standard error stream before): level 1 error, 2 warning. Never
// give it a secret or file content.
void settingsLog(int level, const std::string& text);

// The text of errno for a message, "reason unknown" when it is 0.
std::string systemErrorText();
