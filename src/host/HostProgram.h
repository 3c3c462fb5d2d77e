#pragma once

// The program: reads the command line, then serves the chosen interface
// until the main window closes. Returns the process's exit code: 0 after a
// run, --help or --version, 2 for a command line it refuses.
int RunHostProgram(int argc, char** argv);
