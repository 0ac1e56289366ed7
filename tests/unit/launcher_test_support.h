// For the launcher's tests: a temporary folder removed with its content, and a zip
// archive written from names and contents.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace launcher_test_support {

class temp_folder {
public:
    temp_folder()
    {
        char pattern[] = "/tmp/launcher_test.XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~temp_folder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void make_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

} // namespace launcher_test_support
