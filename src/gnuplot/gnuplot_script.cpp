/*
 * Builds the pieces of a gnuplot script as strings and runs nothing itself.
 */
#include <flowchamber/gnuplot/gnuplot_script.hpp>

#include <flowchamber/gnuplot/gnuplot_error.hpp>

namespace flowchamber::gnuplot {

std::string gnuplotString(std::string_view text) {
    if (text.find_first_of("\r\n") != std::string_view::npos) {
        // Only the part before the break is quoted, which keeps the error to one line.
        throw GnuplotError("gnuplot cannot take a text with a line break: " + std::string(text.substr(0, text.find_first_of("\r\n"))));
    }
    std::string literal = "'";
    for (char c : text) {
        // Doubling the quote turns it's into 'it''s'.
        if (c == '\'') literal += '\'';
        literal += c;
    }
    return literal + "'";
}

std::string pictureStart(ImageFormat format, int width, int height, int fontSize, const std::string& outputPath) {
    const std::string size = std::to_string(width) + "," + std::to_string(height);
    const std::string font = " font 'Sans," + std::to_string(fontSize) + "'";
    const std::string terminal = format == ImageFormat::svg
                                     ? "set terminal svg size " + size + " dynamic background rgb 'white'" + font
                                     : "set terminal pngcairo size " + size + " background rgb 'white'" + font;
    // The path is quoted like any other text, so a line break in it throws.
    return terminal + " enhanced\nset encoding utf8\nset output " + gnuplotString(outputPath) + "\n";
}

// Without a final line break in `lines`, EOD would join the last row and not end the block.
std::string dataBlock(std::string_view name, const std::string& lines) {
    return std::string(name) + " << EOD\n" + lines + "EOD\n";
}

// An output command without a name closes the current file.
std::string pictureEnd() { return "unset multiplot\nset output\n"; }

} // namespace flowchamber::gnuplot
