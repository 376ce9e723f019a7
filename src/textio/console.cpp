#include <flowchamber/textio/console.hpp>

#include <string>

namespace flowchamber {

void writeConsoleLine(std::ostream& screen, std::string_view line) {
    screen << line << '\n';
    screen.flush();
}

void writeConsoleMessage(std::ostream& screen, std::initializer_list<MessageItem> items) {
    for (const std::string& line : formatMessageLines(items)) writeConsoleLine(screen, line);
}

void writeBothMessage(RunIo& io, std::initializer_list<MessageItem> items) {
    writeFileMessage(io.results, items);
    writeConsoleMessage(io.screen, items);
}

} // namespace flowchamber
