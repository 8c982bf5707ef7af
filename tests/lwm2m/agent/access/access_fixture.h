#pragma once

// The fixture object of the access tests on a static client: resource 0 a
// writable string, 1 a read-only integer (multiple-instance when asked),
// 2 an executable; instance 0 made.

#include <gtest/gtest.h>

#include "lwm2m/core/client/lwm2m_static_client.h"

namespace access_test {

inline void define_fixture_object(StaticClient *client, int object, bool multiple_integers) {
    StaticClient_SetWorkingDir(client, "lwm2m/ZVL/");
    ASSERT_EQ(StaticClient_DefineObject(client, object, "Fixture", 0, 4), 0);
    ASSERT_EQ(StaticClient_DefineObjectResource(client, object, 0, "Text", ResourceTypeEnum_TypeString, 1, 1,
                                                Operations_RW),
              0);
    ASSERT_EQ(StaticClient_DefineObjectResource(
                  client, object, 1, "Count",
                  multiple_integers ? ResourceTypeEnum_MultipleInteger : ResourceTypeEnum_TypeInteger, 1,
                  multiple_integers ? 4 : 1, Operations_R),
              0);
    ASSERT_EQ(StaticClient_DefineObjectResource(client, object, 2, "Run", ResourceTypeEnum_TypeNone, 1, 1,
                                                Operations_E),
              0);
    ASSERT_EQ(StaticClient_CreateObjectInstance(client, object, 0), 0);
}

}  // namespace access_test
