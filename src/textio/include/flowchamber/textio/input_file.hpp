#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

#include <sys/types.h>

namespace flowchamber {

// Why an input could not be read, in words that follow its name ("is a folder", "is a pipe, not a
// file", "line 3 is longer than 64 KiB"), so that each tool puts them into its own line.
class InputFileError : public std::runtime_error {
public:
    enum class Kind { cannotOpen, folder, notAFile, tooLarge, lineTooLong, readFailed };
    InputFileError(Kind kind, const std::string& reason) : std::runtime_error(reason), kind(kind) {}
    Kind kind;
};

// An input file read with bounds, so that no input makes a tool wait or grow without end.
//
// Opening never waits: a named pipe or a socket, which would block until some other program
// writes to it (or for ever), and a folder are refused at once. A device is read like a file
// but, as every input, only up to the bounds the reader sets: /dev/zero ends as "too large" or as
// a line that is too long, /dev/null as an empty file.
class InputFile {
public:
    // Throws InputFileError (cannotOpen, folder, notAFile).
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // The rest of the file; throws InputFileError (tooLarge) past `limit` bytes, naming the limit.
    std::string readAll(std::size_t limit);

    // The next line without its line end ("\n"; a "\r" before it stays). False at the end of the
    // file. Throws InputFileError (lineTooLong) when a line is longer than `lineLimit`, and
    // (tooLarge) when the file goes on past `totalLimit` bytes.
    bool readLine(std::string& line, std::size_t lineLimit, std::size_t totalLimit);
    // Lines handed out so far (the number of the last one).
    long linesRead() const { return lines_; }

    // The file's identity, for comparing it with an output.
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    bool fill();

    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string buffer_;
    std::size_t start_ = 0; // first byte of the buffer not handed out yet
    std::size_t total_ = 0; // bytes read from the file
    long lines_ = 0;
    bool ended_ = false;
};

// "16 MiB", "64 KiB", "1 GiB": a limit as the messages give it.
std::string sizeText(std::size_t bytes);

// Why `path` is no file to open for reading, looked at without opening it: "is a folder, not a
// file", "is a named pipe, not a file (...)", "is a socket, not a file"; empty for a regular file,
// a device, or a name that does not exist (whose open then fails as usual).
std::string notAFileReason(const std::string& path);

// Whether two paths are the same file (device and inode, through any name or link). False when
// either does not exist.
bool sameFile(const std::string& a, const std::string& b);

} // namespace flowchamber
