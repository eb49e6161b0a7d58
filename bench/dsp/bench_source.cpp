/*
 * Pulls a vector of samples through a source block by block and collects the output. MixBlock gets
 * its input through two callbacks that share one Feed: FeedFetch copies the next frames and
 * advances the position, FeedStopped compares that position with the end of the data. The outer
 * loop counts cycles, the inner one fills a cycle with blocks no longer than PositionBlockBound
 * allows.
 */
#include "bench_source.h"

#include <algorithm>
#include <cstring>

namespace {

struct Feed {
    const std::vector<float>* data;
    size_t next = 0;
};

uint32_t FeedFetch(void* context, MixerSource* source, float* address, uint32_t frames)
{
    auto* feed = static_cast<Feed*>(context);
    const size_t left = feed->data->size() / source->chans - feed->next;
    // Near the end this is less than was asked for, and 0 once the data is used up.
    const size_t n = std::min<size_t>(frames, left);
    std::memcpy(address, feed->data->data() + feed->next * source->chans, n * source->chans * sizeof(float));
    feed->next += n;
    return uint32_t(n);
}

bool FeedStopped(void* context, MixerSource* source)
{
    auto* feed = static_cast<Feed*>(context);
    return feed->next * source->chans >= feed->data->size();
}

}  // namespace

std::vector<float> ResampleThroughBlocks(SourceRecord& s, const std::vector<float>& input, uint32_t cycle)
{
    Feed feed{&input};
    const SourceReader reader{FeedFetch, FeedStopped, &feed};
    const uint32_t chans = s.source.chans;
    const double ratio = double(s.mixer.freq) / s.source.freqAttr;
    // An estimate with room to spare: 441000 frames at 44100 to 48000 Hz with a cycle of 1024 give
    // 480000 + 2048 + 16 frames.
    std::vector<float> out(size_t((input.size() / chans) * ratio + 2 * cycle + 16) * chans, 0.0f);
    std::vector<float> scratch;
    size_t produced = 0;
    for (bool ended = false; !ended;) {
        uint32_t left = cycle;
        while (left > 0) {
            const uint32_t b = std::min(left, PositionBlockBound(&s.source));
            const size_t need = BlockScratchFloats(&s.source, BlockNeed(&s.source, b));
            if (scratch.size() < need) scratch.resize(need);
            // Must come before MixBlock, which is given a pointer into out; growing the vector may
            // move it.
            if (out.size() < (produced + b) * chans) out.resize((produced + b) * chans, 0.0f);
            const BlockPlan plan = MixBlock(&s.source, scratch.data(), b, reader, out.data() + produced * chans, chans);
            if (plan.endLoop) break;
            const uint32_t count = plan.mix ? plan.count : 0;
            produced += count;
            left -= count;
            if (plan.ended) {
                ended = true;
                break;
            }
        }
        // A whole cycle without a single frame means no progress, so the loop stops even though no
        // end was reported.
        if (left == cycle && !ended) break;  // nothing more comes
    }
    out.resize(produced * chans);
    return out;
}
