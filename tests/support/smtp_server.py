#!/usr/bin/python3
"""Test SMTP server on loopback for the mail tests.

Stores every accepted message as <spool>/mail-<n>.json and appends one JSON
line per conversation event (connect, starttls, auth, mail, rcpt, quit,
disconnect) to <spool>/events.jsonl. Passwords are checked, never stored.
Prints the listening port on stdout once it accepts connections; SIGTERM stops it.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--spool", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--refuse", action="append", default=[], help="recipient to refuse")
    p.add_argument("--exclude-mech", action="append", default=[])
    p.add_argument("--no-auth", action="store_true", help="do not require AUTH")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--listen", default="127.0.0.1", help="address to listen on (IPv4 or IPv6)")
    p.add_argument("--implicit-tls", action="store_true", help="TLS from the first byte (smtps)")
    p.add_argument("--drop-after-data", choices=("keep", "discard"),
                   help="cut the connection instead of answering the message, keeping it or not")
    p.add_argument("--mute-after-quit", action="store_true", help="never answer QUIT")
    return p.parse_args()


def under_tls(server):
    return server.session.ssl is not None or (
        server.transport is not None and server.transport.get_extra_info("ssl_object") is not None)


class Journal:
    def __init__(self, spool):
        self.spool = spool
        self.count = 0

    def event(self, **fields):
        with open(os.path.join(self.spool, "events.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps(fields) + "\n")

    def store(self, record):
        self.count += 1
        path = os.path.join(self.spool, "mail-%04d.json" % self.count)
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(tmp, path)


class Handler:
    def __init__(self, journal, refused, drop_after_data=None):
        self.journal = journal
        self.refused = {r.lower() for r in refused}
        self.drop_after_data = drop_after_data

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        self.journal.event(event="mail", address=address)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = address.lower() in self.refused
        self.journal.event(event="rcpt", address=address, refused=refused)
        if refused:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.drop_after_data:
            self.journal.event(event="dropped", kept=self.drop_after_data == "keep")
            if self.drop_after_data == "keep":
                self.keep(server, session, envelope)
            server.transport.abort()
            return "250 OK: never heard"
        self.keep(server, session, envelope)
        return "250 OK: queued"

    def keep(self, server, session, envelope):
        raw = envelope.original_content
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        sender = msg["From"].addresses[0] if msg["From"] and msg["From"].addresses else None
        self.journal.store({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": under_tls(server),
            "login": session.login_data.decode("utf-8", "replace") if session.login_data else "",
            "subject": str(msg["Subject"] or ""),
            "from_name": sender.display_name if sender else "",
            "from_address": sender.addr_spec if sender else "",
            "to": [a.addr_spec for a in msg["To"].addresses] if msg["To"] else [],
            "date": str(msg["Date"] or ""),
            "message_id": str(msg["Message-ID"] or ""),
            "content_type": body.get_content_type() if body else "",
            "charset": body.get_content_charset() if body else "",
            "body": body.get_content() if body else "",
            "raw": base64.b64encode(raw).decode("ascii"),
        })


class RecordingSMTP(SMTP):
    journal = None

    def connection_made(self, transport):
        starttls = self._original_transport is not None
        super().connection_made(transport)
        self.journal.event(event="starttls" if starttls else "connect")

    def connection_lost(self, error):
        self.journal.event(event="disconnect")
        super().connection_lost(error)

    mute_after_quit = False

    async def smtp_QUIT(self, arg):
        self.journal.event(event="quit")
        if self.mute_after_quit:
            await asyncio.sleep(3600)
        return await super().smtp_QUIT(arg)


def main():
    args = parse_args()
    journal = Journal(args.spool)
    RecordingSMTP.journal = journal

    def authenticator(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        ok = login == args.user and auth_data.password.decode("utf-8", "replace") == args.password
        journal.event(event="auth", mechanism=mechanism, login=login, ok=ok, tls=under_tls(server))
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    tls = None
    if args.cert:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args.cert, args.key)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    handler = Handler(journal, args.refuse, args.drop_after_data)
    RecordingSMTP.mute_after_quit = args.mute_after_quit

    def factory():
        # With implicit TLS the server does not see a STARTTLS; the whole
        # conversation is under TLS, so AUTH may be announced at once.
        return RecordingSMTP(handler, hostname="localhost", tls_context=None if args.implicit_tls else tls,
                             auth_required=not args.no_auth, auth_require_tls=not args.implicit_tls,
                             authenticator=authenticator,
                             auth_exclude_mechanism=args.exclude_mech, loop=loop)

    # Port 0: the system picks a free port; the caller learns it from stdout.
    server = loop.run_until_complete(loop.create_server(
        factory, host=args.listen, port=args.port, ssl=tls if args.implicit_tls else None))
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    print(server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
