"""A stand-in registration server: logins, introductions and relaying."""

import collections
import time

from .wire import Endpoint, address_text, body

FIRST_USER_PORT = 10  # a PathTest with a path id from here on carries user data
VERSION = "2.6.0"  # of the members whose consent it gives itself


class RegistrationServer(Endpoint):
    """Traffic for a member of another server is passed to that server as it came, over the network."""

    def __init__(self, host, port, group):
        super().__init__(host, port)
        self.group = group
        self.lock = group.lock  # servers send through one another, so crossed introductions would deadlock two locks
        self.refusal = None  # a result code to refuse every login with
        self.greeting = ""  # free text of the login answer
        self.relayed = collections.Counter()  # data frames taken from each user
        self.relayed_in_slices = collections.Counter()
        self.relayed_bytes = collections.Counter()
        self.consenting = set()  # members whose consent it gives at once, without asking them
        self.told = []  # (time, user, member) of each introduction and contact request that it sent a user

    # What a scenario can make it do

    def quit(self):
        """Tells its members that it goes, and falls silent."""
        with self.lock:
            for account in self.group.accounts.values():
                if account.server is self:
                    self.send(account.seen_at, "ServerQuit")
                    account.server = None
            self.silent = True

    def kick_out(self, user, final=True, rival="192.0.2.99"):
        """Unless `final`, it only warns that someone tries to take the login over."""
        self.send(self.group.accounts[user].seen_at, "KickOutYou", self.group.name, user, "device", "lan", rival,
                  int(final))

    def contact(self, member, user):
        """Sends the user a contact request from a member whose consent it gives, as if he had asked to meet him."""
        with self.lock:
            member, user = self.group.accounts[member], self.group.accounts[user]
            self._introduce("ContactReq", member, user, *self._consent(member))

    # Logins

    def on_NetRTTTest(self, message):
        self.send(message.sender, "NetRTTTestAck", *message.fields[:3], kind="U")

    def on_Register(self, message):
        account = self.group.authenticate(*message.fields[:3])
        if self.refusal or not account:
            return self.send(message.sender, "AuthResult", "Failed", "0.0.0.0", "0.0.0.0", self.refusal or "01")
        if account.server and account.seen_at[0] != message.sender[0]:
            account.server.kick_out(account.user, rival=message.sender[0])
        account.server, account.seen_at = self, message.sender
        self.send(message.sender, "AuthResult", "Success", account.address, self.group.netmask, "00", 10,
                  self.greeting, "", account.isp, *message.sender, int(account.routing), account.rank, account.rate)

    def on_HearBeat(self, message):
        account = self._own_member(message.fields[1])
        if not account:
            return
        if account.seen_at != message.sender:
            account.seen_at = message.sender
            self.send(message.sender, "UpdateYourIPPort", self.group.name, account.user, *message.sender)
        self.send(message.sender, "ServerHearBeat", kind="U")

    def on_UserQuit(self, message):
        if len(message.fields) < 2:
            return  # a member's goodbye to another, which names him alone
        account = self._own_member(message.fields[1])
        if account and account.seen_at == message.sender:
            account.server = None

    def on_RequestPeerInfoByName(self, message):
        if account := self.group.online(message.fields[1]):
            self.send(message.sender, "RequestPeerInfoByNameAck", self.group.name, account.user, account.address,
                      *account.seen_at, account.server.host.name)

    # Introductions

    def on_IntroduceReqByName(self, message):
        self._ask_for_contact(message, self.group.online(user=message.fields[2]), by_name=1)

    def on_IntroduceReqByIP(self, message):
        self._ask_for_contact(message, self.group.online(address=message.fields[2]), by_name=0)

    def on_ContactAck(self, message):
        _, user, asker, verdict, *details = message.fields
        member, asker = self._own_member(user), self.group.online(asker)
        if member and asker and verdict == "OK":
            if asker.user not in asker.server.consenting:  # nothing would receive it
                self._introduce("IntroduceAck", member, asker, *details)
            self.group.introducing.discard((asker.user, member.user))

    def _ask_for_contact(self, message, target, by_name):
        _, user, wanted, *details = message.fields
        if not target:
            self.send(message.sender, "IntroduceNak", wanted, "No such user", by_name)
        elif (asker := self._own_member(user)) and target.user in target.server.consenting:
            self._introduce("IntroduceAck", target, asker, *self._consent(target))
        elif asker:
            self.group.introducing.add((asker.user, target.user))
            self._introduce("ContactReq", asker, target, *details)

    @staticmethod
    def _consent(member):
        """The details of a member whose consent a server gives: he would answer from where he is seen, with no LAN
        address and no key."""
        return f"{member.seen_at[1]},", address_text(member.server.address), "nocrypt", VERSION, 0

    @staticmethod
    def _introduce(name, member, to, local_addresses, server, encryption, version, mapped_port):
        to.server.told.append((time.monotonic(), to.user, member.user))
        to.server.send(to.seen_at, name, member.user, member.address, *member.seen_at, local_addresses, member.isp,
                       server, encryption, version, mapped_port)

    # Relaying

    def on_DataMsg(self, message):
        _, _, user, address, data_frame = message.body.split(b";", 4)
        user = user.decode("latin-1")
        self.relayed[user] += 1
        self.relayed_in_slices[user] += message.kind == "S"
        self.relayed_bytes[user] += len(data_frame) + 1
        target = self.group.online(address=address.decode())
        if target and target.server is self:
            self.send_datagram(target.seen_at, data_frame + b"\0")
        elif target:
            self.send_body(target.server.address, message.body, "U")

    def on_PathTest(self, message):
        content = message.body
        if int(message.fields[4]) < FIRST_USER_PORT and len(message.fields) == 7:
            content += body(address_text(message.sender))
        self._pass_on(message.fields[1], content, "U")

    def on_PathTestAck(self, message):
        self._pass_on(message.fields[1], message.body, "U")

    def on_CryptPara(self, message):
        self._pass_on(message.fields[2], message.body, "R")

    def on_FwdMsg(self, message):
        kind, host, port = message.fields[:3]
        self.send_body((host, int(port)), message.rest(3).removesuffix(b";"), kind)

    def _pass_on(self, user, content, kind):
        if target := self.group.online(user):
            self.send_body(target.seen_at if target.server is self else target.server.address, content, kind)

    def _own_member(self, user):
        account = self.group.online(user)
        return account if account and account.server is self else None
