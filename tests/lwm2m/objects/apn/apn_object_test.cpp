// Object 11 of a carrier agent, from our LwM2M server: profiles per context,
// unique names, APNs, the ATT marker of cid 1 and the profile links of
// object 10.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/agent/task_runner.h"
#include "lwm2m/objects/apn/apn_object.h"
#include "lwm2m/objects/carrier_bench.h"
#include "net/pdp/atpdp_utils.h"
#include "ovra/ovra_pdp.h"

namespace {

using namespace carrier_bench;
using lwm2m_peer::from_hex;

constexpr const char *kProfiles =
    "[pdp.1]\ntype = IPV4V6\napn = internet\n[pdp.2]\ntype = IP\napn = ims\n[pdp.3]\ntype = IPV6\napn = "
    "corp\n";

void no_pdp_events(OVRA_PDP_HANDLE, uint32_t, uint8_t, void *) {}

std::string apn_of(uint8_t cid) {
    OVRA_PDP_HANDLE pdp = nullptr;
    if (ovra_pdp_init(&pdp, no_pdp_events, nullptr) != 1) return "?";
    char apn[64] = "";
    ovra_pdp_APN_get(pdp, cid, apn, sizeof apn);
    ovra_pdp_deinit(pdp);
    return apn;
}

class ApnProfiles : public CarrierAgent {};

TEST_F(ApnProfiles, OneProfilePerContextWithUniqueNamesAndApns) {
    modem(kProfiles);
    start("TMO", 4);
    for (const char *p : {"</11/1>", "</11/2>", "</11/3>"})
        EXPECT_NE(links.find(p), std::string::npos) << links;

    // Names: the object's own, unique, at most 32 characters.
    EXPECT_EQ(put_text("/11/2/0", "voice").code, kChanged);
    EXPECT_EQ(put_text("/11/3/0", "voice").code, kBadRequest);
    EXPECT_EQ(put_text("/11/3/0", std::string(33, 'n')).code, kBadRequest);
    EXPECT_EQ(put_text("/11/3/0", std::string(32, 'n')).code, kChanged);
    EXPECT_EQ(put_text("/11/2/0", "voice").code, kChanged);  // its own name again
    EXPECT_EQ(text("/11/2/0"), "voice");
    EXPECT_EQ(text("/11/3/0"), std::string(32, 'n'));

    // APN and PDN type of a context; the agent's own context keeps its APN.
    EXPECT_EQ(text("/11/2/1"), "ims");
    EXPECT_EQ(put_text("/11/2/1", "ims.example").code, kChanged);
    EXPECT_EQ(apn_of(2), "ims.example");
    EXPECT_EQ(put_text("/11/1/1", "other").code, kBadRequest);
    EXPECT_EQ(apn_of(1), "internet");
    EXPECT_EQ(text("/11/1/24"), "3");  // IPv4v6
    EXPECT_EQ(text("/11/2/24"), "1");  // IPv4
    EXPECT_EQ(put_text("/11/2/24", "2").code, kChanged);
    EXPECT_EQ(text("/11/2/24"), "2");
    EXPECT_EQ(put_text("/11/2/24", "0").code, kBadRequest);
    EXPECT_EQ(text("/11/2/24"), "2");
    EXPECT_EQ(put_text("/11/2/4", "1").code, kChanged);
    EXPECT_EQ(text("/11/2/4"), "1");
    EXPECT_EQ(put_text("/11/2/4", "4").code, kBadRequest);
    EXPECT_EQ(text("/11/2/4"), "1");

    // The enable state belongs to mode 1 only.
    EXPECT_EQ(put("/11/2/3", from_hex("c10300"), kTlv).code, kBadRequest);

    // Object 10 links the enabled profiles: none while every context is down.
    const std::string nothing =
        "880b24"
        "440000000000"
        "440100000000"
        "440200000000"
        "440300000000"
        "440400000000"
        "440500000000";
    EXPECT_EQ(hex("/10/0/11"), nothing);
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, no_pdp_events, nullptr), 1);
    ASSERT_EQ(ovra_pdp_activate(pdp, 1, "internet", nullptr, nullptr, OVRA_PDP_IPV4), 1);
    uint8_t up = 0;
    ASSERT_TRUE(wait_until([&] { return ovra_pdp_get_status(pdp, 1, &up) == 1 && up == 1; }));
    EXPECT_EQ(hex("/10/0/11"),
              "880b24"
              "4400000b0001"
              "440100000000"
              "440200000000"
              "440300000000"
              "440400000000"
              "440500000000");
    ovra_pdp_deactivate(pdp, 1);
    ovra_pdp_deinit(pdp);
}

// The marker is written only once the ATT agent's queue took primitive 72
// (the next test shows the other case).
TEST_F(ApnProfiles, AttMarkerDisablesCidOneAndTellsTheAgent) {
    modem(kProfiles);
    start("ATT", 2);
    const std::string marker = "lwm2m/ATT/config/attApnDis";
    EXPECT_EQ(hex("/11/1/3"), "c10301");

    ASSERT_EQ(put("/11/1/3", from_hex("c10300"), kTlv).code, kChanged) << agent_lines(fw);
    EXPECT_TRUE(fw.file_exists(marker));
    EXPECT_EQ(hex("/11/1/3"), "c10300");
    // The +CGACT guard reads the same marker.
    uint8_t present = 0;
    EXPECT_EQ(zavel_apn_conn_profile_is_apn_disabled(&present), 1);
    EXPECT_EQ(present, 1);
    OVRA_PDP_HANDLE pdp = nullptr;
    ASSERT_EQ(ovra_pdp_init(&pdp, no_pdp_events, nullptr), 1);
    uint8_t allowed = 9;
    EXPECT_EQ(atpdp_utils_cgact_apn_check_apn_for_att_denial(pdp, 1, &allowed), 1);
    ovra_pdp_deinit(pdp);

    // Again false: nothing changes.
    ASSERT_EQ(put("/11/1/3", from_hex("c10300"), kTlv).code, kChanged);
    EXPECT_TRUE(fw.file_exists(marker));

    ASSERT_EQ(put("/11/1/3", from_hex("c10301"), kTlv).code, kChanged);
    EXPECT_FALSE(fw.file_exists(marker));
    EXPECT_EQ(hex("/11/1/3"), "c10301");
    EXPECT_EQ(zavel_apn_conn_profile_is_apn_disabled(&present), 1);
    EXPECT_EQ(present, 0);
}

// A mode-1 agent that is not the ATT agent: the post to the ATT agent fails,
// so the marker is put back.
TEST_F(ApnProfiles, MarkerIsRestoredWhenTheAgentCannotBeTold) {
    modem(kProfiles);
    start("DCM", 3, "ATT");
    ASSERT_EQ(put("/11/1/3", from_hex("c10300"), kTlv).code, kBadRequest);
    EXPECT_FALSE(fw.file_exists("lwm2m/ATT/config/attApnDis"));
    EXPECT_EQ(hex("/11/1/3"), "c10301");
}

}  // namespace
