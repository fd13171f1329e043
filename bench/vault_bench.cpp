// Figures for the vault commands: one bare Argon2id derivation with the vault's parameters, a
// load and a save of a 1,000-entry vault, their ratios to the derivation (the derivation is the
// floor; the rest should be noise), and the peak memory of one load.
//
//     build/release/vault_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "vault_cipher.hpp"
#include "vault_store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kuredora;

const std::string kPassword = "correct horse battery staple";

EntryList sample_entries(std::size_t count) {
    EntryList items;
    for (std::size_t i = 0; i < count; ++i)
        items.push_back({std::to_string(1700000000000 + i), "サービス " + std::to_string(i),
                         "user" + std::to_string(i) + "@example.jp",
                         "Zx9!kQ2#pL7@vM4$" + std::to_string(i)});
    return items;
}

const EntryList& entries() {
    static const EntryList items = sample_entries(1000);
    return items;
}

SaveRequest request() {
    return {.master_password = kPassword,
            .items = entries(),
            .clear_backups = false,
            .auto_backup = true,
            .backup_path = std::nullopt,
            .max_backups = 5};
}

void BM_Argon2idDerivation(benchmark::State& state) {
    const unsigned char salt[16] = {};
    for (auto _ : state) benchmark::DoNotOptimize(derive_vault_key(kPassword, salt));
}
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LoadPasswords1000(benchmark::State& state) {
    for (auto _ : state) {
        auto items = load_passwords(kPassword);
        if (!items || items.value().size() != 1000) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_LoadPasswords1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SavePasswords1000(benchmark::State& state) {
    for (auto _ : state)
        if (!save_passwords(request())) state.SkipWithError("save failed");
}
BENCHMARK(BM_SavePasswords1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps the mean time of each benchmark for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> milliseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
};

// One load in a fresh child process; its peak resident set is the load's memory.
void print_peak_memory_of_one_load() {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        auto items = load_passwords(kPassword);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf(
            "peak memory of one load: %.1f MiB resident at most (process before the load: %.1f "
            "MiB)\n",
            after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
        std::fflush(stdout);
        _exit(items ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path home =
        fs::temp_directory_path() / ("kuredora-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    ensure_crypto_ready();
    if (!save_passwords(request())) return 1;

    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double derivation = reporter.milliseconds["BM_Argon2idDerivation"];
    if (derivation > 0) {
        std::printf("\nArgon2id derivation (19456 KiB, 2 passes, 1 lane): %.2f ms\n", derivation);
        for (const char* name : {"BM_LoadPasswords1000", "BM_SavePasswords1000"})
            if (reporter.milliseconds.count(name))
                std::printf("%s: %.2f ms = %.3f x the derivation\n", name,
                            reporter.milliseconds[name], reporter.milliseconds[name] / derivation);
    }
    print_peak_memory_of_one_load();
    fs::remove_all(home);
    return 0;
}
