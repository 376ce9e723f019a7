#pragma once

// The arithmetic of the exact steps, in one place and compiled twice: by exact_step_engine.cpp as
// the whole program is compiled, without fused products (-ffp-contract=off), so that the dialogue's
// tables come out to the bit; and by fast_step_kernels.cpp with products and sums fused where the
// machine can, for the opt-in fast arithmetic. The kernels have internal linkage, so that each of
// the two files keeps the code its own flags made; the fast ones are reached through
// fastArithmetic below.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "exact_step_engine.hpp"

#include "lane_vector.hpp"

namespace flowchamber {

// What the forcing of a system reads besides the coupling arrays, the same in every lane.
struct LaneForcingFactors {
    double B1 = 0.0, landingScale = 0.0, settling = 0.0, B2 = 0.0, C3 = 0.0;
    const GridArray* landing = nullptr;
};

// The kernels below as compiled with fused products (fast_step_kernels.cpp), for Arithmetic::fast.
namespace fastArithmetic {
// advance<m> for m = unknowns, 2 ... 10.
double advance(int unknowns, const StepPropagator& p, const double* z0, const double* c, double* z, double* rate);
std::uint32_t stepLanes(const StepPropagator& p, const LaneForcingFactors& f, const LaneCoupling& coupling, LaneGrid& y);
void addShiftedColumns(const ToeplitzPropagator& p, int m, const double* __restrict z0, const double* __restrict c,
                       double* __restrict end);
} // namespace fastArithmetic

namespace {

// Two rows at a time: every target has SSE2 or its like, and the compilers split it elsewhere.
using Pair = double __attribute__((vector_size(16)));

Pair load(const StepPropagator::RowPair& pair) {
    Pair loaded;
    std::memcpy(&loaded, &pair, sizeof loaded);
    return loaded;
}

// The first row of column j of E and P that can be non-zero: the upstream stencil ties each point to
// the two before it and point 2 to point 3, so row r reaches no further right than column
// max(r, 1).
constexpr int firstRowOf(int column) { return column <= 1 ? 0 : column; }

// z = E z0 + P c column by column, two rows at a time, and the rates M z + c at the end. Returns 0
// exactly when all of them are finite numbers: x * 0 is 0 for a finite x and NaN otherwise. Inlined
// into each variant of the fast one (fastArithmetic::advance) for its instructions.
template <int m> __attribute__((always_inline)) inline double advance(const StepPropagator& p, const double* z0, const double* c, double* z, double* rate) {
    constexpr int pairs = (m + 1) / 2;
    Pair sum[pairs] = {};
#pragma GCC unroll 16
    for (int j = 0; j < m; ++j) {
        const Pair start = {z0[j], z0[j]};
        const Pair forcing = {c[j], c[j]};
#pragma GCC unroll 8
        for (int k = firstRowOf(j) / 2; k < pairs; ++k) sum[k] += load(p.E[j][k]) * start + load(p.P[j][k]) * forcing;
    }
    const Pair zero = {0.0, 0.0};
    Pair mark = zero;
    for (int k = 0; k < pairs; ++k) {
        mark += sum[k] * zero;
        z[2 * k] = sum[k][0];
        if (2 * k + 1 < m) z[2 * k + 1] = sum[k][1];
    }
    rate[0] = (c[0] + p.onDiagonal[0] * z[0]) + p.oneRight * z[1];
    rate[1] = (c[1] + p.onDiagonal[1] * z[1]) + p.oneLeft[1] * z[0];
    for (int r = 2; r < m; ++r)
        rate[r] = ((c[r] + p.onDiagonal[r] * z[r]) + p.oneLeft[r] * z[r - 1]) + p.twoLeft[r] * z[r - 2];
    double rateMark[2] = {0.0, 0.0};
    for (int r = 0; r < m; ++r) rateMark[r % 2] += rate[r] * 0.0;
    return (mark[0] + mark[1]) + (rateMark[0] + rateMark[1]);
}

using Advance = double (*)(const StepPropagator&, const double*, const double*, double*, double*);

template <int... unknowns> constexpr std::array<Advance, sizeof...(unknowns)> advances() {
    return {&advance<unknowns>...};
}

// By the number of unknowns, 2 ... 10.
constexpr std::array<Advance, 9> advanceFor = advances<2, 3, 4, 5, 6, 7, 8, 9, 10>();

double entryOf(const StepPropagator::Columns& columns, int row, int column) {
    const StepPropagator::RowPair& pair = columns[column][row / 2];
    return row % 2 == 0 ? pair.upper : pair.lower;
}

// The exchanges' part of the forcing at grid point i of every lane, as exchangeForcing takes one
// sweep point, the system chosen once for the whole grid.
template <DaeSystem system, typename Coupling>
__attribute__((always_inline)) inline void laneExchangesAt(const LaneForcingFactors& f, const Coupling& coupling, int i,
                                                           LaneVector& c) {
    const std::size_t at = static_cast<std::size_t>(i - 1);
    LaneVector a, b, d, e;
    if constexpr (system == DaeSystem::nearWall) {
        loadLanes(a, coupling.Fcc1[at]);
        c = a * f.B1 + (*f.landing)(i) * f.landingScale;
    } else if constexpr (system == DaeSystem::contact) {
        loadLanes(a, coupling.Y1c[at]);
        loadLanes(b, coupling.Ffr[at]);
        loadLanes(d, coupling.Fcc2[at]);
        loadLanes(e, coupling.Frf[at]);
        c = f.settling * a + ((b + d) - e) * f.B2;
    } else {
        LaneVector g;
        loadLanes(a, coupling.Ffr[at]);
        loadLanes(b, coupling.Fcc[at]);
        loadLanes(d, coupling.Frf[at]);
        loadLanes(e, coupling.Fra[at]);
        loadLanes(g, coupling.Far[at]);
        c = ((((a + b) - d) - e) + g) * f.C3;
    }
}

// The forcing of every lane, as exchangeForcing and forcing take one sweep point.
template <DaeSystem system>
__attribute__((always_inline)) inline void laneForcing(const StepPropagator& p, const LaneForcingFactors& f,
                                                       const LaneCoupling& coupling, LaneVector* c) {
    for (int i = 2; i <= gridPointCount; ++i) {
        laneExchangesAt<system>(f, coupling, i, c[i - 2]);
        c[i - 2] += p.inletForcing[static_cast<std::size_t>(i - 2)];
    }
}

// While the states z and the forcing c of a block have a sum of squares of at most 1e300 (a
// non-finite one fails the comparison), each |z|, |c| is at most 1e150, and with M's row sums
// below 1e150 (StepPropagator::ratesBounded) no rate of advance M z + c can overflow: every rate
// is finite, and nothing need check each one.
constexpr double largestSafeSquares = 1e300;

// The forcing and the exact step, each lane as exchangeForcing, forcing and advance<10> take one
// sweep point: the same expressions, and every row of E z0 + P c summed over the same columns in
// the same order. A pair of rows in advance<10> also adds the zero entry of E and P just above a
// column's first one; left out here, the sums are the same to the bit: a sum that starts at +0
// never becomes -0, and adding +0 or -0 leaves any other sum as it is. A lane fails exactly when
// advance<10> would say its states or rates are not finite: the rates, which the lanes do not keep,
// are formed for that only where the block's states or forcing come within reach of an overflow
// (largestSafeSquares), a run blowing up. Returns the lanes that fail. Inlined into each file's
// variants for the widest vectors the machine has (stepLanes).
__attribute__((always_inline)) inline std::uint32_t stepLanesOf(const StepPropagator& p, const LaneForcingFactors& f,
                                                                const LaneCoupling& coupling, LaneGrid& y) {
    constexpr int m = StepPropagator::maxUnknowns;
    LaneVector c[m];
    switch (p.system) {
    case DaeSystem::nearWall: laneForcing<DaeSystem::nearWall>(p, f, coupling, c); break;
    case DaeSystem::contact: laneForcing<DaeSystem::contact>(p, f, coupling, c); break;
    case DaeSystem::rolling: laneForcing<DaeSystem::rolling>(p, f, coupling, c); break;
    }

    const LaneVector zero = {};
    LaneVector sum[m];
    for (int r = 0; r < m; ++r) sum[r] = zero;
    LaneVector z0[m];
    for (int j = 0; j < m; ++j) loadLanes(z0[j], y[static_cast<std::size_t>(j + 1)]);
#pragma GCC unroll 16
    for (int j = 0; j < m; ++j) {
        const LaneVector start = z0[j], forcing = c[j];
#pragma GCC unroll 10
        for (int r = firstRowOf(j); r < m; ++r) sum[r] += entryOf(p.E, r, j) * start + entryOf(p.P, r, j) * forcing;
    }

    // Summed over the lanes too: at most 1e300 there, and every lane is.
    LaneVector squares = zero, more = zero;
    for (int r = 0; r < m; r += 2) {
        squares += sum[r] * sum[r] + c[r] * c[r];
        more += sum[r + 1] * sum[r + 1] + c[r + 1] * c[r + 1];
    }
    squares += more;
    double allLanes = 0.0;
    for (int l = 0; l < sweepLanes; ++l) allLanes += squares[l];
    std::uint32_t failed = 0;
    if (!(allLanes <= largestSafeSquares) || !p.ratesBounded) {
        // As advance<10> checks: x * 0 is 0 for a finite x and NaN otherwise.
        LaneVector mark = zero;
        for (int r = 0; r < m; ++r) mark += sum[r] * 0.0;
        mark += ((c[0] + p.onDiagonal[0] * sum[0]) + p.oneRight * sum[1]) * 0.0;
        mark += ((c[1] + p.onDiagonal[1] * sum[1]) + p.oneLeft[1] * sum[0]) * 0.0;
        for (int r = 2; r < m; ++r)
            mark += (((c[r] + p.onDiagonal[r] * sum[r]) + p.oneLeft[r] * sum[r - 1]) + p.twoLeft[r] * sum[r - 2]) * 0.0;
        for (int l = 0; l < sweepLanes; ++l)
            if (mark[l] != 0.0) failed |= 1u << l;
    }

    // Copied, not added to zero: a root of -0 stays -0 as it does for one sweep point.
    y[0].lane.fill(p.inletValue);
    for (int r = 0; r < m; ++r) storeLanes(y[static_cast<std::size_t>(r + 1)], sum[r]);
    return failed;
}

// Eight neighbouring rows of a step, summed as one: the compiler splits it into the machine's vectors.
constexpr int rowBlock = 8;
using RowBlock = double __attribute__((vector_size(rowBlock * sizeof(double))));
// Blocks summed side by side, so that each block's additions wait on no other's.
constexpr int blocksAtOnce = 4;
constexpr int rowsAtOnce = rowBlock * blocksAtOnce;
static_assert(ToeplitzPropagator::kernelPadding >= rowsAtOnce, "the padded kernels cover every block of rows");

// Filled through a reference, never returned: a vector wider than the default variant's registers
// may not cross a call boundary there.
void loadBlock(RowBlock& block, const double* from) { std::memcpy(&block, from, sizeof block); }

// Adds what the unknowns from the third on pass downstream: row r gets, column by column from the
// left, kernelE[r - j] z0[j] + kernelP[r - j] c[j] over the columns j = 2 ... r within the kernels'
// width. Thirty-two rows are summed at once in the same order as one row alone (the padded kernels
// give them zero where a column does not reach), so every row's sum is the same to the bit; kept
// in registers, the sums wait on no store. `end` holds m rounded up to whole passes. Compiled for
// the widest vectors the machine has; without fused products every variant rounds alike.
__attribute__((always_inline)) inline void addShiftedColumnsOf(const ToeplitzPropagator& p, int m,
                                                             const double* __restrict z0, const double* __restrict c,
                                                             double* __restrict end) {
    const double* const paddedE = p.paddedE.data() + ToeplitzPropagator::kernelPadding;
    const double* const paddedP = p.paddedP.data() + ToeplitzPropagator::kernelPadding;
    for (int r0 = 2; r0 < m; r0 += rowsAtOnce) {
        RowBlock sum[blocksAtOnce];
        for (int b = 0; b < blocksAtOnce; ++b) loadBlock(sum[b], end + r0 + b * rowBlock);
        const int last = std::min(r0 + rowsAtOnce - 1, m - 1);
        for (int j = std::max(2, r0 - p.width + 1); j <= last; ++j) {
            const double start = z0[j], forcing = c[j];
            for (int b = 0; b < blocksAtOnce; ++b) {
                const int lag = r0 + b * rowBlock - j;
                RowBlock e, q;
                loadBlock(e, paddedE + lag);
                loadBlock(q, paddedP + lag);
                sum[b] += e * start + q * forcing;
            }
        }
        for (int b = 0; b < blocksAtOnce; ++b) std::memcpy(end + r0 + b * rowBlock, &sum[b], sizeof sum[b]);
    }
}

// The forcing of every lane on a fine grid, as fineForcing takes one sweep point: the exchanges,
// then the inlet, which reaches the first two unknowns only.
template <DaeSystem system>
__attribute__((always_inline)) inline void fineLaneForcing(const ToeplitzPropagator& p, const LaneForcingFactors& f,
                                                           const FineLaneCoupling& coupling, LaneValues* c) {
    for (int i = 2; i <= p.n; ++i) {
        LaneVector x;
        laneExchangesAt<system>(f, coupling, i, x);
        if (i <= 3) x += p.inletForcing[static_cast<std::size_t>(i - 2)];
        storeLanes(c[i - 2], x);
    }
}

// Neighbouring rows of a fine block's step summed side by side, so that their additions wait on no
// other's.
constexpr int fineLaneRows = 8;
static_assert(ToeplitzPropagator::kernelPadding >= fineLaneRows, "the padded kernels cover every group of rows");

// Row r of the shared columns' sum for lane l, exactly as addShiftedColumnsOf forms it for one sweep
// point: from the head's value (or 0) over the columns of the pass of rows that holds r, the padded
// zeros included. `z0` and `c` hold the unknowns' start and forcing.
inline double shiftedRowAlone(const ToeplitzPropagator& p, int m, int head, const LaneValues* z0, const LaneValues* c,
                              int r, std::size_t l) {
    const int k = r - 2;
    double sum = k < head ? (p.headE0[static_cast<std::size_t>(k)] * z0[0].lane[l] +
                             p.headE1[static_cast<std::size_t>(k)] * z0[1].lane[l]) +
                                (p.headP0[static_cast<std::size_t>(k)] * c[0].lane[l] +
                                 p.headP1[static_cast<std::size_t>(k)] * c[1].lane[l])
                          : 0.0;
    const double* const paddedE = p.paddedE.data() + ToeplitzPropagator::kernelPadding;
    const double* const paddedP = p.paddedP.data() + ToeplitzPropagator::kernelPadding;
    const int r0 = 2 + (r - 2) / rowsAtOnce * rowsAtOnce;
    const int last = std::min(r0 + rowsAtOnce - 1, m - 1);
    for (int j = std::max(2, r0 - p.width + 1); j <= last; ++j)
        sum += paddedE[r - j] * z0[j].lane[l] + paddedP[r - j] * c[j].lane[l];
    return sum;
}

// One exact step of a fine grid for every lane of a block: each lane's values are those fineStep
// gives its sweep point alone, to the bit. Rows 0 and 1 and the head's part are the same
// expressions. The shared columns add, row by row, the same non-zero terms in the same order (the
// columns from left to right); where fineStep also adds the padded kernels' zeros (products of +0),
// the lanes add others or none. Adding a zero leaves a sum that is not zero as it is, and a zero
// plus a number is that number, so the two sums agree in every bit unless both end at zero, where
// the sign of the zero may differ: those rows, rare, are summed again as fineStep sums them
// (shiftedRowAlone). A lane fails exactly when fineStep would fail its sweep point: a value that
// is not finite. `c` holds n - 1 rows; the step's end is formed in `next`, which then trades its
// values with y. Returns the lanes that fail.
__attribute__((always_inline)) inline std::uint32_t stepFineLanesOf(const ToeplitzPropagator& p,
                                                                    const LaneForcingFactors& f,
                                                                    const FineLaneCoupling& coupling, FineLaneGrid& y,
                                                                    LaneValues* __restrict c, FineLaneGrid& next) {
    next.resize(y.size());
    LaneValues* __restrict const end = next.data() + 1; // row r of the step's end is grid point r + 2
    const int m = p.n - 1;
    switch (p.system) {
    case DaeSystem::nearWall: fineLaneForcing<DaeSystem::nearWall>(p, f, coupling, c); break;
    case DaeSystem::contact: fineLaneForcing<DaeSystem::contact>(p, f, coupling, c); break;
    case DaeSystem::rolling: fineLaneForcing<DaeSystem::rolling>(p, f, coupling, c); break;
    }
    const LaneValues* const z0 = y.data() + 1; // unknown j is grid point j + 2
    LaneVector start0, start1, forcing0, forcing1;
    loadLanes(start0, z0[0]);
    loadLanes(start1, z0[1]);
    loadLanes(forcing0, c[0]);
    loadLanes(forcing1, c[1]);
    const LaneVector end0 = (p.e00 * start0 + p.e01 * start1) + (p.p00 * forcing0 + p.p01 * forcing1);
    const LaneVector end1 = (p.e10 * start0 + p.e11 * start1) + (p.p10 * forcing0 + p.p11 * forcing1);
    storeLanes(end[0], end0);
    storeLanes(end[1], end1);
    const int head = std::min(static_cast<int>(p.headE0.size()), m - 2);
    const double* const paddedE = p.paddedE.data() + ToeplitzPropagator::kernelPadding;
    const double* const paddedP = p.paddedP.data() + ToeplitzPropagator::kernelPadding;
    const LaneVector zero = {};
    // x * 0 is 0 for a finite x and NaN otherwise; a lane with a zero in a row of the shared
    // columns has those rows summed again below.
    using LaneMask = decltype(zero == zero);
    LaneVector mark = end0 * 0.0 + end1 * 0.0;
    LaneMask zeros = zero != zero;
    for (int first = 2; first < m; first += fineLaneRows) {
        // A last group short of rows is moved up to end at the outlet, whole: the rows it sums again
        // come out as they did (any zero among them is summed once more below).
        const int r0 = first + fineLaneRows > m && m - 2 >= fineLaneRows ? m - fineLaneRows : first;
        const int rows = std::min(fineLaneRows, m - r0);
        LaneVector sum[fineLaneRows];
        for (int i = 0; i < fineLaneRows; ++i) {
            const auto k = static_cast<std::size_t>(r0 + i - 2);
            sum[i] = r0 + i - 2 < head ? (p.headE0[k] * start0 + p.headE1[k] * start1) +
                                             (p.headP0[k] * forcing0 + p.headP1[k] * forcing1)
                                       : zero;
        }
        if (rows == fineLaneRows) {
            // The kernel's entries run outermost, from the farthest a row of the group reaches back
            // to the diagonal (each row's columns from left to right), each read once for the
            // group. Next to the inlet a row reaches back to the first shared column only: the
            // entries beyond that are left out of its sum.
            const int top = std::min(p.width - 1, r0 + fineLaneRows - 3);
            for (int k = top; k > r0 - 2; --k) {
                const double e = paddedE[k], q = paddedP[k];
#pragma GCC unroll 8
                for (int i = 0; i < fineLaneRows; ++i)
                    if (r0 + i - k >= 2) {
                        LaneVector start, forcing;
                        loadLanes(start, z0[r0 + i - k]);
                        loadLanes(forcing, c[r0 + i - k]);
                        sum[i] += e * start + q * forcing;
                    }
            }
            for (int k = std::min(top, r0 - 2); k >= 0; --k) {
                const double e = paddedE[k], q = paddedP[k];
#pragma GCC unroll 8
                for (int i = 0; i < fineLaneRows; ++i) {
                    LaneVector start, forcing;
                    loadLanes(start, z0[r0 + i - k]);
                    loadLanes(forcing, c[r0 + i - k]);
                    sum[i] += e * start + q * forcing;
                }
            }
        } else {
            // A grid of fewer rows than a group: the columns from the first any row takes, the
            // padded zeros giving nothing to the rows they do not reach.
            const int last = r0 + rows - 1;
            for (int j = std::max(2, r0 - p.width + 1); j <= last; ++j) {
                LaneVector start, forcing;
                loadLanes(start, z0[j]);
                loadLanes(forcing, c[j]);
#pragma GCC unroll 8
                for (int i = 0; i < fineLaneRows; ++i)
                    sum[i] += paddedE[r0 + i - j] * start + paddedP[r0 + i - j] * forcing;
            }
        }
        for (int i = 0; i < rows; ++i) {
            storeLanes(end[r0 + i], sum[i]);
            mark += sum[i] * 0.0;
            zeros |= sum[i] == zero;
        }
    }
    std::uint32_t failed = 0;
    for (int l = 0; l < sweepLanes; ++l) {
        if (mark[l] != 0.0) failed |= 1u << l;
        if (zeros[l] == 0) continue;
        const auto lane = static_cast<std::size_t>(l);
        for (int r = 2; r < m; ++r)
            if (end[r].lane[lane] == 0.0) end[r].lane[lane] = shiftedRowAlone(p, m, head, z0, c, r, lane);
    }
    // Copied, not added to zero: a root of -0 stays -0 as it does for one sweep point.
    next[0].lane.fill(p.inletValue);
    y.swap(next);
    return failed;
}

} // namespace

} // namespace flowchamber
