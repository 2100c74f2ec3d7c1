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


if __name__ == "__main__":
    harness.main()
