#!/usr/bin/env python3
"""The SMTP test server of the mail client tests: stores each message it accepts.

    smtp_store.py PORT FOLDER [REFUSED,...]

Listens on 127.0.0.1:PORT. Each accepted message becomes FOLDER/<n>.msg: the line
"from <sender>", one line "to <recipient>" per envelope recipient, an empty line and
the message bytes as the server received them (after its dot removal). Recipients
named in REFUSED are answered 550. Runs until it is terminated.
"""
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Store:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = refused
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in self.refused:
            return "550 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        path = os.path.join(self.folder, "%d.msg" % self.count)
        with open(path + ".part", "wb") as out:
            out.write(("from %s\n" % envelope.mail_from).encode())
            for rcpt in envelope.rcpt_tos:
                out.write(("to %s\n" % rcpt).encode())
            out.write(b"\n")
            out.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    refused = set(sys.argv[3].split(",")) if len(sys.argv) > 3 and sys.argv[3] else set()
    controller = Controller(Store(folder, refused), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with open(os.path.join(folder, "ready"), "w") as ready:
        ready.write("ready\n")
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
