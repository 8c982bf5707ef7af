#include "host/host_main.h"

int host_main(int, char **) { return 0; }
