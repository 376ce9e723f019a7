#include <flowchamber/configrun/config_sweep.hpp>

namespace flowchamber {

// A row's fields by the table of a sweep's columns, for the forms that hold the rows column by
// column (the Python module's) or value by value (the explorer's).

double SweepRow::number(const SweepColumn& column) const {
    switch (column.field) {
    case SweepField::parameter: return parameters[column.index];
    case SweepField::time: return time;
    case SweepField::xStar: return xStar;
    case SweepField::density: return density(static_cast<CellState>(column.index));
    case SweepField::couplingSteps: return couplingSteps;
    case SweepField::couplingChange: return couplingChange;
    case SweepField::gridPoints: return gridPoints;
    case SweepField::gridChange: return gridChange;
    case SweepField::point: return static_cast<double>(point);
    case SweepField::flags: break;
    }
    return 0.0;
}

void SweepRow::setNumber(const SweepColumn& column, double value) {
    switch (column.field) {
    case SweepField::parameter: parameters[column.index] = value; break;
    case SweepField::time: time = value; break;
    case SweepField::xStar: xStar = value; break;
    case SweepField::density:
        (column.index == static_cast<std::size_t>(CellState::rolling)    ? rolling
         : column.index == static_cast<std::size_t>(CellState::adherent) ? adherent
                                                                          : transmigrated) = value;
        break;
    case SweepField::couplingSteps: couplingSteps = static_cast<std::int32_t>(value); break;
    case SweepField::couplingChange: couplingChange = value; break;
    case SweepField::gridPoints: gridPoints = static_cast<std::int32_t>(value); break;
    case SweepField::gridChange: gridChange = value; break;
    case SweepField::point: point = static_cast<std::size_t>(value); break;
    case SweepField::flags: break;
    }
}

} // namespace flowchamber
