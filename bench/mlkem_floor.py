#!/usr/bin/env python3
"""One round of the ML-KEM-768 floor: OpenSSL's implementation through the Python
`cryptography` package, its keys kept as parsed objects. Prints "sample" lines as
crypto_table does, or "skip <row> <why>" when the package or its ML-KEM is absent."""
import sys
import time

ROWS = ("mlkem_keygen", "mlkem_encaps", "mlkem_decaps")
try:
    from cryptography.hazmat.primitives.asymmetric import mlkem
    from cryptography.hazmat.backends.openssl import backend
except ImportError as error:
    for row in ROWS:
        print(f"skip {row} the Python cryptography package with ML-KEM is not installed ({error})")
    sys.exit(0)

CALLS = 2000


def per_call(body):
    start = time.perf_counter()
    for i in range(CALLS):
        body(i)
    return (time.perf_counter() - start) * 1e6 / CALLS


# Deterministic key generation from a 64-byte seed, as the program's keygen takes d and z.
seeds = [bytes([i % 256]) + bytes(63) for i in range(CALLS)]
print("sample mlkem_keygen floor %.4f" % per_call(lambda i: mlkem.MLKEM768PrivateKey.from_seed_bytes(seeds[i])))
key = mlkem.MLKEM768PrivateKey.from_seed_bytes(bytes(64))
public = key.public_key()
out = {}
def encaps(i):
    out["c"] = public.encapsulate()[1]
print("sample mlkem_encaps floor %.4f" % per_call(encaps))
ciphertext = out["c"]
print("sample mlkem_decaps floor %.4f" % per_call(lambda i: key.decapsulate(ciphertext)))
print("note mlkem floor " + backend.openssl_version_text())
