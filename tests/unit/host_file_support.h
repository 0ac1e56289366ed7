// Host files for tests: write one whole, read one back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace host_file_support {

// Writes `content` to `path`, creating the folders on the way.
inline void put(const std::string& path, const std::string& content)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The whole content of `path`; empty when it cannot be read.
inline std::string get(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

} // namespace host_file_support
