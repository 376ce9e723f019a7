#pragma once

#include <initializer_list>
#include <ostream>
#include <string_view>

#include <flowchamber/textio/message_lines.hpp>
#include <flowchamber/textio/number_reader.hpp>
#include <flowchamber/textio/results_file.hpp>

namespace flowchamber {

// Every line goes to the screen as it is written, also when the output is a pipe.
void writeConsoleMessage(std::ostream& screen, std::initializer_list<MessageItem> items);
void writeConsoleLine(std::ostream& screen, std::string_view line);

// The two destinations and the reply stream of one run.
struct RunIo {
    NumberSource replies; // the console input
    std::ostream& screen; // the console output
    ResultsFile results;
};

// A line meant for both destinations: the results file first, then the console.
void writeBothMessage(RunIo& io, std::initializer_list<MessageItem> items);

} // namespace flowchamber
