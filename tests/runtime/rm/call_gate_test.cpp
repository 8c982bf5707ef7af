/*
 * Drives the kernel call gate the way an application does. The fixture's call() packs its
 * arguments into a request and sends it through the gate; the returned status tells whether it was
 * accepted, while resp_ carries the operation's own result and any new handle. Callbacks come back
 * through the _reply context, whose _deliver runs them and leaves its findings in shared atomics.
 * Each test has its own client and temporary file root, and much of what is checked is that
 * handles belong to one client and end with it.
 */
#include <gtest/gtest.h>

#include "system/system.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ovra/ovra_fs.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_rm.h"
#include "platform/efs/efs.h"
#include "runtime/rm/rm_internal.h"

namespace {

using namespace std::chrono_literals;

// The application side of a test: a reply context that runs callbacks the
// way the application library does, noting the task they ran in.
std::atomic<int> _calls{0};
std::atomic<void *> _task_seen{nullptr};

// Runs only hardware timer callbacks. For other families it just notes the task, so an OS timer
// given _app_timer_cb does not change _calls.
int _deliver(void *, const ovra_rm_reply_record *rec) {
    if (rec->kind != OVRA_RM_REPLY_INDICATION) return 0;
    auto *m = static_cast<const ovra_rm_callback_msg *>(rec->body);
    _task_seen = ovra_os_taskCurrent();
    if (rec->family == OVRA_RM_FAM_HWTMR) reinterpret_cast<ovra_hwTmr_cb>(m->callback)(m->argument);
    return 0;
}
// Global because a client keeps this very address as its reply context, as
// RegistrationThroughFamilyZero checks.
ovra_rm_reply_ctx _reply{OVRA_RM_REPLY_MAGIC, _deliver, nullptr};

void _app_timer_cb(void *) {
    _calls++;
}
// Never returns, so the task is still alive when its client is released and the release has to end
// it.
void _app_task(void *) {
    for (;;) ovra_os_taskSleep(1);
}

class Gate : public testing::Test {
   protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/rm_gate_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        system_install_families();
        ASSERT_EQ(efs_set_root((root_ + "/efs").c_str()), 0);
        client_ = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
        ASSERT_NE(client_, OVRA_RM_NO_CLIENT);
    }
    void TearDown() override {
        // A test may already have released the client through an id list, so it is released here
        // only if still valid.
        if (ovra_rm_client_valid(client_)) ovra_rm_client_release(client_);
        std::filesystem::remove_all(root_);
    }

    template <class... A>
    uint32_t call(ovra_rm_client *c, uint16_t family, uint16_t sub, A... args) {
        // The leading 0 keeps the array from being empty when there are no arguments; argument i
        // is therefore p[i + 1].
        uintptr_t p[] = {0, (uintptr_t)(args)...};
        ovra_rm_request req{};
        req.client = c;
        req.family = family;
        req.sub_id = sub;
        req.param_count = sizeof...(A);
        for (size_t i = 0; i < sizeof...(A); i++) req.params[i] = p[i + 1];
        // Clears the previous answer, so a handle needed later must be copied out of resp_ before
        // the next call.
        resp_ = {};
        req.response = &resp_;
        return ovra_kernel_call_gate(OVRA_GATE_OP_REQUEST, &_reply, &req);
    }

    std::string root_;
    ovra_rm_client *client_ = nullptr;
    ovra_rm_response resp_{};
};

TEST_F(Gate, RefusesWhatItCannotRoute) {
    struct Case {
        uint16_t family, sub;
        bool with_client;
        uint32_t want;
    } cases[] = {
        {37, 0, true, OVRA_RM_UNKNOWN},  // family out of range
        {0xFFFF, 0, true, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_SSL_IO, 0, true, OVRA_RM_UNKNOWN},  // family not in this build
        {OVRA_RM_FAM_OS, 200, true, OVRA_RM_UNKNOWN},    // sub id out of range
        {OVRA_RM_FAM_FS, OVRA_FS_SUB_COUNT, true, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_TRACE, 9, true, OVRA_RM_UNKNOWN},
        {OVRA_RM_FAM_OS, OVRA_OS_SUB_TASK_SLEEP, false, OVRA_RM_INVALID},  // no client
    };
    for (auto &c : cases) {
        EXPECT_EQ(c.want, call(c.with_client ? client_ : OVRA_RM_NO_CLIENT, c.family, c.sub, 0))
            << "family " << c.family << " sub " << c.sub;
        // The gate reports the same status twice, as its return value and in the response.
        EXPECT_EQ(c.want, resp_.status);
    }
    EXPECT_EQ(OVRA_RM_INVALID, ovra_kernel_call_gate(OVRA_GATE_OP_REQUEST, &_reply, nullptr));
    ovra_rm_request no_response{};
    no_response.client = client_;
    EXPECT_EQ(OVRA_RM_INVALID, ovra_kernel_call_gate(OVRA_GATE_OP_REQUEST, &_reply, &no_response));
    ovra_rm_request req{};
    // This request has no response either, yet the answer is UNKNOWN and not INVALID: the
    // operation word is judged first.
    EXPECT_EQ(OVRA_RM_UNKNOWN, ovra_kernel_call_gate(7, &_reply, &req));
    EXPECT_EQ(1u, ovra_rm_dispatcher_deinitHandle_priv(40, nullptr, nullptr));
}

TEST_F(Gate, HandlesOfOneClientAreRefusedToAnother) {
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_OPEN, "/a.txt",
                               OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT, 0660));
    ASSERT_GE(resp_.result, 0);
    // The open yields two numbers: the descriptor in result, and in out[0] the id that later calls
    // must pass.
    uintptr_t id = resp_.out[0];
    ovra_rm_client *other = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
    ASSERT_NE(other, OVRA_RM_NO_CLIENT);
    EXPECT_EQ(OVRA_RM_INVALID, call(other, OVRA_RM_FAM_FS, OVRA_FS_SUB_WRITE, id, "x", 1));
    EXPECT_EQ(OVRA_RM_INVALID, call(other, OVRA_RM_FAM_FS, OVRA_FS_SUB_CLOSE, id));
    // A raw descriptor number is no id either.
    EXPECT_EQ(OVRA_RM_INVALID, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_WRITE, resp_.result, "x", 1));
    // The owner can still write, so the other client's refused close left the file open.
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_WRITE, id, "xyz", 3));
    EXPECT_EQ(3, resp_.result);
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_CLOSE, id));
    EXPECT_EQ(0, ovra_rm_client_handle_count(client_, OVRA_RM_FAM_FS));
    EXPECT_EQ(OVRA_RM_INVALID, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_CLOSE, id));  // closed twice
    ovra_rm_client_release(other);
}

TEST_F(Gate, ProtectedPathsAreRefused) {
    // The protected directory is refused with and without the leading slash, for open as well as
    // unlink; a null path gets the same status.
    EXPECT_EQ(OVRA_RM_INVALID, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_OPEN, "/nv/item_files/x", 0, 0));
    EXPECT_EQ(OVRA_RM_INVALID, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_UNLINK, "nv/item_files/x"));
    EXPECT_EQ(OVRA_RM_INVALID, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_OPEN, nullptr, 0, 0));
}

TEST_F(Gate, TimerCallbackRunsInTheClientsSupportTask) {
    ASSERT_EQ(OVRA_RM_OK,
              call(client_, OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_INIT, _app_timer_cb, 0, 20000, 0, 1));
    ASSERT_EQ(0, resp_.result);
    // Polls for up to 200 times 10 ms, about 2 seconds. _deliver stores the task before it runs
    // the callback, so once _calls is nonzero _task_seen is set too.
    for (int i = 0; i < 200 && _calls == 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(1, _calls.load());
    EXPECT_NE(nullptr, _task_seen.load());
    EXPECT_EQ(rm_client_support_task(client_), _task_seen.load());
}

TEST_F(Gate, ReleaseFreesEveryHandleTheClientHolds) {
    uint32_t used_before = 0, used_after = 0;
    // The support task of the client is part of the baseline.
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_os_mem_default_pool_info(2, &used_before));
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_OS, OVRA_OS_SUB_Q_INIT, "q", 2, 80));
    ASSERT_EQ(0, resp_.result);
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_OS, OVRA_OS_SUB_SEM_INIT, "s", 0, 0, 0));
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_OS, OVRA_OS_SUB_MTX_INIT, "m"));
    ASSERT_EQ(OVRA_RM_OK,
              call(client_, OVRA_RM_FAM_OS, OVRA_OS_SUB_TMR_INIT, "t", _app_timer_cb, 0, 1000, 0, 1));
    ASSERT_EQ(OVRA_RM_OK,
              call(client_, OVRA_RM_FAM_OS, OVRA_OS_SUB_TASK_CREATE, "apptask", 4096, 200, _app_task, 0, 1));
    ASSERT_EQ(0, resp_.result);
    ASSERT_EQ(OVRA_RM_OK,
              call(client_, OVRA_RM_FAM_HWTMR, OVRA_HWTMR_SUB_INIT, _app_timer_cb, 0, 1000000, 1, 1));
    ASSERT_EQ(OVRA_RM_OK, call(client_, OVRA_RM_FAM_FS, OVRA_FS_SUB_OPEN, "/b.txt",
                               OVRA_FS_O_WRONLY | OVRA_FS_O_CREAT, 0660));
    // Kept to show after the release that the descriptor behind the handle is closed, not just the
    // handle forgotten.
    int fd = static_cast<int>(resp_.result);
    // The queue, semaphore, mutex, timer and task make 5; the hardware timer is counted under its
    // own family.
    EXPECT_EQ(5, ovra_rm_client_handle_count(client_, OVRA_RM_FAM_OS));
    EXPECT_EQ(1, ovra_rm_client_handle_count(client_, OVRA_RM_FAM_HWTMR));
    // Not added to id 77, so it must survive the release of that list.
    ovra_rm_client *kept = ovra_rm_register_client(OVRA_RM_NO_CLIENT, 3);
    ASSERT_EQ(1, ovra_rm_id_add(77, client_));
    // Returns the number of clients released; a second release of the same id finds none and
    // returns 0.
    EXPECT_EQ(1, ovra_rm_id_release_list(77));
    EXPECT_FALSE(ovra_rm_client_valid(client_));
    EXPECT_TRUE(ovra_rm_client_valid(kept));
    EXPECT_EQ(0, ovra_rm_id_release_list(77));
    // The descriptor is closed, and everything but the new client went back to the pool.
    EXPECT_EQ(-1, ovra_fs_close(fd));
    // Must go before the pool is measured, since it was registered after the baseline was taken.
    ovra_rm_client_release(kept);
    ASSERT_EQ(OVRA_OS_SUCCESS, ovra_os_mem_default_pool_info(2, &used_after));
    // Less than before is fine: the baseline included the client itself, which is gone now.
    EXPECT_LE(used_after, used_before);
}

TEST_F(Gate, EventsForHandlesNobodyHoldsAreIgnored) {
    int stray = 0;
    // The address of a local variable serves as a handle that no client holds; the callback fails
    // the test if it ever runs.
    ovra_rm_queued_request q{
        &stray,  0,       0,
        nullptr, nullptr, [](void *, uint32_t, uint16_t, void *, void *) { ADD_FAILURE() << "ran"; }};
    ovra_rm_queue_request(&q);
    ovra_rm_queue_request(nullptr);
    // Gives a wrongly queued callback time to run and fail the test before q and stray go out of
    // scope.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(OVRA_RM_INVALID, ovra_rm_post_msg(OVRA_RM_FAM_OS, 0, &stray, sizeof stray, 0, 0, &stray));
}

TEST_F(Gate, RegistrationThroughFamilyZero) {
    // Registration is accepted without a client, unlike the sleep request in
    // RefusesWhatItCannotRoute; the new client comes back in out[0].
    ASSERT_EQ(OVRA_RM_OK, call(OVRA_RM_NO_CLIENT, OVRA_RM_FAM_RM, OVRA_RM_SUB_REGISTER, 3));
    auto *c = reinterpret_cast<ovra_rm_client *>(resp_.out[0]);
    ASSERT_TRUE(ovra_rm_client_valid(c));
    // The context passed to the gate with the registering call becomes the client's own.
    EXPECT_EQ(&_reply, ovra_rm_get_reply_ctx(c, 0));
    ASSERT_EQ(OVRA_RM_OK, call(c, OVRA_RM_FAM_RM, OVRA_RM_SUB_ADD_ID, 9));
    EXPECT_EQ(1u, resp_.out[0]);
    // A second registration with a client, or another reply word, gives none.
    EXPECT_EQ(OVRA_RM_NO_CLIENT, ovra_rm_register_client(c, 3));
    EXPECT_EQ(OVRA_RM_NO_CLIENT, ovra_rm_register_client(OVRA_RM_NO_CLIENT, 2));
    // Releasing id 9 also releases c, so the test needs no release of its own.
    EXPECT_EQ(1, ovra_rm_id_release_list(9));
}

}  // namespace
