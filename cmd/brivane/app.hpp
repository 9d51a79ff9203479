#pragma once
// The command line of the program: the descriptor, the two commands, the 29 global options, the
// before-hook and the default action, run over the process arguments.

namespace brivane::cmd {

// Parses the command line and runs the hook and one action. Returns the process's exit status:
// 0 after a command that succeeded, 1 after a command-line error or an error returned by an
// action (its text on standard error). The default action never returns.
int run(int argc, char** argv);

}  // namespace brivane::cmd
