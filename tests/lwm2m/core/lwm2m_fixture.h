/*
 * Gives each test its own core and routes the core's log output into a list that the test can
 * search. Set-up empties the list, installs a service table whose log entry is replaced, and only
 * then creates the core, so messages from its creation are caught too. Tear-down goes the other
 * way: the core is deleted while the table is still installed. The list is shared by the whole
 * process, so a test sees everything logged since set-up unless it clears the list itself.
 */
#pragma once

// In-process fixture of the LwM2M core tests: a fresh core, a fake agent
// table whose log lines the test reads, and helpers to define objects.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "lwm2m/core/agent_services.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"

namespace lwm2m_test {

inline std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

inline void capture_log(const char *, int, int, int, const char *format, va_list args) {
    // Longer messages are cut to 1023 characters, so text beyond that cannot be found by a search.
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    log_lines().push_back(text);
}

inline bool logged(const std::string &needle) {
    for (auto &l : log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

class CoreFixture : public ::testing::Test {
   protected:
    void SetUp() override {
        log_lines().clear();
        Lwm2mAgentServices s = lwm2m_agent_services_defaults();
        s.log = capture_log;
        lwm2m_agent_services_install(&s);
        core = Lwm2mCore_New();
        ASSERT_NE(core, nullptr);
    }
    void TearDown() override {
        Lwm2mCore_Delete(core);
        lwm2m_agent_services_install(nullptr);
    }
    // A store-handled object and its resources {id, type, max, min, ops}.
    struct Res {
        int id, type, max, min, ops;
    };
    // A failed assertion here ends only this helper, not the calling test, which goes on with the
    // object partly defined. A resource with a minimum above 0 is mandatory.
    void define(int object, int max_instances, int min_instances, std::initializer_list<Res> resources,
                const char *name = "obj") {
        ASSERT_EQ(Lwm2mCore_DefineObjectType(core, name, object, uint16_t(max_instances),
                                             uint16_t(min_instances), &core->default_object_handlers),
                  0);
        for (const Res &r : resources)
            ASSERT_EQ(Lwm2mCore_DefineResourceType(core, "res", object, r.id, r.type, uint16_t(r.max),
                                                   uint16_t(r.min), int8_t(r.ops),
                                                   &core->default_resource_handlers),
                      0)
                << r.id;
    }
    Lwm2mCoreContext *core = nullptr;
};

}  // namespace lwm2m_test
