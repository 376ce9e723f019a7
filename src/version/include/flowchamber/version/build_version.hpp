// The versions that --version shows, and where the bundled example inputs are. The build sets the
// three values (src/version/CMakeLists.txt), so that every program of one build names the same.
#pragma once

namespace flowchamber {

inline constexpr const char* projectVersion = FLOWCHAMBER_PROJECT_VERSION;
inline constexpr const char* sundialsVersion = FLOWCHAMBER_SUNDIALS_VERSION;
inline constexpr const char* exampleDataFile = FLOWCHAMBER_EXAMPLE_DATA_FILE;

} // namespace flowchamber
