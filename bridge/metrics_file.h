// --metrics-file: a file that a node exporter's text-file collector reads,
// replaced whole at every poll so that a reader never sees half of it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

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
