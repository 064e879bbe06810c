#include "pkg/logging/logging.hpp"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace logging {
namespace {

// Standard error, local date and time ahead of each line, flushed line by line so that nothing
// is lost when the process ends right after.
spdlog::logger& Logger() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto l = std::make_shared<spdlog::logger>("server", std::move(sink));
        l->set_pattern("%Y/%m/%d %H:%M:%S %v", spdlog::pattern_time_type::local);
        l->set_level(spdlog::level::trace);
        l->flush_on(spdlog::level::trace);
        return l;
    }();
    return *logger;
}

std::mutex& StdoutMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void Println(std::string_view line) { Logger().info("{}", line); }

void FatalLine(std::string_view line) {
    Println(line);
    std::fflush(stdout);
    std::_Exit(1);
}

void Out(std::string_view line) {
    std::lock_guard lock(StdoutMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace logging
