#pragma once

// The FTP client's wolfSSL back-end on the SSL API: secure sockets, reads,
// writes, pending bytes and shutdown of ovra_ssl_, and deletes of the SSL
// configuration and context that go through the SSL API's handle table
// (family 6), so that an application whose handles the client took over
// (option 2) has its later delete refused instead of freeing them twice.
//
// Callers: the start-up hooks (ftpc_ssl_api_install of this table).

#include "clients/ftp/ovra_ftpc_utility.h"

const ftpc_ssl_api *ftpc_ssl_backend(void);
