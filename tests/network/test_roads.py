"""The roads by which a member may speak for itself: they must go on working when its address changes."""

import sys
import time

from lab import Scenario, wait_for


class Roads(Scenario):
    def mapped_bob(self, settings=None, **options):
        """bob behind a NAT that forwards port 40000 to his port, and sends from port 30000."""
        mapping = {"MappingPort": 40000, "EnableUPNPAutoPortMapping": 0}
        bob = self.lab.member("bob", self.lab.home("b"), settings={**(settings or {}), **mapping}, **options)
        bob.host.router.forward(40000, bob.host, 19800)
        bob.host.router.remap(30000)
        return bob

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
        bob = self.mapped_bob()
        router = bob.host.router
        wire = alice.host.capture()
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        alice.wait_for_peer(bob, direct=1, public=f"{router.public_address}:40000")

        wait_for(lambda: "RTT test result for Usr(bob)" in alice.log(), "the end of alice's test cycle", 120)
        ports = {packet.source[1] for packet in wire.udp(source=router.public_address, containing=b";PathTest")}
        self.assertIn(30000, ports, "bob's probes and answers did not come from another port than the mapped one")
        self.assertEqual(alice.peers()["bob"].path, "0")
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

    def idle_beside_an_unmapped_pair(self, settings):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
                         +-- NAT -- carol   an ordinary NAT, for comparison
                       server
        Once all are direct, nobody says anything for three minutes.
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), rank=3, settings=settings)
        bob = self.mapped_bob(settings)
        carol = self.lab.member("carol", self.lab.home("c"), settings=settings)
        router = bob.host.router
        wire = alice.host.capture()
        self.lab.log_in(alice, bob, carol)
        self.lab.introduce(alice, bob)
        self.lab.introduce(alice, carol)
        mapped = f"{router.public_address}:40000"
        alice.wait_for_peer(bob, direct=1, public=mapped)
        for one, other in (alice, carol), (bob, alice), (carol, alice):
            one.wait_for_peer(other, direct=1)
        carols = alice.peers()["carol"].public

        start, reach, failed = time.monotonic(), set(), alice.log().count("Retransmit failed")
        while time.monotonic() - start < 180:
            reach |= {(one.name, other.name, one.peers()[other.name].direct)
                      for one, other in ((alice, bob), (bob, alice), (alice, carol), (carol, alice))}
            time.sleep(2)

        def sent_to(public):
            ip, port = public.split(":")
            return [packet for packet in wire.udp(source=alice.host.address, destination=ip)
                    if packet.destination[1] == int(port)]
        idle_to_bob = [packet for packet in sent_to(mapped) if packet.time >= start]
        idle_to_carol = [packet for packet in sent_to(carols) if packet.time >= start]
        # Each reliable frame goes out again until it is acknowledged, under the same number.
        reliable = [packet.payload[:16] for packet in sent_to(mapped) if packet.payload[15:16] in (b"R", b"S")]
        resent = sorted({frame for frame in reliable if reliable.count(frame) > 1})
        print(f"idle 180 s: {len(idle_to_bob)} datagrams to {mapped}, {len(idle_to_carol)} to {carols}; "
              f"{len(reliable)} reliable frames to {mapped} in all, {len(resent)} of them resent; "
              f"{alice.log().count('Retransmit failed') - failed} sends given up by alice; states seen {sorted(reach)}",
              file=sys.stderr)
        self.assertEqual({state for *_, state in reach}, {1}, sorted(reach))
        self.assertEqual(resent, [])
        self.assertNotIn(f"Message send to {mapped} failed", alice.log())
        self.assertLessEqual(len(idle_to_bob), len(idle_to_carol))
        return wire, alice, bob

    def test_a_member_with_a_mapped_port_stays_direct_and_costs_no_more_than_another_while_idle(self):
        self.idle_beside_an_unmapped_pair({})

    def test_an_encrypting_member_with_a_mapped_port_stays_direct_and_costs_no_more_than_another_while_idle(self):
        wire, alice, bob = self.idle_beside_an_unmapped_pair({"enable_encrypt": 1})
        alice.wait_for_ping(bob)
        self.assertIn("alice;E", wire.frame_kinds())

    def test_a_key_reply_to_a_member_with_a_mapped_port_goes_there_once_and_is_acknowledged(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
                       server, far away    what it relays comes after the Hellos have made the pair direct

        bob leads the agreement, and his address is the smaller, so his consent brings no offer: the offers come in
        key messages, and alice replies to each one directly, to his mapped port.
        """
        server = self.lab.server(delay=0.2)
        settings = {"enable_encrypt": 1}
        alice = self.lab.member("alice", self.lab.host("a"), rank=3, settings=settings, address="10.77.0.2")
        bob = self.mapped_bob(settings, address="10.77.0.1")
        router = bob.host.router
        wire = alice.host.capture()
        self.lab.log_in(alice, bob)
        self.lab.introduce(alice, bob)
        mapped = f"{router.public_address}:40000"
        alice.wait_for_peer(bob, direct=1, public=mapped)
        bob.wait_for_peer(alice, direct=1)
        time.sleep(10)  # a frame that nobody acknowledges goes out again meanwhile

        def frames(source, destination, containing):
            return [packet.payload[5:16] for packet in wire.udp(source=source[0], containing=containing)
                    if packet.source[1] == source[1] and packet.destination == destination]
        to_mapped = frames((alice.host.address, 19800), (router.public_address, 40000), b";CryptPara;")
        acknowledged = frames((router.public_address, 30000), (alice.host.address, 19800), b"")
        reliable = [frame for frame in frames((alice.host.address, 19800), (router.public_address, 40000), b"")
                    if frame[-1:] in (b"R", b"S")]
        print(f"{len(reliable)} reliable frames to {mapped}, {len(set(reliable))} of them distinct; "
              f"key messages to {mapped}: {len(to_mapped)}, {len(set(to_mapped))} of them distinct; "
              f"{len([frame for frame in to_mapped if frame[:9] + b';A' in acknowledged])} acknowledged from port "
              f"30000; {alice.log().count('Retransmit failed')} sends given up by alice", file=sys.stderr)
        self.assertNotEqual(to_mapped, [], "no key message went to the mapped port")
        self.assertEqual(len(to_mapped), len(set(to_mapped)), "a key message to the mapped port was resent")
        for frame in to_mapped:
            self.assertIn(frame[:9] + b";A", acknowledged)
        self.assertNotIn("Retransmit failed", alice.log())
        self.assertEqual({alice.peers()["bob"].direct, bob.peers()["alice"].direct}, {1})

        marker = b"for your eyes"
        self.assertEqual(alice.ping(bob, count=5, size=1352, options=f"-p {marker.hex()} -w 30"), 5)
        self.assertEqual(wire.udp(containing=marker), [])
        self.assertEqual(self.relayed_of_ten_pings(server, alice, bob), (0, 0))

    def test_crossing_introductions_leave_a_member_with_a_mapped_port_as_direct_as_one_does(self):
        """
        alice (rank 3) --+-- NAT -- bob     the NAT forwards port 40000 to bob's port, and sends from port 30000
                       server, which answers alice's request by address and bob's by name at once

        Each gets a contact request, greets the other, and then an introduction, which replaces the node that the
        request made. The server passes on the consents so that each new node comes after the other's Hellos: bob's
        second burst reaches alice before her second node does.
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.host("a"), rank=3)
        bob = self.mapped_bob()
        router = bob.host.router
        self.lab.log_in(alice, bob)
        wire = alice.host.capture()

        def hellos_from_bob():
            """The numbers of his probes to her public address and port, one for each burst."""
            probes = wire.udp(source=router.public_address, containing=b";Hello;bob;")
            # Her address list names her public address too, so a burst probes it twice: without and with LAN mark.
            return {packet.payload[5:14] for packet in probes
                    if packet.destination[1] == 19800 and packet.payload.split(b";")[6:9] == [b"0", b"0", b"0"]}

        # Bob does not answer, so that he asks only by her name, upon her relayed frame.
        with bob.host.drop("icmp type echo-request"):
            server.hold("IntroduceReqByName", "IntroduceReqByIP", "ContactAck")
            alice.ping(bob, count=1)
            wait_for(lambda: server.introduction_requests("alice", {bob.address})
                     and server.introduction_requests("bob", {"alice"}), "both requests at the server")
            server.release("IntroduceReqByName", "IntroduceReqByIP")
            wait_for(lambda: server.messages("ContactAck", "alice") and server.messages("ContactAck", "bob"),
                     "both consents")
            first = min(packet.time for packet in wire.udp(containing=b";Hello;"))
            server.release_from("alice", "ContactAck")
            wait_for(lambda: len(hellos_from_bob()) == 2, "bob's second burst at alice")
            server.release("ContactAck")

            def both_direct():
                return (alice.peers().get("bob", None) and alice.peers()["bob"].direct == 1
                        and bob.peers().get("alice", None) and bob.peers()["alice"].direct == 1
                        and not self.lab.group.introducing and server.all_acknowledged())
            wait_for(both_direct, "both sides direct, their introductions over", 60)
            print(f"both direct {time.monotonic() - first:.2f} s after the first Hello", file=sys.stderr)
            self.assertLess(time.monotonic() - first, 5)
        requests = [message.body for message in server.seen if message.name.startswith("IntroduceReq")]
        self.assertEqual(len(requests), 2, requests)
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
