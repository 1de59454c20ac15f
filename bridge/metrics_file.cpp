// The metrics file: formatted into memory set aside at the start, then a
// temporary file in the same directory renamed over the file, so a collector
// reads either the old content or the new one, never a mixture.
#include "metrics_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Room for every value of the largest device, with a device path of any
// length in each of their labels.
constexpr size_t BASE_CAPACITY = 16384;
constexpr size_t LABELLED_VALUES = 64;

std::string directory_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    const size_t end = path.find_last_not_of('/', slash);
    return end == std::string::npos ? "/" : path.substr(0, end + 1);
}

// The refusal of `dir` with `status`; `link` names the link it holds, if any.
bool refused(const char *path, const std::string &dir, const struct stat &status,
             const std::string &link) {
    const std::string fault = metrics_directory_fault(status, geteuid());
    if (fault.empty())
        return false;
    const std::string holds = link.empty() ? "" : ", which holds the link " + link + ",";
    fprintf(stderr,
            "--metrics-file %s: directory %s%s %s, who could take the file's place: give a "
            "directory that only root or this user may write\n",
            path, dir.c_str(), holds.c_str(), fault.c_str());
    return true;
}

} // namespace

std::string metrics_directory_fault(const struct stat &status, uid_t euid) {
    char reason[64];
    if (status.st_uid != euid && status.st_uid != 0)
        snprintf(reason, sizeof reason, "belongs to another user (uid %u)",
                 static_cast<unsigned>(status.st_uid));
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        snprintf(reason, sizeof reason, "may be written by other users (mode %04o)",
                 static_cast<unsigned>(status.st_mode & 07777));
    else
        return {};
    return reason;
}

bool metrics_directory_trusted(const char *path) {
    const std::string dir = directory_of(path);
    struct stat status {};
    if (lstat(dir.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        const std::string holder = directory_of(dir);
        struct stat holder_status {};
        if (stat(holder.c_str(), &holder_status) == 0 && refused(path, holder, holder_status, dir))
            return false;
    }
    return stat(dir.c_str(), &status) != 0 || !refused(path, dir, status, {});
}

MetricsFile::MetricsFile(const char *path, const char *device)
    : path_(path), device_(device),
      capacity_(BASE_CAPACITY + LABELLED_VALUES * 2 * strlen(device)) {
    text_.reset(new (std::nothrow) char[capacity_]);
    if (text_)
        stream_ = fmemopen(text_.get(), capacity_, "w");
    // Not ".prom": the collector only reads names that end so, and this one
    // is not complete until it is renamed.
    temporary_ = path_ + ".XXXXXX";
}

MetricsFile::~MetricsFile() {
    if (stream_ != nullptr)
        fclose(stream_);
}

FILE *MetricsFile::begin() {
    if (stream_ == nullptr)
        return nullptr;
    clearerr(stream_);
    rewind(stream_);
    return stream_;
}

void MetricsFile::publish() {
    const char *step = "buffer";
    int error = ENOMEM;
    bool written = false;
    if (stream_ != nullptr) {
        const bool whole = fflush(stream_) == 0 && ferror(stream_) == 0;
        const long length = ftell(stream_);
        if (whole && length >= 0 && static_cast<size_t>(length) < capacity_) {
            written = replace(text_.get(), static_cast<size_t>(length), step);
            error = errno;
        } else {
            error = EFBIG;
        }
    }
    if (!written && !failing_)
        fprintf(stderr, "Cannot write the metrics file %s (%s): %s\n", path_.c_str(), step,
                strerror(error));
    else if (written && failing_)
        fprintf(stderr, "Metrics file %s written again\n", path_.c_str());
    failing_ = !written;
}

bool MetricsFile::replace(const char *text, size_t length, const char *&step) {
    memcpy(temporary_.data() + temporary_.size() - 6, "XXXXXX", 6);
    // mkostemp creates with O_EXCL: it never opens what a link points to.
    step = "create";
    const int fd = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // The collector often runs as another user; mkstemp's 0600 would hide it.
    bool done = fchmod(fd, 0644) == 0;
    step = "write";
    while (done && length > 0) {
        const ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        done = n > 0;
        if (done) {
            text += n;
            length -= static_cast<size_t>(n);
        }
    }
    // No fsync: the file is replaced every poll, and flash on a board wears.
    const int failure = errno;
    if (close(fd) != 0)
        done = false;
    else if (!done)
        errno = failure;
    if (done) {
        step = "rename";
        done = rename(temporary_.c_str(), path_.c_str()) == 0;
    }
    if (!done) {
        const int failure = errno;
        unlink(temporary_.c_str());
        errno = failure;
    }
    return done;
}
