// Test signals and their measures for the audio tests and benchmarks (header-only): a sine, a
// speech-like signal (a voice with a gliding pitch, vowel-like spectrum and syllables), the lag at
// which one signal best matches another, the SNR of a received signal against the sent one, and
// levels in dB.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kelo {
namespace test {

inline std::vector<int16_t> sineWave(double hz, double seconds, double amplitude, int rate = 16000) {
    const std::size_t n = static_cast<std::size_t>(seconds * rate);
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    return out;
}

// Harmonics of a pitch gliding between 110 and 190 Hz under three formant peaks that move from
// vowel to vowel, cut into syllables of 220 ms with 60-ms pauses.
inline std::vector<int16_t> speechLike(double seconds, double amplitude, int rate = 16000) {
    const std::size_t n = static_cast<std::size_t>(seconds * rate);
    std::vector<double> wave(n);
    const double formants[4][3] = {{700, 1200, 2600}, {400, 2000, 2800}, {300, 900, 2300}, {550, 1700, 2500}};
    double phase = 0.0;
    double peak = 1e-9;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double f0 = 150.0 + 40.0 * std::sin(2.0 * M_PI * 1.3 * t);
        phase += 2.0 * M_PI * f0 / rate;
        const int syllable = static_cast<int>(t / 0.28);
        const double inSyllable = t - syllable * 0.28;
        const double* f = formants[syllable % 4];
        double sample = 0.0;
        for (int h = 1; h * f0 < 3800.0; ++h) {
            const double hz = h * f0;
            double gain = 0.0;
            for (int k = 0; k < 3; ++k)
                gain += 1.0 / (1.0 + std::pow((hz - f[k]) / (80.0 + 40.0 * k), 2.0)) / (k + 1);
            sample += gain * std::sin(h * phase) / std::sqrt(static_cast<double>(h));
        }
        // Syllable envelope: rise and fall over 220 ms, then a pause.
        const double envelope = inSyllable < 0.22 ? std::sin(M_PI * inSyllable / 0.22) : 0.0;
        wave[i] = sample * envelope;
        peak = std::max(peak, std::fabs(wave[i]));
    }
    std::vector<int16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<int16_t>(amplitude * 32767.0 * wave[i] / peak);
    return out;
}

inline double energy(const std::vector<int16_t>& x, std::size_t from, std::size_t count) {
    double e = 0.0;
    for (std::size_t i = from; i < from + count && i < x.size(); ++i)
        e += static_cast<double>(x[i]) * x[i];
    return e;
}

// 10 log10 of the energy ratio; -200 when a is silent.
inline double ratioDb(double a, double b) {
    if (a <= 0.0)
        return -200.0;
    return 10.0 * std::log10(a / std::max(b, 1e-9));
}

// The lag (in samples, 0..maxLag) at which received[k] best matches sent[k - lag], by normalised
// correlation over the sent signal.
inline std::size_t bestLag(const std::vector<int16_t>& sent, const std::vector<int16_t>& received, std::size_t maxLag) {
    std::size_t best = 0;
    double bestScore = -1.0;
    for (std::size_t lag = 0; lag <= maxLag && lag < received.size(); ++lag) {
        double cross = 0.0;
        double power = 1e-9;
        const std::size_t n = std::min(sent.size(), received.size() - lag);
        for (std::size_t i = 0; i < n; i += 2) {
            cross += static_cast<double>(sent[i]) * received[i + lag];
            power += static_cast<double>(received[i + lag]) * received[i + lag];
        }
        const double score = cross / std::sqrt(power);
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

// Segmental SNR in dB of received against sent over [from, from + count) of the sent signal.
// Each 20-ms segment with sound is matched at its own lag within `slack` samples of `lag` (a
// jitter buffer shifts the timing by whole frames now and then), with its own gain (the gain
// control moves slowly) and a share of the sent signal's slope, which stands for a shift by a
// fraction of a sample (filters delay the phase a little). The SNR of each such segment, in order.
inline std::vector<double> segmentSnrsDb(const std::vector<int16_t>& sent, const std::vector<int16_t>& received,
                                         std::size_t lag, std::size_t from, std::size_t count, std::size_t slack = 480,
                                         int rate = 16000) {
    const std::size_t segment = static_cast<std::size_t>(rate / 50);
    std::vector<double> snrs;
    auto slope = [&](std::size_t i) {
        const double next = i + 1 < sent.size() ? sent[i + 1] : 0.0;
        const double prev = i > 0 ? sent[i - 1] : 0.0;
        return (next - prev) / 2.0;
    };
    for (std::size_t start = std::max<std::size_t>(from, 1); start + segment <= from + count && start + segment < sent.size();
         start += segment) {
        double xx = 0.0, dd = 0.0, xd = 0.0;
        for (std::size_t i = start; i < start + segment; ++i) {
            xx += static_cast<double>(sent[i]) * sent[i];
            dd += slope(i) * slope(i);
            xd += sent[i] * slope(i);
        }
        if (xx < segment * 100.0 * 100.0) // quieter than about -50 dBFS: a pause
            continue;
        const double det = xx * dd - xd * xd;
        double best = -200.0;
        const std::size_t first = lag > slack ? lag - slack : 0;
        for (std::size_t l = first; l <= lag + slack && start + segment + l <= received.size(); ++l) {
            double xy = 0.0, dy = 0.0, yy = 0.0;
            for (std::size_t i = start; i < start + segment; ++i) {
                const double y = received[i + l];
                xy += sent[i] * y;
                dy += slope(i) * y;
                yy += y * y;
            }
            // Least squares on the sample and its slope; the fitted part is the signal.
            double signal = xy * xy / xx;
            if (det > 1e-9 * xx * dd) {
                const double a = (xy * dd - dy * xd) / det;
                const double b = (dy * xx - xy * xd) / det;
                signal = a * xy + b * dy;
            }
            best = std::max(best, ratioDb(signal, yy - signal));
        }
        snrs.push_back(std::min(60.0, best));
    }
    return snrs;
}

// The mean of segmentSnrsDb; -200 without a segment with sound.
inline double segmentalSnrDb(const std::vector<int16_t>& sent, const std::vector<int16_t>& received, std::size_t lag,
                             std::size_t from, std::size_t count) {
    const std::vector<double> snrs = segmentSnrsDb(sent, received, lag, from, count);
    double total = 0.0;
    for (double snr : snrs)
        total += snr;
    return snrs.empty() ? -200.0 : total / static_cast<double>(snrs.size());
}

// The share (0..1) of segments with sound that came out at least minDb above their noise.
inline double keptShare(const std::vector<int16_t>& sent, const std::vector<int16_t>& received, std::size_t lag,
                        std::size_t from, std::size_t count, double minDb) {
    const std::vector<double> snrs = segmentSnrsDb(sent, received, lag, from, count);
    std::size_t kept = 0;
    for (double snr : snrs)
        kept += snr >= minDb ? 1 : 0;
    return snrs.empty() ? 0.0 : static_cast<double>(kept) / static_cast<double>(snrs.size());
}

} // namespace test
} // namespace kelo
