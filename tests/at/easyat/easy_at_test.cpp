// A module built on easy-AT: its commands run on its own task, errors end
// with +CME texts, a failed start-up leaves nothing registered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "at/easyat/easy_at_utils.h"
#include "bench/at_terminal.h"
#include "bench/firmware_bench.h"

using namespace std::chrono_literals;

namespace {

EasyAtContext *_ctx = nullptr;

// Answers with the name of the task it runs on and the instance it serves.
void _whoami(OVRA_ATP_HANDLE h, uint16_t instance) {
    char name[64] = {};
    ovra_os_taskGetItem(ovra_os_taskCurrent(), 2, name, sizeof name);
    char line[128];
    snprintf(line, sizeof line, "#WHOAMI: %s,%u", name, _ctx ? _ctx->instance : 0xFFFF);
    ovra_atp_msgout(h, instance, line);
    ovra_atp_release(h, instance, OVRA_ATP_OK, OVRA_ATP_NO_ERROR_CODE, nullptr);
}

// A text of 60 characters reaches the port; one of 61 is refused (-1) and
// the command ends with the code's own text.
int _long_result = 0;
void _cme60(OVRA_ATP_HANDLE h, uint16_t instance) {
    EasyAtCommandPair pair{h, instance};
    easy_at_release_cme(_ctx, &pair, 100, "%s", std::string(60, 'x').c_str());
}
void _cme61(OVRA_ATP_HANDLE h, uint16_t instance) {
    EasyAtCommandPair pair{h, instance};
    _long_result = easy_at_release_cme(_ctx, &pair, 100, "%s%s", std::string(60, 'x').c_str(), "y");
}

void _plain(OVRA_ATP_HANDLE h, uint16_t instance) {
    EasyAtCommandPair pair{h, instance};
    easy_at_release_cme(_ctx, &pair, 4, nullptr);
}

std::string ask(AtTerminal &t, const std::string &line) {
    t.send(line + "\r");
    return t.read_all(300ms, 5s);
}

class EasyAt : public testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop(10s));
    }
    void TearDown() override { _ctx = nullptr; }
    FirmwareBench fw;
};

TEST_F(EasyAt, ModuleAnswersItsCommandsOnItsOwnTaskForEveryInstance) {
    const EasyAtRow rows[] = {{"#WHOAMI", 3, _whoami, nullptr, 0},
                              {"#CME60", 3, _cme60, nullptr, 1},
                              {"#CME61", 3, _cme61, nullptr, 1},
                              {"#PLAIN", 3, _plain, nullptr, 1}};
    _ctx = easy_at_init("EASY_TEST", rows, 4);
    ASSERT_NE(_ctx, nullptr);
    EXPECT_EQ(_ctx->instance, 0xFFFF);
    EXPECT_STREQ(_ctx->name, "EASY_TEST");

    AtTerminal uart1(1), usb0(3);
    EXPECT_NE(ask(uart1, "AT#WHOAMI").find("#WHOAMI: EASY_TEST,0\r\n\r\nOK"), std::string::npos);
    EXPECT_NE(ask(usb0, "AT#WHOAMI").find("#WHOAMI: EASY_TEST,1\r\n\r\nOK"), std::string::npos);
    EXPECT_TRUE(fw.wait_for_log(" EASY_TEST - register AT#WHOAMI ", 1s));
    EXPECT_EQ(fw.log_count("register AT#CME60"), 0) << "quiet rows are not logged";

    ask(uart1, "AT+CMEE=2");
    std::string r = ask(uart1, "AT#CME60");
    EXPECT_NE(r.find("+CME ERROR: " + std::string(60, 'x') + "\r\n"), std::string::npos) << r;
    r = ask(uart1, "AT#CME61");
    EXPECT_NE(r.find("+CME ERROR: unknown\r\n"), std::string::npos) << r;
    EXPECT_EQ(_long_result, -1);
    EXPECT_NE(ask(uart1, "AT#PLAIN").find("+CME ERROR: operation not supported\r\n"), std::string::npos);
}

TEST_F(EasyAt, FailedRegistrationLeavesNothingRegistered) {
    const EasyAtRow rows[] = {{"#EASYFIRST", 3, _plain, nullptr, 0}, {"", 3, _plain, nullptr, 0}};
    EXPECT_EQ(easy_at_init("BROKEN", rows, 2), nullptr);
    EXPECT_TRUE(fw.wait_for_log("Cannot register! error: 0", 1s));
    EXPECT_TRUE(fw.wait_for_log("_easy_at_registerAllCommands failed! Aborting.", 1s));
    bool found = false;
    ovra_atp_foreach_command(
        [](const char *name, uint16_t, int, void *ctx) {
            if (std::strcmp(name, "#EASYFIRST") == 0) *static_cast<bool *>(ctx) = true;
            return 1;
        },
        &found);
    EXPECT_FALSE(found) << "a command of the failed module would reach a freed context";
    AtTerminal uart1(1);
    std::string r = ask(uart1, "AT#EASYFIRST");
    r += ask(uart1, "AT");
    EXPECT_NE(r.find("ERROR"), std::string::npos) << r;
}

TEST_F(EasyAt, LongModuleNameIsCutAndTerminated) {
    const std::string name(40, 'N');
    const EasyAtRow rows[] = {{"#LONGNAME", 3, _plain, nullptr, 0}};
    EasyAtContext *ctx = easy_at_init(name.c_str(), rows, 1);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::strlen(ctx->name), EASY_AT_NAME_SIZE - 1u);
    EXPECT_TRUE(fw.wait_for_log(" " + name.substr(0, 31) + " - easy_at_init start", 1s));
}

TEST(EasyAtParse, DecimalParsersCheckCharactersRangeAndEmptyText) {
    struct Signed {
        const char *text;
        int result;
        int32_t value;
    };
    for (Signed c : {Signed{"-5", 0, -5}, Signed{"+7", 0, 7}, Signed{"2147483647", 0, 2147483647},
                     Signed{"-2147483648", 0, INT32_MIN}, Signed{"2147483648", -1, 0}, Signed{"12a", -4, 0},
                     Signed{" 1", -4, 0}, Signed{"", -2, 0}, Signed{"-", -2, 0}}) {
        int32_t v = 0;
        EXPECT_EQ(easy_at_parse_signed_decimal(c.text, &v), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    struct Unsigned {
        const char *text;
        int result;
        uint32_t value;
    };
    for (Unsigned c : {Unsigned{"4294967295", 0, 4294967295u}, Unsigned{"4294967296", -1, 0},
                       Unsigned{"99999999999999999999", -1, 0}, Unsigned{"-5", -4, 0}, Unsigned{"", -2, 0},
                       Unsigned{"0", 0, 0}}) {
        uint32_t v = 1;
        EXPECT_EQ(easy_at_parse_decimal(c.text, &v), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    int32_t s = 0;
    uint32_t u = 0;
    EXPECT_EQ(easy_at_parse_signed_decimal(nullptr, &s), -3);
    EXPECT_EQ(easy_at_parse_decimal("1", nullptr), -3);
    EXPECT_EQ(easy_at_parse_decimal(nullptr, &u), -3);
    EXPECT_EQ(easy_at_release_cme(nullptr, nullptr, 4, nullptr), -1);
}

}  // namespace
