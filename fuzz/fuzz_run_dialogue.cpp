// Fuzz target: one whole run fed an arbitrary DATA.TXT and an arbitrary stream of replies.
//
// Input: the bytes of DATA.TXT, a NUL byte, then the replies. Without a NUL byte there is no
// DATA.TXT and the whole input is the replies. The run goes through the dialogue, the check of
// the plan, the computation and the report, in a private working folder. A run may end only in
// two ways: it finishes, or it stops with a FatalStop. To keep each input fast, the computation
// uses IDA for its first few integrations only; after that a short plan goes on with a stand-in
// that holds every state (so the recording and the report still see every sweep point), and a
// long plan is cut off there. Runs with an odd run number compute on two threads, so that the
// hand-over of sweep points between threads is fuzzed as well.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "classic/run_sequence.hpp"
#include "classic/run_setup_rules.hpp"
#include <flowchamber/kinetics/dae_integrator.hpp>
#include <flowchamber/kinetics/ida_integrator.hpp>
#include <flowchamber/model/plan_checks.hpp>
#include <flowchamber/textio/fatal_stop.hpp>

namespace {

using namespace flowchamber;

void require(bool condition) {
    if (!condition) std::abort();
}

// Thrown by the integrator when a long plan has used up its share of real integrations.
struct ComputationCutOff {};

constexpr int realIntegrations = 6;     // two time steps of the first sweep point
constexpr std::int32_t shortPlanSteps = 20; // a plan this short runs all its sweep points
constexpr double fastSettlingSearchSteps = 1e6;

class BudgetedIntegrator final : public DaeIntegrator {
public:
    explicit BudgetedIntegrator(bool holdAfterBudget) : holdAfterBudget_(holdAfterBudget) {}

    StepOutcome integrateStep(DaeSystem system, const ResidualContext& context, double& tau, double tout,
                              GridArray& y, GridArray& yp) override {
        if (callsLeft_ > 0) {
            --callsLeft_;
            return ida_.integrateStep(system, context, tau, tout, y, yp);
        }
        if (!holdAfterBudget_) throw ComputationCutOff{};
        tau = tout;
        return StepOutcome{};
    }

private:
    // IDA may carry one time step on over a hundred thousand internal steps before it gives up; a
    // few thousand show the same failure paths.
    static IdaSettings quickSettings() {
        IdaSettings settings;
        settings.maxInternalSteps = 500;
        settings.maxStepsPerTimeStep = 2000;
        return settings;
    }
    IdaIntegrator ida_{quickSettings()};
    int callsLeft_ = realIntegrations;
    bool holdAfterBudget_;
};

// Exactly two of the seven variables are swept once the dialogue is over, and the plan's rate
// sweeps agree with the pair.
void checkCompletePlan(const SweepPlan& plan) {
    require(plan.swept.count == 2);
    require(plan.swept.chosen[0] != plan.swept.chosen[1]);
    for (RateConstant r : allRateConstants) {
        const RateSweep& sweep = plan.sweep(r);
        require(sweep.valueCount == 1 || sweep.valueCount == 10);
        require((sweep.valueCount == 10) == plan.swept.has(sweepVariableOf(r)));
        if (sweep.valueCount == 1) require(sweep.increment == 0.0);
    }
}

// Lines reach the results file whole: it is empty or ends with CR LF, and holds no bare LF.
void checkResultsFileIsWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    if (!in) return;
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    if (text.empty()) return;
    require(text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0);
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        require(at > 0 && text[at - 1] == '\r');
    }
}

void checkIsOnePrintableLine(const std::string& line) {
    require(!line.empty());
    for (const char c : line) require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
}

void writeDataFile(const std::string& bytes) {
    std::ofstream("DATA.TXT", std::ios::binary | std::ios::trunc) << bytes;
}

void run(const std::string& replyBytes, SimulationParameters& params) {
    std::istringstream replies(replyBytes);
    std::ostringstream screen;
    RunIo io{NumberSource{replies, "console input", "start again"}, screen, ResultsFile{}};
    std::optional<BudgetedIntegrator> first, second;
    std::array<DaeIntegrator*, 2> integrators{};
    performRun(io, params, [&](const SimulationParameters& p, const SweepPlan& plan) {
        checkCompletePlan(plan);
        // The landing search of a tall chamber is slow under the sanitizers, though it ends.
        if (settlingSearchSteps(p.chamber) > fastSettlingSearchSteps) throw ComputationCutOff{};
        // Odd run numbers take the sweep onto two threads, even ones keep it on this one.
        const bool holdAfterBudget = plan.timeStepCount <= shortPlanSteps;
        integrators = {&first.emplace(holdAfterBudget), &second.emplace(holdAfterBudget)};
        return std::span<DaeIntegrator* const>(integrators.data(), p.runNumber % 2 != 0 ? 2 : 1);
    }, [](const std::vector<std::string>& warnings) {
        for (const std::string& line : warnings) checkIsOnePrintableLine(line);
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A private working folder: DATA.TXT and the results files of the inputs stay in it.
    char folder[] = "/tmp/flowchamber-fuzz-XXXXXX";
    require(mkdtemp(folder) != nullptr);
    std::filesystem::current_path(folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t separator = input.find('\0');
    std::filesystem::remove("DATA.TXT");
    if (separator != std::string::npos) writeDataFile(input.substr(0, separator));
    const std::string replies = separator == std::string::npos ? input : input.substr(separator + 1);

    SimulationParameters params;
    try {
        run(replies, params);
    } catch (const FatalStop& stop) {
        // The normal way a run stops with a message: one line that a terminal shows as it is.
        checkIsOnePrintableLine(stop.what());
    } catch (const ComputationCutOff&) {
        // Only the fuzzer's own limit.
    }
    if (params.runDigits.size() == 2 && isSafeInFileName(params.runDigits)) {
        const std::string name = "RUN" + params.runDigits + ".TXT";
        checkResultsFileIsWhole(name);
        std::filesystem::remove(name);
    }
    return 0;
}
