// Stand-in definitions of the decoder interface until the real decoder is
// built in: weak, so the real definitions replace them at link time. Every
// file fails to open as an unsupported format.
#include "decoder.h"
#include "orva.h"

__attribute__((weak)) Decoder* DecoderOpen(const void*, bool, uint64_t, uint64_t, DecoderFormat*, int32_t* error)
{
    *error = HOST_ERR_FILE_FORMAT;
    return nullptr;
}
__attribute__((weak)) uint64_t DecoderRead(Decoder*, void*, uint64_t, uint32_t) { return 0; }
__attribute__((weak)) bool DecoderSeek(Decoder*, uint64_t) { return false; }
__attribute__((weak)) uint64_t DecoderTell(const Decoder*) { return 0; }
__attribute__((weak)) void DecoderClose(Decoder*) {}
