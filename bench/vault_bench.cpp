// Figures for the vault commands: one bare Argon2id derivation with the vault's parameters, a
// load and a save of a 1,000-entry vault, their ratios to the derivation (the derivation is the
// floor; the rest should be noise), and the peak memory of one load. Then load and save of
// vaults of 1,000, 10,000 and 50,000 entries of a more varied kind (some with an address, notes
// and tags), with what they cost beyond the derivation per entry, so that growth that is not
// linear shows, and the peak memory of one load of the largest.
//
//     build/release/vault_bench [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "vault_cipher.hpp"
#include "vault_merge.hpp"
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

// The sizes of the vaults timed per entry.
constexpr std::size_t kSizes[] = {1000, 10000, 50000};

// Entries as people keep them: a service and a number, an address on every third, a note on
// every fifth, a tag or two on every fourth, a 16-character password.
EntryList varied_entries(std::size_t count) {
    static const char* const services[] = {"GitHub",   "Google", "Amazon",       "楽天",
                                           "メルカリ", "Slack",  "ゆうちょ銀行", "Netflix"};
    static const char alphabet[] =
        "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#$%&*+-=?@";
    EntryList items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PasswordItem item;
        item.id = std::to_string(1767225600000 + i);
        item.title = std::string(services[i % 8]) + " " + std::to_string(i / 8 + 1);
        item.account = "user" + std::to_string(i) + "@example.jp";
        for (std::size_t j = 0; j < 16; ++j)
            item.password += alphabet[(i * 31 + j * 7) % (sizeof alphabet - 1)];
        if (i % 3 == 0) item.url = "https://login.example" + std::to_string(i % 97) + ".jp/signin";
        if (i % 5 == 0) item.notes = "秘密の質問: 最初のペットの名前は? 登録 " + std::to_string(i);
        if (i % 4 == 0) item.tags = {"仕事"};
        if (i % 12 == 0) item.tags.emplace_back("銀行");
        item.created_at = item.updated_at = item.id;
        items.push_back(std::move(item));
    }
    return items;
}

// The run's temporary folder, removed at the end.
fs::path bench_home() {
    return fs::temp_directory_path() / ("kuredora-bench-" + std::to_string(getpid()));
}

// Each size's vault lives in a data folder of its own inside the run's.
fs::path sized_home(std::size_t count) {
    return bench_home() / ("sized-" + std::to_string(count));
}

const EntryList& entries() {
    static const EntryList items = sample_entries(1000);
    return items;
}

SaveRequest request(const EntryList& items = entries()) {
    return {.master_password = kPassword,
            .items = items,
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

void BM_LoadPasswordsOfSize(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string data_home = sized_home(count).string();
    const std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    for (auto _ : state) {
        auto items = load_passwords(kPassword);
        if (!items || items.value().size() != count) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(items);
    }
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
BENCHMARK(BM_LoadPasswordsOfSize)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_SavePasswordsOfSize(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    const std::string data_home = sized_home(count).string();
    const std::string saved = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    const EntryList items = varied_entries(count);
    const SaveRequest sized = request(items);
    for (auto _ : state)
        if (!save_passwords(sized)) state.SkipWithError("save failed");
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
}
BENCHMARK(BM_SavePasswordsOfSize)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->Arg(kSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// Two computers' vaults of 2,000 entries changed apart: a tenth changed on each side (every
// hundredth the same password on both, a conflict), fifty new on each. The merge alone: the
// derivation that opens each file is timed above.
void BM_MergeVaults2000(benchmark::State& state) {
    const EntryList base = varied_entries(2000);
    EntryList local = base, remote = base;
    for (std::size_t i = 0; i < base.size(); i += 10) {
        local[i].password += "-a";
        local[i].updated_at = "1767300000000";
        remote[i + 5].notes = "変更";
        remote[i + 5].updated_at = "1767300000001";
        if (i % 100 == 0) {
            remote[i].password += "-b";
            remote[i].updated_at = "1767300000002";
        }
    }
    const EntryList more = varied_entries(2100);
    for (std::size_t i = 2000; i < 2050; ++i) local.push_back(more[i]);
    for (std::size_t i = 2050; i < 2100; ++i) remote.push_back(more[i]);
    for (auto _ : state) {
        MergeResult merged = merge_vaults(base, local, remote, 1767400000000);
        if (merged.items.size() != 2100 || merged.report.conflicts.size() != 20)
            state.SkipWithError("unexpected merge");
        benchmark::DoNotOptimize(merged);
    }
}
BENCHMARK(BM_MergeVaults2000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps the mean time of each benchmark for the ratios printed at the end.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> milliseconds;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean") {
                const auto& name = run.run_name;
                milliseconds[name.args.empty() ? name.function_name
                                               : name.function_name + "/" + name.args] =
                    run.GetAdjustedRealTime();
            }
    }
};

// One load in a fresh child process; its peak resident set is the load's memory.
void print_peak_memory_of_one_load(const char* what = "") {
    // The large vaults made and timed before leave the heap grown; handed back first, so that the
    // child starts from about what the program itself holds.
    malloc_trim(0);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        auto items = load_passwords(kPassword);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        std::printf(
            "peak memory of one load%s: %.1f MiB resident at most (process before the load: %.1f "
            "MiB)\n",
            what, after.ru_maxrss / 1024.0, before.ru_maxrss / 1024.0);
        std::fflush(stdout);
        _exit(items ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path home = bench_home();
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    ensure_crypto_ready();
    if (!save_passwords(request())) return 1;
    for (const std::size_t count : kSizes) {
        const EntryList items = varied_entries(count);
        fs::create_directories(sized_home(count));
        setenv("XDG_DATA_HOME", sized_home(count).c_str(), 1);
        if (!save_passwords(request(items))) return 1;
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);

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
        // Beyond the derivation, per entry: flat across the sizes when the cost grows linearly.
        if (reporter.milliseconds.count("BM_LoadPasswordsOfSize/1000"))
            std::printf("varied entries, time beyond the derivation per entry:\n");
        for (const char* name : {"BM_LoadPasswordsOfSize", "BM_SavePasswordsOfSize"})
            for (const std::size_t count : kSizes) {
                const std::string key = std::string(name) + "/" + std::to_string(count);
                if (!reporter.milliseconds.count(key)) continue;
                const double total = reporter.milliseconds[key];
                std::printf(
                    "  %s, %6zu entries: %8.2f ms = %6.2f x the derivation, %.2f us/entry\n", name,
                    count, total, total / derivation,
                    (total - derivation) * 1000.0 / static_cast<double>(count));
            }
    }
    print_peak_memory_of_one_load();
    setenv("XDG_DATA_HOME", sized_home(kSizes[2]).c_str(), 1);
    const std::string largest = ", " + std::to_string(kSizes[2]) + " varied entries";
    print_peak_memory_of_one_load(largest.c_str());
    fs::remove_all(home);
    return 0;
}
