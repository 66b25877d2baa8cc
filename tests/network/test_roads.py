"""The roads by which a member may speak for itself: they must go on working when its address changes."""

from lab import Scenario, wait_for


class Roads(Scenario):
    def met_through_a_nat(self):
        """alice on a public address and bob behind a NAT, introduced to each other by their server."""
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        bob = self.lab.member("bob", self.lab.home("b"))
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        return server, alice, bob

    def test_a_member_mapped_to_a_new_port_is_direct_again_there(self):
        """
        alice --+-- NAT (restarts with another port) -- bob
              server
        """
        server, alice, bob = self.met_through_a_nat()
        router = bob.host.router
        alice.wait_for_peer(bob, direct=1, public=f"{router.public_address}:19800")

        router.remap(30000)
        alice.wait_for_ping(bob)
        alice.wait_for_peer(bob, direct=1, public=f"{router.public_address}:30000")
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

    def test_a_member_with_a_new_public_address_is_found_again_through_the_server(self):
        """
        alice --+-- NAT (gets another public address) -- bob
              server
        """
        server, alice, bob = self.met_through_a_nat()
        alice.wait_for_peer(bob, direct=1)

        address = bob.host.router.renumber()
        wait_for(lambda: bob.account.seen_at[0] == address, "the server to see bob at his new address")
        alice.wait_for_ping(bob, limit=90)
        alice.wait_for_peer(bob, direct=1, public=f"{address}:19800", limit=90)
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

    def test_a_member_with_a_mapped_port_is_reached_directly(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
                       server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), rank=3)
        mapped = {"MappingPort": 40000, "EnableUPNPAutoPortMapping": 0}
        bob = self.lab.member("bob", self.lab.home("b"), settings=mapped)
        router = bob.host.router
        router.forward(40000, bob.host, 19800)
        router.remap(30000)
        wire = alice.host.capture()
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1, public=f"{router.public_address}:40000")

        wait_for(lambda: "RTT test result for Usr(bob)" in alice.log(), "the end of alice's test cycle", 120)
        ports = {packet.source[1] for packet in wire.udp(source=router.public_address, containing=b";PathTest")}
        self.assertIn(30000, ports, "bob's probes and answers did not come from another port than the mapped one")
        self.assertEqual(alice.peers()["bob"].path, "0")
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

    def test_a_first_contact_costs_one_introduction(self):
        """
        alice --+-- NAT -- carol
              server, which passes on carol's consent only once her Hellos have reached alice
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"))
        carol = self.lab.member("carol", self.lab.home("c"))
        self.lab.log_in(alice, carol)
        wire = alice.host.capture()

        server.hold("ContactAck")
        alice.ping(carol, count=1)
        wait_for(lambda: wire.udp(destination=alice.host.address, containing=b";Hello;carol;"),
                 "carol's Hello before alice's introduction")
        server.release("ContactAck")
        self.lab.introduce(alice, carol)
        alice.wait_for_peer(carol, direct=1)
        carol.wait_for_peer(alice, direct=1)

        requests = [message.body for message in server.introduction_requests("alice", {"carol", carol.address})]
        self.assertEqual(len(requests), 1, requests)

    def test_members_of_two_servers_use_them_and_meet_again_after_one_quits(self):
        """
        alice (rank 3) -- NAT --+---------------+-- NAT -- bob (rank 3), whose firewall lets UDP out to servers only
                              west -- 50 ms -- east, which quits
        """
        west, east = self.lab.server("west", delay=0), self.lab.server("east")
        west.host.line.delay_with[east.host.address] = 0.05
        alice = self.lab.member("alice", self.lab.home("a"), servers=[west], rank=3)
        bob = self.lab.member("bob", self.lab.home("b"), servers=[east], rank=3)
        bob.host.nft(f"""table ip firewall {{
            chain leaving {{
                type filter hook output priority filter
                oifname "lo" accept
                meta l4proto udp ip daddr != {{ {west.host.address}, {east.host.address} }} drop
            }}
        }}""")
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        self.assertNotEqual(alice.peers()["bob"].direct, 1)

        alice.wait_for_peer(bob, path="2", limit=120)
        bob.wait_for_peer(alice, path="2", limit=120)
        self.assertEqual(self.relayed_of_ten_pings(east, alice, bob), (10, 0))
        self.assertEqual(self.relayed_of_ten_pings(west, alice, bob), (0, 10))

        bob.account.servers = [west]
        east.quit()
        west.wait_for("Register", "bob", limit=120)
        bob.wait_until_online()
        alice.wait_for_ping(bob, limit=120)
        bob.wait_for_ping(alice, limit=120)
        self.assertEqual(self.relayed_of_ten_pings(west, alice, bob), (10, 10))
