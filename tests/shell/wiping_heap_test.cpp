// The program's operator delete wipes what it frees (src/shell/linux/wiping_heap.cpp, linked into
// these tests as into the program). Looking at a block after it is freed is beyond what C++
// promises; it is what someone reading the process's memory does, and glibc leaves a freed
// block's memory where it was, writing only its list pointers over the first bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWiping = false;  // the sanitizer keeps its own operator delete
#else
constexpr bool kWiping = true;
#endif

// How many bytes of the block past glibc's list pointers still hold `fill`.
std::size_t left_after_free(std::size_t size, bool aligned) {
    constexpr char fill = 'Q';
    constexpr std::size_t kListPointers = 2 * sizeof(void*);
    char* block = static_cast<char*>(aligned ? ::operator new (size, std::align_val_t{64})
                                             : ::operator new(size));
    std::memset(block, fill, size);
    if (aligned)
        ::operator delete (block, std::align_val_t{64});
    else
        ::operator delete(block);
    const volatile char* freed = block;
    std::size_t left = 0;
    for (std::size_t i = kListPointers; i < size; ++i) left += freed[i] == fill ? 1 : 0;
    return left;
}

TEST(WipingHeap, AFreedBlockKeepsNothingOfWhatItHeld) {
    if (!kWiping) GTEST_SKIP() << "built with AddressSanitizer";
    for (const std::size_t size : {64u, 1000u, 100000u})
        for (const bool aligned : {false, true})
            EXPECT_EQ(left_after_free(size, aligned), 0u) << size << (aligned ? " aligned" : "");
}

// A string that grows leaves each earlier buffer behind: the wipe covers those too.
TEST(WipingHeap, AGrowingStringLeavesNoEarlierBufferBehind) {
    if (!kWiping) GTEST_SKIP() << "built with AddressSanitizer";
    std::string text(100, 'Z');
    const char* first = text.data();
    text.append(10000, 'Z');
    ASSERT_NE(text.data(), first) << "the string kept its buffer";
    const volatile char* freed = first;
    std::size_t left = 0;
    for (std::size_t i = 2 * sizeof(void*); i < 100; ++i) left += freed[i] == 'Z' ? 1 : 0;
    EXPECT_EQ(left, 0u);
}

}  // namespace
