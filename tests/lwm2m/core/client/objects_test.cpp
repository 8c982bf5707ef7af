// Security and Server records: what their writes refuse (keeping the old
// value), the lookups by address and the endpoint names a query can carry.
#include <string>

#include "tests/lwm2m/core/client/client_fixture.h"

namespace client_test {
namespace {

// Calls the Security and Server writes, the endpoint name setter and the address lookups directly,
// without a CoAP request, and compares both the return value and the stored field. An accepted
// write returns the number of source bytes it took; a refused one returns a negative number and
// must leave the old value. Records have to be created before they are written, since writes find
// them by instance id. Steps within a test build on each other, as limits and duplicate checks
// depend on the values written earlier.
class ObjectsTest : public ClientFixture {};

TEST_F(ObjectsTest, SecurityUriChecks) {
    ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
    struct Case {
        std::string uri;
        bool accepted;
    };
    const Case cases[] = {
        {"coap://127.0.0.1:5683", true},
        {"COAPS://lwm2m.example.net:5684", true},
        {"coap://[::1]:5683", true},
        {"coap://localhost:5683", false},  // no dot
        {"http://a.b.c:80", false},
        {"coapx://a.b:1", false},
        {"coap://a.b/" + std::string(256 - 11, 'x'), false},  // 256 characters
        {"coap://a.b/" + std::string(255 - 11, 'x'), true},   // 255
    };
    const char *kept = "coap://1.2.3.4:5683";
    for (const Case &c : cases) {
        // Writing the known URI before each case lets a refused write be told from one that
        // cleared the field or left part of the new text.
        ASSERT_EQ(Lwm2mSecurity_Write(core, 1, SecurityServerUri, kept, int(strlen(kept)), false),
                  int(strlen(kept)));
        int n = Lwm2mSecurity_Write(core, 1, SecurityServerUri, c.uri.data(), int(c.uri.size()), false);
        EXPECT_EQ(n >= 0, c.accepted) << c.uri;
        EXPECT_EQ(std::string(Lwm2mSecurity_FindByInstanceID(core, 1)->server_uri), c.accepted ? c.uri : kept)
            << c.uri;
    }
}

TEST_F(ObjectsTest, SecurityKeysAndIdsRefusedWhole) {
    ASSERT_NE(Lwm2mSecurity_Create(core, 1), nullptr);
    ASSERT_NE(Lwm2mSecurity_Create(core, 2), nullptr);
    Lwm2mSecurityRecord *s = Lwm2mSecurity_FindByInstanceID(core, 1);
    std::string id64(64, 'i'), id65(65, 'i');
    // 64 bytes is the longest identity taken. The 65-byte one is refused, not cut, so the length
    // below is still 64.
    EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecurityPublicKeyOrIdentity, id64.data(), 64, false), 64);
    EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecurityPublicKeyOrIdentity, id65.data(), 65, false), -1);
    EXPECT_EQ(s->identity_len, 64u);

    // With the last argument true the source is hex text: six characters are taken and three bytes
    // stored, 00 ff 10. The return value counts the characters, not the bytes.
    EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecuritySecretKey, "00ff10", 6, true), 6);
    EXPECT_EQ(s->secret_key_len, 3u);
    EXPECT_EQ(s->secret_key[1], 0xff);
    // An odd number of digits, characters that are not hex and an empty key are refused. "0g"
    // fails only at its second digit, so the stored key must not be touched before the whole text
    // is checked.
    for (const char *bad : {"abc", "zz", "0g", ""}) {
        EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecuritySecretKey, bad, int(strlen(bad)), true), -1) << bad;
        EXPECT_EQ(s->secret_key_len, 3u) << bad;
    }

    // Ids run from 1 to 65534. The range has to be checked on the full 32 bits: cut to 16 bits,
    // 70000 would become 4464 and pass.
    int32_t ids[] = {0, 65535, -1, 70000};
    for (int32_t id : ids)
        EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &id, 4, false), -1) << id;
    int32_t a = 101;
    EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &a, 4, false), 4);
    EXPECT_EQ(Lwm2mSecurity_Write(core, 2, SecurityShortServerId, &a, 4, false), -1);
    EXPECT_TRUE(lwm2m_test::logged("Duplicated short server ID"));
    EXPECT_EQ(Lwm2mSecurity_Write(core, 1, SecurityShortServerId, &a, 2, false), -1);  // short source

    uint8_t identity[64], key[64];
    // Both lengths go in as buffer sizes and come back as the lengths copied, so they are set
    // again before the second call.
    size_t il = sizeof identity, kl = sizeof key;
    ASSERT_EQ(Lwm2m_GetAllPSKInfo(core, 101, identity, &il, key, &kl), 0);
    EXPECT_EQ(il, 64u);
    EXPECT_EQ(kl, 3u);
    il = 10, kl = sizeof key;  // a buffer smaller than the identity
    EXPECT_EQ(Lwm2m_GetAllPSKInfo(core, 101, identity, &il, key, &kl), -1);
    // Keys never reach the log.
    for (auto &l : lwm2m_test::log_lines()) EXPECT_EQ(l.find("00ff10"), std::string::npos) << l;
}

TEST_F(ObjectsTest, BootstrapRecordSurvivesDelete) {
    ASSERT_NE(Lwm2mSecurity_Create(core, 0), nullptr);
    uint8_t one = 1;
    ASSERT_EQ(Lwm2mSecurity_Write(core, 0, SecurityBootstrapServer, &one, 1, false), 1);
    EXPECT_EQ(Lwm2mSecurity_DeleteInstance(core, 0), -1);
    // Instance 9 does not exist and gives the same -1, so the return value alone does not say why
    // a delete failed; the lookup below shows that the bootstrap record is still there.
    EXPECT_EQ(Lwm2mSecurity_DeleteInstance(core, 9), -1);
    EXPECT_NE(Lwm2mSecurity_FindBootstrap(core), nullptr);
}

TEST_F(ObjectsTest, ServerWriteChecks) {
    Lwm2mServerRecord *s = Lwm2mServer_CreateInstance(core, 0);
    ASSERT_NE(Lwm2mServer_CreateInstance(core, 1), nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->lifetime, 86400);
    EXPECT_STREQ(s->binding, "U");
    struct Case {
        int resource;
        int32_t value;
        bool accepted;
    };
    // The order matters, as the cases share one record. A maximum of 60 makes 61 fail as minimum;
    // the minimum 10 then makes 5 fail as maximum. Once the maximum is -1, even 100000 passes as
    // minimum.
    const Case cases[] = {
        {ServerLifetime, 11, false},
        {ServerLifetime, 12, true},
        {ServerDefaultMaximumPeriod, 60, true},
        {ServerDefaultMinimumPeriod, 61, false},  // above the maximum
        {ServerDefaultMinimumPeriod, 10, true},
        {ServerDefaultMaximumPeriod, 5, false},  // below the minimum
        {ServerDefaultMaximumPeriod, -1, true},  // unset: any minimum
        {ServerDefaultMinimumPeriod, 100000, true},
        {ServerShortServerId, 0, false},
        {ServerShortServerId, 65535, false},
        {ServerShortServerId, 7, true},
    };
    for (const Case &c : cases) {
        // Picks the field that the case writes, so a refused value can be compared with what stood
        // there before.
        int32_t before = c.resource == ServerLifetime               ? s->lifetime
                         : c.resource == ServerDefaultMinimumPeriod ? s->default_pmin
                         : c.resource == ServerDefaultMaximumPeriod ? s->default_pmax
                                                                    : s->short_server_id;
        int n = Lwm2mServer_Write(core, 0, c.resource, &c.value, 4);
        int32_t after = c.resource == ServerLifetime               ? s->lifetime
                        : c.resource == ServerDefaultMinimumPeriod ? s->default_pmin
                        : c.resource == ServerDefaultMaximumPeriod ? s->default_pmax
                                                                   : s->short_server_id;
        EXPECT_EQ(n == 4, c.accepted) << c.resource << "=" << c.value;
        EXPECT_EQ(after, c.accepted ? c.value : before) << c.resource << "=" << c.value;
    }
    // Instance 0 took id 7 in the last case above, so instance 1 may not have it.
    int32_t dup = 7;
    EXPECT_EQ(Lwm2mServer_Write(core, 1, ServerShortServerId, &dup, 4), -1);
    EXPECT_EQ(Lwm2mServer_Write(core, 0, ServerBinding, "UQSUQSX", 7), -1);
    EXPECT_STREQ(s->binding, "U");
    EXPECT_EQ(Lwm2mServer_Write(core, 0, ServerBinding, "UQS", 3), 3);
    EXPECT_STREQ(s->binding, "UQS");
}

TEST_F(ObjectsTest, LowerBoundRaisesTheLifetimeFloor) {
    client->lifetime_lower_bound = 300;
    ASSERT_NE(Lwm2mServer_CreateInstance(core, 0), nullptr);
    // 299 is well above the usual minimum of 12, so only the raised bound can refuse it; the bound
    // itself is accepted.
    int32_t lt = 299;
    EXPECT_EQ(Lwm2mServer_Write(core, 0, ServerLifetime, &lt, 4), -1);
    lt = 300;
    EXPECT_EQ(Lwm2mServer_Write(core, 0, ServerLifetime, &lt, 4), 4);
}

TEST_F(ObjectsTest, EndpointNamesThatWouldChangeTheQueryAreRefused) {
    // The name goes into the registration query, where "dev&lt=5" would add a lifetime parameter
    // of its own. Blanks, control characters and the empty name are refused too.
    for (const char *bad : {"dev&lt=5", "a=b", "a?b", "a b", "a\tb", "a\x01", ""})
        EXPECT_EQ(StaticClient_SetEndPointName(client, bad), 4) << bad;
    EXPECT_STREQ(core->endpoint_name, "");
    EXPECT_EQ(StaticClient_SetEndPointName(client, "urn:imei:356938035643809"), 0);
    // A refused name leaves the one set before it in place.
    EXPECT_EQ(StaticClient_SetEndPointName(client, std::string(128, 'a').c_str()), 4);
    EXPECT_STREQ(core->endpoint_name, "urn:imei:356938035643809");
}

TEST_F(ObjectsTest, AddressLookupPrefersRegisteredServerThenBootstrap) {
    add_server(101, "coap://127.0.0.1:5683", 20);
    ASSERT_NE(Lwm2mSecurity_Create(core, 0), nullptr);
    uint8_t one = 1;
    const char *bs = "coap://127.0.0.1:5683";
    Lwm2mSecurity_Write(core, 0, SecurityServerUri, bs, int(strlen(bs)), false);
    Lwm2mSecurity_Write(core, 0, SecurityBootstrapServer, &one, 1, false);
    Lwm2mAddress a = coap_test::make_address("127.0.0.1", 5683);
    Lwm2mSecurity_SetAddress(core, 101, &a);
    // Both records now hold the same address, so the lookups below have to choose by registration
    // state and priority.
    Lwm2mSecurity_SetAddress(core, 0, &a);
    // Same address: the bootstrap server until the management server registers.
    EXPECT_TRUE(Lwm2mCore_IsBootstrapServerAddress(core, &a));
    // Priority 1 finds server 101 before it has registered; priority 0 is asked only after the
    // state is Reg_Ok.
    EXPECT_EQ(Lwm2mSecurity_GetShortServerIDByPriority(core, &a, 1), 101);
    server->state = Reg_Ok;
    EXPECT_EQ(Lwm2mSecurity_GetShortServerIDByPriority(core, &a, 0), 101);
    EXPECT_FALSE(Lwm2mCore_IsBootstrapServerAddress(core, &a));
    Lwm2mAddress other = coap_test::make_address("127.0.0.2", 5683);
    EXPECT_EQ(Lwm2mSecurity_GetShortServerIDByPriority(core, &other, 2), -1);
    // The address is known here, so the -1 comes from the priority value 3.
    EXPECT_EQ(Lwm2mSecurity_GetShortServerIDByPriority(core, &a, 3), -1);
}

}  // namespace
}  // namespace client_test
