// The FFmpeg functions our libraries call, each opening its library at the first call. The
// definitions are hidden (this layer is built with hidden visibility), so they bind only the
// calls of the library this layer is linked into; FFmpeg's libraries call one another directly.
#include "avload/avload.h"

#include <journal/xlog.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace kelo {
namespace avload {

// The name is joined from string literals at compile time, so the pointer stays valid for the
// whole run and nobody frees it. Both isLoaded and handleOf take the name from here, which keeps
// the question "is it open" and the opening itself on the same file. The major version comes from
// the headers because the structures compiled into the callers must have the layout the opened
// library uses.
const char* soname(Library library) {
    switch (library) {
    case Library::avutil:
        // AV_STRINGIFY expands its argument before quoting it, so the number ends up in the name
        // and not the macro's own name: a major version of 59 for libavcodec gives
        // "libavcodec.so.59".
        return "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
    case Library::avcodec:
        return "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
    case Library::avformat:
        return "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
    case Library::swscale:
        return "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point here when Library grows.
    return "";
}

// Asks the loader instead of the slots in handleOf, since a library may also have been opened by
// other code in the process, or as a dependency of another FFmpeg library, while its slot here is
// still empty.
bool isLoaded(Library library) {
    // RTLD_NOLOAD gives a handle only if the library is already resident and otherwise returns
    // null without loading it, so asking never changes the answer. RTLD_LAZY is there because
    // dlopen requires either it or RTLD_NOW.
    void* handle = dlopen(soname(library), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    // A successful dlopen raises the reference count even with RTLD_NOLOAD. Closing takes back
    // just that one reference; whoever opened the library still holds theirs, so it stays loaded.
    dlclose(handle);
    return true;
}

namespace {

// A library the program was installed with and cannot do without once it codes media: as when
// the loader could not find it at start, the program ends, saying which and why.
[[noreturn]] void cannotContinue(const char* what, const char* name, const char* reason) {
    // dlerror() may return null, and passing null to %s is undefined, hence the replacement text
    // here and in the line for stderr.
    xlog::loge("[%s]: %s %s: %s", "avload", what, name, reason != nullptr ? reason : "unknown");
    std::fprintf(stderr, "kelo: %s %s: %s\n", what, name, reason != nullptr ? reason : "unknown");
    // Never returning is what lets handleOf and resolve go on without a failure path: their
    // callers are FFmpeg signatures, many of which have no way to report that the library is
    // absent. abort() runs no static destructors or atexit handlers.
    std::abort();
}

// Returns a handle that is never null, opening the library on the first request. Each library has
// its own flag, so threads that first need different libraries do not wait for each other here,
// while threads racing for the same one wait until its handle is stored.
void* handleOf(Library library) {
    // A once_flag can be neither copied nor moved, so flag and handle are built in place in a
    // fixed array and not kept in a growing container.
    struct Slot {
        std::once_flag once;
        void* handle = nullptr;
    };
    // One slot per enumerator of Library, indexed by its value: avutil is 0 and swscale is 3. A
    // new enumerator needs a larger array as well as a case in soname, or the index runs past the
    // end.
    static Slot slots[4];
    Slot& slot = slots[static_cast<int>(library)];
    std::call_once(slot.once, [&slot, library] {
        // Local: FFmpeg's symbols join no other library's lookups. Never closed: codecs and
        // contexts made by it may live to the process's end.
        slot.handle = dlopen(soname(library), RTLD_NOW | RTLD_LOCAL);
        // RTLD_NOW binds the library's undefined functions during the open, so an incompatible or
        // missing dependency shows up here, with a reason, and not in the middle of a later call.
        if (slot.handle == nullptr) {
            // dlerror() describes the latest failure of the dl functions, so no other dl call may
            // come between the failed dlopen and this line.
            cannotContinue("cannot load", soname(library), dlerror());
        }
    });
    // Reading without a lock is fine: call_once returns only after the initialisation has
    // finished, and that completion is ordered before the return in every thread that passes
    // through it.
    return slot.handle;
}

// Runs from the initialiser of a function-local static in KELO_AV_FUNCTION, so each FFmpeg
// function is looked up once, even when threads race for the first call; later calls go straight
// through the stored pointer. For av_frame_alloc it receives Library::avutil and "av_frame_alloc",
// and Function is the pointer type taken from FFmpeg's own declaration, so the signature cannot
// drift from the header.
template <typename Function>
Function resolve(Library library, const char* name) {
    void* handle = handleOf(library);
    // Clears any error left by an earlier dl call, so that the text read after a failed lookup
    // belongs to this dlsym.
    dlerror();
    // The lookup has to go through the handle: the library was opened with RTLD_LOCAL, so a search
    // of the global scope would not find symbols that only this open brought in.
    void* symbol = dlsym(handle, name);
    // For data a null address could be a valid result, but a function that exists has an address,
    // so null can be taken as not found.
    if (symbol == nullptr) {
        cannotContinue("cannot find", name, dlerror());
    }
    // C++ leaves casting an object pointer to a function pointer up to the implementation; POSIX
    // requires it to work for what dlsym returns.
    return reinterpret_cast<Function>(symbol);
}

} // namespace
} // namespace avload
} // namespace kelo

// Defines FFmpeg's function `name` of library `lib` as a call of the real one, found once.
#define KELO_AV_FUNCTION(lib, ret, name, params, args)                                                                  \
    ret name params {                                                                                                  \
        static const auto real = kelo::avload::resolve<decltype(&::name)>(kelo::avload::Library::lib, #name);          \
        return real args;                                                                                              \
    }

extern "C" {

// libavutil
KELO_AV_FUNCTION(avutil, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
KELO_AV_FUNCTION(avutil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
KELO_AV_FUNCTION(avutil, AVFrame*, av_frame_alloc, (void), ())
KELO_AV_FUNCTION(avutil, void, av_frame_free, (AVFrame * *frame), (frame))
KELO_AV_FUNCTION(avutil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
KELO_AV_FUNCTION(avutil, int, av_frame_make_writable, (AVFrame * frame), (frame))
KELO_AV_FUNCTION(avutil, void, av_frame_unref, (AVFrame * frame), (frame))
KELO_AV_FUNCTION(avutil, void, av_free, (void* ptr), (ptr))
KELO_AV_FUNCTION(avutil, void, av_freep, (void* ptr), (ptr))
KELO_AV_FUNCTION(avutil, const char*, av_get_media_type_string, (enum AVMediaType type), (type))
KELO_AV_FUNCTION(avutil, void*, av_malloc, (size_t size), (size))
KELO_AV_FUNCTION(avutil, int, av_opt_set_int, (void* obj, const char* name, int64_t value, int flags),
                 (obj, name, value, flags))
KELO_AV_FUNCTION(avutil, int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq), (a, bq, cq))
KELO_AV_FUNCTION(avutil, int64_t, av_rescale_q_rnd, (int64_t a, AVRational bq, AVRational cq, enum AVRounding rnd),
                 (a, bq, cq, rnd))
KELO_AV_FUNCTION(avutil, int, av_samples_set_silence,
                 (uint8_t * *data, int offset, int samples, int channels, enum AVSampleFormat format),
                 (data, offset, samples, channels, format))
KELO_AV_FUNCTION(avutil, int, av_strerror, (int error, char* buffer, size_t size), (error, buffer, size))

// libavcodec
KELO_AV_FUNCTION(avcodec, int, av_new_packet, (AVPacket * packet, int size), (packet, size))
KELO_AV_FUNCTION(avcodec, AVPacket*, av_packet_alloc, (void), ())
KELO_AV_FUNCTION(avcodec, void, av_packet_free, (AVPacket * *packet), (packet))
KELO_AV_FUNCTION(avcodec, void, av_packet_rescale_ts, (AVPacket * packet, AVRational from, AVRational to),
                 (packet, from, to))
KELO_AV_FUNCTION(avcodec, void, av_packet_unref, (AVPacket * packet), (packet))
KELO_AV_FUNCTION(avcodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
KELO_AV_FUNCTION(avcodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
KELO_AV_FUNCTION(avcodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
KELO_AV_FUNCTION(avcodec, void, avcodec_flush_buffers, (AVCodecContext * context), (context))
KELO_AV_FUNCTION(avcodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
KELO_AV_FUNCTION(avcodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
                 (context, codec, options))
KELO_AV_FUNCTION(avcodec, AVCodecParameters*, avcodec_parameters_alloc, (void), ())
KELO_AV_FUNCTION(avcodec, int, avcodec_parameters_from_context, (AVCodecParameters * to, const AVCodecContext* from),
                 (to, from))
KELO_AV_FUNCTION(avcodec, int, avcodec_parameters_copy, (AVCodecParameters * to, const AVCodecParameters* from),
                 (to, from))
KELO_AV_FUNCTION(avcodec, void, avcodec_parameters_free, (AVCodecParameters * *parameters), (parameters))
KELO_AV_FUNCTION(avcodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
KELO_AV_FUNCTION(avcodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet),
                 (context, packet))
KELO_AV_FUNCTION(avcodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame),
                 (context, frame))
KELO_AV_FUNCTION(avcodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
                 (context, packet))

// libavformat
KELO_AV_FUNCTION(avformat, int, av_find_best_stream,
                 (AVFormatContext * context, enum AVMediaType type, int wanted, int related, const AVCodec** decoder,
                  int flags),
                 (context, type, wanted, related, decoder, flags))
KELO_AV_FUNCTION(avformat, const AVInputFormat*, av_find_input_format, (const char* name), (name))
KELO_AV_FUNCTION(avformat, int, av_interleaved_write_frame, (AVFormatContext * context, AVPacket* packet),
                 (context, packet))
KELO_AV_FUNCTION(avformat, int, av_probe_input_buffer,
                 (AVIOContext * io, const AVInputFormat** format, const char* url, void* logContext,
                  unsigned int offset, unsigned int maxProbeSize),
                 (io, format, url, logContext, offset, maxProbeSize))
KELO_AV_FUNCTION(avformat, int, av_read_frame, (AVFormatContext * context, AVPacket* packet), (context, packet))
KELO_AV_FUNCTION(avformat, int, av_write_trailer, (AVFormatContext * context), (context))
KELO_AV_FUNCTION(avformat, AVFormatContext*, avformat_alloc_context, (void), ())
KELO_AV_FUNCTION(avformat, int, avformat_alloc_output_context2,
                 (AVFormatContext * *context, const AVOutputFormat* format, const char* formatName,
                  const char* fileName),
                 (context, format, formatName, fileName))
KELO_AV_FUNCTION(avformat, void, avformat_close_input, (AVFormatContext * *context), (context))
KELO_AV_FUNCTION(avformat, int, avformat_find_stream_info, (AVFormatContext * context, AVDictionary** options),
                 (context, options))
KELO_AV_FUNCTION(avformat, void, avformat_free_context, (AVFormatContext * context), (context))
KELO_AV_FUNCTION(avformat, AVStream*, avformat_new_stream, (AVFormatContext * context, const AVCodec* codec),
                 (context, codec))
KELO_AV_FUNCTION(avformat, int, avformat_open_input,
                 (AVFormatContext * *context, const char* url, const AVInputFormat* format, AVDictionary** options),
                 (context, url, format, options))
KELO_AV_FUNCTION(avformat, int, avformat_write_header, (AVFormatContext * context, AVDictionary** options),
                 (context, options))
KELO_AV_FUNCTION(avformat, AVIOContext*, avio_alloc_context,
                 (unsigned char* buffer, int size, int writeFlag, void* opaque,
                  int (*readPacket)(void* opaque, uint8_t* buffer, int size),
                  int (*writePacket)(void* opaque, uint8_t* buffer, int size),
                  int64_t (*seek)(void* opaque, int64_t offset, int whence)),
                 (buffer, size, writeFlag, opaque, readPacket, writePacket, seek))
KELO_AV_FUNCTION(avformat, int, avio_closep, (AVIOContext * *io), (io))
KELO_AV_FUNCTION(avformat, void, avio_context_free, (AVIOContext * *io), (io))
KELO_AV_FUNCTION(avformat, void, avio_flush, (AVIOContext * io), (io))
KELO_AV_FUNCTION(avformat, int, avio_open, (AVIOContext * *io, const char* url, int flags), (io, url, flags))

// libswscale
KELO_AV_FUNCTION(swscale, SwsContext*, sws_alloc_context, (void), ())
KELO_AV_FUNCTION(swscale, void, sws_freeContext, (SwsContext * context), (context))
KELO_AV_FUNCTION(swscale, int, sws_init_context, (SwsContext * context, SwsFilter* source, SwsFilter* target),
                 (context, source, target))
KELO_AV_FUNCTION(swscale, int, sws_scale,
                 (SwsContext * context, const uint8_t* const source[], const int sourceStride[], int sliceY,
                  int sliceHeight, uint8_t* const target[], const int targetStride[]),
                 (context, source, sourceStride, sliceY, sliceHeight, target, targetStride))

} // extern "C"
