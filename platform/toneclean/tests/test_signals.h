// Signals the clean-up tests feed: tones, noise, a voiced speech-like sound, and energy measures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelo {
namespace audio {
namespace test {

constexpr double kPi = 3.14159265358979323846;

// Limits before the cast, because converting a double outside the int16_t range is undefined:
// 40000.0 becomes 32767.
inline int16_t clampSample(double value) {
    return static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, std::round(value))));
}

inline std::vector<double> tone(double hz, double amplitude, int rate, int samples) {
    std::vector<double> out(samples);
    for (int i = 0; i < samples; ++i) {
        out[i] = amplitude * std::sin(2.0 * kPi * hz * i / rate);
    }
    return out;
}

// A seed repeats its noise with the same standard library, but the algorithm of
// normal_distribution is left to the library, so thresholds should not hang on exact samples.
inline std::vector<double> whiteNoise(double deviation, int samples, unsigned seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> normal(0.0, deviation);
    std::vector<double> out(samples);
    for (double& value : out) {
        value = normal(generator);
    }
    return out;
}

// Harmonics of a 140 Hz glottal pitch, shaped by two formants and spoken in 4 Hz syllables.
inline std::vector<double> speechLike(int rate, int samples) {
    std::vector<double> out(samples, 0.0);
    const double pitch = 140.0;
    const double formants[] = {700.0, 1200.0};
    // At 16000 Hz the count ends the loop, at 25 * 140 = 3500 Hz; the half-rate limit, which
    // prevents aliasing, takes over at rates of 7000 Hz or less.
    for (int harmonic = 1; pitch * harmonic < rate / 2.0 && harmonic <= 25; ++harmonic) {
        const double hz = pitch * harmonic;
        double weight = 0.0;
        for (double formant : formants) {
            // Peaks at 1 on the formant and falls to one half 150 Hz away. Harmonic 5, at 700 Hz,
            // gets 1 + 0.08.
            weight += 1.0 / (1.0 + std::pow((hz - formant) / 150.0, 2.0));
        }
        for (int i = 0; i < samples; ++i) {
            // The harmonic number doubles as a phase in radians, so the sines do not all start
            // from zero together.
            out[i] += 2500.0 * weight * std::sin(2.0 * kPi * hz * i / rate + harmonic);
        }
    }
    for (int i = 0; i < samples; ++i) {
        // Runs from 0 to 1 and back in 4000 samples at 16000 Hz, which moves the gain between 0.2
        // and 1.0.
        const double syllable = 0.5 * (1.0 - std::cos(2.0 * kPi * 4.0 * i / rate));
        out[i] *= 0.2 + 0.8 * syllable;
    }
    return out;
}

// The result has the length of a; surplus samples of b are ignored.
inline std::vector<double> add(std::vector<double> a, const std::vector<double>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        a[i] += b[i];
    }
    return a;
}

inline std::vector<int16_t> toPcm(const std::vector<double>& signal) {
    std::vector<int16_t> out(signal.size());
    std::transform(signal.begin(), signal.end(), out.begin(), clampSample);
    return out;
}

// A sum, not a mean, so compare ranges of equal length.
inline double energy(const std::vector<int16_t>& pcm, size_t from, size_t to) {
    double sum = 0.0;
    for (size_t i = from; i < to && i < pcm.size(); ++i) {
        sum += static_cast<double>(pcm[i]) * pcm[i];
    }
    return sum;
}

} // namespace test
} // namespace audio
} // namespace kelo
