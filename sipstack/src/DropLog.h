// Traces of inbound messages and connections the stack refuses: one information line (level 4)
// each, at most kDropLinesPerSecond a second; the rest are counted and reported in one line
// "N more dropped". Only the first line of a message is shown (cut to 80 characters, control
// characters as '.'), never a header: header values may carry credentials. The libraries' own
// messages share that rate, since a flood of bad input makes them as many ("N more library
// messages"). Loop thread only.
#pragma once

#include <cstddef>
#include <string>

struct sa;

namespace sipstack {

constexpr int kDropLinesPerSecond = 10;
constexpr size_t kDropFirstLineMax = 80;

// "dropped UDP message from 127.0.0.1:5060: <reason>: "<first line>""; data may be null.
void logDrop(const char* transport, const struct sa* src, const char* reason, const char* data, size_t len);
// A library's own message (one line), at the given log level.
void logLibraryLine(int level, const char* sender, const std::string& text);
// The first line of a message as shown in the log.
std::string shownFirstLine(const char* data, size_t len);
// Forgets the counts and stops the summary timer (library shutdown).
void dropLogReset();

}  // namespace sipstack
