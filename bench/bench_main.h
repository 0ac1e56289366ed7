// The main of the benchmarks that work on files made at start-up in a temporary folder:
// prepare them, run the benchmarks, tidy up (an optional step first), remove the folder.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

inline int run_file_benchmarks(int argc, char** argv, bool (*prepare)(), const std::filesystem::path& root,
                               void (*before_removal)() = nullptr)
{
    benchmark::Initialize(&argc, argv);
    if (!prepare()) {
        std::fprintf(stderr, "failed to prepare the files under %s\n", root.c_str());
        std::filesystem::remove_all(root);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (before_removal != nullptr) {
        before_removal();
    }
    std::filesystem::remove_all(root);
    return 0;
}
