// A temporary directory for a test's files, removed with them when it goes.
#pragma once

#include <string>

namespace testing_support {

// A fresh directory under TMPDIR, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

} // namespace testing_support
