#include <flowchamber/textio/console.hpp>

#include <cerrno>
#include <string>

#include <flowchamber/textio/console_write.hpp>

namespace flowchamber {

void writeConsoleLine(std::ostream& screen, std::string_view line) {
    errno = 0;
    screen << line << '\n';
    screen.flush();
    // A console log with lines missing is worse than a stop: the user would read an incomplete run.
    if (!screen) failConsoleWrite(errno);
}

void writeConsoleMessage(std::ostream& screen, std::initializer_list<MessageItem> items) {
    for (const std::string& line : formatMessageLines(items)) writeConsoleLine(screen, line);
}

void writeBothMessage(RunIo& io, std::initializer_list<MessageItem> items) {
    writeFileMessage(io.results, items);
    writeConsoleMessage(io.screen, items);
}

} // namespace flowchamber
