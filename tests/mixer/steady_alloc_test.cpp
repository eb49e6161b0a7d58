// Real-time safety: after its first reads of a given size (and once a
// playing mixer's position history spans its length), a mixer read (1:1 and
// resampled sources, a split stream among them, and a playing mixer's
// refill) makes no heap allocation. Allocations of this thread are counted
// through malloc replaced in this program, which the sanitizer builds cannot
// have (they replace it themselves).
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "mixer_fixture.h"
#include "orvamix.h"

namespace {

thread_local bool tCounting = false;
thread_local size_t tAllocations = 0;

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define ORVA_COUNTS_ALLOCATIONS 1
namespace {

void Count()
{
    if (tCounting) ++tAllocations;
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n)
{
    Count();
    return __libc_malloc(n);
}
void* calloc(size_t count, size_t n)
{
    Count();
    return __libc_calloc(count, n);
}
void* realloc(void* p, size_t n)
{
    Count();
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t alignment, size_t n)
{
    Count();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, size_t alignment, size_t n)
{
    Count();
    *p = __libc_memalign(alignment, n);
    return *p ? 0 : ENOMEM;
}
void free(void* p) { __libc_free(p); }
}
#endif

namespace {

// An endless float sine of the stream's channel count.
uint32_t SineProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    auto* phase = static_cast<double*>(user);
    float* out = static_cast<float*>(buffer);
    for (uint32_t i = 0; i < length / 4; ++i, *phase += 0.01) out[i] = float(0.25 * std::sin(*phase));
    return length;
}

// Allocations made by this thread while `reads` runs.
template <typename Reads>
size_t AllocationsDuring(Reads reads)
{
    tAllocations = 0;
    tCounting = true;
    reads();
    tCounting = false;
    return tAllocations;
}

using SteadyReads = ManualDevice;

TEST_F(SteadyReads, MakeNoHeapAllocation)
{
#if !defined(ORVA_COUNTS_ALLOCATIONS)
    GTEST_SKIP() << "malloc is the sanitizer's here";
#endif
    static double phases[4];
    const uint32_t flags = HOST_FLAG_DECODING | HOST_FLAG_FLOAT;
    const uint32_t direct = ORVA_StreamCreate(44100, 2, flags, SineProc, &phases[0]);
    const uint32_t resampled = ORVA_StreamCreate(48000, 2, flags, SineProc, &phases[1]);
    ORVA_ChannelSetAttribute(resampled, HOST_ATTR_RESAMPLE_QUALITY, 4);
    const uint32_t shared = ORVA_StreamCreate(32000, 2, flags, SineProc, &phases[2]);
    const int32_t swap[] = {1, 0, -1};
    const uint32_t split = ORVA_Split_StreamCreate(shared, HOST_FLAG_DECODING, swap);
    const uint32_t mono = ORVA_StreamCreate(44100, 1, flags, SineProc, &phases[3]);
    ASSERT_TRUE(direct && resampled && shared && split && mono);

    const uint32_t decoding = Create(44100, 2, flags);
    for (uint32_t source : {direct, resampled, split})
        ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(decoding, source, SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT));
    const uint32_t playing = Create(44100, 2, HOST_FLAG_FLOAT);
    ASSERT_TRUE(ORVA_Mixer_StreamAddChannel(playing, mono, SRCF_NO_FADE_IN | SRCF_FREE_ON_EXIT));
    ASSERT_TRUE(ORVA_ChannelPlay(playing, 0));

    for (uint32_t frames : {1024u, 64u}) {
        SCOPED_TRACE(std::to_string(frames) + " frames a read");
        std::vector<float> out(size_t(frames) * 2);
        const uint32_t bytes = uint32_t(out.size() * sizeof(float));
        // The first reads of this size may grow what they need, and so may
        // the first second of play while the position history fills.
        for (uint32_t done = 0; done < 44100; done += frames) {
            ASSERT_EQ(ORVA_ChannelGetData(decoding, out.data(), bytes), bytes);
            ORVA_DeviceRender(out.data(), bytes);
        }
        EXPECT_EQ(AllocationsDuring([&] {
                      for (int i = 0; i < 50; ++i) ORVA_ChannelGetData(decoding, out.data(), bytes);
                  }),
                  0u)
            << "decoding mixer";
        EXPECT_EQ(AllocationsDuring([&] {
                      for (int i = 0; i < 50; ++i) ORVA_DeviceRender(out.data(), bytes);
                  }),
                  0u)
            << "playing mixer's refill";
    }
    // The counter counts.
    EXPECT_EQ(AllocationsDuring([] {
                  void* (*volatile allocate)(size_t) = std::malloc;
                  std::free(allocate(16));
              }),
              1u);
    ORVA_StreamFree(shared);
}

}  // namespace
