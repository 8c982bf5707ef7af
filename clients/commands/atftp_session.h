#pragma once

// The #FTP family's session, shared by its command table (atftp.cpp) and its
// transfer runner (atftp_xfer.cpp): the session record and its lock, the
// per-instance transfer slots, and the runner's entry points: online
// transfers between the data connection and the port, a "/mod/" file or the
// update partition; the blocks of a command-mode upload; the port writes of
// a packet download.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "at/engine/at_kit.h"
#include "clients/commands/atftp.h"
#include "clients/ftp/ovra_ftpc_utility.h"
#include "ovra/ovra_atp.h"
#include "ovra/ovra_os.h"
#include "ovra/ovra_pdp.h"
#include "ovra/ovra_trace.h"

#define ATFTP_LOG(lvl, ...) ovra_trace_emit("atftp", __LINE__, TC_GENERIC, (lvl), __VA_ARGS__)

namespace atftp {

constexpr size_t FIELD = 200;
constexpr uint8_t FTP_SSL_ID = 1;

struct Param {
    char server[FIELD + 1];
    char user[FIELD + 1];
    char password[FIELD + 1];
    uint8_t mode;  // 1 passive, 2 active
    uint32_t restart;
    uint16_t port;
    uint16_t tout;  // 100 ms units
    uint8_t cid;
    uint8_t ip_ignoring;
    uint8_t ftps;
    uint8_t ftpext;
    char type;
    OVRA_FTPC_HANDLE client;
    OVRA_PDP_HANDLE pdp;
    uint8_t pdp_type;
    // A data connection held between commands: a command-mode upload
    // (append_state 0/1) or a packet download (pkt_state 2).
    FTPC_CONN *data;
    int data_instance;
    uint8_t append_state;  // 0xFF none
    char pkt_name[FIELD + 1];
    uint8_t pkt_view;
    uint8_t pkt_state;  // 0 idle, 2 running, 1 finished
    uint32_t pkt_expected;
    uint32_t delivered;
};

// One online transfer per instance; static so that a late data event finds
// a valid record.
struct Slot {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
    // The transfer's event group and inactivity timer; NULL when none runs.
    std::atomic<ovra_os_ev> ev{nullptr};
    ovra_os_tmr timer = nullptr;
};

// Bits of a transfer's event group.
enum : uint32_t { XFER_STOP = 0x2, XFER_ERROR = 0x4, XFER_TIMEOUT = 0x8, XFER_DATA = 0x10 };

// Guards the session record. A transfer holds the session's data connection:
// while one runs, only its own instance may use the session.
extern std::recursive_mutex session_lock;
extern Param session;
extern int xfer_instance;
extern Slot slots[OVRA_ATP_INSTANCES];

// Escape, port closed or context lost: the worker ends the transfer.
void slot_stop(Slot &s);
// The final result of a transfer, given after its command returned.
void finish(OVRA_ATP_HANDLE h, uint16_t inst, std::optional<cme_code> fault);
// Ends a held data connection (command-mode upload, packet download); 1
// when closed cleanly or nothing was held.
int drop_held_data();

enum class Dir { download, upload };
// Where a download goes.
enum class Sink { port, file, ota };

extern const AtftpPartitionWriter *partition_writer;
// Full blocks between two updates of the restart record (1..4).
extern uint8_t block_multiplier;

struct Xfer {
    OVRA_ATP_HANDLE h;
    uint16_t inst;
    Dir dir;
    FTPC_CONN *data;
    FTPC_CONN *control;
    uint32_t tout_ms;
    Sink sink = Sink::port;
    bool verbose = false;   // "#" per 4096 bytes received
    int fd = -1;            // Sink::file
    std::string file = {};  // Sink::file: replaced by the download (fd's file) when it ends well
    uint32_t block = 0;     // Sink::ota: bytes of one partition write
    uint32_t offset = 0;    // Sink::ota: where the download starts in the partition
};

// Starts the worker of a transfer whose data connection is open; called
// with the session lock held.
void launch(Xfer x, uint8_t input_mode);

// Writes all of `data` to the port in pieces that leave `keep_free` bytes of
// its output space; false when the port failed or stayed full.
bool port_write(OVRA_ATP_HANDLE h, uint16_t inst, const char *data, size_t n, int keep_free);
// The bytes of one #FTPRECV to the port, as they are or in hex (hex_view);
// nothing, or the +CME fault.
std::optional<cme_code> packet_deliver(OVRA_ATP_HANDLE h, uint16_t inst, const char *buf, size_t n,
                                       bool hex_view);

// A command-mode upload's next block (size bytes, eof: the last one); false
// without memory. block_drop forgets it.
bool block_start(uint16_t inst, uint32_t size, uint8_t eof);
void block_drop(uint16_t inst);

// The data events of the transfer commands and of #FTPAPPEXT.
void xfer_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);
void append_ext_data(OVRA_ATP_HANDLE h, uint16_t inst, uint8_t kind, uint16_t size, void *value);

// ---- the session (atftp_session.cpp) ----

// Releases the session's PDP binding; 1 when every step succeeded.
int pdp_deinit();
// QUIT, client release, PDP release; every step runs. 1 when all succeeded.
int close_all(uint8_t skip_quit);
// Binds the session to its context (the first active one unless cid_given);
// nothing, or the +CME fault of a failed binding.
std::optional<cme_code> pdp_bind(bool cid_given);
// The client's socket set-up on the session's context.
int sock_cfg(int32_t socket, void *pdp, int8_t cid, uint8_t pdp_type);
// The SSL ID 1 settings that FTPS needs are there.
bool ssl_param_ok();
// Connect, optional TLS, login: 0 done, 1 connect or login failed, 3 not
// resolved, 4 AUTH TLS refused.
int connect_server(const char *host_port);

}  // namespace atftp
