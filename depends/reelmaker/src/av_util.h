// Small helpers around FFmpeg's C API: owners that close what they opened, and error texts.
#pragma once

#include "private_file.h"

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace kelo {
namespace video {

// An FFmpeg error code as the logs print it: "-%08X" of the negated code.
inline unsigned int negatedError(int code) { return static_cast<unsigned int>(-code); }

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputFile = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

inline Packet makePacket() { return Packet(av_packet_alloc()); }

// An output context with its file; closing without finish() leaves the file as written.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile() { close(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // format may be null: the format then follows the file name's extension.
    int create(const char* format, const std::string& path)
    {
        return avformat_alloc_output_context2(&m_context, nullptr, format, path.c_str());
    }
    // Opens the file the output goes to: created 0600, never through a symbolic link (see
    // openPrivateFile); FFmpeg writes and seeks it through our descriptor.
    int open(const std::string& path)
    {
        if (m_context->oformat->flags & AVFMT_NOFILE)
            return 0;
        m_fd = openPrivateFile(path);
        if (m_fd < 0)
            return AVERROR(errno);
        const int size = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(size));
        m_context->pb = buffer != nullptr
                            ? avio_alloc_context(buffer, size, 1, &m_fd, nullptr, &writeFd, &seekFd)
                            : nullptr;
        if (m_context->pb == nullptr) {
            av_free(buffer);
            ::close(m_fd);
            m_fd = -1;
            return AVERROR(ENOMEM);
        }
        // The MP4 muxer marks a flush point after every packet; a file is written once the
        // buffer is full instead (a write() per picture costs more than the join's copying).
        m_context->pb->min_packet_size = size;
        m_context->flags |= AVFMT_FLAG_CUSTOM_IO;
        return 0;
    }
    int writeHeader()
    {
        const int result = avformat_write_header(m_context, nullptr);
        m_headerWritten = result >= 0;
        return result;
    }
    int writeTrailer()
    {
        m_headerWritten = false;
        return av_write_trailer(m_context);
    }
    // Closes the file; 0, or the error of the close (the last buffered bytes not written).
    int close()
    {
        int result = 0;
        if (m_context != nullptr) {
            if (m_context->pb != nullptr && m_fd >= 0) {
                avio_flush(m_context->pb);
                result = m_context->pb->error;
                av_freep(&m_context->pb->buffer);
                avio_context_free(&m_context->pb);
            }
            avformat_free_context(m_context);
            m_context = nullptr;
        }
        if (m_fd >= 0) {
            if (::close(m_fd) != 0 && result == 0)
                result = AVERROR(errno);
            m_fd = -1;
        }
        m_headerWritten = false;
        return result;
    }
    AVFormatContext* get() const { return m_context; }
    bool headerWritten() const { return m_headerWritten; }

private:
#if LIBAVFORMAT_VERSION_MAJOR >= 61
    using WriteBuffer = const uint8_t*;
#else
    using WriteBuffer = uint8_t*;
#endif
    static int writeFd(void* opaque, WriteBuffer data, int size)
    {
        const int fd = *static_cast<int*>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t wrote = ::write(fd, data + done, static_cast<size_t>(size - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return wrote < 0 ? AVERROR(errno) : AVERROR(EIO);
            done += static_cast<int>(wrote);
        }
        return done;
    }
    static int64_t seekFd(void* opaque, int64_t offset, int whence)
    {
        const int fd = *static_cast<int*>(opaque);
        if (whence & AVSEEK_SIZE) {
            struct stat info;
            return ::fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    AVFormatContext* m_context = nullptr;
    int m_fd = -1;
    bool m_headerWritten = false;
};

// Adds an output stream with the input stream's codec parameters; null on failure.
inline AVStream* addStreamLike(AVFormatContext* output, const AVStream* input)
{
    AVStream* stream = avformat_new_stream(output, nullptr);
    if (stream == nullptr)
        return nullptr;
    if (avcodec_parameters_copy(stream->codecpar, input->codecpar) < 0)
        return nullptr;
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->time_base;
    return stream;
}

} // namespace video
} // namespace kelo
