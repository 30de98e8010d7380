/*
 * Runs the simulated bench as a process, passing its exit code on.
 */
#include "simbench/SimulatedBench.h"

int main(int argc, char** argv)
{
    return qm::simbench::RunSimulatedBench(argc, argv);
}
