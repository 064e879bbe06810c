/*
 * Measures json::AppendString on plain ASCII, multi-byte UTF-8 and escape-heavy text, and
 * json::Writer on a small four-member response envelope built afresh in every iteration.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "pkg/json/writer.hpp"

namespace {

void RunAppendString(benchmark::State& state, const std::string& text) {
    std::string out;
    out.reserve(text.size() * 6 + 2);
    for (auto _ : state) {
        out.clear();
        json::AppendString(out, text);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is counted in input bytes, not output bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_AppendStringAscii(benchmark::State& state) {
    RunAppendString(state, std::string("Nguyen Van A, 12 Ly Thuong Kiet Street, Hoan Kiem, Ha Noi 100000"));
}
BENCHMARK(BM_AppendStringAscii);

void BM_AppendStringUtf8(benchmark::State& state) {
    RunAppendString(state, std::string("Nguy\u1ec5n V\u0103n A, 12 L\u00fd Th\u01b0\u1eddng Ki\u1ec7t, "
                                       "Ho\u00e0n Ki\u1ebfm, H\u00e0 N\u1ed9i"));
}
BENCHMARK(BM_AppendStringUtf8);

void BM_AppendStringEscapes(benchmark::State& state) {
    RunAppendString(state, std::string("<script>alert(\"x\")</script>&\n\t\x01\xFF\u2028"));
}
BENCHMARK(BM_AppendStringEscapes);

// A small envelope of the kind every response carries.
void BM_WriterEnvelope(benchmark::State& state) {
    for (auto _ : state) {
        // A new writer each iteration, with 128 bytes reserved, so the measure includes
        // constructing and sizing it as a real response would.
        json::Writer w(128);
        w.BeginObject();
        w.Key("status");
        w.Int(200);
        w.Key("message");
        w.String("User updated successfully");
        w.Key("data");
        w.Raw("{}");
        w.EndObject();
        std::string out = w.Take();
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_WriterEnvelope);

}  // namespace
