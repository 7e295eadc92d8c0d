/*
 * Hands the command line unchanged to ProgramMain and returns its result.
 */
#include "app/program_start.h"

int main(int argc, char** argv)
{
    return ProgramMain(argc, argv);
}
