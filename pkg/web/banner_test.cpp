// The start-up banner's frame and content.

#include "pkg/web/banner.hpp"

#include <gtest/gtest.h>

#include <string>

namespace web {
namespace {

// Columns on screen: colour codes take none, every UTF-8 sequence takes one.
std::size_t Columns(const std::string& line) {
    // Counts screen columns rather than bytes. "─" is three bytes but one column.
    std::size_t columns = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            // Skips an escape sequence up to its final 'm'; the loop's ++i then steps past the
            // 'm'.
            i = line.find('m', i);
            continue;
        }
        // UTF-8 continuation bytes (10xxxxxx) are not counted, so each character counts once.
        columns += (static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return columns;
}

// "Label ....... value " somewhere in `text`.
bool HasDotted(const std::string& text, const std::string& label, const std::string& value) {
    const std::size_t at = text.find(label + " .");
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t afterDots = text.find_first_not_of('.', at + label.size() + 1);
    // afterDots is the space before the value. The value must be followed by a space, which the "
    // │" or the two-space gap always supplies.
    return text.compare(afterDots, value.size() + 2, " " + value + " ") == 0;
}

// Fault: a painted value counted with its colour codes would push the right-hand bar out.
TEST(BannerTest, FrameIsAlignedWithAndWithoutColour) {
    const BannerInfo info{"0.0.0.0", 3000, 6, 4242};
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "colour" : "plain");
        const auto lines = BannerLines(info, colour);
        // The blank line, the two borders, three centred lines, a blank row and two counter rows
        // make nine.
        ASSERT_GE(lines.size(), 9U);
        EXPECT_EQ(lines[0], "");
        // The top border sets the width that every framed line must match.
        const std::size_t width = Columns(lines[1]);
        for (std::size_t i = 1; i < lines.size(); ++i) {
            EXPECT_EQ(Columns(lines[i]), width) << lines[i];
        }
        bool anyColour = false;
        for (const auto& line : lines) {
            anyColour = anyColour || line.find("\x1b[") != std::string::npos;
        }
        EXPECT_EQ(anyColour, colour);
    }
}

TEST(BannerTest, ShowsAddressCountsAndPid) {
    std::string text;
    for (const auto& line : BannerLines({"0.0.0.0", 3000, 6, 4242}, false)) {
        text += line + "\n";
    }
    // The trailing space shows nothing follows the port directly, so a port of 30000 would not
    // pass.
    EXPECT_NE(text.find("http://127.0.0.1:3000 "), std::string::npos);
    EXPECT_NE(text.find("(bound on host 0.0.0.0 and port 3000)"), std::string::npos);
    EXPECT_TRUE(HasDotted(text, "Handlers", "6"));
    EXPECT_TRUE(HasDotted(text, "Processes", "1"));
    EXPECT_TRUE(HasDotted(text, "Prefork", "Disabled"));
    EXPECT_TRUE(HasDotted(text, "PID", "4242"));
}

}  // namespace
}  // namespace web
