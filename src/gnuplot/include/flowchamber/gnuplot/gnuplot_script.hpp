#pragma once

#include <string>
#include <string_view>

namespace flowchamber::gnuplot {

// The pieces of a gnuplot script that every picture of the project writes the same way.

enum class ImageFormat { svg, png };

// A text as a gnuplot string literal: single quotes, a quote inside written twice. Throws
// GnuplotError for a line break, which a gnuplot string cannot hold.
std::string gnuplotString(std::string_view text);

// The lines that open a picture: the terminal of the format at `width` x `height` pixels on white,
// Sans at `fontSize`, enhanced text in UTF-8, written to `outputPath`. An SVG scales with its page.
std::string pictureStart(ImageFormat format, int width, int height, int fontSize, const std::string& outputPath);

// An inline data block `name` (starting with $) holding `lines`, each ending in a line break.
std::string dataBlock(std::string_view name, const std::string& lines);

// The lines that close a picture drawn as a multiplot and write it out.
std::string pictureEnd();

} // namespace flowchamber::gnuplot
