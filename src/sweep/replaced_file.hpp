#pragma once

#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowchamber {

// The earlier file that a sweep's CSV replaces, dropped from the page cache on a thread of its own
// while the sweep computes. Still cached when the rename replaces it at the end, its pages are
// given back in the rename itself, when nothing else is left to do: 10 ms of a 0.3 s run for the
// 100 MB of 10^4 sweep points. Only the cached copy goes: the file stays on the disk as it is, and
// whoever reads it meanwhile reads it from there.
class ReplacedFileDrop {
public:
    // Smaller files cost less to give back than a thread.
    static constexpr off_t from = 8 << 20;

    // `path`: the file the CSV replaces when committed; empty for none.
    explicit ReplacedFileDrop(const std::string& path) {
        struct stat info {};
        if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < from) return;
        try {
            dropping_ = std::thread([path] {
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) return;
                ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
                ::close(fd);
            });
        } catch (const std::system_error&) {
            // No thread to spare: the rename gives the pages back instead.
        }
    }
    ReplacedFileDrop(const ReplacedFileDrop&) = delete;
    ReplacedFileDrop& operator=(const ReplacedFileDrop&) = delete;
    ~ReplacedFileDrop() { finish(); }

    // Waits until the drop is done: before the rename.
    void finish() {
        if (dropping_.joinable()) dropping_.join();
    }

private:
    std::thread dropping_;
};

} // namespace flowchamber
