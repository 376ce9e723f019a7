/*
 * Sizes are fixed in pixels first and then divided by the picture's width and height, so each
 * panel stays 640 by 470 pixels however tall the picture becomes. The panel count picks the
 * arrangement, and the conditions box takes the space that the panels leave.
 */
#include "plot_layout.hpp"

namespace flowchamber::plot {

namespace {
constexpr int cellWidth = 640;
constexpr int cellHeight = 470;
constexpr int margin = 16;
} // namespace

// About 9 pixels a character in the picture's font, with a margin on either side.
std::size_t lineLengthFor(int pixels) { return static_cast<std::size_t>((pixels - 4 * margin) / 9); }

PictureLayout pictureLayout(std::size_t panelCount, std::size_t conditionLines) {
    PictureLayout layout;
    layout.widthPixels = 2 * cellWidth;
    if (panelCount >= 3) {
        layout.heightPixels = 2 * cellHeight;
        const auto w = static_cast<double>(cellWidth) / layout.widthPixels;
        const auto h = static_cast<double>(cellHeight) / layout.heightPixels;
        layout.panels = {{0.0, h, w, h}, {w, h, w, h}, {0.0, 0.0, w, h}};
        layout.conditions = {w, 0.0, w, h};
        layout.conditionLineLength = lineLengthFor(cellWidth);
        return layout;
    }
    // The picture grows upward by this strip, so the panels keep their height. Three lines give 3
    // * 22 + 2 * 16 = 98 pixels, a height of 568 and h = 470 / 568, about 0.83; the conditions
    // take the remaining 0.17.
    const int top = static_cast<int>(conditionLines) * conditionLinePixels + 2 * margin;
    layout.heightPixels = cellHeight + top;
    const auto w = static_cast<double>(cellWidth) / layout.widthPixels;
    const auto h = static_cast<double>(cellHeight) / layout.heightPixels;
    for (std::size_t k = 0; k < panelCount; ++k) layout.panels.push_back({w * static_cast<double>(k), 0.0, w, h});
    layout.conditions = {0.0, h, 1.0, 1.0 - h};
    layout.conditionLineLength = lineLengthFor(layout.widthPixels);
    layout.conditionsCentred = true;
    return layout;
}

} // namespace flowchamber::plot
