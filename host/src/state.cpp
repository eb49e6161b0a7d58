// Per-thread error codes, the handle table and the configuration options.
#include "host.h"

#include <algorithm>
#include <deque>
#include <string>
#include <thread>

namespace {

thread_local int32_t tError = HOST_ERR_OK;

// Handles: index + 1 in the low 20 bits, the slot's generation in the high
// 12. Freed slots wait in a FIFO before they are used again, and each reuse
// bumps the generation, so a stale handle finds either an empty slot or one
// of another generation.
constexpr uint32_t kIndexBits = 20;
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr uint32_t kMaxSlots = kIndexMask - 1;
constexpr uint32_t kGenMask = 0xFFFu;

// Look-ups take no lock: a reader announces itself on the slot, then reads
// the slot's channel and checks its handle; a channel leaving the table is
// taken off its slot first and then waits until no reader is announced
// there, so a reader that found it has counted its reference before the
// table lets go of its own. Slots live in chunks that are never moved or
// freed; registration keeps the mutex.
constexpr uint32_t kChunkBits = 12;
constexpr uint32_t kChunkSlots = 1u << kChunkBits;
constexpr uint32_t kChunks = (kMaxSlots + kChunkSlots - 1) / kChunkSlots;

struct Slot {
    std::atomic<Channel*> ch{nullptr};
    std::atomic<uint32_t> readers{0};
    uint32_t gen = 0; // with the mutex held
};

struct Table {
    std::mutex mutex;
    std::atomic<Slot*> chunks[kChunks] = {};
    std::atomic<uint32_t> used{0}; // slots handed out so far
    std::deque<uint32_t> freeSlots;
};

Slot& SlotAt(Table& t, uint32_t index)
{
    return t.chunks[index >> kChunkBits].load(std::memory_order_acquire)[index & (kChunkSlots - 1)];
}

// Never destroyed: add-ons call in from their own unload code.
Table& Handles()
{
    static Table* table = new Table;
    return *table;
}

struct Config {
    std::mutex mutex;
    uint32_t playBuffer = 500;
    uint32_t updatePeriod = 100;
    uint32_t volCurve = 0;
    uint32_t panCurve = 0;
    std::string deviceApi;
    bool hasDeviceApi = false;
    std::vector<HOST_CONFIGPROC*> handlers;
};

Config& Cfg()
{
    static Config* cfg = new Config;
    return *cfg;
}

std::atomic<uint32_t> gNextSync{1};

void DestroyChannel(Channel* ch)
{
    ReleaseRegionPair(ch->regions);
    FreePlayback(ch);
    delete ch;
}

// The handlers in registration order, copied so that none is called with
// the config mutex held.
std::vector<HOST_CONFIGPROC*> Handlers()
{
    std::lock_guard<std::mutex> lock(Cfg().mutex);
    return Cfg().handlers;
}

// True when a handler answered; a handler that refuses a value answers
// with an error set, which *refused then holds.
bool AskHandlers(uint32_t option, uint32_t mode, void* value, int32_t* refused = nullptr)
{
    for (HOST_CONFIGPROC* handler : Handlers()) {
        SetError(HOST_ERR_OK);
        if (handler(option, mode, value) != 1) continue;
        if (refused) *refused = GetError();
        return true;
    }
    return false;
}

struct Range {
    uint32_t min, max;
};

bool HostOption(uint32_t option, uint32_t** field, Range* range)
{
    Config& c = Cfg();
    switch (option) {
    case HOST_CONFIG_PLAY_BUFFER: *field = &c.playBuffer; *range = {10, 5000}; return true;
    case HOST_CONFIG_UPDATE_PERIOD: *field = &c.updatePeriod; *range = {5, 1000}; return true;
    case HOST_CONFIG_VOL_CURVE: *field = &c.volCurve; *range = {0, 1}; return true;
    case HOST_CONFIG_PAN_CURVE: *field = &c.panCurve; *range = {0, 1}; return true;
    default: return false;
    }
}

} // namespace

void SetError(int32_t code) { tError = code; }
int32_t GetError() { return tError; }

uint32_t RegisterChannel(Channel* ch)
{
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t index;
    const uint32_t used = t.used.load(std::memory_order_relaxed);
    // Reuse a freed slot only once enough others wait behind it.
    if (t.freeSlots.size() > 256 || (used >= kMaxSlots && !t.freeSlots.empty())) {
        index = t.freeSlots.front();
        t.freeSlots.pop_front();
    } else if (used < kMaxSlots) {
        index = used;
        std::atomic<Slot*>& chunk = t.chunks[index >> kChunkBits];
        if (!chunk.load(std::memory_order_relaxed)) {
            Slot* slots = new (std::nothrow) Slot[kChunkSlots];
            if (!slots) return 0;
            chunk.store(slots, std::memory_order_release);
        }
        t.used.store(used + 1, std::memory_order_release);
    } else {
        return 0;
    }
    Slot& slot = SlotAt(t, index);
    slot.gen = (slot.gen + 1) & kGenMask;
    ch->handle = (slot.gen << kIndexBits) | (index + 1);
    ch->registered.store(true, std::memory_order_release);
    slot.ch.store(ch, std::memory_order_release);
    return ch->handle;
}

void UnregisterChannel(Channel* ch)
{
    Table& t = Handles();
    std::lock_guard<std::mutex> lock(t.mutex);
    uint32_t index = (ch->handle & kIndexMask) - 1;
    if (index >= t.used.load(std::memory_order_relaxed)) return;
    Slot& slot = SlotAt(t, index);
    if (slot.ch.load(std::memory_order_relaxed) != ch) return;
    slot.ch.store(nullptr, std::memory_order_seq_cst);
    ch->registered.store(false, std::memory_order_release);
    // A reader that saw the channel has its reference counted when it leaves.
    while (slot.readers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // A release never fails: a slot that finds no room in the queue stays
    // empty for good.
    try {
        t.freeSlots.push_back(index);
    } catch (const std::bad_alloc&) {
    }
}

Channel* AcquireChannel(uint32_t handle)
{
    uint32_t low = handle & kIndexMask;
    if (low == 0) return nullptr;
    Table& t = Handles();
    uint32_t index = low - 1;
    if (index >= t.used.load(std::memory_order_acquire)) return nullptr;
    Slot& slot = SlotAt(t, index);
    slot.readers.fetch_add(1, std::memory_order_seq_cst);
    Channel* ch = slot.ch.load(std::memory_order_seq_cst);
    if (ch && ch->handle == handle)
        ch->refs.fetch_add(1, std::memory_order_relaxed);
    else
        ch = nullptr;
    slot.readers.fetch_sub(1, std::memory_order_release);
    return ch;
}

bool IsRegistered(const Channel* ch) { return ch->registered.load(std::memory_order_acquire); }

void ReleaseChannel(Channel* ch)
{
    if (ch->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) DestroyChannel(ch);
}

uint32_t NewSyncId()
{
    uint32_t id;
    do {
        id = gNextSync.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

uint32_t ConfigValue(uint32_t option)
{
    uint32_t* field;
    Range range;
    if (!HostOption(option, &field, &range)) return 0;
    std::lock_guard<std::mutex> lock(Cfg().mutex);
    return *field;
}

uint32_t RegisterConfigHandler(HOST_CONFIGPROC* handler, uint32_t remove)
{
    return NoThrow(0u, [&]() -> uint32_t {
        if (!handler) return Fail(HOST_ERR_BAD_PARAM, 0u);
        Config& c = Cfg();
        std::lock_guard<std::mutex> lock(c.mutex);
        auto it = std::find(c.handlers.begin(), c.handlers.end(), handler);
        if (remove) {
            if (it == c.handlers.end()) return Fail(HOST_ERR_BAD_HANDLE, 0u);
            c.handlers.erase(it);
        } else if (it == c.handlers.end()) {
            c.handlers.push_back(handler);
        }
        SetError(HOST_ERR_OK);
        return 1;
    });
}

extern "C" {

ORVA_API int32_t ORVA_ErrorGetCode(void) { return tError; }

ORVA_API uint32_t ORVA_GetConfig(uint32_t option)
{
    return NoThrow(kFail32, [&]() -> uint32_t {
        uint32_t value = 0;
        if (AskHandlers(option, 0, &value)) return Fail(HOST_ERR_OK, value);
        uint32_t* field;
        Range range;
        if (!HostOption(option, &field, &range)) return Fail(HOST_ERR_BAD_PARAM, kFail32);
        std::lock_guard<std::mutex> lock(Cfg().mutex);
        return Fail(HOST_ERR_OK, *field);
    });
}

ORVA_API uint32_t ORVA_SetConfig(uint32_t option, uint32_t value)
{
    return NoThrow(0u, [&]() -> uint32_t {
        uint32_t word = value;
        int32_t refused = HOST_ERR_OK;
        if (AskHandlers(option, HOST_CONFIG_MODE_SET, &word, &refused))
            return refused == HOST_ERR_OK ? Fail(HOST_ERR_OK, 1u) : Fail(refused, 0u);
        uint32_t* field;
        Range range;
        if (!HostOption(option, &field, &range)) return Fail(HOST_ERR_BAD_PARAM, 0u);
        if (value < range.min || value > range.max) return Fail(HOST_ERR_BAD_PARAM, 0u);
        std::lock_guard<std::mutex> lock(Cfg().mutex);
        *field = value;
        return Fail(HOST_ERR_OK, 1u);
    });
}

ORVA_API const void* ORVA_GetConfigPtr(uint32_t option)
{
    return NoThrow((const void*)nullptr, [&]() -> const void* {
        const void* value = nullptr;
        if (AskHandlers(option, HOST_CONFIG_MODE_PTR, &value)) return Fail(HOST_ERR_OK, value);
        if (option != HOST_CONFIG_DEVICE_API) return Fail(HOST_ERR_BAD_PARAM, (const void*)nullptr);
        Config& c = Cfg();
        std::lock_guard<std::mutex> lock(c.mutex);
        // The string lives until the next ORVA_SetConfigPtr of the option.
        return Fail(HOST_ERR_OK, c.hasDeviceApi ? (const void*)c.deviceApi.c_str() : nullptr);
    });
}

ORVA_API uint32_t ORVA_SetConfigPtr(uint32_t option, const void* value)
{
    return NoThrow(0u, [&]() -> uint32_t {
        const void* word = value;
        if (AskHandlers(option, HOST_CONFIG_MODE_PTR | HOST_CONFIG_MODE_SET, &word)) return Fail(HOST_ERR_OK, 1u);
        if (option != HOST_CONFIG_DEVICE_API) return Fail(HOST_ERR_BAD_PARAM, 0u);
        Config& c = Cfg();
        std::lock_guard<std::mutex> lock(c.mutex);
        c.hasDeviceApi = value != nullptr;
        c.deviceApi = value ? static_cast<const char*>(value) : "";
        return Fail(HOST_ERR_OK, 1u);
    });
}

} // extern "C"

std::string DeviceApiName()
{
    Config& c = Cfg();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.hasDeviceApi ? c.deviceApi : std::string();
}
