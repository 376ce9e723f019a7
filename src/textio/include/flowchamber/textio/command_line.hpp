#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace flowchamber {

// A command line that a tool cannot follow. The line says what is wrong ("--starts needs a value",
// "unknown option --fast"); the tool puts its name before it and "(see TOOL --help)" after it, and
// ends with its usage status.
class CommandLineError : public std::runtime_error {
public:
    explicit CommandLineError(const std::string& line) : std::runtime_error(line) {}
};

// The command line of a tool that reads files and writes results: flags, options with a value
// (`--name value` or `--name=value`, the last one given counting), the files, and `--` after which
// every argument is a file. `--help` (or `-h`) and `--version` are always understood. The parsing
// is CLI11's; this says each refusal the same way in every tool.
class CommandLine {
public:
    CommandLine();
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // `--png`: set to true when given.
    void flag(const std::string& name, bool& given);
    // `--out-prefix P`: a value that may not be empty.
    void text(const std::string& name, std::string& value);
    void text(const std::string& name, std::optional<std::string>& value);
    // `--starts N`: a whole number of at least `least`.
    void wholeNumber(const std::string& name, std::optional<int>& value, int least);
    void wholeNumber(const std::string& name, std::optional<unsigned>& value, unsigned least);
    // `--engine exact|ida`: `accept` turns the value into the option's setting, or throws
    // CommandLineError with a line of its own.
    void value(const std::string& name, std::function<void(const std::string&)> accept);

    // The arguments after the program name, once all options are declared; the arguments that are
    // no option go to `files`. Throws CommandLineError.
    void parse(const std::vector<std::string>& arguments, std::vector<std::string>& files);

    bool help() const { return help_; }
    bool version() const { return version_; }

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
    bool help_ = false;
    bool version_ = false;
};

// "--starts needs a whole number of at least 1, not "0"": `text` as a whole number of at least
// `least`, or CommandLineError.
int wholeNumberArgument(std::string_view option, const std::string& text, int least);
unsigned wholeNumberArgument(std::string_view option, const std::string& text, unsigned least);

} // namespace flowchamber
