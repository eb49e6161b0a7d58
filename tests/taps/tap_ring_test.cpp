// The tap ring's length: CFG_TAP_LENGTH in host buffers or milliseconds,
// computed without overflow and capped where the stream procedure's counts end.
#include <gtest/gtest.h>

#include "taps/tap.h"

namespace {

// An option of 5 still counts buffers, while 6 is already milliseconds: 6 ms at 100 Hz is 0.6 of a
// frame, raised to one frame of 2 bytes. For example, option 2 with 500 ms buffers is 1000 ms, or
// 44100 * 4 = 176400 bytes.
TEST(TapRingBytes, FollowsTheOptionTheHostBufferAndTheSourceFormat)
{
    struct Case {
        const char* name;
        uint32_t option;
        uint32_t bufferMs;
        // Only a playing mixer raises a millisecond length to its buffer: 1000 ms against 1500
        // gives 264600 bytes when playing, 176400 when not.
        bool playing;
        uint32_t rate;
        uint32_t frameBytes;
        // Never above 2147483647 and cut to whole frames, so 3-byte frames end at 2147483646 and
        // 4-byte frames at 2147483644.
        uint32_t bytes;
    };
    const Case cases[] = {
        {"two 500 ms buffers, 16-bit stereo", 2, 500, false, 44100, 4, 176400},
        {"one 250 ms buffer, float stereo", 1, 250, false, 44100, 8, 88200},
        {"1000 ms raised to a playing mixer's 1500 ms buffer", 1000, 1500, true, 44100, 4, 264600},
        {"1000 ms on a decoding mixer", 1000, 1500, false, 44100, 4, 176400},
        {"two minutes at 48 kHz", 120000, 500, false, 48000, 8, 46080000},
        {"12 s of 8-channel float at 384 kHz", 12000, 500, false, 384000, 32, 147456000},
        {"five 5000 ms buffers at 192 kHz", 5, 5000, true, 192000, 4, 19200000},
        {"all bits set is milliseconds, capped", 0xFFFFFFFFu, 500, true, 44100, 4, 2147483644},
        {"the top bit set is milliseconds too, capped", 0x80000000u, 500, false, 44100, 4, 2147483644},
        {"the cap holds whole frames", 0xFFFFFFFFu, 500, false, 44100, 3, 2147483646},
        {"at least one frame", 6, 500, false, 100, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.bytes, TapRingBytes(c.option, c.bufferMs, c.playing, c.rate, c.frameBytes));
    }
}

}  // namespace
