// Family 8 as applications reach it through the gate: the SIM handle of a
// running application is not taken by another one; the image of the SIM OS is
// only that fixed regular file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

#include "bench/firmware_bench.h"
#include "net/sim/sim_rm.h"
#include "ovra/ovra_appmng.h"
#include "ovra/ovra_rm.h"

using namespace std::chrono_literals;

namespace {

void _cb(void *, uint32_t, uint16_t, void *, void *) {}

ovra_rm_response _call(ovra_rm_client *c, uint16_t sub, std::initializer_list<uintptr_t> params,
                       uint32_t *status = nullptr) {
    ovra_rm_request r{};
    ovra_rm_response resp{};
    r.client = c;
    r.family = OVRA_RM_FAM_SIM;
    r.sub_id = sub;
    for (uintptr_t p : params) r.params[r.param_count++] = p;
    r.response = &resp;
    uint32_t st = ovra_rm_dispatcher_req_priv(&r);
    if (status) *status = st;
    return resp;
}

TEST(SimFamily, AnotherRunningApplicationCannotTakeTheSimHandle) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    ovra_rm_client *a = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
    ovra_rm_client *b = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
    ASSERT_NE(a, OVRA_RM_NO_CLIENT);
    ASSERT_NE(b, OVRA_RM_NO_CLIENT);
    auto cb = reinterpret_cast<uintptr_t>(&_cb);
    EXPECT_EQ(_call(a, OVRA_SIM_SUB_INIT, {cb, 0}).result, 1);
    EXPECT_EQ(_call(b, OVRA_SIM_SUB_INIT, {cb, 0}).result, 0) << "a runs and holds the handle";
    EXPECT_EQ(_call(a, OVRA_SIM_SUB_INIT, {cb, 0}).result, 1) << "the owner may replace it";
    ovra_rm_client_release(a);
    EXPECT_EQ(_call(b, OVRA_SIM_SUB_INIT, {cb, 0}).result, 1) << "a has stopped";

    uint32_t st = 0;
    EXPECT_EQ(_call(b, 1, {1}, &st).result, 2);
    EXPECT_EQ(st, uint32_t(OVRA_RM_OK));
    _call(b, 10, {1}, &st);
    EXPECT_EQ(st, uint32_t(OVRA_RM_UNKNOWN));
    _call(b, OVRA_SIM_SUB_SELECT_SIM, {}, &st);
    EXPECT_EQ(st, uint32_t(OVRA_RM_INVALID));
    _call(b, OVRA_SIM_SUB_SELECT_SIM, {12345, 1}, &st);
    EXPECT_EQ(st, uint32_t(OVRA_RM_INVALID)) << "an id the client does not hold";
    ovra_rm_client_release(b);
}

TEST(SimFamily, SimOsImageMustBeTheFixedRegularFile) {
    FirmwareBench fw;
    ASSERT_TRUE(fw.boot());
    ASSERT_TRUE(fw.wait_for_main_loop());
    EXPECT_EQ(ovra_appMng_start_image("/mod/simos.bin", OVRA_APPMNG_TYPE_SIMOS), OVRA_APPMNG_ERR_REFUSED);
    EXPECT_EQ(ovra_appMng_start_image(OVRA_APPMNG_SIMOS_IMAGE, 1), OVRA_APPMNG_ERR_REFUSED);
    EXPECT_EQ(ovra_appMng_start_image(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS),
              OVRA_APPMNG_ERR_NO_FILE);
    // A link is not the image, wherever it points.
    fw.put_file("/firmware/real.bin", "x");
    std::filesystem::create_symlink(fw.host_path("/firmware/real.bin"),
                                    fw.host_path(OVRA_APPMNG_SIMOS_IMAGE));
    EXPECT_EQ(ovra_appMng_start_image(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS),
              OVRA_APPMNG_ERR_NO_FILE);
    uint32_t ram = 0;
    EXPECT_EQ(ovra_appMng_ram_size(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS, &ram),
              OVRA_APPMNG_ERR_NO_FILE);
    std::filesystem::remove(fw.host_path(OVRA_APPMNG_SIMOS_IMAGE));
    fw.put_file(OVRA_APPMNG_SIMOS_IMAGE, std::string(1000, 'x'));
    EXPECT_EQ(ovra_appMng_ram_size(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS, &ram), OVRA_APPMNG_OK);
    EXPECT_GT(ram, 1000u);
    EXPECT_EQ(ovra_appMng_start_image(OVRA_APPMNG_SIMOS_IMAGE, OVRA_APPMNG_TYPE_SIMOS), OVRA_APPMNG_ERR_LOAD);
    EXPECT_EQ(ovra_appMng_getHandleByName(OVRA_APPMNG_SIMOS_IMAGE), nullptr) << "a broken image is no entry";
}

}  // namespace
