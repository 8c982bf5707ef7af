// The value rules of the AT Command and Application Data objects at their
// handlers, with the codes the core later folds into its own answers.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/atcmd_appdata/app_data_object.h"
#include "lwm2m/objects/atcmd_appdata/at_command_object.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

using objects_test::ModuleCalls;

class AtcmdAppdataRules : public objects_test::ModuleTest {
   protected:
    void SetUp() override { boot({&zavel_at_command_object, &zavel_application_data_object}); }
    ModuleCalls at{&zavel_at_command_object, nullptr};
    ModuleCalls app{&zavel_application_data_object, nullptr};
};

TEST_F(AtcmdAppdataRules, CommandTexts) {
    at.client = client;
    struct Case {
        std::string text;
        int code;
    } cases[] = {{"AT+CSQ;+CREG?", 400}, {";", 400},  {"ATI;", 400}, {"XAT", 400},        {"A", 400},
                 {"at+csq", 204},        {"AT", 204}, {"", 204},     {"AT+CGDCONT?", 204}};
    for (const Case &c : cases) EXPECT_EQ(at.write_text(0, 0, -1, c.text), c.code) << c.text;
    std::string text;
    ASSERT_EQ(at.read(0, 0, -1, &text), 205);
    EXPECT_EQ(text, "AT+CGDCONT?");
    {
        Lwm2mCore_WriterScope server(Lwm2mRequester_Server);
        EXPECT_EQ(at.write_text(0, 2, -1, "IDLE"), 405);  // a server's write of the status
    }
    EXPECT_EQ(at.write_text(0, 2, -1, "BUSY"), 500);  // the module takes none from the client either
    EXPECT_EQ(at.read(0, 2, -1, &text), 205);
    EXPECT_EQ(text, "IDLE");
    // No answer yet: every piece reads empty.
    EXPECT_EQ(at.read(0, 1, 23, &text), 205);
    EXPECT_EQ(text, "");
}

TEST_F(AtcmdAppdataRules, ApplicationDataSizesAndInstances) {
    app.client = client;
    std::string big(1025, 'd');
    EXPECT_EQ(app.write(0, 1, -1, big.data(), 1024), 204);
    EXPECT_EQ(app.write(0, 1, -1, big.data(), 1025), 500);
    std::string got;
    ASSERT_EQ(app.read(0, 1, -1, &got), 205);
    EXPECT_EQ(got.size(), 1024u) << "the refused write keeps the old bytes";
    // The application's own value (the core's local write).
    EXPECT_EQ(app.write(0, 0, -1, "up", 2), 204);
    ASSERT_EQ(app.read(0, 0, -1, &got), 205);
    EXPECT_EQ(got, "up");
    // Application IDs of every integer width.
    int16_t two = -2;
    EXPECT_EQ(app.write(0, 2, -1, &two, 2), 204);
    int64_t id = 0;
    ASSERT_EQ(app.read(0, 2, -1, &got), 205);
    memcpy(&id, got.data(), got.size() < 8 ? got.size() : 8);
    EXPECT_EQ(int32_t(id), -2);
    EXPECT_EQ(app.write(0, 2, -1, &two, 3), 500);
    // Ten instances at most: 0 exists, 1..9 fit, the eleventh does not.
    for (int i = 1; i < 10; ++i) EXPECT_EQ(app.create(i), 201) << i;
    EXPECT_EQ(app.create(10), 500);
    EXPECT_EQ(app.read(10, 2, -1), 500);
}

}  // namespace
