// The Portfolio object's table and handler.
#include <stdio.h>
#include <string.h>

#include "lwm2m/agent/config/appconfig_task.h"
#include "lwm2m/core/client/lwm2m_client.h"
#include "lwm2m/core/client/lwm2m_static_client.h"
#include "lwm2m/core/request/lwm2m_core_values.h"
#include "lwm2m/objects/identity/identity_objects.h"
#include "lwm2m/objects/identity/identity_texts.h"

namespace {

constexpr int kObject = 16;

struct PortfolioRecord {
    uint8_t writable;  // made in mode 1
};

const Lwm2mObjectResourceRow kRows[] = {
    {0, "Identity", ResourceTypeEnum_TypeString, 1, ZAVEL_PORTFOLIO_IDENTITIES, LWM2M_OP_RW},
};

bool acl_test_active() {
    zavel_lwm2m_customization *c = zavel_lwm2m_appconfig_get_customization();
    return c != nullptr && c->acl_test_active != 0;
}

bool registered(StaticClient *, int mode) {
    return mode == 1 || acl_test_active();
}

void start_record(void *record, StaticClient *, int) {
    static_cast<PortfolioRecord *>(record)->writable = zavel_lwm2m_appconfig_get_mode() == 1 ? 1 : 0;
}

int create_identities(StaticClient *client, int i);

void create_instance(StaticClient *client, int instance_id) {
    zavel_lwm2m_object_create_instance(&zavel_portfolio_object, client, instance_id);
    create_identities(client, instance_id);
}

void instance_pass(StaticClient *client, int) {
    create_instance(client, 0);
    create_instance(client, 1);
}

// Identity k of host i: its identity text, then its manufacturer, model and
// software version texts.
void text_of(int i, int k, uint32_t *item, int *index) {
    *item = k == 0 ? ZAVEL_NV_IDENTITY_ITEM : ZAVEL_NV_HOST_ITEM;
    *index = k == 0 ? i : i + 2 * (k - 1);
}

int read_identity(const PortfolioRecord *rec, int i, int k, void **value, int *length) {
    if (k < 0 || k >= ZAVEL_PORTFOLIO_IDENTITIES) return 500;
    char text[ZAVEL_NV_TEXT_SIZE] = "";
    if (!rec->writable) {
        snprintf(text, sizeof text, "%s%d", "Identity", i);
    } else {
        uint32_t item = 0;
        int index = 0;
        text_of(i, k, &item, &index);
        if (zavel_identity_text_read(item, index, text) != 0) text[0] = '\0';
    }
    return zavel_lwm2m_object_reply_text(text, value, length);
}

int write_identity(const PortfolioRecord *rec, int i, int k, const char *text, int size) {
    if (!rec->writable || k < 0 || k >= ZAVEL_PORTFOLIO_IDENTITIES || size < 0 || size >= 255) return 500;
    // A text the NV slot cannot hold is refused before anything is written.
    if (size > ZAVEL_NV_TEXT_MAX) return 500;
    uint32_t item = 0;
    int index = 0;
    text_of(i, k, &item, &index);
    return zavel_identity_text_write(item, index, text, size_t(size)) == 0 ? 204 : 500;
}

// The Identity resource carries its four texts from the start.
int create_identities(StaticClient *client, int i) {
    Lwm2mCoreContext *core = client && client->client ? client->client->core : nullptr;
    for (int k = 1; k < ZAVEL_PORTFOLIO_IDENTITIES; ++k)
        if (Lwm2mCore_CreateOptionalResourceInstance(core, kObject, i, 0, k) != 0) return 500;
    return 201;
}

int handler(void *client, int op, int o, int i, int r, int ri, void **value, int *length, bool *changed) {
    // The identities are instances of resource 0 (the shared opening answers
    // the other resource creates).
    if (op == LWM2M_H_CREATE_RESOURCE && o == kObject && r == 0)
        return create_identities(static_cast<StaticClient *>(client), i);
    Lwm2mObjectInstance *e = nullptr;
    bool done = false;
    int rc = zavel_lwm2m_object_handler_begin(&zavel_portfolio_object, client, op, o, i, r, &e, &done);
    if (rc || done) return rc;
    if (value == nullptr || length == nullptr) return 500;
    zavel_lwm2m_objects_lock();
    PortfolioRecord rec = *static_cast<PortfolioRecord *>(e->record);
    zavel_lwm2m_objects_unlock();
    int k = ri < 0 ? 0 : ri;
    if (op == LWM2M_H_READ) return read_identity(&rec, i, k, value, length);
    if (op != LWM2M_H_WRITE) return 500;
    rc = write_identity(&rec, i, k, static_cast<const char *>(*value), *length);
    if (rc == 204 && changed) *changed = true;
    return rc;
}

}  // namespace

const Lwm2mObjectModule zavel_portfolio_object = {kObject,
                                                  "Portfolio",
                                                  0,
                                                  4,
                                                  kRows,
                                                  sizeof kRows / sizeof kRows[0],
                                                  nullptr,
                                                  0,
                                                  0x1Fu,
                                                  false,
                                                  sizeof(PortfolioRecord),
                                                  start_record,
                                                  handler,
                                                  create_instance,
                                                  registered,
                                                  instance_pass,
                                                  nullptr};
