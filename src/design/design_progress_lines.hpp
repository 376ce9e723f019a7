#pragma once

#include <ostream>

#include <flowchamber/fitting/design.hpp>
#include <flowchamber/fitting/design_progress.hpp>

namespace flowchamber::design {

// The progress of a design as lines on a stream (stderr), each starting with the program's name:
//   flowchamber-design: expected information at 3 of 5 sets of constants
//   flowchamber-design: 30 fields: start 2 of 4 searched, 17 exchanges
//   flowchamber-design: 64 fields do not meet the targets (largest variance / target^2 1.84)
// A search for the fewest fields that meet targets judges a dozen sizes or more, each by several
// starts: it says only how each size fares.
class DesignProgressLines final : public fit::DesignObserver {
public:
    DesignProgressLines(std::ostream& out, const fit::DesignSettings& settings)
        : out_(out), budget_(settings.budget), searchesSizes_(settings.criterion == fit::CriterionKind::target) {}
    void informationScored(std::size_t done, std::size_t total) override;
    void startSearched(int size, int done, int total, int exchanges) override;
    void sizeJudged(int size, double loss) override;

private:
    std::ostream& out_;
    fit::BudgetKind budget_;
    bool searchesSizes_;
};

} // namespace flowchamber::design
