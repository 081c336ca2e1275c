#!/usr/bin/env python3
"""Holds N slow connections open to a loopback server until killed: half send a request header
one line every 2 s (and never finish it), half send nothing. A connection the server closes is
opened again at once, so N stay open. Prints how many connections it opened in all at exit.

Usage: bench/slow_clients.py PORT [N, default 200]
"""
import asyncio
import signal
import sys

opened = 0


async def hold(port: int, trickle: bool) -> None:
    global opened
    while True:
        try:
            reader, writer = await asyncio.open_connection("127.0.0.1", port)
            opened += 1
            if trickle:
                writer.write(b"GET /api/settings HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            while True:  # until the server answers or closes: then open again
                try:
                    await asyncio.wait_for(reader.read(4096), timeout=2)
                    break
                except asyncio.TimeoutError:
                    if trickle:
                        writer.write(b"X-Slow: 1\r\n")
                        await writer.drain()
            writer.close()
        except (ConnectionError, OSError):
            await asyncio.sleep(0.1)


async def main() -> None:
    port = int(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    tasks = [asyncio.create_task(hold(port, i % 2 == 0)) for i in range(count)]
    await stop.wait()
    for t in tasks:
        t.cancel()
    print(f"slow clients: {count} held, {opened} connections opened in all", file=sys.stderr)


if __name__ == "__main__":
    asyncio.run(main())
