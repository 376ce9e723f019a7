#pragma once

#include <cstddef>

namespace flowchamber::fit {

// What a design says while it is made, so that a front end can show how far it is: a robust design
// over many sets of constants, or a target met only by thousands of fields, takes minutes. The
// fitting layer never prints; each call comes on the thread that asked for the design, in order.
class DesignObserver {
public:
    virtual ~DesignObserver() = default;
    // The candidates' expected information is known at `done` of the `total` sets of assumed
    // constants (one model run with tangents per flow condition each).
    virtual void informationScored(std::size_t done, std::size_t total) {
        (void)done;
        (void)total;
    }
    // The exchange search for a design of `size` fields or conditions has finished its start `done`
    // of `total`, with `exchanges` swaps made over its starts so far.
    virtual void startSearched(int size, int done, int total, int exchanges) {
        (void)size;
        (void)done;
        (void)total;
        (void)exchanges;
    }
    // The search for the fewest fields or conditions that meet the targets has judged a design of
    // `size`: its loss (largest variance / target^2; at most 1 meets every target).
    virtual void sizeJudged(int size, double loss) {
        (void)size;
        (void)loss;
    }
};

} // namespace flowchamber::fit
