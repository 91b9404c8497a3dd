#!/usr/bin/env python3
"""Writes the token table sherpa-onnx's Moonshine decoder reads from a
Hugging Face tokenizer.json: one line per token id, the token's bytes in
base64, a space, the id. Word starts (U+2581) become spaces and byte tokens
(<0x0A>) their byte; the control tokens (<s>, </s>, <unk>, <<ST_n>>) write
nothing.

    scripts/make-tokens.py tokenizer.json tokens.txt
"""
import base64
import json
import re
import sys


def token_bytes(token):
    byte = re.fullmatch(r"<0x([0-9A-Fa-f]{2})>", token)
    if byte:
        return bytes([int(byte.group(1), 16)])
    if token in ("<unk>", "<s>", "</s>") or re.fullmatch(r"<<ST_\d+>>", token):
        return b""
    return token.replace("\u2581", " ").encode("utf-8")


def main(tokenizer_path, tokens_path):
    with open(tokenizer_path, encoding="utf-8") as f:
        tokenizer = json.load(f)
    by_id = {i: t for t, i in tokenizer["model"]["vocab"].items()}
    by_id.update({a["id"]: a["content"] for a in tokenizer.get("added_tokens", [])})
    with open(tokens_path, "w", encoding="utf-8") as out:
        for i in range(max(by_id) + 1):
            # An empty token is written as "=", which decodes to nothing: the
            # table's reader needs two fields on every line.
            encoded = base64.b64encode(token_bytes(by_id.get(i, ""))).decode("ascii")
            out.write(f"{encoded or '='} {i}\n")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: make-tokens.py tokenizer.json tokens.txt")
    main(sys.argv[1], sys.argv[2])
