#!/usr/bin/env python3
"""A stand-in for the Hugging Face hub on 127.0.0.1, for the download tests.

It serves the files of a hub cache (SOURCE/models--ORG--NAME/snapshots/REV/
PATH) at /ORG/NAME/resolve/REV/PATH the way huggingface.co does: a file kept
in Git LFS (its blob named by a SHA-256) gets a 302 to a storage host of its
own (a second port: another origin) with X-Repo-Commit, X-Linked-Etag,
X-Linked-Size and ETag; a small file comes at once with its Git ETag. The
storage host answers ranges (206, Content-Range). Faults, for the tests:

  --cut-after N    the storage host sends N bytes of a file's body, then
                   drops the connection; --cuts K times in all (default 1)
  --end-at N       the storage host never sends a file's bytes from offset N
                   on: every answer drops the connection there
  --corrupt PATH   the storage host serves PATH with one byte changed
  --status CODE    every resolve answers CODE (404 as the hub: EntryNotFound)

Prints "ready HUB_PORT STORAGE_PORT" once both listen. Each request is one
JSON line in --log: server, path, range, and whether an Authorization header
came and what it was. Stops by itself after --lifetime seconds.
"""
import argparse
import hashlib
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

options = None
log_lock = threading.Lock()
cuts_left = 0
cut_lock = threading.Lock()
storage_port = 0


def log(record):
    if not options.log:
        return
    with log_lock, open(options.log, "a", encoding="utf-8") as out:
        out.write(json.dumps(record) + "\n")


def source_file(repo, revision, path):
    folder = "models--" + repo.replace("/", "--")
    candidate = os.path.join(options.source, folder, "snapshots", revision, path)
    if ".." in path.split("/") or not os.path.isfile(candidate):
        return None
    return candidate


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, server):
        log({"server": server, "path": self.path, "range": self.headers.get("Range"),
             "authorization": self.headers.get("Authorization")})

    def plain(self, status, text, headers=()):
        body = text.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Hub(Handler):
    def do_GET(self):
        self.record("hub")
        match = re.fullmatch(r"/([^/]+/[^/]+)/resolve/([0-9a-f]{40})/(.+)", self.path)
        if options.status:
            code = options.status
            headers = [("X-Error-Code", "EntryNotFound")] if code == 404 else []
            return self.plain(code, f"fake hub: {code}", headers)
        found = match and source_file(*match.groups())
        if not found:
            return self.plain(404, "Entry not found", [("X-Error-Code", "EntryNotFound")])
        repo, revision, path = match.groups()
        blob = os.path.basename(os.path.realpath(found))
        size = os.path.getsize(found)
        if len(blob) == 64:
            # An LFS file: to the storage host, as the hub sends it to its CDN.
            self.send_response(302)
            self.send_header("X-Repo-Commit", revision)
            self.send_header("X-Linked-Etag", f'"{blob}"')
            self.send_header("X-Linked-Size", str(size))
            self.send_header("ETag", '"' + hashlib.sha1(blob.encode()).hexdigest() + '"')
            self.send_header("Location", f"http://127.0.0.1:{storage_port}/{blob}?path={path}&repo={repo}&rev={revision}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        send_file(self, found, path, [("X-Repo-Commit", revision), ("ETag", f'"{blob}"')])


class Storage(Handler):
    def do_GET(self):
        self.record("storage")
        match = re.fullmatch(r"/([0-9a-f]{64})\?path=([^&]+)&repo=([^&]+)&rev=([0-9a-f]{40})", self.path)
        found = match and source_file(match.group(3), match.group(4), match.group(2))
        if not found:
            return self.plain(404, "no such object")
        send_file(self, found, match.group(2), [("ETag", f'"{match.group(1)}"')])


def send_file(handler, file, path, headers):
    global cuts_left
    with open(file, "rb") as f:
        data = bytearray(f.read())
    if options.corrupt == path:
        data[len(data) // 2] ^= 0xFF
    start = 0
    wanted = handler.headers.get("Range")
    range_match = wanted and re.fullmatch(r"bytes=(\d+)-", wanted)
    if range_match:
        start = int(range_match.group(1))
        if start >= len(data):
            return handler.plain(416, "range not satisfiable", [("Content-Range", f"bytes */{len(data)}")])
        handler.send_response(206)
        handler.send_header("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")
    else:
        handler.send_response(200)
    for name, value in headers:
        handler.send_header(name, value)
    handler.send_header("Accept-Ranges", "bytes")
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Length", str(len(data) - start))
    handler.end_headers()
    body = bytes(data[start:])
    if options.end_at is not None and start + len(body) > options.end_at:
        handler.wfile.write(body[:max(0, options.end_at - start)])
        handler.wfile.flush()
        handler.close_connection = True
        handler.connection.shutdown(2)
        return
    with cut_lock:
        cut = options.cut_after is not None and cuts_left > 0 and len(body) > options.cut_after
        if cut:
            cuts_left -= 1
    if cut:
        handler.wfile.write(body[:options.cut_after])
        handler.wfile.flush()
        handler.close_connection = True
        handler.connection.shutdown(2)
        return
    handler.wfile.write(body)


def main():
    global options, cuts_left, storage_port
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--log")
    parser.add_argument("--cut-after", type=int)
    parser.add_argument("--cuts", type=int, default=1)
    parser.add_argument("--end-at", type=int)
    parser.add_argument("--corrupt")
    parser.add_argument("--status", type=int)
    parser.add_argument("--lifetime", type=float, default=300)
    options = parser.parse_args()
    cuts_left = options.cuts
    hub = ThreadingHTTPServer(("127.0.0.1", 0), Hub)
    storage = ThreadingHTTPServer(("127.0.0.1", 0), Storage)
    hub.daemon_threads = storage.daemon_threads = True
    storage_port = storage.server_address[1]
    for server in (hub, storage):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"ready {hub.server_address[1]} {storage_port}", flush=True)
    # Ends with its parent's pipe or its lifetime, whichever is first.
    deadline = time.monotonic() + options.lifetime
    while time.monotonic() < deadline:
        if os.getppid() == 1:
            break
        time.sleep(0.2)
    sys.exit(0)


if __name__ == "__main__":
    main()
