// Portfolio's writes at its handler: a text too long for its NV slot is
// refused before anything is written.
#include <gtest/gtest.h>

#include <string>

#include "lwm2m/objects/identity/identity_objects.h"
#include "lwm2m/objects/identity/identity_texts.h"
#include "tests/lwm2m/objects/objects_fixture.h"

namespace {

class PortfolioRules : public objects_test::ModuleTest {};

TEST_F(PortfolioRules, LongTextsAreRefusedWhole) {
    // The handler's record says whether the instance was made in mode 1.
    boot({&zavel_portfolio_object}, 1);
    objects_test::ModuleCalls p{&zavel_portfolio_object, client};
    ASSERT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, 4, "before", 6), 0);
    // Identity 3 of host 0 is its software version text (host text 4).
    int rc = p.write_text(0, 0, 3, std::string(65, 'v'));
    EXPECT_EQ(rc, 500);
    char text[ZAVEL_NV_TEXT_SIZE] = "";
    ASSERT_EQ(zavel_identity_text_read(ZAVEL_NV_HOST_ITEM, 4, text), 0);
    EXPECT_STREQ(text, "before");
    EXPECT_EQ(p.write_text(0, 0, 4, "x"), 500);
    EXPECT_EQ(p.read(0, 0, 4), 500);
    EXPECT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, 6, "x", 1), -1) << "six host texts";
    EXPECT_EQ(zavel_identity_text_write(ZAVEL_NV_HOST_ITEM, 0, std::string(65, 'x').c_str(), 65), -2);
}

}  // namespace
