// The picture store behind the YUV renderer, without OpenGL: the producer's thread stores I420
// pictures (padded with dark columns to the widget's shape when they are too narrow for it), the
// GUI thread blanks it and takes the latest picture for painting. Three fixed buffers, mapped
// once; nothing is allocated per picture and nothing is written past a buffer's end. A blank
// gives the buffers' pages back to the system: a tile that showed a large picture once (the only
// tile of a page) does not keep that much memory when it shows small ones afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace kelo {
namespace tiles {

class YuvFrameStore {
public:
    // Bytes of each buffer; a picture whose stored form needs more is never stored.
    static constexpr size_t kBufferBytes = 13280425;
    // The largest side accepted.
    static constexpr int kMaxSide = 8192;
    // Padding colour: a dark grey close to the background.
    static constexpr uint8_t kPadY = 31;
    static constexpr uint8_t kPadUV = 128;

    YuvFrameStore();
    YuvFrameStore(const YuvFrameStore&) = delete;
    YuvFrameStore& operator=(const YuvFrameStore&) = delete;

    // Bytes of an I420 picture of w x h with chroma planes of ceil(w/2) x ceil(h/2).
    static size_t i420Bytes(int w, int h);
    // Whether a picture of w x h fits the buffers (sides positive and at most kMaxSide).
    static bool fits(int w, int h);
    // The width a w x h picture is padded to in a widget of ww x wh: 0 when it is stored as it
    // is (wide enough, or no widget size known yet).
    static int paddedWidth(int ww, int wh, int w, int h);
    // Centres src (srcW x srcH) in dst (dstW x dstH) between dark margins. False, with dst
    // untouched, when the sizes do not fit (dst smaller than src, or beyond dstCapacity).
    static bool padFrame(int srcW, int srcH, const uint8_t* src, int dstW, int dstH, uint8_t* dst,
                         size_t dstCapacity);

    enum class Stored { Refused, AsIs, Padded };
    // Producer's thread: stores a picture of w x h whose bytes are i420Bytes(w, h) long; one
    // producer at a time. Refused (nothing changes) for sizes outside the buffers.
    Stored setFrame(const uint8_t* data, int w, int h);

    // GUI thread: the widget's size in logical pixels, read by setFrame.
    void setKnownSize(int w, int h);
    // GUI thread: the next paint shows the background instead of the stored picture.
    void blank();

    struct Paint {
        enum What { Nothing, Background, Picture } what = Nothing;
        int width = 0;
        int height = 0;
        const uint8_t* data = nullptr; // the upload buffer, valid until the next takeForPaint
    };
    // GUI thread: what the next paint shows; a picture is copied to the upload buffer first.
    Paint takeForPaint();

    // Stored size, for tests.
    int width() const;
    int height() const;
    bool blankPending() const;

    // Bytes of the three buffers in memory now (pages touched since the last blank), for tests.
    size_t residentBytes() const;

private:
    // Whole pages mapped from the system; what it discards goes back to the system at once and
    // reads as zeros afterwards.
    class PageBuffer {
    public:
        explicit PageBuffer(size_t bytes);
        ~PageBuffer();
        PageBuffer(const PageBuffer&) = delete;
        PageBuffer& operator=(const PageBuffer&) = delete;
        uint8_t* get() const { return m_data; }
        void discard();
        size_t residentBytes() const;

    private:
        uint8_t* m_data;
        size_t m_bytes;
    };

    PageBuffer m_frame;
    PageBuffer m_upload;
    PageBuffer m_pad;
    mutable std::mutex m_mutex;
    int m_w = 0;          // guarded by m_mutex
    int m_h = 0;          // guarded by m_mutex
    bool m_clear = false; // guarded by m_mutex
    bool m_idle = true;   // guarded by m_mutex
    int m_knownW = 0;     // guarded by m_mutex
    int m_knownH = 0;     // guarded by m_mutex
};

} // namespace tiles
} // namespace kelo
