// End-to-end figures for kuredora-invoke: one process per call, as the tests and the UI's
// development server start it, for a load and a save of 1,000 entries (backups off), against a
// bare Argon2id derivation timed in this process, and against derive_once: a process that does
// nothing but one derivation, started and linked as the tool is, which is the floor of any call.
// Rounds interleave the four, so that a change in the machine's load touches all of them alike;
// medians of wall time and of CPU time (user + system, the child's own for a call), and their
// ratios. Then the same load and save sent one after another to a single process of the tool, as
// the development server keeps one.
//
//     build/release/invoke_bench build/release/kuredora-invoke [CALLS]
//
// The calls run in a temporary data folder (XDG_DATA_HOME), never the real one.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "vault_cipher.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kPassword = "correct horse battery staple";

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

double now_ms(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double milliseconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
}

// The same entries as vault_bench's.
std::string save_request() {
    nlohmann::json items = nlohmann::json::array();
    for (std::size_t i = 0; i < 1000; ++i)
        items.push_back({{"id", std::to_string(1700000000000 + i)},
                         {"title", "サービス " + std::to_string(i)},
                         {"account", "user" + std::to_string(i) + "@example.jp"},
                         {"password", "Zx9!kQ2#pL7@vM4$" + std::to_string(i)}});
    const nlohmann::json request = {
        {"cmd", "save_passwords"},
        {"args", {{"masterPassword", kPassword}, {"items", items}, {"autoBackup", false}}}};
    return request.dump() + "\n";
}

std::string load_request() {
    const nlohmann::json request = {{"cmd", "load_passwords"},
                                    {"args", {{"masterPassword", kPassword}}}};
    return request.dump() + "\n";
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "invoke_bench: %s\n", what.c_str());
    std::exit(1);
}

// A started tool: its process and the two ends of its standard input and output.
struct Child {
    pid_t pid = 0;
    int to = -1;
    int from = -1;
};

Child start_tool(const std::string& tool) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) fail("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(tool.c_str()), nullptr};
    Child child;
    const int spawned = posix_spawn(&child.pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail("cannot start " + tool);
    close(in[0]);
    close(out[1]);
    child.to = in[1];
    child.from = out[0];
    return child;
}

// The tool reads a whole line before it answers, so writing all first cannot block both.
void write_all(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("the tool stopped reading its requests");
        done += static_cast<std::size_t>(n);
    }
}

// Starts the tool, writes the request, reads the whole answer and waits for the process to end.
Timing call(const std::string& tool, const std::string& request, std::string& answer) {
    const double start = now_ms(CLOCK_MONOTONIC);
    const Child child = start_tool(tool);
    write_all(child.to, request);
    close(child.to);
    answer.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(child.from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(child.from);
    int status = 0;
    rusage usage{};
    while (wait4(child.pid, &status, 0, &usage) < 0)
        if (errno != EINTR) fail("wait failed");
    const double wall = now_ms(CLOCK_MONOTONIC) - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail("the tool did not exit with 0");
    return {wall, milliseconds(usage.ru_utime) + milliseconds(usage.ru_stime)};
}

// One tool process that answers request after request, as the development server keeps it: each
// request is timed from its write to its answer's end of line; CPU time is the child's own from
// /proc, so the start of the process counts only once.
class Session {
public:
    explicit Session(const std::string& tool) : child_(start_tool(tool)) {}
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        close(child_.to);
        close(child_.from);
        int status = 0;
        while (waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    Timing ask(const std::string& request, std::string& answer) {
        const double start = now_ms(CLOCK_MONOTONIC);
        const double cpu_before = child_cpu_ms();
        write_all(child_.to, request);
        answer.clear();
        char buffer[65536];
        while (answer.empty() || answer.back() != '\n') {
            const ssize_t n = read(child_.from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("the tool ended before it answered");
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        const double wall = now_ms(CLOCK_MONOTONIC) - start;
        return {wall, child_cpu_ms() - cpu_before};
    }

private:
    // utime + stime from /proc/PID/stat, fields 14 and 15, after the command name in parentheses.
    double child_cpu_ms() const {
        std::ifstream file("/proc/" + std::to_string(child_.pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stoll(field);
            if (i == 15) stime = std::stoll(field);
        }
        return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    Child child_;
};

Timing derivation() {
    unsigned char salt[kuredora::vault_format::kSaltSize] = {};
    const double wall = now_ms(CLOCK_MONOTONIC);
    const double cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID);
    if (!kuredora::derive_vault_key(kPassword, salt)) fail("derivation failed");
    return {now_ms(CLOCK_MONOTONIC) - wall, now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(const Timing& t) {
        wall.push_back(t.wall_ms);
        cpu.push_back(t.cpu_ms);
    }
};

std::string load_average() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s KUREDORA_INVOKE [CALLS]\n", argv[0]);
        return 2;
    }
    const std::string tool = fs::absolute(argv[1]).string();
    const std::string derive_once =
        (fs::read_symlink("/proc/self/exe").parent_path() / "derive_once").string();
    const int calls = argc == 3 ? std::max(1, std::atoi(argv[2])) : 8;
    signal(SIGPIPE, SIG_IGN);

    char folder[] = "/tmp/kuredora-invoke-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) fail("cannot create a temporary folder");
    setenv("XDG_DATA_HOME", folder, 1);
    kuredora::ensure_crypto_ready();

    const std::string save = save_request();
    const std::string load = load_request();
    std::string answer;
    // The vault to load, and a first run of each so that the files are in the page cache.
    call(tool, save, answer);
    if (answer != "{\"ok\":null}\n") fail("save answered " + answer.substr(0, 200));
    call(tool, load, answer);
    if (answer.rfind("{\"ok\":[{", 0) != 0) fail("load answered " + answer.substr(0, 200));
    derivation();

    const std::string load_before = load_average();
    Series derive, fresh, loads, saves, session_loads, session_saves;
    std::optional<Session> session(std::in_place, tool);
    session->ask(load, answer);
    for (int round = 0; round < calls; ++round) {
        session_loads.add(session->ask(load, answer));
        if (answer.rfind("{\"ok\":[{", 0) != 0) fail("load answered " + answer.substr(0, 200));
        session_saves.add(session->ask(save, answer));
        if (answer != "{\"ok\":null}\n") fail("save answered " + answer.substr(0, 200));
        derive.add(derivation());
        fresh.add(call(derive_once, "", answer));
        loads.add(call(tool, load, answer));
        if (answer.rfind("{\"ok\":[{", 0) != 0) fail("load answered " + answer.substr(0, 200));
        saves.add(call(tool, save, answer));
        if (answer != "{\"ok\":null}\n") fail("save answered " + answer.substr(0, 200));
    }
    session.reset();
    fs::remove_all(folder);

    const double derive_wall = median(derive.wall);
    const double derive_cpu = median(derive.cpu);
    std::printf(
        "\nkuredora-invoke end to end, one process per call, medians of %d (load average %s "
        "before, %s after):\n",
        calls, load_before.c_str(), load_average().c_str());
    std::printf("Argon2id derivation in this process: %.2f ms wall, %.2f ms CPU\n", derive_wall,
                derive_cpu);
    const double fresh_wall = median(fresh.wall);
    const double fresh_cpu = median(fresh.cpu);
    std::printf(
        "one derivation in a fresh process linked as the tool (derive_once): %.2f ms wall = %.3f x "
        "the derivation; %.2f ms CPU = %.3f x\n",
        fresh_wall, fresh_wall / derive_wall, fresh_cpu, fresh_cpu / derive_cpu);
    const auto print = [&](const char* name, const Series& series) {
        const double wall = median(series.wall);
        const double cpu = median(series.cpu);
        std::printf(
            "%s: %.2f ms wall = %.3f x the derivation = %.3f x derive_once; %.2f ms CPU = %.3f x "
            "= %.3f x\n",
            name, wall, wall / derive_wall, wall / fresh_wall, cpu, cpu / derive_cpu,
            cpu / fresh_cpu);
    };
    print("kuredora-invoke load_passwords, 1,000 entries", loads);
    print("kuredora-invoke save_passwords, 1,000 entries, backups off", saves);
    // /proc counts CPU time in clock ticks (10 ms), too coarse for one call: the mean over the
    // whole series is compared with the derivations' mean instead.
    const auto mean = [](const std::vector<double>& values) {
        double sum = 0;
        for (const double value : values) sum += value;
        return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
    };
    const double derive_cpu_mean = mean(derive.cpu);
    std::printf(
        "One process answering request after request, as the development server keeps it:\n");
    const auto print_session = [&](const char* name, const Series& series) {
        const double wall = median(series.wall);
        const double cpu = mean(series.cpu);
        std::printf(
            "%s: %.2f ms wall (median) = %.3f x the derivation; %.2f ms CPU (mean of the series) = "
            "%.3f x the derivations' mean\n",
            name, wall, wall / derive_wall, cpu, cpu / derive_cpu_mean);
    };
    print_session("kuredora-invoke load_passwords, 1,000 entries", session_loads);
    print_session("kuredora-invoke save_passwords, 1,000 entries, backups off", session_saves);
    return 0;
}
