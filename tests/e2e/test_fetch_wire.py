#!/usr/bin/env python3
"""FETCH's bytes over the MIME corpus stay what they were: every item, macro, section, partial range, range and
refused form of fetch_wire.py, against the digests recorded in fetch_wire.golden. FETCH_WIRE_WRITE=1 writes the
golden file anew instead (only when a change of the bytes is meant)."""

import os

import fetch_wire
import harness
import messages_util

GOLDEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fetch_wire.golden")


class FetchWireTest(harness.E2ETest):
    def test_corpus_bytes_match_the_golden_listing(self):
        srv = self.start()
        messages = messages_util.corpus()
        for _, data in messages:
            messages_util.deliver(srv.root, data)
        lines = fetch_wire.record_all(srv, len(messages))
        if os.environ.get("FETCH_WIRE_WRITE") == "1":
            with open(GOLDEN, "w") as f:
                f.write("\n".join(lines) + "\n")
            return
        with open(GOLDEN) as f:
            golden = f.read().splitlines()
        self.assertEqual(len(lines), len(golden), "the listing has another length than the golden one")
        differing = [(want, got) for want, got in zip(golden, lines) if want != got]
        self.assertEqual(differing, [], "%d commands answer other bytes than recorded" % len(differing))

    def test_literals_over_tls_are_the_same_bytes(self):
        """Whole, partial and several literals in one response over a direct TLS connection answer what the
        golden listing holds for the plain one."""
        srv = self.start()
        messages = messages_util.corpus()
        for _, data in messages:
            messages_util.deliver(srv.root, data)
        items = ("BODY.PEEK[]", "BODY.PEEK[TEXT]", "BODY.PEEK[]<100.50>", "BODY.PEEK[]<5.100000000>",
                 "(BODY.PEEK[HEADER] BODY.PEEK[TEXT] BODY.PEEK[1] BODY)", "RFC822.HEADER")
        commands = ("FETCH 1:* (UID FLAGS)", "FETCH 1:3 (FLAGS BODY.PEEK[HEADER.FIELDS (From)")
        lines = fetch_wire.record_all(srv, len(messages), per_message=items, setting_seen=fetch_wire.SETTING_SEEN,
                                      commands=commands, tls=True)
        with open(GOLDEN) as f:
            golden = dict(line.split("\t", 1) for line in f.read().splitlines())
        self.assertEqual(len(lines), len(messages) * (len(items) + len(fetch_wire.SETTING_SEEN)) + len(commands))
        differing = [line for line in lines if golden.get(line.split("\t", 1)[0]) != line.split("\t", 1)[1]]
        self.assertEqual(differing, [], "%d commands answer other bytes over TLS" % len(differing))


if __name__ == "__main__":
    harness.main()
