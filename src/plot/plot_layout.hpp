#pragma once

#include <cstddef>
#include <vector>

namespace flowchamber::plot {

// A rectangle of the picture in gnuplot's screen coordinates: fractions of the width and height
// from the lower left corner.
struct ScreenBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
};

// Where the panels and the list of run conditions go. Three panels fill a 2 x 2 grid whose
// fourth cell holds the conditions as a list; two panels stand side by side under the conditions
// written as a few lines across the top. Either way the picture has the proportions of a slide.
struct PictureLayout {
    int widthPixels = 0;
    int heightPixels = 0;
    std::vector<ScreenBox> panels;
    ScreenBox conditions;
    std::size_t conditionLineLength = 0; // characters a conditions line may show
    bool conditionsCentred = false;      // a block across the top rather than a list in a cell
};

// `conditionLines` only matters where the conditions go across the top: it sets their height.
PictureLayout pictureLayout(std::size_t panelCount, std::size_t conditionLines);

// The height of one line of the conditions in pixels, at the picture's font size.
inline constexpr int conditionLinePixels = 22;

// The characters a line of the conditions may show in a box `pixels` wide.
std::size_t lineLengthFor(int pixels);

} // namespace flowchamber::plot
