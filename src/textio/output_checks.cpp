#include <flowchamber/textio/output_checks.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include <flowchamber/textio/input_file.hpp>

namespace flowchamber {

void checkOutputPlaces(const std::vector<OutputGroup>& outputs, const std::vector<NamedInput>& inputs) {
    for (const OutputGroup& group : outputs)
        for (const std::string& file : group.files)
            for (const NamedInput& input : inputs)
                if (!input.path.empty() && sameFile(file, input.path))
                    throw OutputPlaceError(file + " would be written over " + input.what + " " + input.path +
                                           "; give another " + group.option);
    // Found before the work, and named as such rather than as a write that failed for want of space.
    for (const OutputGroup& group : outputs) {
        if (group.files.empty()) continue;
        const std::filesystem::path folder = std::filesystem::path(group.files.front()).parent_path();
        std::error_code error;
        if (!folder.empty() && !std::filesystem::is_directory(folder, error))
            throw OutputPlaceError("the folder " + folder.string() + " of " + group.named +
                                   " does not exist; create it or give another " + group.option);
        // A device or a pipe (/dev/stdout) is written directly; only a file made under a temporary
        // name and renamed needs a folder that takes new files.
        const bool renamedIntoPlace = std::any_of(group.files.begin(), group.files.end(), [](const std::string& file) {
            std::error_code unknown;
            const std::filesystem::file_status status = std::filesystem::status(file, unknown);
            return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
        });
        const std::string writable = folder.empty() ? std::string(".") : folder.string();
        if (renamedIntoPlace && ::access(writable.c_str(), W_OK | X_OK) != 0)
            throw OutputPlaceError("cannot write into the folder " + writable + " of " + group.named + ": " +
                                   std::strerror(errno) + "; give another " + group.option);
    }
}

} // namespace flowchamber
