#!/usr/bin/env python3
"""Writes the Unicode tables of src/encoding/unicode.cpp from the Unicode Character Database.

Reads UnicodeData.txt (simple case mappings), SpecialCasing.txt (the unconditional full
mappings, which replace the simple ones: U+00DF gives "SS", U+FB01 gives "FI"),
PropList.txt (White_Space) and DerivedCoreProperties.txt (Cased and Case_Ignorable, the
context of the final-sigma rule) from a directory such as Debian's /usr/share/unicode
(package unicode-data), and writes one C++ include file.

Mappings to one character become runs: code points first..last, every `stride`-th one,
mapped by adding `delta`. Mappings to several characters are listed one by one. Property
sets become sorted, disjoint ranges. The output depends only on the input files, so running
the script twice gives identical bytes.

Usage: gen_unicode_tables.py DATA_DIR OUTPUT
"""

import os
import re
import sys


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def version_of(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    match = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not match:
        sys.exit(f"gen_unicode_tables: no version in the first line of {path}")
    return match.group(1)


def code_points(field):
    return [int(cp, 16) for cp in field.split()]


def simple_mappings(path):
    upper, lower = {}, {}
    for line in read_lines(path):
        fields = line.split(";")
        cp = int(fields[0], 16)
        if fields[12]:
            upper[cp] = [int(fields[12], 16)]
        if fields[13]:
            lower[cp] = [int(fields[13], 16)]
    return upper, lower


def apply_special_casing(path, upper, lower):
    """Unconditional entries replace the simple mappings; conditional ones (Final_Sigma and
    the language-specific rules) are left out: the final sigma is handled in code."""
    for line in read_lines(path):
        fields = [f.strip() for f in line.split(";")]
        if len(fields) > 4 and fields[4]:
            continue
        cp = int(fields[0], 16)
        lower[cp] = code_points(fields[1])
        upper[cp] = code_points(fields[3])


def property_ranges(path, name):
    points = set()
    for line in read_lines(path):
        field, prop = (f.strip() for f in line.split(";")[:2])
        if prop != name:
            continue
        if ".." in field:
            first, last = (int(x, 16) for x in field.split(".."))
        else:
            first = last = int(field, 16)
        points.update(range(first, last + 1))
    if not points:
        sys.exit(f"gen_unicode_tables: property {name} not found in {path}")
    return to_ranges(points)


def to_ranges(points):
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def split_mapping(mapping):
    """(runs, expansions): runs as (first, last, stride, delta) for one-character mappings
    that change the character, expansions as (cp, [cps]) for the longer ones."""
    singles = sorted((cp, to[0] - cp) for cp, to in mapping.items() if len(to) == 1 and to[0] != cp)
    expansions = sorted((cp, to) for cp, to in mapping.items() if len(to) > 1)
    runs = []
    for cp, delta in singles:
        if runs:
            first, last, stride, run_delta = runs[-1]
            step = cp - last
            if run_delta == delta and step in (1, 2) and (first == last or step == stride):
                runs[-1] = (first, cp, step, delta)
                continue
        runs.append((cp, cp, 1, delta))
    return runs, expansions


def emit_runs(out, name, runs):
    out.append(f"constexpr CaseRun {name}[] = {{")
    for first, last, stride, delta in runs:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}, {stride}, {delta}}},")
    out.append("};")


def emit_expansions(out, name, expansions):
    out.append(f"constexpr CaseExpansion {name}[] = {{")
    for cp, to in expansions:
        if len(to) > 3:
            sys.exit(f"gen_unicode_tables: mapping of U+{cp:04X} longer than 3 characters")
        padded = to + [0] * (3 - len(to))
        chars = ", ".join(f"0x{c:04X}" for c in padded)
        out.append(f"    {{0x{cp:04X}, {len(to)}, {{{chars}}}}},")
    out.append("};")


def emit_ranges(out, name, ranges):
    out.append(f"constexpr CodePointRange {name}[] = {{")
    for first, last in ranges:
        out.append(f"    {{0x{first:04X}, 0x{last:04X}}},")
    out.append("};")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_dir, output = sys.argv[1], sys.argv[2]
    path = lambda name: os.path.join(data_dir, name)  # noqa: E731

    upper, lower = simple_mappings(path("UnicodeData.txt"))
    apply_special_casing(path("SpecialCasing.txt"), upper, lower)
    upper_runs, upper_expansions = split_mapping(upper)
    lower_runs, lower_expansions = split_mapping(lower)

    out = [
        f"// Generated by scripts/gen_unicode_tables.py from Unicode {version_of(path('PropList.txt'))}"
        " data; do not edit.",
        "// Included by src/encoding/unicode.cpp, which declares the row types.",
        "",
    ]
    emit_runs(out, "kUpperRuns", upper_runs)
    emit_expansions(out, "kUpperExpansions", upper_expansions)
    emit_runs(out, "kLowerRuns", lower_runs)
    emit_expansions(out, "kLowerExpansions", lower_expansions)
    emit_ranges(out, "kWhiteSpace", property_ranges(path("PropList.txt"), "White_Space"))
    emit_ranges(out, "kCased", property_ranges(path("DerivedCoreProperties.txt"), "Cased"))
    emit_ranges(out, "kCaseIgnorable",
                property_ranges(path("DerivedCoreProperties.txt"), "Case_Ignorable"))
    text = "\n".join(out) + "\n"

    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
