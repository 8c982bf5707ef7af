#include "basic_fixture.h"
namespace {
std::string esc(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n";
        else o += c;
    }
    return o;
}
TEST_F(BasicCommands, ZzScratch) {
    for (const char *l : {"ATZ", "AT", "ATE0", "AT&F", "ATE0", "ATZ;+IFC?", "AT+IFC?;Z", "AT&K3Z", "AT+IFC?", "ATZ1", "AT&F1", "ATE0"}) {
        uart1.send(std::string(l) + "\r");
        std::string r = uart1.read_all(std::chrono::milliseconds(400));
        printf("%-12s -> [%s]\n", l, esc(r).c_str());
    }
}
}
