#include "run_setup_rules.hpp"

namespace flowchamber {

namespace {
char characterOfCode(std::int64_t code) {
    return static_cast<char>(static_cast<unsigned char>(((code % 256) + 256) % 256));
}

bool isControl(unsigned char c) { return c < 32 || (c >= 127 && c < 160); }
} // namespace

std::string runDigitsOf(std::int32_t runNumber) {
    const std::int64_t n = runNumber;
    if (n < 10) return std::string{'0', characterOfCode(48 + n)};
    return std::string{characterOfCode(48 + n / 10), characterOfCode(48 + (n - 10 * (n / 10)))};
}

bool isSafeInFileName(const std::string& runDigits) {
    for (char c : runDigits) {
        if (c == '/' || c == '\\' || isControl(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

std::string resultsFileName(const std::string& runDigits) { return "RUN" + runDigits + ".TXT"; }

} // namespace flowchamber
