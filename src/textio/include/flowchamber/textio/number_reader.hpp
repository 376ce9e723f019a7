#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace flowchamber {

// A line-oriented stream of free-form numbers: the console replies or DATA.TXT.
struct NumberSource {
    std::istream& stream;
    std::string name;         // how the fatal report names the stream
    std::string remedy;       // what the fatal report tells the user to do
    int linesRead = 0;        // for the fatal report
};

// Reads the first item of the next line that is not blank. The item ends at a blank, a comma,
// a slash or the end of the line; the rest of the line is ignored, so a note may follow the
// number. Exponents may be written with E or D. A stream that ends first stops the run with
// "end-of-file during read"; an item that is not a number with "input conversion error".
double readNumber(NumberSource& source);

// The same for a whole number: a decimal point or an exponent is a conversion error, and so is
// a number outside the 32-bit range.
std::int32_t readInteger(NumberSource& source);

// The grammar of one item, for callers that hold the text already. They return false when the
// item is not a number of the requested kind.
bool parseRealItem(const std::string& item, double& value);
bool parseIntegerItem(const std::string& item, std::int32_t& value);

} // namespace flowchamber
