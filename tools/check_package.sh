#!/usr/bin/env bash
# Checks a Debian package of Tandrel without installing it: its control fields, that it holds
# the two programs, the plot's module, the menu entry, the AppStream metainfo, the icons and the
# two manual pages, that the entry and the metainfo validate and name files the package holds,
# that the pages render, that both programs start, and that the command-line program needs no
# display libraries.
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
# libqcustomplot2.1: the plot's module needs it (the program loads the module on first use).
for library in libqt5widgets5 libqt5network5 libqt5serialport5 libqt5core5a libc6 libqcustomplot2.1; do
    [[ $depends =~ (^|[ ,])$library( |,|$) ]] || fail "Depends does not name $library: $depends"
done

# The files.
program=$root/usr/bin/tandrel
entry=$root/usr/share/applications/tandrel.desktop
page=$root/usr/share/man/man1/tandrel.1.gz
cli_program=$root/usr/bin/tandrel-cli
cli_page=$root/usr/share/man/man1/tandrel-cli.1.gz
metainfo=$root/usr/share/metainfo/example.orvenne.tandrel.metainfo.xml
[[ -x $program ]] || fail "no executable usr/bin/tandrel"
[[ -x $cli_program ]] || fail "no executable usr/bin/tandrel-cli"
# The plot's module, where the program looks for it: beside it, in ../lib/tandrel.
plot_module=$(find "$root/usr/lib" -path '*/tandrel/libtandrel_plot.so' 2>/dev/null | head -n 1)
if [[ -z $plot_module ]]; then
    fail "no usr/lib/.../tandrel/libtandrel_plot.so (the plot's module)"
elif ! file --brief "$plot_module" | grep -q 'shared object'; then
    fail "the plot's module is $(file --brief "$plot_module")"
elif ldd "$plot_module" 2>&1 | grep -q 'not found'; then
    fail "the plot's module misses libraries: $(ldd "$plot_module" | grep 'not found' | tr -s ' \t\n' ' ')"
fi
[[ -f $entry ]] || fail "no usr/share/applications/tandrel.desktop"
[[ -f $page ]] || fail "no usr/share/man/man1/tandrel.1.gz"
[[ -f $cli_page ]] || fail "no usr/share/man/man1/tandrel-cli.1.gz"
[[ -f $metainfo ]] || fail "no usr/share/metainfo/example.orvenne.tandrel.metainfo.xml"
for size in 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/tandrel.png
    if [[ ! -f $icon ]]; then
        fail "no ${size}x${size} icon"
    elif ! file --brief "$icon" | grep -q "PNG image data, $size x $size,"; then
        fail "the ${size}x${size} icon is $(file --brief "$icon")"
    fi
done

# The menu entry: valid without a word (a hint too is a fault: two main categories put the
# program in the menu twice), in one main category, and naming the program and the icon that
# the package installs.
if [[ -f $entry ]]; then
    said=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate refuses the entry: $said"
    [[ -z $said ]] || fail "desktop-file-validate says: $said"
    key() { sed -n "s/^$1=//p" "$entry"; }
    [[ $(key Exec) == tandrel || $(key Exec) == "tandrel "* ]] || fail "Exec is '$(key Exec)'"
    [[ $(key Icon) == tandrel ]] || fail "Icon is '$(key Icon)', not the installed tandrel"
    main=0
    for category in AudioVideo Audio Video Development Education Game Graphics Network Office \
        Science Settings System Utility; do
        [[ ";$(key Categories)" == *";$category;"* ]] && main=$((main + 1))
    done
    ((main == 1)) || fail "Categories names $main main categories, not one: $(key Categories)"
    [[ -n $(key Name) && -n $(key Comment) ]] || fail "Name or Comment is missing"
fi

# The AppStream metainfo: valid (no error or warning; its one remark is that the .example
# domain of the component's id is not a known one), of this version, launching the entry and
# providing the two programs that the package installs.
if [[ -f $metainfo ]]; then
    said=$(appstreamcli validate --no-net "$metainfo" 2>&1) ||
        fail "appstreamcli validate refuses the metainfo: $said"
    grep -Eq '^ *(E|W):' <<<"$said" && fail "appstreamcli validate warns: $said"
    # As installed: the entry it launches and its icon are where software centres look.
    said=$(appstreamcli validate-tree --no-net "$root" 2>&1) ||
        fail "appstreamcli validate-tree refuses the package's files: $said"
    grep -Eq '^ *(E|W):' <<<"$said" && fail "appstreamcli validate-tree warns: $said"
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
    grep -q '<launchable type="desktop-id">tandrel.desktop</launchable>' "$metainfo" ||
        fail "the metainfo does not launch tandrel.desktop"
    for binary in tandrel tandrel-cli; do
        grep -q "<binary>$binary</binary>" "$metainfo" || fail "the metainfo does not provide $binary"
    done
fi

# A manual page renders without a warning (its text left in $work/NAME.txt).
renders() { # page, name
    if ! MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings --local-file "$1" >"$work/$2.txt" 2>"$work/$2.err"; then
        fail "man -l $2 fails: $(cat "$work/$2.err")"
        return 1
    elif [[ -s $work/$2.err ]]; then
        fail "man -l $2 warns: $(cat "$work/$2.err")"
    fi
}

# The manual pages: in section 1, and covering what they must.
if [[ -f $page ]] && renders "$page" page; then
    head -n 1 "$work/page.txt" | grep -q '^TANDREL(1)' || fail "the page is not TANDREL(1)"
    for heading in SYNOPSIS OPTIONS "SESSION LOG" "FAILURE REPORT" "EXIT STATUS" FILES; do
        grep -q "^$heading\$" "$work/page.txt" || fail "the page has no $heading section"
    done
    for text in --version --logfile --loglevel tandrel-exception.log "$version"; do
        grep -qF -- "$text" "$work/page.txt" || fail "the page does not mention $text"
    done
fi
if [[ -f $cli_page ]] && renders "$cli_page" cli-page; then
    head -n 1 "$work/cli-page.txt" | grep -q '^TANDREL-CLI(1)' || fail "the page is not TANDREL-CLI(1)"
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES FILES "SEE ALSO"; do
        grep -q "^$heading\$" "$work/cli-page.txt" || fail "tandrel-cli(1) has no $heading section"
    done
    for text in --send --expect --timeout --json --answers --capture tcp-listen udp-listen \
        serial --baud --framing --flow --raw --progress --keep-open tandrel\(1\) "$version"; do
        grep -qF -- "$text" "$work/cli-page.txt" || fail "tandrel-cli(1) does not mention $text"
    done
fi

# The program it installs starts and is the packaged version. Only the package's own files
# are used: its run-time libraries are those Depends names.
if [[ -x $program ]]; then
    printed=$(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 30 "$program" -v 2>"$work/run.err") ||
        fail "the packaged program did not start: $(cat "$work/run.err")"
    [[ $printed == "$version" ]] || fail "the packaged program prints version '$printed', the package is $version"
fi
# The command-line program runs without a display: no Qt Gui or Widgets among its libraries.
if [[ -x $cli_program ]]; then
    printed=$(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$cli_program" -v 2>"$work/cli-run.err") ||
        fail "the packaged tandrel-cli did not start: $(cat "$work/cli-run.err")"
    [[ $printed == "$version" ]] || fail "the packaged tandrel-cli prints version '$printed', the package is $version"
    libraries=$(ldd "$cli_program" 2>&1) || fail "ldd cannot read tandrel-cli: $libraries"
    if grep -Eq 'libQt5(Gui|Widgets)' <<<"$libraries"; then
        fail "tandrel-cli links display libraries: $(grep -E 'libQt5(Gui|Widgets)' <<<"$libraries" | tr -s ' \t\n' ' ')"
    fi
    grep -q 'libQt5Core' <<<"$libraries" || fail "ldd does not show libQt5Core for tandrel-cli: $libraries"
fi

if ((failures)); then
    echo "package check: $failures failure(s) in $deb" >&2
    exit 1
fi
echo "package check: $deb passes"
