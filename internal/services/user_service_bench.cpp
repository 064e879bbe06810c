#include <benchmark/benchmark.h>

#include "internal/services/bcrypt.hpp"
#include "internal/services/user_service.hpp"

namespace {

// One login's password check at the cost new hashes get (10): the dominant CPU cost of a login.
void BM_ComparePasswordCost10(benchmark::State& state) {
    auto service = services::NewUserService(nullptr);  // ComparePassword needs no repository
    const std::string hash = services::HashPassword("correct horse battery staple").value();
    for (auto _ : state) {
        benchmark::DoNotOptimize(service->ComparePassword(hash, "correct horse battery staple"));
    }
}
BENCHMARK(BM_ComparePasswordCost10)->Unit(benchmark::kMillisecond);

// A refused hash text must be turned away without running bcrypt.
void BM_ComparePasswordUnreadableHash(benchmark::State& state) {
    auto service = services::NewUserService(nullptr);
    const std::string hash(60, 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(service->ComparePassword(hash, "pw"));
    }
}
BENCHMARK(BM_ComparePasswordUnreadableHash);

}  // namespace
