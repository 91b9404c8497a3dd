#!/usr/bin/env bash
# The Debian package: made with CPack, installed with apt-get, used as
# installed (--check, --help, a file, the example host, the manual page), then
# purged. Installing a package needs root: without it the test is skipped
# (exit status 77) with the reason, never passed.
set -euo pipefail
build_dir=$1 speech=$2 expected_words=$3
source "$(dirname "$0")/checks.sh"

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIPPED: installing the .deb needs root (CI runs as root); run this test as root to check the package"
  exit 77
fi
# The package is installed machine-wide: suites run side by side on one
# machine (two clones tested at once) take turns here, and apt waits for a
# dpkg that another program holds rather than failing at once.
exec 9>/var/lock/vantorel-dictation-package-test.lock
flock --wait 400 9 || fail "another run of this test held the machine's package for 400 s"
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
if dpkg-query -W -f='${Status}' vantorel-dictation 2>/dev/null | grep -q 'ok installed'; then
  fail "vantorel-dictation is installed on this machine already; this test would replace and remove it"
fi

scratch=$(mktemp -d)
cleanup() {
  if dpkg-query -W -f='${Status}' vantorel-dictation 2>/dev/null | grep -q 'ok installed'; then
    "${apt_get[@]}" purge -y -qq vantorel-dictation >/dev/null 2>&1 || dpkg --purge vantorel-dictation >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

cpack -G DEB -B "$scratch" --config "$build_dir/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$scratch/cpack.log")"
deb=$(find "$scratch" -maxdepth 1 -name 'vantorel-dictation_*.deb')
[[ -f $deb ]] || fail "cpack made no .deb: $(cat "$scratch/cpack.log")"

# Its dependencies: the libraries that dpkg-shlibdeps found in the program
# and its modules; Python for the example host. The speech models are
# downloaded by the program, never a package's.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends != *pocketsphinx* ]] || fail "the package depends on PocketSphinx: $depends"
for needed in libpulse0 libavformat libavcodec libsoxr0 libc6; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed: $depends"
done
[[ $(dpkg-deb -f "$deb" Recommends) == python3 ]] || fail "the package does not recommend python3"
# The modules are in a private folder: nothing for ldconfig, so no scripts.
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E 'postinst|postrm|preinst|prerm' || true)
[[ -z $scripts ]] || fail "the package runs maintainer scripts: $scripts"
lintian --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || fail "lintian found errors: $(cat "$scratch/lintian.log")"

"${apt_get[@]}" install -y -qq --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
  fail "apt-get install failed: $(cat "$scratch/apt.log")"
[[ $(command -v vantorel-dictation) == /usr/bin/vantorel-dictation ]] || fail "not installed as /usr/bin/vantorel-dictation"
check_program vantorel-dictation "$speech" "$expected_words"
check_manual_page /usr/share/man/man1/vantorel-dictation.1.gz
[[ -f /usr/share/doc/vantorel-dictation/copyright && -f /usr/share/doc/vantorel-dictation/changelog.gz ]] ||
  fail "no copyright file or changelog"
output=$(python3 /usr/share/doc/vantorel-dictation/examples/dictate.py --input-file "$speech" </dev/null 2>/dev/null) ||
  fail "the installed example host failed"
grep -qi "$expected_words" <<<"$output" || fail "the installed example host printed: $output"

"${apt_get[@]}" purge -y -qq vantorel-dictation >"$scratch/apt.log" 2>&1 ||
  fail "apt-get purge failed: $(cat "$scratch/apt.log")"
[[ ! -e /usr/bin/vantorel-dictation && ! -e /usr/share/man/man1/vantorel-dictation.1.gz ]] ||
  fail "files left behind after removal"
[[ -z $(dpkg-query -W -f='${Status}' vantorel-dictation 2>/dev/null) ]] || fail "dpkg still knows the package"
echo "made, installed, used and removed $(basename "$deb"): all checks passed"
