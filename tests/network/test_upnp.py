"""The home router maps the client's port."""

import time

from lab import Scenario, main_scenario, wait_for
from lab.gateway import GatewayDaemon, ScriptedGateway
from lab.waiting import readable
from lab.wire import body, frame

LOCAL_PORT = 19800
PUBLIC_PORT = 40000  # another than the local one, so that the two cannot be mixed up unnoticed
NOT_FOUND = "nat.discovery failed (Fail to find an UPNP NAT.\n)!"
NEIGHBOUR = "192.168.1.20:19800"


def deleted_ports(gateway):
    return [int(each.arguments["ExternalPort"]) for each in gateway.actions if each.name == "DeletePortMapping"]


class PortMapping(Scenario):
    def setUp(self):
        super().setUp()
        self.server = self.lab.server()
        self.alice = self.member_at_home("alice")
        self.router = self.alice.host.router

    def member_at_home(self, user, **settings):
        home = self.lab.home(user)
        home.router.remap(PUBLIC_PORT)
        return self.lab.member(user, home, settings)

    def acknowledges(self, member, stranger, limit):
        """Whether a host that the member never wrote to gets through to the client."""
        socket = stranger.socket()
        socket.sendto(frame(1, "R", body("ServerHearBeat")), (member.host.public_address, PUBLIC_PORT))
        return bool(readable(socket, limit=limit)) and socket.recv(100) == frame(1, "A")

    def assert_logout_waits_two_seconds(self):
        start = time.monotonic()
        self.alice.log_out()
        self.assertTrue(2 <= (waited := time.monotonic() - start) < 3, waited)

    @main_scenario
    def test_real_gateway(self):
        """
        alice -- NAT, gateway daemon --+-- NAT, gateway daemon -- bob, who has switched mapping off
                              server --+-- stranger
        """
        alice, bob = self.alice, self.member_at_home("bob", EnableUPNPAutoPortMapping=0)
        stranger = self.lab.host("stranger")
        gateway, bobs_gateway = (GatewayDaemon(self.lab, member.host.router) for member in (alice, bob))
        self.lab.log_in(alice, bob)

        self.assertEqual(wait_for(gateway.mappings, "the mapping"), {PUBLIC_PORT: f"{alice.host.address}:{LOCAL_PORT}"})
        self.assertTrue(self.acknowledges(alice, stranger, limit=30))
        self.assertFalse(self.acknowledges(bob, stranger, limit=1))
        self.assertEqual(bobs_gateway.mappings(), {})

        # The daemon's envelopes have the prefix "s", which the listing does not read.
        result, (status, _, error, *lines) = alice.ask("GetUPNPPortMapping")
        self.assertEqual((result, status, lines), (1, "8", []))
        self.assertEqual(error, 'Fail to get mapping info from response data.(NO "SOAP-ENV:Envelope" node.)\n')

        alice.log_out()
        self.assertEqual(gateway.mappings(), {})

    def test_listing_from_the_default_gateway(self):
        """
        alice ------------------------+-- NAT, scripted gateway -- server
        impostor, who answers first --+
        """
        alice = self.alice
        neighbour = self.lab.host("impostor", behind=self.router)
        impostor = ScriptedGateway(self.lab, neighbour, neighbour.address)
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)
        gateway.before_search_answer = lambda: wait_for(lambda: impostor.searches > gateway.searches, "the impostor")
        gateway.entries = [(80, "TCP", "192.168.1.20", 8080, "web"), (53, "UDP", "192.168.1.21", 5353, ""),
                           (22, "TCP", "192.168.1.22", 22, "R&amp;D")]
        self.lab.log_in(alice)
        self.assertEqual(gateway.wait_for("AddPortMapping"), {
            "RemoteHost": "", "ExternalPort": "40000", "Protocol": "UDP", "InternalPort": "19800",
            "InternalClient": "192.168.1.10", "Enabled": "1", "PortMappingDescription": "Tarnwell_192.168.1.10",
            "LeaseDuration": "0"})

        result, (status, description, error, *lines) = alice.ask("GetUPNPPortMapping")
        self.assertEqual((result, status, error), (1, "8", "Totally 3 mapping entries.\n"))
        self.assertRegex(description, r"(?s)^HTTP/1.1 200 OK\r\n.*</root>$")
        self.assertEqual(lines, ["80/TCP[web]-->192.168.1.20:8080\r\n", "53/UDP[]-->192.168.1.21:5353\r\n",
                                 "22/TCP[R&D]-->192.168.1.22:22\r\n"])

        alice.log_out()
        self.assertEqual(gateway.wait_for("DeletePortMapping"),
                         {"RemoteHost": "", "ExternalPort": "40000", "Protocol": "UDP"})
        self.assertEqual((impostor.searches, impostor.actions), (3, []))

    def test_a_new_public_port_replaces_the_mapping(self):
        """
        alice -- NAT that restarts with other ports, scripted gateway --+-- server, spare
        """
        alice, spare = self.alice, self.lab.server("spare")
        alice.account.servers = [self.server]
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)

        def mapped(port):
            return {(port, "UDP"): f"{alice.host.address}:{LOCAL_PORT}"}

        def move_on(port, times):
            self.router.remap(port)
            wait_for(lambda: alice.log().count("This is in CStunClient::UpdateMyExtIPPort") == times, f"port {port}")

        self.lab.log_in(alice)
        wait_for(lambda: gateway.mappings == mapped(PUBLIC_PORT), "the mapping")

        # The server names a port that alice never mapped, and she logs in anew through yet another one.
        move_on(PUBLIC_PORT + 1, 1)
        self.router.remap(PUBLIC_PORT + 2)
        alice.account.servers = [spare]
        self.server.quit()
        wait_for(lambda: gateway.mappings == mapped(PUBLIC_PORT + 2), "the new mapping alone")

        # The logout deletes the mapping, and not the port that the server named last: that one may be another host's.
        move_on(PUBLIC_PORT + 3, 2)
        alice.log_out()
        wait_for(lambda: not gateway.mappings, "no mapping")
        self.assertEqual(deleted_ports(gateway), [PUBLIC_PORT, PUBLIC_PORT + 2])

    def test_a_port_that_the_router_refused_is_never_deleted(self):
        """
        alice ----------+-- NAT, scripted gateway -- server
        neighbour, who holds the public port
        """
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)
        gateway.mappings = {(PUBLIC_PORT, "UDP"): NEIGHBOUR}
        self.lab.log_in(self.alice)
        self.assertEqual(gateway.wait_for("AddPortMapping")["ExternalPort"], str(PUBLIC_PORT))

        # The logout waits for its deletion, which the scripted gateway serves at once.
        start = time.monotonic()
        self.alice.log_out()
        self.assertLess(time.monotonic() - start, 2)
        self.assertEqual(deleted_ports(gateway), [])
        self.assertEqual(gateway.mappings, {(PUBLIC_PORT, "UDP"): NEIGHBOUR})

    def test_the_logout_removes_a_mapping_that_is_still_being_added(self):
        """
        alice ----------+-- NAT that restarts with another port, scripted gateway that is slow to answer -- server
        neighbour, who holds that other port
        """
        alice = self.alice
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)
        gateway.mappings = {(PUBLIC_PORT + 1, "UDP"): NEIGHBOUR}
        release = gateway.hold()
        self.lab.log_in(alice)
        wait_for(lambda: gateway.searches == 1, "the search of the addition")

        # The server names the neighbour's port, and alice leaves before the router has answered her addition.
        self.router.remap(PUBLIC_PORT + 1)
        wait_for(lambda: "This is in CStunClient::UpdateMyExtIPPort" in alice.log(), "the new port")
        self.assert_logout_waits_two_seconds()
        self.assertEqual(gateway.actions, [])
        release.set()
        wait_for(lambda: deleted_ports(gateway), "the deletion")
        self.assertEqual([each.name for each in gateway.actions], ["AddPortMapping", "DeletePortMapping"])
        self.assertEqual(deleted_ports(gateway), [PUBLIC_PORT])
        self.assertEqual(gateway.mappings, {(PUBLIC_PORT + 1, "UDP"): NEIGHBOUR})

    def test_no_gateway(self):
        """alice -- NAT without UPnP -- server"""
        alice = self.alice
        self.lab.log_in(alice)
        wait_for(lambda: NOT_FOUND in alice.log(), "the search to fail")
        # The client asks the server about itself just after it has started the search, which takes three seconds.
        self.assertLess(self.server.wait_for("RequestPeerInfoByName").time - self.server.wait_for("Register").time, 2)

        self.assert_logout_waits_two_seconds()
        wait_for(lambda: alice.log().count(NOT_FOUND) == 2, "the second search to fail, after the logout")

    @main_scenario
    def test_worker_outlives_logout_and_unloading(self):
        """alice -- NAT, scripted gateway that is slow to answer -- server"""
        alice = self.alice
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)
        self.lab.log_in(alice)
        gateway.wait_for("AddPortMapping")

        release = gateway.hold()
        self.assert_logout_waits_two_seconds()
        self.assertEqual(alice.call("Unload"), 0)
        threads = alice.threads()
        release.set()
        gateway.wait_for("DeletePortMapping")
        wait_for(lambda: alice.threads() < threads, "the worker to end")
        alice.stop()

    @main_scenario
    def test_worker_outlives_main(self):
        """alice -- NAT, scripted gateway with a long list"""
        gateway = ScriptedGateway(self.lab, self.router, self.router.gateway)
        gateway.entries = [(port, "UDP", "192.168.1.20", port, "") for port in range(1000)]
        release = gateway.hold()
        self.assertEqual(self.alice.ask("GetUPNPPortMapping"), (1, ["0", "", ""]))

        # From here on the worker is busy, and so runs beside the process's exit handlers.
        gateway.before_answer = lambda: time.sleep(0.005)
        release.set()
        gateway.wait_for("GetGenericPortMappingEntry")
        self.alice.stop()
        self.assertLess(len(gateway.actions), len(gateway.entries))
