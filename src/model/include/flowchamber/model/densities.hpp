#pragma once

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// The computation follows scaled states; the tables and every output show cells per cm^2 of floor.
// Rolling cells are scaled by Cb a, adherent and transmigrated cells by Cb vs.
double rollingCellsPerCm2(const Conditions& conditions, double scaledRolling);
double adherentCellsPerCm2(const Conditions& conditions, double scaledAdherent);
double transmigratedCellsPerCm2(const Conditions& conditions, double scaledTransmigrated);

} // namespace flowchamber
