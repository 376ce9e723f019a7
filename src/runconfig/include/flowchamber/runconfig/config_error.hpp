#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace flowchamber {

// A config that cannot be used. what() is one printable line: the file, the line when known, the
// table and key, what is wrong and what to do, e.g.
// `run.toml line 7: [flow] shear_stress_dyn_per_cm2 = -2: give a number greater than 0`.
class ConfigError : public std::runtime_error {
public:
    ConfigError(std::string file, int line, std::string key, const std::string& problem);

    std::string file;
    int line = 0;    // 0 when the fault has no line (a missing key)
    std::string key; // "[flow] shear_stress_dyn_per_cm2", "[sweep]", ...; empty for the whole file
};

} // namespace flowchamber
