// Protected areas, the access check and path normalization.
#include <string>

#include "ovra/ovra_os.h"
#include "tests/runtime/fs/fs_fixture.h"

namespace {

// Checks which paths count as protected, how the access check treats them, and how paths are
// normalized. A Query value names one behaviour of the secure-mode query, and SetQuery installs
// the matching stub before the paths are tried. The installed query is shared by later calls, so
// the tests that set one go back to kNone. Expected results sit in tables, one row for each path.
enum Query { kNone, kFails, kOff, kOn };

// The comma expression stores the mode first and then returns 0, which reports that the query
// worked.
int _query_off(int *mode) {
    return *mode = 0, 0;
}
int _query_on(int *mode) {
    return *mode = 2, 0;
}
// Leaves *mode unwritten, so the code under test has to decide from the return value alone.
int _query_fails(int *) {
    return -1;
}

void SetQuery(Query q) {
    // kNone removes the query by installing a null pointer, which is a different case from a query
    // that fails.
    ovra_fs_set_secure_mode_query(q == kNone    ? nullptr
                                  : q == kFails ? _query_fails
                                  : q == kOff   ? _query_off
                                                : _query_on);
}

struct ProtectedCase {
    const char *path;
    Query query;
    int expected;
};

// Paths are tested here as given, without normalization. Rows that use kOff and still expect 1 are
// areas protected whatever the mode says; the /SDA, /firmware and /SimOs rows change with it.
const ProtectedCase _protected_cases[] = {
    {nullptr, kOn, 0},
    {"", kOn, 0},
    {"/.efs_private", kOff, 1},
    {"/safe/x", kOff, 1},
    {"/datatx/", kOff, 1},
    {"/efs_public/a/b", kOff, 1},
    {"/nv", kOff, 1},
    {"/nv/item_files/zavel/ssl_conf", kOff, 1},
    {"nv/item_files/x", kOff, 1},  // relative: compared without the leading "/"
    {"/ril/x", kOff, 1},
    {"/nvx", kOff, 0},  // the next character must end the path or be "/"
    {"/nv_backup/x", kOff, 0},
    {"/NV/x", kOff, 0},
    {"/x/nv", kOff, 0},
    // Secure-data areas follow the mode; a failed or missing query protects.
    {"/SDA/key", kOn, 1},
    {"/SDA/key", kOff, 0},
    {"/SDA/key", kFails, 1},
    {"/SDA/key", kNone, 1},
    {"/firmware", kOn, 1},
    {"/firmware/x", kOff, 0},
    {"/SimOs/x", kOn, 1},
    {"/SimOs/x", kOff, 0},
    {"SDA/key", kOn, 1},
    {"/SDAx", kOn, 0},
    // "/lwm2m" needs "conp" and has no boundary test.
    {"/lwm2m/ZVL/config/x", kOff, 0},
    {"/lwm2m/ZVL/conp_1", kOff, 1},
    {"/lwm2mconp", kOff, 1},
    {"/lwm2m_x/a/conp", kOff, 1},
    {"lwm2m/conp", kOff, 1},
    {"/lwm", kOff, 0},
    {"/x/lwm2m/conp", kOff, 0},
};

class FsProtected : public FsTest, public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(FsProtected, ProtectedPathTable) {
    const ProtectedCase &c = GetParam();
    SetQuery(c.query);
    // A non-fatal check, so that the query is still reset below when a row fails.
    EXPECT_EQ(ovra_fs_is_protected_path(c.path), c.expected)
        << (c.path ? c.path : "(null)") << " query " << c.query;
    SetQuery(kNone);
}

INSTANTIATE_TEST_SUITE_P(Table, FsProtected, ::testing::ValuesIn(_protected_cases));

TEST_F(FsTest, AccessCheckNormalizesBeforeTestingAreas) {
    struct {
        const char *path;
        int allowed;
    } cases[] = {
        {nullptr, 0},           {"", 0},
        {"/data/x", 1},         {"data/x", 1},
        {"/nv/x", 0},           {"nv/x", 0},
        {"/tmp/../nv/x", 0},    {"//nv//x", 0},
        {"/./nv", 0},           {"/nv/../data", 1},
        {"/../x", 0},     // cannot be normalized
        {"/SimOs/x", 0},  // not from the owner's memory
        {"/lwm2m/ZVL/conp", 0}, {"/lwm2m/ZVL/config", 1},
    };
    // With secure mode on, the secure-data areas count as protected too. "/tmp/../nv/x" becomes
    // "/nv/x" and is refused, while "/nv/../data" becomes "/data" and passes, so testing the raw
    // text would get both wrong.
    SetQuery(kOn);
    for (const auto &c : cases) {
        EXPECT_EQ(ovra_fs_path_access_allowed(c.path), c.allowed) << (c.path ? c.path : "(null)");
        // Both entry points must give the same answer for a path.
        EXPECT_EQ(ovra_fs_path_allowed(c.path), c.allowed) << (c.path ? c.path : "(null)");
    }
    // The same path is allowed with the mode off and refused once no query is installed.
    SetQuery(kOff);
    EXPECT_EQ(ovra_fs_path_access_allowed("/SDA/x"), 1);
    SetQuery(kNone);
    EXPECT_EQ(ovra_fs_path_access_allowed("/SDA/x"), 0);
}

// A ".." removes the name before it and is refused when no name is left: "/a/.." gives "/", but
// "a/../.." climbs above the root. Three dots are an ordinary name. An empty path normalizes to
// "/", although the access check above refuses it.
TEST_F(FsTest, NormalizePathTable) {
    struct {
        const char *in;
        const char *out;  // nullptr: refused
    } cases[] = {
        {"/", "/"},
        {"", "/"},
        {"a", "/a"},
        {"a/b/", "/a/b"},
        {"//a///b", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/b/../c", "/a/c"},
        {"/a/..", "/"},
        {"/..", nullptr},
        {"a/../..", nullptr},
        {nullptr, nullptr},
        {"/a/...", "/a/..."},
    };
    for (const auto &c : cases) {
        char *n = ovra_fs_normalize_path(c.in);
        if (c.out == nullptr) {
            EXPECT_EQ(n, nullptr) << (c.in ? c.in : "(null)");
        } else {
            ASSERT_NE(n, nullptr) << c.in;
            EXPECT_STREQ(n, c.out) << c.in;
        }
        // A returned path belongs to the caller and goes back through ovra_os_free.
        if (n) ovra_os_free(n);
    }
}

}  // namespace
