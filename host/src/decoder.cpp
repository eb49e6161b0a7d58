// File decoding through libsndfile, from a file (by name) or a file image in
// memory, with exact seeking.
//
// libsndfile seeks exactly in PCM and FLAC data. In the lossy codecs it does
// not: measured here, a Vorbis seek can deliver wrong samples for up to one
// block after the target or land some hundred frames away from it while
// reporting the target, an Opus seek delivers slightly different samples for
// thousands of frames until the decoder state settles, and an MP3 seek can
// leave the synthesis in a state that never again matches a sequential decode.
// The truth is therefore the sequential decode from the start, and a lossy
// decoder learns it as it goes: whenever it decodes from a state known to be
// exact, it records a fingerprint (a hash of the samples) of every block of
// kBlockFrames frames. A seek lands well before the target, lets the decoder
// settle, decodes the blocks just before the target and compares them with
// their fingerprints; when they match, the decoder is in the sequential
// decode's state and decodes forward to the target. (Blocks of digital
// silence prove nothing, as they decode alike in any state: the comparison
// uses the latest blocks before the target whose samples vary.) Where no
// fingerprints exist yet, or the comparison keeps failing, it decodes forward
// from an exact point (the current position or the start), recording
// fingerprints on the way, so every later seek into that stretch is quick.
//
// A decoder is used by one thread at a time.
#include "decoder.h"

#include "orva.h"
#include "sample_convert.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr uint64_t kBlockFrames = 4096;     // frames per fingerprint
constexpr uint64_t kSettleFrames = 16384;   // decoded and dropped after a libsndfile seek
constexpr uint64_t kVerifyBlocks = 2;       // fingerprints that must match before the target
// An MPEG-2 layer III seek lands in a state that never matches again about
// three times in four: several landing points are tried, each further back.
constexpr int kSeekAttempts = 24;           // landing points tried before decoding from an exact point
constexpr uint64_t kAttemptStep = 2311;     // moves each new landing point a few codec frames back
constexpr uint64_t kChunkFrames = 4096;     // frames per libsndfile read

// Where the file's bytes come from: a memory image or an open file, both
// seen as size bytes starting at base.
struct Source {
    const unsigned char* memory = nullptr;
    int fd = -1;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t pos = 0;
};

sf_count_t SourceLength(void* user)
{
    return static_cast<sf_count_t>(static_cast<Source*>(user)->size);
}

sf_count_t SourceSeek(sf_count_t offset, int whence, void* user)
{
    auto* src = static_cast<Source*>(user);
    sf_count_t from = whence == SEEK_CUR ? static_cast<sf_count_t>(src->pos)
                      : whence == SEEK_END ? static_cast<sf_count_t>(src->size)
                                           : 0;
    sf_count_t to = from + offset;
    if (to < 0) return -1;
    src->pos = static_cast<uint64_t>(to);
    return to;
}

sf_count_t SourceRead(void* ptr, sf_count_t count, void* user)
{
    auto* src = static_cast<Source*>(user);
    if (count <= 0 || src->pos >= src->size) return 0;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(count), src->size - src->pos);
    if (src->memory) {
        std::memcpy(ptr, src->memory + src->pos, n);
    } else {
        uint64_t done = 0;
        while (done < n) {
            ssize_t got = pread(src->fd, static_cast<char*>(ptr) + done, n - done,
                                static_cast<off_t>(src->base + src->pos + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<uint64_t>(got);
        }
        n = done;
    }
    src->pos += n;
    return static_cast<sf_count_t>(n);
}

sf_count_t SourceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t SourceTell(void* user)
{
    return static_cast<sf_count_t>(static_cast<Source*>(user)->pos);
}

SF_VIRTUAL_IO gSourceIo = {SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};

// Adds samples to hash; *varied becomes true when one of them differs from
// first.
uint64_t HashSamples(uint64_t hash, const float* samples, uint64_t count, uint32_t first, bool* varied)
{
    bool differs = false;
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &samples[i], 4);
        differs |= bits != first;
        hash = (hash ^ bits) * 0x100000001B3ull;
        hash ^= hash >> 29;
    }
    *varied |= differs;
    return hash;
}

constexpr uint64_t kHashSeed = 0xCBF29CE484222325ull;

}  // namespace

// A block's fingerprint. Only a block whose samples vary can show that a
// seek went right: digital silence decodes to the same zeros in any state.
struct Mark {
    uint64_t hash;
    bool varied;
};

struct Decoder {
    Source source;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    DecoderFormat format{};
    bool verifiedSeeks = false;   // libsndfile's own seek is not trusted
    uint64_t pos = 0;             // the frame the next read delivers
    // Fingerprints of blocks 0 .. marks.size()-1, recorded while exact.
    bool exact = true;            // pos was reached the way a sequential decode reaches it
    uint64_t blockHash = kHashSeed; // the hash of the current block so far (while exact)
    uint32_t blockFirst = 0;        // the bits of the current block's first sample
    bool blockVaried = false;       // a sample of the current block differs from the first
    std::vector<Mark> marks;
    std::vector<float> scratch;   // kChunkFrames frames
};

namespace {

// libsndfile reports a failed open in process-wide state (its error number
// and log text), written during the open: opens in different threads take
// turns, and the error is read before the next one may start.
std::mutex gOpenLock;

int32_t OpenError()
{
    switch (sf_error(nullptr)) {
    case SF_ERR_SYSTEM:
        return HOST_ERR_FILE_OPEN;
    default:
        return HOST_ERR_FILE_FORMAT;
    }
}

// HOST_ERR_OK, or why the file cannot be decoded.
int32_t OpenSndfile(Decoder* d)
{
    d->source.pos = 0;
    d->info = SF_INFO{};
    std::lock_guard<std::mutex> lock(gOpenLock);
    d->file = sf_open_virtual(&gSourceIo, SFM_READ, &d->info, &d->source);
    return d->file != nullptr ? HOST_ERR_OK : OpenError();
}

// Back to frame 0 in a fresh decoder: the state a sequential decode starts in.
bool Restart(Decoder* d)
{
    if (d->file) sf_close(d->file);
    d->file = nullptr;
    d->pos = 0;
    d->exact = true;
    d->blockHash = kHashSeed;
    d->blockVaried = false;
    return OpenSndfile(d) == HOST_ERR_OK;
}

// Records or checks the fingerprints of what was just decoded at d->pos.
void NoteDecoded(Decoder* d, const float* data, uint64_t frames)
{
    uint32_t chans = d->format.chans;
    uint64_t at = d->pos;
    while (frames > 0) {
        uint64_t inBlock = at % kBlockFrames;
        uint64_t n = std::min(frames, kBlockFrames - inBlock);
        if (inBlock == 0) std::memcpy(&d->blockFirst, data, 4);
        d->blockHash = HashSamples(d->blockHash, data, n * chans, d->blockFirst, &d->blockVaried);
        at += n;
        data += n * chans;
        frames -= n;
        if (at % kBlockFrames == 0) {
            uint64_t block = at / kBlockFrames - 1;
            if (block < d->marks.size()) {
                if (d->marks[block].hash != d->blockHash) d->exact = false;
            } else if (block == d->marks.size()) {
                // Without room for the mark the decoder stops recording: the
                // samples decoded are delivered all the same, and later seeks
                // decode from an exact point instead.
                try {
                    d->marks.push_back(Mark{d->blockHash, d->blockVaried});
                } catch (const std::bad_alloc&) {
                    d->exact = false;
                }
            }
            d->blockHash = kHashSeed;
            d->blockVaried = false;
        }
        if (!d->exact) return;
    }
}

// Decodes frames frames (pos + frames <= length) into out as float. Past the
// data libsndfile delivers, up to the length, it delivers silence, so the
// length is what reading delivers in every case.
void DecodeFloat(Decoder* d, float* out, uint64_t frames)
{
    uint32_t chans = d->format.chans;
    uint64_t got = 0;
    while (d->file && got < frames) {
        sf_count_t n = sf_readf_float(d->file, out + got * chans, static_cast<sf_count_t>(frames - got));
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    if (got < frames) std::fill(out + got * chans, out + frames * chans, 0.0f);
    if (d->verifiedSeeks && d->exact) NoteDecoded(d, out, frames);
    d->pos += frames;
}

void Skip(Decoder* d, uint64_t frames)
{
    while (frames > 0) {
        uint64_t n = std::min(frames, kChunkFrames);
        DecodeFloat(d, d->scratch.data(), n);
        frames -= n;
    }
}

// Lands libsndfile at from, lets it settle, and checks the blocks first ..
// first + count - 1 against their fingerprints. On success the decoder is
// exact at the end of those blocks.
bool LandAndVerify(Decoder* d, uint64_t from, uint64_t first, uint64_t count)
{
    if (sf_seek(d->file, static_cast<sf_count_t>(from), SEEK_SET) != static_cast<sf_count_t>(from)) return false;
    d->exact = false;
    d->pos = from;
    Skip(d, first * kBlockFrames - from);
    for (uint64_t b = first; b < first + count; ++b) {
        DecodeFloat(d, d->scratch.data(), kBlockFrames);
        uint32_t firstBits;
        std::memcpy(&firstBits, d->scratch.data(), 4);
        bool varied = false;
        if (HashSamples(kHashSeed, d->scratch.data(), kBlockFrames * d->format.chans, firstBits, &varied) !=
            d->marks[b].hash)
            return false;
    }
    d->exact = true;
    d->blockHash = kHashSeed;
    d->blockVaried = false;
    return true;
}

// Whether blocks first .. first + count - 1 all vary.
bool Telling(const Decoder* d, uint64_t first, uint64_t count)
{
    for (uint64_t b = first; b < first + count; ++b)
        if (!d->marks[b].varied) return false;
    return true;
}

bool SeekVerified(Decoder* d, uint64_t frame)
{
    // Decoding forward from an exact point always works; landings are tried
    // only while they cost less than that.
    bool fromHere = d->exact && d->pos <= frame;
    uint64_t forwardCost = fromHere ? frame - d->pos : frame;
    // The latest blocks before the target whose fingerprints can show a
    // seek right, as long as decoding from them costs less.
    uint64_t anchor = std::min<uint64_t>(frame / kBlockFrames, d->marks.size());
    while (anchor >= kVerifyBlocks && !Telling(d, anchor - kVerifyBlocks, kVerifyBlocks) &&
           frame - (anchor - 1) * kBlockFrames < forwardCost)
        --anchor;
    uint64_t afterLanding = kVerifyBlocks * kBlockFrames + (frame - anchor * kBlockFrames);
    uint64_t spent = 0;
    bool telling = anchor >= kVerifyBlocks && Telling(d, anchor - kVerifyBlocks, kVerifyBlocks);
    for (int attempt = 0; attempt < kSeekAttempts && telling; ++attempt) {
        uint64_t first = anchor - kVerifyBlocks;
        uint64_t back = kSettleFrames + attempt * kAttemptStep;
        if (first * kBlockFrames < back || spent + back + afterLanding >= forwardCost) break;
        if (LandAndVerify(d, first * kBlockFrames - back, first, kVerifyBlocks)) {
            Skip(d, frame - d->pos);
            return true;
        }
        spent += back + kVerifyBlocks * kBlockFrames;
        fromHere = false;
    }
    if (!fromHere && !Restart(d)) return false;
    Skip(d, frame - d->pos);
    return true;
}

uint32_t ChannelType(int format)
{
    int major = format & SF_FORMAT_TYPEMASK;
    int sub = format & SF_FORMAT_SUBMASK;
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
        return HOST_CHANTYPE_WAV;
    case SF_FORMAT_AIFF:
        return HOST_CHANTYPE_AIFF;
    case SF_FORMAT_FLAC:
        return HOST_CHANTYPE_FLAC;
    case SF_FORMAT_OGG:
        return sub == SF_FORMAT_OPUS ? HOST_CHANTYPE_OPUS : HOST_CHANTYPE_OGG;
    case SF_FORMAT_MPEG:
        return sub == SF_FORMAT_MPEG_LAYER_III ? HOST_CHANTYPE_MP3 : HOST_CHANTYPE_OTHER_FILE;
    default:
        return HOST_CHANTYPE_OTHER_FILE;
    }
}

// Bits per sample of data libsndfile decodes losslessly; 0 for the rest,
// which is the data whose seeks need verifying.
uint32_t LosslessBits(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return 8;
    case SF_FORMAT_PCM_16:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 32;
    case SF_FORMAT_DOUBLE:
        return 64;
    default:
        return 0;
    }
}

// The length is what a sequential decode delivers. libsndfile knows it for
// PCM, FLAC and Ogg (from the stream's own sample counts); for MP3 it may
// count encoder padding or estimate from the bit rate, so an MP3 file is
// decoded once to count it (which also fingerprints every block). So is a
// file whose length libsndfile does not know (0 stands for that in FLAC).
bool MeasureLength(Decoder* d)
{
    bool known = d->info.frames > 0 && d->info.frames != SF_COUNT_MAX;
    if (known && (d->info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) {
        d->format.frames = static_cast<uint64_t>(d->info.frames);
        return true;
    }
    uint64_t frames = 0;
    float* buf = d->scratch.data();
    sf_count_t n;
    while ((n = sf_readf_float(d->file, buf, kChunkFrames)) > 0) {
        if (d->verifiedSeeks) NoteDecoded(d, buf, static_cast<uint64_t>(n));
        d->pos += static_cast<uint64_t>(n);
        frames += static_cast<uint64_t>(n);
    }
    d->format.frames = frames;
    // The partial last block stays unrecorded, as it never completes.
    std::vector<Mark> marks = std::move(d->marks);
    if (!Restart(d)) return false;
    d->marks = std::move(marks);
    return true;
}

int32_t OpenSource(Source* src, const void* file, bool memory, uint64_t offset, uint64_t length)
{
    if (memory) {
        if (length == 0 || offset >= length) return HOST_ERR_BAD_PARAM;
        src->memory = static_cast<const unsigned char*>(file) + offset;
        src->size = length - offset;
        return HOST_ERR_OK;
    }
    int fd = open(static_cast<const char*>(file), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return HOST_ERR_FILE_OPEN;
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return HOST_ERR_FILE_OPEN;
    }
    uint64_t total = static_cast<uint64_t>(st.st_size);
    src->fd = fd;
    src->base = offset;
    src->size = offset >= total ? 0 : total - offset;
    if (length != 0 && length < src->size) src->size = length;
    return HOST_ERR_OK;
}


int32_t Setup(Decoder* d)
{
    if (int32_t error = OpenSndfile(d); error != HOST_ERR_OK) return error;
    if (d->info.channels <= 0 || d->info.samplerate <= 0) return HOST_ERR_FILE_FORMAT;
    d->format.rate = static_cast<uint32_t>(d->info.samplerate);
    d->format.chans = static_cast<uint32_t>(d->info.channels);
    d->format.ctype = ChannelType(d->info.format);
    d->format.origBits = LosslessBits(d->info.format);
    d->verifiedSeeks = d->format.origBits == 0;
    try {
        d->scratch.resize(kChunkFrames * d->format.chans);
        if (!MeasureLength(d)) return HOST_ERR_FILE_FORMAT;
    } catch (const std::bad_alloc&) {
        return HOST_ERR_NO_MEMORY;
    }
    return HOST_ERR_OK;
}

}  // namespace

Decoder* DecoderOpen(const void* file, bool memory, uint64_t offset, uint64_t length, DecoderFormat* format,
                     int32_t* error)
{
    int32_t dummy;
    if (!error) error = &dummy;
    if (!file || !format) {
        *error = HOST_ERR_BAD_PARAM;
        return nullptr;
    }
    auto* d = new (std::nothrow) Decoder;
    if (!d) {
        *error = HOST_ERR_NO_MEMORY;
        return nullptr;
    }
    int32_t result = OpenSource(&d->source, file, memory, offset, length);
    if (result == HOST_ERR_OK) result = Setup(d);
    if (result != HOST_ERR_OK) {
        DecoderClose(d);
        *error = result;
        return nullptr;
    }
    *format = d->format;
    *error = HOST_ERR_OK;
    return d;
}

uint64_t DecoderRead(Decoder* d, void* out, uint64_t frames, uint32_t sampleBytes)
{
    if (!d || !out || (sampleBytes != 1 && sampleBytes != 2 && sampleBytes != 4)) return 0;
    // Without its file (libsndfile could not reopen it) there is nothing to
    // read, which is not silence.
    if (!d->file) return 0;
    frames = std::min(frames, d->format.frames - d->pos);
    uint32_t chans = d->format.chans;
    uint64_t done = 0;
    while (done < frames) {
        uint64_t n = std::min(frames - done, kChunkFrames);
        unsigned char* dst = static_cast<unsigned char*>(out) + done * chans * sampleBytes;
        if (sampleBytes == 4 && reinterpret_cast<uintptr_t>(dst) % alignof(float) == 0) {
            DecodeFloat(d, reinterpret_cast<float*>(dst), n);
        } else {
            DecodeFloat(d, d->scratch.data(), n);
            ConvertFromFloat(d->scratch.data(), dst, n * chans, sampleBytes);
        }
        done += n;
    }
    return done;
}

bool DecoderSeek(Decoder* d, uint64_t frame)
{
    if (!d || frame > d->format.frames) return false;
    if (d->verifiedSeeks) return SeekVerified(d, frame);
    if (sf_seek(d->file, static_cast<sf_count_t>(frame), SEEK_SET) == static_cast<sf_count_t>(frame)) {
        d->pos = frame;
        return true;
    }
    // The end of data whose length had to be counted, or a failing seek.
    if (!Restart(d)) return false;
    Skip(d, frame);
    return true;
}

bool DecoderBroken(const Decoder* d) { return d && !d->file; }

uint64_t DecoderTell(const Decoder* d)
{
    return d ? d->pos : 0;
}

void DecoderClose(Decoder* d)
{
    if (!d) return;
    if (d->file) sf_close(d->file);
    if (d->source.fd >= 0) close(d->source.fd);
    delete d;
}
