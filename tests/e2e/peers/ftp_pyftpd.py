# pyftpdlib on one address for the FTP client's tests:
#   ftp_pyftpd.py HOST PORT HOME [CERT_PEM]
# User "user" with password "secret" and anonymous, both with every right on
# HOME; with CERT_PEM the server offers explicit TLS (not required).
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

host, port, home = sys.argv[1], int(sys.argv[2]), sys.argv[3]
cert = sys.argv[4] if len(sys.argv) > 4 else None
# PYFTPD_DEBUG=1 logs every command (tests read them from the log).
logging.basicConfig(level=logging.DEBUG if os.environ.get("PYFTPD_DEBUG") else logging.WARNING)

authorizer = DummyAuthorizer()
authorizer.add_user("user", "secret", home, perm="elradfmwMT")
authorizer.add_anonymous(home, perm="elradfmwMT")

handler = TLS_FTPHandler if cert else FTPHandler
if cert:
    handler.certfile = cert
    handler.tls_control_required = False
    handler.tls_data_required = False
handler.authorizer = authorizer
# PYFTPD_SEND_LIMIT=N sends downloads at N bytes per second (plain FTP only),
# so that a test can act while one runs.
if os.environ.get("PYFTPD_SEND_LIMIT") and not cert:
    ThrottledDTPHandler.write_limit = int(os.environ["PYFTPD_SEND_LIMIT"])
    handler.dtp_handler = ThrottledDTPHandler
# The client writes an EPRT address in full ("0:0:0:0:0:0:0:1"), which this
# server compares with "::1" as text; the peer is always loopback here.
handler.permit_foreign_addresses = True
handler.banner = "pyftpdlib ready"

server = FTPServer((host, port), handler)
server.serve_forever()
