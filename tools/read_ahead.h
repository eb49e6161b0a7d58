// Reading decoding channels ahead in worker threads. Each channel read
// ahead gets a stand-in: a host stream whose procedure hands out what was
// read, in the channel's own format, so that mixers take it as they would
// take the channel. The channel is always read in blocks of the same size,
// whoever reads it: a worker, or, when no worker has got there first, the
// thread that is waiting for the data. The data (and so every mix made
// from it) is therefore the same whatever the number of workers, with none
// as with many.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool.h"

namespace tool {

class ReadAhead {
public:
    ReadAhead() = default;
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Stop(); }

    // Reads channel (which must outlive this) ahead; returns its stand-in,
    // owned here. what names it in messages. Throws a Failure.
    uint32_t Add(uint32_t channel, const std::string& what);
    // Starts workers threads (0: the readers do all the work themselves).
    void Start(unsigned workers);
    // Stops the workers; every stand-in then ends.
    void Stop();
    // Throws the first failure a read met, naming its channel.
    void CheckFailures() const;

private:
    struct Feed {
        ReadAhead* owner = nullptr;
        uint32_t channel = 0;
        uint32_t frameBytes = 0;
        std::string what;
        Channel standIn;
        std::deque<std::vector<unsigned char>> blocks;
        size_t frontOffset = 0;  // bytes of blocks.front() already handed out
        size_t buffered = 0;     // bytes not yet handed out
        bool claimed = false;    // a thread is reading the channel now
        bool ended = false;
        int emptyReads = 0;
        std::string error;
        std::vector<std::vector<unsigned char>> spare;  // blocks handed out, kept for reuse
        std::mutex mutex;                    // guards the fields above but channel and what
        std::condition_variable dataReady;   // a block came in, the channel ended, or a read finished
    };

    static uint32_t StandInProc(uint32_t handle, void* buffer, uint32_t length, void* user);
    uint32_t Deliver(Feed& feed, unsigned char* out, uint32_t length);
    // Reads one block of feed's channel with its lock (held by lock) released.
    void ReadBlock(Feed& feed, std::unique_lock<std::mutex>& lock);
    void Work();
    // Claims the feed with the least read ahead that has room; null if none.
    Feed* ClaimWork();
    bool Stopping() const;
    void MadeRoom();

    std::vector<std::unique_ptr<Feed>> feeds_;  // fixed once the workers start
    std::vector<std::thread> workers_;
    mutable std::mutex workMutex_;
    std::condition_variable roomMade_;  // a reader took a block: a worker may read one more
    uint64_t roomEpoch_ = 0;            // counts roomMade_ events, so that none is missed
    bool stopping_ = false;
};

}  // namespace tool
