// Program entry: hand the command line to the platform's run of the agent.
#include "service/program.h"

int main(int argc, char** argv) { return pollwick::RunProgram(argc, argv); }
