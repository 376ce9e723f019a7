#pragma once

namespace flowchamber {

// A reader that goes away (the output piped into a program that ended) would otherwise end the
// run by SIGPIPE without a word; with the signal ignored the write fails like any other and the
// run stops with a line on stderr, its results file complete up to that point.
void treatClosedPipeAsWriteError();

// The stop after a console line could not be written: the disk the output goes to is full, or
// nothing reads the output any more. `error` is the errno of the failed write, 0 if unknown.
[[noreturn]] void failConsoleWrite(int error);

} // namespace flowchamber
