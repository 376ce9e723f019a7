#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace flowchamber::bench {

// The text of examples/shear_sweep.toml, the config the benchmarks vary.
inline std::string exampleSweepConfigText() {
    std::ifstream in(FLOWCHAMBER_SOURCE_DIR "/examples/shear_sweep.toml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The line of `config` that starts with `start` replaced by `with`. A config without such a line
// stops the benchmark `bench`, naming `file` and the line: its figures would be of another sweep.
inline void replaceLineStarting(std::string& config, const char* bench, const std::string& file,
                                const std::string& start, const std::string& with) {
    const std::size_t at = config.find(start);
    if (at == std::string::npos) {
        std::fprintf(stderr, "%s: %s has no line starting %s\n", bench, file.c_str(), start.c_str());
        std::exit(1);
    }
    config.replace(at, config.find('\n', at) - at, with);
}

} // namespace flowchamber::bench
