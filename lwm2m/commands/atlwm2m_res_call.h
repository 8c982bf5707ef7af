#pragma once

// The synchronous request of the #LWM2M resource commands: one request at a
// time on the module's resource handle, under the module lock, its answer
// taken through an exchange record; and the answer layouts these commands
// read (the agent's event payloads, pointers at full width).
//
// Owner: lwm2m/commands. Callers: lwm2m/commands/atlwm2m_res*.cpp.

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>
#include <mutex>

#include "at/engine/at_kit.h"
#include "lwm2m/commands/atlwm2m_utils.h"
#include "ovra/ovra_lwm2m.h"

// Answer event ids of the requests below.
enum : int {
    ATLWM2M_EV_READ = 3,
    ATLWM2M_EV_WRITE = 4,
    ATLWM2M_EV_EXEC = 5,
    ATLWM2M_EV_SET = 6,
    ATLWM2M_EV_GET = 7,
    ATLWM2M_EV_MON = 10,
    ATLWM2M_EV_NEW_INST = 11,
    ATLWM2M_EV_NFYACK_STATUS = 12,
    ATLWM2M_EV_NFYACK_URI = 13,
    ATLWM2M_EV_NFYACK_LIST = 14,
    ATLWM2M_EV_GET_TYPE = 15,
    ATLWM2M_EV_EXIST = 24,
    ATLWM2M_EV_LIST_NUM = 25,
    ATLWM2M_EV_LIST = 26,
    ATLWM2M_EV_OBJSET = 90,
    ATLWM2M_EV_OBJGET = 91,
    ATLWM2M_EV_DEL_INST = 93,
    ATLWM2M_EV_NFYLIST_NUM = 94,
    ATLWM2M_EV_NFYLIST = 95,
};

// The head of the answers that echo the path.
struct atlwm2m_path_head {
    uint8_t result, zero, kind, zero2;
    uint16_t object, instance, resource, resource_instance;
};
struct atlwm2m_read_res {
    atlwm2m_path_head head;
    void *data;
    uint32_t length;
    uint8_t type;
};
struct atlwm2m_get_res {  // also WRITE_RES
    atlwm2m_path_head head;
    void *data;
    uint16_t length;
    uint8_t type, zero;
};
struct atlwm2m_set_res {
    uint8_t result, zero[3];
    void *data;
    uint16_t length;
};
struct atlwm2m_type_res {
    atlwm2m_path_head head;
    uint8_t type;
};
struct atlwm2m_exist_res {
    atlwm2m_path_head head;
    uint16_t agent;
    uint8_t present, zero;
};
struct atlwm2m_mon_res {
    uint8_t result, mode, zero[2];
    OVRA_LWM2M_URI *list;  // mode 1: six entries, the receiver's to free
    uint16_t zero16;
};
struct atlwm2m_nfyack_uri_res {
    uint8_t result, zero;
    uint16_t agent;
};
struct atlwm2m_nfyack_status_res {
    atlwm2m_nfyack_uri_res head;
    uint8_t enabled;
};
struct atlwm2m_nfyack_list_res {
    uint8_t result, zero;
    uint16_t agent;
    OVRA_LWM2M_URI *list;
    uint8_t count;
};
struct atlwm2m_count_res {  // GET_LIST_NUM
    uint8_t result, zero;
    uint16_t count;
};
struct atlwm2m_list_res {
    uint8_t result, zero[3];
    void *list;
    uint16_t size, written;
    uint8_t more;
};
struct atlwm2m_result_res {  // NEW_INST, DEL_INST, OBJSET
    uint8_t result;
};
struct atlwm2m_objget_res {
    uint8_t result;
    char *text;
    uint32_t length;  // the terminator included
};
struct atlwm2m_nfylist_num_res {
    uint8_t result, zero;
    uint16_t observed, idle, total;
};
struct atlwm2m_nfylist_res {
    uint8_t result, zero[3];
    uint32_t status;
    void *list;
    uint16_t size;
};

// The module lock of the resource commands: every request below holds it
// from its post to its answer.
std::mutex &atlwm2m_res_lock();
// The resource handle pointed at agent (0..3); nullptr when the agent cannot
// be selected. Call under the lock.
OVRA_LWM2M_HANDLE atlwm2m_res_handle(uint32_t agent);
// Whether the commands must wait for a restart of agent (the flag is the
// client control commands'); answers +CME ERROR 1250 then.
bool atlwm2m_res_reboot_blocked(at_cmd &cmd, uint32_t agent);

// One request and its answer. Each call answers the command on failure with
// the code given (the text only logged) and returns false/nullptr.
class atlwm2m_call {
   public:
    atlwm2m_call(at_cmd &cmd, size_t slot_size, std::initializer_list<int> answers);
    ~atlwm2m_call();
    atlwm2m_call(const atlwm2m_call &) = delete;
    atlwm2m_call &operator=(const atlwm2m_call &) = delete;

    // false when the record could not be opened (the command has been answered).
    bool opened() const { return x_ != nullptr; }
    // Memory that outlives a late answer (buffers lent to the agent).
    void *lend(size_t size);
    // Takes the result of the ovra_lwm2m_ call and waits for the answer; the
    // answer slot, or nullptr (answered +CME ERROR 3).
    template <class T>
    T *answer(int posted) {
        return static_cast<T *>(wait(posted));
    }

   private:
    void *wait(int posted);
    at_cmd &cmd_;
    atlwm2m_exchange *x_ = nullptr;
    bool waited_ = false;
};

// The data type of a resource (asked of the agent on h, under the lock); -1
// when the agent did not say.
int atlwm2m_res_type_of(OVRA_LWM2M_HANDLE h, const OVRA_LWM2M_URI &path);

// The first items of a command as the path parsers take them.
struct atlwm2m_items {
    const char *v[6];
    int count;
};
atlwm2m_items atlwm2m_res_items(const at_cmd &cmd);
// Item i as a number of at most digits characters (the check of the
// commands' "number" and "digits" parameters); false when it is not one.
bool atlwm2m_res_number(const at_cmd &cmd, int i, int cls, size_t digits, uint32_t *out);
// The largest information text of a command, its terminator included.
constexpr size_t ATLWM2M_TEXT_MAX = 6145;

// Handlers of atlwm2m_res_inst.cpp and atlwm2m_res_nfy.cpp (rows in atlwm2m_res.cpp).
void atlwm2m_res_newinst(at_cmd &cmd);
void atlwm2m_res_delinst(at_cmd &cmd);
void atlwm2m_res_inst_answer(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, uint16_t size, void *value);
void atlwm2m_res_list(at_cmd &cmd);
void atlwm2m_res_exist(at_cmd &cmd);
void atlwm2m_res_objset(at_cmd &cmd);
void atlwm2m_res_objset_text(OVRA_ATP_HANDLE h, uint16_t instance, uint8_t kind, uint16_t size, void *value);
void atlwm2m_res_objget(at_cmd &cmd);
void atlwm2m_res_nfyackena(at_cmd &cmd);
void atlwm2m_res_nfyackuri(at_cmd &cmd);
void atlwm2m_res_nfylist(at_cmd &cmd);
