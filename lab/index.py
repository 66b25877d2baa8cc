"""A stand-in index server: HTTP on port 80."""

import dataclasses
import http.server
import socketserver
import threading
import time
import urllib.parse

from .waiting import in_background

MEMBER_LIST = "/group/client_getAllMemberInfos.php"
SERVER_LIST = "/group/client_group_ip.php"
ROUTING_TABLE = "/group/get_routing_tables.php"


@dataclasses.dataclass
class Request:
    time: float
    sender: str
    target: str  # path and query, as they were sent
    headers: dict

    @property
    def path(self):
        return self.target.partition("?")[0]

    @property
    def query(self):
        return dict(urllib.parse.parse_qsl(self.target.partition("?")[2], True, encoding="latin-1"))

    def __str__(self):
        return f"{self.time:10.3f} {self.sender:21} GET {self.target}"


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        request = Request(time.monotonic(), self.client_address[0], self.path, dict(self.headers.raw_items()))
        self.server.seen.append(request)
        if self.server.silent:
            self.server.closed.wait()
            return
        answer = self.server.answer(request)
        self.send_response(404 if answer is None else 200)
        content = (answer or "").encode("latin-1")
        self.send_header("Content-Length", len(content))
        self.end_headers()
        self.wfile.write(content)

    def log_message(self, *_):
        pass


class IndexServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, host, group):
        self.host = host
        self.group = group
        self.silent = False  # while set, requests are taken and never answered
        self.code = None  # a result code to answer with, whoever asks
        self.lists_members = True  # otherwise the member list is empty
        self.seen = []  # every Request
        self.closed = threading.Event()
        with host.inside():
            super().__init__(("0.0.0.0", 80), _Handler)
        in_background(self.serve_forever, 0.05)

    def close(self):
        """From now on connections are refused."""
        self.closed.set()
        self.shutdown()
        self.server_close()

    def requests(self, path):
        return [request for request in list(self.seen) if request.path == path]

    def answer(self, request):
        if request.path not in (MEMBER_LIST, SERVER_LIST, ROUTING_TABLE):
            return None
        account = self.group.authenticate(*map(request.query.get, ("group_name", "user_name", "passwd")))
        if request.path == ROUTING_TABLE:
            return self.group.routing_table if account else ""
        if self.code or not account:
            return f"AuthResult;{self.code or '01'};"
        if request.path == MEMBER_LIST:
            pairs = [(member.user, member.address) for member in self.group.accounts.values() if self.lists_members]
        else:
            pairs = [server.address for server in account.servers or self.group.servers]
        return "AuthResult;00;" + "".join(f"{first};{second};" for first, second in pairs)
