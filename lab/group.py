"""What the index and registration servers know in common."""

import dataclasses
import hashlib
import threading


def stored_form(password):
    return "\x01" + hashlib.md5(password.encode("latin-1")).hexdigest()


@dataclasses.dataclass
class Account:
    user: str
    address: str  # the virtual one
    password: str
    rank: int = 2
    rate: int = 0  # of relaying, in bits per millisecond; 0: no limit
    routing: bool = False  # whether the login answer tells the client to fetch the routing table
    isp: str = "0"
    servers: list = None  # the registration servers that the index names to this user; None: all
    server: object = None  # where the user is logged in
    seen_at: tuple = None  # and from which public address and port


class Group:
    def __init__(self):
        self.name = "team"
        self.netmask = "255.255.255.0"
        self.accounts = {}
        self.servers = []
        self.lock = threading.RLock()  # of all its registration servers
        self.introducing = set()  # (asker, target) while the target has not answered
        self.routing_table = ""  # "destination,mask,gateway[,mode,members,gateways...];" for each route

    def add(self, user, address=None, password=None, **options):
        address = address or f"10.77.0.{len(self.accounts) + 1}"
        self.accounts[user] = Account(user, address, password or f"secret-of-{user}", **options)
        return self.accounts[user]

    def authenticate(self, group, user, stored_password):
        account = self.accounts.get(user)
        if group == self.name and account and stored_password == stored_form(account.password):
            return account

    def online(self, user=None, address=None):
        """The account with that name or virtual address, if it is logged in."""
        accounts = list(self.accounts.values())
        return next((each for each in accounts if each.server and (each.user == user or each.address == address)), None)
