// The fuzzer's operations: each makes one public call with arguments picked
// from the world and checks what came back.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fuzz.h"
#include "test_files.h"

namespace fuzz {
namespace {

// Calls that return counts, flags, levels or positions fail with all bits set, because 0 is a
// normal result there. Calls that return a handle or a yes/no fail with 0. Each operation
// therefore works out for itself whether its call failed and passes that to Check.
constexpr uint32_t kFail32 = 0xFFFFFFFFu;
constexpr uint64_t kFail64 = ~uint64_t(0);
// The largest read, 1 MiB. Read puts flags into the same 32-bit word as the byte count, so a
// larger limit must stay clear of the flag bits.
constexpr uint32_t kMaxRead = 1u << 20;

// ---- checks ----------------------------------------------------------------

// The call being made, as the log shows it.
thread_local char tCall[200];

// The format attribute stands on a separate declaration because GCC does not accept it in this
// place on a definition. With it, the compiler checks the arguments against the format.
void Note(Context& c, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Must run before the call it describes. If the call crashes, the log already ends with it, and
// the checks afterwards quote tCall in their findings.
void Note(Context& c, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(tCall, sizeof tCall, format, args);
    va_end(args);
    // Passed through "%s" because the finished text may hold percent signs, for example from a
    // file path, which must not be read as a format again.
    LogCall(c.thread, "%s", tCall);
}

// A call returned its failure value exactly when it set an error, and that
// error is one it documents.
void Check(bool failed, std::initializer_list<int32_t> allowed)
{
    // Reads the code of the latest library call, so no other library call may come between the
    // tested one and Check. That is why operations make their extra queries before the tested call
    // or after Check.
    const int32_t error = ORVA_ErrorGetCode();
    if (!failed) {
        if (error != HOST_ERR_OK) Finding("%s succeeded with error %d set", tCall, error);
        return;
    }
    if (error == HOST_ERR_OK) Finding("%s returned its failure value with HOST_ERR_OK", tCall);
    // The list is an upper bound: an error outside it ends the run, while a listed error that does
    // not turn up goes unnoticed.
    if (std::find(allowed.begin(), allowed.end(), error) == allowed.end())
        Finding("%s failed with error %d, which it does not document", tCall, error);
}

// For calls whose failure value is also a valid result: only an error set
// makes it a failure.
void CheckAmbiguous(bool failureValue, std::initializer_list<int32_t> allowed)
{
    // Take a result of 0 bytes available: with no error set it is a plain answer and passes, with
    // an error set it is a failure and goes on to Check. A result such as 40 with an error set is
    // a finding. Check reads the code a second time, so this relies on reading not clearing it.
    const int32_t error = ORVA_ErrorGetCode();
    if (error == HOST_ERR_OK) return;
    if (!failureValue) Finding("%s set error %d without returning its failure value", tCall, error);
    Check(true, allowed);
}

// A read's buffer: the bytes asked for and a guard after them, filled with
// a pattern that shows what the call wrote.
constexpr uint8_t kUnwritten = 0xA5;

// Assigning rewrites the whole buffer, so nothing from an earlier read remains. For 10 bytes the
// buffer has 74, and bytes 10 to 73 must still hold the pattern after the call.
void FillReadBuffer(std::vector<uint8_t>& buffer, uint32_t bytes) { buffer.assign(size_t(bytes) + 64, kUnwritten); }

// A read delivered no more than it was asked for and wrote nothing beyond.
void CheckReadBounds(const std::vector<uint8_t>& buffer, uint32_t bytes, uint32_t got)
{
    // Callers must have dealt with kFail32 already, since taken as a count it would look like a
    // huge read.
    if (got > bytes) Finding("%s delivered %u bytes", tCall, got);
    for (size_t i = bytes; i < buffer.size(); ++i)
        if (buffer[i] != kUnwritten) Finding("%s wrote past the bytes asked for", tCall);
}

// ---- picking ---------------------------------------------------------------

ChannelPtr PickChannel(Context& c, std::initializer_list<Kind> kinds, uint32_t percent = 85)
{
    // The lock covers the list, not the channel that is returned. The shared pointer keeps the
    // record alive after another thread has replaced its place in the list, though its handle may
    // have been freed by then.
    std::lock_guard<std::mutex> lock(c.world->mutex);
    auto& all = c.world->channels;
    // With the default of 85 and a matching channel in the list, 85 % of picks have a wanted kind,
    // 12 % are drawn from the whole list whatever the kind, and 3 % are made-up handles. When
    // nothing matches, the pick falls through to the last two. When the list is empty, it is a
    // made-up handle.
    if (!all.empty() && c.rng.Percent(percent)) {
        ChannelPtr found;
        uint32_t seen = 0;
        // Chooses evenly in one pass without counting first: the k-th match replaces the earlier
        // choice with chance 1/k. Of three matches, the first is kept with chance 1 * 1/2 * 2/3 =
        // 1/3, the same as the other two.
        for (const ChannelPtr& ch : all)
            if (std::find(kinds.begin(), kinds.end(), ch->kind) != kinds.end() && c.rng.Below(++seen) == 0) found = ch;
        if (found) return found;
    }
    if (!all.empty() && c.rng.Percent(80)) return all[c.rng.Below(uint32_t(all.size()))];
    // This record is not in the world's list and keeps its defaults, so its channel count is 0.
    // Operations that divide by the count or draw below it have to allow for that.
    auto garbage = std::make_shared<Channel>();
    garbage->handle = c.rng.Pick<uint32_t>({0u, 1u, 0xFFFFFFFFu, uint32_t(c.rng.Next()), 0x00100001u});
    return garbage;
}

uint32_t PickHandle(Context& c, std::initializer_list<Kind> kinds, uint32_t percent = 85)
{
    return PickChannel(c, kinds, percent)->handle;
}

void Add(Context& c, uint32_t handle, Kind kind, uint32_t freq, uint32_t chans, uint32_t flags, bool finite)
{
    // The record is filled before the lock is taken and the list sees it, so other threads do not
    // meet it half set.
    auto ch = std::make_shared<Channel>();
    ch->handle = handle;
    ch->freq = freq;
    ch->kind = kind;
    ch->chans = chans;
    ch->decoding = (flags & HOST_FLAG_DECODING) != 0;
    ch->isFloat = (flags & HOST_FLAG_FLOAT) != 0;
    ch->finite = finite;
    std::lock_guard<std::mutex> lock(c.world->mutex);
    // Goes into made even if the channel is later pushed out of the list below. Being pushed out
    // does not free it in the library; FreeAll finds it through made.
    c.world->made.push_back(handle);
    // A world that only grows would make later calls slow: once it holds 60
    // channels, each new one takes the place of an old one.
    auto& channels = c.world->channels;
    if (channels.size() < 60)
        channels.push_back(ch);
    else
        channels[c.rng.Below(uint32_t(channels.size()))] = ch;
}

void MarkStale(Context& c, uint32_t handle)
{
    // The record stays in the list under its old handle, so later picks from the whole list hand
    // freed handles to the library on purpose. A channel freed inside a sync callback is not
    // marked here, so a kind is a hint and not a promise that the handle is alive.
    std::lock_guard<std::mutex> lock(c.world->mutex);
    for (ChannelPtr& ch : c.world->channels)
        if (ch->handle == handle) ch->kind = Kind::Stale;
}

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Mixer: return "mixer";
    case Kind::Split: return "split";
    case Kind::User: return "user stream";
    case Kind::File: return "file";
    case Kind::Stale: return "freed";
    default: return "garbage";
    }
}

// One pick in ten falls outside 100 to 1000000, two in ten hit the exact ends, one is spread over
// the whole range with both ends included, and the other six are common rates.
uint32_t PickRate(Context& c)
{
    switch (c.rng.Below(10)) {
    case 0: return 100;
    case 1: return 1000000;
    case 2: return c.rng.Pick<uint32_t>({0u, 99u, 1000001u, 0xFFFFFFFFu});
    case 3: return 100 + c.rng.Below(1000000 - 100 + 1);
    default: return c.rng.Pick<uint32_t>({8000u, 11025u, 22050u, 32000u, 44100u, 48000u, 96000u});
    }
}

uint32_t PickChans(Context& c)
{
    // One pick in twenty leaves the usual 1 to 8 channels, down to 0 and up to 65.
    if (c.rng.Percent(5)) return c.rng.Pick<uint32_t>({0u, 9u, 33u, 64u, 65u});
    return 1 + c.rng.Below(8);
}

uint32_t PickFormat(Context& c) { return c.rng.Pick<uint32_t>({0u, HOST_FLAG_8BIT, HOST_FLAG_FLOAT}); }

// Seven of twelve cases are fixed special values, which may lie outside low to high. The rest are
// spread evenly from low up to but not including high, in 2^20 steps: with 0 and 10, a draw of
// 524288 gives 5.0.
float PickValue(Context& c, float low, float high)
{
    switch (c.rng.Below(12)) {
    case 0: return 0.0f;
    case 1: return std::numeric_limits<float>::quiet_NaN();
    case 2: return std::numeric_limits<float>::infinity();
    case 3: return -std::numeric_limits<float>::infinity();
    case 4: return -1.0f;
    case 5: return 1e30f;
    case 6: return -0.0f;
    default: return low + (high - low) * float(c.rng.Below(1u << 20)) / float(1u << 20);
    }
}

uint64_t PickBytes(Context& c)
{
    switch (c.rng.Below(8)) {
    case 0: return 0;
    // Counts too small or too odd to make up whole frames in many formats.
    case 1: return 1 + c.rng.Below(15);
    case 2: return kFail64;
    // Powers of two from 2^32 to 2^62. Their low 32 bits are 0, so a call that cut the value to 32
    // bits would behave as if it had been given 0.
    case 3: return uint64_t(1) << (32 + c.rng.Below(31));
    // The limit itself is drawn first, from 2^4 to 2^21, which makes small values far more common
    // than one even draw would.
    default: return c.rng.Below(1u << (4 + c.rng.Below(18)));
    }
}

uint32_t PickPosMode(Context& c)
{
    // HOST_POS_BYTES is listed twice so that it comes up in two picks of six.
    uint32_t unit = c.rng.Pick<uint32_t>({HOST_POS_BYTES, HOST_POS_BYTES, HOST_POS_FRAMES, HOST_POS_RESTART, 2u, 0xFFu});
    if (c.rng.Percent(20)) unit |= HOST_POS_NO_FADE_IN;
    return unit;
}

// ---- sync callbacks ---------------------------------------------------------

World* gWorld = nullptr;

void React(uint32_t channel)
{
    // The pointer is null until MakeFiles has set it.
    if (!gWorld) return;
    if (!channel) Finding("a sync callback got channel 0");
    // The count is shared by the threads. In a run with one thread it makes the reaction follow
    // from the seed; with several, it depends on how their callbacks interleave.
    const uint32_t n = gWorld->syncCalls.fetch_add(1);
    if (!gWorld->options.reentrant) return;
    // What applications do at a point of a stream.
    switch (n % 6) {
    case 0: ORVA_Mixer_ChannelRemove(channel); break;
    case 1: ORVA_ChannelSetAttribute(channel, HOST_ATTR_VOLUME, float(n % 11) * 0.1f); break;
    // The bit worth 8 alternates pausing and resuming: n = 2 resumes, 8 and 14 pause, 20 resumes.
    // The results of these calls are not checked, because Check would report them under tCall,
    // which still holds whatever Note last recorded on this thread.
    case 2: ORVA_Mixer_ChannelFlags(channel, (n & 8) ? SRCF_PAUSED : 0, SRCF_PAUSED); break;
    case 3: ORVA_ChannelSetAttribute(channel, HOST_ATTR_RESAMPLE_QUALITY, float(n % 7)); break;
    case 4: ORVA_Mixer_ChannelSetPosition(channel, 0, HOST_POS_BYTES); break;
    // Of every twelve callbacks only one frees its channel: n = 5 does, n = 11 reaches this case
    // and does nothing.
    default: if (n % 12 == 5) ORVA_StreamFree(channel); break;
    }
}

void SyncProc(uint32_t, uint32_t channel, uint32_t, void*) { React(channel); }
// For syncs whose type asks for a position as a fifth argument. The type and the procedure must be
// chosen together, as SetSync and SourceSync do.
void SyncProcPos(uint32_t, uint32_t channel, uint32_t, void*, uint64_t) { React(channel); }

// ---- user streams -------------------------------------------------------------

// Finite samples, as many as asked or fewer, whole samples (sometimes not
// whole frames), now and then nothing, and an end for some.
uint32_t UserProc(uint32_t, void* buffer, uint32_t length, void* user)
{
    // The state belongs to the world's users list, not to the stream, so it is still there if the
    // library calls once more around a free.
    auto* s = static_cast<UserStream*>(user);
    // Once ended, it stays ended and returns the flag with a byte count of 0.
    if (s->ended) return HOST_PROC_ENDED;
    uint32_t frames = length / s->frameBytes;
    switch (s->rng.Below(10)) {
    case 0: frames = 0; break;
    case 1: frames = s->rng.Below(frames + 1); break;
    default: break;
    }
    bool ends = false;
    if (s->endsAfter && s->frame + frames >= s->endsAfter) {
        // Cuts the last block to what is left: at frame 990 with an end at 1000, a request for 20
        // frames gives 10 and the end flag. As frame cannot pass endsAfter this way, the
        // subtraction does not wrap.
        frames = uint32_t(s->endsAfter - s->frame);
        ends = true;
    }
    uint32_t samples = frames * (s->frameBytes / s->sampleBytes);
    // With 4 stereo frames this gives 7 samples, so the block ends in the middle of a frame. In
    // mono it is simply one frame less.
    if (samples && s->rng.Percent(3)) samples -= 1;  // a part of a frame
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < samples; ++i) {
        // The factor 0.9 leaves room in the conversions below: 16-bit samples stay within about
        // 29490 either side of 0, and 8-bit ones between 14 and 242.
        const double v = std::sin(double(s->frame * 7 + i) * 0.013) * 0.9;
        if (s->isFloat) {
            float f = float(v);
            std::memcpy(out + 4 * i, &f, 4);
        } else if (s->sampleBytes == 2) {
            auto x = int16_t(v * 32767.0);
            std::memcpy(out + 2 * i, &x, 2);
        } else {
            out[i] = uint8_t(128 + int(v * 127.0));
        }
    }
    s->frame += frames;
    if (ends) s->ended = true;
    // The byte count and the end flag share the return value, so the last block can carry data and
    // the end together.
    return samples * s->sampleBytes | (ends ? HOST_PROC_ENDED : 0);
}

// ---- operations ----------------------------------------------------------------

void CreateMixer(Context& c)
{
    // Drawn into variables in a fixed order before the call. Drawn inside an argument list, their
    // order would be up to the compiler, and one seed could give different runs.
    const uint32_t freq = PickRate(c), chans = PickChans(c);
    uint32_t flags = PickFormat(c) | (c.rng.Percent(75) ? HOST_FLAG_DECODING : 0);
    if (c.rng.Percent(50)) flags |= c.rng.Pick<uint32_t>({MIXF_AUTO_END, MIXF_FILL, MIXF_POSITION_HISTORY, MIXF_REFILL});
    // Drawn apart from the line above, so this flag also occurs together with one of the others.
    if (c.rng.Percent(20)) flags |= MIXF_POSITION_HISTORY;
    if (c.rng.Percent(5)) flags |= uint32_t(c.rng.Next());
    Note(c, "ORVA_Mixer_StreamCreate(%u, %u, 0x%x)", freq, chans, flags);
    const uint32_t h = ORVA_Mixer_StreamCreate(freq, chans, flags);
    Check(h == 0, {HOST_ERR_BAD_PARAM, HOST_ERR_BAD_FORMAT, HOST_ERR_NO_MEMORY, HOST_ERR_INIT});
    // A new mixer has no sources and so counts as finite. Attach can take that mark away, and
    // nothing gives it back, even after the source is removed.
    if (h) Add(c, h, Kind::Mixer, freq, chans, flags, true);
}

void CreateUser(Context& c)
{
    const uint32_t freq = PickRate(c), chans = PickChans(c);
    const uint32_t flags = PickFormat(c) | (c.rng.Percent(85) ? HOST_FLAG_DECODING : 0);
    auto s = std::make_unique<UserStream>();
    s->rng.state = c.rng.Next();
    s->isFloat = (flags & HOST_FLAG_FLOAT) != 0;
    s->sampleBytes = s->isFloat ? 4 : (flags & HOST_FLAG_8BIT) ? 1 : 2;
    // A channel count of 0 is also tried, and UserProc divides by this size, so it must not become
    // 0.
    s->frameBytes = s->sampleBytes * std::max(chans, 1u);
    s->endsAfter = c.rng.Percent(40) ? c.rng.Below(200000) : 0;
    UserStream* state = s.get();
    {
        // The world takes over the state before the stream exists, because the library may call
        // UserProc as soon as it has the pointer. Moving the unique_ptr into the list, or the list
        // growing, does not move the object, so state stays valid. It is kept even if the creation
        // fails.
        std::lock_guard<std::mutex> lock(c.world->mutex);
        c.world->users.push_back(std::move(s));
    }
    Note(c, "ORVA_StreamCreate(%u, %u, 0x%x, user proc)", freq, chans, flags);
    const uint32_t h = ORVA_StreamCreate(freq, chans, flags, UserProc, state);
    Check(h == 0, {HOST_ERR_BAD_PARAM, HOST_ERR_BAD_FORMAT, HOST_ERR_NO_MEMORY, HOST_ERR_INIT});
    if (h) Add(c, h, Kind::User, freq, chans, flags, true);
}

void CreateFile(Context& c)
{
    World& w = *c.world;
    const uint32_t i = c.rng.Below(uint32_t(w.images.size()));
    uint32_t flags = (c.rng.Percent(85) ? HOST_FLAG_DECODING : 0) | (c.rng.Percent(30) ? HOST_FLAG_FLOAT : 0);
    if (c.rng.Percent(10)) flags |= HOST_FLAG_8BIT;
    if (c.rng.Percent(15)) flags |= HOST_FLAG_LOOP;
    uint32_t h;
    if (c.rng.Percent(20) && !w.paths.empty()) {
        const std::string& path = w.paths[c.rng.Below(uint32_t(w.paths.size()))];
        Note(c, "ORVA_StreamCreateFile(name %s, 0x%x)", path.c_str(), flags);
        h = ORVA_StreamCreateFile(HOST_FILE_NAME, path.c_str(), 0, 0, flags);
    } else if (c.rng.Percent(3)) {
        Note(c, "ORVA_StreamCreateFile(memory, null, 0x%x)", flags);
        // A null image with a length of 100, which must end in a documented error or a valid
        // handle like any other call.
        h = ORVA_StreamCreateFile(HOST_FILE_MEMORY, nullptr, 0, 100, flags);
    } else {
        const auto& image = w.images[i];
        Note(c, "ORVA_StreamCreateFile(memory image %u of %zu bytes, 0x%x)", i, image.size(), flags);
        // Hands over a pointer into the world's own image. The images are not changed after
        // MakeFiles, so it stays valid for the rest of the run.
        h = ORVA_StreamCreateFile(HOST_FILE_MEMORY, image.data(), 0, image.size(), flags);
    }
    Check(h == 0, {HOST_ERR_BAD_PARAM, HOST_ERR_BAD_FORMAT, HOST_ERR_NO_MEMORY, HOST_ERR_INIT, HOST_ERR_FILE_OPEN,
                   HOST_ERR_FILE_FORMAT});
    if (!h) return;
    // The operation does not know what the image holds, so it asks the library for the rate,
    // channels and flags. This comes after Check because it is a library call itself and would
    // replace the error code.
    ORVA_CHANNELINFO info{};
    ORVA_ChannelGetInfo(h, &info);
    // A corrupt image may decode to anything, NaN included.
    Add(c, h, Kind::File, info.freq, info.chans, info.flags, w.imageFinite[i]);
}

void CreateSplit(Context& c)
{
    ChannelPtr source = PickChannel(c, {Kind::Mixer, Kind::User, Kind::File, Kind::Split});
    uint32_t flags = (c.rng.Percent(75) ? HOST_FLAG_DECODING : 0);
    if (c.rng.Percent(15)) flags |= HOST_FLAG_LOOP;
    if (c.rng.Percent(15)) flags |= SPLITF_NO_FETCH;
    if (c.rng.Percent(5)) flags |= HOST_FLAG_FLOAT | HOST_FLAG_8BIT;
    int32_t map[12];
    const bool withMap = c.rng.Percent(60);
    uint32_t count = 0;
    if (withMap) {
        count = c.rng.Below(9);
        for (uint32_t k = 0; k < count; ++k) {
            const uint32_t chans = std::max(source->chans, 1u);
            // One entry in twenty names a channel from one to three places past the source's last.
            // The count was raised to at least 1 above, since a made-up source has 0 channels.
            map[k] = int32_t(c.rng.Percent(5) ? chans + c.rng.Below(3) : c.rng.Below(chans));
        }
        // The map ends with a negative number, here -1 to -5 rather than just -1. With at most 8
        // entries the end mark sits at index 8 at the latest, within the 12 places.
        map[count] = -1 - int32_t(c.rng.Below(5));
    }
    Note(c, "ORVA_Split_StreamCreate(%u, 0x%x, %s%u entries)", source->handle, flags, withMap ? "map of " : "no map ",
         count);
    const uint32_t h = ORVA_Split_StreamCreate(source->handle, flags, withMap ? map : nullptr);
    Check(h == 0, {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_DECODING, HOST_ERR_BAD_PARAM, HOST_ERR_NO_MEMORY,
                   HOST_ERR_BAD_FORMAT, HOST_ERR_INIT});
    if (h)
        Add(c, h, Kind::Split, source->freq, withMap ? count : source->chans,
            flags | (source->isFloat ? HOST_FLAG_FLOAT : 0), source->finite);
}

void Attach(Context& c)
{
    ChannelPtr mixer = PickChannel(c, {Kind::Mixer});
    // Mixers are among the sources too, so mixes get nested, and both picks may even be the same
    // mixer. Such refusals are part of what is tested.
    ChannelPtr source = PickChannel(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    uint32_t flags = 0;
    for (uint32_t bit : {SRCF_TAP, SRCF_LEAD, SRCF_MATRIX, SRCF_PAUSED, SRCF_FREE_ON_EXIT, SRCF_FOLD_DOWN,
                         SRCF_NO_FADE_IN, SRCF_PAIR_LEFT, SRCF_PAIR_RIGHT})
        if (c.rng.Percent(15)) flags |= bit;
    if (c.rng.Percent(20)) flags |= SRCF_PAIR(c.rng.Below(16));
    if (c.rng.Percent(5)) flags |= uint32_t(c.rng.Next());
    // 70 % start at 0, 24 % below 200000 and 6 % take a value from PickBytes, which may be far
    // past 32 bits.
    const uint64_t start = c.rng.Percent(70) ? 0 : c.rng.Percent(80) ? c.rng.Below(200000) : PickBytes(c);
    const uint64_t length = c.rng.Percent(70) ? 0 : c.rng.Percent(80) ? c.rng.Below(400000) : PickBytes(c);
    // The mixer is marked before the attach, so that no read sees the
    // source in it while the mark says finite.
    if (!source->finite) mixer->finite = false;
    Note(c, "ORVA_Mixer_StreamAddChannelEx(%u, %u, 0x%x, %llu, %llu)", mixer->handle, source->handle, flags,
         (unsigned long long)start, (unsigned long long)length);
    const uint32_t ok = ORVA_Mixer_StreamAddChannelEx(mixer->handle, source->handle, flags, start, length);
    Check(!ok, {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_DECODING, HOST_ERR_IN_USE, HOST_ERR_BAD_FORMAT,
                HOST_ERR_SPEAKER_PAIR, HOST_ERR_NO_MEMORY, HOST_ERR_INIT});
}

void SourceFlags(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    uint32_t flags = uint32_t(c.rng.Next()), mask = uint32_t(c.rng.Next());
    // Fully random masks seldom touch just the flags that matter here, so half of the masks are
    // cut down to these.
    if (c.rng.Percent(50)) mask &= SRCF_PAUSED | SRCF_LEAD | SRCF_TAP | SRCF_FREE_ON_EXIT | SRCF_PAIR_MASK;
    if (c.rng.Percent(10)) mask = 0;
    Note(c, "ORVA_Mixer_ChannelFlags(%u, 0x%x, 0x%x)", h, flags, mask);
    const uint32_t r = ORVA_Mixer_ChannelFlags(h, flags, mask);
    // The result is the flags themselves, and no flags set is a valid answer, so failure is all
    // bits set and not 0.
    Check(r == kFail32, {HOST_ERR_BAD_HANDLE, HOST_ERR_SPEAKER_PAIR, HOST_ERR_OTHER, HOST_ERR_NO_MEMORY});
}

void Remove(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    Note(c, "ORVA_Mixer_ChannelRemove(%u)", h);
    Check(!ORVA_Mixer_ChannelRemove(h), {HOST_ERR_BAD_HANDLE});
}

void GetMixer(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    Note(c, "ORVA_Mixer_ChannelGetMixer(%u)", h);
    Check(!ORVA_Mixer_ChannelGetMixer(h), {HOST_ERR_BAD_HANDLE});
}

void SetMatrix(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    // 64 by 64 floats are 16 KiB, kept once per thread instead of on the stack with each call.
    static thread_local float matrix[64 * 64];
    const bool bad = c.rng.Percent(15);
    // Weights run from -2 to 2 in steps of an eighth, which a float holds exactly.
    for (float& m : matrix) m = float(int(c.rng.Below(33)) - 16) / 8.0f;
    // Placed among the first 16 weights, because a small matrix uses only the start of the array
    // and a bad value further on would go unread.
    if (bad) matrix[c.rng.Below(16)] = c.rng.Pick<float>({NAN, INFINITY, -INFINITY});
    const float time = c.rng.Percent(50) ? 0.0f : PickValue(c, 0.0f, 0.2f);
    const bool null = c.rng.Percent(5);
    Note(c, "ORVA_Mixer_ChannelSetMatrixEx(%u, %s, %g)", h, null ? "null" : bad ? "non-finite weights" : "weights", time);
    Check(!ORVA_Mixer_ChannelSetMatrixEx(h, null ? nullptr : matrix, time),
          {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_BAD_PARAM, HOST_ERR_NO_MEMORY});
}

void GetMatrix(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    static thread_local float matrix[64 * 64];
    const bool null = c.rng.Percent(10);
    Note(c, "ORVA_Mixer_ChannelGetMatrix(%u, %s)", h, null ? "null" : "buffer");
    const uint32_t ok = ORVA_Mixer_ChannelGetMatrix(h, null ? nullptr : matrix);
    Check(!ok, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_BAD_PARAM});
}

void SourcePosition(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    const uint32_t mode = PickPosMode(c);
    if (c.rng.Percent(50)) {
        Note(c, "ORVA_Mixer_ChannelGetPosition(%u, 0x%x)", h, mode);
        // Position 0 is a normal answer, so failure is the 64-bit value with all bits set.
        Check(ORVA_Mixer_ChannelGetPosition(h, mode) == kFail64,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM, HOST_ERR_UNAVAILABLE, HOST_ERR_NOT_FILE});
    } else {
        const uint32_t delay = c.rng.Percent(50) ? c.rng.Below(100000) : uint32_t(c.rng.Next());
        Note(c, "ORVA_Mixer_ChannelGetPositionEx(%u, 0x%x, %u)", h, mode, delay);
        Check(ORVA_Mixer_ChannelGetPositionEx(h, mode, delay) == kFail64,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM, HOST_ERR_UNAVAILABLE, HOST_ERR_NOT_FILE});
    }
}

void SetSourcePosition(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    const uint64_t pos = PickBytes(c);
    const uint32_t mode = PickPosMode(c);
    Note(c, "ORVA_Mixer_ChannelSetPosition(%u, %llu, 0x%x)", h, (unsigned long long)pos, mode);
    Check(!ORVA_Mixer_ChannelSetPosition(h, pos, mode), {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_POSITION,
                                                          HOST_ERR_BAD_PARAM, HOST_ERR_NOT_FILE, HOST_ERR_UNAVAILABLE});
}

void SetChannelPosition(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Mixer, Kind::Split, Kind::File});
    uint64_t pos = PickBytes(c);
    uint32_t mode = PickPosMode(c);
    if (c.rng.Percent(25)) {
        // Moving forward produces the output in between and costs what
        // producing it costs (huge moves are only quick with nothing to
        // play): kept to what a read may cost.
        mode |= HOST_POS_FORWARD;
        const uint64_t now = ORVA_ChannelGetPosition(h, HOST_POS_BYTES);
        // A failed query counts as position 0, since adding to the all-ones value would wrap
        // around. The target is less than 262144 bytes further on. The query comes before the
        // tested call, so Check sees only the tested call's error.
        pos = (now == kFail64 ? 0 : now) + c.rng.Below(1u << 18);
    }
    Note(c, "ORVA_ChannelSetPosition(%u, %llu, 0x%x)", h, (unsigned long long)pos, mode);
    Check(!ORVA_ChannelSetPosition(h, pos, mode), {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_POSITION, HOST_ERR_BAD_PARAM,
                                                    HOST_ERR_NOT_FILE, HOST_ERR_UNAVAILABLE, HOST_ERR_NO_MEMORY});
}

void Read(Context& c)
{
    ChannelPtr ch = PickChannel(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File}, 90);
    uint32_t bytes;
    switch (c.rng.Below(8)) {
    case 0: bytes = 0; break;
    case 1: bytes = 1 + c.rng.Below(15); break;
    case 2: bytes = c.rng.Below(kMaxRead + 1); break;
    // Five of eight reads come here, with a limit drawn from 2^6 to 2^16, so most of a run
    // consists of short reads and big ones stay rare.
    default: bytes = c.rng.Below(1u << (6 + c.rng.Below(11))); break;
    }
    // length carries the flags as well, while bytes stays the plain count that the buffer and the
    // bounds check need.
    uint32_t length = bytes;
    const bool asFloat = c.rng.Percent(15);
    if (asFloat) length |= HOST_DATA_FLOAT;
    const bool available = c.rng.Percent(5);
    if (available) length |= HOST_DATA_AVAILABLE;
    const bool null = c.rng.Percent(3);
    static thread_local std::vector<uint8_t> buffer;
    FillReadBuffer(buffer, bytes);
    ORVA_CHANNELINFO info{};
    // Asked before the read, so that Check afterwards sees the read's own error code. If the query
    // fails, the frame size is not known and the checks that need it are left out.
    const bool known = ORVA_ChannelGetInfo(ch->handle, &info) != 0;
    Note(c, "ORVA_ChannelGetData(%s %u, %s, 0x%x)", KindName(ch->kind), ch->handle, null ? "null" : "buffer", length);
    const uint32_t got = ORVA_ChannelGetData(ch->handle, null ? nullptr : buffer.data(), length);
    Check(got == kFail32, {HOST_ERR_BAD_HANDLE, HOST_ERR_ENDED, HOST_ERR_BAD_PARAM, HOST_ERR_NO_MEMORY});
    // After a failure, a query for available bytes or a null buffer, there are no delivered bytes
    // to look at.
    if (got == kFail32 || available || null) return;
    CheckReadBounds(buffer, bytes, got);
    // A read as float delivers 4-byte samples whatever the channel's own format. For 16-bit stereo
    // a plain read must be a multiple of 4 bytes, a float read a multiple of 8.
    const uint32_t sample = asFloat ? 4 : info.sampleBytes;
    if (known && info.chans && got % (sample * info.chans) != 0)
        Finding("%s delivered %u bytes: not whole frames of %u", tCall, got, sample * info.chans);
    // Only channels marked finite are held to this; one fed by a corrupt file may rightly deliver
    // NaN.
    if ((asFloat || (info.flags & HOST_FLAG_FLOAT)) && ch->finite && known)
        for (uint32_t i = 0; i + 4 <= got; i += 4) {
            float v;
            std::memcpy(&v, buffer.data() + i, 4);
            if (!std::isfinite(v)) Finding("%s delivered a sample %g at byte %u", tCall, v, i);
        }
}

void Render(Context& c)
{
    static thread_local std::vector<float> out;
    const uint32_t frames = c.rng.Below(4096);
    // Counts 8 bytes a frame, two floats, and adds 16 floats of room: 100 frames ask for 800 bytes
    // from a buffer of 216 floats.
    out.assign(size_t(frames) * 2 + 16, 0.0f);
    Note(c, "ORVA_DeviceRender(buffer, %u)", frames * 8);
    const uint32_t got = ORVA_DeviceRender(out.data(), frames * 8);
    Check(got == kFail32, {HOST_ERR_INIT, HOST_ERR_UNAVAILABLE});
    // The failure value must be ruled out first, since as a number it is larger than the request.
    if (got != kFail32 && got > frames * 8) Finding("%s rendered %u bytes", tCall, got);
}

void Playback(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File});
    switch (c.rng.Below(4)) {
    // Two of the four cases, so half of these operations start playback and a quarter each pause
    // or stop it.
    case 0:
    case 1: {
        const uint32_t restart = c.rng.Below(2);
        Note(c, "ORVA_ChannelPlay(%u, %u)", h, restart);
        // A restart repositions the stream: its errors stand.
        Check(!ORVA_ChannelPlay(h, restart), {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_DECODING, HOST_ERR_INIT,
                                              HOST_ERR_BAD_POSITION, HOST_ERR_UNAVAILABLE, HOST_ERR_NO_MEMORY,
                                              HOST_ERR_NOT_FILE});
        break;
    }
    case 2:
        Note(c, "ORVA_ChannelPause(%u)", h);
        Check(!ORVA_ChannelPause(h), {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_DECODING, HOST_ERR_NOT_PLAYING});
        break;
    default:
        Note(c, "ORVA_ChannelStop(%u)", h);
        Check(!ORVA_ChannelStop(h), {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_DECODING});
        break;
    }
}

void SetAttribute(Context& c)
{
    ChannelPtr ch = PickChannel(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File});
    const uint32_t h = ch->handle;
    uint32_t attrib = c.rng.Pick<uint32_t>({HOST_ATTR_RATE, HOST_ATTR_VOLUME, HOST_ATTR_PANNING,
                                           HOST_ATTR_RESAMPLE_QUALITY, HOST_ATTR_RESAMPLE_QUALITY, MATTR_LATENCY,
                                           uint32_t(c.rng.Next())});
    float high = attrib == HOST_ATTR_RATE ? 200000.0f : attrib == HOST_ATTR_VOLUME ? 10.0f : 7.0f;
    // PickValue also gives NaN, infinities and 1e30. Whether the call refuses or accepts them,
    // Read still expects finite output from channels marked finite.
    float value = attrib == HOST_ATTR_PANNING ? PickValue(c, -1.0f, 1.0f) : PickValue(c, 0.0f, high);
    Note(c, "ORVA_ChannelSetAttribute(%u, 0x%x, %g)", h, attrib, value);
    Check(!ORVA_ChannelSetAttribute(h, attrib, value),
          {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM, HOST_ERR_BAD_TYPE, HOST_ERR_UNAVAILABLE});
}

void GetAttribute(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File});
    const uint32_t attrib = c.rng.Pick<uint32_t>({HOST_ATTR_RATE, HOST_ATTR_VOLUME, MATTR_LATENCY, 99u});
    float value = 0;
    const bool null = c.rng.Percent(10);
    Note(c, "ORVA_ChannelGetAttribute(%u, 0x%x, %s)", h, attrib, null ? "null" : "value");
    Check(!ORVA_ChannelGetAttribute(h, attrib, null ? nullptr : &value),
          {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM, HOST_ERR_BAD_TYPE, HOST_ERR_UNAVAILABLE});
}

void SetOption(Context& c)
{
    const uint32_t option = c.rng.Pick<uint32_t>({CFG_TAP_LENGTH, CFG_HISTORY_LENGTH, CFG_SPLIT_RING_LENGTH,
                                                 HOST_CONFIG_VOL_CURVE, HOST_CONFIG_PAN_CURVE});
    // Mostly 0 to 3999, with one pick in five from 0 to 2. The options belong to the library and
    // not to a channel, so what is set here stays in force for the operations that follow.
    uint32_t value = c.rng.Percent(80) ? c.rng.Below(4000) : c.rng.Below(3);
    if (c.rng.Percent(10)) value = uint32_t(c.rng.Next());
    Note(c, "ORVA_SetConfig(0x%x, %u)", option, value);
    Check(!ORVA_SetConfig(option, value), {HOST_ERR_BAD_PARAM});
}

void SetSync(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Split, Kind::User, Kind::File, Kind::Mixer});
    uint32_t type = c.rng.Pick<uint32_t>({HOST_SYNC_POS, HOST_SYNC_END, HOST_SYNC_STALLED, HOST_SYNC_FREED,
                                         HOST_SYNC_ATTR_CHANGED, 5u, MSYNC_ENV_END});
    if (c.rng.Percent(30)) type |= HOST_SYNC_IMMEDIATE;
    if (c.rng.Percent(20)) type |= HOST_SYNC_ONCE;
    if (c.rng.Percent(20)) type |= HOST_SYNC_POSARG;
    const uint64_t param = c.rng.Percent(70) ? c.rng.Below(200000) : PickBytes(c);
    // The procedure with five arguments has to pass as one with four. The detour through void
    // (*)() keeps GCC from warning about a cast between unlike function types.
    ORVA_SYNCPROC* proc = (type & HOST_SYNC_POSARG)
                              ? reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(SyncProcPos))
                              : SyncProc;
    Note(c, "ORVA_ChannelSetSync(%u, 0x%x, %llu)", h, type, (unsigned long long)param);
    const uint32_t sync = ORVA_ChannelSetSync(h, type, param, proc, nullptr);
    Check(!sync, {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE, HOST_ERR_NO_MEMORY, HOST_ERR_BAD_PARAM});
    if (sync) {
        // Logged with LogCall and not Note, so tCall still names the call itself. The number lets
        // a reader of the log match a later removal with this line.
        LogCall(c.thread, "  -> sync %u", sync);
        std::lock_guard<std::mutex> lock(c.world->mutex);
        c.world->syncs.push_back(sync);
    }
}

void RemoveSync(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Split, Kind::User, Kind::File, Kind::Mixer});
    // Sync handles come from one counter: a small number is likely to be
    // one, the library's own included (which the application cannot remove).
    uint32_t sync = uint32_t(c.rng.Next()) | 0x80000000u;
    // 40 % are small numbers from 1 to 400, 48 % are syncs set earlier in the run and 12 % stay at
    // the random number with the top bit set. A sync set earlier may belong to another channel or
    // be gone, so failure is an ordinary outcome.
    if (c.rng.Percent(40)) {
        sync = 1 + c.rng.Below(400);
    } else if (c.rng.Percent(80)) {
        std::lock_guard<std::mutex> lock(c.world->mutex);
        if (!c.world->syncs.empty()) sync = c.world->syncs[c.rng.Below(uint32_t(c.world->syncs.size()))];
    }
    Note(c, "ORVA_ChannelRemoveSync(%u, %u)", h, sync);
    Check(!ORVA_ChannelRemoveSync(h, sync), {HOST_ERR_BAD_HANDLE});
}

void SplitQuery(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Split, Kind::User, Kind::File, Kind::Mixer});
    switch (c.rng.Below(5)) {
    case 0: {
        uint32_t splits[8];
        const uint32_t count = c.rng.Below(10);
        const bool null = c.rng.Percent(10);
        // Drawn from 0 to 9 but capped at 8, the size of the array, so the call is not told of
        // more room than there is.
        Note(c, "ORVA_Split_StreamGetSplits(%u, %s, %u)", h, null ? "null" : "buffer", std::min(count, 8u));
        Check(ORVA_Split_StreamGetSplits(h, null ? nullptr : splits, std::min(count, 8u)) == kFail32,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM});
        break;
    }
    case 1:
        Note(c, "ORVA_Split_StreamGetSource(%u)", h);
        Check(!ORVA_Split_StreamGetSource(h), {HOST_ERR_BAD_HANDLE});
        break;
    case 2:
        Note(c, "ORVA_Split_StreamGetAvailable(%u)", h);
        // 0 bytes available is a valid answer, so only the error code can tell a failure from an
        // empty buffer.
        CheckAmbiguous(ORVA_Split_StreamGetAvailable(h) == 0, {HOST_ERR_BAD_HANDLE});
        break;
    case 3:
        Note(c, "ORVA_Split_StreamReset(%u)", h);
        Check(!ORVA_Split_StreamReset(h), {HOST_ERR_BAD_HANDLE, HOST_ERR_NO_MEMORY});
        break;
    default: {
        const uint32_t offset = c.rng.Percent(50) ? c.rng.Below(100000) : uint32_t(c.rng.Next());
        Note(c, "ORVA_Split_StreamResetEx(%u, %u)", h, offset);
        Check(!ORVA_Split_StreamResetEx(h, offset), {HOST_ERR_BAD_HANDLE});
        break;
    }
    }
}

void HostQuery(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File});
    switch (c.rng.Below(4)) {
    case 0: {
        ORVA_CHANNELINFO info;
        const bool null = c.rng.Percent(10);
        Note(c, "ORVA_ChannelGetInfo(%u, %s)", h, null ? "null" : "info");
        Check(!ORVA_ChannelGetInfo(h, null ? nullptr : &info), {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM});
        break;
    }
    case 1: {
        const uint32_t mode = PickPosMode(c);
        Note(c, "ORVA_ChannelGetLength(%u, 0x%x)", h, mode);
        Check(ORVA_ChannelGetLength(h, mode) == kFail64,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_NOT_FILE, HOST_ERR_UNAVAILABLE, HOST_ERR_BAD_PARAM});
        break;
    }
    case 2: {
        const uint32_t mode = PickPosMode(c);
        Note(c, "ORVA_ChannelGetPosition(%u, 0x%x)", h, mode);
        Check(ORVA_ChannelGetPosition(h, mode) == kFail64, {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM,
                                                             HOST_ERR_UNAVAILABLE, HOST_ERR_NOT_FILE});
        break;
    }
    default: {
        const uint32_t flags = uint32_t(c.rng.Next());
        // Half of the masks are limited to these flags, so that they change often; the other half
        // may touch whatever bit comes up.
        const uint32_t mask = c.rng.Percent(50) ? uint32_t(c.rng.Next()) & (MIXF_AUTO_END | MIXF_FILL | HOST_FLAG_LOOP |
                                                                           SPLITF_NO_FETCH | HOST_FLAG_AUTO_FREE)
                                                : uint32_t(c.rng.Next());
        Note(c, "ORVA_ChannelFlags(%u, 0x%x, 0x%x)", h, flags, mask);
        const uint32_t r = ORVA_ChannelFlags(h, flags, mask);
        Check(r == kFail32, {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_PARAM});
        break;
    }
    }
}

void Free(Context& c)
{
    ChannelPtr ch = PickChannel(c, {Kind::Mixer, Kind::Split, Kind::User, Kind::File});
    const uint32_t h = ch->handle;
    Note(c, "ORVA_StreamFree(%u)", h);
    const uint32_t ok = ORVA_StreamFree(h);
    Check(!ok, {HOST_ERR_BAD_HANDLE});
    // Marked only after the library has confirmed the free. Until then another thread may still
    // pick the channel as alive and get a bad handle error, which the checks accept.
    if (ok) MarkStale(c, h);
}

// ---- envelopes, source syncs and taps -------------------------------------------

uint32_t PickEnvelopeType(Context& c)
{
    // The volume envelope is listed twice to come up more often, and two plain numbers stand among
    // the named types.
    uint32_t type = c.rng.Pick<uint32_t>({ENV_RATE, ENV_VOLUME, ENV_PANNING, ENV_VOLUME, 0u, 4u});
    if (c.rng.Percent(30)) type |= ENV_REPEAT;
    return type;
}

// Node values the mix can take whatever nests it (bounded), and now and
// then one the call must refuse.
float EnvelopeValue(Context& c, uint32_t type)
{
    if (c.rng.Percent(5)) return c.rng.Pick<float>({NAN, INFINITY, -INFINITY, 1e30f});
    // The low 16 bits hold the type alone, so a repeating envelope gets values for the same range
    // as a plain one.
    switch (type & 0xFFFF) {
    case ENV_RATE: return float(c.rng.Below(800)) / 100.0f;
    // From -2 to 2, so nodes also lie beyond the -1 to 1 that SetAttribute uses for ordinary
    // panning values.
    case ENV_PANNING: return float(int(c.rng.Below(401)) - 200) / 100.0f;
    default: return float(c.rng.Below(400)) / 100.0f;
    }
}

void SetEnvelope(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    const uint32_t type = PickEnvelopeType(c);
    EnvelopeNode nodes[8];
    const uint32_t count = c.rng.Below(9);
    uint64_t pos = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // One node in ten repeats the position before it, a few jump anywhere and so may go
        // backwards, and the rest move forward by less than 40000. The first node can thus start
        // at 0 or later.
        pos = c.rng.Percent(10) ? pos : c.rng.Percent(5) ? PickBytes(c) : pos + c.rng.Below(40000);
        nodes[i] = {pos, EnvelopeValue(c, type), 0};
    }
    const bool null = c.rng.Percent(10);
    Note(c, "ORVA_Mixer_ChannelSetEnvelope(%u, 0x%x, %s, %u)", h, type, null ? "null" : "nodes", count);
    Check(!ORVA_Mixer_ChannelSetEnvelope(h, type, null ? nullptr : nodes, count),
          {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE, HOST_ERR_BAD_PARAM, HOST_ERR_NO_MEMORY});
}

void EnvelopePosition(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    // Drops ENV_REPEAT, as these calls are given the bare type.
    const uint32_t type = PickEnvelopeType(c) & 0xFFFF;
    if (c.rng.Percent(50)) {
        const uint64_t pos = PickBytes(c);
        Note(c, "ORVA_Mixer_ChannelSetEnvelopePos(%u, %u, %llu)", h, type, (unsigned long long)pos);
        Check(!ORVA_Mixer_ChannelSetEnvelopePos(h, type, pos),
              {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE, HOST_ERR_UNAVAILABLE});
    } else {
        float value = 0;
        const bool null = c.rng.Percent(20);
        Note(c, "ORVA_Mixer_ChannelGetEnvelopePos(%u, %u, %s)", h, type, null ? "null" : "value");
        // HOST_ERR_BAD_PARAM is not in the list, so a null value pointer must not be refused with
        // it: the caller just does not want the value.
        Check(ORVA_Mixer_ChannelGetEnvelopePos(h, type, null ? nullptr : &value) == kFail64,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_BAD_TYPE, HOST_ERR_UNAVAILABLE});
    }
}

void SourceSync(Context& c)
{
    const uint32_t h = PickHandle(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    if (c.rng.Percent(35)) {
        uint32_t sync = uint32_t(c.rng.Next()) | 0x80000000u;
        if (c.rng.Percent(80)) {
            std::lock_guard<std::mutex> lock(c.world->mutex);
            if (!c.world->sourceSyncs.empty())
                sync = c.world->sourceSyncs[c.rng.Below(uint32_t(c.world->sourceSyncs.size()))];
        }
        Note(c, "ORVA_Mixer_ChannelRemoveSync(%u, %u)", h, sync);
        Check(!ORVA_Mixer_ChannelRemoveSync(h, sync), {HOST_ERR_BAD_HANDLE});
        return;
    }
    uint32_t type = c.rng.Pick<uint32_t>({HOST_SYNC_POS, HOST_SYNC_END, HOST_SYNC_STALLED, MSYNC_ENV_END,
                                         MSYNC_ENV_NODE, HOST_SYNC_FREED, 77u});
    if (c.rng.Percent(30)) type |= HOST_SYNC_IMMEDIATE;
    if (c.rng.Percent(20)) type |= HOST_SYNC_ONCE;
    if (c.rng.Percent(20)) type |= MSYNC_OFFSET;
    if (c.rng.Percent(5)) type |= HOST_SYNC_POSARG;
    const uint64_t param = c.rng.Percent(70) ? c.rng.Below(200000) : PickBytes(c);
    // Unlike in SetSync, two flags lead to the procedure with five arguments here.
    ORVA_SYNCPROC* proc = (type & (MSYNC_OFFSET | HOST_SYNC_POSARG))
                              ? reinterpret_cast<ORVA_SYNCPROC*>(reinterpret_cast<void (*)()>(SyncProcPos))
                              : SyncProc;
    if (c.rng.Percent(3)) proc = nullptr;
    Note(c, "ORVA_Mixer_ChannelSetSync(%u, 0x%x, %llu, %s)", h, type, (unsigned long long)param, proc ? "proc" : "null");
    const uint32_t sync = ORVA_Mixer_ChannelSetSync(h, type, param, proc, nullptr);
    Check(!sync, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_BAD_PARAM, HOST_ERR_BAD_TYPE, HOST_ERR_NO_MEMORY});
    if (sync) {
        LogCall(c.thread, "  -> sync %u", sync);
        std::lock_guard<std::mutex> lock(c.world->mutex);
        c.world->sourceSyncs.push_back(sync);
    }
}

void Tap(Context& c)
{
    ChannelPtr ch = PickChannel(c, {Kind::User, Kind::File, Kind::Split, Kind::Mixer});
    switch (c.rng.Below(3)) {
    case 0: {
        static thread_local std::vector<uint8_t> buffer;
        // One pick in ten is below 16 bytes; the others have a limit between 2^4 and 2^17.
        uint32_t bytes = c.rng.Percent(10) ? c.rng.Below(16) : c.rng.Below(1u << (4 + c.rng.Below(14)));
        FillReadBuffer(buffer, bytes);
        uint32_t length = bytes;
        if (c.rng.Percent(15)) length |= HOST_DATA_FLOAT;
        // A length of 0 asks, as the flag does, for the bytes available.
        const bool available = c.rng.Percent(10) || bytes == 0;
        if (available && bytes) length |= HOST_DATA_AVAILABLE;
        const bool null = c.rng.Percent(5);
        Note(c, "ORVA_Mixer_ChannelGetData(%u, %s, 0x%x)", ch->handle, null ? "null" : "buffer", length);
        const uint32_t got = ORVA_Mixer_ChannelGetData(ch->handle, null ? nullptr : buffer.data(), length);
        Check(got == kFail32, {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_BAD_PARAM, HOST_ERR_NOT_PLAYING});
        // Past this point got counts bytes written to the buffer, so only now can the bounds be
        // checked.
        if (got == kFail32 || available || null) return;
        CheckReadBounds(buffer, bytes, got);
        break;
    }
    case 1:
        Note(c, "ORVA_Mixer_ChannelGetLevel(%u)", ch->handle);
        Check(ORVA_Mixer_ChannelGetLevel(ch->handle) == kFail32,
              {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_NOT_PLAYING});
        break;
    default: {
        float levels[64];
        const float length = c.rng.Pick<float>({0.02f, 1.0f, 0.5f, 0.0f, 2.0f, -1.0f, NAN, INFINITY});
        const uint32_t flags = c.rng.Pick<uint32_t>({0u, HOST_LEVEL_ONE, HOST_LEVEL_TWO, HOST_LEVEL_RMS,
                                                    HOST_LEVEL_TWO | HOST_LEVEL_RMS, uint32_t(c.rng.Next())});
        const bool null = c.rng.Percent(5);
        Note(c, "ORVA_Mixer_ChannelGetLevelEx(%u, %s, %g, 0x%x)", ch->handle, null ? "null" : "levels", length, flags);
        Check(!ORVA_Mixer_ChannelGetLevelEx(ch->handle, null ? nullptr : levels, length, flags),
              {HOST_ERR_BAD_HANDLE, HOST_ERR_UNAVAILABLE, HOST_ERR_NOT_PLAYING, HOST_ERR_BAD_PARAM});
        break;
    }
    }
}

struct Operation {
    // Picks its own arguments, makes its call and checks the result, so RunCalls needs nothing
    // back.
    void (*run)(Context&);
    // The share of calls this operation gets, measured against the sum of the weights: with a sum
    // of 129, Read's 24 is a bit under a fifth.
    uint32_t weight;
};

// Weights: reads and the calls around attachments most, creation enough to
// keep the world populated, frees sparingly. A new exported function joins
// as one more row.
const Operation kOperations[] = {
    {CreateMixer, 5}, {CreateUser, 5},   {CreateFile, 5},      {CreateSplit, 6},       {Attach, 12},
    {SourceFlags, 4}, {Remove, 3},       {GetMixer, 1},        {SetMatrix, 4},         {GetMatrix, 2},
    {SourcePosition, 3}, {SetSourcePosition, 3}, {SetChannelPosition, 3}, {Read, 24}, {Render, 4},
    {Playback, 3},    {SetAttribute, 8}, {GetAttribute, 2},    {SetOption, 1},         {SetSync, 4},
    {RemoveSync, 2},  {SplitQuery, 4},   {HostQuery, 3},       {Free, 4},
    {SetEnvelope, 4}, {EnvelopePosition, 2}, {SourceSync, 4},  {Tap, 4},
};

}  // namespace

void MakeFiles(World& world, Rng& rng)
{
    // Sync callbacks have no pointer to the world, as they are set with a null user argument, and
    // reach it through this one. It must be set before RunCalls sets syncs.
    gWorld = &world;
    // Static, so a process that runs many seeds makes one directory and not one for each seed.
    static const TempDir dir;
    const TestFormat formats[] = {TestFormat::Wav16, TestFormat::Wav8, TestFormat::WavFloat, TestFormat::Flac16,
                                  TestFormat::Flac24, TestFormat::Aiff16};
    for (int i = 0; i < 6; ++i) {
        const TestFormat format = formats[rng.Below(6)];
        const bool flac = format == TestFormat::Flac16 || format == TestFormat::Flac24;
        const uint32_t rate = rng.Pick<uint32_t>({8000u, 11025u, 22050u, 44100u, 48000u, 96000u, 192000u});
        const uint32_t chans = 1 + rng.Below(flac ? 8 : 8);
        const uint64_t frames = 1 + rng.Below(30000);
        char name[32];
        std::snprintf(name, sizeof name, "f%d%s", i, InfoOf(format).extension);
        const std::string path = dir.File(name);
        if (!WriteTestFile(path, format, rate, chans, TestSignal(frames, chans, uint32_t(rng.Next()))))
            Finding("cannot write the test file %s", path.c_str());
        std::vector<uint8_t> image = ReadFileBytes(path);
        world.paths.push_back(path);
        // Stores a copy, so the bit flips below do not reach this intact image. Each image pushed
        // needs its entry in imageFinite, since CreateFile uses one index for both lists.
        world.images.push_back(image);
        world.imageFinite.push_back(true);
        // Keeps between 1 byte and the whole file, so the cut image is not empty. Its remaining
        // bytes are unchanged, which is why it still counts as finite.
        std::vector<uint8_t> cut(image.begin(), image.begin() + rng.Below(uint32_t(image.size())) + 1);
        world.images.push_back(cut);
        world.imageFinite.push_back(true);
        // Flips 1 to 40 single bits at random places, in the header or in the samples.
        for (int flips = 1 + rng.Below(40); flips > 0; --flips) image[rng.Below(uint32_t(image.size()))] ^= 1 << rng.Below(8);
        world.images.push_back(image);
        world.imageFinite.push_back(false);
    }
    std::vector<uint8_t> noise(1 + rng.Below(5000));
    for (uint8_t& b : noise) b = uint8_t(rng.Next());
    world.images.push_back(noise);
    world.imageFinite.push_back(false);
    // Never written, so opening it by name must fail; the directory below is another name that is
    // not a readable file.
    world.paths.push_back(dir.File("missing.wav"));
    world.paths.push_back(dir.Path());
}

void RunCalls(Context& context, uint32_t calls)
{
    uint32_t total = 0;
    for (const Operation& op : kOperations) total += op.weight;
    for (uint32_t i = 0; i < calls && !context.world->failed; ++i) {
        // Walks down the table, taking each weight off until the pick falls within a row. A pick
        // of 17 becomes 12, 7 and then 2 after the first three rows, which is below 6 and runs
        // CreateSplit.
        uint32_t pick = context.rng.Below(total);
        for (const Operation& op : kOperations) {
            if (pick < op.weight) {
                op.run(context);
                break;
            }
            pick -= op.weight;
        }
    }
}

void FreeAll(World& world)
{
    std::vector<uint32_t> made;
    {
        std::lock_guard<std::mutex> lock(world.mutex);
        // Copied so that the calls below run without the lock held, as freeing a channel may run
        // sync callbacks.
        made = world.made;
    }
    for (uint32_t handle : made) {
        ORVA_ChannelStop(handle);
        // Many of these handles were freed during the run, so failures here are expected and not
        // checked.
        ORVA_StreamFree(handle);
    }
}

}  // namespace fuzz
