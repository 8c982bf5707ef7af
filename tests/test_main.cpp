// Entry point of every test program. Firmware tasks that a test started keep
// waiting on their queues after the test ends, as they do on the module; the
// process ends without running static destructors under them (as the program
// does after SIGTERM), once the leak check has run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#if defined(FIRMWARE_SANITIZE)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
#if defined(FIRMWARE_SANITIZE)
    if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) rc = 23;
#endif
    fflush(stdout);
    fflush(stderr);
    _exit(rc);
}
