// File streams: a decoder behind a channel.
#include "decoder.h"
#include "host.h"

#include <cstring>

namespace {

// A looping file that decodes to nothing would spin; a read wraps at most
// this often.
constexpr int kMaxWrapsPerRead = 64;

} // namespace

// With regions[0] held. A decoding channel's raw position is its data
// position, so it restarts at 0 when a looping file starts over; a playing
// channel's counts every byte produced.
uint32_t ReadFileData(Channel* ch, void* buffer, uint32_t want, FiringList& fired, bool* ended)
{
    std::vector<uint8_t> scratch;
    if (!buffer && want) {
        scratch.resize(want);
        buffer = scratch.data();
    }
    auto* out = static_cast<uint8_t*>(buffer);
    bool loop;
    uint64_t rawFrom;
    {
        std::lock_guard<std::mutex> lock(ch->m);
        loop = (ch->flags & HOST_FLAG_LOOP) != 0;
        rawFrom = ch->produced;
    }
    *ended = false;
    uint32_t done = 0;
    for (int wraps = 0; done < want;) {
        // A looping file meets its syncs once per stretch: room for the
        // firings of one more, or the read ends short here.
        if (wraps > 0) {
            std::lock_guard<std::mutex> lock(ch->m);
            size_t room = ch->syncs.size() + 1;
            if (fired.capacity() - fired.size() < room) {
                try {
                    fired.reserve(fired.size() + room);
                } catch (const std::bad_alloc&) {
                    break;
                }
            }
        }
        uint64_t at = DecoderTell(ch->decoder);
        uint64_t frames = DecoderRead(ch->decoder, out + done, (want - done) / ch->frameBytes, ch->sampleBytes);
        if (frames == 0 && DecoderBroken(ch->decoder)) break;  // short, not ended
        auto bytes = uint32_t(frames * ch->frameBytes);
        bool endHit = DecoderTell(ch->decoder) >= ch->fileFrames || frames == 0;
        {
            std::lock_guard<std::mutex> lock(ch->m);
            CollectProduced(ch, at * ch->frameBytes, bytes, endHit, rawFrom + done, fired);
        }
        done += bytes;
        if (!endHit) continue;
        if (!loop || ch->fileFrames == 0 || ++wraps > kMaxWrapsPerRead || !DecoderSeek(ch->decoder, 0)) {
            *ended = true;
            break;
        }
    }
    std::lock_guard<std::mutex> lock(ch->m);
    ch->produced = IsDecoding(ch) ? DecoderTell(ch->decoder) * ch->frameBytes : rawFrom + done;
    FinishProduced(ch, *ended, fired);
    return done;
}

bool SeekFile(Channel* ch, uint64_t frame) { return DecoderSeek(ch->decoder, frame); }

void CloseFile(Channel* ch)
{
    if (!ch->decoder) return;
    DecoderClose(ch->decoder);
    ch->decoder = nullptr;
    ch->image.clear();
    ch->image.shrink_to_fit();
}

extern "C" ORVA_API uint32_t ORVA_StreamCreateFile(uint32_t mem, const void* file, uint64_t offset, uint64_t length,
                                                   uint32_t flags)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!file || mem > HOST_FILE_MEMORY) return Fail(HOST_ERR_BAD_PARAM, 0u);
        if (mem == HOST_FILE_MEMORY && (length == 0 || offset >= length)) return Fail(HOST_ERR_BAD_PARAM, 0u);
        std::vector<uint8_t> image;
        const void* source = file;
        uint64_t imageOffset = offset, imageLength = length;
        if (mem == HOST_FILE_MEMORY) {
            // The channel keeps its own copy: the application's block may go.
            try {
                image.assign(static_cast<const uint8_t*>(file) + offset, static_cast<const uint8_t*>(file) + length);
            } catch (...) {
                return Fail(HOST_ERR_NO_MEMORY, 0u);
            }
            source = image.data();
            imageOffset = 0;
            imageLength = image.size();
        }
        DecoderFormat format{};
        int32_t error = HOST_ERR_FILE_OPEN;
        Decoder* decoder = DecoderOpen(source, mem == HOST_FILE_MEMORY, imageOffset, imageLength, &format, &error);
        if (!decoder) return Fail(error, 0u);
        Channel* ch = NewChannel(format.rate, format.chans, flags, &error);
        if (!ch) {
            DecoderClose(decoder);
            return Fail(error, 0u);
        }
        ch->decoder = decoder;
        ch->isFile = true;
        ch->image = std::move(image);
        ch->fileFrames = format.frames;
        ch->ctype = format.ctype;
        ch->origBits = format.origBits;
        return PublishChannel(ch);
    });
}
