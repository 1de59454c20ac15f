// --metrics-file: a file that a node exporter's text-file collector reads,
// replaced whole at every poll so that a reader never sees half of it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// Why a directory with `status` (as stat gives it) may not hold the metrics
// file of a process running as `euid`, or empty when it may: another user
// who can write there can put a directory in the file's place, and the
// metrics go blind. Root's directories and the process's own are trusted;
// a directory that the group or everyone may write is not, sticky or not.
std::string metrics_directory_fault(const struct stat &status, uid_t euid);

// Checks the directory of the metrics file `path` (and, when that directory
// is a symbolic link, the directory holding the link) before anything is
// opened; false after a message on standard error naming it. A directory
// that does not exist is not refused here: writing then fails at each poll.
bool metrics_directory_trusted(const char *path);

class MetricsFile {
  public:
    // `path` is the file to keep up to date; `device` the device whose
    // counters it holds (a label of every value).
    MetricsFile(const char *path, const char *device);
    ~MetricsFile();
    MetricsFile(const MetricsFile &) = delete;
    MetricsFile &operator=(const MetricsFile &) = delete;

    const char *device() const { return device_; }
    // The stream to format the next content into, emptied; nullptr when the
    // buffer could not be set up (publish then reports it).
    FILE *begin();
    // Replaces the file with what was formatted since begin(): a temporary
    // file beside it, mode 0644, renamed over it. A failure is reported on
    // standard error once, and again only after a success in between; the
    // stream goes on regardless.
    void publish();

  private:
    bool replace(const char *text, size_t length, const char *&step);

    std::string path_;
    const char *device_;
    std::unique_ptr<char[]> text_;
    size_t capacity_ = 0;
    FILE *stream_ = nullptr;
    std::string temporary_; // mkstemp's template, rewritten on every use
    bool failing_ = false;
};
