// The firmware program: plays the platform's start-up table on a Linux host.
#include "host/host_main.h"

int main(int argc, char **argv) {
    return host_main(argc, argv);
}
