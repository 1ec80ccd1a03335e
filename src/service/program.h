// The run of the executable: install, uninstall, or the agent itself.
#ifndef POLLWICK_SERVICE_PROGRAM_H_
#define POLLWICK_SERVICE_PROGRAM_H_

namespace pollwick {

// Chooses the mode from the command line and runs it; returns the process exit code.
int RunProgram(int argc, char** argv);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_PROGRAM_H_
