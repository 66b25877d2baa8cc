"""Routes through a member that forwards for the others."""

import os
import socket
import subprocess
import threading
import time

from lab import Scenario, main_scenario, wait_for
from lab.group import stored_form
from lab.index import ROUTING_TABLE
from lab.member import ONLINE
from lab.waiting import in_background

HOST = "255.255.255.255"
CHOOSING = {"EnableStaticIP": 1}  # without it, every host route is set at once
NOBODY = 65534
CHOICE_LIMIT = 120  # seconds; one choice takes about 20, and the next starts 20 after it


def routes(member):
    return member.host.run("ip -details route")


def next_hop(member, address):
    words = member.host.run(f"ip route get {address}", check=False).split()
    return words[words.index("via") + 1] if "via" in words else None


def wait_for_next_hop(member, address, hop, **options):
    wait_for(lambda: next_hop(member, address) == hop, f"{member.name} to reach {address} via {hop}", **options)


def wait_for_log(member, text, times=1):
    wait_for(lambda: member.log().count(text) >= times, f"{text!r} in the log of {member.name}", CHOICE_LIMIT)


class Routing(Scenario):
    def setUp(self):
        """Bob runs on a router, so he forwards: to his office as it comes, to the internet under his own address."""
        super().setUp()
        self.server = self.lab.server()
        self.bob = self.lab.member("bob", self.lab.router("bob", delay=0), routing=True)
        self.office = self.lab.host("office", behind=self.bob.host)
        self.office_network = self.office.address.rpartition(".")[0] + ".0"

    def member(self, name, settings=None, delay=None):
        host = self.lab.host(name, behind=self.lab.router(name + "-router"), delay=delay)
        return self.lab.member(name, host, settings, routing=True)

    def hold_routing_table(self, member):
        """No index server gives this member its routing table until the event is set."""
        release = threading.Event()
        self.addCleanup(release.set)
        for index in self.lab.indexes:
            def held(request, answer=index.answer):
                if request.path == ROUTING_TABLE and request.query["user_name"] == member.name:
                    release.wait()
                return answer(request)
            index.answer = held
        return release

    def seen_from(self, member, host):
        """The sender's address that a host reads on the member's pings."""
        with host.capture() as capture:
            member.host.wait_for_ping(host.address)
        (sender,) = {packet.source[0] for packet in capture.packets
                     if packet.protocol == socket.IPPROTO_ICMP and packet.payload[0] == 8}
        return sender

    def test_records_of_the_table(self):
        """
        alice -- NAT --+-- bob -- office, which is also 172.16.0.9
        carol -- NAT --+
        """
        alice, carol, bob, vault = self.member("alice"), self.member("carol", CHOOSING), self.bob, "172.16.0.9"
        self.office.run(f"ip address add {vault}/32 dev eth0")
        bob.host.run(f"ip route add {vault} via {self.office.address}")
        self.lab.group.routing_table = (
            f"0.0.0.0,everything,{bob.address};0,0,{bob.address};172.17.0.0,255.255.0.0,bob;"
            f"{self.office_network},255.255.255.0,{bob.address},0,10.77.0.99:{carol.address};\n"
            f"{vault},{HOST},{bob.address},12,{carol.address}:{bob.address};\n")
        before = {member: routes(member) for member in (alice, carol, bob)}
        self.lab.log_in(alice, carol, bob)

        alice.host.wait_for_ping(self.office.address)
        carol.host.wait_for_ping(vault)
        self.assertEqual([member.host.run("ip route show proto static").split()[:3] for member in (alice, carol, bob)],
                         [[self.office_network + "/24", "via", bob.address], [vault, "via", bob.address], []])
        self.assertEqual(alice.host.ping(vault) + carol.host.ping(self.office.address), 0)
        self.assertNotIn("PING", carol.log())

        alice.host.run(f"ip route delete {self.office_network}/24")
        wait_for_next_hop(alice, self.office.address, bob.address, limit=70)
        alice.host.wait_for_ping(self.office.address)

        for member in before:
            member.log_out()
            self.assertEqual(routes(member), before[member])
            self.assertNotIn(stored_form(member.account.password)[1:], member.log())

    @main_scenario
    def test_default_route(self):
        """
        alice -- NAT --+-- bob
        carol -- NAT --+-- web, dns, server
        """
        web, dns, bob = self.lab.host("web"), self.lab.host("dns"), self.bob
        self.lab.replace_file("/etc/resolv.conf", f"nameserver {dns.address}\n")
        alice, carol = self.member("alice"), self.member("carol")
        router = alice.host.router.gateway
        alice.host.run(f"""ip route delete default
                           ip route add default via {router} proto dhcp src {alice.host.address} metric 100""")
        self.lab.group.routing_table = f"0.0.0.0,0.0.0.0,{bob.address},10,{alice.address};"
        before = routes(alice)
        # The first time, the gateway is a known member before the redirect; the second time, only after it.
        table = self.hold_routing_table(alice)
        self.lab.log_in(bob, carol)
        self.lab.log_in(alice)
        alice.wait_for_ping(bob)
        alice.wait_for_peer(bob)
        table.set()

        def check_redirect():
            wait_for_next_hop(alice, web.address, bob.address)
            self.assertEqual(self.seen_from(alice, web), bob.host.address)
            self.assertEqual(self.seen_from(alice, dns), alice.host.public_address)
            for peer in bob, carol:
                alice.wait_for_ping(peer)
                alice.wait_for_peer(peer, direct=1)
            for host in bob.host, carol.host, self.server.host:
                self.assertEqual(next_hop(alice, host.public_address), router)

        check_redirect()

        self.server.send(alice.account.seen_at, "ServerQuit")
        wait_for_next_hop(alice, web.address, router)
        self.assertEqual(self.seen_from(alice, web), alice.host.public_address)
        check_redirect()

        alice.log_out()
        self.assertEqual(routes(alice), before)

        # After a kick-out nothing serves the tunnel any more, however long the front end takes to log out.
        self.lab.log_in(alice)
        wait_for_next_hop(alice, web.address, bob.address)
        self.server.kick_out(alice.name)
        wait_for_next_hop(alice, web.address, router)

    def test_gateway_choice(self):
        """
        alice ~~ NAT --+~~ bob          alice's own way to `far` takes 400 ms and to `near` none;
                       +-- far, near    bob is 40 ms from everyone
        """
        # Only 1 makes the adapter's address static, but every value other than 0 asks for the choice.
        alice, bob = self.member("alice", {"EnableStaticIP": 2}, delay=0), self.bob
        far, near, router = self.lab.host("far"), self.lab.host("near"), alice.host.router.gateway
        alice.host.line.delay_with[far.address] = 0.2
        bob.host.line.delay = 0.02
        alice.host.run("echo 1 > /proc/sys/net/ipv4/conf/all/rp_filter")  # strict, as some systems have it
        self.lab.group.routing_table = "".join(
            f"{host.address},{HOST},10.77.0.99,0,{bob.address},{bob.address};" for host in (far, near))
        self.lab.log_in(alice, bob)

        wait_for_next_hop(alice, far.address, bob.address, limit=CHOICE_LIMIT)
        self.assertEqual(self.seen_from(alice, far), bob.host.address)
        wait_for_log(alice, "Small circal ping")
        self.assertIn(f"PING RTT for:{near.address} through gateway: {bob.address}", alice.log())
        self.assertEqual(next_hop(alice, near.address), router)

        far.drop("ip protocol icmp")
        wait_for_next_hop(alice, far.address, router)

    @main_scenario
    def test_login_anew_while_pinging_through_a_member(self):
        """
        alice -- NAT --+-- bob -- office
                 server, spare
        """
        alice, bob, spare = self.member("alice", CHOOSING), self.bob, self.lab.server("spare")
        alice.account.servers, bob.account.servers = [self.server], [spare]
        self.lab.group.routing_table = f"{self.office.address},{HOST},{bob.address};"
        self.lab.log_in(alice, bob)

        wait_for_log(alice, f"PING Sending packet to {self.office.address} through gateway")
        alice.account.servers = [spare]
        self.server.quit()
        wait_for_log(alice, "Now Entering EnableRoutingTables", times=2)
        wait_for_next_hop(alice, self.office.address, bob.address, limit=CHOICE_LIMIT)
        alice.host.wait_for_ping(self.office.address)
        self.assertEqual(alice.status(), ONLINE)

    def test_logout_in_every_phase(self):
        """
        five members, each behind a NAT --+-- bob -- office
        """
        # The line that shows the phase, and the longest wait that the routing thread may be in then.
        phases = {"querying": ("Now begin to connect index server", 8),
                  "contacting": ("PING Sending packet to", 1),
                  "surveying": ("Adding Gatewat for", 1),
                  "trying": ("through gateway", 1),
                  "pausing": ("PING Sleep for a while", 1)}
        members = [self.member(name, {**CHOOSING, "EnableUPNPAutoPortMapping": 0}) for name in phases]
        self.hold_routing_table(members[0])
        self.lab.group.routing_table = (f"0.0.0.0,0.0.0.0,{self.bob.address};"
                                        f"{self.office.address},{HOST},{self.bob.address};")
        self.lab.log_in(self.bob)

        def log_out_in_phase(member):
            line, wait = phases[member.name]
            before = routes(member)
            member.start_login()
            wait_for_log(member, line)
            start = time.monotonic()
            member.log_out()
            self.assertLess(time.monotonic() - start, wait + 3, member.name)
            self.assertEqual(routes(member), before, member.name)

        for outcome in [in_background(log_out_in_phase, member) for member in members]:
            outcome.result()

    def test_without_the_rights(self):
        """
        alice -- NAT --+-- bob -- office    alice's front end gives up root once the adapter is open
        """
        alice, bob = self.member("alice", CHOOSING), self.bob
        self.lab.group.routing_table = (f"0.0.0.0,0.0.0.0,{bob.address};172.16.0.0,255.255.0.0,{bob.address};"
                                        f"{self.office.address},{HOST},{bob.address};")
        table = self.hold_routing_table(alice)
        self.lab.log_in(bob)
        self.lab.log_in(alice)
        before = routes(alice)
        os.chmod(self.lab.folder, 0o755)
        subprocess.run(["chown", "-R", str(NOBODY), alice.folder], check=True)
        self.assertEqual(alice.call("SetUser", NOBODY), 0)
        table.set()

        wait_for_log(alice, "CreateIpForwardEntry failed with Error: 5")
        wait_for_log(alice, "Windows Socket Open failed: 10013")
        wait_for_log(alice, "PING Sleep for a while")
        self.assertEqual(routes(alice), before)
        self.assertEqual(alice.status(), ONLINE)
        alice.wait_for_ping(bob)
        self.assertEqual(alice.call("SetUser", 0), 0)
