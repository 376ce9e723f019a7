/*
 * Builds the advice shown when DATA.TXT stops the run, adding the folder and the example file only
 * when they apply.
 */
#include "data_file_help.hpp"

#include <filesystem>

#include <flowchamber/version/build_version.hpp>

namespace flowchamber {

std::string dataFileRemedy(bool createdEmpty) {
    std::string remedy;
    if (createdEmpty) {
        // With an error_code, a failed lookup does not throw: the text falls back to "the working
        // folder" and the advice still reaches the user.
        std::error_code unknown;
        const std::filesystem::path here = std::filesystem::current_path(unknown);
        remedy = "there was no DATA.TXT, so an empty one was created in " +
                 (unknown ? std::string("the working folder") : here.string()) + "; ";
    }
    remedy += "DATA.TXT needs nine numbers, one at the start of each line, a note may follow: b (inch), "
              "w (cm), L (cm), viscosity (cp), cell density (g/ml), medium density (g/ml), a (micro-metre), "
              "lm (micro-metre), fmax";
    std::error_code unknown;
    // A failed check counts as no file, so the example is named only when it is found.
    if (std::filesystem::is_regular_file(exampleDataFile, unknown)) {
        remedy += "; a filled-in example is ";
        remedy += exampleDataFile;
    }
    return remedy;
}

} // namespace flowchamber
