#pragma once

#include <flowchamber/model/conditions.hpp>

namespace flowchamber {

// DATA.TXT and the dialogue take inch, cm, g/ml, micro-metre and million cells/ml; the model
// works in SI units. Every front end converts its inputs here, so all of them get the same
// numbers to the last digit.

// The chamber as DATA.TXT writes it, converted in place.
void convertDefaultsToSi(Chamber& chamber);

double rollingVelocityFromMicrometresPerSecond(double micrometresPerSecond);
double inletConcentrationFromMillionsPerMl(double millionsPerMl);

} // namespace flowchamber
