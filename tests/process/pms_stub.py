# A stand-in hotel property-management system for the hotel-link tests:
# listens on 127.0.0.1:PORT, notes each accepted connection as a line of
# FOLDER/connections, appends every byte received to FOLDER/received, and
# writes each file FOLDER/send-* (in name order, then removed) to the
# latest connection.
import asyncio
import glob
import os
import sys

port = int(sys.argv[1])
folder = sys.argv[2]
writers = []


async def serve(reader, writer):
    with open(os.path.join(folder, "connections"), "a") as f:
        f.write("connected\n")
    writers.append(writer)
    try:
        while True:
            data = await reader.read(4096)
            if not data:
                break
            with open(os.path.join(folder, "received"), "ab") as f:
                f.write(data)
    finally:
        writers.remove(writer)
        writer.close()


async def outbox():
    while True:
        for name in sorted(glob.glob(os.path.join(folder, "send-*"))):
            if not writers:
                break
            with open(name, "rb") as f:
                data = f.read()
            os.unlink(name)
            writers[-1].write(data)
            await writers[-1].drain()
        await asyncio.sleep(0.02)


async def main():
    await asyncio.start_server(serve, "127.0.0.1", port)
    await outbox()


asyncio.run(main())
