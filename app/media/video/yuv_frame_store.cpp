/*
 * Holds the latest I420 picture between the producer's thread, which stores it with setFrame(),
 * and the painting thread, which fetches it with takeForPaint(). A picture much narrower than the
 * view is first padded in a buffer of its own, then copied under the mutex; painting gets another
 * copy that it can read without the lock. blank() starts a handshake of two flags: the background
 * must be painted once before a later picture may show.
 */
#include "media/video/yuv_frame_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace kelo {
namespace tiles {

YuvFrameStore::PageBuffer::PageBuffer(size_t bytes) : m_data(nullptr), m_bytes(bytes) {
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    m_data = static_cast<uint8_t*>(mapped);
}

YuvFrameStore::PageBuffer::~PageBuffer() {
    ::munmap(m_data, m_bytes);
}

// On Linux the pages of a private anonymous mapping are given back, while the mapping stays valid
// and reads as zeros until written again.
void YuvFrameStore::PageBuffer::discard() {
    ::madvise(m_data, m_bytes, MADV_DONTNEED);
}

size_t YuvFrameStore::PageBuffer::residentBytes() const {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> inCore((m_bytes + page - 1) / page);
    if (::mincore(m_data, m_bytes, inCore.data()) != 0) {
        return 0;
    }
    size_t pages = 0;
    for (unsigned char c : inCore) {
        pages += c & 1u;
    }
    return pages * page;
}

YuvFrameStore::YuvFrameStore() : m_frame(kBufferBytes), m_upload(kBufferBytes), m_pad(kBufferBytes) {}

size_t YuvFrameStore::residentBytes() const {
    return m_frame.residentBytes() + m_upload.residentBytes() + m_pad.residentBytes();
}

size_t YuvFrameStore::i420Bytes(int w, int h) {
    if (w <= 0 || h <= 0) {
        return 0;
    }
    // Chroma sides round up: 5x3 has 3x2 chroma planes and needs 15 + 2 * 6 = 27 bytes.
    const size_t cw = (static_cast<size_t>(w) + 1) / 2;
    const size_t ch = (static_cast<size_t>(h) + 1) / 2;
    return static_cast<size_t>(w) * static_cast<size_t>(h) + 2 * cw * ch;
}

bool YuvFrameStore::fits(int w, int h) {
    return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && i420Bytes(w, h) <= kBufferBytes;
}

int YuvFrameStore::paddedWidth(int ww, int wh, int w, int h) {
    if (ww <= 0 || wh <= 0 || w <= 0 || h <= 0) {
        return 0;
    }
    // Width the picture would take at the view's full height. For a 1600x900 view and a 640x480
    // picture it is 1200, more than 20 below 1600, so it is padded: 1600 * 480 / 900 rounds to 853
    // and then up to a multiple of 16, giving 864.
    const long long fitted = static_cast<long long>(wh) * w / h;
    if (fitted + 20 >= ww) {
        return 0;
    }
    long long pw = std::llround(ww * (static_cast<double>(h) / wh));
    pw = (pw + 15) / 16 * 16;
    if (pw > kMaxSide) {
        return 0;
    }
    return static_cast<int>(pw);
}

bool YuvFrameStore::padFrame(int srcW, int srcH, const uint8_t* src, int dstW, int dstH, uint8_t* dst,
                             size_t dstCapacity) {
    if (srcW <= 0 || srcH <= 0 || dstW < srcW || dstH < srcH || i420Bytes(dstW, dstH) > dstCapacity) {
        return false;
    }
    const size_t dstY = static_cast<size_t>(dstW) * dstH;
    const int dstCW = (dstW + 1) / 2;
    const int dstCH = (dstH + 1) / 2;
    const size_t dstC = static_cast<size_t>(dstCW) * dstCH;
    std::memset(dst, kPadY, dstY);
    std::memset(dst + dstY, kPadUV, 2 * dstC);

    const int d = dstW - srcW;
    const int e = dstH - srcH;
    // Margins stay even, so chroma columns and rows line up with luma.
    const int left = d % 4 != 0 ? d / 2 - 1 : d / 2;
    const int top = e % 4 != 0 ? e / 2 - 1 : e / 2;
    const int cleft = (d / 2) / 2;
    const int ctop = (e / 2) / 2;
    const int srcCW = (srcW + 1) / 2;
    const int srcCH = (srcH + 1) / 2;
    const size_t srcY = static_cast<size_t>(srcW) * srcH;
    const size_t srcC = static_cast<size_t>(srcCW) * srcCH;
    // A difference of 1 gives 0 - 1 = -1 above, and a negative offset would write ahead of the
    // row.
    const int l = left < 0 ? 0 : left;
    const int t = top < 0 ? 0 : top;

    for (int row = 0; row < srcH; ++row) {
        std::memcpy(dst + static_cast<size_t>(t + row) * dstW + l, src + static_cast<size_t>(row) * srcW, srcW);
    }
    for (int row = 0; row < srcCH; ++row) {
        const size_t to = static_cast<size_t>(ctop + row) * dstCW + cleft;
        const size_t from = static_cast<size_t>(row) * srcCW;
        std::memcpy(dst + dstY + to, src + srcY + from, srcCW);
        std::memcpy(dst + dstY + dstC + to, src + srcY + srcC + from, srcCW);
    }
    return true;
}

YuvFrameStore::Stored YuvFrameStore::setFrame(const uint8_t* data, int w, int h) {
    if (data == nullptr || !fits(w, h)) {
        return Stored::Refused;
    }
    int ww;
    int wh;
    {
        // Locked only to read the view's size, so painting need not wait while a picture is
        // padded. m_pad is filled without the lock, which allows one producer at a time.
        std::lock_guard<std::mutex> lock(m_mutex);
        ww = m_knownW;
        wh = m_knownH;
    }
    int pw = paddedWidth(ww, wh, w, h);
    // A padded form beyond the buffers is stored as it is and stretched instead.
    if (pw > 0 && !fits(pw, h)) {
        pw = 0;
    }
    if (pw > 0 && !padFrame(w, h, data, pw, h, m_pad.get(), kBufferBytes)) {
        pw = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pw > 0) {
        std::memcpy(m_frame.get(), m_pad.get(), i420Bytes(pw, h));
        m_w = pw;
    } else {
        std::memcpy(m_frame.get(), data, i420Bytes(w, h));
        m_w = w;
    }
    m_h = h;
    if (m_idle) {
        m_clear = false;
    } else {
        // A blank is pending and not painted yet: it is painted first, this picture is not shown.
        m_clear = true;
    }
    return pw > 0 ? Stored::Padded : Stored::AsIs;
}

void YuvFrameStore::setKnownSize(int w, int h) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_knownW = w;
    m_knownH = h;
}

void YuvFrameStore::blank() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clear = true;
    m_idle = false;
    // Nothing stored is shown again before a new picture is stored over it. The padding buffer
    // may be in the producer's hands: a picture padded while it goes is stored behind the blank
    // and never painted.
    m_frame.discard();
    // takeForPaint() hands out a pointer into this buffer that is read without the lock, so
    // blank() belongs on the painting thread.
    m_upload.discard();
    m_pad.discard();
}

YuvFrameStore::Paint YuvFrameStore::takeForPaint() {
    Paint paint;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_w == 0 || m_h == 0) {
        return paint;
    }
    if (m_clear) {
        // m_clear stays up, so repaints keep giving the background until setFrame() sees m_idle
        // and lowers it. After blank, picture A, paint, picture B, paint, A is never shown and B
        // is.
        m_idle = true;
        paint.what = Paint::Background;
        return paint;
    }
    std::memcpy(m_upload.get(), m_frame.get(), i420Bytes(m_w, m_h));
    paint.what = Paint::Picture;
    paint.width = m_w;
    paint.height = m_h;
    paint.data = m_upload.get();
    return paint;
}

int YuvFrameStore::width() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_w;
}

int YuvFrameStore::height() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_h;
}

// Also true once the background has been painted, until a picture is stored after it.
bool YuvFrameStore::blankPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_clear;
}

} // namespace tiles
} // namespace kelo
