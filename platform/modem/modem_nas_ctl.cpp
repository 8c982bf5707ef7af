// Text controls of the simulated modem's network side, as --modem-ctl takes them.
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "platform/modem/modem_nas.h"

namespace {

// Control words, handlers below.
bool _cell(const std::vector<long> &v);
bool _lte_signal(const std::vector<long> &v);
bool _cell_meas(const std::vector<long> &v);

// args is what makes the handlers' fixed indexes valid: run gets exactly that many numbers, so
// _cell_meas may read v[4] without a check of its own.
struct _ctl_row {
    const char *word;
    size_t args;
    bool (*run)(const std::vector<long> &);
};
constexpr _ctl_row _controls[] = {
    {"cell", 1, _cell},
    {"lte_signal", 3, _lte_signal},
    {"cell_meas", 5, _cell_meas},
};

bool _cell(const std::vector<long> &v) {
    return modem_nas_ctl_set_serving_cell(int(v[0]));
}
bool _lte_signal(const std::vector<long> &v) {
    return modem_nas_ctl_set_lte_signal(int(v[0]), int(v[1]), int(v[2]));
}
bool _cell_meas(const std::vector<long> &v) {
    return modem_nas_ctl_set_cell_meas(int(v[0]), int(v[1]), int(v[2]), int(v[3]), int(v[4]));
}

}  // namespace

bool modem_nas_ctl_line(const std::string &line, std::string &reply) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    for (auto &c : _controls) {
        if (word != c.word) continue;
        std::vector<long> v;
        std::string arg;
        bool bad = false;
        while (in >> arg) {
            char *end = nullptr;
            long n = strtol(arg.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "-95dB" leaves end at 'd' and
            // spoils the line. Once set, bad stays set.
            bad = bad || *end != '\0';
            v.push_back(n);
        }
        // The count must be tested before run, which indexes v. A value the setter refuses gets
        // the same reply as a wrong count: "cell 1 2" and an RSRP of -30 both end here.
        if (bad || v.size() != c.args || !c.run(v)) {
            reply = "error: bad arguments for \"" + word + "\"";
            return false;
        }
        reply = "ok";
        return true;
    }
    reply = "error: unknown control \"" + line + "\"";
    return false;
}
