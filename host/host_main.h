#pragma once

// Parses the command line, brings the platform up, starts the firmware and
// returns the process exit status (3 reboot with --no-restart, 4 halt).
int host_main(int argc, char **argv);
