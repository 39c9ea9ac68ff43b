#!/usr/bin/env bash
# The newcomer's first ten minutes, proven: a fresh Debian 12 minbase root (debootstrap), the
# repository cloned under /root there (mode 700, which other users cannot enter), and in it, as
# root, the README's run command and then its test command, exactly as the README writes them.
# Then, when Debian packages are given, they are installed there with apt, and the man page's
# EXAMPLE runs as it is written, the systemd units pass systemd-analyze verify, a station's
# nightly run converts as its dedicated user, and the cron lines of the operation guide and the
# man page run as cron runs them. Nothing is cached: the root is made anew and
# removed at the end. Prints the time of every step.
#   .ci/bare-root.sh [PACKAGE.deb...]      (as root; the repository's HEAD is what is cloned)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
packages=()
for package in "$@"; do
  packages+=("$(cd "$(dirname "$package")" && pwd)/$(basename "$package")")
done

fail() {
  echo "bare-root: $*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || fail "must run as root (debootstrap, chroot)"

# The mirror the host's own package lists use, so that the root gets what the host can reach.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
  head -n 1)
if [ -z "$mirror" ]; then
  mirror=$(sed -n 's/^deb *\(\[[^]]*\] *\)\?\(http[^ ]*\) *bookworm .*/\2/p' \
    /etc/apt/sources.list 2>/dev/null | head -n 1)
fi
mirror=${mirror:-http://deb.debian.org/debian}

# The README's commands, read from the README itself so that the two cannot drift apart.
readme_command() {
  sed -n "/<!-- $1 command -->/,/^\`\`\`\$/p" "$repo/README.md" | sed -n '/^```sh$/,/^```$/p' |
    grep -v '^```'
}
run_command=$(readme_command run)
test_command=$(readme_command test)
[ -n "$run_command" ] || fail "README run command not found"
[ -n "$test_command" ] || fail "README test command not found"

step_started=$(date +%s)
step() {
  local now
  now=$(date +%s)
  echo "bare-root: ${1}: $((now - step_started)) s"
  step_started=$now
}

work=$(mktemp -d /var/tmp/brisel-bare-root.XXXXXX)
root=$work/root
# Everything mounted into the root is unmounted before anything is removed, and nothing is
# removed while a mount remains: a bound /dev must never be emptied.
cleanup() {
  local status=$?
  set +e
  # Whatever is mounted below the work directory (ours, and what a debootstrap cut short left:
  # its proc, sys and dev mounts), innermost first; a busy one is detached lazily.
  local mount
  for mount in $(awk -v work="$work/" 'index($2, work) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount -R "$mount" 2>/dev/null || umount -R -l "$mount"
  done
  if grep -q " $work/" /proc/mounts; then
    echo "bare-root: $work still holds mounts; left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
# A stop by a signal takes the same way out, so that no mount of the host is left behind.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap from $mirror failed"; }
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone --quiet --no-local "$repo" "$root/root/brisel"
[ "$(stat -c %a "$root/root")" = 700 ] || fail "/root of the new root is not mode 700"
step "Debian 12 minbase root from $mirror, the clone under /root"

# A login shell's environment of a fresh machine, none of the host's.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb /bin/bash -euo pipefail -c "$1"
}

echo "+ $run_command"
in_root "cd /root/brisel && $run_command"
# The quick start's build has the netCDF export.
in_root "cd /root/brisel && ./build/Brisel_Inspect --netcdf /tmp/quick-start.nc --mixed-sites out && test -s /tmp/quick-start.nc"
step "README run command (the netCDF export works after it)"

echo "+ $test_command"
in_root "cd /root/brisel && $test_command"
step "README test command"

if [ ${#packages[@]} -eq 0 ]; then
  exit 0
fi
mkdir "$root/tmp/packages"
cp "${packages[@]}" "$root/tmp/packages/"
in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/packages/*.deb >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; exit 1; }"

# The man page's EXAMPLE, as it is written, in an empty directory.
# (groff's "\-" is a plain "-" on the page)
example=$(sed -n '/^\.SH EXAMPLE/,/^\.SH/p' "$repo/docs/Brisel_Converter.1" | sed -n '/^\.EX/,/^\.EE/p' |
  sed '1d;$d' | sed 's/\\-/-/g')
[ -n "$example" ] || fail "no EXAMPLE in docs/Brisel_Converter.1"
echo "+ $example"
in_root "mkdir /root/example && cd /root/example && $example && Brisel_Inspect --check out"

# The units of the package, for a station: systemd-analyze finds nothing to say.
in_root "systemd-analyze verify /usr/lib/systemd/system/brisel-convert@roof.service \
  /usr/lib/systemd/system/brisel-convert@roof.timer \
  /usr/lib/systemd/system/brisel-watch@roof.service >/tmp/verify.log 2>&1; status=\$?; \
  cat /tmp/verify.log; test \$status = 0 && test ! -s /tmp/verify.log"

# A station's night as the service runs it: the shipped station file's settings, its dedicated
# user, then the runner with what systemd would put in its environment.
in_root "useradd --system --user-group brisel && mkdir -p /etc/brisel /srv/daily/roof /srv/spectra && \
  chown brisel: /srv/daily/roof && cp -a /usr/share/doc/brisel/examples/binary /srv/spectra/roof && \
  { cat /usr/share/doc/brisel/examples/binary.cfg; echo 'skip converted=yes'; \
    echo 'ignore names=*.txt;Thumbs.db'; } >/etc/brisel/roof.cfg && \
  touch /srv/spectra/roof/notes.txt && \
  cp /usr/share/doc/brisel/examples/station.conf /etc/brisel/roof.conf && \
  set -a && . /etc/brisel/roof.conf && set +a && \
  /usr/lib/brisel/brisel-convert-station roof >/tmp/night.log 2>/tmp/night.err && \
  grep -q ', 1 name ignored, ' /tmp/night.err && \
  test \"\$(stat -c %U /srv/daily/roof/2017/roof_20170505.spe)\" = brisel && \
  /usr/lib/brisel/brisel-convert-station roof >/dev/null 2>/tmp/again.err && \
  grep -q ' 0 files read, 8 files unchanged since the last run, 0 entries appended, ' /tmp/again.err" ||
  fail "the nightly run of a station did not convert as its user, or did not resume"

# The cron lines of the operation guide and of the man page, exactly as written there, run as
# cron runs a line of /etc/cron.d (.ci/cron-line.sh): a night without a message writes its log
# and mails nothing; a night with a stray file that no pattern ignores mails its status, 1. The
# mailer is a stand-in that keeps what it is given.
cron_line() {  # the first line of the first block after the line that begins with $2, in $1
  awk -v start="$2" 'index($0, start) == 1 { found = 1; next }
    found && /^(```|\.EX)$/ { getline; print; exit }' "$1" | sed 's/\\-/-/g'
}
guide_cron=$(cron_line "$repo/docs/operation.md" "With cron, in")
man_cron=$(cron_line "$repo/docs/Brisel_Converter.1" "With cron instead")
[ -n "$guide_cron" ] && [ -n "$man_cron" ] || fail "no cron line in docs/operation.md or the man page"
cp "$repo/.ci/cron-line.sh" "$root/tmp/cron-line.sh"
printf '%s\n' "$guide_cron" >"$root/tmp/guide.cron"
printf '%s\n' "$man_cron" >"$root/tmp/man.cron"
printf '#!/bin/sh\n{ echo "mail $*"; cat; } >>/tmp/mail.txt\n' >"$root/usr/bin/mail"
chmod 755 "$root/usr/bin/mail"
for line in guide man; do
  echo "+ $(cat "$root/tmp/$line.cron")"
  in_root "rm -rf /var/log/brisel /tmp/mail.txt && mkdir /var/log/brisel && \
    chown brisel: /var/log/brisel && bash /tmp/cron-line.sh /tmp/$line.cron && \
    test ! -e /tmp/mail.txt && \
    grep -q ' 8 files unchanged since the last run, 0 entries appended, .* 1 name ignored, ' \
      /var/log/brisel/roof.err && grep -qx 'Enter /srv/spectra/roof' /var/log/brisel/roof.log && \
    ! grep -q '^Brisel_Converter: ' /var/log/brisel/roof.log && \
    cp /usr/share/doc/brisel/examples/binary.cfg /srv/spectra/roof/stray.dat && \
    bash /tmp/cron-line.sh /tmp/$line.cron && rm /srv/spectra/roof/stray.dat && \
    grep -qx 'mail -s Brisel roof operator' /tmp/mail.txt && \
    grep -q 'status 1\$' /tmp/mail.txt && \
    grep -q '^Brisel_Converter: /srv/spectra/roof/stray.dat: ' /tmp/mail.txt && cat /tmp/mail.txt" ||
    fail "the $line's cron line does not run as written, or does not mail a failed night"
done
# The shipped rotation of the logs, as logrotate runs it: the log of the nights is rotated, and
# the next night writes a new one.
in_root "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends logrotate \
    >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; exit 1; }
  logrotate --force --state /tmp/logrotate.state /etc/logrotate.d/brisel && \
    test -s /var/log/brisel/roof.log.1 && test ! -e /var/log/brisel/roof.log && \
    bash /tmp/cron-line.sh /tmp/man.cron && grep -qx 'Enter /srv/spectra/roof' /var/log/brisel/roof.log" ||
  fail "/etc/logrotate.d/brisel does not rotate the nights' log"
step "the packages installed with apt: the man page's EXAMPLE, systemd-analyze verify, a station's night, the cron lines"
