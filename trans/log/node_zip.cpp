// Raw deflate and inflate of node images through the system zlib (RFC 1951 streams,
// no header or checksum).
#include <zlib.h>

#include "common/base/result_code.h"
#include "trans/log/image_coding.h"

namespace qx {

namespace {
constexpr int kZipLevel = 2;  // the fast matcher, no lazy evaluation
constexpr int kRawWindow = -15;

// Deflate states per thread, one per memory level, each made at its first image and
// reset for each next one: making one allocates and clears far more than deflating a
// node costs. A reset stream yields the same bytes as a new one.
struct Deflater {
    z_stream stream{};
    bool ready = false;
    ~Deflater() {
        if (ready) deflateEnd(&stream);
    }
};

z_stream* deflater(int32_t in_length) {
    thread_local Deflater states[2];
    const bool small = in_length <= kZipSmallRun;
    Deflater& d = states[small ? 0 : 1];
    if (d.ready) return deflateReset(&d.stream) == Z_OK ? &d.stream : nullptr;
    const int memory_level = small ? kZipMemoryLevel : kZipLargeMemoryLevel;
    if (deflateInit2(&d.stream, kZipLevel, Z_DEFLATED, kRawWindow, memory_level, Z_DEFAULT_STRATEGY) != Z_OK) {
        d.stream = z_stream{};
        return nullptr;
    }
    d.ready = true;
    return &d.stream;
}
}  // namespace

ResultCode zip_node(uint8_t* out, int32_t* length, const uint8_t* in, int32_t in_length) {
    if (*length <= 0 || in_length < 0) return kCompressionInflates;
    z_stream* stream = deflater(in_length);
    if (stream == nullptr) return kTransNoMemory;
    stream->next_in = const_cast<Bytef*>(in);
    stream->avail_in = static_cast<uInt>(in_length);
    stream->next_out = out;
    stream->avail_out = static_cast<uInt>(*length);
    const int status = deflate(stream, Z_FINISH);
    const int32_t produced = static_cast<int32_t>(stream->total_out);
    if (status != Z_STREAM_END) return kCompressionInflates;
    *length = produced;
    return kOk;
}

ResultCode unzip_node(uint8_t* out, int32_t* length, const uint8_t* in, int32_t in_length) {
    if (*length < 0 || in_length <= 0) return kBadCompressedData;
    z_stream stream{};
    if (inflateInit2(&stream, kRawWindow) != Z_OK) return kTransNoMemory;
    stream.next_in = const_cast<Bytef*>(in);
    stream.avail_in = static_cast<uInt>(in_length);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(*length);
    const int status = inflate(&stream, Z_FINISH);
    const int32_t produced = static_cast<int32_t>(stream.total_out);
    inflateEnd(&stream);
    if (status == Z_MEM_ERROR) return kTransNoMemory;
    // A stream that does not end within the bound is refused as well (rule 2).
    if (status != Z_STREAM_END) return kBadCompressedData;
    *length = produced;
    return kOk;
}

}  // namespace qx
