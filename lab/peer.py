"""A member written in Python, with its own arithmetic: the library must agree on a key with someone else's code."""

import collections
import dataclasses
import secrets
import socket
import struct

from Cryptodome.Cipher import DES

from .group import stored_form
from .waiting import wait_for
from .wire import Endpoint, address_text, data_frame

GENERATOR = 5
ECHO_REPLY, ECHO_REQUEST = 0, 8


def hex_text(number):
    return number.to_bytes((number.bit_length() + 7) // 8, "big").hex().upper()


def safe_prime():
    """One of 128 bits. Fermat's test will do for a test."""
    while True:
        prime = secrets.randbits(128) | 1 << 127 | 3
        if all(pow(base, number - 1, number) == 1 for number in (prime, prime // 2) for base in (2, 3, 5, 7)):
            return prime


def checksum(data):
    total = sum(struct.unpack(f"!{(len(data) + 1) // 2}H", data + b"\0" * (len(data) % 2)))
    return struct.pack("!H", 0xFFFF - total % 0xFFFF)


def ip_frame(source, destination, protocol, payload):
    """An Ethernet frame with an IPv4 packet between virtual addresses, each with its synthetic MAC."""
    source, destination = socket.inet_aton(source), socket.inet_aton(destination)
    start = struct.pack("!BBHIBB", 0x45, 0, 20 + len(payload), 0, 64, protocol)
    header = start + checksum(start + source + destination) + source + destination
    return b"\0\0" + destination + b"\0\0" + source + b"\x08\x00" + header + payload


def echo_frame(source, destination, kind, content):
    """`content` is the ICMP message from its identifier on."""
    icmp = bytes([kind, 0]) + checksum(bytes([kind, 0]) + content) + content
    return ip_frame(source, destination, socket.IPPROTO_ICMP, icmp)


def udp_frame(source, destination, port, data):
    """A UDP datagram from port 9 to that port, without a checksum (0), which IPv4 allows."""
    return ip_frame(source, destination, socket.IPPROTO_UDP, struct.pack("!HHHH", 9, port, 8 + len(data), 0) + data)


class Cipher:
    """One side of a Diffie-Hellman agreement, and the DES key that comes of it."""

    def __init__(self, prime, generator=GENERATOR):
        self.prime, self.generator = prime, generator
        self.private = secrets.randbelow(prime - 3) + 2
        self.peer_key = None

    def texts(self):
        numbers = self.prime, self.generator, pow(self.generator, self.private, self.prime), self.peer_key
        return [hex_text(number) for number in numbers if number]

    def secret(self):
        """Without leading zero bytes."""
        return bytes.fromhex(hex_text(pow(self.peer_key, self.private, self.prime)))

    def _des(self):
        """The cipher, and the two bytes that every plain text starts with."""
        secret = self.secret().ljust(16, b"\0")
        return DES.new(secret[8:], DES.MODE_CBC, iv=secret[:8]), secret[0:1] + secret[8:9]

    def encrypt(self, frame):
        des, check = self._des()
        return des.encrypt(check + frame + b"\0" * (-(len(frame) + 2) % 8))

    def decrypt(self, content, length):
        """None when it was encrypted under another key, or is not padded with zeros to the next block."""
        des, check = self._des()
        plain = des.decrypt(content)
        good = plain[:2] == check and plain[2 + length:] == b"\0" * (-(length + 2) % 8)
        return plain[2:2 + length] if good else None


@dataclasses.dataclass
class Contact:
    address: str = None
    seen_at: tuple = None
    cipher: Cipher = None
    confirmed: bool = False  # both sides have shown that they hold the same numbers


class PythonMember(Endpoint):
    """Always wants encryption, talks directly, and has no adapter: it answers and sends pings by itself."""

    def __init__(self, host, group, account, server):
        super().__init__(host, 19800)
        self.group, self.account, self.server = group, account, server
        self.contacts = collections.defaultdict(Contact)
        self.wants_short_secret = False  # when it answers an offer, it picks a key whose secret starts with a zero byte
        self.replies = []  # the data of the echo replies that it could decrypt

    @property
    def name(self):
        return self.account.user

    def log_in(self):
        answers = len(self.messages("AuthResult"))
        self._tell_server("Register", stored_form(self.account.password), 1, "0" * 32, "English", "2.6.0", "")
        assert self.wait_for("AuthResult", count=answers + 1).fields[0] == "Success"

    def restart(self):
        """Forgets every member and key, as a member that was started anew, and logs in again."""
        with self.lock:
            self.contacts.clear()
        self.log_in()

    def ask_for(self, user):
        self._tell_server("IntroduceReqByName", user, *self._details("encrypt"))

    def wait_for_key(self, user):
        wait_for(lambda: self.contacts[user].confirmed, f"a key between {self.account.user} and {user}")

    def send_ping(self, user, data):
        with self.lock:
            self._send_echo(user, ECHO_REQUEST, b"\0\1\0\1" + data)

    # Meeting

    def on_ContactReq(self, message):
        self._tell_server("ContactAck", self._meet(message), "OK", *self._details("encrypt"))

    def on_IntroduceAck(self, message):
        user = self._meet(message)
        self._negotiate(user, [] if self._leads(user) else message.fields[7].split(":")[1:], opening=True)

    def on_Hello(self, message):
        user, address = message.fields[:2]
        if not self.contacts[user].address:  # met by its Hello alone, so without a key
            self.contacts[user].address, self.contacts[user].seen_at = address, message.sender
        if message.fields[4] == "0":
            self._send_hello(message.sender, reply=1)

    def _meet(self, introduction):
        user, address, public_address, port = introduction.fields[:4]
        self.contacts[user].address, self.contacts[user].seen_at = address, (public_address, int(port))
        self._send_hello(self.contacts[user].seen_at, reply=0)
        return user

    def _send_hello(self, to, reply):
        local_addresses, server, _, version, _ = self._details("")
        self.send(to, "Hello", self.account.user, self.account.address, 0, 0, reply, version, local_addresses, server)

    def _details(self, encryption):
        return f"{self.address[1]},{self.address[0]},", address_text(self.server.address), encryption, "2.6.0", ""

    def _tell_server(self, name, *fields):
        self.send(self.server.address, name, self.group.name, self.account.user, *fields)

    # The key. The greater name leads: a request has no numbers, an offer three, a reply or confirmation four.

    def on_CryptPara(self, message):
        self._negotiate(message.fields[1], message.fields[5:])

    def _leads(self, user):
        return self.account.user > user

    def _negotiate(self, user, texts, opening=False):
        contact, numbers = self.contacts[user], [int(text, 16) for text in texts]
        if self._leads(user) and not texts:
            contact.cipher = Cipher(safe_prime())
        elif not self._leads(user) and len(texts) == 3:
            contact.cipher = self._answer_to_offer(*numbers)
        elif len(texts) == 4 and contact.cipher and texts[:2] + texts[3:] == contact.cipher.texts()[:3]:
            contact.cipher.peer_key = contact.cipher.peer_key or numbers[2]
            contact.confirmed = texts[2] == contact.cipher.texts()[3]
            if not self._leads(user):
                return
        elif not opening:
            return
        own_texts = contact.cipher.texts() if contact.cipher else []
        self._tell_server("CryptPara", user, self.account.address, 128, *own_texts)

    def _answer_to_offer(self, prime, generator, peer_key):
        while True:
            cipher = Cipher(prime, generator)
            cipher.peer_key = peer_key
            if len(cipher.secret()) < 16 or not self.wants_short_secret:
                return cipher

    # Frames

    def on_data(self, sender, content):
        user, kind, length, content = content[:-1].split(b";", 3)
        user = user.decode("latin-1")
        cipher = self.contacts[user].cipher
        frame = kind == b"E" and cipher and cipher.peer_key and cipher.decrypt(content, int(length))
        if not frame or frame[12:14] != b"\x08\x00" or frame[23] != socket.IPPROTO_ICMP:
            return
        if frame[34] == ECHO_REQUEST:
            self._send_echo(user, ECHO_REPLY, frame[38:])
        elif frame[34] == ECHO_REPLY:
            self.replies.append(frame[42:])

    def _send_echo(self, user, kind, content):
        """Plain while it has no key."""
        contact = self.contacts[user]
        frame = echo_frame(self.account.address, contact.address, kind, content)
        if contact.cipher and contact.cipher.peer_key:
            datagram = data_frame(self.account.user, "E", len(frame), contact.cipher.encrypt(frame))
        else:
            datagram = data_frame(self.account.user, "P", len(frame), frame)
        self.send_datagram(contact.seen_at, datagram)
