// Allocation failures on demand, for the test program that links
// fail_alloc.cpp: it replaces malloc, calloc, realloc and free (for the
// whole process: the libraries, libsndfile and the C++ runtime included)
// and the global operator new and delete. Each forwards to the allocator
// underneath: the sanitizer's in ASan and TSan builds, glibc's otherwise.
//
// Only allocations of the thread that armed the countdown are counted (and
// only those of the program itself and of liborva, not those libsndfile
// makes for itself), so
// that other threads never see an injected failure.
#pragma once

#include <cstdint>

// From now on this thread's allocations are counted; the nth one (from 1)
// fails, as malloc failing (null, or std::bad_alloc from operator new).
void FailNthAllocation(uint64_t n);
// Stops counting; returns how many allocations were counted meanwhile.
uint64_t StopCountingAllocations();
// True when the failure was injected since the countdown was armed.
bool AllocationFailureInjected();
// The allocations counted so far since the countdown was armed.
uint64_t AllocationsCounted();
