// Procedure streams: data reads, information, state, attributes, positions.
#include "test_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// These tests read from decoding streams whose samples are made by a counting procedure. Each
// fixture test gets its own source and a 44100 Hz, 16-bit stereo stream over it, so a frame is 4
// bytes. A test sets limits in the source, calls the public functions, and compares what they
// return with the requests the source has logged. Creation with bad arguments is tested without
// the fixture.
struct StreamFixture : ::testing::Test {
    CountingSource src;
    uint32_t h = 0;
    void SetUp() override { ASSERT_NE(h = MakeCountingStream(&src), 0u); }
    // The stream goes first, while the source its procedure works on still exists; src is
    // destroyed only after TearDown.
    void TearDown() override { ORVA_StreamFree(h); }
};

// The index counts samples, not frames, and the caller must keep it inside the buffer. Copying the
// two bytes avoids reading the byte buffer through an int16_t pointer.
int16_t SampleAt(const std::vector<uint8_t>& buf, size_t i)
{
    int16_t v;
    std::memcpy(&v, buf.data() + i * 2, 2);
    return v;
}

} // namespace

using ProcStream = StreamFixture;

TEST_F(ProcStream, OneReadIsOneProcedureCallWithTheWholeRequest)
{
    std::vector<uint8_t> buf(40000);
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 40000), 40000u);
    EXPECT_EQ(src.requests, std::vector<uint32_t>{40000});
    // The source numbers its samples from 0, so a sample's value is also its place in the stream.
    EXPECT_EQ(SampleAt(buf, 9999), 9999);
    // A short answer comes back as it is: not retried, not split.
    src.answerLimit = 1000;
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 40000), 1000u);
    EXPECT_EQ(src.requests, (std::vector<uint32_t>{40000, 40000}));
    // The first read took 40000 bytes, that is 20000 samples, so the second has to start with
    // number 20000.
    EXPECT_EQ(SampleAt(buf, 0), 20000);
    // A request is cut to whole frames.
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 7), 4u);
    EXPECT_EQ(src.requests.back(), 4u);
    // The three reads gave 40000, 1000 and 4 bytes. The position counts what was delivered, not
    // what was asked for.
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_BYTES), 41004u);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_FRAMES), 41004u / 4);
    // So is an answer: a part of a frame is dropped.
    src.answerLimit = 6;
    // Of the 6 bytes answered, one whole frame of 4 is kept, and the position moves on by the same
    // 4.
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 400), 4u);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, HOST_POS_BYTES), 41008u);
    // No buffer is refused, also for no bytes.
    for (uint32_t length : {0u, 400u}) {
        EXPECT_EQ(ORVA_ChannelGetData(h, nullptr, length), 0xFFFFFFFFu) << length;
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    }
    // The four requests are 40000, 40000, 4 and 400 bytes. The refused calls without a buffer
    // never reached the procedure.
    EXPECT_EQ(src.requests.size(), 4u);
}

TEST_F(ProcStream, EndedStreamDeliversItsLastBytesThenFails)
{
    src.totalBytes = 1000;
    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
    // The last bytes and the end arrive together. This read still succeeds and the state is
    // stopped right after it, but the error appears only with the next read.
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 4000), 1000u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STOPPED));
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 4000), 0xFFFFFFFFu);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_ENDED);
    EXPECT_EQ(src.requests.size(), 1u); // the ended procedure is not asked again
}

TEST_F(ProcStream, NothingNowIsNotTheEnd)
{
    // An answer of no bytes without an end means that data may still come. The stream counts as
    // stalled, and the next read that brings data sets it playing again.
    src.answerLimit = 0;
    std::vector<uint8_t> buf(400);
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 400), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_OK);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_STALLED));
    src.answerLimit = ~0u;
    EXPECT_EQ(ORVA_ChannelGetData(h, buf.data(), 400), 400u);
    EXPECT_EQ(ORVA_ChannelIsActive(h), uint32_t(HOST_STATE_PLAYING));
}

TEST_F(ProcStream, FloatOptionConvertsAndCountsFloatBytes)
{
    std::vector<float> f(1000);
    // 1000 floats = 500 frames = 2000 bytes of the stream's own 16-bit data.
    EXPECT_EQ(ORVA_ChannelGetData(h, f.data(), 4000 | HOST_DATA_FLOAT), 4000u);
    EXPECT_EQ(src.requests, std::vector<uint32_t>{2000});
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(f[i], float(i) / 32768.0f) << i;
    EXPECT_EQ(ORVA_ChannelGetData(h, nullptr, HOST_DATA_AVAILABLE), 0u); // a procedure has nothing waiting
    EXPECT_EQ(src.requests.size(), 1u);
}

TEST(ProcStreamCreation, RejectsBadArguments)
{
    struct Row {
        uint32_t freq, chans;
        ORVA_STREAMPROC* proc;
        int32_t error;
    } rows[] = {{0, 2, CountingProc, HOST_ERR_BAD_PARAM},         {99, 2, CountingProc, HOST_ERR_BAD_PARAM},
                {2000000, 2, CountingProc, HOST_ERR_BAD_PARAM},   {44100, 0, CountingProc, HOST_ERR_BAD_FORMAT},
                {44100, 65, CountingProc, HOST_ERR_BAD_FORMAT},   {44100, 2, nullptr, HOST_ERR_BAD_PARAM}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.freq);
        // The decoding flag keeps the missing device out of these cases, so each row fails for its
        // own reason. A bad rate or a null procedure is a parameter error, a bad channel count a
        // format error.
        EXPECT_EQ(ORVA_StreamCreate(r.freq, r.chans, HOST_FLAG_DECODING, r.proc, nullptr), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), r.error);
    }
    // A playing stream needs an initialised device.
    EXPECT_EQ(ORVA_StreamCreate(44100, 2, 0, CountingProc, nullptr), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_INIT);
}

TEST_F(ProcStream, InfoDescribesTheStream)
{
    ORVA_CHANNELINFO info;
    ASSERT_EQ(ORVA_ChannelGetInfo(h, &info), 1u);
    EXPECT_EQ(info.freq, 44100u);
    EXPECT_EQ(info.chans, 2u);
    EXPECT_EQ(info.flags, uint32_t(HOST_FLAG_DECODING));
    EXPECT_EQ(info.ctype, uint32_t(HOST_CHANTYPE_STREAM));
    EXPECT_EQ(info.sampleBytes, 2u);
    CountingSource f8;
    // One channel of 8-bit samples makes a frame of 1 byte, so half a second at 8000 Hz is 4000
    // bytes.
    uint32_t h8 = ORVA_StreamCreate(8000, 1, HOST_FLAG_DECODING | HOST_FLAG_8BIT | HOST_FLAG_LOOP, CountingProc, &f8);
    ASSERT_EQ(ORVA_ChannelGetInfo(h8, &info), 1u);
    EXPECT_EQ(info.sampleBytes, 1u);
    EXPECT_EQ(info.flags, uint32_t(HOST_FLAG_DECODING | HOST_FLAG_8BIT | HOST_FLAG_LOOP));
    EXPECT_EQ(ORVA_ChannelSeconds2Bytes(h8, 0.5), 4000u);
    // The third argument selects the bits to change and the second gives their new values; the
    // result is the new set of flags. Here the loop bit is cleared and the others stay.
    EXPECT_EQ(ORVA_ChannelFlags(h8, 0, HOST_FLAG_LOOP), uint32_t(HOST_FLAG_DECODING | HOST_FLAG_8BIT));
    EXPECT_EQ(ORVA_ChannelFlags(h8, HOST_FLAG_FLOAT, HOST_FLAG_FLOAT), 0xFFFFFFFFu); // the format is fixed
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    ORVA_StreamFree(h8);
}

namespace {
struct AttribLog {
    std::vector<uint32_t> data;
};
// For this sync the data argument carries the number of the changed attribute. The user pointer
// must be an AttribLog.
void LogAttrib(uint32_t, uint32_t, uint32_t data, void* user) { static_cast<AttribLog*>(user)->data.push_back(data); }
} // namespace

TEST_F(ProcStream, AttributesValidateAndAnnounceEveryChange)
{
    // The start value is no valid rate, so a call that left v untouched would be noticed.
    float v = -5;
    ASSERT_EQ(ORVA_ChannelGetAttribute(h, HOST_ATTR_RATE, &v), 1u);
    EXPECT_EQ(v, 44100.0f);
    ORVA_ChannelGetAttribute(h, HOST_ATTR_VOLUME, &v);
    EXPECT_EQ(v, 1.0f);
    ORVA_ChannelGetAttribute(h, HOST_ATTR_PANNING, &v);
    EXPECT_EQ(v, 0.0f);
    ORVA_ChannelGetAttribute(h, HOST_ATTR_RESAMPLE_QUALITY, &v);
    EXPECT_EQ(v, 1.0f);

    AttribLog log;
    ASSERT_NE(ORVA_ChannelSetSync(h, HOST_SYNC_ATTR_CHANGED, 0, LogAttrib, &log), 0u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN has its own rows because every ordered comparison with it is false, so a plain test for
    // too low or too high would let it through.
    struct Bad {
        uint32_t attrib;
        float value;
    } bad[] = {{HOST_ATTR_RATE, 99.0f},   {HOST_ATTR_RATE, nan},          {HOST_ATTR_VOLUME, -0.01f},
               {HOST_ATTR_VOLUME, nan},   {HOST_ATTR_VOLUME, 1e30f},      {HOST_ATTR_PANNING, 1.01f},
               {HOST_ATTR_PANNING, -2.0f}, {HOST_ATTR_RESAMPLE_QUALITY, 7.0f}, {HOST_ATTR_RESAMPLE_QUALITY, -1.0f}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.attrib);
        EXPECT_EQ(ORVA_ChannelSetAttribute(h, b.attrib, b.value), 0u);
        EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    }
    // The sync was set before the refused values were tried, so the empty log shows that a refusal
    // announces nothing.
    EXPECT_TRUE(log.data.empty());
    EXPECT_EQ(ORVA_ChannelSetAttribute(h, 0x15000, 1.0f), 0u); // no such attribute on a plain stream
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_TYPE);

    EXPECT_EQ(ORVA_ChannelSetAttribute(h, HOST_ATTR_RESAMPLE_QUALITY, 4.0f), 1u);
    EXPECT_EQ(ORVA_ChannelSetAttribute(h, HOST_ATTR_PANNING, -1.0f), 1u);
    EXPECT_EQ(ORVA_ChannelSetAttribute(h, HOST_ATTR_RATE, 22050.0f), 1u);
    // The log holds one entry per accepted change, in the order of the calls.
    EXPECT_EQ(log.data, (std::vector<uint32_t>{HOST_ATTR_RESAMPLE_QUALITY, HOST_ATTR_PANNING, HOST_ATTR_RATE}));
    ORVA_ChannelGetAttribute(h, HOST_ATTR_PANNING, &v);
    EXPECT_EQ(v, -1.0f);
    EXPECT_EQ(ORVA_ChannelGetAttribute(h, HOST_ATTR_VOLUME, nullptr), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
}

TEST_F(ProcStream, PositionsAndConversions)
{
    // A procedure has no known length and cannot be wound back, so even a move to 0 is refused.
    EXPECT_EQ(ORVA_ChannelGetLength(h, HOST_POS_BYTES), ~uint64_t(0));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_FILE);
    EXPECT_EQ(ORVA_ChannelSetPosition(h, 0, HOST_POS_BYTES), 0u);
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_NOT_FILE);
    EXPECT_EQ(ORVA_ChannelGetPosition(h, 0x42), ~uint64_t(0)); // no such unit
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    // One second is 44100 frames of 4 bytes, 176400 in all. One and a half frames are cut to one,
    // which gives 4 bytes.
    EXPECT_EQ(ORVA_ChannelSeconds2Bytes(h, 1.0), 176400u);
    EXPECT_EQ(ORVA_ChannelSeconds2Bytes(h, 1.0 / 44100 * 1.5), 4u); // whole frames only
    EXPECT_EQ(ORVA_ChannelSeconds2Bytes(h, -1.0), ~uint64_t(0));
    EXPECT_EQ(ORVA_ChannelSeconds2Bytes(h, std::nan("")), ~uint64_t(0));
    EXPECT_EQ(ORVA_ErrorGetCode(), HOST_ERR_BAD_PARAM);
    EXPECT_DOUBLE_EQ(ORVA_ChannelBytes2Seconds(h, 88200), 0.5);
    const HostServices* svc = ORVA_GetAddonServices();
    // 4004 bytes divided by 4 bytes per frame are 1001 frames. The restart unit has no such
    // conversion and yields the failure value.
    EXPECT_EQ(svc->svcConvertPosition(h, 4004, HOST_POS_FRAMES), 1001u);
    EXPECT_EQ(svc->svcConvertPosition(h, 4004, HOST_POS_BYTES), 4004u);
    EXPECT_EQ(svc->svcConvertPosition(h, 4004, HOST_POS_RESTART), ~uint64_t(0));
}
