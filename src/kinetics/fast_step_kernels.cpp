// The exact steps' and the explicit update's kernels once more, compiled with products and sums
// fused (-ffp-contract=fast, see CMakeLists.txt) for Arithmetic::fast. The variants for the widest
// vectors are those with fused multiply-adds: AVX-512 and FMA (AVX2 alone has none); without
// them only the update's reciprocals remain of the fast arithmetic.
#include <type_traits>

#include "step_kernels.hpp"
#include "update_kernels.hpp"

namespace flowchamber::fastArithmetic {

// The compiler builds one copy of this body per listed target, and the loader picks the best one
// the processor supports at program start. Only code inlined into a copy is built for that target,
// so the kernel templates have to be inlined here to gain the wider vectors.
__attribute__((target_clones("avx512f", "fma", "default"))) double advance(
    int unknowns, const StepPropagator& p, const double* z0, const double* c, double* z, double* rate) {
    // Turns the run-time count into a template argument, so that each kernel's size is known at
    // compile time. The qualified name is needed because a plain advance would find this function
    // instead of the template.
    switch (unknowns) {
    case 2: return flowchamber::advance<2>(p, z0, c, z, rate);
    case 3: return flowchamber::advance<3>(p, z0, c, z, rate);
    case 4: return flowchamber::advance<4>(p, z0, c, z, rate);
    case 5: return flowchamber::advance<5>(p, z0, c, z, rate);
    case 6: return flowchamber::advance<6>(p, z0, c, z, rate);
    case 7: return flowchamber::advance<7>(p, z0, c, z, rate);
    case 8: return flowchamber::advance<8>(p, z0, c, z, rate);
    case 9: return flowchamber::advance<9>(p, z0, c, z, rate);
    // The dialogue's 11 grid points leave 10 unknowns and land here. So would any count outside 2
    // to 10, so callers must stay within that range.
    default: return flowchamber::advance<10>(p, z0, c, z, rate);
    }
}

// A block's 8 doubles per grid point fill one AVX-512 register, two 256-bit ones or four 128-bit
// ones.
__attribute__((target_clones("avx512f", "fma", "default"))) std::uint32_t stepLanes(
    const StepPropagator& p, const LaneForcingFactors& f, const LaneCoupling& coupling, LaneGrid& y) {
    return stepLanesOf(p, f, coupling, y);
}

// The restrict qualifiers are a promise by the caller: end must not overlap z0 or c.
__attribute__((target_clones("avx512f", "fma", "default"))) void addShiftedColumns(
    const ToeplitzPropagator& p, int m, const double* __restrict z0, const double* __restrict c, double* __restrict end) {
    addShiftedColumnsOf(p, m, z0, c, end);
}

} // namespace flowchamber::fastArithmetic

namespace flowchamber::fastArithmetic {

__attribute__((target_clones("avx512f", "fma", "default"))) void updateDialogueGridPoints(
    const PointUpdateFactors& f, const double* __restrict Y1c, const double* __restrict Y2, const double* __restrict Y3,
    double* __restrict Adh, double* __restrict Trm, double* __restrict Ftm, double* __restrict Ffr,
    double* __restrict Frf, double* __restrict Fra, double* __restrict Far, double* __restrict Fcc1,
    double* __restrict Fcc2, double* __restrict Fcc) {
    // The count travels as a type that converts to int, so one template serves this fixed grid
    // with a compile-time 11 and the fine grid with a run-time count.
    updateGridPoints<Arithmetic::fast>(f, std::integral_constant<int, gridPointCount>{}, Y1c, Y2, Y3, Adh, Trm, Ftm,
                                       Ffr, Frf, Fra, Far, Fcc1, Fcc2, Fcc);
}

__attribute__((target_clones("avx512f", "fma", "default"))) void updateFineGridPoints(
    const PointUpdateFactors& f, int points, const double* __restrict Y1c, const double* __restrict Y2,
    const double* __restrict Y3, double* __restrict Adh, double* __restrict Trm, double* __restrict Ftm,
    double* __restrict Ffr, double* __restrict Frf, double* __restrict Fra, double* __restrict Far,
    double* __restrict Fcc1, double* __restrict Fcc2, double* __restrict Fcc) {
    // All 13 arrays are plain double pointers, so two swapped arguments would still compile: keep
    // the order.
    updateGridPoints<Arithmetic::fast>(f, points, Y1c, Y2, Y3, Adh, Trm, Ftm, Ffr, Frf, Fra, Far, Fcc1, Fcc2, Fcc);
}

__attribute__((target_clones("avx512f", "fma", "default"))) void updateLanes(const PointUpdateFactors& factors,
                                                                             const LaneRates& rates, LaneBlockState& s) {
    // The template argument selects the reciprocals; the step kernels above take none and differ
    // only by compilation.
    updateLanesOf<Arithmetic::fast>(factors, rates, s);
}

} // namespace flowchamber::fastArithmetic
