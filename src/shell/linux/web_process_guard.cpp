#include "web_process_guard.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

namespace kuredora::shell {

namespace {

constexpr const char* kLibraryName = "kuredora-web-guard.so";

// Where the build puts the extension, beside the program, and where installing puts it, relative
// to the installed program (the build system passes the installed layout).
constexpr std::array<const char*, 2> kFolders = {"web-extension", KUREDORA_WEB_EXTENSION_RELDIR};

// Owned by root or by us and writable by no one else: nobody but the program's owner (or the
// system) can put a library of theirs where the page's process will load it.
bool is_ours(const std::filesystem::path& path, bool folder) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return false;
    const bool right_kind = folder ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode);
    return right_kind && (info.st_uid == 0 || info.st_uid == ::geteuid()) &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<std::string> web_extension_folder(std::string& problem) {
    std::error_code error;
    // The executable itself, whatever name or link it was started by.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        problem = "cannot find the program's own file: " + error.message();
        return std::nullopt;
    }
    problem.clear();
    for (const char* relative : kFolders) {
        const std::filesystem::path folder =
            std::filesystem::weakly_canonical(program.parent_path() / relative, error);
        if (error) continue;
        if (is_ours(folder, true) && is_ours(folder / kLibraryName, false)) return folder.string();
        if (!problem.empty()) problem += ", ";
        problem += (folder / kLibraryName).string();
    }
    problem = "no " + std::string(kLibraryName) + " owned by root or this user (looked for " +
              problem + ")";
    return std::nullopt;
}

}  // namespace kuredora::shell
