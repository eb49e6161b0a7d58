// Shared pieces of the decoder tests.
#pragma once

#include "decoder.h"

#include <memory>
#include <string>
#include <vector>

// Opens decoders for the tests and reads them out, owning each one so that a test left early by a
// failed assertion still closes it. OpenName or OpenMemory fills an Opened, whose raw decoder
// pointer then goes to ReadToEnd.
struct DecoderDeleter {
    void operator()(Decoder* d) const { DecoderClose(d); }
};
using DecoderPtr = std::unique_ptr<Decoder, DecoderDeleter>;

struct Opened {
    DecoderPtr decoder;
    DecoderFormat format{};
    // A marker, so that a DecoderOpen that never writes its error shows up.
    int32_t error = -12345;
};

inline Opened OpenName(const std::string& path, uint64_t offset = 0, uint64_t length = 0)
{
    Opened o;
    o.decoder.reset(DecoderOpen(path.c_str(), false, offset, length, &o.format, &o.error));
    return o;
}

inline Opened OpenMemory(const void* image, uint64_t offset, uint64_t length)
{
    Opened o;
    o.decoder.reset(DecoderOpen(image, true, offset, length, &o.format, &o.error));
    return o;
}

// Reads to the end in pieces of piece frames, as samples of sampleBytes.
template <typename T>
std::vector<T> ReadToEnd(Decoder* d, uint32_t chans, uint64_t piece = 1000)
{
    std::vector<T> all;
    // piece and the read's result count frames, the buffer samples.
    std::vector<T> buf(piece * chans);
    uint64_t got;
    while ((got = DecoderRead(d, buf.data(), piece, sizeof(T))) > 0) all.insert(all.end(), buf.begin(), buf.begin() + got * chans);
    return all;
}
