#!/usr/bin/env bash
# Checks a Debian package of Tandrel without installing it: its control fields, that it holds
# the program, the menu entry, the icons and the manual page, that the entry validates and
# names files the package holds, that the page renders, and that the program it holds starts.
# Usage: tools/check_package.sh PACKAGE.deb [EXPECTED_VERSION]
set -euo pipefail
deb=$(realpath "$1")
expected_version=${2:-}

failures=0
fail() { echo "package check: $*" >&2; failures=$((failures + 1)); }
field() { dpkg-deb --field "$deb" "$1"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb --extract "$deb" "$work/root"
root=$work/root

# Control fields.
[[ $(field Package) == tandrel ]] || fail "Package is '$(field Package)', not tandrel"
version=$(field Version)
[[ -z $expected_version || $version == "$expected_version" ]] ||
    fail "Version is $version, expected $expected_version"
[[ $(field Maintainer) =~ ^.+\ \<[^@\ ]+@[^@\ ]+\>$ ]] || fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
[[ $(field Description | wc -l) -ge 2 ]] || fail "Description lacks a long description"
depends=$(field Depends)
for library in libqt5widgets5 libqt5network5 libqt5core5a libc6; do
    [[ $depends =~ (^|[ ,])$library( |,|$) ]] || fail "Depends does not name $library: $depends"
done

# The files.
program=$root/usr/bin/tandrel
entry=$root/usr/share/applications/tandrel.desktop
page=$root/usr/share/man/man1/tandrel.1.gz
[[ -x $program ]] || fail "no executable usr/bin/tandrel"
[[ -f $entry ]] || fail "no usr/share/applications/tandrel.desktop"
[[ -f $page ]] || fail "no usr/share/man/man1/tandrel.1.gz"
for size in 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/tandrel.png
    if [[ ! -f $icon ]]; then
        fail "no ${size}x${size} icon"
    elif ! file --brief "$icon" | grep -q "PNG image data, $size x $size,"; then
        fail "the ${size}x${size} icon is $(file --brief "$icon")"
    fi
done

# The menu entry: valid, and naming the program and the icon that the package installs.
if [[ -f $entry ]]; then
    desktop-file-validate "$entry" || fail "desktop-file-validate refuses the entry"
    key() { sed -n "s/^$1=//p" "$entry"; }
    [[ $(key Exec) == tandrel || $(key Exec) == "tandrel "* ]] || fail "Exec is '$(key Exec)'"
    [[ $(key Icon) == tandrel ]] || fail "Icon is '$(key Icon)', not the installed tandrel"
    for category in Network Development; do
        [[ ";$(key Categories)" == *";$category;"* ]] || fail "Categories lacks $category"
    done
    [[ -n $(key Name) && -n $(key Comment) ]] || fail "Name or Comment is missing"
fi

# The manual page: renders without a warning, in section 1, and covers what it must.
if [[ -f $page ]]; then
    if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings --local-file "$page" >"$work/page.txt" 2>"$work/page.err"; then
        fail "man -l fails: $(cat "$work/page.err")"
    elif [[ -s $work/page.err ]]; then
        fail "man -l warns: $(cat "$work/page.err")"
    fi
    head -n 1 "$work/page.txt" | grep -q '^TANDREL(1)' || fail "the page is not TANDREL(1)"
    for heading in SYNOPSIS OPTIONS "SESSION LOG" "FAILURE REPORT" "EXIT STATUS" FILES; do
        grep -q "^$heading\$" "$work/page.txt" || fail "the page has no $heading section"
    done
    for text in --version --logfile --loglevel tandrel-exception.log "$version"; do
        grep -qF -- "$text" "$work/page.txt" || fail "the page does not mention $text"
    done
fi

# The program it installs starts and is the packaged version. Only the package's own files
# are used: its run-time libraries are those Depends names.
if [[ -x $program ]]; then
    printed=$(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 30 "$program" -v 2>"$work/run.err") ||
        fail "the packaged program did not start: $(cat "$work/run.err")"
    [[ $printed == "$version" ]] || fail "the packaged program prints version '$printed', the package is $version"
fi

if ((failures)); then
    echo "package check: $failures failure(s) in $deb" >&2
    exit 1
fi
echo "package check: $deb passes"
