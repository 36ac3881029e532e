"""list.bin bytes for the Python tests: (name, size, time, md5) entries in the manifest's layout,
the signed trailer and its signatures after them (written from docs/list-trailer.md and signed with
the openssl command), and a pair of files that share their MD5."""
import hashlib
import struct
import subprocess


def manifest(entries):
    out = struct.pack("<ii", 0, len(entries))
    for name, size, mtime, md5 in entries:
        n, m = name.encode("utf-16-le"), md5.encode("utf-16-le")
        out += struct.pack("<iiii", size, mtime, 0, len(name)) + n + struct.pack("<i", len(md5)) + m
    return out


RELEASE, FRESHNESS = 1, 2
CONTEXT = {RELEASE: b"PLTR release\0", FRESHNESS: b"PLTR freshness\0"}


FAR = 2 ** 62  # a release expiry that never comes


def content(sha256s, release, channel="", release_expires=FAR):
    """The trailer's content part, which the release keys sign with the entries before it."""
    out = b"PLTR" + struct.pack("<HH", 3, len(channel)) + channel.encode("ascii")
    return out + struct.pack("<QqI", release, release_expires, len(sha256s)) + b"".join(sha256s)


def signature_block(signatures, key_set=b""):
    """What follows the freshness part: the key set (if any), the signature block for (role, key
    id, DER signature) triples, and the footer."""
    block = bytes([len(signatures)])
    for role, key, der in signatures:
        block += bytes([role]) + key + bytes([len(der)]) + der
    return key_set + block + struct.pack("<II", len(key_set), len(block)) + b"PLTS"


def key_id(pub):
    """The SHA-256 of a PEM public key's DER form."""
    der = subprocess.run(["openssl", "pkey", "-pubin", "-in", pub, "-outform", "DER"], capture_output=True, check=True)
    return hashlib.sha256(der.stdout).digest()


def openssl_sign(key, message):
    return subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=message, capture_output=True,
                          check=True).stdout


def signed_list(entries, sha256s, release, issued, expires, channel="", signers=(), over=None, release_expires=FAR,
                key_set=b""):
    """A whole signed list. `signers`: (role, private key file, public key file); `over`: for a
    role, other bytes that its signatures cover instead (a signature of another list); `key_set`:
    the key set it carries."""
    body = manifest(entries) + content(sha256s, release, channel, release_expires)
    fresh = body + struct.pack("<qq", issued, expires)
    parts = {RELEASE: body, FRESHNESS: fresh}
    parts.update(over or {})
    return fresh + signature_block([(role, key_id(pub), openssl_sign(key, CONTEXT[role] + parts[role]))
                                    for role, key, pub in signers], key_set)


def point(pub):
    """A PEM public key's curve point: X then Y, the last 64 bytes of its DER form."""
    return subprocess.run(["openssl", "pkey", "-pubin", "-in", pub, "-outform", "DER"], capture_output=True,
                          check=True).stdout[-64:]


def key_set(version, expires, release_pubs, threshold=1, refresh_pubs=(), roots=()):
    """A key set naming the release and refresh keys (PEM files), signed by each (private, public)
    pair of `roots`."""
    statement = (b"PLKS" + struct.pack("<HQqBBB", 1, version, expires, threshold, len(release_pubs),
                                       len(refresh_pubs)) + b"".join(point(p) for p in release_pubs) +
                 b"".join(point(p) for p in refresh_pubs))
    out = statement + bytes([len(roots)])
    for key, pub in roots:
        der = openssl_sign(key, b"PLKS root\0" + statement)
        out += key_id(pub) + bytes([len(der)]) + der
    return out


def signatures_of(data):
    """(content end, freshness end, [(role, key id, DER)]) of a signed list, read from its footer."""
    assert data[-4:] == b"PLTS"
    key_set_length, length = struct.unpack("<II", data[-12:-4])
    block = data[len(data) - 12 - length:-12]
    found, at = [], 1
    for _ in range(block[0]):
        role, key, size = block[at], block[at + 1:at + 33], block[at + 33]
        found.append((role, key, block[at + 34:at + 34 + size]))
        at += 34 + size
    freshness_end = len(data) - 12 - length - key_set_length
    return freshness_end - 16, freshness_end, found


def split_proof(data):
    """A signed list as (everything up to its log proof, the proof, the signature block): the
    footer "PLTP" carries the key set's, the proof's and the block's lengths; "PLTS" has no proof."""
    if data[-4:] == b"PLTS":
        key_set_length, length = struct.unpack("<II", data[-12:-4])
        end = len(data) - 12 - length
        return data[:end], b"", data[end:-12], key_set_length
    assert data[-4:] == b"PLTP"
    key_set_length, proof_length, length = struct.unpack("<III", data[-16:-4])
    block_start = len(data) - 16 - length
    return (data[:block_start - proof_length], data[block_start - proof_length:block_start],
            data[block_start:-16], key_set_length)


def with_proof(data, proof):
    """The signed list `data` carrying the log proof part `proof` (b"": none) instead of its own."""
    head, _, block, key_set_length = split_proof(data)
    if not proof:
        return head + block + struct.pack("<II", key_set_length, len(block)) + b"PLTS"
    return head + proof + block + struct.pack("<III", key_set_length, len(proof), len(block)) + b"PLTP"


def log_proof(index, hashes, note):
    """A log proof part: "PLLP", layout 1, the leaf index, the inclusion proof's hashes, the checkpoint note."""
    return (b"PLLP" + struct.pack("<HQB", 1, index, len(hashes)) + b"".join(hashes) + struct.pack("<H", len(note)) +
            note)


def read_log_proof(proof):
    """(index, [hashes], note) of a log proof part."""
    index, count = struct.unpack("<QB", proof[6:15])
    hashes = [proof[15 + 32 * i:47 + 32 * i] for i in range(count)]
    at = 15 + 32 * count
    return index, hashes, proof[at + 2:]


# Two 128-byte blocks with the same MD5 and different bytes (a public identical-prefix collision
# from the empty prefix); any common suffix keeps the MD5 equal and the SHA-256 different.
COLLISION = bytes.fromhex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a"
    "085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70")


def md5_twins(suffix):
    """Two files of equal size and MD5 whose SHA-256 differ."""
    twin = bytearray(COLLISION)
    for i in (19, 45, 59, 83, 109, 123):
        twin[i] ^= 0x80
    return COLLISION + suffix, bytes(twin) + suffix
