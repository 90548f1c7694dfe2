/*
 * Entry point that passes the command-line arguments to runLauncher and uses its result as the
 * process exit status.
 */
#include "launcher.h"

int main(int argc, char **argv)
{
    return runLauncher(argc, argv);
}
