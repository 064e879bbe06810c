/*
 * Measures jwt::Sign and jwt::Verify on one fixed user and key. Verify runs sixty seconds after
 * issue, inside the token's lifetime.
 */
#include <benchmark/benchmark.h>

#include "pkg/jwt/jwt.hpp"

namespace {

constexpr std::int64_t kIssuedAt = 1'700'000'000;

// The username holds <, > and &, so signing also exercises the writer's escapes.
models::User SampleUser() {
    models::User u;
    u.ID = models::NewObjectID();
    u.Username = "Ann <admin> & co";
    u.Email = "ann@example.com";
    u.IsAdmin = true;
    return u;
}

void BM_Sign(benchmark::State& state) {
    const models::User user = SampleUser();
    for (auto _ : state) {
        benchmark::DoNotOptimize(jwt::Sign(user, "a-signing-key-of-moderate-length", kIssuedAt));
    }
}
BENCHMARK(BM_Sign);

// The work of every protected request: decode, parse, HMAC, time checks.
void BM_Verify(benchmark::State& state) {
    // The token is made once, outside the loop, so only verification is timed.
    const std::string token = jwt::Sign(SampleUser(), "a-signing-key-of-moderate-length", kIssuedAt);
    for (auto _ : state) {
        auto claims = jwt::Verify(token, "a-signing-key-of-moderate-length", kIssuedAt + 60);
        // A refused token would time only the failure path, so the run stops and reports it.
        if (!claims) {
            state.SkipWithError("token refused");
            break;
        }
        benchmark::DoNotOptimize(claims);
    }
}
BENCHMARK(BM_Verify);

}  // namespace
