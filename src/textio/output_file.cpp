#include <flowchamber/textio/output_file.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <flowchamber/textio/stale_temporaries.hpp>

namespace flowchamber {

namespace {

namespace fs = std::filesystem;

// The permissions a newly created file gets under the current umask.
mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string describe(int error) { return std::strerror(error); }

// Pieces from this size on are sent to the disk as they are written (a sweep's blocks of rows); a
// small piece waits for commit, as the many lines of a small file would cost a request each.
constexpr std::size_t writtenBackFrom = 64 * 1024;

} // namespace

OutputFile::OutputFile(const std::string& path) : name_(path.empty() ? "the standard output" : path) {
    if (path.empty()) {
        fd_ = STDOUT_FILENO;
        struct stat info {};
        cutBackOnFailure_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
        if (cutBackOnFailure_) whole_ = ::lseek(fd_, 0, SEEK_CUR);
        return;
    }
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        throw OutputFileError("cannot write " + path + ": it is a folder");
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a pipe: written as it stands.
        fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) fail("cannot write " + path, errno);
        ownsFd_ = true;
        return;
    }
    // A link to a file replaces the file, and the link stays.
    std::error_code error;
    target_ = exists && fs::is_symlink(path, error) ? fs::canonical(path, error).string() : path;
    if (error) target_ = path;
    const fs::path target(target_);
    // What a killed run of any tool left for this output goes before a new one is begun.
    removeStaleTemporaries(target);
    std::string pattern = temporaryPattern(target);
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) fail("cannot write " + path, errno);
    ownsFd_ = true;
    temporary_ = name.data();
    // A file that belongs to someone else keeps its owner (and group): replaced by a file of ours,
    // it would change hands. Where the owner cannot be kept, the file is left alone.
    if (exists && info.st_uid != ::geteuid() && ::fchown(fd_, info.st_uid, info.st_gid) != 0) {
        const std::string owner = std::to_string(info.st_uid);
        abandon();
        throw OutputFileError("cannot replace " + path + ": it belongs to another user (uid " + owner +
                              ") and would become this user's; remove it or choose another name");
    }
    if (exists && info.st_gid != ::getegid()) {
        [[maybe_unused]] const int kept = ::fchown(fd_, static_cast<uid_t>(-1), info.st_gid);
    }
    // mkstemp makes the file private; the result gets the permissions of the file it replaces, or
    // those of any new file, but never set-user-ID, set-group-ID or sticky bits: a text this
    // program writes is no program to run with another user's rights.
    ::fchmod(fd_, exists ? (info.st_mode & 0777) : newFileMode());
}

OutputFile::~OutputFile() { abandon(); }

void OutputFile::abandon() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

void OutputFile::fail(const std::string& what, int error) {
    const bool temporary = !temporary_.empty();
    if (cutBackOnFailure_ && fd_ >= 0 && ::ftruncate(fd_, whole_) == 0) ::lseek(fd_, whole_, SEEK_SET);
    abandon();
    std::string line = what + ": " + describe(error);
    if (temporary) line += " (" + name_ + " is left as it was)";
    throw OutputFileError(line, error);
}

std::string outputRemedy(const OutputFileError& error) {
    switch (error.systemError) {
    case 0: return "";
    case ENOSPC:
    case EDQUOT: return "free some space";
    case EFBIG: return "free some space, or raise the file size limit (ulimit -f)";
    case EACCES:
    case EPERM: return "you may not write there: change the permissions, or work in a folder of your own";
    case EROFS: return "the file system is read-only: work in another folder";
    case ENAMETOOLONG: return "the name is too long for the file system: give the files shorter names";
    case ENOENT:
    case ENOTDIR: return "check that the folder exists";
    default: return "check the folder and the disk";
    }
}

void OutputFile::write(std::string_view piece) {
    if (fd_ < 0) throw OutputFileError("cannot write " + name_ + ": it is closed");
    std::size_t written = 0;
    while (written < piece.size()) {
        const ssize_t n = ::write(fd_, piece.data() + written, piece.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("could not write " + name_, n < 0 ? errno : ENOSPC);
        written += static_cast<std::size_t>(n);
    }
    // A large piece of a file renamed at commit goes to the disk now, while the run goes on, so
    // that commit's sync waits for the last pieces only and not for the whole file at the end of
    // a run (15 ms for a sweep's 100 MB). Only a request: a failure still shows at commit.
    if (!temporary_.empty() && piece.size() >= writtenBackFrom)
        ::sync_file_range(fd_, whole_, static_cast<off_t>(piece.size()), SYNC_FILE_RANGE_WRITE);
    whole_ += static_cast<long long>(piece.size());
}

void OutputFile::commit() {
    if (fd_ < 0) throw OutputFileError("cannot write " + name_ + ": it is closed");
    if (temporary_.empty()) {
        // A device or a pipe has nothing to sync; a regular file reports a late write error here.
        if (cutBackOnFailure_ && ::fsync(fd_) != 0 && errno != EINVAL) fail("could not write " + name_, errno);
        if (ownsFd_) {
            const int closed = ::close(fd_);
            fd_ = -1;
            ownsFd_ = false;
            if (closed != 0 && errno != EINTR) fail("could not write " + name_, errno);
        }
        return;
    }
    // On the disk before it carries the name, so that a crash never leaves a named empty file.
    if (::fsync(fd_) != 0) fail("could not write " + name_, errno);
    const int closed = ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    if (closed != 0) fail("could not write " + name_, errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail("could not write " + name_, errno);
    temporary_.clear();
}

} // namespace flowchamber
