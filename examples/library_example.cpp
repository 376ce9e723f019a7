// The library from another C++ program: rolling and adherent cells at the chamber's centre after
// five minutes of flow, for three capture constants, each one point refined toward the model's
// continuous answer by the library's default (grid and exchanges per time step "auto"). Build it
// against flowchamber::kinetics.
#include <cstdio>

#include <flowchamber/kinetics/engine.hpp>
#include <flowchamber/kinetics/point_run.hpp>
#include <flowchamber/kinetics/refinement.hpp>
#include <flowchamber/model/flow_quantities.hpp>
#include <flowchamber/model/grid_positions.hpp>
#include <flowchamber/model/input_units.hpp>

using namespace flowchamber;

int main() {
    PointRequest request;
    Conditions& c = request.conditions;
    c.chamber = Chamber{0.005, 1.0, 2.0, 1.0, 1.077, 1.0, 4.25, 0.35, 0.55}; // as in DATA.TXT
    convertDefaultsToSi(c.chamber);
    c.flow = Flow{2.0, rollingVelocityFromMicrometresPerSecond(5.0), inletConcentrationFromMillionsPerMl(1.0)};
    c.rates = RateConstants{20.0, 500.0, 0.002, 0.001, 50.0, false, 0.0};
    c.totalTime = 300.0;
    deriveQuantities(c);
    request.times = {300.0};                 // s of flow
    request.positions = {centreGridPoint};   // x* = 0.5

    request.refinement = Refinement{};       // grid and exchanges "auto"

    const auto engine = makeEngine(Engine::exact); // one per thread
    for (const double Theta_fr : {20.0, 40.0, 60.0}) {
        c.rates.Theta_fr = Theta_fr;
        const PointResult point = runPoint(request, *engine);
        if (!point.ok()) {
            std::fprintf(stderr, "%s\n", point.failure->message.c_str());
            return 1;
        }
        std::printf("Theta_fr %5.1f /m: %8.1f rolling, %7.1f adherent cells/cm^2 (%d grid points, %d exchanges per time step%s)\n",
                    Theta_fr, point.at(CellState::rolling, 0, 0), point.at(CellState::adherent, 0, 0),
                    point.choice.combination.finest.gridPoints, point.choice.combination.finest.couplingSteps,
                    point.choice.settled ? "" : ", not settled");
    }
}
