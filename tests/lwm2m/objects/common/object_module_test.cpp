// The object-module contract on an initialised client: a small module defined
// through the shared steps, its handler's opening checks, the record seam and
// the Security instance records.
#include <gtest/gtest.h>

#include <string.h>

#include "lwm2m/agent/context/task_context.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/model/client_links.h"
#include "lwm2m/core/model/lwm2m_core_context.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/common/object_module.h"
#include "lwm2m/objects/common/security_records.h"
#include "tests/lwm2m/objects/objects_fixture.h"
#include "tests/runtime/os/os_test_util.h"

namespace {

// The per-instance record of both sample modules. Their tables give its size, and the handler
// casts the instance's record pointer back to it, so the two have to agree.
struct SampleRecord {
    int32_t level;
};

// Declared ahead because the handlers and creation functions below name the tables, while the
// tables in turn hold pointers to those functions.
extern const Lwm2mObjectModule kSample;
extern const Lwm2mObjectModule kReadOnly;

// The handler body both modules share. The shared opening step checks the ids, the instance and
// the allowed operation, and it also answers creates and deletes in full; reads, writes and
// executes that pass come back here with the instance in e.
int sample_handler_for(const Lwm2mObjectModule *m, void *client, int op, int o, int i, int r, void **value,
                       int *length) {
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(m, client, op, o, i, r, &e, &done);
    // Either a code or the done flag ends the call. Past this line e is set and its record can be
    // used.
    if (rc || done) return rc;
    auto *rec = static_cast<SampleRecord *>(e->record);
    // The resource number is not looked at, so Level and Source both answer the same field.
    if (op == LWM2M_H_READ) return zavel_lwm2m_object_reply_int(rec->level, value, length);
    if (op == LWM2M_H_WRITE) {
        // One byte is taken whatever the length says, which is why the tests write from a uint8_t.
        rec->level = *static_cast<const uint8_t *>(*value);
        return 204;
    }
    return 200;
}
// The core calls a handler without telling it the module, so each table needs a function of its
// own that passes its module on.
int sample_handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    return sample_handler_for(&kSample, client, op, o, i, r, value, length);
}
int read_only_handler(void *client, int op, int o, int i, int r, int, void **value, int *length, bool *) {
    return sample_handler_for(&kReadOnly, client, op, o, i, r, value, length);
}
// 7 differs from zeroed memory, so a read of 7 proves that this start function ran on the record.
void start_sample(void *record, StaticClient *, int) {
    static_cast<SampleRecord *>(record)->level = 7;
}
void create_sample(StaticClient *client, int instance) {
    zavel_lwm2m_object_create_instance(&kSample, client, instance);
}
void create_read_only(StaticClient *client, int instance) {
    zavel_lwm2m_object_create_instance(&kReadOnly, client, instance);
}

// One row for each kind of access: read and write, execute, read. kSample uses all three;
// kReadOnly counts two, so it has no Source.
const Lwm2mObjectResourceRow kRows[] = {
    {0, "Level", ResourceTypeEnum_TypeInteger, 1, 1, LWM2M_OP_RW},
    {1, "Reset", ResourceTypeEnum_TypeNone, 0, 1, LWM2M_OP_E},
    {2, "Source", ResourceTypeEnum_TypeInteger, 0, 1, LWM2M_OP_R},
};
const uint16_t kPersistent[] = {0};
const Lwm2mObjectModule kSample = {32001,
                                   "Sample",
                                   0,
                                   2,
                                   kRows,
                                   3,
                                   kPersistent,
                                   1,
                                   1u << 3,
                                   false,
                                   sizeof(SampleRecord),
                                   start_sample,
                                   sample_handler,
                                   create_sample,
                                   nullptr,
                                   nullptr,
                                   nullptr};
// Level is still an LWM2M_OP_RW row here, so when a write to it is refused, the refusal comes from
// the module and not from the row.
const Lwm2mObjectModule kReadOnly = {32002,
                                     "Fixed",
                                     1,
                                     1,
                                     kRows,
                                     2,
                                     nullptr,
                                     0,
                                     1u << 3,
                                     true,
                                     sizeof(SampleRecord),
                                     start_sample,
                                     read_only_handler,
                                     create_read_only,
                                     nullptr,
                                     nullptr,
                                     nullptr};

// The number of allocations still to fail. Each failure takes one off, so a test that sets 1 loses
// just the next allocation and the one after succeeds.
int g_fail_allocations = 0;
void *failing_allocate(size_t size) {
    if (g_fail_allocations > 0) {
        --g_fail_allocations;
        return nullptr;
    }
    void *p = ovra_os_malloc(size);
    memset(p, 0, size);
    return p;
}

class ObjectModuleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(zavel_lwm2m_init_mutexes(), 0);
        client = objects_test::new_initialised_client();
        ASSERT_NE(client, nullptr);
    }
    // The allocator is set for all clients at once, so it would outlast this test if it were not
    // put back here.
    void TearDown() override {
        zavel_lwm2m_objects_set_allocator(nullptr);
        objects_test::delete_client(client);
    }
    // Object, instance and resource are passed separately from the module, so a test can send a
    // handler ids that do not belong to it. The resource instance is fixed at 0 and the changed
    // flag is dropped.
    int call(const Lwm2mObjectModule &m, int op, int o, int i, int r, void **v, int *len) {
        bool changed = false;
        return m.handler(client, op, o, i, r, 0, v, len, &changed);
    }
    Lwm2mDefinitionRegistry *definitions() { return Lwm2mCore_GetDefinitions(client->client->core); }

    StaticClient *client = nullptr;
};

TEST_F(ObjectModuleTest, DefinedOnceWhileEveryTaskGetsTheCreationFunction) {
    // Two agent tasks of one client run a definition pass each (the first twice).
    uintptr_t first = 0, second = 0;
    // The creation function is kept per task, so it has to be read back inside the task that ran
    // the definition.
    RunInTask([&] {
        zavel_lwm2m_object_define(&kSample, client);
        zavel_lwm2m_object_define(&kSample, client);
        first = zavel_lwm2m_init_get_task_item(nullptr, kSample.object_id);
    });
    ResourceDefinition *level = Definition_LookupResourceDefinition(definitions(), kSample.object_id, 0);
    ASSERT_NE(level, nullptr);
    level->name[0] = 'l';  // a second definition on the core would bring a fresh row
    RunInTask([&] {
        zavel_lwm2m_object_define(&kSample, client);
        second = zavel_lwm2m_init_get_task_item(nullptr, kSample.object_id);
    });
    EXPECT_EQ(first, reinterpret_cast<uintptr_t>(create_sample));
    EXPECT_EQ(second, reinterpret_cast<uintptr_t>(create_sample));
    // Looked up afresh: had the second task replaced the row, the old pointer could still show the
    // marked name.
    level = Definition_LookupResourceDefinition(definitions(), kSample.object_id, 0);
    ASSERT_NE(level, nullptr);
    EXPECT_STREQ(level->name, "level");
    EXPECT_EQ(level->handler, sample_handler);
    // The persistent row is stored by the core (its mode 0), the other is not.
    EXPECT_EQ(Definition_GetPersistencyMode(level), 0);
    EXPECT_EQ(Definition_GetPersistencyMode(
                  Definition_LookupResourceDefinition(definitions(), kSample.object_id, 1)),
              1);
}

// The cases run in order and build on each other: instance 1 is missing at first, is created, then
// deleted, and its last read is refused again. Instance 2 is tried while 0 and 1 both exist, which
// already makes the maximum.
TEST_F(ObjectModuleTest, HandlerRefusals) {
    zavel_lwm2m_object_define(&kSample, client);
    zavel_lwm2m_object_define(&kReadOnly, client);
    create_sample(client, 0);
    create_read_only(client, 0);
    uint8_t five = 5;
    struct Case {
        const Lwm2mObjectModule *module;
        int op, o, i, r, expect;
    } cases[] = {
        {&kSample, LWM2M_H_READ, 32001, 0, 9, 500},       // unknown resource
        {&kSample, LWM2M_H_READ, 3, 0, 0, 500},           // another object's id
        {&kSample, LWM2M_H_READ, 32001, 1, 0, 500},       // no such instance
        {&kSample, LWM2M_H_WRITE, 32001, 0, 1, 405},      // executable row
        {&kSample, LWM2M_H_EXECUTE, 32001, 0, 0, 405},    // readable row
        {&kReadOnly, LWM2M_H_WRITE, 32002, 0, 0, 405},    // read-only object
        {&kReadOnly, LWM2M_H_EXECUTE, 32002, 0, 1, 405},  // read-only object
        {&kReadOnly, LWM2M_H_DELETE, 32002, 0, -1, 405},  // its one instance
        {&kSample, LWM2M_H_WRITE, 32001, 0, 0, 204},
        {&kSample, LWM2M_H_CREATE, 32001, 1, -1, 201},
        {&kSample, LWM2M_H_CREATE, 32001, 2, -1, 500},  // beyond the maximum of 2
        {&kSample, LWM2M_H_DELETE, 32001, 1, -1, 202},
        {&kSample, LWM2M_H_READ, 32001, 1, 0, 500},  // deleted
    };
    for (const Case &c : cases) {
        // Set anew for each case, since a handler may point the value and length at its own reply.
        void *v = &five;
        int len = 1;
        EXPECT_EQ(call(*c.module, c.op, c.o, c.i, c.r, &v, &len), c.expect)
            << c.module->name << " op " << c.op << " /" << c.o << "/" << c.i << "/" << c.r;
    }
    void *v = nullptr;
    int len = 0;
    ASSERT_EQ(call(kReadOnly, LWM2M_H_READ, 32002, 0, 0, &v, &len), 205);
    // All the writes carried 5, and one of them was accepted: Level of kSample. That is why this
    // record still reads 7 and the next one 5.
    EXPECT_EQ(*static_cast<int32_t *>(v), 7);  // the refused write left the start value
    ASSERT_EQ(call(kSample, LWM2M_H_READ, 32001, 0, 0, &v, &len), 205);
    EXPECT_EQ(*static_cast<int32_t *>(v), 5);
}

// A row servers may only read takes the client's own writes (the agent's,
// the applications', stored values at start), never a server's.
TEST_F(ObjectModuleTest, ReadOnlyRowsTakeOnlyTheClientsOwnWrites) {
    zavel_lwm2m_object_define(&kSample, client);
    zavel_lwm2m_object_define(&kReadOnly, client);
    create_sample(client, 0);
    create_read_only(client, 0);
    // kSample is written at resource 2, which is LWM2M_OP_R, so the writer decides the answer.
    // kReadOnly is written at resource 0, an LWM2M_OP_RW row, and still refuses the local writer
    // that kSample accepts.
    const struct {
        const Lwm2mObjectModule *module;
        int writer, expect;
    } cases[] = {
        {&kSample, Lwm2mRequester_Server, 405},
        {&kSample, Lwm2mRequester_Bootstrap, 405},
        {&kSample, Lwm2mRequester_Local, 204},
        {&kReadOnly, Lwm2mRequester_Local, 405},  // a read-only object takes nothing
    };
    for (const auto &c : cases) {
        uint8_t nine = 9;
        void *v = &nine;
        int len = 1;
        // The scope holds the writer for one pass of the loop. Declared outside it, one writer
        // would cover all the cases.
        Lwm2mCore_WriterScope writer(c.writer);
        EXPECT_EQ(
            call(*c.module, LWM2M_H_WRITE, c.module->object_id, 0, c.module == &kSample ? 2 : 0, &v, &len),
            c.expect)
            << c.module->name << " by writer " << c.writer;
    }
    EXPECT_EQ(Lwm2mCore_CurrentWriter(), Lwm2mRequester_Local) << "each scope gave the writer back";
}

TEST_F(ObjectModuleTest, MissingRecordAnswers500ThenTheNextCallAllocates) {
    zavel_lwm2m_objects_set_allocator(failing_allocate);
    g_fail_allocations = 1;
    zavel_lwm2m_object_define(&kSample, client);
    create_sample(client, 0);  // the instance gets no record and is not added to the core
    void *v = nullptr;
    int len = 0;
    // No create comes in between: the read itself allocates the missing record and runs
    // start_sample on it, hence 7 and not an error.
    EXPECT_EQ(call(kSample, LWM2M_H_READ, 32001, 0, 0, &v, &len), 205);
    EXPECT_EQ(*static_cast<int32_t *>(v), 7);

    g_fail_allocations = 1;
    // The create reports the failed allocation, yet the read after it succeeds. An instance that
    // was not asked for answers 500, as HandlerRefusals shows, so the failed create leaves the
    // instance known and lacking just its record.
    EXPECT_EQ(call(kSample, LWM2M_H_CREATE, 32001, 1, -1, &v, &len), 500);
    EXPECT_EQ(call(kSample, LWM2M_H_READ, 32001, 1, 0, &v, &len), 205);
}

// With a last argument of 1 the call makes a missing record. Indexes 0 to 98 fill the 99 places,
// so index 99 gets null and the count stays as it was.
TEST_F(ObjectModuleTest, SecurityRecordsStopAt99AndNeedTheirClient) {
    int count = -1;
    EXPECT_EQ(Zavel_SecurityObject_GetData(nullptr, 0, &count, 1), nullptr);
    // Without a client the count is left alone, so the -1 set above is still there.
    EXPECT_EQ(count, -1);
    for (int i = 0; i < 99; ++i) ASSERT_NE(Zavel_SecurityObject_GetData(client, i, &count, 1), nullptr) << i;
    EXPECT_EQ(count, 99);
    EXPECT_EQ(Zavel_SecurityObject_GetData(client, 99, &count, 1), nullptr);
    EXPECT_EQ(count, 99);
    // A last argument of 0 looks up the record made in the loop. Zavel_SecurityObject_Mark is then
    // given the same instance, 4, so its effects show through this pointer.
    Lwm2mSecurityInstanceRecord *r = Zavel_SecurityObject_GetData(client, 4, &count, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->word, -1);

    // The effect depends on resource and mode together: 30000 sets the bootstrap mark in mode 0
    // but not in mode 3, and 13 in mode 0 sets neither mark.
    struct Mark {
        int resource, mode;
        bool changed5, bootstrap;
    } marks[] = {
        {5, 3, true, false}, {30000, 3, false, false}, {30000, 0, false, true}, {13, 0, false, false}};
    for (const Mark &m : marks) {
        // Both marks are cleared before each case. Otherwise changed[5], set by the first case,
        // would still be there when the second expects it unset.
        memset(r->changed, 0, sizeof r->changed);
        r->bootstrap = 0;
        EXPECT_EQ(Zavel_SecurityObject_Mark(client, m.resource, 4, m.mode), 0);
        EXPECT_EQ(r->changed[5] != 0, m.changed5) << m.resource << " mode " << m.mode;
        EXPECT_EQ(r->bootstrap != 0, m.bootstrap) << m.resource << " mode " << m.mode;
    }
    EXPECT_EQ(Zavel_SecurityObject_Mark(nullptr, 5, 4, 3), -1);
}

}  // namespace
