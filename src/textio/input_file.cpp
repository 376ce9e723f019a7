#include <flowchamber/textio/input_file.hpp>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace flowchamber {

namespace {
constexpr std::size_t chunk = 1 << 16;
} // namespace

std::string sizeText(std::size_t bytes) {
    if (bytes >= (std::size_t{1} << 30) && bytes % (std::size_t{1} << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (std::size_t{1} << 10) && bytes % (std::size_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

InputFile::InputFile(const std::string& path) {
    using Kind = InputFileError::Kind;
    if (path.find('\0') != std::string::npos) throw InputFileError(Kind::cannotOpen, "cannot be opened: its name holds a NUL character");
    // Without O_NONBLOCK, opening a named pipe waits until a writer opens it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw InputFileError(Kind::cannotOpen, std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int error = errno;
        ::close(fd_);
        throw InputFileError(Kind::cannotOpen, std::string("cannot be opened: ") + std::strerror(error));
    }
    const auto refuse = [&](Kind kind, const std::string& reason) {
        ::close(fd_);
        fd_ = -1;
        throw InputFileError(kind, reason);
    };
    if (S_ISDIR(info.st_mode)) refuse(Kind::folder, "is a folder, not a file");
    if (S_ISFIFO(info.st_mode)) refuse(Kind::notAFile, "is a named pipe, not a file (it would be waited on for ever)");
    if (S_ISSOCK(info.st_mode)) refuse(Kind::notAFile, "is a socket, not a file");
    device_ = info.st_dev;
    inode_ = info.st_ino;
    // A regular file or a device: read as usual from here on.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool InputFile::fill() {
    if (ended_) return false;
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + chunk);
    ssize_t n = 0;
    do {
        n = ::read(fd_, buffer_.data() + old, chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        buffer_.resize(old);
        throw InputFileError(InputFileError::Kind::readFailed, std::string("cannot be read to its end: ") + std::strerror(error));
    }
    buffer_.resize(old + static_cast<std::size_t>(n));
    total_ += static_cast<std::size_t>(n);
    if (n == 0) ended_ = true;
    return n > 0;
}

std::string InputFile::readAll(std::size_t limit) {
    std::string text = buffer_.substr(start_);
    buffer_.clear();
    start_ = 0;
    while (!ended_) {
        if (text.size() > limit)
            throw InputFileError(InputFileError::Kind::tooLarge, "is larger than " + sizeText(limit));
        buffer_.swap(text);
        fill();
        buffer_.swap(text);
    }
    if (text.size() > limit) throw InputFileError(InputFileError::Kind::tooLarge, "is larger than " + sizeText(limit));
    return text;
}

bool InputFile::readLine(std::string& line, std::size_t lineLimit, std::size_t totalLimit) {
    using Kind = InputFileError::Kind;
    const auto tooLong = [&] {
        throw InputFileError(Kind::lineTooLong, "line " + std::to_string(lines_ + 1) + " is longer than " + sizeText(lineLimit));
    };
    std::size_t scanned = 0; // bytes after start_ already searched for a line end
    for (;;) {
        const std::size_t end = buffer_.find('\n', start_ + scanned);
        const std::size_t length = (end == std::string::npos ? buffer_.size() : end) - start_;
        if (length > lineLimit) tooLong();
        if (total_ > totalLimit) throw InputFileError(Kind::tooLarge, "is larger than " + sizeText(totalLimit));
        if (end != std::string::npos) {
            line.assign(buffer_, start_, end - start_);
            start_ = end + 1;
            ++lines_;
            return true;
        }
        scanned = buffer_.size() - start_;
        if (!fill()) break;
    }
    if (start_ >= buffer_.size()) return false;
    // The last line, without a line end.
    line.assign(buffer_, start_, std::string::npos);
    start_ = buffer_.size();
    ++lines_;
    return true;
}

std::string notAFileReason(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    if (S_ISDIR(info.st_mode)) return "is a folder, not a file";
    if (S_ISFIFO(info.st_mode)) return "is a named pipe, not a file (it would be waited on for ever)";
    if (S_ISSOCK(info.st_mode)) return "is a socket, not a file";
    return {};
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace flowchamber
