// What the Software Update object keeps across a restart: a client that
// keeps its objects in "CUR/" stores state, result, activation, name and
// version, a new client of the same folder reads them back, and the start-up
// recovery turns INSTALLED into an active package or a cut download into
// INITIAL.
#include <gtest/gtest.h>

#include <string.h>

#include "lwm2m/objects/objects_fixture.h"
#include "lwm2m/objects/software/software_object.h"

namespace {

class SoftwareRestart : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_TRUE(fw.boot());
        ASSERT_TRUE(fw.wait_for_main_loop());
        fw.put_file("lwm2m/SWT/CUR/object_list", "");
    }
    void TearDown() override { stop(); }
    // A client of the folder with the object and its instance, as a start makes it.
    void start() {
        client_test::install_client_services();
        client = StaticClient_New(0);
        ASSERT_NE(client, nullptr);
        StaticClientServerBlock block{};
        ASSERT_EQ(StaticClient_SetEndPointName(client, "urn:imei:356938035643809"), 0);
        ASSERT_EQ(StaticClient_SetCoAPListenAddressPort(client, "0.0.0.0", 6001, 0), 0);
        ASSERT_EQ(StaticClient_SetWorkingDir(client, "lwm2m/SWT/"), 0);
        ASSERT_EQ(StaticClient_SetBootstrapServerUri(client, "coap://127.0.0.2:5783"), 0);
        ASSERT_EQ(StaticClient_Init(client, &block), 0);
        zavel_lwm2m_object_define(&zavel_sw_mgmt_object, client);
        zavel_sw_mgmt_object.create_instance(client, 0);
        calls = objects_test::ModuleCalls{&zavel_sw_mgmt_object, client};
    }
    void stop() {
        if (client) objects_test::delete_client(client);
        client = nullptr;
    }
    void restart() {
        stop();
        start();
    }
    std::string read(int r) {
        std::string out;
        return calls.read(0, r, 0, &out) == 205 ? out : "?";
    }
    int64_t read_int(int r) {
        std::string out = read(r);
        int64_t v = -1;
        if (out.size() == 8) memcpy(&v, out.data(), 8);
        if (out.size() == 4) {
            int32_t w;
            memcpy(&w, out.data(), 4);
            v = w;
        }
        return v;
    }

    FirmwareBench fw;
    StaticClient *client = nullptr;
    objects_test::ModuleCalls calls{&zavel_sw_mgmt_object, nullptr};
};

TEST_F(SoftwareRestart, AnInstalledPackageIsActiveAfterTheRestart) {
    start();
    // As the installation leaves it (the local API's writes, no side effects).
    ASSERT_EQ(calls.write_text(0, 0, 0, "demo-app"), 204);
    ASSERT_EQ(calls.write_text(0, 1, 0, "1.2.3"), 204);
    ASSERT_EQ(calls.write_int(0, 7, 0, SW_STATE_INSTALLED), 204);
    ASSERT_EQ(calls.write_int(0, 9, 0, SW_RESULT_INSTALLED), 204);
    EXPECT_EQ(calls.write_int(0, 9, 0, -1), 500);
    ASSERT_EQ(Zavel_SwMgmObject_Reset(client), 0);
    EXPECT_TRUE(fw.file_exists("lwm2m/SWT/CUR/9_0"));
    restart();
    EXPECT_EQ(read_int(7), SW_STATE_INSTALLED);
    EXPECT_EQ(read_int(9), SW_RESULT_INSTALLED);
    EXPECT_EQ(read(12), std::string(1, '\1'));
    EXPECT_EQ(read(0), "demo-app");
    EXPECT_EQ(read(1), "1.2.3");
}

TEST_F(SoftwareRestart, ADownloadCutByTheRestartReturnsToInitial) {
    start();
    ASSERT_EQ(calls.write_text(0, 0, 0, "half"), 204);
    ASSERT_EQ(calls.write_int(0, 7, 0, SW_STATE_DOWNLOAD_STARTED), 204);
    ASSERT_EQ(calls.write_int(0, 9, 0, SW_RESULT_DOWNLOADING), 204);
    fw.put_file("temp_app_dwnl/manifest.json", "{}");
    ASSERT_EQ(Zavel_SwMgmObject_Reset(client), 0);
    EXPECT_FALSE(fw.file_exists("temp_app_dwnl"));
    restart();
    EXPECT_EQ(read_int(7), SW_STATE_INITIAL);
    EXPECT_EQ(read_int(9), SW_RESULT_INITIAL);
    EXPECT_EQ(read(0), "");
}

}  // namespace
