#pragma once

#include <string>

namespace flowchamber {

// What a stop on DATA.TXT tells the user to do: what the file needs (nine numbers, one at the
// start of each line, in their order) and where a filled-in example is. `createdEmpty` says
// that the run found no DATA.TXT and left an empty one in the working folder, which the user is
// told first, with the folder.
std::string dataFileRemedy(bool createdEmpty);

} // namespace flowchamber
