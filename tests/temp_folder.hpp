#pragma once
// A fresh temporary folder for the tests and the benchmarks, removed with
// its content when it goes out of scope; with `enter` it is the working
// directory meanwhile (the program creates its tables there).

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_support {

class TempFolder {
public:
    explicit TempFolder(bool enter = false, const std::string& prefix = "gradbind")
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        if (enter) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    ~TempFolder()
    {
        std::error_code ignored;
        if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& dir() const { return path_; }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_, previous_;
};

}  // namespace test_support
