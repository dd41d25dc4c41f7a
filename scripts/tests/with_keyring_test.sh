#!/usr/bin/env bash
# scripts/with-keyring ends what its session left running, and nothing else:
# a caller that reads its output (ctest does) must not wait on a service the
# session's bus started, and the command's status comes through.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
failures=0
# Running, as opposed to ended (a zombie waiting for its parent has ended).
running() { [[ -r /proc/$1/stat ]] && ! awk '{exit $3 != "Z"}' "/proc/$1/stat" 2>/dev/null; }
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# Outside any session: must survive.
sleep 600 &
outside=$!

# A process left running inside holds the output pipe; the bound is only for
# a failure, a passing run takes a second or two.
pid_file=$(mktemp)
out=$(timeout 120 bash -c "'$root/scripts/with-keyring' bash -c 'sleep 600 & echo \$! >$pid_file; echo started; exit 3' | cat; exit \${PIPESTATUS[0]}" 2>/dev/null)
status=$?
inside=$(cat "$pid_file")
rm -f "$pid_file"
[[ $status == 124 ]] && fail "the output stayed open after the command ended"
[[ $status != 124 && $status != 3 ]] && fail "the command's status 3 came back as $status"
[[ $out == started ]] || fail "the command's output was '$out'"
[[ -n $inside ]] && running "$inside" && fail "a process started in the session is still running"
running "$outside" || fail "a process outside the session was ended"

kill "$outside" 2>/dev/null
[[ -n $inside ]] && kill -KILL "$inside" 2>/dev/null
((failures == 0)) && echo "passed"
((failures == 0))
