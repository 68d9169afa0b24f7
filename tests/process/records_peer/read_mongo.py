# Reads OP_INSERT messages from a captured stream: one line per message,
# its request id, operation, collection and the document's keys in order.
import bson, struct, sys

data = open(sys.argv[1], "rb").read()
at = 0
while at + 16 <= len(data):
    length, request, answer, op = struct.unpack_from("<iiii", data, at)
    body = data[at + 16:at + length]
    flags, = struct.unpack_from("<i", body, 0)
    end = body.index(b"\0", 4)
    collection = body[4:end].decode()
    document = bson.decode_all(body[end + 1:])[0]
    print(request, op, collection, ",".join(document.keys()),
          ",".join(document["trunklegs"]["0"].keys()) if document["trunklegs"] else "-")
    at += length
