#include "design_progress_lines.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace flowchamber::design {

namespace {

constexpr const char* lead = "flowchamber-design: ";

std::string sizeText(int size, fit::BudgetKind budget) {
    const bool fields = budget == fit::BudgetKind::fields;
    return std::to_string(size) + (fields ? (size == 1 ? " field" : " fields") : (size == 1 ? " flow condition" : " flow conditions"));
}

} // namespace

void DesignProgressLines::informationScored(std::size_t done, std::size_t total) {
    out_ << lead << "expected information at " << done << " of " << total << (total == 1 ? " set" : " sets")
         << " of constants" << std::endl;
}

void DesignProgressLines::startSearched(int size, int done, int total, int exchanges) {
    if (searchesSizes_) return;
    out_ << lead << sizeText(size, budget_) << ": start " << done << " of " << total << " searched, " << exchanges
         << (exchanges == 1 ? " exchange" : " exchanges") << std::endl;
}

void DesignProgressLines::sizeJudged(int size, double loss) {
    const bool plural = size != 1;
    if (!std::isfinite(loss)) {
        out_ << lead << sizeText(size, budget_) << (plural ? " leave" : " leaves")
             << " a constant named in a target not pinned down" << std::endl;
        return;
    }
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.5g", loss);
    out_ << lead << sizeText(size, budget_)
         << (loss <= 1.0 ? (plural ? " meet" : " meets") : (plural ? " do not meet" : " does not meet"))
         << " the targets (largest variance / target^2 " << figure << ")" << std::endl;
}

} // namespace flowchamber::design
