#!/usr/bin/env python3
"""The examples in the kit's headers as one source to compile, so that an example that no longer
fits its header fails the build. A header's example is the run of comment lines indented by three
spaces under a line "// For example:" or "// For example, given PARAMETERS:"; each becomes a
function of those parameters, with the example as its body, in a file that includes the header.
Usage: header_examples.py OUTPUT HEADER..."""
import os
import re
import sys

output, headers = sys.argv[1], sys.argv[2:]
MARKER = re.compile(r"^// For example(?:, given (.*))?:$")
examples, including = [], []
for header in headers:
    lines = open(header, encoding="utf-8").read().splitlines()
    for number, line in enumerate(lines):
        marker = MARKER.match(line)
        if not marker:
            continue
        body = []
        for code in lines[number + 1:]:
            if not code.startswith("//   "):
                break
            body.append("    " + code[len("//   "):])
        if not body:
            sys.exit("%s:%d: an example marker with no example under it" % (header, number + 1))
        examples.append("// %s:%d\n[[maybe_unused]] auto example%d(%s) {\n%s\n}\n"
                        % (header, number + 1, len(examples), marker.group(1) or "", "\n".join(body)))
        if header not in including:
            including.append(header)

text = ["// Made by tests/header_examples.py from the examples in the kit's headers; not to be edited.",
        "#include <cstdio>"]
text += ['#include "%s"' % os.path.abspath(header) for header in including]
text += ["", "#pragma GCC diagnostic ignored \"-Wunused-variable\"",
         "#pragma GCC diagnostic ignored \"-Wunused-but-set-variable\"", "", "namespace {", ""]
text += examples + ["}  // namespace", ""]
new = "\n".join(text)
if not os.path.exists(output) or open(output, encoding="utf-8").read() != new:
    with open(output, "w", encoding="utf-8") as out:
        out.write(new)
