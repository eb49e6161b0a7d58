// Driving a source record through the block protocol, for benchmarks.
#pragma once

#include <cstdint>
#include <vector>

#include "source_record.h"

// Resamples interleaved frames through the block protocol in cycles of
// `cycle` output frames until the source has ended; returns the output.
std::vector<float> ResampleThroughBlocks(SourceRecord& s, const std::vector<float>& input, uint32_t cycle = 1024);
