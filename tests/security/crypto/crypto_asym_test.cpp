// RSA, ECDSA and ECDH through the trusted side against keys, signatures and
// secrets of the openssl command line.
#include <mbedtls/asn1.h>
#include <mbedtls/asn1write.h>
#include <mbedtls/ecp.h>
#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>
#include <string.h>

#include "crypto_test_support.h"

using namespace crypto_test;

namespace {

// Components of an openssl RSA key: N, E, D, P, Q.
std::vector<bytes> rsa_parts(const std::string &pem) {
    // A file that does not parse leaves the result empty, so the caller's check for five parts
    // also checks that openssl wrote a readable key.
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    std::vector<bytes> out;
    if (mbedtls_pk_parse_keyfile(&pk, pem.c_str(), nullptr) == 0) {
        mbedtls_rsa_context *rsa = mbedtls_pk_rsa(pk);
        mbedtls_mpi v[5];
        for (auto &m : v) mbedtls_mpi_init(&m);
        // mbedtls_rsa_export takes N, P, Q, D, E in that order. The mixed indices sort them into
        // N, E, D, P, Q, the order in which the module's import takes them.
        mbedtls_rsa_export(rsa, &v[0], &v[3], &v[4], &v[2], &v[1]);
        for (auto &m : v) {
            // The size is the shortest that holds the number, without leading zeros: exponent
            // 65537 gives the three bytes 01 00 01, and a 1024-bit modulus gives 128 bytes.
            bytes b(mbedtls_mpi_size(&m));
            mbedtls_mpi_write_binary(&m, b.data(), b.size());
            out.push_back(b);
            mbedtls_mpi_free(&m);
        }
    }
    mbedtls_pk_free(&pk);
    return out;
}

// An openssl EC key: private scalar and public point, 32 bytes each.
struct EcKey {
    bytes d, x, y;
};

// A failed parse leaves all three fields empty, which the caller can see from their size. The
// fixed width of 32 makes mbed TLS pad short numbers with zeros on the left, so a coordinate with
// a zero top byte still compares byte for byte.
EcKey ec_parts(const std::string &pem) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    EcKey k;
    if (mbedtls_pk_parse_keyfile(&pk, pem.c_str(), nullptr) == 0) {
        mbedtls_ecp_keypair *e = mbedtls_pk_ec(pk);
        k.d.resize(32);
        k.x.resize(32);
        k.y.resize(32);
        mbedtls_mpi_write_binary(&e->d, k.d.data(), 32);
        mbedtls_mpi_write_binary(&e->Q.X, k.x.data(), 32);
        mbedtls_mpi_write_binary(&e->Q.Y, k.y.data(), 32);
    }
    mbedtls_pk_free(&pk);
    return k;
}

// Puts two raw coordinates into the module's public key record. Both inputs must hold at least 32
// bytes, because the copies do not look at their sizes.
ovra_crypto_ecc_pubkey record(const bytes &x, const bytes &y) {
    ovra_crypto_ecc_pubkey k{};
    k.format = 4;
    k.length = 32;
    memcpy(k.x, x.data(), 32);
    memcpy(k.y, y.data(), 32);
    return k;
}

// A public key as a PEM file for openssl, through mbed TLS.
bool write_ec_pub(const std::string &path, mbedtls_ecp_group_id grp, const ovra_crypto_ecc_pubkey &k) {
    mbedtls_pk_context pk;
    mbedtls_pk_init(&pk);
    bool ok = mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)) == 0;
    mbedtls_ecp_keypair *e = mbedtls_pk_ec(pk);
    // Z = 1 says that X and Y are the plain affine coordinates. A fresh point has Z = 0, which
    // mbed TLS reads as the point at infinity. The group has to be loaded too, since the PEM names
    // the curve.
    ok = ok && mbedtls_ecp_group_load(&e->grp, grp) == 0 &&
         mbedtls_mpi_read_binary(&e->Q.X, k.x, k.length) == 0 &&
         mbedtls_mpi_read_binary(&e->Q.Y, k.y, k.length) == 0 && mbedtls_mpi_lset(&e->Q.Z, 1) == 0;
    unsigned char buf[1024];
    ok = ok && mbedtls_pk_write_pubkey_pem(&pk, buf, sizeof buf) == 0;
    mbedtls_pk_free(&pk);
    // The PEM writer ends its text with a zero byte, so strlen gives the length. No file is
    // written if an earlier step failed.
    if (ok) write_file(path, bytes(buf, buf + strlen(reinterpret_cast<char *>(buf))));
    return ok;
}

// r || s to a DER ECDSA signature and back.
bytes der_sig(const uint8_t *rs) {
    // The mbed TLS ASN.1 writers fill a buffer from its end towards its start. So s goes in before
    // r, then the length of both, then the sequence tag, and p ends on the first byte of the
    // signature.
    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    mbedtls_mpi_read_binary(&r, rs, 32);
    mbedtls_mpi_read_binary(&s, rs + 32, 32);
    // Each integer takes at most 2 header bytes, a sign byte and 32 value bytes, 35 in all. Two of
    // them plus a 2-byte sequence header make 72, which fits in 80.
    unsigned char buf[80];
    unsigned char *p = buf + sizeof buf;
    size_t len = 0;
    len += mbedtls_asn1_write_mpi(&p, buf, &s);
    len += mbedtls_asn1_write_mpi(&p, buf, &r);
    len += mbedtls_asn1_write_len(&p, buf, len);
    len += mbedtls_asn1_write_tag(&p, buf, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE);
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return bytes(p, p + len);
}

// DER integers vary in length: a zero byte is added when the top bit is set, and leading zeros are
// dropped. Reading them as numbers and writing each into 32 bytes restores the fixed r || s form.
// Input that does not parse gives 64 zero bytes, which is no valid ECDSA signature because r and s
// must be at least 1.
bytes raw_sig(const bytes &der) {
    unsigned char *p = const_cast<unsigned char *>(der.data());
    const unsigned char *end = p + der.size();
    size_t len = 0;
    mbedtls_mpi r, s;
    mbedtls_mpi_init(&r);
    mbedtls_mpi_init(&s);
    bytes out(64);
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) == 0 &&
        mbedtls_asn1_get_mpi(&p, end, &r) == 0 && mbedtls_asn1_get_mpi(&p, end, &s) == 0) {
        mbedtls_mpi_write_binary(&r, out.data(), 32);
        mbedtls_mpi_write_binary(&s, out.data() + 32, 32);
    }
    mbedtls_mpi_free(&r);
    mbedtls_mpi_free(&s);
    return out;
}

// Takes one openssl key through import, signing, encryption, the raw operations and a key blob.
// The steps share state: the signature made first is spoiled halfway and repaired at the end,
// where it shows that the key restored from the blob is still the same one.
TEST_F(Crypto, RsaAgainstAnOpensslKey) {
    // The commands are chained with &&, so "ok" is printed only if both the private and the public
    // file were written. Empty output therefore means a failed step.
    ASSERT_TRUE(!sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + path("k.pem") +
                    " 2>/dev/null && openssl pkey -in " + path("k.pem") + " -pubout -out " + path("pub.pem") +
                    " && echo ok")
                     .empty());
    auto parts = rsa_parts(path("k.pem"));
    ASSERT_EQ(parts.size(), 5u);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_rsa_init(&h, 0, 0), 1);
    ASSERT_EQ(ovra_crypto_rsa_externalkey_import(
                  h, parts[0].data(), uint32_t(parts[0].size()), parts[1].data(), uint32_t(parts[1].size()),
                  parts[2].data(), uint32_t(parts[2].size()), parts[3].data(), uint32_t(parts[3].size()),
                  parts[4].data(), uint32_t(parts[4].size()), 0),
              1);
    // word[2] holds the modulus length in bytes: 1024 / 8 = 128. Signatures and cipher blocks
    // below have this size.
    EXPECT_EQ(h->word[2], 128u);

    // A PKCS#1 v1.5 signature of a SHA-256 hash that openssl verifies.
    const bytes msg = pattern(50, 1);
    bytes hash(32);
    ASSERT_NE(ovra_crypto_md(OVRA_CRYPTO_MD_SHA256, msg.data(), 50, hash.data()), nullptr);
    bytes sig(128);
    ASSERT_EQ(ovra_crypto_rsa_sign(h, OVRA_CRYPTO_MD_SHA256, 0, 32, hash.data(), sig.data()), 1);
    write_file(path("sig.bin"), sig);
    write_file(path("hash.bin"), hash);
    // pkeyutl does not hash its input, so it gets the finished hash, and digest:sha256 names the
    // algorithm expected inside the padding. Its output is discarded, so the verdict comes through
    // ok alone.
    bool ok = false;
    sh("openssl pkeyutl -verify -pubin -inkey " + path("pub.pem") + " -pkeyopt digest:sha256 -in " +
           path("hash.bin") + " -sigfile " + path("sig.bin") + " >/dev/null 2>&1",
       &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(ovra_crypto_rsa_verify(h, nullptr, 0, OVRA_CRYPTO_MD_SHA256, 32, hash.data(), sig.data()), 1);
    // Hash and signature are the ones that just passed, so only the non-null second argument can
    // cause the refusal.
    int dummy = 0;
    EXPECT_EQ(ovra_crypto_rsa_verify(h, &dummy, 0, OVRA_CRYPTO_MD_SHA256, 32, hash.data(), sig.data()), 0);
    // Flips one bit. The signature stays spoiled until the same XOR is applied again after the
    // blob import.
    sig[5] ^= 1;
    EXPECT_EQ(ovra_crypto_rsa_verify(h, nullptr, 0, OVRA_CRYPTO_MD_SHA256, 32, hash.data(), sig.data()), 0);

    // Encryption both ways with openssl.
    const bytes secret = pattern(20, 9);
    const bytes by_openssl =
        openssl_io("pkeyutl -encrypt -pubin -inkey " + path("pub.pem") + " -in IN -out OUT", secret);
    ASSERT_EQ(by_openssl.size(), 128u);
    // The buffer is larger than the 20-byte secret, so the comparison relies on the length the
    // module reports and not on the buffer size.
    bytes plain(64);
    uint32_t plain_len = 0;
    ASSERT_EQ(ovra_crypto_rsa_decrypt(h, 0, &plain_len, plain.data(), 64, by_openssl.data()), 1);
    EXPECT_EQ(hex(plain.data(), plain_len), hex(secret));
    bytes by_module(128);
    ASSERT_EQ(ovra_crypto_rsa_encrypt(h, 0, 20, secret.data(), by_module.data()), 1);
    EXPECT_EQ(hex(openssl_io("pkeyutl -decrypt -inkey " + path("k.pem") + " -in IN -out OUT", by_module)),
              hex(secret));

    // Raw operations undo each other.
    bytes block = pattern(128, 3), mid(128), back(128);
    // RSA works on numbers below the modulus. The modulus fills all 128 bytes with its top bit
    // set, so a zero first byte keeps the block below it. A larger block would come back reduced
    // and would not match.
    block[0] = 0;
    ASSERT_EQ(ovra_crypto_rsa_private(h, block.data(), mid.data()), 1);
    ASSERT_EQ(ovra_crypto_rsa_public(h, mid.data(), back.data()), 1);
    EXPECT_EQ(hex(back), hex(block));

    // Key blob: the modulus length comes back from the trusted side.
    uint32_t need = 0;
    // Without a buffer the call only reports the size in need. The second call then fills a buffer
    // of exactly that size.
    ASSERT_EQ(ovra_crypto_rsa_keyblob_export(h, nullptr, &need), 1);
    bytes blob(need);
    ASSERT_EQ(ovra_crypto_rsa_keyblob_export(h, blob.data(), &need), 1);
    // The handle is freed before both sides are reset, and the key must then come from the blob
    // alone, since the new context starts without one.
    ovra_crypto_rsa_free(h);
    crypto_service_reset();
    tz_app_reset();
    ASSERT_EQ(ovra_crypto_rsa_init(&h, 0, 0), 1);
    ASSERT_EQ(ovra_crypto_rsa_keyblob_import(h, blob.data(), need), 1);
    EXPECT_EQ(h->word[2], 128u);
    // The second XOR with 1 restores the byte, so this is again the signature made before the
    // reset.
    sig[5] ^= 1;
    EXPECT_EQ(ovra_crypto_rsa_verify(h, nullptr, 0, OVRA_CRYPTO_MD_SHA256, 32, hash.data(), sig.data()), 1);
    ovra_crypto_rsa_free(h);
}

TEST_F(Crypto, RsaPublicKeyImportAndLengthQueries) {
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_rsa_init(&h, 0, 0), 1);
    // Big-endian bytes of 65537, the same value that is passed as a number to the key generation
    // below.
    const uint8_t e[3] = {1, 0, 1};
    bytes n(256, 0xC5);
    // An exponent length of 0 is refused even though the modulus and the pointer are given. The
    // handle stays usable, as the key generation on it shows.
    EXPECT_EQ(ovra_crypto_rsa_public_key_import(h, n.data(), 256, e, 0), 0);
    ASSERT_EQ(ovra_crypto_rsa_generate_key(h, 128, 65537), 1);
    uint32_t ml = 0, el = 0;
    // Null buffers turn the export into a query for both lengths. The exponent takes 3 bytes
    // because 65537 is 01 00 01.
    ASSERT_EQ(ovra_crypto_rsa_public_key_export(h, nullptr, &ml, nullptr, &el), 1);
    EXPECT_EQ(ml, 128u);
    EXPECT_EQ(el, 3u);
    bytes mod(ml), exp(el);
    ASSERT_EQ(ovra_crypto_rsa_public_key_export(h, mod.data(), &ml, exp.data(), &el), 1);
    EXPECT_EQ(hex(exp), "010001");
    OVRA_CRYPTO_HANDLE p = nullptr;
    ASSERT_EQ(ovra_crypto_rsa_init(&p, 0, 0), 1);
    ASSERT_EQ(ovra_crypto_rsa_public_key_import(p, mod.data(), ml, exp.data(), el), 1);
    EXPECT_EQ(p->word[2], 128u);
    // Signing takes a finished hash, so 32 bytes of a fixed value do as well as a real digest.
    bytes hash(32, 7), sig(128);
    ASSERT_EQ(ovra_crypto_rsa_sign(h, OVRA_CRYPTO_MD_SHA256, 0, 32, hash.data(), sig.data()), 1);
    // p knows only the exported modulus and exponent, so this passes only if both survived the
    // export and import intact.
    EXPECT_EQ(ovra_crypto_rsa_verify(p, nullptr, 0, OVRA_CRYPTO_MD_SHA256, 32, hash.data(), sig.data()), 1);
    // A public key cannot sign.
    EXPECT_EQ(ovra_crypto_rsa_sign(p, OVRA_CRYPTO_MD_SHA256, 0, 32, hash.data(), sig.data()), 0);
    ovra_crypto_rsa_free(p);
    ovra_crypto_rsa_free(h);
}

// The module's curve code, the openssl name and the mbed TLS group must all mean the same curve,
// because keys pass between the three within one test.
struct Curve {
    uint32_t id;
    const char *openssl;
    mbedtls_ecp_group_id grp;
};

class Ecc : public Crypto, public ::testing::WithParamInterface<Curve> {};

// Key a is loaded into the module as h, key b stays with openssl as the other party, and g is a
// pair the module makes itself. Signatures are checked in both directions with a and b, the shared
// secret is checked between g and b, and g is then carried over a restart.
TEST_P(Ecc, EcdsaAndEcdhAgreeWithOpenssl) {
    const Curve c = GetParam();
    bool ok = false;
    for (const char *n : {"a", "b"})
        sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:" + std::string(c.openssl) + " -out " +
               path(std::string(n) + ".pem") + " 2>/dev/null && openssl pkey -in " +
               path(std::string(n) + ".pem") + " -pubout -out " + path(std::string(n) + "_pub.pem"),
           &ok);
    ASSERT_TRUE(ok);
    const EcKey a = ec_parts(path("a.pem")), b = ec_parts(path("b.pem"));
    ASSERT_EQ(a.d.size(), 32u);

    // openssl's private key in the module gives openssl's public key.
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_ecc_init(&h, c.id), 1);
    // Only the private scalar is handed over, so the public point exported next has to be computed
    // from it.
    ASSERT_EQ(ovra_crypto_ecc_private_key_import(h, a.d.data(), 32), 1);
    ovra_crypto_ecc_pubkey pub{};
    ASSERT_EQ(ovra_crypto_ecc_public_key_export(h, &pub), 1);
    EXPECT_EQ(pub.length, 32u);
    EXPECT_EQ(hex(pub.x, 32), hex(a.x));
    EXPECT_EQ(hex(pub.y, 32), hex(a.y));

    // The module signs, openssl verifies; openssl signs, the module verifies.
    const bytes hash = pattern(32, 17);
    uint8_t rs[64];
    ASSERT_EQ(ovra_crypto_ecdsa_sign(h, hash.data(), 32, rs, 64), 1);
    // The module gives r || s as 64 raw bytes, while openssl reads and writes DER, hence the
    // conversion on the way out here and on the way in below.
    write_file(path("sig.der"), der_sig(rs));
    write_file(path("hash.bin"), hash);
    sh("openssl pkeyutl -verify -pubin -inkey " + path("a_pub.pem") + " -in " + path("hash.bin") +
           " -sigfile " + path("sig.der") + " >/dev/null 2>&1",
       &ok);
    EXPECT_TRUE(ok);
    const bytes theirs =
        raw_sig(openssl_io("pkeyutl -sign -inkey " + path("b.pem") + " -in IN -out OUT", hash));
    ovra_crypto_ecc_pubkey bpub = record(b.x, b.y);
    // The handle holds key a but the signature is from b, so b's public key is passed along. With
    // a null key the handle's own key is used, and the same signature is refused.
    EXPECT_EQ(ovra_crypto_ecdsa_verify(h, hash.data(), 32, &bpub, theirs.data(), 64), 1);
    EXPECT_EQ(ovra_crypto_ecdsa_verify(h, hash.data(), 32, nullptr, theirs.data(), 64), 0);

    // ECDH with a fresh key pair: the same secret on both sides.
    OVRA_CRYPTO_HANDLE g = nullptr;
    ASSERT_EQ(ovra_crypto_ecc_init(&g, c.id), 1);
    ASSERT_EQ(ovra_crypto_ecc_keypair_generate(g), 1);
    ovra_crypto_ecc_pubkey gpub{};
    ASSERT_EQ(ovra_crypto_ecc_public_key_export(g, &gpub), 1);
    // openssl needs g's public point as a file. The module gives only the raw coordinates, so mbed
    // TLS builds the PEM from them.
    ASSERT_TRUE(write_ec_pub(path("g_pub.pem"), c.grp, gpub));
    uint16_t len = 0;
    // Without an output buffer only the length of the secret is returned, here 32 bytes.
    ASSERT_EQ(ovra_crypto_ecdh_shared_key_derive(g, nullptr, &len, &bpub), 1);
    EXPECT_EQ(len, 32);
    uint8_t z[32];
    ASSERT_EQ(ovra_crypto_ecdh_shared_key_derive(g, z, &len, &bpub), 1);
    // openssl combines b's private key with g's public one, while the module did the reverse. Both
    // products are the same point, so the secrets must be equal.
    const bytes want = openssl_io(
        "pkeyutl -derive -inkey " + path("b.pem") + " -peerkey " + path("g_pub.pem") + " -out OUT", {});
    EXPECT_EQ(hex(z, 32), hex(want));

    // A point off the curve is refused.
    ovra_crypto_ecc_pubkey bad = bpub;
    // For one x only y and p - y lie on the curve, so changing the lowest bit of y takes the point
    // off it in practice.
    bad.y[31] ^= 1;
    EXPECT_EQ(ovra_crypto_ecdh_shared_key_derive(g, z, &len, &bad), 0);
    EXPECT_EQ(ovra_crypto_ecc_public_key_import(g, &bad), 0);

    // The key pair survives a restart as a blob.
    uint16_t need = 0;
    ASSERT_EQ(ovra_crypto_ecc_keyblob_export(g, nullptr, &need), 1);
    bytes blob(need);
    ASSERT_EQ(ovra_crypto_ecc_keyblob_export(g, blob.data(), &need), 1);
    ovra_crypto_ecc_free(g);
    ovra_crypto_ecc_free(h);
    crypto_service_reset();
    tz_app_reset();
    // The new context is made with code 2 for both curves, not with c.id, so the curve of the key
    // is not given to it here.
    ASSERT_EQ(ovra_crypto_ecc_init(&g, 2), 1);
    ASSERT_EQ(ovra_crypto_ecc_keyblob_import(g, blob.data(), need), 1);
    ovra_crypto_ecc_pubkey again{};
    ASSERT_EQ(ovra_crypto_ecc_public_key_export(g, &again), 1);
    EXPECT_EQ(hex(again.x, 32), hex(gpub.x, 32));
    ovra_crypto_ecc_free(g);
}

// The name comes from the code: 1 gives "P256" and 0 gives "Brainpool". Any further curve with a
// nonzero code would get "P256" again, and googletest requires unique names.
INSTANTIATE_TEST_SUITE_P(Curves, Ecc,
                         ::testing::Values(Curve{0, "brainpoolP256r1", MBEDTLS_ECP_DP_BP256R1},
                                           Curve{1, "prime256v1", MBEDTLS_ECP_DP_SECP256R1}),
                         [](const auto &i) { return std::string(i.param.id ? "P256" : "Brainpool"); });

TEST_F(Crypto, EccCreationAndArgumentChecks) {
    // The hook copies every request into this local vector through a raw pointer, so it is taken
    // out again at the end, before the vector goes away.
    std::vector<bytes> reqs;
    tz_set_record_hook([](const uint8_t *req, size_t n, const uint8_t *, size_t,
                          void *u) { static_cast<std::vector<bytes> *>(u)->emplace_back(req, req + n); },
                       &reqs);
    OVRA_CRYPTO_HANDLE h = nullptr;
    ASSERT_EQ(ovra_crypto_ecc_init(&h, 1), 1);
    // Creating a P-256 context takes two requests. The first starts with 0x24 and 2. The second
    // starts with 0x25, has six words of 64 at offsets 8 to 28, and ends in a word of 1.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(crypto_rd32(reqs[0].data()), 0x24u);
    EXPECT_EQ(crypto_rd32(reqs[0].data() + 4), 2u);
    EXPECT_EQ(crypto_rd32(reqs[1].data()), 0x25u);
    for (int i = 0; i < 6; i++) EXPECT_EQ(crypto_rd32(reqs[1].data() + 8 + 4 * i), 64u);
    EXPECT_EQ(crypto_rd32(reqs[1].data() + reqs[1].size() - 4), 1u);
    uint8_t key[33] = {1};
    // A key of 33 bytes is turned down with -1, not 0. For 32 bytes only the request matters here:
    // it is 42 bytes long, 10 more than the key.
    EXPECT_EQ(ovra_crypto_ecc_private_key_import(h, key, 33), -1);
    reqs.clear();
    ovra_crypto_ecc_private_key_import(h, key, 32);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].size(), 42u);
    ovra_crypto_ecc_free(h);
    reqs.clear();
    // An unknown curve code fails before any request is sent but still leaves a context in h. The
    // caller releases that memory directly with ovra_os_free.
    EXPECT_EQ(ovra_crypto_ecc_init(&h, 3), 0);
    EXPECT_TRUE(reqs.empty());
    ASSERT_NE(h, nullptr);
    ovra_os_free(h);
    // A code-2 context without parameters works on P-256.
    ASSERT_EQ(ovra_crypto_ecc_init(&h, 2), 1);
    ASSERT_EQ(ovra_crypto_ecc_keypair_generate(h), 1);
    ovra_crypto_ecc_pubkey k{};
    ASSERT_EQ(ovra_crypto_ecc_public_key_export(h, &k), 1);
    EXPECT_EQ(k.length, 32u);
    uint8_t hash[32] = {5}, rs[64];
    ASSERT_EQ(ovra_crypto_ecdsa_sign(h, hash, 32, rs, 64), 1);
    reqs.clear();
    // A null public key means the context's own key. The request is 32 + 64 + 17 = 113 bytes, and
    // the 17 bytes beside hash and signature are too few for a 64-byte point, so none is sent.
    EXPECT_EQ(ovra_crypto_ecdsa_verify(h, hash, 32, nullptr, rs, 64), 1);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].size(), 32u + 64u + 17u);
    EXPECT_EQ(reqs[0][8], 0);
    ovra_crypto_ecc_free(h);
    tz_set_record_hook(nullptr, nullptr);
}

}  // namespace
