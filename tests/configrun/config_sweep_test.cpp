// The sweep of a run config against an independent way to the same numbers: the kinetics library
// driven point by point with the tests' exact-step reference integrator, and the dialogue's own rule
// for the recorded time steps.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classic/result_recording.hpp"
#include <flowchamber/kinetics/sweep_driver.hpp>
#include <flowchamber/kinetics/sweep_errors.hpp>
#include <flowchamber/model/densities.hpp>
#include <flowchamber/model/time_stepping.hpp>
#include <flowchamber/configrun/config_sweep.hpp>
#include <flowchamber/testing/example_chamber.hpp>
#include <flowchamber/testing/exact_step_integrator.hpp>

namespace flowchamber {
namespace {

// Run configs are put together as text, parsed by readRunConfig and swept by runConfigSweep, which
// hands its rows to an in-memory sink. The first tests hold those rows against reference(), which
// drives runSweep with the exact-step integrator and reads the same times and grid points through
// an observer. The later tests hold sweeps against each other: in shares, as single points, around
// a failing point, with finer coupling and when cancelled. Nearly all of them find rows by index
// arithmetic, so they lean on one order: by sweep point, then time, then position.
const std::string chamber = R"(data_file = ")" FLOWCHAMBER_SOURCE_DIR R"(/examples/DATA.TXT"
)";

// The examples' constants: Theta_fr 20, Theta_ra 500, Theta_cc 0.002, Theta_ar 0.001, Theta_rf 50.
std::string configText(const std::string& flow, const std::string& rates, const std::string& run,
                       const std::string& sweep) {
    // The 11-point grid unless the run says otherwise: these rows are checked against the dialogue's model.
    const std::string grid = run.find("grid_points") == std::string::npos ? "grid_points = 11\n" : "";
    // The data file key in chamber belongs to no table, so it has to stand before the first
    // header. Each argument must end with a newline, or the next header would land on the same
    // line as its last key.
    return chamber + "[flow]\n" + flow + "[rates]\n" + rates + "[run]\n" + grid + run + "[sweep]\n" + sweep;
}

// Keeps all it is handed, for checks after the sweep. Nothing here is locked, so it relies on the
// sweep calling the sink from one thread at a time.
class Collect final : public SweepSink {
public:
    // The span owns nothing, so the rows are copied. One call adds one entry to blocks, which lets
    // a test see how the rows were cut up.
    void rows(std::span<const SweepRow> rows) override {
        blocks.push_back(rows.size());
        all.insert(all.end(), rows.begin(), rows.end());
        // The flag goes up after the block is stored, so the block that triggers the cancel is
        // itself kept. The test for zero comes first, so that cancel may stay null in sinks that
        // don't cancel.
        if (cancelAfter != 0 && blocks.size() == cancelAfter) cancel->store(true);
    }
    // Fills three lists in step: the same index in failedPoints, messages and failures means the
    // same failure.
    void failure(std::size_t point, const PointFailure& failure) override {
        failedPoints.push_back(point);
        messages.push_back(failure.message);
        failures.push_back(failure);
    }
    std::vector<PointFailure> failures;
    std::vector<SweepRow> all;
    std::vector<std::size_t> blocks, failedPoints;
    std::vector<std::string> messages;
    // Number of blocks after which to cancel; zero means not at all. Any other value needs cancel
    // to be set as well.
    std::size_t cancelAfter = 0;
    // Not owned. It has to be the same flag that is passed in the sweep's options, and must
    // outlive the sweep.
    std::atomic<bool>* cancel = nullptr;
};

// Returns just the rows: the sink's failure records are dropped with it, so a failed point shows
// only in the flags and NaN values of its rows. Exceptions from the sweep pass through.
std::vector<SweepRow> sweepRows(const RunConfig& config, ConfigSweepOptions options = {}) {
    Collect sink;
    runConfigSweep(config, options, sink);
    return sink.all;
}

// The reference: one sweep point through the kinetics library with exact steps, read where the
// observer is told to.
class ReferenceObserver final : public SweepObserver {
public:
    // The conditions and the plan are held by reference and must outlive the observer; the times
    // and grid indices are its own.
    ReferenceObserver(const Conditions& c, const SweepPlan& plan, std::vector<double> times, std::vector<int> grid)
        : c_(c), plan_(plan), times_(std::move(times)), grid_(std::move(grid)) {}
    // Without times of its own the observer asks for the recorded steps; with times it turns down
    // every step and is served through atTime. Values from the two ways therefore don't mix in one
    // list.
    bool observesStep(std::int32_t step) const override { return times_.empty() && recordsTimeStep(step, plan_); }
    void afterTimeStep(std::int32_t step, const SweepPointView& point) override {
        // Turns a step number into seconds. The order of the operations matters: the default-times
        // test compares these values with EXPECT_EQ, and another grouping could round differently
        // in the last bit.
        stepTimes.push_back(((2.0 * step * c_.chamber.halfHeight) / c_.derived.settlingVelocity) * plan_.outputStep);
        add(point);
    }
    // A view into times_, which must therefore stay unchanged while the sweep runs.
    std::span<const double> observedTimes() const override { return times_; }
    void atTime(std::size_t, const SweepPointView& point) override { add(point); }

    std::vector<double> values; // rolling, adherent, transmigrated per (time, position)
    // Filled by afterTimeStep alone, so it stays empty when the observer was given times.
    std::vector<double> stepTimes;

private:
    // Appends three values per grid index, so time t and position g start at 3 * (t * positions +
    // g). With three positions, the adherent value at the second time and third position is entry
    // 3 * 5 + 1 = 16.
    void add(const SweepPointView& point) {
        for (int g : grid_) {
            values.push_back(rollingCellsPerCm2(c_, point.rolling(g)));
            values.push_back(adherentCellsPerCm2(c_, point.adherent(g)));
            values.push_back(transmigratedCellsPerCm2(c_, point.transmigrated(g)));
        }
    }
    const Conditions& c_;
    const SweepPlan& plan_;
    std::vector<double> times_;
    std::vector<int> grid_;
};

struct Reference {
    std::vector<double> values, stepTimes;
};

// Matches only configs that write theta_ra 500, theta_cc 0.002, theta_ar 0.001 and theta_rf 50,
// with a rolling velocity of 5 and an inlet concentration of 1: these are fixed in the body, and
// the rest comes in as arguments.
Reference reference(double shear, double Theta_fr, double transmigration, double totalTime, std::int32_t coupling,
                    const std::vector<double>& times, const std::vector<int>& grid) {
    Conditions c = testing::exampleChamber({shear, 5.0, 1.0});
    c.rates = RateConstants{Theta_fr, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    SweepPlan plan = testing::fixedRatePlan();
    testing::setDuration(c, plan, totalTime, transmigration);
    plan.couplingSteps = coupling;
    ReferenceObserver observer(c, plan, times, grid);
    testing::ExactStepIntegrator exact;
    DaeIntegrator* const integrators[] = {&exact};
    runSweep(c, plan, sweepPointsOf(c, plan), observer, integrators);
    return {observer.values, observer.stepTimes};
}

// The second argument is the reference. The floor of 1e-9 keeps a zero reference from dividing by
// zero: relative(1e-12, 0) is 1e-3. A NaN in the first argument gives NaN, which fails EXPECT_LT.
double relative(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-9); }

TEST(ConfigSweep, RowsAgreeWithExactStepsOfTheLibraryAtEveryPointTimeAndPositionInFileOrder) {
    const RunConfig config = readRunConfig(
        configText("rolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n"
                   "transmigration_time_s = 600\n",
                   "total_time_s = 300\ntimes_s = [30, 150.5, 300]\npositions = [0.1, 0.5, 1.0]\ncoupling_steps = 2\n",
                   "shear_stress_dyn_per_cm2 = [1.0, 4.0]\ntheta_fr_per_m = [10, 40]\n"),
        "sweep.toml");
    const std::vector<SweepRow> rows = sweepRows(config, {Engine::exact, 2});
    ASSERT_EQ(rows.size(), 4u * 3u * 3u);
    // The expected parameters of the four points in sweep order: shear stress is written first in
    // the sweep table and turns slowly, while theta_fr, written last, changes from point to point.
    const double shears[] = {1.0, 1.0, 4.0, 4.0}, frs[] = {10, 40, 10, 40};
    for (std::size_t p = 0; p < 4; ++p) {
        SCOPED_TRACE("sweep point " + std::to_string(p));
        // On the 11-point grid, x* lies at index 1 + 10 x*, so 0.1, 0.5 and 1.0 are the grid
        // points 2, 6 and 11.
        const Reference ref = reference(shears[p], frs[p], 600.0, 300.0, 2, {30, 150.5, 300}, {2, 6, 11});
        // A point's nine rows are three times by three positions. Row k = 5 is time 5 / 3 = 1,
        // which is 150.5 s, at position 5 % 3 = 2, x* = 1.0, and its reference values start at
        // entry 15.
        for (std::size_t k = 0; k < 9; ++k) {
            const SweepRow& row = rows[p * 9 + k];
            EXPECT_EQ(row.point, p);
            EXPECT_EQ(row.parameters[static_cast<std::size_t>(RunParameter::shearStress)], shears[p]);
            EXPECT_EQ(row.parameters[static_cast<std::size_t>(RunParameter::Theta_fr)], frs[p]);
            EXPECT_EQ(row.parameters[static_cast<std::size_t>(RunParameter::transmigrationTime)], 600.0);
            EXPECT_EQ(row.time, (std::vector<double>{30, 150.5, 300})[k / 3]);
            EXPECT_EQ(row.xStar, (std::vector<double>{0.1, 0.5, 1.0})[k % 3]);
            EXPECT_EQ(row.couplingSteps, 2);
            // With a fixed number of exchanges there is no doubling whose change could be
            // reported. It is tested with isnan because NaN compares unequal even to itself.
            EXPECT_TRUE(std::isnan(row.couplingChange));
            EXPECT_EQ(row.flags, 0u);
            EXPECT_LT(relative(row.rolling, ref.values[3 * k]), 1e-9);
            EXPECT_LT(relative(row.adherent, ref.values[3 * k + 1]), 1e-9);
            EXPECT_LT(relative(row.transmigrated, ref.values[3 * k + 2]), 1e-9);
        }
    }
}

TEST(ConfigSweep, FlowRateInFlowSweepsAtTheShearStressItMakesInTheChamber) {
    // 1.2 ml/min through the example chamber (254 um high, 1 cm wide, 1 cp): 6 mu Q / (w h^2) in CGS
    // units, the chamber's width as the dialogue's single-precision centimetre leaves it.
    const double h = 2.0 * 0.005 * 2.54, w = static_cast<double>(0.01f) * 100.0;
    // The viscosity is 0.01 poise and the flow 0.02 ml/s. With h = 0.0254 cm and w about 1 cm this
    // gives 0.0012 / 0.000645, about 1.86 dyn/cm^2.
    const double stress = 6.0 * 0.01 * (1.2 / 60.0) / (w * h * h);
    const RunConfig config = readRunConfig(
        configText("flow_rate_ml_per_min = 1.2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n",
                   "total_time_s = 300\ntimes_s = [60, 300]\npositions = [0.5]\ncoupling_steps = 1\n",
                   "theta_fr_per_m = [10, 40]\n"),
        "sweep.toml");
    const std::vector<SweepRow> rows = sweepRows(config, {Engine::exact, 2});
    ASSERT_EQ(rows.size(), 4u);
    const double frs[] = {10, 40};
    for (std::size_t p = 0; p < 2; ++p) {
        SCOPED_TRACE("sweep point " + std::to_string(p));
        // The transmigration argument of 0 goes with a config that names no transmigration time.
        // With a single position, k counts the times alone.
        const Reference ref = reference(stress, frs[p], 0.0, 300.0, 1, {60, 300}, {6});
        for (std::size_t k = 0; k < 2; ++k) {
            const SweepRow& row = rows[p * 2 + k];
            // The CSV's shear stress column carries the stress the flow rate made.
            EXPECT_NEAR(row.parameters[static_cast<std::size_t>(RunParameter::shearStress)], stress, 1e-12 * stress);
            EXPECT_LT(relative(row.rolling, ref.values[3 * k]), 1e-9);
            EXPECT_LT(relative(row.adherent, ref.values[3 * k + 1]), 1e-9);
        }
    }
}

TEST(ConfigSweep, DefaultTimesAreTheDialoguesRecordedStepsAndNoTransmigrationLeavesItsValuesOut) {
    const RunConfig config = readRunConfig(
        configText("shear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n",
                   "total_time_s = 330\npositions = [0.5]\ncoupling_steps = 1\n", "theta_fr_per_m = [20]\n"),
        "times.toml");
    // 330 s is not a multiple of ten recorded steps: the last record falls before the end of the run.
    const std::vector<SweepRow> rows = sweepRows(config);
    // The empty list of times switches the observer to the recorded steps, which also fills
    // stepTimes.
    const Reference ref = reference(2.0, 20.0, 0.0, 330.0, 1, {}, {6});
    // Both sizes are asserted rather than expected, since the loop below indexes stepTimes and
    // values by row number.
    ASSERT_EQ(ref.stepTimes.size(), 10u);
    ASSERT_EQ(rows.size(), 10u);
    for (std::size_t j = 0; j < rows.size(); ++j) {
        EXPECT_EQ(rows[j].time, ref.stepTimes[j]);
        EXPECT_LT(relative(rows[j].rolling, ref.values[3 * j]), 1e-9);
        EXPECT_LT(relative(rows[j].adherent, ref.values[3 * j + 1]), 1e-9);
        EXPECT_TRUE(std::isnan(rows[j].transmigrated));
        EXPECT_TRUE(std::isnan(rows[j].parameters[static_cast<std::size_t>(RunParameter::transmigrationTime)]));
    }
    EXPECT_LT(rows.back().time, 330.0);
}

// Compares bit patterns, because == would call two rows different wherever both hold NaN, as
// couplingChange does with a fixed coupling; it also tells 0.0 from -0.0. The members are compared
// one by one, so a field added to SweepRow goes unchecked until it is added here.
bool sameRow(const SweepRow& a, const SweepRow& b) {
    auto same = [](double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; };
    for (std::size_t k = 0; k < a.parameters.size(); ++k)
        if (!same(a.parameters[k], b.parameters[k])) return false;
    return a.point == b.point && same(a.time, b.time) && same(a.xStar, b.xStar) && same(a.rolling, b.rolling) &&
           same(a.adherent, b.adherent) && same(a.transmigrated, b.transmigrated) &&
           a.couplingSteps == b.couplingSteps && same(a.couplingChange, b.couplingChange) && a.flags == b.flags;
}

// With one exchange per time step the sweep points that differ in their rate constants only run
// side by side, eight to a thread; with "auto" each point settles on its own. Either way the shares
// and the threads change nothing.
TEST(ConfigSweep, InterleavedSharesTogetherAreTheWholeSweepWhateverTheThreads) {
    for (const std::string coupling : {"coupling_steps = 1\n", "coupling_steps = \"auto\"\n"}) {
        SCOPED_TRACE(coupling);
        const RunConfig config = readRunConfig(
            configText("rolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                       "theta_cc = 0.002\ntheta_ar_per_s = 0.001\n",
                       "total_time_s = 100\ntimes_s = [50, 100]\n" + coupling,
                       "theta_ra_per_m = [100, 500]\nshear_stress_dyn_per_cm2 = [1, 2, 4]\ntheta_fr_per_m = [5, 50]\n"
                       "theta_rf_per_m = [20, 50, 80]\n"),
            "shares.toml");
        // 2 * 3 * 2 * 3 points. 36 divides evenly neither by the five shares nor by groups of
        // eight: share 0 gets eight points and the others seven, so uneven splits are covered too.
        ASSERT_EQ(sweepPointCount(config), 36u);
        const std::vector<SweepRow> whole = sweepRows(config, {Engine::exact, 1});
        std::vector<SweepRow> merged;
        for (std::size_t share = 0; share < 5; ++share) {
            // The last two options are the share's index and the number of shares. Share s holds
            // the points whose number leaves s when divided by 5, so share 1 has points 1, 6, 11
            // and so on.
            const std::vector<SweepRow> part = sweepRows(config, {Engine::exact, 2, nullptr, share, 5});
            for (const SweepRow& row : part) EXPECT_EQ(row.point % 5, share);
            merged.insert(merged.end(), part.begin(), part.end());
        }
        // The sort key is the point alone, so the sort has to be stable to keep the order of times
        // and positions within a point. That is enough because all rows of a point come from one
        // share.
        std::stable_sort(merged.begin(), merged.end(), [](const SweepRow& a, const SweepRow& b) { return a.point < b.point; });
        ASSERT_EQ(merged.size(), whole.size());
        for (std::size_t k = 0; k < whole.size(); ++k) EXPECT_TRUE(sameRow(merged[k], whole[k])) << "row " << k;
        // Each point as a run of its own gives the same values to the bit.
        const std::vector<SweepRow> two = sweepRows(config, {Engine::exact, 2});
        ASSERT_EQ(two.size(), whole.size());
        for (std::size_t k = 0; k < whole.size(); ++k) EXPECT_TRUE(sameRow(two[k], whole[k])) << "row " << k;
        // The two ends of the sweep, and the points on either side of the boundary between the
        // first and second eight.
        for (const std::size_t point : {0u, 7u, 8u, 35u}) {
            const auto parameters = sweepPointParameters(config, point);
            // Rebuilds the point by hand: the config's base conditions, then each swept parameter
            // laid over them. A swept parameter left out would keep its base value and the
            // comparison would fail.
            PointRequest request;
            request.conditions = config.base;
            for (const SweptParameter& swept : config.sweep)
                setRunParameter(request.conditions, swept.parameter, parameters[static_cast<std::size_t>(swept.parameter)]);
            // times is optional in a config. Dereferencing it is valid here because this config
            // sets times_s.
            request.times = *config.times;
            request.positions = config.positions;
            request.refinement = refinementOf(config);
            const PointResult alone = runPoint(request, *makeEngine(Engine::exact));
            for (std::size_t k = 0; k < alone.densities[0].size(); ++k) {
                // densities[0] holds the rolling and densities[1] the adherent values, in the
                // order of the point's rows. With two times and the ten default positions a point
                // has 20 rows, so point 7 starts at row 140.
                const SweepRow& row = whole[point * alone.densities[0].size() + k];
                EXPECT_EQ(row.point, point);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row.rolling), std::bit_cast<std::uint64_t>(alone.densities[0][k]));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row.adherent), std::bit_cast<std::uint64_t>(alone.densities[1][k]));
            }
        }
    }
    // The last key turns fastest.
    const RunConfig config = readRunConfig(
        configText("rolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n", "total_time_s = 100\n",
                   "theta_ra_per_m = [100, 500]\nshear_stress_dyn_per_cm2 = [1, 2, 4]\ntheta_fr_per_m = [5, 50]\n"),
        "order.toml");
    // Point number = 6 * theta_ra index + 2 * shear index + theta_fr index. Points 1, 2 and 6 are
    // thus the first at which theta_fr, the shear stress and theta_ra take their second value.
    EXPECT_EQ(sweepPointParameters(config, 1)[static_cast<std::size_t>(RunParameter::Theta_fr)], 50.0);
    EXPECT_EQ(sweepPointParameters(config, 2)[static_cast<std::size_t>(RunParameter::shearStress)], 2.0);
    EXPECT_EQ(sweepPointParameters(config, 6)[static_cast<std::size_t>(RunParameter::Theta_ra)], 500.0);
}

// A sink that prepares each point's rows where they were computed: here a line per point naming
// it and its first row's values, and the thread that made it.
class Preparing final : public SweepSink {
public:
    void rows(std::span<const SweepRow>) override { ADD_FAILURE() << "a preparing sink gets its rows prepared"; }
    bool preparesRows() const override { return true; }
    // Runs on the worker threads, possibly several at once, and so touches no member. The bar
    // divides the part that can be foretold from the rows from the thread id, which can't be.
    std::string prepareRows(std::span<const SweepRow> rows) const override {
        std::ostringstream text;
        text << rows.front().point << " " << rows.size() << " " << rows.front().rolling << "|" << std::this_thread::get_id();
        return text.str();
    }
    // Builds the expected text again from the rows it is given, so text paired with another
    // point's rows would show. The members are changed without a lock, which holds as long as all
    // calls come from one thread; callers records whether they do.
    void preparedRows(std::span<const SweepRow> rows, std::string& prepared) override {
        const std::size_t bar = prepared.find('|');
        std::ostringstream expected;
        expected << rows.front().point << " " << rows.size() << " " << rows.front().rolling;
        EXPECT_EQ(prepared.substr(0, bar), expected.str());
        points.push_back(rows.front().point);
        threads.insert(prepared.substr(bar + 1));
        callers.insert(std::this_thread::get_id());
    }
    std::vector<std::size_t> points;
    // Ids as text, since they arrive inside the prepared string; callers can keep real ids because
    // it is filled on the spot.
    std::set<std::string> threads;
    std::set<std::thread::id> callers;
};

TEST(ConfigSweep, RowsArePreparedWhereTheyAreComputedAndReachTheSinkInOrder) {
    const RunConfig config = readRunConfig(
        configText("rolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n", "total_time_s = 100\n",
                   "shear_stress_dyn_per_cm2 = [1, 2, 4]\ntheta_fr_per_m = { first = 5, step = 5, count = 8 }\n"),
        "prepared.toml");
    Preparing sink;
    runConfigSweep(config, {Engine::exact, 2}, sink);
    // Three shear stresses by eight values of theta_fr. Comparing with 0 to 23 catches missing and
    // repeated points as well as a wrong order.
    std::vector<std::size_t> inOrder(24);
    std::iota(inOrder.begin(), inOrder.end(), std::size_t{0});
    EXPECT_EQ(sink.points, inOrder);
    // Prepared on the workers, handed over on the calling thread alone.
    EXPECT_EQ(sink.callers, std::set<std::thread::id>{std::this_thread::get_id()});
    std::ostringstream caller;
    caller << std::this_thread::get_id();
    // Without this, the check below would also pass if no thread had been recorded at all.
    EXPECT_FALSE(sink.threads.empty());
    EXPECT_EQ(sink.threads.count(caller.str()), 0u);
}

TEST(ConfigSweep, AFailingPointIsFlaggedAndTheOthersAreThoseOfASweepWithoutIt) {
    const std::string flow = "shear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n";
    const std::string rates = "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n";
    const std::string run = "total_time_s = 300\npositions = [0.5, 1.0]\ncoupling_steps = 1\n";
    // The failing value stands between two sound ones, so the points before and after it are both
    // checked for side effects.
    const RunConfig failing = readRunConfig(configText(flow, rates, run, "theta_fr_per_m = [20, 2500, 40]\n"), "f.toml");
    const RunConfig sound = readRunConfig(configText(flow, rates, run, "theta_fr_per_m = [20, 40]\n"), "s.toml");
    Collect sink;
    const ConfigSweepSummary summary = runConfigSweep(failing, {Engine::exact, 2}, sink);
    EXPECT_EQ(summary.points, 3u);
    EXPECT_EQ(summary.failed, 1u);
    EXPECT_EQ(sink.failedPoints, std::vector<std::size_t>{1});
    ASSERT_EQ(sink.messages.size(), 1u);
    // The message has to name the swept key as the config spells it, together with its value, so
    // that a user can find the point.
    EXPECT_NE(sink.messages[0].find("theta_fr_per_m = 2500"), std::string::npos) << sink.messages[0];
    // The failure's parts: the exchange runs away within the run, and the time is that step's end.
    const PointFailure& failure = sink.failures[0];
    EXPECT_GE(failure.step, 1);
    EXPECT_LE(failure.step, failure.stepCount);
    EXPECT_NEAR(failure.timeSeconds, failure.step * outputStepSeconds(failing.base, dialogueOutputStep), 1e-9);
    EXPECT_NE(sink.messages[0].find(failure.system + " system"), std::string::npos) << sink.messages[0];
    EXPECT_FALSE(failure.integratorMessage.empty());
    // Runs with the default options, yet its values are compared for exact equality below, so the
    // defaults must give the same bits as the exact engine on two threads.
    const std::vector<SweepRow> others = sweepRows(sound);
    // Three points of ten times by two positions: the failed point still delivers its 20 rows,
    // which keeps the index arithmetic valid for the points after it.
    ASSERT_EQ(sink.all.size(), 60u);
    // Rows 0 to 19 are the first point, 20 to 39 the failed one and 40 to 59 the third, which is
    // the second point of the sound sweep and so starts at row 20 there.
    for (std::size_t k = 0; k < 20; ++k) {
        const SweepRow& bad = sink.all[20 + k];
        EXPECT_EQ(bad.flags, unsigned{valueFailed});
        EXPECT_TRUE(std::isnan(bad.rolling) && std::isnan(bad.adherent));
        EXPECT_EQ(sink.all[k].rolling, others[k].rolling);
        EXPECT_EQ(sink.all[40 + k].adherent, others[20 + k].adherent);
        EXPECT_EQ(sink.all[40 + k].point, 2u);
    }
    // Flags are bits that can be set together; their names are joined with a semicolon.
    EXPECT_EQ(flagText(valueFailed | valueNegative), "failed;negative");
}

// Sweep points beyond the stability limit of one exchange per time step: "auto" doubles the
// exchanges until the values settle, and they agree with 64 exchanges to a few times the tolerance.
TEST(ConfigSweep, AutoCouplingSettlesWhereOneExchangePerStepRunsAway) {
    struct Case {
        const char* what;
        std::string rates;
    };
    // Leaves out theta_fr and theta_ar, which each case adds itself: TOML doesn't allow a key
    // twice in one table.
    const std::string common = "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_rf_per_m = 50\n";
    for (const Case& c : {Case{"Theta_fr 1500 /m", common + "theta_fr_per_m = 1500\ntheta_ar_per_s = 0.001\n"},
                          Case{"Theta_ar 1.25 /s", common + "theta_fr_per_m = 20\ntheta_ar_per_s = 1.25\n"}}) {
        SCOPED_TRACE(c.what);
        const std::string flow =
            "shear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n";
        // Written out because configText would add a sweep table; without one the run is a single
        // point. Leaving out coupling_steps selects the automatic doubling.
        const RunConfig automatic =
            readRunConfig(chamber + "[flow]\n" + flow + "[rates]\n" + c.rates + "[run]\ngrid_points = 11\ntotal_time_s = 300\n", "a.toml");
        const RunConfig finest = readRunConfig(
            chamber + "[flow]\n" + flow + "[rates]\n" + c.rates + "[run]\ngrid_points = 11\ntotal_time_s = 300\ncoupling_steps = 64\n", "b.toml");
        const std::vector<SweepRow> rows = sweepRows(automatic);
        const std::vector<SweepRow> reference = sweepRows(finest);
        ASSERT_EQ(rows.size(), 100u);
        // Index 0 is rolling, 1 adherent. The largest difference is later divided by the largest
        // reference value instead of row by row, so rows with tiny values don't dominate the
        // result.
        double largest[2] = {0, 0}, difference[2] = {0, 0};
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].flags, 0u) << "row " << k;
            EXPECT_GT(rows[k].rolling, 0.0);
            EXPECT_GT(rows[k].adherent, 0.0);
            EXPECT_GT(rows[k].couplingSteps, 1);
            EXPECT_LE(rows[k].couplingSteps, 64);
            EXPECT_LT(rows[k].couplingChange, 1e-3);
            largest[0] = std::max(largest[0], reference[k].rolling);
            largest[1] = std::max(largest[1], reference[k].adherent);
            difference[0] = std::max(difference[0], std::abs(rows[k].rolling - reference[k].rolling));
            difference[1] = std::max(difference[1], std::abs(rows[k].adherent - reference[k].adherent));
        }
        EXPECT_LT(difference[0] / largest[0], 3e-3);
        EXPECT_LT(difference[1] / largest[1], 3e-3);
        // Smooth: along the time at each position, the values turn at most once (a hump, not a zig-zag).
        for (std::size_t x = 0; x < 10; ++x) {
            int turns = 0;
            for (std::size_t t = 2; t < 10; ++t) {
                // A turn is a change whose sign is opposite to the one before; a zero change
                // doesn't count. The values 1, 3, 2, 1 turn once and pass, while 1, 3, 2, 4 turn
                // twice and fail.
                const double before = rows[(t - 1) * 10 + x].rolling - rows[(t - 2) * 10 + x].rolling;
                const double after = rows[t * 10 + x].rolling - rows[(t - 1) * 10 + x].rolling;
                if (before * after < 0.0) ++turns;
            }
            EXPECT_LE(turns, 1) << "x* = " << rows[x].xStar;
        }
    }
}

TEST(ConfigSweep, CancellingKeepsWholePointsInOrderAndStops) {
    const RunConfig config = readRunConfig(
        configText("shear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
                   "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n",
                   "total_time_s = 300\ncoupling_steps = 1\n", "theta_fr_per_m = { first = 1, step = 1, count = 200 }\n"),
        "cancel.toml");
    std::atomic<bool> cancel{false};
    Collect sink;
    sink.cancel = &cancel;
    sink.cancelAfter = 3;
    EXPECT_THROW(runConfigSweep(config, {Engine::exact, 2, &cancel}, sink), SweepCancelled);
    // The flag goes up in the third block, so at least three arrive. Points already under way may
    // still follow, hence a range instead of an exact count; fewer than 200 shows that the sweep
    // stopped early.
    EXPECT_GE(sink.blocks.size(), 3u);
    EXPECT_LT(sink.blocks.size(), 200u);
    for (std::size_t b = 0; b < sink.blocks.size(); ++b) {
        // 100 rows are ten times by ten positions, a whole point. That block b holds point b rules
        // out gaps.
        EXPECT_EQ(sink.blocks[b], 100u);
        EXPECT_EQ(sink.all[b * 100].point, b);
    }

    Collect none;
    // The flag is still set from the first sweep, so this one has to stop before it delivers a
    // row.
    EXPECT_THROW(runConfigSweep(config, {Engine::exact, 2, &cancel}, none), SweepCancelled);
    EXPECT_TRUE(none.all.empty());
}

TEST(ConfigSweep, FingerprintTellsConfigsAndEnginesApart) {
    const std::string base = configText(
        "shear_stress_dyn_per_cm2 = 2\nrolling_velocity_um_per_s = 5\ninlet_concentration_million_per_ml = 1\n",
        "theta_ra_per_m = 500\ntheta_cc = 0.002\ntheta_ar_per_s = 0.001\ntheta_rf_per_m = 50\n", "total_time_s = 300\n",
        "theta_fr_per_m = [10, 20]\n");
    const std::string one = configFingerprint(readRunConfig(base, "a.toml"), Engine::exact);
    EXPECT_EQ(one.size(), 16u);
    // Neither a comment in the text nor the name given for the source may change the fingerprint.
    EXPECT_EQ(one, configFingerprint(readRunConfig("# a comment\n" + base, "b.toml"), Engine::exact));
    EXPECT_NE(one, configFingerprint(readRunConfig(base, "a.toml"), Engine::ida));
    // Each pair changes one setting. The added keys follow total_time_s directly, so that they
    // fall into the run table.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"[10, 20]", "[10, 21]"}, {"total_time_s = 300", "total_time_s = 301"}, {"theta_cc = 0.002", "theta_cc = 0.003"},
             {"total_time_s = 300", "total_time_s = 300\npositions = [0.5]"},
             {"total_time_s = 300", "total_time_s = 300\ncoupling_steps = 2"}}) {
        std::string changed = base;
        // If the base text no longer held the searched words, find would return npos and replace
        // would throw, so a stale pair can't pass unnoticed.
        changed.replace(changed.find(from), from.size(), to);
        EXPECT_NE(one, configFingerprint(readRunConfig(changed, "c.toml"), Engine::exact)) << to;
    }
}

} // namespace
} // namespace flowchamber
