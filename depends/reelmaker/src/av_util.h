// Small helpers around FFmpeg's C API: owners that close what they opened, and error texts.
#pragma once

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
    int open(const std::string& path)
    {
        if (m_context->oformat->flags & AVFMT_NOFILE)
            return 0;
        return avio_open(&m_context->pb, path.c_str(), AVIO_FLAG_WRITE);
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
            if (!(m_context->oformat->flags & AVFMT_NOFILE) && m_context->pb != nullptr)
                result = avio_closep(&m_context->pb);
            avformat_free_context(m_context);
            m_context = nullptr;
        }
        m_headerWritten = false;
        return result;
    }
    AVFormatContext* get() const { return m_context; }
    bool headerWritten() const { return m_headerWritten; }

private:
    AVFormatContext* m_context = nullptr;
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
