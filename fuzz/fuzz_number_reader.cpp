// Fuzz target: the free-form number reader, both forms, on any bytes a user can type or a
// DATA.TXT can hold. The first byte chooses the form of every read; the rest is the stream.
// A read either gives a number or stops the run with a FatalStop; anything else that escapes,
// and every memory fault or undefined behaviour, is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <flowchamber/textio/fatal_stop.hpp>
#include <flowchamber/textio/number_reader.hpp>

namespace {

using namespace flowchamber;

// Also ends the process when a condition that the reader promises is broken.
void require(bool condition) {
    if (!condition) std::abort();
}

// A whole number is also a real number, and the same one.
void checkBothGrammars(const std::string& item) {
    std::int32_t whole = 0;
    double real = 0.0;
    const bool isWhole = parseIntegerItem(item, whole);
    const bool isReal = parseRealItem(item, real);
    if (isWhole) require(isReal && real == static_cast<double>(whole));
}

// Every line of the input, cut at each byte that may end an item, through both grammars.
void checkEveryItem(const std::string& text) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(" \t\r\n,/", start);
        if (end == std::string::npos) end = text.size();
        checkBothGrammars(text.substr(start, end - start));
        start = end + 1;
    }
}

std::size_t lineCount(const std::string& text) {
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n' ? 1 : 0;
    return lines + 1;
}

void readUntilStop(const std::string& text, bool wholeNumbers) {
    std::istringstream stream(text);
    NumberSource source{stream, "fuzz input", "none"};
    try {
        for (;;) {
            const int linesBefore = source.linesRead;
            if (wholeNumbers) {
                readInteger(source);
            } else {
                readNumber(source);
            }
            // Each read takes at least one line and never one that the input does not have.
            require(source.linesRead > linesBefore);
            require(static_cast<std::size_t>(source.linesRead) <= lineCount(text));
        }
    } catch (const FatalStop& stop) {
        // The normal end of every input: end of file or a conversion error, told in one line
        // that a terminal shows as it is.
        const std::string line = stop.what();
        for (const char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool wholeNumbers = (data[0] & 1U) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkEveryItem(text);
    readUntilStop(text, wholeNumbers);
    return 0;
}
