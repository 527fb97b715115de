#!/usr/bin/python3
"""The reference side of bench_websocket: the same exchange with a python3-websockets client.

    websocket_reference.py URL ROUND_TRIPS BURST
prints "rate=<messages per second> p99_us=<round-trip p99 in microseconds>".
"""
import asyncio
import sys
import time

import websockets


async def main(url, round_trips, burst):
    async with websockets.connect(url, compression=None, max_size=None) as ws:
        times = []
        for i in range(round_trips):
            start = time.perf_counter()
            await ws.send("m%d" % i)
            await ws.recv()
            times.append(time.perf_counter() - start)
        times.sort()
        p99 = times[int(len(times) * 0.99) - 1]

        async def drain():
            for _ in range(burst):
                await ws.recv()

        start = time.perf_counter()
        reader = asyncio.ensure_future(drain())
        for i in range(burst):
            await ws.send("b%d" % i)
        await reader
        rate = burst / (time.perf_counter() - start)
    print("rate=%.0f p99_us=%.0f" % (rate, p99 * 1e6))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
