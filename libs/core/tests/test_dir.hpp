/*
 * Gives each test object its own folder, named from the process id and a counter so that parallel
 * test processes don't collide.
 */
#pragma once
// A fresh temporary folder for one test, removed when the test ends.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace quarn::core {

class TestDir {
 public:
  TestDir() {
    static std::atomic<int> n{0};
    path_ = std::filesystem::temp_directory_path() /
            ("quarn-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    // Clears leftovers from an earlier process that had the same id.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  TestDir(const TestDir&) = delete;
  TestDir& operator=(const TestDir&) = delete;
  ~TestDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quarn::core
