# SPDX-License-Identifier: MIT
"""Joins the Web Serial double's WebSocket to a serial device: binary messages
are the line's bytes both ways, text messages are the page's notes of line
settings and signals. When the device hangs up, the WebSocket is closed, which
the double reports as a lost device."""

import asyncio
import json
import os
import termios
import threading
import tty

import websockets


class Relay:
    """A relay on a free loopback port in a thread of its own, to the device at
    path; a context manager. notes holds the text messages received."""

    def __init__(self, path):
        self.path = path
        self.notes = []
        self.connections = 0
        self._loop = asyncio.new_event_loop()
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        if not self._started.wait(5):
            raise RuntimeError("the relay did not start")

    def _run(self):
        asyncio.set_event_loop(self._loop)
        self._loop.run_until_complete(self._serve())

    async def _serve(self):
        self._stop = asyncio.Event()
        async with websockets.serve(self._relay, "127.0.0.1", 0) as server:
            self.url = "ws://127.0.0.1:%d/" % server.sockets[0].getsockname()[1]
            self._started.set()
            await self._stop.wait()

    async def _relay(self, socket, *_):
        self.connections += 1
        descriptor = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        tty.setraw(descriptor, termios.TCSANOW)
        loop = asyncio.get_running_loop()
        hung_up = loop.create_future()

        def readable():
            try:
                data = os.read(descriptor, 4096)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if data:
                asyncio.ensure_future(socket.send(data))
            elif not hung_up.done():
                hung_up.set_result(None)

        loop.add_reader(descriptor, readable)
        try:
            receiving = asyncio.ensure_future(self._receive(socket, descriptor))
            await asyncio.wait([receiving, hung_up], return_when=asyncio.FIRST_COMPLETED)
            receiving.cancel()
        finally:
            loop.remove_reader(descriptor)
            os.close(descriptor)
            await socket.close()

    async def _receive(self, socket, descriptor):
        async for message in socket:
            if isinstance(message, str):
                self.notes.append(json.loads(message))
            else:
                os.write(descriptor, message)

    def stop(self):
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.stop()
