#include <flowchamber/textio/command_line.hpp>

#include <algorithm>
#include <charconv>

#include <CLI/CLI.hpp>

namespace flowchamber {

namespace {

// CLI11's own words for a case the lines below do not name, on one line.
std::string oneLine(std::string what) {
    std::replace(what.begin(), what.end(), '\n', ' ');
    return what;
}

} // namespace

struct CommandLine::Parser {
    CLI::App app;
    std::vector<std::string> valueNames;
    std::vector<std::string> flagNames{"--help", "--version"};
    // What each option with a value does with it, once the whole line is read.
    std::vector<std::pair<CLI::Option*, std::function<void(const std::string&)>>> accepts;
};

CommandLine::CommandLine() : parser_(std::make_unique<Parser>()) {
    CLI::App& app = parser_->app;
    // The tools print help texts of their own, laid out for their users.
    app.set_help_flag();
    app.add_flag("-h,--help", help_);
    app.add_flag("--version", version_);
    // An option given twice counts as last given, so that a script can add to a command it was handed.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CommandLine::~CommandLine() = default;

void CommandLine::flag(const std::string& name, bool& given) {
    parser_->app.add_flag(name, given);
    parser_->flagNames.push_back(name);
}

void CommandLine::value(const std::string& name, std::function<void(const std::string&)> accept) {
    CLI::Option* option = parser_->app.add_option(name);
    option->type_size(1)->expected(1);
    parser_->valueNames.push_back(name);
    parser_->accepts.emplace_back(option, [name, accept = std::move(accept)](const std::string& text) {
        if (text.empty()) throw CommandLineError(name + " needs a value");
        accept(text);
    });
}

void CommandLine::text(const std::string& name, std::string& value) {
    this->value(name, [&value](const std::string& text) { value = text; });
}

void CommandLine::text(const std::string& name, std::optional<std::string>& value) {
    this->value(name, [&value](const std::string& text) { value = text; });
}

void CommandLine::wholeNumber(const std::string& name, std::optional<int>& value, int least) {
    this->value(name, [&value, name, least](const std::string& text) { value = wholeNumberArgument(name, text, least); });
}

void CommandLine::wholeNumber(const std::string& name, std::optional<unsigned>& value, unsigned least) {
    this->value(name, [&value, name, least](const std::string& text) { value = wholeNumberArgument(name, text, least); });
}

void CommandLine::parse(const std::vector<std::string>& arguments, std::vector<std::string>& files) {
    CLI::App& app = parser_->app;
    app.add_option("files", files);
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::ExtrasError&) {
        const std::vector<std::string> unknown = app.remaining();
        throw CommandLineError("unknown option " + (unknown.empty() ? std::string() : unknown.front()));
    } catch (const CLI::ArgumentMismatch& error) {
        // "--starts: 1 required TEXT missing": the option's value is missing (or empty, as --starts=).
        const std::string what = error.what();
        for (const std::string& name : parser_->valueNames)
            if (what.starts_with(name + ":")) throw CommandLineError(name + " needs a value");
        throw CommandLineError(oneLine(what));
    } catch (const CLI::ConversionError& error) {
        // "Could not convert: --png = maybe": a flag takes true or false at the most (--png=false).
        const std::string what = error.what();
        for (const std::string& name : parser_->flagNames)
            if (what.find(" " + name + " = ") != std::string::npos)
                throw CommandLineError(name + " takes no value (or true or false), not \"" + what.substr(what.find(" = ") + 3) + "\"");
        throw CommandLineError(oneLine(what));
    } catch (const CLI::ParseError& error) {
        throw CommandLineError(oneLine(error.what()));
    }
    // CLI11 takes ---png for a file; without a -- before the files it is a mistyped option.
    if (std::find(arguments.begin(), arguments.end(), "--") == arguments.end())
        for (const std::string& file : files)
            if (file.starts_with("---")) throw CommandLineError("unknown option " + file);
    for (const auto& [option, accept] : parser_->accepts)
        if (option->count() > 0) accept(option->results().back());
}

namespace {

template <class Number> Number wholeNumber(std::string_view option, const std::string& text, Number least) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least)
        throw CommandLineError(std::string(option) + " needs a whole number of at least " + std::to_string(least) + ", not \"" +
                         text + "\"");
    return value;
}

} // namespace

int wholeNumberArgument(std::string_view option, const std::string& text, int least) {
    return wholeNumber(option, text, least);
}

unsigned wholeNumberArgument(std::string_view option, const std::string& text, unsigned least) {
    return wholeNumber(option, text, least);
}

} // namespace flowchamber
