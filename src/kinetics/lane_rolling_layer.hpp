#pragma once

// The rolling cells' inlet layer (rolling_layer.hpp) of a block, every lane at once. The points of a
// block share their flow and their steps, so the paths' lags, the times the layer looks back to and
// the steps it keeps are the same in every lane; only the rates (kappa, the capture at the inlet),
// the decay along the paths and the values differ, and those are per lane. Each lane takes the
// products, sums and divisions of its point's own RollingLayer in the same order: the same bits.
// The steps are inlined into the lanes' variants for the widest vectors the machine has.

#include <array>
#include <cstddef>
#include <vector>

#include "exact_step_engine.hpp"
#include "lane_vector.hpp"
#include "rolling_layer.hpp"

namespace flowchamber {

template <typename Grid> class LaneRollingLayer {
public:
    // From each lane's layer as its point alone starts it (RollingLayer::start).
    void start(const std::array<RollingLayer, sweepLanes>& one) {
        const RollingLayer& first = one[0];
        n_ = first.n_;
        spacing_ = first.spacing_;
        speed_ = first.speed_;
        perC3_ = first.perC3_;
        lag_ = first.lag_;
        found_.assign(static_cast<std::size_t>(n_), -1);
        for (Grid* g : {&decay_, &B_, &BBefore_, &BAhead_}) sizeLanes(*g, n_);
        for (int l = 0; l < sweepLanes; ++l) {
            const auto at = static_cast<std::size_t>(l);
            kappa_.lane[at] = one[at].kappa_;
            gIn_.lane[at] = one[at].gIn_;
            for (std::size_t k = 0; k < static_cast<std::size_t>(n_); ++k) decay_[k].lane[at] = one[at].decay_[k];
        }
        V0_ = g0_ = g0Before_ = LaneValues{};
        historyTau_.clear();
        historyV0_.clear();
        historyRate_.clear();
    }

    // RollingLayer::beforeStep for every lane, on the block's rolling cells; the forcing's shift is
    // added to the block's release of adherent cells (Far) as the point alone adds it.
    __attribute__((always_inline)) inline void beforeStep(Grid& Y3, Grid& Far, double ahead) {
        LaneVector V0, kappa, gIn;
        loadLanes(V0, V0_);
        loadLanes(kappa, kappa_);
        loadLanes(gIn, gIn_);
        for (std::size_t k = 1; k < static_cast<std::size_t>(n_); ++k) {
            LaneVector y, b;
            loadLanes(y, Y3[k]);
            loadLanes(b, B_[k]);
            storeLanes(Y3[k], (y - V0) + b);
        }
        LaneVector y2, y3, before;
        loadLanes(y2, Y3[1]);
        loadLanes(y3, Y3[2]);
        loadLanes(before, g0Before_);
        const LaneVector slope = (4.0 * y2 - y3) / (2.0 * spacing_);
        const LaneVector g0 = (gIn - kappa * V0) - speed_ * slope;
        const LaneVector g0Ahead = ahead > 0.0 ? g0 + ahead * (g0 - before) : g0;
        storeLanes(g0_, g0Ahead);
        storeLanes(g0Before_, g0);
        const LaneVector minusKappa = -kappa;
        for (std::size_t k = 1; k < static_cast<std::size_t>(n_); ++k) {
            LaneVector b, bBefore, far;
            loadLanes(b, B_[k]);
            loadLanes(bBefore, BBefore_[k]);
            const LaneVector bAhead = ahead > 0.0 ? b + ahead * (b - bBefore) : b;
            storeLanes(BAhead_[k], bAhead);
            storeLanes(BBefore_[k], b);
            loadLanes(far, Far[k]);
            storeLanes(Far[k], far + (minusKappa * bAhead - g0Ahead) * perC3_);
        }
    }

    // RollingLayer::afterStep for every lane.
    __attribute__((always_inline)) inline void afterStep(Grid& Y3, double tau, double h) {
        historyTau_.push_back(tau);
        historyV0_.push_back(V0_);
        historyRate_.push_back(g0_);
        LaneVector V0, g0;
        loadLanes(V0, V0_);
        loadLanes(g0, g0_);
        V0 += g0 * h;
        storeLanes(V0_, V0);
        const double now = tau + h;
        for (std::size_t k = 1; k < static_cast<std::size_t>(n_); ++k) {
            LaneVector b = {};
            // Cells that left the inlet after the start have reached this point only once lag has passed.
            if (now > lag_[k]) {
                found_[k] = historyFrom(found_[k], now - lag_[k]);
                const int j = found_[k];
                if (j >= 0) {
                    const auto at = static_cast<std::size_t>(j);
                    LaneVector v, rate, decay;
                    loadLanes(v, historyV0_[at]);
                    loadLanes(rate, historyRate_[at]);
                    loadLanes(decay, decay_[k]);
                    b = (v + rate * ((now - lag_[k]) - historyTau_[at])) * decay;
                } else {
                    LaneVector decay;
                    loadLanes(decay, decay_[k]);
                    b = 0.0 * decay;
                }
            }
            storeLanes(B_[k], b);
            LaneVector y;
            loadLanes(y, Y3[k]);
            storeLanes(Y3[k], (y + V0) - b);
        }
        forgetBefore(now - lag_.back());
    }

private:
    // As RollingLayer's, on the times every lane shares.
    int historyBefore(double t) const {
        const auto at = std::upper_bound(historyTau_.begin(), historyTau_.end(), t);
        return static_cast<int>(at - historyTau_.begin()) - 1;
    }
    int historyFrom(int j, double t) const {
        if (j >= 0 && historyTau_[static_cast<std::size_t>(j)] > t) return historyBefore(t);
        const int last = static_cast<int>(historyTau_.size()) - 1;
        while (j < last && historyTau_[static_cast<std::size_t>(j + 1)] <= t) ++j;
        return j;
    }
    void forgetBefore(double oldest) {
        const int needed = historyBefore(oldest);
        if (needed <= 0 || static_cast<std::size_t>(needed) < historyTau_.size() / 2) return;
        historyTau_.erase(historyTau_.begin(), historyTau_.begin() + needed);
        historyV0_.erase(historyV0_.begin(), historyV0_.begin() + needed);
        historyRate_.erase(historyRate_.begin(), historyRate_.begin() + needed);
        for (int& j : found_) j = std::max(j - needed, -1);
    }

    int n_ = 0;
    double spacing_ = 0.0, speed_ = 0.0, perC3_ = 0.0;
    LaneValues kappa_{}, gIn_{}, V0_{}, g0_{}, g0Before_{};
    std::vector<double> lag_;
    std::vector<int> found_;
    Grid decay_{}, B_{}, BBefore_{}, BAhead_{};
    std::vector<double> historyTau_;
    std::vector<LaneValues> historyV0_, historyRate_;
};

} // namespace flowchamber
