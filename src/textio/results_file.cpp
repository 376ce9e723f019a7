#include "textio/results_file.hpp"

#include <cerrno>
#include <cstring>

#include "textio/fatal_stop.hpp"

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
}

void ResultsFile::writeLine(std::string_view line) {
    errno = 0;
    bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size() &&
                   std::fputs("\r\n", file_) >= 0 && std::fflush(file_) == 0;
    if (!written) {
        failIo("write error", "results file " + name_ + " (" + systemReason() + ")",
               "free space on the disk or check the folder's permissions, then repeat the run");
    }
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
