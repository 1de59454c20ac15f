// Temporary directories that are removed with their contents.
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>

namespace testing_support {

// mkdtemp fills in a unique name, which is kept only on success, so an empty path_ tells the
// destructor that there is nothing to remove.
TempDir::TempDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tsboard-test.XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr)
        path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing from the destructor.
        std::filesystem::remove_all(path_, ignored);
    }
}

} // namespace testing_support
