#!/usr/bin/env bash
# Formats the C++ sources tracked by git with the repository's .clang-format.
#   tools/format.sh           formats them in place
#   tools/format.sh --check   changes nothing; lists the files clang-format would change and
#                             exits 1 if there are any
# The layout depends on clang-format's major version, so version 14 is required; set
# CLANG_FORMAT to use another binary of that version.
set -euo pipefail
cd "$(dirname "$0")/.."

REQUIRED_MAJOR=14
clang_format=${CLANG_FORMAT:-clang-format}

usage() {
    echo "usage: $0 [--check]" >&2
    exit 2
}

mode=format
case $# in
0) ;;
1) [[ $1 == --check ]] || usage; mode=check ;;
*) usage ;;
esac

if ! command -v "$clang_format" >/dev/null; then
    echo "$0: $clang_format not found (install clang-format $REQUIRED_MAJOR)" >&2
    exit 2
fi
version=$("$clang_format" --version)
if [[ ! $version =~ version\ ${REQUIRED_MAJOR}\. ]]; then
    echo "$0: need clang-format $REQUIRED_MAJOR, found: $version" >&2
    exit 2
fi

files=()
while IFS= read -r -d '' file; do
    files+=("$file")
done < <(git ls-files -z -- \
    'tessary/*.cpp' 'tessary/*.h' 'session/*.cpp' 'session/*.h' 'shell/*.cpp' 'shell/*.h' \
    'tandrel/*.cpp' 'tandrel/*.h' 'app/*.cpp' 'app/*.h' 'cli/*.cpp' 'cli/*.h' \
    'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')

if [[ $mode == format ]]; then
    ((${#files[@]} == 0)) || "$clang_format" -i --style=file -- "${files[@]}"
    exit 0
fi

unformatted=0
for file in "${files[@]}"; do
    if ! "$clang_format" --style=file -- "$file" | cmp -s -- "$file" -; then
        echo "$file"
        unformatted=$((unformatted + 1))
    fi
done
if ((unformatted)); then
    echo "$0: $unformatted of ${#files[@]} files need formatting (run tools/format.sh)" >&2
    exit 1
fi
