#pragma once
// PeakMemory: growth of the process's peak resident memory in KiB between Start() and GrowthKb().
// Linux only. The peak is reset through /proc/self/clear_refs where that can be written; elsewhere
// the growth is read from getrusage's lifetime peak, which only shows growth past the old peak.

#include <malloc.h>
#include <sys/resource.h>

#include <fstream>
#include <string>
#include <string_view>

namespace test_support {

class PeakMemory {
 public:
    // True when the peak could be reset, so the growth measures this interval alone.
    bool Start() {
        // Freed memory that malloc still holds would be reused without raising the peak.
        malloc_trim(0);
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        resettable_ = clear.good() && StatusKb("VmHWM:") >= 0;
        before_ = resettable_ ? StatusKb("VmRSS:") : LifetimePeakKb();
        return resettable_;
    }

    long GrowthKb() const { return (resettable_ ? StatusKb("VmHWM:") : LifetimePeakKb()) - before_; }

    bool resettable() const { return resettable_; }

 private:
    static long StatusKb(std::string_view field) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with(field)) {
                return std::stol(line.substr(field.size()));
            }
        }
        return -1;
    }

    static long LifetimePeakKb() {
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        return ru.ru_maxrss;
    }

    bool resettable_ = false;
    long before_ = 0;
};

}  // namespace test_support
