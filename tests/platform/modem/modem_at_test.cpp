// The simulated modem's AT parser over a fake device end: bytes in, bytes out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/modem/modem.h"
#include "platform/modem/modem_at.h"
#include "platform/modem/modem_model.h"

namespace {

struct exchange {
    std::string in;
    std::string out;
};
struct at_case {
    const char *name;
    std::vector<exchange> steps;
};

std::string run(modem_at_port &p, const std::string &in) {
    std::string out;
    p.feed(in, out);
    return out;
}

class ModemAt : public ::testing::Test {
   protected:
    void SetUp() override {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.sc = modem_scenario{};
        modem_model_reset(m);
    }
};

const at_case _cases[] = {
    {"AtGivesOk", {{"AT\r", "AT\r\r\nOK\r\n"}}},
    {"LowerCaseAndLeadingNoise", {{"xx at\r", "xx at\r\r\nOK\r\n"}}},
    {"LineWithoutPrefixIsIgnored", {{"hello\r", "hello\r"}}},
    {"E0SwitchesEchoOff", {{"ATE0\r", "ATE0\r\r\nOK\r\n"}, {"AT\r", "\r\nOK\r\n"}}},
    {"UnknownCommandIsError",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"}, {"AT+XYZ\r", "\r\nERROR\r\n"}, {"ATX\r", "\r\nERROR\r\n"}}},
    {"CmeeTwoGivesText",
     {{"ATE0+CMEE=2\r", "ATE0+CMEE=2\r\r\nOK\r\n"},
      {"AT+CPIN=\"1234\"\r", "\r\n+CME ERROR: operation not allowed\r\n"},
      {"AT+CFUN=9\r", "\r\n+CME ERROR: operation not supported\r\n"},
      {"AT+XYZ\r", "\r\nERROR\r\n"}}},
    {"CmeeOneGivesNumber",
     {{"ATE0;+CMEE=1\r", "ATE0;+CMEE=1\r\r\nOK\r\n"}, {"AT+CFUN=9\r", "\r\n+CME ERROR: 4\r\n"}}},
    {"CmeeZeroGivesError", {{"ATE0\r", "ATE0\r\r\nOK\r\n"}, {"AT+CFUN=9\r", "\r\nERROR\r\n"}}},
    {"V0GivesNumericResults",
     {{"ATE0V0\r", "ATE0V0\r0\r"},
      {"AT+CGMI\r", "Zavel\r\n0\r"},
      {"AT+XYZ\r", "4\r"},
      {"ATV1\r", "\r\nOK\r\n"}}},
    {"Q1SuppressesResults",
     {{"ATE0Q1\r", "ATE0Q1\r"}, {"AT+CGMM\r", "\r\nZM1\r\n"}, {"ATQ0\r", "\r\nOK\r\n"}}},
    {"IdentityCommands",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+CGMI;+CGMM;+CGMR\r", "\r\nZavel\r\n\r\nZM1\r\n\r\n01.00.000\r\n\r\nOK\r\n"},
      {"AT+CGSN\r", "\r\n358476100000017\r\n\r\nOK\r\n"},
      {"AT+CGSN=1\r", "\r\n+CGSN: \"358476100000017\"\r\n\r\nOK\r\n"},
      {"AT+CGSN=?\r", "\r\n+CGSN: (0-3)\r\n\r\nOK\r\n"},
      {"AT+CIMI\r", "\r\n001010000000001\r\n\r\nOK\r\n"},
      {"AT+CGMI=?\r", "\r\nOK\r\n"},
      {"AT+CGMI?\r", "\r\nERROR\r\n"},
      {"ATI\r", "\r\nZM1\r\n\r\nOK\r\n"}}},
    {"FunctionalityReadTestSet",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+CFUN?\r", "\r\n+CFUN: 1\r\n\r\nOK\r\n"},
      {"AT+CFUN=?\r", "\r\n+CFUN: (0,1,4,5),(0-1)\r\n\r\nOK\r\n"},
      {"AT+CFUN=4\r", "\r\nOK\r\n"},
      {"AT+CEREG?\r", "\r\n+CEREG: 0,0\r\n\r\nOK\r\n"},
      {"AT+COPS?\r", "\r\n+COPS: 0\r\n\r\nOK\r\n"},
      {"AT+CSQ\r", "\r\n+CSQ: 99,99\r\n\r\nOK\r\n"},
      {"AT+CFUN=1\r", "\r\nOK\r\n"},
      {"AT+CFUN\r", "\r\nERROR\r\n"}}},
    {"RegistrationForms",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+CREG?\r", "\r\n+CREG: 0,1\r\n\r\nOK\r\n"},
      {"AT+CEREG=2;+CEREG?\r", "\r\n+CEREG: 2,1,\"0001\",\"01A2D001\",7\r\n\r\nOK\r\n"},
      {"AT+CEREG=?\r", "\r\n+CEREG: (0-2)\r\n\r\nOK\r\n"},
      {"AT+CEREG=3\r", "\r\nERROR\r\n"},
      {"AT+COPS?\r", "\r\n+COPS: 0,0,\"Test Network\",7\r\n\r\nOK\r\n"},
      {"AT+COPS=3,2;+COPS?\r", "\r\n+COPS: 0,2,\"00101\",7\r\n\r\nOK\r\n"},
      {"AT+CSQ\r", "\r\n+CSQ: 19,99\r\n\r\nOK\r\n"}}},
    {"SRegisters",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"ATS3?\r", "\r\n013\r\n\r\nOK\r\n"},
      {"ATS5=127\r", "\r\nOK\r\n"},
      {"ATS4=200\r", "\r\nERROR\r\n"},
      {"ATS7?\r", "\r\nERROR\r\n"},
      {"ATZ\r", "\r\nOK\r\n"},
      {"AT&F\r", "AT&F\r\r\nOK\r\n"}}},
    {"MalformedLines",
     {{"ATE0\r", "ATE0\r\r\nOK\r\n"},
      {"AT+CMEE=\"1\r", "\r\nERROR\r\n"},  // open quote
      {"AT+CMEE=1,2\r", "\r\nERROR\r\n"},  // too many values
      {"AT+CMEE=x\r", "\r\nERROR\r\n"},
      {"AT+CFUN?X\r", "\r\nERROR\r\n"},  // garbage after the command
      {"ATE9\r", "\r\nERROR\r\n"},
      {"AT&\r", "\r\nERROR\r\n"},
      {"AT+CGMIX\x08\r", "\r\nZavel\r\n\r\nOK\r\n"}}},  // backspace
};

void PrintTo(const at_case &c, std::ostream *os) {
    *os << c.name;
}

class ModemAtTable : public ModemAt, public ::testing::WithParamInterface<at_case> {};

}  // namespace

TEST_P(ModemAtTable, Answers) {
    modem_at_port p(0);
    for (const auto &s : GetParam().steps) EXPECT_EQ(s.out, run(p, s.in)) << "input " << s.in;
}

INSTANTIATE_TEST_SUITE_P(Cases, ModemAtTable, ::testing::ValuesIn(_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ModemAt, EndlessLineIsBoundedAndAnsweredError) {
    modem_at_port p(0);
    run(p, "ATE0\r");
    std::string big(64 * 1024, 'A');
    EXPECT_EQ("", run(p, "AT" + big));  // no terminator yet: nothing to answer
    EXPECT_EQ("\r\nERROR\r\n", run(p, "\r"));
    EXPECT_EQ("\r\nOK\r\n", run(p, "AT\r"));  // the next line is whole again
    std::string fits = "AT" + std::string(MODEM_AT_LINE_MAX - 2, ' ');
    EXPECT_EQ("\r\nOK\r\n", run(p, fits + "\r"));
}

TEST_F(ModemAt, SimPinFlow) {
    modem_ctl_set_sim(modem_sim_state::pin);
    modem_at_port p(0);
    run(p, "ATE0+CMEE=2\r");
    EXPECT_EQ("\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n", run(p, "AT+CPIN?\r"));
    EXPECT_EQ("\r\n+CME ERROR: SIM PIN required\r\n", run(p, "AT+CIMI\r"));
    EXPECT_EQ("\r\n+CREG: 0,0\r\n\r\nOK\r\n", run(p, "AT+CREG?\r"));
    EXPECT_EQ("\r\n+CME ERROR: incorrect password\r\n", run(p, "AT+CPIN=\"0000\"\r"));
    EXPECT_EQ("\r\nOK\r\n", run(p, "AT+CPIN=\"1234\"\r"));
    EXPECT_EQ("\r\n+CPIN: READY\r\n\r\nOK\r\n", run(p, "AT+CPIN?\r"));
    // Three wrong PINs block the SIM.
    modem_ctl_set_sim(modem_sim_state::pin);
    for (int i = 0; i < 3; ++i) run(p, "AT+CPIN=\"9999\"\r");
    EXPECT_EQ("\r\n+CPIN: SIM PUK\r\n\r\nOK\r\n", run(p, "AT+CPIN?\r"));
    EXPECT_EQ("\r\nOK\r\n", run(p, "AT+CPIN=\"12345678\",\"4321\"\r"));
    modem_ctl_set_sim(modem_sim_state::absent);
    EXPECT_EQ("\r\n+CME ERROR: SIM not inserted\r\n", run(p, "AT+CPIN?\r"));
}

TEST_F(ModemAt, StateHookSeesRunningThenIdleWithResult) {
    modem_at_port p(2);
    struct st {
        uint32_t state;
        modem_at_result r;
        int cme;
    };
    std::vector<st> seen;
    p.set_state_hook([&](uint32_t s, modem_at_result r, int cme) { seen.push_back({s, r, cme}); });
    run(p, "AT\r");
    run(p, "AT+XYZ\r");
    run(p, "AT+CFUN=9\r");
    run(p, "no prefix\r");
    ASSERT_EQ(6u, seen.size());
    EXPECT_EQ(1u, seen[0].state);
    EXPECT_EQ(0u, seen[1].state);
    EXPECT_EQ(modem_at_result::ok, seen[1].r);
    EXPECT_EQ(modem_at_result::error, seen[3].r);
    EXPECT_EQ(modem_at_result::cme, seen[5].r);
    EXPECT_EQ(4, seen[5].cme);
    EXPECT_EQ(std::deque<std::string>({"AT", "AT+XYZ", "AT+CFUN=9"}), p.received());
}

TEST_F(ModemAt, RegistrationChangeGivesUrcWhenAsked) {
    modem_at_port quiet(0), creg(1);
    run(quiet, "ATE0\r");
    run(creg, "ATE0;+CREG=1;+CEREG=2\r");
    std::string out;
    creg.registration_urcs(out);  // the current state is taken as reported
    EXPECT_EQ("", out);
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.reg = 0;
    }
    creg.registration_urcs(out);
    EXPECT_EQ("\r\n+CREG: 0\r\n\r\n+CEREG: 0\r\n", out);
    out.clear();
    quiet.registration_urcs(out);
    EXPECT_EQ("", out);
    {
        modem_model &m = modem_state();
        std::lock_guard lk(m.mtx);
        m.reg = 5;
    }
    out.clear();
    creg.registration_urcs(out);
    EXPECT_EQ("\r\n+CREG: 5\r\n\r\n+CEREG: 5,\"0001\",\"01A2D001\",7\r\n", out);
}
