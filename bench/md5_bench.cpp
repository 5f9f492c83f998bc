// MD5 of a 200 MB file with the program's tool (streaming, in blocks), against the system's
// md5sum on the same file in the same run. The counter "ratio_to_md5sum" is our time per file
// over md5sum's, both measured back to back.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <string>

#include "shell/tools/nc_tools.h"

namespace {

constexpr qint64 kFileSize = 200LL * 1024 * 1024;

const QString& bigFile() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString p = dir.filePath("package.bin");
        QFile file(p);
        if (file.open(QIODevice::WriteOnly)) {
            QByteArray block(1 << 20, '\0');
            for (int i = 0; i < block.size(); ++i) {
                block[i] = static_cast<char>((i * 131) ^ (i >> 7));
            }
            for (qint64 done = 0; done < kFileSize; done += block.size()) {
                block[0] = static_cast<char>(done >> 20);
                file.write(block);
            }
        }
        return p;
    }();
    return path;
}

std::string md5sum(const QString& path) {
    const std::string command = "md5sum '" + path.toStdString() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    char out[64] = {};
    const size_t n = std::fread(out, 1, 32, pipe);
    ::pclose(pipe);
    return std::string(out, n);
}

// Peak resident memory of the process so far, in MB (VmHWM).
double peakRssMb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

template <typename F>
double seconds(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Md5Sum(benchmark::State& state) {
    const QString& path = bigFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(md5sum(path));
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_NCMD5Tool(benchmark::State& state) {
    const QString& path = bigFile();
    if (NCMD5Tool::getFileMd5(path).toStdString() != md5sum(path)) {
        state.SkipWithError("digests differ from md5sum");
        return;
    }
    const double peakBefore = peakRssMb();
    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        ours += seconds([&] { benchmark::DoNotOptimize(NCMD5Tool::getFileMd5(path)); });
        state.PauseTiming();
        baseline += seconds([&] { benchmark::DoNotOptimize(md5sum(path)); });
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
    state.counters["ratio_to_md5sum"] = ours / baseline;
    // Streaming: the peak memory does not grow with the 200 MB file.
    state.counters["peak_rss_growth_MB"] = peakRssMb() - peakBefore;
}

BENCHMARK(BM_Md5Sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_NCMD5Tool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
