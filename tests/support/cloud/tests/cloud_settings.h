// The settings kelo-cloud writes for the processes that use it: a shell file of lines
// "export KELO_NAME='value'", which tests and kelo-member read back.
#pragma once

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace kelo {
namespace cloud {

// The exports of the settings file at path, in the file's order; empty when it cannot be read.
inline std::vector<std::pair<std::string, std::string>> readCloudSettings(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(path);
    static const std::regex exported(R"(^export (KELO_[A-Z0-9_]+)='([^']*)'$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, exported)) {
            out.emplace_back(match[1].str(), match[2].str());
        }
    }
    return out;
}

// Sets the exports of the settings file in this process; how many were set.
inline int exportCloudSettings(const std::string& path) {
    int set = 0;
    for (const auto& setting : readCloudSettings(path)) {
        ::setenv(setting.first.c_str(), setting.second.c_str(), 1);
        ++set;
    }
    return set;
}

} // namespace cloud
} // namespace kelo
