#!/usr/bin/env python3
"""Writes the shared test corpus (*.eml, CR LF line ends) into this directory.

Every message is written here by hand; run this script again after changing one. Text lines are given with
plain "\n" and stored with CR LF; raw bytes (NUL, 8-bit, long lines) are inserted as bytes.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def crlf(text):
    """Text with LF line ends to bytes with CR LF line ends (UTF-8 for any 8-bit character)."""
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


MESSAGES = {}


def message(name):
    def register(fn):
        MESSAGES[name] = fn
        return fn
    return register


@message("plain.eml")
def _():
    return crlf("""From: Ann Example <ann@example.org>
To: Bob Example <bob@example.net>
Subject: A plain message
Date: Tue, 05 Mar 2024 14:03:09 +0100
Message-ID: <plain-1@example.org>

No MIME header lines at all.
Second line.

Last line after an empty one.
""")


@message("no_content_type.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: MIME-Version but no Content-Type
Date: Wed, 06 Mar 2024 09:00:00 +0000
MIME-Version: 1.0

The type defaults to text/plain.
--this line starts with two dashes but no multipart encloses it
""")


@message("multipart_mixed.eml")
def _():
    return crlf("""From: Ann <ann@example.org>
To: bob@example.net
Subject: Two text parts and an attachment
Date: Thu, 07 Mar 2024 10:11:12 -0500
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="frontier"

This is the preamble; it belongs to no part.
--frontier
Content-Type: text/plain; charset=us-ascii

First part.
--frontier
Content-Type: text/plain; charset="iso-8859-1"
Content-Transfer-Encoding: quoted-printable

Second part, caf=E9.

--frontier
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="data.bin"

AAECAwQFBgcICQoLDA0ODw==
--frontier--
This is the epilogue.
""")


@message("nested.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Nested multiparts three levels deep
Date: Fri, 08 Mar 2024 08:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=outer

--outer
Content-Type: multipart/alternative; boundary=middle

--middle
Content-Type: text/plain; charset=utf-8

Plain alternative.
--middle
Content-Type: multipart/related; boundary=inner

--inner
Content-Type: text/html; charset=utf-8

<p>HTML alternative <img src="cid:pic@x"></p>
--inner
Content-Type: image/gif
Content-ID: <pic@x>
Content-Transfer-Encoding: base64

R0lGODlhAQABAAAAACw=
--inner--
--middle--
--outer
Content-Type: text/plain
Content-Disposition: inline

Last top-level part.
--outer--
""")


@message("rfc822_in_multipart.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Forwarded messages
Date: Sat, 09 Mar 2024 12:00:00 +0100
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="fwd-1"

--fwd-1
Content-Type: text/plain

See the two forwarded messages.
--fwd-1
Content-Type: message/rfc822
Content-Description: forwarded multipart message

From: Carol <carol@example.com>
To: ann@example.org
Subject: Inner multipart
Date: Mon, 04 Mar 2024 07:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative; boundary="fwd-2"

--fwd-2
Content-Type: text/plain

Inner plain.
--fwd-2
Content-Type: text/html

<b>Inner html</b>
--fwd-2--
--fwd-1
Content-Type: message/rfc822

From: Dave <dave@example.com>
To: ann@example.org
Subject: Inner single part
Date: Sun, 03 Mar 2024 06:00:00 +0000

A single-part enclosed message.
Two lines.
--fwd-1--
""")


@message("digest.eml")
def _():
    return crlf("""From: list@example.org
To: bob@example.net
Subject: Digest of three messages
Date: Sun, 10 Mar 2024 00:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/digest; boundary="dig"

--dig

From: one@example.org
Subject: First digest entry

Entry one.
--dig

From: two@example.org
Subject: Second digest entry
Content-Type: text/plain

Entry two.
--dig
Content-Type: text/plain

Not a message: an explicit text part inside the digest.
--dig--
""")


@message("long_subtype.eml")
def _():
    name = "Quarterly report with a very long file name that goes on and on past ninety-one characters.docx"
    desc = ("A description that is much longer than seventy-nine characters, so that a fixed field would "
            "cut it somewhere in the middle of this sentence")
    cid = "<" + "x" * 90 + ".content-id-longer-than-eighty@example.org>"
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Long subtype, name, id and description
Date: Mon, 11 Mar 2024 11:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=b

--b
Content-Type: text/plain

The attachment has long fields.
--b
Content-Type: application/vnd.openxmlformats-officedocument.wordprocessingml.document;
 name="%s"; type="application/x-long-type-parameter-value-beyond-forty-seven-characters"
Content-ID: %s
Content-Description: %s
Content-Transfer-Encoding: base64

UEsDBBQAAAAIAA==
--b--
""" % (name, cid, desc))


@message("long_lines.eml")
def _():
    head = crlf("""From: ann@example.org
To: bob@example.net
Subject: Lines over 1000 bytes
Date: Tue, 12 Mar 2024 13:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=frontier

--frontier
Content-Type: text/plain

""")
    body = (b"short line\r\n" + b"L" * 3000 + b"\r\n"
            # byte 1022 of this line starts what looks like the boundary: it is not at a line start
            + b"x" * 1022 + b"--frontier\r\n"
            + b"y" * 2046 + b"--frontier--\r\n"
            + b"end of part one\r\n")
    tail = crlf("""--frontier
Content-Type: text/plain

""") + b"z" * 1500 + b"\r\n" + crlf("--frontier--\n")
    return head + body + tail


@message("nul_bytes.eml")
def _():
    head = crlf("""From: ann@example.org
To: bob@example.net
Subject: NUL bytes in bodies
Date: Wed, 13 Mar 2024 14:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=nulb

--nulb
Content-Type: text/plain

""")
    part1 = b"before\x00after\r\n\x00\x00\x00\r\nlast\x00\r\n"
    mid = crlf("""--nulb
Content-Type: application/octet-stream
Content-Transfer-Encoding: binary

""")
    part2 = bytes(range(0, 10)) + b"\r\n" + b"\x00" * 40 + b"\r\n"
    return head + part1 + mid + part2 + crlf("--nulb--\n")


@message("eightbit_headers.eml")
def _():
    return crlf("""From: =?UTF-8?Q?Andr=C3=A9_Example?= <andre@example.org>
To: Jürgen Müller <juergen@example.net>
Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= und Küsse
Date: Thu, 14 Mar 2024 15:00:00 +0100
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=eb

--eb
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit
Content-Description: =?UTF-8?B?QmVzY2hyZWlidW5nIMOkw7bDvA==?=

Grüße aus Köln – 8-bit text.
--eb
Content-Type: application/pdf; name="=?UTF-8?Q?B=C3=BCcher.pdf?="
Content-Disposition: attachment; filename="=?UTF-8?Q?B=C3=BCcher.pdf?="
Content-Transfer-Encoding: base64

JVBERi0xLjQK
--eb
Content-Type: text/plain; name="Übersicht.txt"
Content-Description: Übersicht in raw 8-bit

raw 8-bit name
--eb--
""")


@message("quotes_params.eml")
def _():
    return crlf(r"""From: "Doe, John \"JD\"" <john@example.org>
To: bob@example.net
Subject: Quotes and backslashes "inside" \ the subject
Date: Fri, 15 Mar 2024 16:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="=_quoted boundary:+,-./?="

--=_quoted boundary:+,-./?=
Content-Type: text/plain; charset="us-ascii"; name="a \"quoted\" name.txt"
Content-Description: a "quoted" description with a \ backslash

Part with quotes in its parameters.
--=_quoted boundary:+,-./?=
Content-Type: application/octet-stream; name="C:\\dir\\file.bin"
Content-Disposition: attachment; filename="C:\\dir\\file.bin"

backslashes in the file name
--=_quoted boundary:+,-./?=--
""")


@message("group_addresses.eml")
def _():
    return crlf("""From: Ann <ann@example.org>
To: undisclosed-recipients:;
Cc: Friends: bob@example.net, "Carol C." <carol@example.com>;, dave@example.com
Bcc: Team:;
Reply-To: "Replies, please" <replies@example.org>
Sender: sender@example.org
Subject: Group addresses
Date: Sat, 16 Mar 2024 17:00:00 +0000
Message-ID: <groups-1@example.org>
In-Reply-To: <earlier@example.org>

Body of the group message.
""")


@message("empty_parts.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Empty parts
Date: Sun, 17 Mar 2024 18:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=e

--e

--e
Content-Type: text/plain

--e
Content-Type: text/plain

not empty
--e
--e
Content-Type: text/plain

last
--e--
""")


@message("unknown_type.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Unknown top-level types keep their subtypes
Date: Mon, 18 Mar 2024 19:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=u

--u
Content-Type: x-custom/thing; charset=utf-8; name=custom.dat

custom type
--u
Content-Type: model/vnd.example-3d-model-with-a-long-subtype

model data
--u
Content-Type: audio/basic
Content-Transfer-Encoding: base64

AAAA
--u--
""")


@message("unknown_top_type.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: A top-level unknown type
Date: Tue, 19 Mar 2024 20:00:00 +0000
MIME-Version: 1.0
Content-Type: chemical/x-pdb

HEADER    EXAMPLE
""")


@message("multipart_no_boundary.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: A multipart whose boundary never appears
Date: Wed, 20 Mar 2024 21:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="never-used"

There is no boundary line in this body,
--so this is not one either
""")


@message("folded_header.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net,
\tcarol@example.com
Subject: A folded Content-Type
 on two lines
Date: Thu, 21 Mar 2024 22:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/alternative;
 boundary="folded-boundary"

--folded-boundary
Content-Type: text/plain;
\tcharset=us-ascii

folded plain
--folded-boundary
Content-Type: text/html; charset=us-ascii
Content-Transfer-Encoding: 7bit

<i>folded html</i>
--folded-boundary--
""")


@message("boundary_lookalikes.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Lines that look like boundaries
Date: Fri, 22 Mar 2024 23:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=bb

--bbx is not the boundary (preamble)
--bb
Content-Type: text/plain

--bb-suffix does not match
 --bb indented does not match
text --bb inside a line does not match
--bb
Content-Type: text/plain

second part
--bb--
--bb after the closing delimiter is epilogue
""")


@message("encodings.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: Transfer encodings
Date: Sat, 23 Mar 2024 01:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=enc

--enc
Content-Type: application/mac-binhex40

(This file must be converted with BinHex 4.0)
--enc
Content-Type: application/octet-stream
Content-Transfer-Encoding: x-uuencode

begin 644 a.txt
#86)C
`
end
--enc
Content-Type: application/octet-stream
Content-Transfer-Encoding: X-BinHex

binhex body
--enc
Content-Type: text/plain
Content-Transfer-Encoding: x-unknown-encoding

unknown
--enc
Content-Type: text/plain
Content-Transfer-Encoding: BASE64

dGV4dA==
--enc--
""")


@message("rfc822_top.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: The whole message is a message/rfc822
Date: Sun, 24 Mar 2024 02:00:00 +0000
MIME-Version: 1.0
Content-Type: message/rfc822

From: inner@example.org
To: ann@example.org
Subject: Enclosed
Date: Sat, 23 Mar 2024 02:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=in

--in
Content-Type: text/plain

enclosed one
--in
Content-Type: text/plain

enclosed two
--in--
""")


@message("no_final_newline.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: No closing delimiter and no final line end
Date: Mon, 25 Mar 2024 03:00:00 +0000
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary=open

--open
Content-Type: text/plain

first
--open
Content-Type: text/plain

the message ends inside this part""").rstrip(b"\r\n")


@message("header_only.eml")
def _():
    return crlf("""From: ann@example.org
To: bob@example.net
Subject: A header and an empty body
Date: Tue, 26 Mar 2024 04:00:00 +0000

""")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    for name, fn in sorted(MESSAGES.items()):
        with open(os.path.join(out, name), "wb") as f:
            f.write(fn())
    print("wrote %d messages" % len(MESSAGES))


if __name__ == "__main__":
    main()
