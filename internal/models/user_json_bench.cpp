/*
 * Measures the user JSON code: turning a stored user into text, writing it inside a larger object
 * through one shared writer, and parsing it back. Global operator new and both forms of operator
 * delete are replaced so that every heap allocation in the process bumps a relaxed atomic counter.
 * Each benchmark builds its input first, then snapshots the counter, runs the timed loop, and
 * reports the difference as an average per iteration.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "internal/models/user_json.hpp"

// Counts heap allocations so the benchmarks can report allocations per operation. GCC cannot see
// that these replacements pair malloc with free, hence the pragma.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::int64_t> gAllocations{0};
}  // namespace

void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    // A zero-byte request is rounded up to one byte so that a non-null pointer is still returned.
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    // When malloc fails, the failure is reported the way operator new must report it, instead of
    // returning null.
    throw std::bad_alloc();
}
// Every block comes from malloc, so both delete forms free it, and the sized form ignores the
// size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace models {
namespace {

DeliveryAddress Address(std::string_view line, bool isDefault) {
    DeliveryAddress a;
    a.RecipientName = "Nguyen Van A";
    a.ContactNumber = "0901234567";
    a.AddressLine = std::string(line);
    a.Ward = "Phuong Trang Tien";
    a.District = "Quan Hoan Kiem";
    a.Province = "Ha Noi";
    a.Country = "Viet Nam";
    a.IsDefault = isDefault;
    return a;
}

// A typical stored user: bcrypt hash, two addresses.
User TypicalUser() {
    User u;
    u.ID = NewObjectID();
    u.Username = "nguyenvana";
    u.Email = "nguyenvana@example.com";
    u.Password = "$2a$10$N9qo8uLOickgx2ZMRZoMyeIjZAgcfl7p92ldGxad68LJZdL17lhWy";
    u.PhoneNumber = "0901234567";
    u.DeliveryAddresses = std::vector{Address("12 Ly Thuong Kiet", true), Address("48 Hang Bai", false)};
    return u;
}

void ReportAllocations(benchmark::State& state, std::int64_t before) {
    // kAvgIterations divides the total by the iteration count, so 6000 allocations over 2000
    // iterations are reported as 3 allocs/op.
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(gAllocations.load() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_UserToJson(benchmark::State& state) {
    User u = TypicalUser();
    // The snapshot is taken after the user is built, so setup allocations are left out of the
    // per-op figure.
    std::int64_t before = gAllocations.load();
    for (auto _ : state) {
        std::string out = UserToJson(u);
        benchmark::DoNotOptimize(out.data());
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_UserToJson);

// The login answer's shape: the record nested in an envelope written by one writer.
void BM_WriteUserInEnvelope(benchmark::State& state) {
    User u = TypicalUser();
    std::int64_t before = gAllocations.load();
    for (auto _ : state) {
        // A new writer is made on each iteration, so any buffer it allocates is counted in every
        // operation.
        json::Writer w(1024);
        w.BeginObject();
        w.Key("data");
        WriteUser(w, u);
        w.Key("token");
        w.String("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.e30.sig");
        w.EndObject();
        std::string out = w.Take();
        benchmark::DoNotOptimize(out.data());
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_WriteUserInEnvelope);

void BM_ReadUserJson(benchmark::State& state) {
    // The input is the serializer's own output, so the parse runs on text known to be well formed.
    std::string body = UserToJson(TypicalUser());
    std::int64_t before = gAllocations.load();
    for (auto _ : state) {
        auto user = ReadUserJson(body);
        benchmark::DoNotOptimize(user);
    }
    ReportAllocations(state, before);
    // Setting bytes processed to iterations times body length makes the library report parse
    // throughput as well as time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadUserJson);

}  // namespace
}  // namespace models
