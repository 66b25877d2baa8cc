"""Finding a server, logging in and staying logged in."""

import re

from lab import Scenario, main_scenario, wait_for
from lab.index import MEMBER_LIST, SERVER_LIST
from lab.member import KICKED_OUT, LOGIN_REFUSED, NO_ADAPTER, OFFLINE, ONLINE

SESAME_MD5 = "c8dae1c50e092f3d877192fc555b1dcf"


def without_number(datagram):
    return re.sub(rb"^STUN;\d{9};", b"STUN;#;", datagram)


class Login(Scenario):
    @main_scenario
    def test_bytes_on_the_wire(self):
        """
        alice -- NAT --+-- server
                     index1
        """
        server = self.lab.server()
        server.greeting = "Welcome; mind the gap"
        alice = self.lab.member("alice", self.lab.home("a"), password="sesame", debug=2)
        wire = alice.host.capture()

        def sent(piece):
            return [packet.payload for packet in wire.udp(alice.host.address, server.host.address, piece)]

        def first_sends(piece, count):
            wait_for(lambda: len(set(sent(piece))) >= count, f"{count} datagrams with {piece}", 120)
            return list(dict.fromkeys(sent(piece)))

        def texts(piece, count):
            return [without_number(datagram) for datagram in first_sends(piece, count)]

        self.assertEqual(alice.call("VPNLogIn", *alice.credentials), 1)
        self.assertIn("10.77.0.1/24", alice.host.addresses())
        self.assertEqual(alice.notices, [("Message", "Login Success!\n\n\nWelcome; mind the gap\n")])

        query = f"?group_name=team&user_name=alice&passwd=%01{SESAME_MD5}&vendor=0"
        self.assertEqual([request.target for request in self.lab.index1.seen],
                         ["/group/client_getAllMemberInfos.php" + query, "/group/client_group_ip.php" + query])
        headers = self.lab.index1.seen[0].headers
        self.assertEqual((headers["Host"], headers["User-Agent"]),
                         ("index1.velto.test", "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)"))
        self.assertEqual(self.lab.index2.seen, [])

        self.assertEqual(texts(b"NetRTTTest", 3),
                         [b"STUN;#;U;NetRTTTest;1;%d;203.0.113.12;%s;\0" % (probe, b"a" * 500) for probe in range(3)])
        gateway_mac = re.search(r"ether (\S+)", alice.host.router.run("ip link show lan0"))[1].replace(":", "")
        (register,) = texts(b"Register", 1)
        self.assertRegex(register.decode(), f"^STUN;#;R;Register;team;alice;\x01{SESAME_MD5};1;[0-9a-f]{{32}};"
                                            f"Chinese;2\\.6\\.0;{gateway_mac};\0$")
        self.assertEqual(texts(b"RequestPeerInfo", 1), [b"STUN;#;R;RequestPeerInfoByName;team;alice;\0"])

        # Slices inward: out of order and one of them twice. Each is acknowledged, and the whole is delivered once.
        self.assertEqual(alice.call("CreateVeltoSocket", 10), 1)
        first = b"STUN;000000041;S;000;002;PathTest;team;alice;bob;1;11;" + b"X" * 1271 + b";\0"
        second = b"STUN;000000042;S;001;002;end;;\0"
        for datagram in second, first, second, b"STUN;000000043;R;PathTest;team;alice;bob;1;11;next;\0":
            server.send_datagram(alice.account.seen_at, datagram)
        wait_for(lambda: sent(b";000000043;") and len(alice.datagrams) >= 2, "both messages")
        self.assertEqual(alice.datagrams, [(10, "bob", b"X" * 1271 + b"end"), (10, "bob", b"next")])
        self.assertEqual(sent(b";00000004"), [b"STUN;0000000%d;A;\0" % number for number in (42, 41, 42, 43)])

        # Slices outward.
        self.assertEqual(alice.call("Send", 10, "bob", b"Y" * 1400), 1400)
        self.assertEqual(texts(b";S;", 2), [b"STUN;#;S;000;002;PathTest;team;bob;alice;1;11;" + b"Y" * 1271 + b";\0",
                                            b"STUN;#;S;001;002;" + b"Y" * 129 + b";;\0"])
        one, other = (int(datagram[5:14]) for datagram in first_sends(b";S;", 2))
        self.assertEqual(other, one + 1)

        self.assertEqual(texts(b"HearBeat", 4),
                         [b"STUN;#;%s;HearBeat;team;alice;0;\0" % kind for kind in (b"U", b"U", b"R", b"U")])
        server.wait_for("HearBeat", count=4)
        times = [beat.time for beat in server.messages("HearBeat")]
        self.assertTrue(9 < (times[3] - times[0]) / 3 < 17, times)  # 10 s, or 15 when a 5 s tick comes just too soon

        alice.log_out()
        self.assertEqual(texts(b"UserQuit", 1), [b"STUN;#;R;UserQuit;team;alice;\0"])
        self.assertEqual(alice.host.interfaces(), {"lo", "eth0"})

    @main_scenario
    def test_faster_server_first_and_the_other_when_it_quits(self):
        """
        alice -- NAT --+-- 150 ms -- slow
                       +-- fast
        """
        slow, fast = self.lab.server("slow", delay=0.15), self.lab.server("fast")
        alice = self.lab.member("alice", self.lab.home("a"))
        self.lab.log_in(alice)
        self.assertIs(alice.account.server, fast)
        self.assertEqual(len(slow.messages("NetRTTTest")), 3)

        alice.account.address = "10.77.0.99"
        fast.quit()
        self.assertEqual(slow.wait_for("Register").fields[3], "0")  # not a first login
        alice.wait_until_online()
        self.assertEqual(set(alice.host.addresses()), {"127.0.0.1/8", "192.168.1.10/24", "10.77.0.99/24"})
        self.assertIn("ether 00:00:0a:4d:00:63", alice.host.run(f"ip link show {alice.adapter()}"))
        self.assertEqual(len(self.lab.index1.requests(SERVER_LIST)), 1)  # the runner-up was remembered
        self.assertEqual(len(alice.notices), 1)

        bob = self.lab.member("bob", self.lab.home("b"), servers=[slow])
        self.lab.log_in(bob)
        bob.wait_for_ping(alice)

    def test_silent_server_is_left_for_the_other(self):
        """
        alice -- NAT --+-- one
                       +-- two
        """
        servers = {self.lab.server("one"), self.lab.server("two")}
        alice = self.lab.member("alice", self.lab.home("a"))
        self.lab.log_in(alice)
        first = alice.account.server
        first.wait_for("HearBeat")  # from here on, only a reliable heartbeat can show the loss
        first.silent = True

        (other,) = servers - {first}
        other.wait_for("Register", limit=120)
        alice.wait_until_online()

    def test_dead_index_servers(self):
        """
        alice -- NAT --+-- index1 (never answers, later refuses)
                       +-- index2 (later refuses)
                       +-- server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        self.lab.index1.silent = True
        self.lab.log_in(alice)
        for index in self.lab.indexes:
            self.assertEqual([request.path for request in index.seen], [MEMBER_LIST, SERVER_LIST])

        alice.stop()  # a new process knows nothing but what was stored
        for index in self.lab.indexes:
            index.close()
        self.lab.log_in(alice.start())
        self.assertEqual(len(server.messages("Register")), 2)

    def test_refusals(self):
        """
        alice -- NAT --+-- index1
                       +-- server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        (alice.folder / "Language.ini").write_text("[KERNEL]\nErrorMsgWrongPasswd=Wrong password\n")

        def expect(status, title, text):
            wait_for(lambda: alice.notices, "the notice")
            self.assertEqual((alice.notices.pop(), alice.notices, alice.status()), ((title, text), [], status))

        self.assertEqual(alice.call("VPNLogIn", "team", "alice", "wrong"), 0)
        expect(LOGIN_REFUSED, "Error", "Wrong password")
        self.assertEqual(server.seen, [])

        server.refusal = "01"
        self.assertEqual(alice.call("VPNLogIn", *alice.credentials), 0)
        expect(LOGIN_REFUSED, "Message", "Login failed!\nWrong password\n\n")

        self.lab.index1.code = "02"
        alice.start_login()
        expect(OFFLINE, "Error", "No available server for your group!")

    def test_without_the_right_to_open_the_adapter(self):
        """
        alice (no CAP_NET_ADMIN) -- NAT -- server
        """
        self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"), without=["net_admin"])
        self.assertEqual(alice.call("VPNLogIn", *alice.credentials), 0)
        self.assertEqual(alice.status(), NO_ADAPTER)
        wait_for(lambda: ("Error", "Can not open virtual NIC card!") in alice.notices, "the notice")
        self.assertEqual(alice.host.interfaces(), {"lo", "eth0"})

    def test_kick_out(self):
        """
        alice at home -- NAT --+-- NAT -- alice at work
                             server
        """
        server = self.lab.server()
        at_home, at_work = (self.lab.member("alice", self.lab.home(place)) for place in ("home", "work"))
        self.lab.log_in(at_home)

        server.kick_out("alice", final=False)
        answer = server.wait_for("KickOutUsr")
        self.assertEqual((answer.kind, answer.body), ("R", b"KickOutUsr;team;alice;192.0.2.99;"))
        (refresh,) = wait_for(lambda: [beat for beat in server.messages("HearBeat") if beat.fields[2] == "1"],
                              "the heartbeat that defends the login")
        self.assertEqual((refresh.kind, at_home.status()), ("R", ONLINE))

        self.lab.log_in(at_work)
        at_home.wait_for_status(KICKED_OUT)
        at_home.log_out()
        self.assertEqual((server.messages("UserQuit"), at_work.status()), ([], ONLINE))

    def test_a_fifth_of_all_datagrams_lost(self):
        """
        alice -- NAT -- 20% loss -- server
        """
        server = self.lab.server()
        alice = self.lab.member("alice", self.lab.home("a"))
        with self.lab.lose(20) as loss:
            alice.start_login()
            alice.wait_until_online(limit=300)  # one server test in 20 loses all three probes, and is repeated

            # A warning is answered each time it is dispatched, and the answer is a reliable message too.
            rivals = [f"192.0.2.{number}" for number in range(30)]
            for rival in rivals:
                server.kick_out("alice", final=False, rival=rival)
            server.wait_for("KickOutUsr", count=len(rivals), limit=200)  # each loss lengthens the resend interval
            wait_for(server.all_acknowledged, "the last acknowledgement")
            self.assertGreater(loss.dropped(), 5)

        # The answer to this one queues behind any surplus answer.
        server.kick_out("alice", final=False, rival="last")
        wait_for(lambda: any("last" in answer.fields for answer in server.messages("KickOutUsr")), "the last answer")
        self.assertCountEqual([answer.fields[2] for answer in server.messages("KickOutUsr")], rivals + ["last"])
        self.assertEqual(alice.status(), ONLINE)
