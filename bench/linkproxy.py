#!/usr/bin/env python3
"""A slow link in front of a PostgreSQL server, for the benchmarks: a TCP proxy that delays each direction and
counts round trips.

    linkproxy.py --listen PORT --to /socket/folder/.s.PGSQL.5432 [--delay MS] [--control PORT] [--log FILE]
    linkproxy.py --listen PORT --to HOST:PORT ...

Once listening it prints "ready PORT CONTROL_PORT" (--listen 0 --control 0: ports the system chose).
It listens on 127.0.0.1. Every chunk read from one side is written to the other MS milliseconds later (default 10,
so 20 ms a round trip), in order; the delay is latency only, nothing waits behind a chunk in flight.

A round trip is a client-to-server burst that follows the server's last answer (the first burst of a connection
included), and that the server answered: a goodbye nobody waits for (libpq's Terminate as a connection closes) is
not one. A new connection counts one more, for the TCP handshake, and its first burst is held two delays longer,
as a real handshake would hold it.

The control port (127.0.0.1, default the listening port + 1) takes one line a connection and answers one line:
    take NAME   -> "ROUNDTRIPS CONNECTIONS BYTES_UP BYTES_DOWN" since the last take, then all are reset; NAME ends
                   that part of the log
    delay MS    -> "ok": the delay from now on
The log (--log) has one line per round trip: what the client sent in it, as PostgreSQL messages (Q simple query,
P parse, B bind, E execute, S sync, X terminate, ...), with the first statement's text.
"""

import argparse
import asyncio
import struct
import sys
import time


class Link:
    def __init__(self, delay_ms, log):
        self.delay = delay_ms / 1000.0
        self.round_trips = 0
        self.connections = 0
        self.bytes_up = 0  # client to server
        self.bytes_down = 0
        self.log = log
        self.next_id = 0
        self.epoch = 0  # how many takes so far
        self.describers = {}  # each live connection's: writes what its last round trip sent

    def write_log(self, line):
        if self.log:
            self.log.write(line + "\n")
            self.log.flush()


def _cstring(data, at):
    end = data.find(b"\0", at)
    return data[at:end if end >= 0 else len(data)].decode("utf-8", "replace")


class ClientMessages:
    """The frontend messages in the client's byte stream, told apart as far as the log needs."""

    def __init__(self):
        self.buffer = b""
        self.started = False  # after the startup packet, every message begins with its type byte

    def feed(self, data):
        self.buffer += data
        out = []
        while True:
            if not self.started:
                if len(self.buffer) < 8:
                    break
                (length,) = struct.unpack("!I", self.buffer[:4])
                if len(self.buffer) < length:
                    break
                (code,) = struct.unpack("!I", self.buffer[4:8])
                body, self.buffer = self.buffer[:length], self.buffer[length:]
                if code == 80877103:
                    out.append("SSLRequest")
                elif code == 80877104:
                    out.append("GSSENCRequest")
                elif code == 80877102:
                    out.append("CancelRequest")
                else:
                    out.append("Startup")
                    self.started = True
                continue
            if len(self.buffer) < 5:
                break
            kind = chr(self.buffer[0])
            (length,) = struct.unpack("!I", self.buffer[1:5])
            if len(self.buffer) < 1 + length:
                break
            body, self.buffer = self.buffer[5:1 + length], self.buffer[1 + length:]
            if kind == "Q":
                out.append("Q " + " ".join(_cstring(body, 0).split()))
            elif kind == "P":
                name = _cstring(body, 0)
                out.append(f"P[{name}] " + " ".join(_cstring(body, len(name.encode()) + 1).split()))
            else:
                out.append(kind)
        return out


class Pipe:
    """One direction of one connection: chunks written to `writer` `link.delay` after they were read."""

    def __init__(self, link, writer):
        self.link = link
        self.writer = writer
        self.queue = asyncio.Queue()
        self.task = asyncio.ensure_future(self.run())

    def send(self, data, extra=0.0):
        self.queue.put_nowait((time.monotonic() + self.link.delay + extra, data))

    def close(self):
        self.queue.put_nowait((0, None))

    async def run(self):
        try:
            while True:
                due, data = await self.queue.get()
                if data is None:
                    break
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                self.writer.write(data)
                await self.writer.drain()
        except (ConnectionError, OSError):
            pass
        finally:
            try:
                self.writer.close()
            except (ConnectionError, OSError):
                pass


async def relay(link, target, client_reader, client_writer):
    try:
        if target.startswith("/"):
            server_reader, server_writer = await asyncio.open_unix_connection(target)
        else:
            host, _, port = target.rpartition(":")
            server_reader, server_writer = await asyncio.open_connection(host, int(port))
    except OSError as error:
        print(f"linkproxy: cannot reach {target}: {error}", file=sys.stderr)
        client_writer.close()
        return
    link.next_id += 1
    number = link.next_id
    link.connections += 1
    link.round_trips += 1  # the TCP handshake
    link.write_log(f"#{number} connect")
    to_server, to_client = Pipe(link, server_writer), Pipe(link, client_writer)
    messages = ClientMessages()
    # Whether the server spoke since the client's last burst; whether that burst awaits its answer.
    state = {"server_spoke": True, "unanswered": False, "first": True, "described": [], "epoch": 0}

    def flush_description():
        if state["described"]:
            text = " | ".join(state["described"])
            link.write_log(f"#{number} {text[:300]}")
            state["described"] = []

    link.describers[number] = flush_description
    async def from_client():
        while True:
            data = await client_reader.read(65536)
            if not data:
                break
            if state["server_spoke"]:
                flush_description()
                link.round_trips += 1
                state["server_spoke"] = False
                state["unanswered"] = True
                state["epoch"] = link.epoch
            link.bytes_up += len(data)
            state["described"] += messages.feed(data)
            # The first burst waits for the handshake's round trip as well.
            to_server.send(data, 2 * link.delay if state["first"] else 0.0)
            state["first"] = False
        to_server.close()

    async def from_server():
        while True:
            data = await server_reader.read(65536)
            if not data:
                break
            state["server_spoke"] = True
            state["unanswered"] = False
            link.bytes_down += len(data)
            to_client.send(data)
        to_client.close()

    await asyncio.gather(from_client(), from_server(), return_exceptions=True)
    if state["unanswered"] and state["epoch"] == link.epoch:
        link.round_trips -= 1  # a last burst without an answer: nobody waited for it
        if state["described"]:
            state["described"][0] = "(unanswered) " + state["described"][0]
    flush_description()
    del link.describers[number]
    link.write_log(f"#{number} closed")
    await asyncio.gather(to_server.task, to_client.task, return_exceptions=True)


async def control(link, reader, writer):
    line = (await reader.readline()).decode("utf-8", "replace").strip()
    command, _, argument = line.partition(" ")
    if command == "take":
        # Round trips still being described belong to the part that ends here.
        for describe in list(link.describers.values()):
            describe()
        answer = f"{link.round_trips} {link.connections} {link.bytes_up} {link.bytes_down}"
        link.write_log(f"== {argument}: {link.round_trips} round trips, {link.connections} connections, "
                       f"{link.bytes_up} bytes up, {link.bytes_down} down")
        link.round_trips = link.connections = link.bytes_up = link.bytes_down = 0
        link.epoch += 1
    elif command == "delay":
        link.delay = float(argument) / 1000.0
        answer = "ok"
    else:
        answer = "error: take NAME | delay MS"
    writer.write((answer + "\n").encode())
    await writer.drain()
    writer.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--listen", type=int, required=True, help="port on 127.0.0.1 for the client")
    parser.add_argument("--to", required=True, help="the server: a Unix socket's path, or HOST:PORT")
    parser.add_argument("--delay", type=float, default=10.0, help="milliseconds each way (default 10)")
    parser.add_argument("--control", type=int, help="control port (default: --listen + 1; 0: any)")
    parser.add_argument("--log", help="file for one line per round trip")
    args = parser.parse_args()
    log = open(args.log, "a", encoding="utf-8") if args.log else None
    link = Link(args.delay, log)
    proxy = await asyncio.start_server(lambda r, w: relay(link, args.to, r, w), "127.0.0.1", args.listen)
    controller = await asyncio.start_server(lambda r, w: control(link, r, w), "127.0.0.1",
                                            args.listen + 1 if args.control is None else args.control)
    # A script waits for this line before starting the client; port 0 lets the system choose.
    ports = [server.sockets[0].getsockname()[1] for server in (proxy, controller)]
    print(f"ready {ports[0]} {ports[1]}", flush=True)
    async with proxy, controller:
        await asyncio.gather(proxy.serve_forever(), controller.serve_forever())


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
