#!/bin/sh
# Writes the "unicode" data folder of an installation:
#   8859-1.TXT .. 8859-9.TXT, ROMAN.TXT   character-set maps, one line per byte value
#                                         ("0xNN<TAB>0xNNNN<TAB># name"), made with iconv
#   UnicodeData.txt, CompositionExclusions.txt   as the unicode-data package has them
#   basekeys.txt, compkeys.txt            collation keys from the package's allkeys.txt
#
# usage: gen-unicode-data.sh <output folder> [<folder of the Unicode data files>]
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 <output folder> [<unicode data folder>]" >&2
    exit 2
fi
out=$1
src=${2:-/usr/share/unicode}

missing() {
    echo "gen-unicode-data: $1 not found; install the Debian package $2" >&2
    exit 1
}
for f in UnicodeData.txt CompositionExclusions.txt allkeys.txt; do
    [ -r "$src/$f" ] || missing "$src/$f" unicode-data
done
command -v iconv >/dev/null 2>&1 || missing iconv libc-bin
command -v od >/dev/null 2>&1 || missing od coreutils
command -v awk >/dev/null 2>&1 || missing awk mawk

LC_ALL=C
export LC_ALL
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM

# Character names by code point (the old name for controls).
awk -F';' '{ n = $2; if (substr(n, 1, 1) == "<" && $11 != "") n = $11; print $1, n }' \
    "$src/UnicodeData.txt" > "$tmp/names"

# Every byte value but LF, each followed by LF; LF itself is converted on its own.
i=0
while [ $i -lt 256 ]; do
    if [ $i -ne 10 ]; then
        printf "\\$(printf '%03o' $i)\\n"
    fi
    i=$((i + 1))
done > "$tmp/bytes"
printf '\n' > "$tmp/lf"

# Writes the map of one iconv character set.
make_map() {
    charset=$1
    file=$2
    iconv -c -f "$charset" -t UTF-16BE < "$tmp/bytes" > "$tmp/units" || true
    iconv -c -f "$charset" -t UTF-16BE < "$tmp/lf" > "$tmp/lfunits" || true
    {
        od -An -v -tx1 "$tmp/units" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '{ print "u", $0 }'
        od -An -v -tx1 "$tmp/lfunits" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '{ print "l", $0 }'
    } | awk -v names="$tmp/names" -v title="$charset" '
        BEGIN {
            while ((getline line < names) > 0) {
                sp = index(line, " ")
                name[substr(line, 1, sp - 1)] = substr(line, sp + 1)
            }
            record = 0
        }
        # Pairs of bytes make units; in the byte stream unit 000A ends a record.
        {
            if (half == "") { half = $2; next }
            unit = toupper(half $2); half = ""
            if ($1 == "l") {
                if (lf != "") lf = lf "+"
                lf = lf "0x" unit
                next
            }
            if (unit == "000A") { record++; next }
            if (record in units) {
                units[record] = units[record] "+0x" unit
            } else {
                units[record] = "0x" unit
                first[record] = unit
            }
        }
        END {
            printf "# %s to Unicode, generated with iconv\n", title
            for (b = 0; b < 256; b++) {
                if (b == 10) {
                    if (lf != "") printf "0x0A\t%s\t# %s\n", lf, name["000A"]
                    continue
                }
                r = b < 10 ? b : b - 1
                if (!(r in units)) continue
                printf "0x%02X\t%s\t# %s\n", b, units[r], name[first[r]]
            }
        }' > "$out/$file"
}

n=1
while [ $n -le 9 ]; do
    make_map "ISO-8859-$n" "8859-$n.TXT"
    n=$((n + 1))
done
make_map MACINTOSH ROMAN.TXT

cp "$src/UnicodeData.txt" "$out/UnicodeData.txt"
cp "$src/CompositionExclusions.txt" "$out/CompositionExclusions.txt"

# Collation keys: no '@' directives, no code points above FFFF, '%' comments, no
# elements with a primary weight of FFF0 or more; single characters with a canonical
# decomposition go to compkeys.txt, everything else to basekeys.txt.
awk -v unidata="$src/UnicodeData.txt" -v base="$out/basekeys.txt" -v comp="$out/compkeys.txt" '
    BEGIN {
        FS = ";"
        while ((getline line < unidata) > 0) {
            split(line, f, ";")
            if (f[6] != "" && substr(f[6], 1, 1) != "<") canonical[f[1]] = 1
        }
        FS = " "
        printf "" > base
        printf "" > comp
    }
    /^@/ { next }
    /^#/ { print "%" substr($0, 2) > base; next }
    /^[ \t]*$/ { print > base; next }
    {
        line = $0
        comment = ""
        hash = index(line, "#")
        if (hash > 0) { comment = substr(line, hash + 1); line = substr(line, 1, hash - 1) }
        semi = index(line, ";")
        if (semi == 0) next
        keys = substr(line, 1, semi - 1)
        n = split(keys, cps, " ")
        for (i = 1; i <= n; i++) if (length(cps[i]) > 4) next
        rest = substr(line, semi + 1)
        kept = ""
        while (match(rest, /\[[^]]*\]/)) {
            element = substr(rest, RSTART, RLENGTH)
            rest = substr(rest, RSTART + RLENGTH)
            if (toupper(substr(element, 3, 4)) >= "FFF0") continue
            kept = kept element
        }
        if (kept == "") next
        out = keys "; " kept
        if (comment != "") out = out " %" comment
        if (n == 1 && (cps[1] in canonical)) { print out > comp; next }
        if (n == 1 && cps[1] == "0000") have_null = 1
        print out > base
    }
    END { if (!have_null) print "0000 ; [.0000.0000.0000]" > base }
' "$src/allkeys.txt"
