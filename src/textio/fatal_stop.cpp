#include <flowchamber/textio/fatal_stop.hpp>

namespace flowchamber {

namespace {
std::string joinSentence(std::string_view head, std::string_view remedy) {
    std::string line(head);
    if (!remedy.empty()) {
        line += ": ";
        line += remedy;
    }
    return line;
}
} // namespace

void failIo(std::string_view fault, std::string_view where, std::string_view remedy) {
    std::string head(fault);
    head += " on ";
    head += where;
    throw FatalStop(joinSentence(head, remedy));
}

void failRun(std::string_view what, std::string_view remedy) {
    throw FatalStop(joinSentence(what, remedy));
}

} // namespace flowchamber
