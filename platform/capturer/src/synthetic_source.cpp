// The synthetic picture: a diagonal gradient moving one step per picture with a white square
// crossing it, so consecutive pictures differ and an encoder has real work; with grain, noise
// that changes with every picture on top, so that an encoder spends what it is allowed.
#include "picture_source.h"

#include <algorithm>
#include <cstring>

namespace kelo {
namespace video {
namespace {

class SyntheticSource : public IPictureSource {
public:
    explicit SyntheticSource(bool grain) : m_grain(grain) {}

    int grab(int64_t, int& width, int& height, std::vector<unsigned char>& out) override
    {
        if (width <= 0 || height <= 0) {
            width = 1280;
            height = 720;
        }
        width = std::min(width & ~1, 7680);
        height = std::min(height & ~1, 4320);
        if (width < 2 || height < 2)
            return kCapturerErrorWindow;
        const size_t luma = size_t(width) * size_t(height);
        out.resize(luma * 3 / 2);
        unsigned char* y = out.data();
        for (int row = 0; row < height; ++row) {
            unsigned char* line = y + size_t(row) * size_t(width);
            for (int col = 0; col < width; ++col)
                line[col] = static_cast<unsigned char>((col + row + m_step * 4) & 0xff);
        }
        const int side = std::max(2, height / 6);
        const int left = static_cast<int>((m_step * 8) % uint64_t(std::max(1, width - side)));
        const int top = height / 3;
        for (int row = top; row < std::min(height, top + side); ++row)
            std::memset(y + size_t(row) * size_t(width) + left, 235, size_t(side));
        if (m_grain)
            addGrain(y, luma);
        std::memset(y + luma, 100, luma / 4);
        std::memset(y + luma + luma / 4, 160, luma / 4);
        ++m_step;
        return 0;
    }

private:
    void addGrain(unsigned char* y, size_t luma)
    {
        // xorshift32, seeded anew for every picture.
        uint32_t state = 0x9e3779b9u ^ static_cast<uint32_t>(m_step * 2654435761u);
        for (size_t i = 0; i < luma; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int value = int(y[i]) + int(state % 25) - 12;
            y[i] = static_cast<unsigned char>(std::clamp(value, 0, 255));
        }
    }

    const bool m_grain;
    uint64_t m_step = 0;
};

} // namespace

std::unique_ptr<IPictureSource> createSyntheticSource(bool grain)
{
    return std::make_unique<SyntheticSource>(grain);
}

} // namespace video
} // namespace kelo
