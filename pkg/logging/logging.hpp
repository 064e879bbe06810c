#pragma once
// The process's one line logger and its progress output.
//  - Printf/Println: a log line on standard error, prefixed "YYYY/MM/DD HH:MM:SS ".
//  - Fatal: the same line, then the process ends at once with exit status 1 (no clean-up runs).
//  - Out: a progress line on standard output, no prefix, flushed at once.

#include <fmt/format.h>

#include <string_view>

namespace logging {

// Writes one log line to standard error. Safe to call from any thread.
void Println(std::string_view line);

// Writes the line, flushes both streams and ends the process with exit status 1.
[[noreturn]] void FatalLine(std::string_view line);

// Writes one line to standard output and flushes it.
void Out(std::string_view line);

template <class... Args>
void Printf(fmt::format_string<Args...> format, Args&&... args) {
    Println(fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, Args&&... args) {
    FatalLine(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace logging
