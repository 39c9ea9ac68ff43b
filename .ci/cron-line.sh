#!/usr/bin/env bash
# Runs one line of /etc/cron.d the way cron runs it, at once instead of at its time:
#   .ci/cron-line.sh LINE-FILE      (as root; LINE-FILE holds the one line)
# The line must have cron.d's fields: five time fields, the user, then the command. The command
# is read as cron reads it: "\%" stands for "%", and any other "%" ends the command (what
# follows, each further "%" a line end, becomes its standard input). It then runs through
# /bin/sh -c as that user, in cron's environment (SHELL, HOME, LOGNAME and PATH=/usr/bin:/bin
# only). Exits with the command's status; 64 when the line is not a cron.d line.
set -euo pipefail
line=$(cat "$1")
fail() {
  echo "cron-line: $*" >&2
  exit 64
}
read -r minute hour day month weekday user command <<<"$line"
[ -n "${command:-}" ] || fail "not five time fields, a user and a command: $line"
# A time field: "*" or numbers and ranges, each with an optional step, separated by commas.
item='(\*|[0-9]+(-[0-9]+)?)(/[0-9]+)?'
check_field() {
  local name=$1 value=$2 low=$3 high=$4 number
  [[ $value =~ ^$item(,$item)*$ ]] || fail "$name field '$value' is not a cron time field"
  for number in $(tr ',/-' '   ' <<<"${value//\*/}"); do
    ((10#$number >= low && 10#$number <= high)) || fail "$name $number is outside $low-$high"
  done
}
check_field minute "$minute" 0 59
check_field hour "$hour" 0 23
check_field day "$day" 1 31
check_field month "$month" 1 12
check_field weekday "$weekday" 0 7
home=$(getent passwd "$user" | cut -d: -f6) || fail "no user $user"
group=$(id -g "$user")

# cron's reading of "%", character by character.
run=""
input=""
escaped=0
cut=0
for ((i = 0; i < ${#command}; i++)); do
  c=${command:i:1}
  if [ "$cut" = 1 ]; then
    if [ "$escaped" = 1 ]; then
      [ "$c" = % ] || input+='\'
    elif [ "$c" = % ]; then
      c=$'\n'
    fi
    escaped=0
    if [ "$c" = '\' ]; then
      escaped=1
    else
      input+=$c
    fi
    continue
  fi
  if [ "$escaped" = 1 ]; then
    escaped=0
    if [ "$c" = % ]; then
      run=${run%\\}%
      continue
    fi
    run+=$c
    continue
  fi
  if [ "$c" = '\' ]; then
    escaped=1
    run+=$c
  elif [ "$c" = % ]; then
    cut=1
  else
    run+=$c
  fi
done
if [ "$cut" = 1 ]; then
  echo "cron-line: the command ends at an unescaped %: $run" >&2
fi
status=0
printf '%s' "$input" | setpriv --reuid="$user" --regid="$group" --init-groups -- \
  env -i SHELL=/bin/sh HOME="$home" LOGNAME="$user" PATH=/usr/bin:/bin \
  /bin/sh -c "$run" || status=$?
exit "$status"
