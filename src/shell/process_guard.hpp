#pragma once

// What the program does about the other processes of the machine: keeping its memory out of
// core files and debuggers, and being the only instance for one data folder. One implementation
// per platform (linux/process_guard.cpp).

#include <filesystem>
#include <string>

namespace kuredora::shell {

// While unlocked, the page and this process hold the master password and the decrypted list.
// Called first thing in main, before any thread or child process exists: no core file is
// written for this process or, since children inherit the limit, for the web view's processes;
// and other processes of the same user can neither attach a debugger to this one nor read its
// memory. Returns an empty text, or what the system refused (the program still runs).
std::string protect_process_memory();

enum class InstanceClaim {
    first,        // this process now holds the data folder's instance lock for its whole life
    taken,        // another running process holds it
    unavailable,  // no lock could be had (a read-only folder, no flock on its file system)
};

// Claims the data folder for this process. The lock lives as long as the process (an exec would
// release it) and is never inherited by the processes it starts. Whatever sits at
// the lock file's name that is not a regular file and can go without loss (a symbolic link, which
// is removed and not followed, a FIFO, a socket, a device node, an empty folder) is removed and
// the claim tried again; a folder with something in it stays and the claim is unavailable.
// `failure` then says why, for the program's own messages.
InstanceClaim claim_instance(const std::filesystem::path& data_folder, std::string& failure);

}  // namespace kuredora::shell
