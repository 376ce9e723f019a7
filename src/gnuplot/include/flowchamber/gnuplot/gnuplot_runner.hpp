#pragma once

#include <string>

namespace flowchamber::gnuplot {

// Starts `program` (looked up on PATH when it has no slash) with no arguments, feeds it `script`
// on its standard input and waits for it. gnuplot's own messages go to this program's standard
// error. Throws GnuplotError when it cannot be started or does not end with status 0.
void runGnuplot(const std::string& program, const std::string& script);

} // namespace flowchamber::gnuplot
