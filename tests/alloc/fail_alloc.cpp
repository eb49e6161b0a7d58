/*
 * Replaces the program's malloc family and operator new so that one chosen allocation of the
 * calling thread fails while the others go on to glibc or the sanitizer. FailNthAllocation arms
 * the count and StopCountingAllocations disarms it; in between, Fails advances the count and
 * decides, and its verdict becomes a null return or std::bad_alloc. The C entry points first ask
 * OwnCode about their caller. The counter, target and flags are thread-local, so a thread that has
 * not armed itself neither counts nor fails.
 */
#include "fail_alloc.h"

#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
// glibc's own entry points, and the sanitizers' (present only in their builds).
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
// Weak, so these four addresses are null in a build without a sanitizer; each is tested before it
// is called, with the __libc_ function as the fallback.
void* __interceptor_malloc(size_t size) __attribute__((weak));
void* __interceptor_calloc(size_t count, size_t size) __attribute__((weak));
void* __interceptor_realloc(void* block, size_t size) __attribute__((weak));
void __interceptor_free(void* block) __attribute__((weak));
}

namespace {

// Plain thread-locals of the executable: reached without any allocation.
thread_local bool tCounting = false;
thread_local bool tInjected = false;
thread_local uint64_t tCounted = 0;
thread_local uint64_t tFailAt = 0;

// The code whose allocations are counted: this program (the add-on is
// linked into it) and liborva. Other libraries' own allocations (libsndfile's
// and the codecs' behind it) are left alone: libsndfile itself crashes when
// some of them fail.
struct CodeRange {
    uintptr_t from, to;
};
CodeRange gOwnCode[16];
int gOwnCodeCount = 0;

int NoteOwnCode(dl_phdr_info* info, size_t, void*)
{
    const char* name = info->dlpi_name;
    const bool own = !name || !*name || std::strstr(name, "liborva.so");
    for (int i = 0; own && i < info->dlpi_phnum && gOwnCodeCount < 16; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Return addresses lie in executable segments, so other segments are passed over.
        if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
        const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        // Half-open: p_vaddr 0x1000 and p_memsz 0x5000 in an object loaded at 0x400000 give
        // 0x401000 up to, but not including, 0x406000.
        gOwnCode[gOwnCodeCount++] = {from, from + segment.p_memsz};
    }
    return 0;
}

// ORVA_FAIL_TRACE set: every injected failure prints where it happened.
bool gTraceFailures = false;

// The table is empty until the first FailNthAllocation, so earlier malloc calls pass through
// uncounted.
bool OwnCode(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < gOwnCodeCount; ++i)
        if (at >= gOwnCode[i].from && at < gOwnCode[i].to) return true;
    return false;
}

bool Fails()
{
    if (!tCounting) return false;
    ++tCounted;
    // Equality makes the failure single: with tFailAt 3, allocations 1 and 2 succeed, 3 fails and
    // 4 onward succeed. A target of 0 never matches, since the count is already 1 here, so such a
    // run only counts.
    if (tCounted != tFailAt) return false;
    tInjected = true;
    if (gTraceFailures) {
        void* frames[32];
        (void)!write(2, "--- failing allocation\n", 23);
        backtrace_symbols_fd(frames, backtrace(frames, 32), 2);
    }
    // Set after the trace, whose calls may change errno.
    errno = ENOMEM;
    return true;
}

// Skips the malloc defined below, which would count an operator new a second time.
void* Allocate(size_t size) { return __interceptor_malloc ? __interceptor_malloc(size) : __libc_malloc(size); }

void* NewBlock(size_t size)
{
    for (;;) {
        // A size of 0 becomes 1 because new must not return null. A retry after the handler asks
        // Fails again and counts as another allocation.
        if (void* block = Fails() ? nullptr : Allocate(size ? size : 1)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* NewAligned(size_t size, std::align_val_t alignment)
{
    void* block = nullptr;
    if (Fails() || posix_memalign(&block, static_cast<size_t>(alignment), size ? size : 1) != 0)
        throw std::bad_alloc();
    return block;
}

}  // namespace

void FailNthAllocation(uint64_t n)
{
    if (!gOwnCodeCount) {
        dl_iterate_phdr(NoteOwnCode, nullptr);
        gTraceFailures = std::getenv("ORVA_FAIL_TRACE") != nullptr;
        void* frame;
        backtrace(&frame, 1);  // loads what backtrace needs, before any failure
    }
    tCounted = 0;
    tInjected = false;
    tFailAt = n;
    // Last, so that the setup above is not counted.
    tCounting = true;
}

uint64_t StopCountingAllocations()
{
    // Count and injected flag stay readable until the next FailNthAllocation.
    tCounting = false;
    return tCounted;
}

bool AllocationFailureInjected() { return tInjected; }
uint64_t AllocationsCounted() { return tCounted; }

extern "C" {

// The return address must be read here, since in a helper it would point back into this function.
// OwnCode comes first so that foreign calls do not advance the count.
void* malloc(size_t size) { return OwnCode(__builtin_return_address(0)) && Fails() ? nullptr : Allocate(size); }

void* calloc(size_t count, size_t size)
{
    if (OwnCode(__builtin_return_address(0)) && Fails()) return nullptr;
    return __interceptor_calloc ? __interceptor_calloc(count, size) : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size)
{
    // The old block stays valid and owned by the caller, as realloc's contract demands on failure.
    if (OwnCode(__builtin_return_address(0)) && Fails()) return nullptr;
    return __interceptor_realloc ? __interceptor_realloc(block, size) : __libc_realloc(block, size);
}

void free(void* block)
{
    if (__interceptor_free)
        __interceptor_free(block);
    else
        __libc_free(block);
}

}  // extern "C"

void* operator new(size_t size) { return NewBlock(size); }
void* operator new[](size_t size) { return NewBlock(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    try {
        return NewBlock(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new(size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return NewAligned(size, alignment); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, size_t) noexcept { free(block); }
void operator delete[](void* block, size_t) noexcept { free(block); }
void operator delete(void* block, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { free(block); }
