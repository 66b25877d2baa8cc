"""UPnP gateways for the lab's routers: Debian's daemon, and one that follows a script."""

import collections
import re
import socket
import subprocess
import threading

from .waiting import PATIENCE, Worker, in_background, readable, wait_for

SEARCH_GROUP, SEARCH_PORT = "239.255.255.250", 1900
HTTP_PORT = 5000


class GatewayDaemon:
    """miniupnpd on a Router. It edits the rules of that namespace alone."""

    def __init__(self, lab, router):
        self.router = router
        router.nft("""table inet filter {
            chain miniupnpd {}
            chain prerouting_miniupnpd {}
            chain postrouting_miniupnpd {}
            chain forward { type filter hook forward priority filter; jump miniupnpd; }
            chain prerouting { type nat hook prerouting priority dstnat; jump prerouting_miniupnpd; }
            chain postrouting { type nat hook postrouting priority srcnat; jump postrouting_miniupnpd; }
        }""")
        settings = lab.folder / f"{router.name}.conf"
        settings.write_text("".join(f"{name}={value}\n" for name, value in {
            "ext_ifname": "eth0",
            "ext_ip": "11.0.0.1",  # it maps nothing for a reserved address such as the lab's; nothing is sent to this
            "listening_ip": "lan0",
            "http_port": HTTP_PORT,
            "force_igd_desc_v1": "yes",
            "secure_mode": "yes",  # a host may map ports to its own address only
            "uuid": "00000000-0000-4000-8000-000000000001",
        }.items()))
        output = settings.with_suffix(".log")
        with open(output, "w") as file:
            process = router.start("miniupnpd", "-d", "-f", settings, "-P", settings.with_suffix(".pid"),
                                   stdout=file, stderr=subprocess.STDOUT)

        def listens():
            assert process.poll() is None, f"the gateway daemon ended:\n{output.read_text()}"
            return SEARCH_GROUP in router.run("ip maddress show lan0")
        wait_for(listens, f"the gateway daemon of {router.name}")

    def mappings(self):
        """{external port: "address:port"}, as the router's rules have them."""
        rules = self.router.run("nft list chain inet filter prerouting_miniupnpd")
        return {int(port): target for port, target in re.findall(r"dport (\d+) .*?dnat ip to (\S+)", rules)}


Action = collections.namedtuple("Action", "name arguments")

DESCRIPTION = """<?xml version="1.0"?>
<root><device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>
<controlURL>/control</controlURL></service></serviceList>
</device></deviceList></device></deviceList></device></root>"""

ENTRY = """<SOAP-ENV:Envelope><SOAP-ENV:Body><u:GetGenericPortMappingEntryResponse>
<NewExternalPort>{}</NewExternalPort><NewProtocol>{}</NewProtocol><NewInternalClient>{}</NewInternalClient>
<NewInternalPort>{}</NewInternalPort><NewPortMappingDescription>{}</NewPortMappingDescription>
</u:GetGenericPortMappingEntryResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"""


class ScriptedGateway:
    """Answers at that address of the host and maps nothing. It keeps what it was asked to map, refuses a port that it
    keeps for another client, and refuses to delete what it does not keep."""

    def __init__(self, lab, host, address):
        self.entries = []  # what it lists: (external port, protocol, client, port, description)
        self.mappings = {}  # what it keeps: {(external port, protocol): "client:port"}
        self.searches = 0  # that it has answered
        self.actions = []
        self.before_search_answer = lambda: None
        self.before_answer = lambda: None  # to an HTTP request
        self._address = address
        self._search = host.socket(port=SEARCH_PORT)
        self._search.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                                socket.inet_aton(SEARCH_GROUP) + socket.inet_aton(address))
        self._listener = host.socket(socket.SOCK_STREAM, port=HTTP_PORT)
        self._listener.listen()
        lab.cleanups.callback(Worker(self._step).stop)

    def hold(self):
        """Leaves HTTP requests unanswered until the Event that this gives is set."""
        release = threading.Event()
        self.before_answer = lambda: release.wait(PATIENCE)
        return release

    def wait_for(self, name):
        """The arguments of the first action of that name."""
        return wait_for(lambda: next((each.arguments for each in self.actions if each.name == name), None), name)

    def _step(self):
        ready = readable(self._search, self._listener)
        if self._search in ready:
            asker = self._search.recvfrom(2000)[1]
            self.before_search_answer()
            location = f"http://{self._address}:{HTTP_PORT}/description.xml"
            self._search.sendto(f"HTTP/1.1 200 OK\r\nLOCATION: {location}\r\n\r\n".encode(), asker)
            self.searches += 1
        if self._listener in ready:
            in_background(self._serve, self._listener.accept()[0])

    def _serve(self, connection):
        with connection:
            request = connection.recv(4000).decode()
            self.before_answer()
            body = DESCRIPTION if request.startswith("GET") else self._act(request)
            status = "500 Internal Server Error" if body is None else "200 OK"
            connection.sendall(f"HTTP/1.1 {status}\r\n\r\n{body or ''}".encode())

    def _act(self, request):
        action = Action(re.search(r'#(\w+)"', request)[1], dict(re.findall(r"<New(\w+)>([^<]*)</", request)))
        self.actions.append(action)
        arguments = action.arguments
        key = (int(arguments.get("ExternalPort") or 0), arguments.get("Protocol"))
        if action.name == "AddPortMapping":
            target = f"{arguments['InternalClient']}:{arguments['InternalPort']}"
            if self.mappings.setdefault(key, target) != target:
                return None
            return ""
        if action.name == "DeletePortMapping":
            return "" if self.mappings.pop(key, None) else None
        index = int(action.arguments["PortMappingIndex"])
        return ENTRY.format(*self.entries[index]) if index < len(self.entries) else None
