#pragma once

#include <string>

namespace flowchamber::gnuplot {

// Starts `program` (looked up on PATH when it has no slash) with no arguments, feeds it `script`
// on its standard input and waits for it. gnuplot's own messages go to this program's standard
// error. Throws GnuplotError when it cannot be started or does not end with status 0.
void runGnuplot(const std::string& program, const std::string& script);

// Whether the picture gnuplot wrote to `path` is whole: gnuplot does not report a failed write
// (a full disk, a file size limit) and still ends with status 0, leaving a cut picture. An SVG
// must end with its closing </svg> tag, a PNG with its IEND chunk.
enum class PictureKind { svg, png };
bool pictureIsWhole(const std::string& path, PictureKind kind);

} // namespace flowchamber::gnuplot
