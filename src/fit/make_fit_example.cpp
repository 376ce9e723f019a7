// Writes the example measurements of examples/fit/: synthetic counts, made by the fit library from
// known constants with a fixed seed, so that the guide's fit can be repeated and its answer is known:
// rolling, adherent and transmigrated cells counted on three fields of view of 2 mm^2 at the
// chamber's centre, ten times over 600 s, at 1, 2 and 4 dyn/cm^2, each count Poisson.
//
//   make_fit_example OUTPUT.csv
#include <cstdio>
#include <fstream>
#include <iostream>

#include <flowchamber/fitting/fit.hpp>
#include <flowchamber/fitting/fit_config.hpp>
#include <flowchamber/fitting/synthetic.hpp>
#include <flowchamber/runconfig/run_config.hpp>

using namespace flowchamber;
using namespace flowchamber::fit;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_fit_example RUN.toml OUTPUT.csv\n";
        return 2;
    }
    try {
        // The example's config, with the true constants put back in place of its starts.
        RunConfig config = readRunConfigFile(argv[1], fitConfigRules());
        Conditions truth = config.base;
        truth.rates.Theta_fr = 20.0;
        truth.rates.Theta_ra = 100.0;
        truth.rates.Theta_ar = 0.01;
        SyntheticDesign design;
        design.conditions.clear();
        for (const double tau : {1.0, 2.0, 4.0}) {
            FlowSettings flow{};
            flow[static_cast<std::size_t>(FlowVariable::shearStress)] = tau;
            design.conditions.push_back(flow);
        }
        for (int k = 1; k <= 10; ++k) design.times.push_back(60.0 * k - 7.0);
        design.positions = {0.5};
        design.states = {CellState::rolling, CellState::adherent, CellState::transmigrated};
        design.fieldAreaMm2 = 2.0;
        design.replicates = 3;
        design.seed = 1;
        // The counts a chamber would give: the model's continuous answer, as the fit computes it by default.
        design.refinement = refinementOf(fitSettingsOf(config));
        const MeasurementSet data = synthesizeMeasurements(truth, design);
        std::ofstream out(argv[2], std::ios::binary);
        out << measurementsCsv(data, "made by make_fit_example from theta_fr_per_m = 20, theta_ra_per_m = 100, "
                                     "theta_ar_per_s = 0.01 (the rest as in fit-run.toml): Poisson counts on three "
                                     "fields of 2 mm^2, seed 1; not a measurement");
        out.close();
        if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception& error) {
        std::cerr << "make_fit_example: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
