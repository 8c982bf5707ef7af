// The instance's socket choice (IPv4-only setting, the PDP context's IP
// versions), settings handed to every socket, and the PSK set-up of network
// addresses from the client layer's Security instances.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwm2m/core/coap/coap_dtls.h"
#include "lwm2m/core/coap/coap_network.h"
#include "tests/lwm2m/core/coap/coap_fakes.h"

namespace {

using namespace coap_test;

// What the fake client layer answers.
struct Bearer {
    int ipv4_only = 0;
    int ipv4_only_rc = 0;
    // Bit 0 stands for IPv4 and bit 1 for IPv6: the cases below use 1 for IPv4 alone, 2 for IPv6
    // alone and 3 for both.
    int mask = 3;
    int mask_rc = 0;
    int psk_calls = 0;
    std::string identity = "dev-1";
    std::string key = "0123456789abcdef";
};
Bearer bearer;

// The value is written even when the result is a failure, so a case can pair a set flag with -1
// and show that the caller goes by the result, not by what was stored.
int fake_ipv4_only(int, int *on) {
    *on = bearer.ipv4_only;
    return bearer.ipv4_only_rc;
}
int fake_ip_mask(int, int *mask) {
    *mask = bearer.mask;
    return bearer.mask_rc;
}
// Both lengths go in as the room in the caller's buffers and come back as the bytes written. Only
// instance 3 has credentials; any other instance, or a value larger than its buffer, gives -1
// before anything is copied. The call is counted even when it fails.
int fake_security_psk(Lwm2mCoreContext *, int instance, uint8_t *identity, size_t *identity_len, uint8_t *key,
                      size_t *key_len) {
    bearer.psk_calls++;
    if (instance != 3 || bearer.identity.size() > *identity_len || bearer.key.size() > *key_len) return -1;
    memcpy(identity, bearer.identity.data(), bearer.identity.size());
    *identity_len = bearer.identity.size();
    memcpy(key, bearer.key.data(), bearer.key.size());
    *key_len = bearer.key.size();
    return 0;
}

class SocketsTest : public InstanceFixture {
   protected:
    void SetUp() override {
        InstanceFixture::SetUp();
        // The bearer is shared by every test here, so each one starts again from the defaults;
        // otherwise a changed key or call count would leak into the next test.
        bearer = Bearer{};
        Lwm2mCoapLinks links{};
        links.ipv4_only = fake_ipv4_only;
        links.ip_mask = fake_ip_mask;
        links.security_psk = fake_security_psk;
        lwm2m_coap_links_install(&links);
    }
};

// Each row starts from a socket index, asks for a switch or not, and expects the index that is
// left. With both versions usable, -1 becomes 1 without a switch but 0 with one, and a switch from
// 1 wraps to 0. When only one socket is usable, the index ends on it whatever the starting point.
TEST_F(SocketsTest, SwitchKeepsToUsableSocketsOfCarriedVersions) {
    // The fixture's instance: socket 0 IPv4, socket 1 IPv6.
    struct Case {
        const char *what;
        int ipv4_only, ipv4_only_rc, mask, mask_rc;
        int index, switch_flag;
        // The wanted index counts only when rc is 0; a refused call must leave the caller's index
        // as it was.
        int rc, want;
    } cases[] = {
        {"unset index takes the last socket", 0, 0, 3, 0, -1, 0, 0, 1},
        {"unset index then switched starts on IPv4", 0, 0, 3, 0, -1, 1, 0, 0},
        {"switch moves on", 0, 0, 3, 0, 0, 1, 0, 1},
        {"switch wraps", 0, 0, 3, 0, 1, 1, 0, 0},
        {"no switch keeps the index", 0, 0, 3, 0, 1, 0, 0, 1},
        {"IPv6 not carried: switch keeps IPv4", 0, 0, 1, 0, 0, 1, 0, 0},
        {"IPv6 not carried: unset index takes IPv4", 0, 0, 1, 0, -1, 0, 0, 0},
        {"IPv4 not carried: switch keeps IPv6", 0, 0, 2, 0, 1, 1, 0, 1},
        {"IPv4 only: index 1 is not usable", 1, 0, 3, 0, 1, 0, 0, 0},
        {"IPv4 only: switch stays on 0", 1, 0, 3, 0, 0, 1, 0, 0},
        {"unreadable IPv4-only setting counts as off", 1, -1, 3, 0, 0, 1, 0, 1},
        {"unknown versions count as both", 0, 0, 0, -1, 0, 1, 0, 1},
        {"nothing carried", 0, 0, 0, 0, -1, 0, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bearer.ipv4_only = c.ipv4_only;
        bearer.ipv4_only_rc = c.ipv4_only_rc;
        bearer.mask = c.mask;
        bearer.mask_rc = c.mask_rc;
        int index = c.index;
        EXPECT_EQ(coap_NetworkSocketSwitch(inst, &index, c.switch_flag), c.rc);
        EXPECT_EQ(index, c.rc == 0 ? c.want : c.index);
    }
    // The log gathers lines over the whole loop, so these checks come after it; the rows with a
    // failing setting or mask are the ones meant to produce them.
    EXPECT_TRUE(lwm2m_test::logged("Failed loading IPv4-only setting"));
    EXPECT_TRUE(lwm2m_test::logged("IP availability check failed. Using default mask: all supported"));
    // A missing argument gives -2, which a caller can tell from the -1 of a bearer that carries no
    // usable version.
    EXPECT_EQ(coap_NetworkSocketSwitch(inst, nullptr, 0), -2);
    int index = 0;
    EXPECT_EQ(coap_NetworkSocketSwitch(nullptr, &index, 0), -2);
}

// The hook is a plain function with no context argument, so it has to record its calls at file
// level. Each call becomes one text of socket, first value and second value.
std::vector<std::string> applied;
void socket_hook(void *socket, int a, int b) {
    applied.push_back(std::to_string(reinterpret_cast<uintptr_t>(socket)) + " " + std::to_string(a) + " " +
                      std::to_string(b));
}

TEST_F(SocketsTest, SettingsReachEverySocketOnlyWhenEnabled) {
    applied.clear();
    coap_instance_apply_to_sockets(inst, 1, 7, 9);  // no hook: nothing happens
    DTLS_SetSocketHook(socket_hook);
    coap_instance_apply_to_sockets(inst, 0, 7, 9);
    // Still empty after two calls: one made with no hook and one made with the hook set but the
    // enable argument at 0.
    EXPECT_TRUE(applied.empty());
    coap_instance_apply_to_sockets(inst, 1, 7, 9);
    // The hook is not tied to an instance, so it is taken away before the test ends; later tests
    // would otherwise keep adding to the record.
    DTLS_SetSocketHook(nullptr);
    std::vector<std::string> want;
    // The whole list is compared, so socket 0 must come before socket 1 and neither may be reached
    // twice.
    for (int i = 0; i < 2; i++)
        want.push_back(std::to_string(reinterpret_cast<uintptr_t>(coap_instance_socket(inst, i))) + " 7 9");
    EXPECT_EQ(applied, want);
}

TEST_F(SocketsTest, KeysComeFromTheSecurityInstanceOnlyWhenMissing) {
    NetworkAddress *a = NetworkAddress_FromIPAddress("192.0.2.1", 5684);
    ASSERT_NE(a, nullptr);
    // Starting at -1 shows that the check really writes its answer. Its return value only tells
    // whether the check could run; missing keys still return 0, with ready at 0.
    int ready = -1;
    EXPECT_EQ(NetworkAddress_VerifySetup(a, &ready), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(NetworkAddress_VerifyKeys(core, 3, a), 0);
    EXPECT_EQ(NetworkAddress_VerifySetup(a, &ready), 0);
    EXPECT_EQ(ready, 1);
    EXPECT_STREQ(NetworkAddress_GetPSKIdentity(a), "dev-1");
    // The length must hold before going on, because the next line reads 16 bytes of the key.
    ASSERT_EQ(NetworkAddress_GetPSKKeyLength(a), 16);
    EXPECT_EQ(memcmp(NetworkAddress_GetPSKKey(a), "0123456789abcdef", 16), 0);
    // Both set: the Security instance is not read again.
    bearer.key = "other";
    EXPECT_EQ(NetworkAddress_VerifyKeys(core, 3, a), 0);
    // The count stays at 1 and the length at 16, although the fake would now hand out a 5-byte
    // key.
    EXPECT_EQ(bearer.psk_calls, 1);
    EXPECT_EQ(NetworkAddress_GetPSKKeyLength(a), 16);
    NetworkAddress_FreeChecked(&a);

    // A key the address cannot hold (above 127 bytes), or no instance.
    for (int instance : {3, 4}) {
        SCOPED_TRACE(instance);
        NetworkAddress *b = NetworkAddress_FromIPAddress("192.0.2.2", 5684);
        ASSERT_NE(b, nullptr);
        bearer.key = std::string(200, 'k');
        // Instance 3 fails on the 200-byte key and instance 4 on the instance number. In both
        // cases the address must stay unready rather than half set up.
        EXPECT_EQ(NetworkAddress_VerifyKeys(core, instance, b), -1);
        EXPECT_EQ(NetworkAddress_VerifySetup(b, &ready), 0);
        EXPECT_EQ(ready, 0);
        NetworkAddress_FreeChecked(&b);
    }
    EXPECT_TRUE(lwm2m_test::logged("Verify DTLS keys setup failed. RES -1"));
    EXPECT_EQ(NetworkAddress_VerifySetup(nullptr, &ready), -2);
    EXPECT_EQ(NetworkAddress_VerifyKeys(core, 3, nullptr), -2);
}

TEST(NetworkAddressWord, HoldsTheIPv4Address) {
    NetworkAddress *a = NetworkAddress_FromIPAddress("192.0.2.1", 5683);
    ASSERT_NE(a, nullptr);
    uint32_t word = NetworkAddress_GetIPv4Word(a);
    // The bytes are compared in memory order, so the word is in network order on every host. On a
    // little-endian machine the same word reads as the number 0x010200C0.
    const uint8_t want[4] = {192, 0, 2, 1};
    EXPECT_EQ(memcmp(&word, want, 4), 0);
    EXPECT_EQ(NetworkAddress_GetIPv4Word(nullptr), 0u);
    NetworkAddress_FreeChecked(&a);
}

// This function and the next serve only as addresses that differ from the registered pair; the
// test never sends or reads through them.
int other_send(NetworkSocket *, const NetworkAddress *, const uint8_t *, size_t) {
    return 2;
}
int other_read(const NetworkAddress *, uint8_t *, size_t, size_t *, NetworkSocket *, uint32_t) {
    return 2;
}

TEST(DtlsNetworkCallbacks, AreSetOnceAndKeepTheFirst) {
    // The network layer's own pair is set (or already there); another one is
    // refused and leaves it in place.
    EXPECT_EQ(DTLS_SetNetworkSendCallback(SendDTLS), 0);
    EXPECT_EQ(DTLS_SetNetworkReadCallback(ReadDTLS), 0);
    EXPECT_EQ(DTLS_SetNetworkSendCallback(other_send), -1);
    EXPECT_EQ(DTLS_SetNetworkReadCallback(other_read), -1);
    // Setting the same pair again succeeds, which also shows that the refused pair did not replace
    // it.
    EXPECT_EQ(DTLS_SetNetworkSendCallback(SendDTLS), 0);
    EXPECT_EQ(DTLS_SetNetworkReadCallback(ReadDTLS), 0);
}

}  // namespace
