#pragma once

// What the files of the #LWM2M resource and instance commands share: their
// handlers (registered by atlwm2m_res.cpp's table), the parameter readers
// and the resource-type question asked before a value is read or written.
//
// Owner: lwm2m/commands. Callers: lwm2m/commands/atlwm2m_res*.cpp.

#include <stddef.h>
#include <stdint.h>

#include "at/engine/at_kit.h"
#include "lwm2m/commands/atlwm2m.h"
#include "ovra/ovra_lwm2m.h"

// Answer event ids of the requests of these commands.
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

// The first items of a command as the path parsers take them.
struct atlwm2m_items {
    const char *v[6];
    int count;
};
atlwm2m_items atlwm2m_res_items(const at_cmd &cmd);
// Item i as a number of at most digits characters (the check of the
// commands' "number" and "digits" parameters); false when it is not one.
bool atlwm2m_res_number(const at_cmd &cmd, int i, int cls, size_t digits, uint32_t *out);
// The data type of a resource of agent, asked on s; -1 when the agent did
// not say (the command has then been answered +CME ERROR 3 or 4).
int atlwm2m_res_type(atlwm2m_sync &s, uint32_t agent, const OVRA_LWM2M_URI &path);

// Handlers of atlwm2m_res_inst.cpp, atlwm2m_res_obj.cpp and atlwm2m_res_nfy.cpp.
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
