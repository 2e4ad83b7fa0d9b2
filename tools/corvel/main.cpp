/*
 * Hands the command line to RunCommand and exits with its result.
 */
#include "tools/corvel/Command.h"

int main(int argc, char** argv) {
    return corvel_tool::RunCommand(argc, argv);
}
