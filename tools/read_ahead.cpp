#include "read_ahead.h"

#include <algorithm>
#include <cstring>

namespace tool {
namespace {

constexpr uint32_t kBlockFrames = 16384;
// Blocks read ahead of the reader, per channel.
constexpr size_t kAheadBlocks = 4;
// Reads in a row that bring nothing before a channel counts as stuck.
constexpr int kMaxEmptyReads = 1000;

}  // namespace

uint32_t ReadAhead::Add(uint32_t channel, const std::string& what) {
    ORVA_CHANNELINFO info = ChannelInfo(channel, what);
    auto feed = std::make_unique<Feed>();
    feed->owner = this;
    feed->channel = channel;
    // Bytes per frame across all channels: stereo at 2 bytes a sample gives 4.
    feed->frameBytes = info.chans * info.sampleBytes;
    feed->what = what;
    uint32_t flags = HOST_FLAG_DECODING | (info.sampleBytes == 4 ? HOST_FLAG_FLOAT : 0) |
                     (info.sampleBytes == 1 ? HOST_FLAG_8BIT : 0);
    // The stream keeps this raw pointer, so the feed lives on the heap, where growth of feeds_
    // does not move it.
    feed->standIn = Channel(ORVA_StreamCreate(info.freq, info.chans, flags, StandInProc, feed.get()));
    if (!feed->standIn.get()) throw Failure(what + ": cannot read ahead: " + LastHostError());
    uint32_t handle = feed->standIn.get();
    feeds_.push_back(std::move(feed));
    return handle;
}

void ReadAhead::Start(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { Work(); });
}

bool ReadAhead::Stopping() const {
    std::lock_guard<std::mutex> lock(workMutex_);
    return stopping_;
}

void ReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        stopping_ = true;
        ++roomEpoch_;
    }
    roomMade_.notify_all();
    for (const auto& feed : feeds_) {
        // A reader holds this mutex from its check of Stopping until it waits, so taking it here
        // keeps the wake-up from falling between the two.
        std::lock_guard<std::mutex> lock(feed->mutex);
        feed->dataReady.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

void ReadAhead::MadeRoom() {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        ++roomEpoch_;
    }
    roomMade_.notify_one();
}

void ReadAhead::CheckFailures() const {
    for (const auto& feed : feeds_) {
        std::lock_guard<std::mutex> lock(feed->mutex);
        if (!feed->error.empty()) throw Failure(feed->error);
    }
}

void ReadAhead::ReadBlock(Feed& feed, std::unique_lock<std::mutex>& lock) {
    // Set before the lock is released, so that no second thread reads the same channel and blocks
    // are queued in the order they were read. Meanwhile others can still look at the feed.
    feed.claimed = true;
    std::vector<unsigned char> block;
    if (!feed.spare.empty()) {
        block = std::move(feed.spare.back());
        feed.spare.pop_back();
    }
    lock.unlock();
    block.resize(size_t{kBlockFrames} * feed.frameBytes);
    uint32_t got = ORVA_ChannelGetData(feed.channel, block.data(), static_cast<uint32_t>(block.size()));
    int32_t code = got == UINT32_MAX ? ORVA_ErrorGetCode() : HOST_ERR_OK;
    lock.lock();
    feed.claimed = false;
    if (got == UINT32_MAX) {
        feed.ended = true;
        // Reaching the end also arrives as a failed read, but leaves no error text.
        if (code != HOST_ERR_ENDED) feed.error = feed.what + ": reading failed: " + HostErrorText(code);
    } else if (got == 0) {
        if (++feed.emptyReads > kMaxEmptyReads) {
            feed.ended = true;
            feed.error = feed.what + ": stopped producing data";
        }
    } else {
        feed.emptyReads = 0;
        block.resize(got);
        feed.buffered += got;
        feed.blocks.push_back(std::move(block));
    }
    feed.dataReady.notify_all();
}

uint32_t ReadAhead::Deliver(Feed& feed, unsigned char* out, uint32_t length) {
    std::unique_lock<std::mutex> lock(feed.mutex);
    while (feed.buffered < length && !feed.ended) {
        // Takes workMutex_ while holding the feed's mutex. Nothing may lock them in the opposite
        // order, or the two threads could deadlock.
        if (Stopping()) break;
        // A mixer asks for all it needs at once: wait for it rather than
        // answer short, which it would take as a gap in the data.
        if (!feed.claimed) ReadBlock(feed, lock);
        else feed.dataReady.wait(lock);
    }
    bool room = false;
    uint32_t done = 0;
    // A request may span blocks: with 65536-byte blocks, 100000 bytes take the first whole and
    // 34464 of the second, where frontOffset then stays for the next call.
    while (done < length && !feed.blocks.empty()) {
        std::vector<unsigned char>& front = feed.blocks.front();
        size_t n = std::min<size_t>(length - done, front.size() - feed.frontOffset);
        std::memcpy(out + done, front.data() + feed.frontOffset, n);
        done += static_cast<uint32_t>(n);
        feed.frontOffset += n;
        feed.buffered -= n;
        if (feed.frontOffset == front.size()) {
            feed.spare.push_back(std::move(front));
            feed.blocks.pop_front();
            feed.frontOffset = 0;
            room = !feed.ended;
        }
    }
    // The end is flagged only on a short answer. If the last bytes fill the request exactly, the
    // next call returns 0 bytes with the flag.
    bool ended = feed.buffered == 0 && (feed.ended || done < length);
    lock.unlock();
    if (room) MadeRoom();
    return done | (ended && done < length ? HOST_PROC_ENDED : 0);
}

uint32_t ReadAhead::StandInProc(uint32_t, void* buffer, uint32_t length, void* user) {
    auto* feed = static_cast<Feed*>(user);
    return feed->owner->Deliver(*feed, static_cast<unsigned char*>(buffer), length);
}

// Only picks a feed and leaves claimed unset, so the caller must check again under the feed's
// lock.
ReadAhead::Feed* ReadAhead::ClaimWork() {
    // The channel with the least read ahead goes first.
    Feed* best = nullptr;
    uint64_t bestFrames = UINT64_MAX;
    for (const auto& feed : feeds_) {
        std::lock_guard<std::mutex> lock(feed->mutex);
        if (feed->ended || feed->claimed || feed->buffered >= kAheadBlocks * kBlockFrames * feed->frameBytes) continue;
        // Compared in frames, not bytes, so that formats of different widths rank by playing
        // length in samples.
        uint64_t frames = feed->buffered / feed->frameBytes;
        if (frames < bestFrames) {
            best = feed.get();
            bestFrames = frames;
        }
    }
    return best;
}

void ReadAhead::Work() {
    for (;;) {
        uint64_t epoch;
        {
            std::lock_guard<std::mutex> lock(workMutex_);
            if (stopping_) return;
            // Noted before the feeds are scanned: room made during the scan changes the epoch, and
            // the wait below then returns at once instead of sleeping through it.
            epoch = roomEpoch_;
        }
        Feed* feed = ClaimWork();
        if (feed) {
            std::unique_lock<std::mutex> lock(feed->mutex);
            // Another thread may have claimed it or filled it meanwhile.
            if (!feed->claimed && !feed->ended &&
                feed->buffered < kAheadBlocks * kBlockFrames * feed->frameBytes)
                ReadBlock(*feed, lock);
            continue;
        }
        std::unique_lock<std::mutex> lock(workMutex_);
        roomMade_.wait(lock, [&] { return stopping_ || roomEpoch_ != epoch; });
    }
}

}  // namespace tool
