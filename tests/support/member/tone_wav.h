// The tone kelo-member sends and the WAV files that carry it (16000 Hz, mono, 16-bit), for the
// member and its test (header-only).
//
// The tone beeps: 600 ms of a sine, 400 ms of silence, once a second, so that the sender's noise
// suppression never takes it for a steady noise.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kelo {
namespace member {

constexpr int kToneRate = 16000;
constexpr int kBeepPeriodSamples = kToneRate;          // one beep a second
constexpr int kBeepOnSamples = kToneRate * 6 / 10;     // 600 ms of sound
constexpr double kToneAmplitude = 0.3;                 // of full scale

// Sample i of the beeping tone of that frequency (fade in and out over 5 ms against clicks).
inline int16_t beepSample(double hz, std::size_t i) {
    const std::size_t inBeep = i % kBeepPeriodSamples;
    if (inBeep >= static_cast<std::size_t>(kBeepOnSamples)) {
        return 0;
    }
    const double ramp = kToneRate * 0.005;
    const double edge = std::min(inBeep, kBeepOnSamples - 1 - inBeep);
    const double gain = edge < ramp ? edge / ramp : 1.0;
    const double pi = 3.14159265358979323846;
    return static_cast<int16_t>(std::lround(32767.0 * kToneAmplitude * gain * std::sin(2 * pi * hz * i / kToneRate)));
}

inline std::vector<int16_t> beepingTone(double hz, std::size_t samples) {
    std::vector<int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        out[i] = beepSample(hz, i);
    }
    return out;
}

namespace detail {
inline void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}
inline void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
inline uint32_t get32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
} // namespace detail

// Writes seconds of the beeping tone as a WAV file, a second at a time; false when it cannot.
inline bool writeToneWav(const std::string& path, double hz, int seconds) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || seconds <= 0) {
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(seconds) * kToneRate * 2;
    std::string header = "RIFF";
    detail::put32(header, 36 + bytes);
    header += "WAVEfmt ";
    detail::put32(header, 16);
    detail::put16(header, 1);
    detail::put16(header, 1);
    detail::put32(header, kToneRate);
    detail::put32(header, kToneRate * 2);
    detail::put16(header, 2);
    detail::put16(header, 16);
    header += "data";
    detail::put32(header, bytes);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::string second(kToneRate * 2, '\0');
    for (int s = 0; s < seconds; ++s) {
        for (int i = 0; i < kToneRate; ++i) {
            const uint16_t v = static_cast<uint16_t>(beepSample(hz, static_cast<std::size_t>(s) * kToneRate + i));
            second[2 * i] = static_cast<char>(v & 0xff);
            second[2 * i + 1] = static_cast<char>(v >> 8);
        }
        out.write(second.data(), static_cast<std::streamsize>(second.size()));
    }
    return static_cast<bool>(out.flush());
}

// Reads the samples of a 16-bit mono PCM WAV file of at most maxBytes; false (error set) for
// anything else. A data chunk of size 0 or longer than the file (a writer that has not closed
// it yet) is read as far as the file goes.
inline bool readMonoWav(const std::string& path, std::vector<int16_t>& samples, std::string& error,
                        std::size_t maxBytes = 64u << 20) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > maxBytes || bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 ||
        bytes.compare(8, 4, "WAVE") != 0) {
        error = "not a WAV file of at most " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    bool format = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = detail::get32(p + at + 4);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        if (bytes.compare(at, 4, "fmt ") == 0) {
            if (size < 16 || available < 16 || detail::get16(p + body) != 1 || detail::get16(p + body + 2) != 1 ||
                detail::get16(p + body + 14) != 16) {
                error = "not 16-bit mono PCM";
                return false;
            }
            format = true;
        } else if (bytes.compare(at, 4, "data") == 0) {
            if (!format) {
                error = "data before its format";
                return false;
            }
            // 0 or past the end: a writer that has not closed the file yet.
            const std::size_t count = (size == 0 || size > available ? available : size) / 2;
            samples.resize(count);
            for (std::size_t i = 0; i < count; ++i) {
                samples[i] = static_cast<int16_t>(detail::get16(p + body + 2 * i));
            }
            return true;
        }
        if (size > available) {
            break;
        }
        at = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

// The last maxSamples samples of a 16-bit mono PCM WAV file that may still be written (its sizes
// not yet final), read from its end; false (error set) when it is no such file.
inline bool readWavTail(const std::string& path, std::size_t maxSamples, std::vector<int16_t>& samples,
                        std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    std::string head(4096, '\0');
    in.read(&head[0], static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    if (head.size() < 12 || head.compare(0, 4, "RIFF") != 0 || head.compare(8, 4, "WAVE") != 0) {
        error = "not a WAV file";
        return false;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(head.data());
    std::size_t data = 0;
    bool format = false;
    for (std::size_t at = 12; at + 8 <= head.size();) {
        const uint32_t size = detail::get32(p + at + 4);
        if (head.compare(at, 4, "fmt ") == 0) {
            if (size < 16 || at + 8 + 16 > head.size() || detail::get16(p + at + 8) != 1 ||
                detail::get16(p + at + 10) != 1 || detail::get16(p + at + 22) != 16) {
                error = "not 16-bit mono PCM";
                return false;
            }
            format = true;
        } else if (head.compare(at, 4, "data") == 0) {
            data = at + 8;
            break;
        }
        if (size > head.size()) {
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (!format || data == 0) {
        error = "no format or data chunk in the first 4 KB";
        return false;
    }
    in.clear();
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    if (end < static_cast<std::streamoff>(data)) {
        error = "cut short";
        return false;
    }
    const std::size_t available = (static_cast<std::size_t>(end) - data) / 2;
    const std::size_t count = std::min(available, maxSamples);
    std::string bytes(count * 2, '\0');
    in.seekg(static_cast<std::streamoff>(data + (available - count) * 2));
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != bytes.size()) {
        error = "cannot read " + path;
        return false;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    samples.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(detail::get16(b + 2 * i));
    }
    return true;
}

struct ToneMeasure {
    double snrDb = -100;  // the tone's band against everything else
    double rms = 0;       // of the whole stretch
};

// How much of a stretch of sound lies within 20 Hz of a frequency, against all the rest: over
// Hann-windowed blocks of 100 ms (10 Hz per bin), the energy of the five bins around hz against
// the blocks' whole energy less that (Parseval).
inline ToneMeasure measureTone(const std::vector<int16_t>& samples, double hz, int rate = kToneRate) {
    const double pi = 3.14159265358979323846;
    const std::size_t block = static_cast<std::size_t>(rate / 10);
    const int centre = static_cast<int>(std::lround(hz * static_cast<double>(block) / rate));
    std::vector<double> window(block);
    double tone = 0;
    double total = 0;
    double squares = 0;
    std::size_t used = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block) {
        for (std::size_t i = 0; i < block; ++i) {
            const double x = samples[at + i];
            squares += x * x;
            window[i] = x * 0.5 * (1 - std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(block - 1)));
            total += window[i] * window[i];
        }
        used += block;
        for (int k = centre - 2; k <= centre + 2; ++k) {
            double re = 0;
            double im = 0;
            for (std::size_t i = 0; i < block; ++i) {
                re += window[i] * std::cos(2 * pi * k * static_cast<double>(i) / static_cast<double>(block));
                im -= window[i] * std::sin(2 * pi * k * static_cast<double>(i) / static_cast<double>(block));
            }
            // Bins k and block - k together.
            tone += 2 * (re * re + im * im) / static_cast<double>(block);
        }
    }
    ToneMeasure measure;
    measure.rms = used == 0 ? 0 : std::sqrt(squares / static_cast<double>(used));
    const double rest = std::max(total - tone, 1e-9);
    measure.snrDb = tone <= 0 ? -100 : 10 * std::log10(tone / rest);
    return measure;
}

} // namespace member
} // namespace kelo
