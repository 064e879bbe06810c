#pragma once
// The start-up banner: a box-drawn frame on standard output, coloured only for a terminal that
// wants colours (not TERM=dumb, not NO_COLOR=1, standard output a terminal).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web {

struct BannerInfo {
    std::string host;  // the bound host, "0.0.0.0"
    std::uint16_t port = 0;
    std::size_t handlers = 0;
    int pid = 0;
};

// The banner's lines, the first one empty.
std::vector<std::string> BannerLines(const BannerInfo& info, bool colour);

// Whether the process's standard output should get colour codes.
bool WantsColour();

// Writes the banner line by line to standard output.
void WriteBanner(const BannerInfo& info);

}  // namespace web
