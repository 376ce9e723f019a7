#include <flowchamber/model/names.hpp>

namespace flowchamber {

std::optional<RateConstant> rateConstantOfKey(std::string_view key) {
    for (const RateConstant r : allRateConstants)
        if (keyOf(r) == key) return r;
    return std::nullopt;
}

std::optional<CellState> cellStateNamed(std::string_view name) {
    for (const CellState s : allCellStates)
        if (nameOf(s) == name) return s;
    return std::nullopt;
}

std::optional<MeasuredState> measuredStateNamed(std::string_view name) {
    if (name == boundStateName) return MeasuredState::bound;
    const std::optional<CellState> cell = cellStateNamed(name);
    if (!cell) return std::nullopt;
    return measuredStateOf(*cell);
}

} // namespace flowchamber
