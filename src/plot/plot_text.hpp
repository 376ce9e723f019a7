#pragma once

#include <string>
#include <string_view>

namespace flowchamber::plot {

// The pictures are drawn with gnuplot's enhanced text, so that units get superscripts (cm^2)
// and rate constants subscripts (θ_{fr}). Text that comes from a results file may hold the
// characters that enhanced text treats as markup; this writes each of them so that it is shown
// as it stands.
std::string enhancedLiteral(std::string_view text);

// A number as printed in the results file, without the trailing zeros of its fixed decimals:
// "300.000" -> "300", "0.050" -> "0.05", "1.68" -> "1.68". Any other text is returned as it is.
std::string shortNumber(std::string_view printed);

// The characters a text shows once its enhanced-text markup is taken out, counted in code points;
// for fitting lines to a width.
std::size_t shownLength(std::string_view enhancedText);

// A swept variable as the pictures name it, in enhanced text: "θ_{fr}", "t", "x*"; and its unit
// ("1/m", "s", "" for a dimensionless one). An unknown table label is shown literally.
std::string variableSymbol(std::string_view tableLabel);
std::string variableUnit(std::string_view tableLabel);

// "θ_{fr} (1/m)", "time t (s)", "position x* (fraction of chamber length)".
std::string axisTitleMarkup(std::string_view tableLabel);

} // namespace flowchamber::plot
