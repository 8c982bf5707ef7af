/*
 * Service side of the host QMI framework: the simulated modem registers its
 * services here and answers the requests of the clients of qmi.h.
 *
 * A request reaches the service's handler in the sending thread, without any
 * framework lock held. The handler answers at once or keeps the transaction and
 * answers later from any thread; a transaction that is dropped unanswered is
 * never answered (a synchronous sender then times out, an asynchronous one gets
 * no callback) - that is how a service is muted. Indications are queued to the
 * callback thread for every client of the service that has an indication
 * callback, or for one client.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <span>

#include "platform/qmi/qmi.h"

struct qmi_svc_txn_rec;
using qmi_svc_txn = std::shared_ptr<qmi_svc_txn_rec>;

struct qmi_svc_request {
    uint64_t client_id; /* stable id of the sending client, never 0 */
    uint32_t msg_id;
    std::span<const uint8_t> data; /* valid during the handler call only */
    qmi_svc_txn txn;
};
using qmi_svc_handler = std::function<void(const qmi_svc_request &request)>;

/* 0 on success, -1 when that service instance exists already. Raises the
 * notifiers that wait for the service. */
int qmi_service_register(uint32_t service_id, uint32_t instance, qmi_svc_handler handler);
/* 0 when it was registered. Waiting senders keep waiting for their time-out. */
int qmi_service_unregister(uint32_t service_id, uint32_t instance);
/* Answers a request once; false when it was answered already or its sender
 * gave up. */
bool qmi_service_respond(const qmi_svc_txn &txn, const void *data, size_t length);
/* Sends an indication to every client of the service (client_id 0) or to one
 * client; the number of clients it was queued for. */
int qmi_service_indicate(uint32_t service_id, uint64_t client_id, uint32_t msg_id, const void *data,
                         size_t length);

/* True on the framework's callback thread. */
bool qmi_in_callback_thread();
/* Waits until every callback queued so far has run (returns at once on the
 * callback thread itself). */
void qmi_callbacks_drain();
