#include <flowchamber/textio/results_file.hpp>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {

namespace {
std::string systemReason() { return std::strerror(errno); }
} // namespace

ResultsFile::~ResultsFile() {
    if (file_ != nullptr) std::fclose(file_);
}

void ResultsFile::create(const std::string& name) {
    name_ = name;
    file_ = std::fopen(name.c_str(), "wb");
    if (file_ == nullptr) {
        failIo("open error", "results file " + name + " (" + systemReason() + ")",
               "run the program in a folder where you may create files");
    }
    // Without a buffer every line goes to the system as soon as it is written, and a line that
    // fails leaves nothing behind that a later close could still push out.
    std::setvbuf(file_, nullptr, _IONBF, 0);
}

void ResultsFile::writeLine(std::string_view line) {
    std::string bytes(line);
    bytes += "\r\n";
    const long wholeLinesEnd = std::ftell(file_);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) return;
    const std::string reason = systemReason();
    // A disk that fills up in the middle of a line takes part of it: cut that part off again, so
    // that the file ends with the last whole line. Devices cannot be cut; they keep what they took.
    std::clearerr(file_);
    if (wholeLinesEnd >= 0 && ::ftruncate(::fileno(file_), wholeLinesEnd) == 0) {
        std::fseek(file_, wholeLinesEnd, SEEK_SET);
    }
    failIo("write error", "results file " + name_ + " (" + reason + ")",
           "free space on the disk or check the folder's permissions, then repeat the run");
}

void ResultsFile::close() {
    std::FILE* file = file_;
    file_ = nullptr;
    if (std::fclose(file) != 0) {
        failIo("close error", "results file " + name_ + " (" + systemReason() + ")",
               "free space on the disk, then repeat the run");
    }
}

void writeFileMessage(ResultsFile& file, std::initializer_list<MessageItem> items) {
    for (const std::string& line : formatMessageLines(items)) file.writeLine(line);
}

} // namespace flowchamber
