/*
 * Builds the start-up banner as a list of lines and writes it line by line to standard output. The
 * banner is a box frame holding a title, a loopback URL, the bound address and two rows of dotted
 * counters. Widths are always measured on the plain text, while the printed text may carry ANSI
 * colour codes, so colouring never moves the right-hand bar. WantsColour decides colouring once
 * from the environment, and WriteBanner passes that choice to BannerLines.
 */
#include "pkg/web/banner.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "pkg/logging/logging.hpp"

namespace web {
namespace {

constexpr std::string_view kTitle = "Shop Accounts v1.0.0";
constexpr std::size_t kHalf = 24;              // each of the two columns of the counters
// Matches the row format " │ {}  {} │": one space, a 24-column half, two spaces, another half and
// one space, so 24 + 24 + 4 = 52.
constexpr std::size_t kInner = 2 * kHalf + 4;  // columns between the side bars

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kCyan = "\x1b[1;36m";
constexpr std::string_view kBold = "\x1b[1m";

struct Painter {
    bool colour;
    std::string operator()(std::string_view text, std::string_view code) const {
        return colour ? fmt::format("{}{}{}", code, text, kReset) : std::string(text);
    }
};

std::string Repeat(std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.append(s);
    }
    return out;
}

// `plain` sets the width; `painted` is what is printed.
std::string Centered(std::string_view plain, const std::string& painted) {
    // plain.size() counts bytes, so centring is exact only for ASCII text. An odd remainder goes
    // to the right: 21 columns of text leave 15 spaces on the left and 16 on the right.
    const std::size_t left = (kInner - plain.size()) / 2;
    const std::size_t right = kInner - plain.size() - left;
    return fmt::format(" │{}{}{}│", std::string(left, ' '), painted, std::string(right, ' '));
}

// "Handlers ............. 6": a label, dots and a value filling `width` columns.
std::string Dotted(std::string_view label, std::string_view value, std::size_t width, const Painter& paint) {
    // The 2 accounts for the two separating spaces. "Handlers" (8) with "6" (1) in 24 columns
    // gives 13 dots. The colour codes of the painted value are left out of the count.
    const std::size_t dots = width - label.size() - value.size() - 2;
    return fmt::format("{} {} {}", label, std::string(dots, '.'), paint(value, kCyan));
}

}  // namespace

std::vector<std::string> BannerLines(const BannerInfo& info, bool colour) {
    const Painter paint{colour};
    // The URL always names the loopback address with the port, whatever host is bound; the real
    // host appears on the next line.
    const std::string url = fmt::format("http://127.0.0.1:{}", info.port);
    const std::string bound = fmt::format("(bound on host {} and port {})", info.host, info.port);
    const std::string handlers = std::to_string(info.handlers);
    const std::string pid = std::to_string(info.pid);

    std::vector<std::string> lines;
    // An empty first line separates the banner from earlier output.
    lines.emplace_back();
    lines.push_back(" ┌" + Repeat("─", kInner) + "┐");
    lines.push_back(Centered(kTitle, paint(kTitle, kBold)));
    lines.push_back(Centered(url, paint(url, kCyan)));
    lines.push_back(Centered(bound, bound));
    lines.push_back(" │" + std::string(kInner, ' ') + "│");
    lines.push_back(fmt::format(" │ {}  {} │", Dotted("Handlers", handlers, kHalf, paint),
                                Dotted("Processes", "1", kHalf, paint)));
    lines.push_back(fmt::format(" │ {}  {} │", Dotted("Prefork", "Disabled", kHalf, paint),
                                Dotted("PID", pid, kHalf, paint)));
    lines.push_back(" └" + Repeat("─", kInner) + "┘");
    return lines;
}

bool WantsColour() {
    const char* term = std::getenv("TERM");
    const char* noColour = std::getenv("NO_COLOR");
    if (term != nullptr && std::string_view(term) == "dumb") {
        return false;
    }
    // Only the exact value "1" turns colour off; any other NO_COLOR value falls through to the
    // terminal check.
    if (noColour != nullptr && std::string_view(noColour) == "1") {
        return false;
    }
    return ::isatty(STDOUT_FILENO) == 1;
}

void WriteBanner(const BannerInfo& info) {
    for (const std::string& line : BannerLines(info, WantsColour())) {
        logging::Out(line);
    }
}

}  // namespace web
