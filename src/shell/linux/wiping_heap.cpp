// The program's C++ heap wipes every block it frees. The page's calls and their answers cross
// the program as texts it cannot always wipe itself: the JSON reader keeps each string it reads
// in a buffer of its own, which grows and is let go of inside the library, and a std::string
// that grows leaves its earlier buffer behind. Freed unwiped, the master password and every
// entry of a save would lie in the process's memory until that memory happened to be reused.
// Wiping in operator delete covers all of them, wherever they were, at the cost of writing over
// each block once more as it goes (small beside the key derivation of every unlock and save).
// Memory that C code frees (GLib's g_free) and WebKit's own allocator are outside of this; the
// shell wipes its GLib texts itself.
//
// Only the deallocation functions are replaced: the allocation ones stay the library's, which
// take their blocks from malloc, so free() is still the way back, after malloc_usable_size has
// said how large the block really is.

//
// Left out under AddressSanitizer, whose own operator delete checks that each block goes back
// the way it came.

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "secure_memory.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KUREDORA_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KUREDORA_ADDRESS_SANITIZER 1
#endif

#ifndef KUREDORA_ADDRESS_SANITIZER

namespace {

void wipe_and_free(void* block) noexcept {
    if (block == nullptr) return;
    kuredora::wipe(block, malloc_usable_size(block));
    std::free(block);
}

}  // namespace

void operator delete(void* block) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block) noexcept {
    wipe_and_free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    wipe_and_free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    wipe_and_free(block);
}
// The aligned forms: the library takes those blocks from aligned_alloc, which free() also takes.
void operator delete(void* block, std::align_val_t) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    wipe_and_free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    wipe_and_free(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    wipe_and_free(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    wipe_and_free(block);
}

#endif  // KUREDORA_ADDRESS_SANITIZER
