// Copying a split's channels out of the shared ring.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies whole frames from in to out: byte j of an output frame (outFrame
// bytes) is byte pick[j] of its input frame (inFrame bytes). Returns the
// frames copied, from the first on; the caller copies the rest over the
// output after them, which may hold scratch (nothing is written past
// frames * outFrame bytes, nothing read past frames * inFrame).
using PickedFramesCopy = size_t (*)(const uint8_t* in, uint8_t* out, size_t frames, const uint8_t* pick,
                                    uint32_t inFrame, uint32_t outFrame);

namespace split_avx2 {
size_t CopyPickedFrames(const uint8_t* in, uint8_t* out, size_t frames, const uint8_t* pick, uint32_t inFrame,
                        uint32_t outFrame);
}
